// The console's cancel of a net's call-out against the real server side: a
// korvinit installation whose service (korvanesvc, alertcore with the line
// daemon double, agentsvc as its child) holds entries that dialcmd handed
// in; the console's routine fills the agent's installed template and sends
// it with sendnotify to agentsvc's port, whose receiver starts cancelcmd.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "desklog.h"
#include "desktop/deskenv.h"
#include "desktop/deskmsg.h"
#include "desktop/dtopregdat.h"
#include "desktop/netcancel.h"
#include "dialcancel.h"
#include "korv/codec.h"
#include "korv/install_desktop.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "logcore.h"
#include "netrecv/cancelreq.h"
#include "notifystacklib.h"
#include "sendnotify.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using namespace korv::desktop;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

// A sender is one host with an optional port, where 0 and 65536 are refused. A missing port comes
// back as an empty string, a bare colon is an error, and the brackets of an IPv6 address stay in
// the host.
TEST(NetCancelParts, SenderForms) {
  struct Case {
    const char* sender;
    bool ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"korvsrv:35000", true, "korvsrv", "35000"},
      {"korvsrv", true, "korvsrv", ""},
      {"192.168.1.5:39001", true, "192.168.1.5", "39001"},
      {"[fe80::1]:35000", true, "[fe80::1]", "35000"},
      {"[::1]", true, "[::1]", ""},
      {"", false, "", ""},
      {"korvsrv:", false, "", ""},
      {"korvsrv:0", false, "", ""},
      {"korvsrv:65536", false, "", ""},
      {"korvsrv:35x", false, "", ""},
      {"korvsrv:1:2", false, "", ""},
      {"korv srv", false, "", ""},
      {"korvsrv\r\nx", false, "", ""},
      {"a+b:35000", false, "", ""},  // one host, never a list
      {"[fe80::1", false, "", ""},
      {"[fe80::1]x", false, "", ""},
  };
  for (const auto& c : cases) {
    // Filled beforehand, so that a refused sender is seen to clear both and not just to leave them
    // alone.
    std::string host = "x", port = "y";
    EXPECT_EQ(SplitSender(c.sender, host, port), c.ok) << c.sender;
    EXPECT_EQ(host, c.host) << c.sender;
    EXPECT_EQ(port, c.port) << c.sender;
  }
  std::string host, port;
  // The host may have up to 259 characters; the port does not count towards that.
  EXPECT_FALSE(SplitSender(std::string(260, 'h') + ":35000", host, port));
  EXPECT_TRUE(SplitSender(std::string(259, 'h') + ":35000", host, port));
}

TEST(NetCancelParts, CommandParameterAndTemplate) {
  TKorvCancelcmd c{"admin", "k3y", "42", "srv:1", "39000", "srv", false};
  EXPECT_EQ(*CancelCommandParam(c), "-u \"admin\" -p \"k3y\" -seq \"42\"");
  // With false the key is left empty; the console's log shows the command in this form.
  EXPECT_EQ(*CancelCommandParam(c, false), "-u \"admin\" -p \"\" -seq \"42\"");
  c.Unix = true;
  EXPECT_EQ(*CancelCommandParam(c), "-n \"42\"");
  c.Password = "a\"b";  // not used in the UNIX form
  EXPECT_TRUE(CancelCommandParam(c));
  c.Unix = false;
  // A quote would close the quoted argument early and a line end would split the command line in
  // the message, so no parameter is made. The unary plus turns the lambdas into plain function
  // pointers, which gives the list one element type.
  for (auto change : {+[](TKorvCancelcmd& r) { r.Password = "a\"b"; }, +[](TKorvCancelcmd& r) { r.UserName = "a\nb"; },
                      +[](TKorvCancelcmd& r) { r.SequenceNo = "4\r2"; }}) {
    TKorvCancelcmd r{"admin", "k3y", "42", "srv:1", "39000", "srv", false};
    change(r);
    EXPECT_FALSE(CancelCommandParam(r));
  }
  // Every occurrence, the inserted text not scanned again.
  EXPECT_EQ(FillCancelTemplate("a ~IPaddress~ b ~IPaddress~\r\n~CancelcmdCommandParam~\r\n", "pc", "10.0.0.2", "1",
                               "-n \"~OwnPort~\""),
            "a 10.0.0.2 b 10.0.0.2\r\n-n \"~OwnPort~\"\r\n");
}

