// Syslog forwarding to a real rsyslogd on loopback.
#include "msgid_fixture.h"

// ---------------------------------------------------------------------------
// Syslog forwarding to a real rsyslogd.

namespace {

int FreeUdpPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

void SendUdp(int port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::close(fd);
}

// rsyslogd with a private configuration: UDP on a loopback port, every
// message written to a file of the test's folder as "tag|pri|msg".
class Rsyslog {
 public:
  Rsyslog(const fs::path& dir) : dir_(dir), out_(dir / "syslog.out") {}
  bool Start() {
    const char* bin = "/usr/sbin/rsyslogd";
    if (!fs::exists(bin)) return false;
    port_ = FreeUdpPort();
    fs::create_directories(dir_ / "work");
    std::ofstream conf(dir_ / "rsyslog.conf");
    conf << "global(workDirectory=\"" << (dir_ / "work").string() << "\")\n"
         << "module(load=\"imudp\")\n"
         << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port_ << "\")\n"
         << "template(name=\"raw\" type=\"string\" string=\"%syslogtag%|%pri%|%msg%\\n\")\n"
         << "*.* action(type=\"omfile\" file=\"" << out_.string() << "\" template=\"raw\")\n";
    conf.close();
    korv::SpawnOptions opt;
    proc_ = korv::Process::Spawn({bin, "-n", "-f", (dir_ / "rsyslog.conf").string(), "-i",
                                  (dir_ / "rsyslog.pid").string()},
                                 opt);
    if (!proc_) return false;
    // Ready once a probe comes out the other end.
    return WaitFor([&] {
      SendUdp(port_, "<14>probe: ready");
      return Output().find("ready") != std::string::npos;
    }, std::chrono::seconds(15));
  }
  ~Rsyslog() {
    if (proc_) proc_->Terminate(3000, SIGTERM);
  }
  std::string Output() const { return fs::exists(out_) ? ReadFileBytes(out_) : std::string(); }
  int Port() const { return port_; }

 private:
  fs::path dir_, out_;
  int port_ = 0;
  std::unique_ptr<korv::Process> proc_;
};

}  // namespace

// Three entries forward the same line: the common destination once (the
// later entry that also has no destination of its own is not sent again)
// and one entry's own destination once; the message reaches rsyslog unchanged, quotes included.
TEST_F(MsgIdTest, SyslogForwardsOncePerDestinationToRsyslog) {
  Rsyslog rs(Base());
  if (!rs.Start()) GTEST_SKIP() << "rsyslogd is not available";
  std::string port = std::to_string(rs.Port());
  SetDword(kRoot + "\\Setting\\Syslog", "UseSyslog", 1);
  SetDword(kRoot + "\\Setting\\Syslog", "SendToType", 0);
  SetString(kRoot + "\\Setting\\Syslog", "SendTo", "127.0.0.1");
  SetString(kRoot + "\\Setting\\Syslog", "PortNo", port);
  Rules("[_$KorcalmeCmn]\nNotifyType=1\n"
        "[770-W]\nNotify=1\nUseCommand=0\nUseSysLog=1\nFacility=1\nProcessType=1\n",
        "[all-a]\nNotify=1\nUseCommand=0\nUseSysLog=1\nFacility=3\nSeverity=2\nProcessType=2\n"
        "SpecifySendTo=1\nSendTo=127.0.0.1\nPortNo=" + port + "\n"
        "[all-b]\nNotify=1\nUseCommand=0\nUseSysLog=1\nFacility=4\nProcessType=2\n");
  ASSERT_EQ(Call("[2003/01/01 12:00:00] 770-W say \"hi\" now\n"), 1);
  auto calls = Calls(2);
  ASSERT_EQ(calls.size(), 2u);
  std::vector<Args> got;
  for (auto& [n, a] : calls) got.push_back(a);
  std::sort(got.begin(), got.end());
  const std::string msg = "[2003/01/01 12:00:00] 770-W say \"hi\" now";
  std::vector<Args> want{
      {"-to", "127.0.0.1", "-pt", port, "-sv", "1", "-fa", "3", "-pc", "app", "-ms", msg, "-log"},
      {"-to", "127.0.0.1", "-pt", port, "-sv", "4", "-fa", "1", "-pc", "770-W", "-ms", msg, "-log"},
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // Only the first entry of the common destination was sent; rsyslog has
  // both lines (pri = facility * 8 + severity).
  EXPECT_TRUE(WaitFor([&] {
    auto o = rs.Output();
    return o.find("770-W:|12|") != std::string::npos && o.find("app:|25|") != std::string::npos;
  })) << rs.Output();
  EXPECT_NE(rs.Output().find(" say \"hi\" now"), std::string::npos);
}