// Each case has its own installation and agent port. The service is not started in SetUp: cases
// about the template or the sending alone do without it, the others call Start and then
// ThreePending or Later for entries to cancel.
class NetCancel : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    program_ = Install() / "program";
    // Pairs of built program and installed name: the line daemon's double goes in as linedaemon,
    // so it is what the service finds under that name.
    for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                            std::pair{"alertcore_linedouble", "linedaemon"}, std::pair{"dialcmd", "dialcmd"}}) {
      fs::remove(program_ / to);  // a link into the build: never copied through
      fs::copy_file(korv::test::BuiltProgram(from), program_ / to);
    }
    const fs::path group = Install() / "lib/group/group.001";
    ASSERT_TRUE(korv::test::OwnGroupValue(group, "0002", "Count", "1"));
    ASSERT_TRUE(korv::test::OwnGroupValue(group, "0002", "Entry0", "demo,2"));
    TKorvDtopRegDat::Reset();
    TKorvDtopRegDat().Load();
    agent_ = korv::install::DesktopAgentDir(Install());
  }
  void TearDown() override {
    // SIGTERM, with half a minute for the service to bring down its own children before the
    // installation goes.
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    TKorvDtopRegDat::Reset();
    KorvTest::TearDown();
  }

  // The service with its agent; the port the agent's receiver listens on.
  void Start() {
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "svc.out", true);
    korv::SpawnError err;
    svc_ = korv::Process::Spawn({(program_ / "korvanesvc").string(), "001"}, opt, &err);
    ASSERT_TRUE(svc_) << err.Message();
    // Two log lines in turn mark readiness: the service's main loop, then the agent's receiver
    // with its port. A request sent sooner could find nobody listening.
    ASSERT_TRUE(WaitFor([&] { return SmainLog().find("main loop start.") != std::string::npos; },
                        std::chrono::seconds(30)))
        << SmainLog();
    const std::regex listening("Receive Thread Start\\. Port\\[([0-9]+)\\]");
    ASSERT_TRUE(WaitFor(
        [&] {
          const std::string log = NetrecvLog();
          std::smatch m;
          if (!std::regex_search(log, m, listening)) return false;
          // Copied out here, as the match points into log, which ends with this lambda.
          agentPort_ = m[1].str();
          return true;
        },
        std::chrono::seconds(30)))
        << NetrecvLog() << SmainLog();
  }
  int Later(const std::string& target) {
    // Due in ten minutes, so the entry stays pending for the length of a case. -1 stands for a
    // dialcmd that did not start.
    auto p = korv::Process::Spawn(
        {(program_ / "dialcmd").string(), "-ni", target, "-nt", "after10min", "-v", "disk low"}, {});
    return p ? korv::test::EndCode(*p, 60000) : -1;
  }
  static std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    // The cursor starts at 0 and is moved on by the read until no record is left. Records with id
    // 0 are passed over, and sorting makes the lists comparable whatever the storage order.
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r))
      if (r.EntryId != 0) ids.push_back(r.EntryId);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Three pending entries and the cancel keys of the first two, kept as the
  // line daemon keeps them when it sends a desktop notification.
  std::vector<int32_t> ThreePending() {
    for (const char* t : {"001/0001", "001/0002", "001/0001"}) EXPECT_EQ(Later(t), 0);
    EXPECT_TRUE(WaitFor([] { return Ids().size() == 3; }, std::chrono::seconds(20))) << SmainLog();
    const auto ids = Ids();
    // ASSERT needs a function without a return value, so a shortfall gives an empty list; the
    // caller checks for three before it indexes.
    if (ids.size() != 3) return {};
    // The third entry gets no key, so a case can try to cancel it with the key of another.
    EXPECT_TRUE(korv::dialcancel::StoreCancelKey(ids[0], "admin", "0f3a9c1e5b7d24680f3a9c1e5b7d2468"));
    EXPECT_TRUE(korv::dialcancel::StoreCancelKey(ids[1], "admin", "9d8c7b6a5f4e3d2c1b0a99887766554f"));
    return ids;
  }

  // A received message's data file in AttFiles, in the form the line
  // daemon's desktop worker gives it, loaded as the console loads it.
  std::unique_ptr<TKorvDeskTopMsg> Message(int32_t seq, const std::string& key, bool unix = false,
                                           const std::string& sender = "") {
    std::string pc;
    GetLocalHostName(pc);
    // The name up to the first underscore becomes SenderMachine, which opens the texts the console
    // shows.
    const fs::path file = agent_ / "MsgBox/AttFiles" / ("korvsrv_20261220_040000_1_2_3.dat");
    // One file name serves all messages of a case, so the values of the message before must go.
    fs::remove(file);
    const std::string f = file.string();
    auto W = [&](const std::string& k, const std::string& v) { EXPECT_TRUE(korv::profile::WriteString(f, "Common", k, v)); };
    W("AdminUserName", "admin");
    W("AdminPassword", key);
    W("NotifySequenceNo", std::to_string(seq));
    W("Sender", sender.empty() ? "127.0.0.1:" + agentPort_ : sender);
    W("Sender_Unix", unix ? "1" : "0");
    // The entry named after this computer is what permits cancelling here; 0 withdraws it.
    W(pc, "1");
    auto msg = std::make_unique<TKorvDeskTopMsg>();
    msg->DataFilePath = f;
    msg->Load();
    return msg;
  }
  std::optional<std::string> Send(const TKorvDeskTopMsg& msg) {
    auto rec = MakeCancelcmd(msg, 39000);
    EXPECT_TRUE(rec);
    return rec ? CancelNet(&*rec) : std::nullopt;
  }

  std::string SmainLog() const { return Cp(Install() / "log/smain.log"); }
  std::string MessageLog() const { return Cp(Install() / "log/Message.log"); }
  static std::string NetrecvLog() { return Cp(korv::logcore::LogFilePath("System", "netrecv.log")); }
  static std::string CancelLog() { return Cp(korv::logcore::LogFilePath("System", "cancelcmd.log")); }
  // Joins the files of the log folder, so that one search for a key covers them together. A folder
  // that is not there gives an empty text.
  std::string ConsoleLog() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(korv::desklog::LogFolder(), ec)) all += Cp(e.path());
    return all;
  }
  // The logs are written in CP932; decoded, they can be searched for the Japanese texts of this
  // source.
  static std::string Cp(const fs::path& p) { return korv::codec::TextFromCp932(ReadFileBytes(p)); }
  bool Empty(const fs::path& dir) const {
    std::error_code ec;
    // False on an error as well, so a folder that does not exist does not pass for an empty one.
    return fs::is_empty(dir, ec);
  }

  fs::path program_, agent_;
  std::string agentPort_;
  std::unique_ptr<korv::Process> svc_;
};

TEST_F(NetCancel, TheInstalledTemplateFilledByTheConsoleIsTheFormTheReceiverTakes) {
  for (const char* name : {"Notifycn.txt", "Notifycn_u.txt"}) ASSERT_TRUE(fs::exists(agent_ / "Data" / name)) << name;
  const std::string templ = ReadFileBytes(agent_ / "Data/Notifycn.txt");
  TKorvCancelcmd c{"admin", "0f3a9c1e", "1234567", "srv", "39000", "srv", false};
  // Uses the template korvinit installed, so a change to it or to the receiver's pattern that
  // breaks the pair shows here.
  const std::string filled = FillCancelTemplate(templ, "desk-pc", "192.168.0.7", "39000", *CancelCommandParam(c));
  korv::netrecv::CancelRequest r;
  ASSERT_TRUE(korv::netrecv::ParseCancelRequest(filled, r)) << filled;
  EXPECT_EQ(r.user, "admin");
  EXPECT_EQ(r.key, "0f3a9c1e");
  EXPECT_EQ(r.seqNo, 1234567);
  EXPECT_EQ(r.from, "desk-pc (192.168.0.7:39000)");
  // Anything more, less or else is another message.
  c.Unix = true;
  const std::string unixForm = FillCancelTemplate(ReadFileBytes(agent_ / "Data/Notifycn_u.txt"), "desk-pc",
                                                  "192.168.0.7", "39000", *CancelCommandParam(c));
  // Apart from the UNIX form, each variant departs from the accepted text in one respect. Taking
  // three characters off removes the closing bracket with its line end, and the line end is put
  // back; the number 1234567 passes, but 12345678 and 0 do not.
  for (const std::string& other :
       {unixForm, filled + "\r\n", "X" + filled, filled.substr(0, filled.size() - 3) + "\r\n",
        std::regex_replace(filled, std::regex("1234567"), "12345678"), std::regex_replace(filled, std::regex("1234567"), "0"),
        std::regex_replace(filled, std::regex("-p \"0f3a9c1e\""), "-p \"\""),
        std::regex_replace(filled, std::regex("\" -seq"), "\" -x \"1\" -seq"),
        std::regex_replace(filled, std::regex("NETCANCEL"), "WEBCONSOLE"),
        std::regex_replace(filled, std::regex("\r\n\r\n"), "\r\nX: y\r\n\r\n")})
    EXPECT_FALSE(korv::netrecv::ParseCancelRequest(other, r)) << other;
}

TEST_F(NetCancel, TheConsoleCancelsExactlyItsNotificationThroughTheAgentAndCancelcmd) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto ids = ThreePending();
  ASSERT_EQ(ids.size(), 3u);

  // Refused: a wrong key, another notification's key, the UNIX form (the
  // number alone), a sender that is no address, a key with a quote in it.
  const std::string k0 = "0f3a9c1e5b7d24680f3a9c1e5b7d2468", k1 = "9d8c7b6a5f4e3d2c1b0a99887766554f";
  const std::string failed = "korvsrv へ連絡網発信の取り消し指示の送信に失敗しました";
  // The wrong key differs from the stored one in its last digit alone. Send answers all these
  // refusals with the same text, so the reasons are looked up in netrecv.log further down.
  EXPECT_EQ(Send(*Message(ids[0], "0f3a9c1e5b7d24680f3a9c1e5b7d2469")), failed);
  EXPECT_EQ(Send(*Message(ids[0], k1)), failed);
  EXPECT_EQ(Send(*Message(ids[2], k0)), failed);
  EXPECT_EQ(Send(*Message(ids[0], k0, true)), failed);
  // The plus sign would name two hosts at once, a form SplitSender does not accept.
  EXPECT_EQ(Send(*Message(ids[0], k0, false, "127.0.0.1:" + agentPort_ + "+127.0.0.1")), failed);
  EXPECT_EQ(Send(*Message(ids[0], "a\"b")), failed);
  EXPECT_EQ(Ids(), ids);
  // Taken before the good request, so what is found in it stems from the refusals.
  const std::string refusedLog = NetrecvLog();
  EXPECT_NE(refusedLog.find("Cancel Request Refused : wrong cancel key."), std::string::npos) << refusedLog;
  EXPECT_NE(refusedLog.find("Message Refused"), std::string::npos) << refusedLog;  // the UNIX form

  EXPECT_EQ(Send(*Message(ids[0], k0)), "korvsrv へ連絡網発信の取り消し指示を送信しました") << NetrecvLog() << CancelLog();
  // The text above tells of the sending alone. The entry goes later, once cancelcmd and the
  // service have done their part, so this waits; the other two entries must remain.
  ASSERT_TRUE(WaitFor([&] { return Ids() == std::vector<int32_t>{ids[1], ids[2]}; }, std::chrono::seconds(20)))
      << SmainLog() << CancelLog();
  EXPECT_TRUE(WaitFor([&] { return MessageLog().find("通知番号[" + std::to_string(ids[0]) + "] 通知をキャンセルしました。") !=
                                   std::string::npos; }))
      << MessageLog();
  EXPECT_NE(NetrecvLog().find("Cancel Request Taken."), std::string::npos) << NetrecvLog();
  // Each request file went; nothing reached the agent's boxes; no key in any log.
  EXPECT_TRUE(Empty(agent_ / "Temp"));
  EXPECT_TRUE(Empty(Install() / "mail/TempAgent"));
  for (const std::string& log : {NetrecvLog(), CancelLog(), ConsoleLog(), SmainLog(), MessageLog()}) {
    EXPECT_EQ(log.find(k0), std::string::npos) << log;
    EXPECT_EQ(log.find(k1), std::string::npos) << log;
  }
  // The command can still be traced in the console's log, with the key left blank.
  EXPECT_NE(ConsoleLog().find("cmdarg=-u \"admin\" -p \"\" -seq \"" + std::to_string(ids[0]) + "\""), std::string::npos)
      << ConsoleLog();
}

TEST_F(NetCancel, OtherMessagesWithoutTheAgentPasswordStayRefused) {
  // An agent password set: it is still not what the console's request carries.
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("agent-pw", enc), 0);
  ASSERT_TRUE(korv::test::AgentPasswordSet(Install(), enc));
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto ids = ThreePending();
  ASSERT_EQ(ids.size(), 3u);
  const std::string templ = ReadFileBytes(agent_ / "Data/Notifycn.txt");
  TKorvCancelcmd c{"admin", "0f3a9c1e5b7d24680f3a9c1e5b7d2468", std::to_string(ids[0]), "", "39000", "", false};
  // A complete cancel request. With one more line added, as in the third text below, it is no
  // longer the exact form and needs the agent password like the other two.
  const std::string filled = FillCancelTemplate(templ, "pc", "127.0.0.1", "39000", *CancelCommandParam(c));
  for (const std::string& text :
       {std::string("From: pc\r\nSubject: hello\r\n\r\nbody\r\n"),
        std::string("From: pc\r\nSubject: x\r\n\r\n_$WBHAdministratorCommand[cancelcmd -admin]\r\n"),
        filled + "_$WBHAdministratorCommand[cancelcmd -admin]\r\n"}) {
    const fs::path f = Install() / "req.txt";
    korv::test::WriteFileBytes(f, text);
    EXPECT_EQ(KormSendn_To_MessCatch("127.0.0.1", f.c_str(), 1, 1, agentPort_.c_str()), 1) << text;
  }
  EXPECT_EQ(Ids(), ids);
  EXPECT_TRUE(Empty(Install() / "mail/TempAgent"));
  EXPECT_NE(NetrecvLog().find("Message Refused : wrong or missing agent password."), std::string::npos) << NetrecvLog();
  // The console's own request still goes.
  EXPECT_EQ(Send(*Message(ids[0], "0f3a9c1e5b7d24680f3a9c1e5b7d2468")), "korvsrv へ連絡網発信の取り消し指示を送信しました")
      << NetrecvLog() << CancelLog();
  EXPECT_TRUE(WaitFor([&] { return Ids() == std::vector<int32_t>{ids[1], ids[2]}; }, std::chrono::seconds(20)));
}

// One message catcher on loopback: takes one message, keeps its bytes and
// closes normally (the sender counts it delivered).
class Catcher {
 public:
  // Bound to port 0, so the system picks a free one and getsockname tells which. Listening begins
  // before the thread, so a sender may connect as soon as the constructor is done, even if accept
  // has not been reached.
  Catcher() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this] {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[4096];
      std::string got;
      // Reads until the sender closes its side. The bytes are published after that in one go, so
      // Bytes gives either an empty string or everything received.
      for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
      ::close(c);
      std::lock_guard g(m_);
      bytes_ = got;
    });
  }
  // Shutting the listening socket down wakes an accept that nobody has connected to; without it
  // the join would not return in a case where nothing is sent. The descriptor is closed after the
  // join, so its number cannot be reused under the thread.
  ~Catcher() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  std::string Bytes() {
    std::lock_guard g(m_);
    return bytes_;
  }

 private:
  int fd_ = -1, port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::string bytes_;
};

TEST_F(NetCancel, TheRequestOnTheWireIsTheTemplateFilledInForEitherKindOfSender) {
  std::string pc, address;
  GetLocalHostName(pc);
  GetLocalIPAddress(address);
  // A UNIX sender's own template, told apart from the other.
  korv::test::WriteFileBytes(agent_ / "Data/Notifycn_u.txt", "U ~ComputerName~ ~IPaddress~ ~IPaddress~\r\n~CancelcmdCommandParam~ ~OwnPort~\r\n");
  for (bool unix : {false, true}) {
    Catcher catcher;
    // The own port 39123 goes into the text and the catcher's port into the sender, so a mix-up of
    // the two would show. The odd key can be searched for in the log at the end.
    TKorvCancelcmd c{"admin", "k-e-y", "77", "localhost:" + std::to_string(catcher.Port()), "39123", "korvsrv", unix};
    EXPECT_EQ(CancelNet(&c), "korvsrv へ連絡網発信の取り消し指示を送信しました") << ConsoleLog();
    // In the UNIX form the user and the key are left out and the number stands alone; the other
    // form carries all three in the command.
    const std::string want =
        unix ? "U " + pc + " " + address + " " + address + "\r\n-n \"77\" 39123\r\n"
             : "From: " + pc + " (" + address + ":39123)\r\nSubject: _%Korvane_NETCANCEL_Message\r\n\r\n"
               "_$WBHAdministratorCommand[cancelcmd -u \"admin\" -p \"k-e-y\" -seq \"77\"]\r\n";
    EXPECT_TRUE(WaitFor([&] { return catcher.Bytes() == want; })) << catcher.Bytes();
  }
  EXPECT_TRUE(Empty(agent_ / "Temp"));
  EXPECT_EQ(ConsoleLog().find("k-e-y"), std::string::npos) << ConsoleLog();
}

TEST_F(NetCancel, WithoutItsTemplateNothingIsSentOrShownAndTheRequestFileGoes) {
  fs::remove(agent_ / "Data/Notifycn.txt");
  // Something listens here, so the empty answer cannot come from a failed connection.
  Catcher catcher;
  TKorvCancelcmd c{"admin", "key", "77", "127.0.0.1:" + std::to_string(catcher.Port()), "39000", "korvsrv", false};
  // An empty answer, not the failure text: the console has nothing to show in either of these two
  // cases, and the reason stands in its log.
  EXPECT_FALSE(CancelNet(&c));
  EXPECT_FALSE(CancelNet(nullptr));
  EXPECT_TRUE(Empty(agent_ / "Temp"));
  EXPECT_NE(ConsoleLog().find("Notifycn.txt does not exist."), std::string::npos) << ConsoleLog();
  EXPECT_NE(ConsoleLog().find("cancelcmd == NULL"), std::string::npos) << ConsoleLog();
}

TEST_F(NetCancel, EachCommandRunsOnItsOwnThreadAndShowsItsOwnText) {
  // Nobody listens on the port: both sends fail, each says so once.
  const std::string port = std::to_string(korv::test::FreePort());
  // The callbacks run on the sending threads and hold these by reference, so shown is touched
  // under m and the case must not end before both texts are in.
  std::mutex m;
  std::vector<std::string> shown;
  for (const char* machine : {"srv-a", "srv-b"})
    ASSERT_TRUE(StartCancelNetThread(
        std::make_unique<TKorvCancelcmd>(TKorvCancelcmd{"admin", "key", "7", "127.0.0.1:" + port, "39000", machine, false}),
        [&](const std::string& text) {
          std::lock_guard g(m);
          shown.push_back(text);
        }));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard g(m);
    return shown.size() == 2;
  }, std::chrono::seconds(30)));
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"srv-a へ連絡網発信の取り消し指示の送信に失敗しました",
                                             "srv-b へ連絡網発信の取り消し指示の送信に失敗しました"}));
  // A thread may still be clearing its request file after it has shown its text.
  EXPECT_TRUE(WaitFor([&] { return Empty(agent_ / "Temp"); }));
}

TEST_F(NetCancel, AMessageThatDoesNotAllowCancellingHereGivesNoRecord) {
  auto msg = Message(5, "key");
  EXPECT_TRUE(msg->CancelPermitted);
  auto rec = MakeCancelcmd(*msg, 39001);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->UserName, "admin");
  EXPECT_EQ(rec->Password, "key");
  EXPECT_EQ(rec->SequenceNo, "5");
  EXPECT_EQ(rec->OwnPort, "39001");
  EXPECT_EQ(rec->SenderMachine, "korvsrv");
  std::string pc;
  GetLocalHostName(pc);
  // The same file is changed and read into a new object, as msg keeps what it found at its own
  // Load. With 0 for this computer MakeCancelcmd gives no record.
  ASSERT_TRUE(korv::profile::WriteString(msg->DataFilePath, "Common", pc, "0"));
  TKorvDeskTopMsg again;
  again.DataFilePath = msg->DataFilePath;
  again.Load();
  EXPECT_FALSE(MakeCancelcmd(again, 39001));
}

// The message as the real line daemon sends it: korvanesvc, alertcore and
// the line daemon (no line) carry out a net's desktop item with sendnotify
// to the agent's real deskwatch, which leaves the data file in AttFiles;
// the console's cancel of that message reaches this installation's agent.
class NetCancelFromTheLineDaemon : public NetCancel {
 protected:
  void SetUp() override {
    NetCancel::SetUp();
    // A failed ASSERT in the base returns from that function alone, so this one has to stop by
    // itself.
    if (HasFatalFailure()) return;
    // The base installed the double under this name; the real line daemon takes its place.
    fs::remove(program_ / "linedaemon");
    fs::copy_file(korv::test::BuiltProgram("linedaemon"), program_ / "linedaemon");
    deskPort_ = korv::test::FreePort();
    ASSERT_TRUE(korv::test::UseDesktopAgentPort(static_cast<uint32_t>(deskPort_)));
    // deskwatch is given this password and the sending installation gets the same one below, so
    // that its notification is let through.
    ASSERT_TRUE(korv::test::ChangeDesktopAgentValue("Setting", "AgentPassword", Enc("desk-pw")));
    // The sending installation's agent password, the administrator the key is made for.
    ASSERT_TRUE(korv::test::AgentPasswordSet(Install(), Enc("desk-pw")));
    ASSERT_TRUE(korv::test::UseAdministrator("admin"));
    const std::string dtp = (Install() / "lib/group/dtp1.ini").string();
    for (auto [key, value] : {std::pair{"NotifyPortNo", std::to_string(deskPort_)}, std::pair{"NotifyCount", std::string("1")},
                              std::pair{"Notify_0", std::string("0,1,127.0.0.1")}})
      ASSERT_TRUE(korv::profile::WriteString(dtp, "Common", key, value));
    const fs::path group = Install() / "lib/group/group.001";
    // Net 0003 holds a single desktop item that points to the file written above.
    ASSERT_TRUE(korv::test::OwnGroupValue(group, "0003", "Count", "1"));
    ASSERT_TRUE(korv::test::OwnGroupValue(group, "0003", "Entry0", "dtp,260,t,dtp1.ini"));
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / "deskwatch.out", true);
    o.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / "deskwatch.out", true);
    dw_ = korv::Process::Spawn({korv::test::BuiltProgram("deskwatch").string()}, o);
    ASSERT_TRUE(dw_);
  }
  void TearDown() override {
    if (dw_ && dw_->IsRunning()) dw_->Terminate(20000, SIGTERM);
    dw_.reset();
    NetCancel::TearDown();
  }
  static std::string Enc(const std::string& plain) {
    std::string e;
    korv::strcipher::Encode(plain, e);
    return e;
  }
  // The data file deskwatch left in AttFiles, "" until there is one.
  std::string DataFile() const {
    std::error_code ec;
    // Other files may lie in the folder, such as RecvMsg.ini; the line with the notification's
    // number marks the message's data file.
    for (const auto& e : fs::directory_iterator(agent_ / "MsgBox/AttFiles", ec))
      if (e.is_regular_file() && ReadFileBytes(e.path()).find("NotifySequenceNo=") != std::string::npos)
        return e.path().string();
    return "";
  }
  int deskPort_ = 0;
  std::unique_ptr<korv::Process> dw_;
};

TEST_F(NetCancelFromTheLineDaemon, TheSentMessagesKeyAndSenderReachTheAgentAndCancelcmd) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Another notification waits meanwhile; the console's cancel leaves it.
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_TRUE(WaitFor([] { return Ids().size() == 1; }, std::chrono::seconds(20))) << SmainLog();
  // Kept for the end: the cancel must bring the list back to just this.
  const auto waiting = Ids();
  // No -nt here, so the net is carried out at once and not in ten minutes.
  auto p = korv::Process::Spawn({(program_ / "dialcmd").string(), "-ni", "001/0003", "-v", "disk low"}, {});
  ASSERT_TRUE(p);
  ASSERT_EQ(korv::test::EndCode(*p, 60000), 0);
  std::string data;
  ASSERT_TRUE(WaitFor([&] { return !(data = DataFile()).empty(); }, std::chrono::seconds(60)))
      << SmainLog() << MessageLog() << ReadFileBytes(inst_->Base() / "deskwatch.out")
      << ReadFileBytes(fs::path(korv::desklog::LogFolder()) / "deskwatch.log");

  TKorvDeskTopMsg msg;
  msg.DataFilePath = data;
  msg.Load();
  const auto rec = MakeCancelcmd(msg, 39000);
  ASSERT_TRUE(rec) << ReadFileBytes(data);
  EXPECT_EQ(rec->UserName, "admin");
  const int32_t seq = std::atoi(rec->SequenceNo.c_str());
  EXPECT_GT(seq, 0);
  EXPECT_TRUE(std::find(waiting.begin(), waiting.end(), seq) == waiting.end());
  // The key that travelled in the message must be the one kept on this side for that number.
  EXPECT_TRUE(korv::dialcancel::CancelKeyPasses(seq, "admin", rec->Password.c_str()));
  std::string host, port;
  ASSERT_TRUE(SplitSender(rec->Sender, host, port)) << rec->Sender;
  // The sender's address names the agent's receiver, where a cancel has to go, and not the port
  // deskwatch listens on.
  EXPECT_EQ(port, agentPort_) << rec->Sender;

  ASSERT_FALSE(rec->SenderMachine.empty());
  EXPECT_EQ(CancelNet(&*rec), rec->SenderMachine + " へ連絡網発信の取り消し指示を送信しました") << NetrecvLog() << CancelLog();
  EXPECT_NE(CancelLog().find("cancel of notification " + std::to_string(seq) + " requested."), std::string::npos)
      << CancelLog();
  // The service takes the cancel from its queue: the entry goes soon after.
  EXPECT_TRUE(WaitFor([&] { return Ids() == waiting; }, std::chrono::seconds(20))) << SmainLog();
  for (const std::string& log : {NetrecvLog(), CancelLog(), ConsoleLog()}) EXPECT_EQ(log.find(rec->Password), std::string::npos);
}

// A service whose host name resolves to loopback alone, on a host with an
// interface address: the address it offers (network.dat [Own] Addr, the
// desktop item's Sender) is that interface address, so that a console on
// another PC, here in a network namespace of its own across a veth pair,
// sends its cancel to the service and not to itself.
class NetCancelFromAnotherPc : public NetCancelFromTheLineDaemon {
 protected:
  // Both addresses share one /24, so the two sides reach each other over the pair without a
  // further route.
  static constexpr const char* kServerAddr = "10.231.98.1";
  static constexpr const char* kConsoleAddr = "10.231.98.2";
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs network namespaces";
    // The service's host: a namespace of its own, named "localhost".
    ASSERT_EQ(::unshare(CLONE_NEWNET | CLONE_NEWUTS), 0) << std::strerror(errno);
    // Changes the name in the new UTS namespace, so the real host keeps its own. Programs started
    // later inherit both namespaces, the service among them.
    ASSERT_EQ(::sethostname("localhost", 9), 0);
    // The console's PC: another namespace, held by a sleeper, across a veth pair.
    pc_ = korv::Process::Spawn({"/usr/bin/unshare", "-n", "/bin/sleep", "600"}, {});
    ASSERT_TRUE(pc_);
    const std::string ns = "/proc/" + std::to_string(pc_->Pid()) + "/ns/net";
    // The child starts in this namespace and leaves it a moment later. The inodes differ once it
    // has; placing v1 by its pid any sooner would leave both ends on this side.
    ASSERT_TRUE(WaitFor([&] {
      struct stat a {}, b {};
      return ::stat(ns.c_str(), &a) == 0 && ::stat("/proc/self/ns/net", &b) == 0 && a.st_ino != b.st_ino;
    }, std::chrono::seconds(10)));
    const std::string pid = std::to_string(pc_->Pid());
    for (const std::string& cmd :
         std::vector<std::string>{"ip link set lo up", "ip link add v0 type veth peer name v1 netns " + pid,
          std::string("ip addr add ") + kServerAddr + "/24 dev v0", "ip link set v0 up",
          "nsenter -t " + pid + " -n ip link set lo up",
          "nsenter -t " + pid + " -n ip addr add " + kConsoleAddr + "/24 dev v1",
          "nsenter -t " + pid + " -n ip link set v1 up"})
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    pcNet_ = ns;
    // Comes last so that the installation is made with v0 and its address already up; the address
    // ends up in network.dat.
    NetCancelFromTheLineDaemon::SetUp();
  }
  void TearDown() override {
    // The sleeper just holds the second namespace and needs no orderly end. After a skipped SetUp
    // there is none, hence the test for null.
    if (pc_ && pc_->IsRunning()) pc_->Terminate(2000, SIGKILL);
    pc_.reset();
    NetCancelFromTheLineDaemon::TearDown();
  }
  // The console's cancel, sent from the other PC (a thread in its namespace).
  std::optional<std::string> CancelFromThePc(const TKorvCancelcmd& rec) {
    std::optional<std::string> said;
    // setns moves the calling thread alone, so a thread made for this one call takes the step and
    // the test itself stays on the service's side. Files are shared by both, so templates and logs
    // are found as usual.
    std::thread t([&] {
      const int fd = ::open(pcNet_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        said = "setns: " + std::string(std::strerror(errno));
      } else {
        said = CancelNet(&rec);
      }
      if (fd >= 0) ::close(fd);
    });
    t.join();
    return said;
  }
  std::unique_ptr<korv::Process> pc_;
  std::string pcNet_;
};

TEST_F(NetCancelFromAnotherPc, TheOfferedAddressIsNoLoopbackAndTheConsoleCancelsTheNet) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Another notification waits meanwhile; the console's cancel leaves it.
  ASSERT_EQ(Later("001/0001"), 0);
  ASSERT_TRUE(WaitFor([] { return Ids().size() == 1; }, std::chrono::seconds(20))) << SmainLog();
  const auto waiting = Ids();
  // The host name resolves to loopback, so an address taken from the name alone would be of no use
  // to another PC.
  EXPECT_EQ(korv::profile::ReadString((Install() / "lib/Network/network.dat").string(), "Own", "Addr", ""),
            kServerAddr);
  auto p = korv::Process::Spawn({(program_ / "dialcmd").string(), "-ni", "001/0003", "-v", "disk low"}, {});
  ASSERT_TRUE(p);
  ASSERT_EQ(korv::test::EndCode(*p, 60000), 0);
  std::string data;
  ASSERT_TRUE(WaitFor([&] { return !(data = DataFile()).empty(); }, std::chrono::seconds(60)))
      << SmainLog() << MessageLog() << ReadFileBytes(agent_ / "Log/deskwatch.log");
  TKorvDeskTopMsg msg;
  msg.DataFilePath = data;
  msg.Load();
  const auto rec = MakeCancelcmd(msg, 39000);
  ASSERT_TRUE(rec) << ReadFileBytes(data);
  std::string host, port;
  ASSERT_TRUE(SplitSender(rec->Sender, host, port)) << rec->Sender;
  // A loopback address here would send the cancel to the console's own PC, where no agent of this
  // service listens.
  EXPECT_EQ(host, kServerAddr) << rec->Sender;
  const int32_t seq = std::atoi(rec->SequenceNo.c_str());
  ASSERT_GT(seq, 0);

  // Run across the pair: it succeeds if the offered address can be reached from the other side.
  EXPECT_EQ(CancelFromThePc(*rec), rec->SenderMachine + " へ連絡網発信の取り消し指示を送信しました")
      << NetrecvLog() << CancelLog();
  EXPECT_NE(CancelLog().find("cancel of notification " + std::to_string(seq) + " requested."), std::string::npos)
      << CancelLog();
  EXPECT_TRUE(WaitFor([&] { return Ids() == waiting; }, std::chrono::seconds(20))) << SmainLog();
}

}  // namespace
