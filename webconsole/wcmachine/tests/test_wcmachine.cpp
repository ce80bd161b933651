// wcmachine run as the agent service runs it, on an installation made by
// korvinit create; its sections compared with what the system's own tools
// report.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WebRun;

std::vector<std::string> Header(const std::string& code, const std::string& subject = "_%Korvane_WEBCONSOLE_Message") {
  return {"Subject: " + subject, "From: web@example.org", "To: korvane@example.org",
          "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_3",
          "_%Korvane_WEBCONSOLE_RECEIVE: r3.txt"};
}

// The reply's lines as its consumers read a message file another program
// wrote: through the codec's reader of such files (CP932 while CP932 holds
// every line, else UTF-8, with or without its mark).
std::vector<std::string> Lines(const std::string& stored) {
  std::vector<std::string> out;
  const std::string text = korv::codec::TextFileToUtf8(stored);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Section name -> its lines (header line excluded, order kept).
std::map<std::string, std::vector<std::string>> Sections(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<std::string>> out;
  std::string current;
  for (const auto& l : lines) {
    if (l.size() > 2 && l.front() == '[' && l.back() == ']') {
      current = l.substr(1, l.size() - 2);
      out[current];
    } else if (!current.empty()) {
      out[current].push_back(l);
    }
  }
  return out;
}

std::string Value(const std::vector<std::string>& section, const std::string& key) {
  for (const auto& l : section)
    if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
  return "<none>";
}

class Wcmachine : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& code) {
    return korv::test::RunWebProgram(Install(), "wcmachine", korv::test::WebRequestText(Header(code), {}));
  }
};

// A process whose name CP932 cannot hold, running while the reply is made:
// a copy of sleep of that name (the process list names a process by its
// executable file).
class NamedSleep {
 public:
  NamedSleep(const fs::path& dir, const std::string& name) : link_(dir / name) {
    fs::copy_file("/bin/sleep", link_);
    fs::permissions(link_, fs::perms::owner_all);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(link_.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Named once exec has run.
    for (int i = 0; i < 200 && Comm() != name; ++i) ::usleep(10000);
  }
  ~NamedSleep() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove(link_, ec);
  }
  std::string Comm() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/comm");
    std::string c;
    std::getline(in, c);
    return c;
  }

 private:
  fs::path link_;
  pid_t pid_ = -1;
};

TEST_F(Wcmachine, ReplyHasTheFourSectionsInOrderAfterTheEchoedHeader) {
  // The reply's form follows what it holds: whatever runs on the machine,
  // a process CP932 cannot name included, its readers read it whole.
  const std::string name = "slé😀p";
  NamedSleep sleeper(Install().parent_path(), name);
  ASSERT_EQ(sleeper.Comm(), name);
  const WebRun run = Run("SYInfo");
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  ASSERT_EQ(run.replies.size(), 1u);
  const auto lines = Lines(run.Reply());
  ASSERT_GT(lines.size(), 30u);
  EXPECT_EQ(lines[0], "Subject: Re: _%Korvane_WEBCONSOLE_Message");
  EXPECT_EQ(lines[2], "To: web@example.org");
  EXPECT_EQ(lines[3], "_%Korvane_WEBCONSOLE_REQUEST: SYInfo");
  EXPECT_EQ(lines[6], "");
  std::vector<std::string> order;
  for (const auto& l : lines)
    if (!l.empty() && l.front() == '[') order.push_back(l);
  EXPECT_EQ(order, (std::vector<std::string>{"[SystemInformation]", "[DiskInformation]", "[ApplicationInformation]",
                                             "[ProcessInformation]"}));
  // The system section's keys in the order the console reads them.
  std::vector<std::string> keys;
  for (size_t i = 8; i < lines.size() && !lines[i].empty(); ++i) keys.push_back(lines[i].substr(0, lines[i].find('=')));
  EXPECT_EQ(keys, (std::vector<std::string>{"BuildNumber", "Servicepack", "OS_VISTA", "ComputerName",
                                            "WindowsDirectory", "Language", "OS", "CurrentVersion", "System",
                                            "Processor", "PhysicalMemory_KB", "PhysicalFreeMemory_KB",
                                            "VirtualMemory_KB", "VirtualFreeMemory_KB", "PageFileCapacity_KB"}));
  const auto s = Sections(lines);
  EXPECT_EQ(s.at("DiskInformation").front(),
            ";Drive?=ﾄﾞﾗｲﾌﾞ名,圧縮種別,ﾌｧｲﾙｼｽﾃﾑ,ﾄﾞﾗｲﾌﾞ種別,全容量(Byte),使用容量(Byte)");
  EXPECT_EQ(s.at("ApplicationInformation"), (std::vector<std::string>{";APP?=状態,ｱﾌﾟﾘｹｰｼｮﾝ名", ""}));
  EXPECT_EQ(s.at("ProcessInformation").front(),
            ";Process?=PID,ﾌﾟﾛｾｽ名,CPU使用率,ﾒﾓﾘ使用量(Byte),最大ﾒﾓﾘ使用量(Byte),仮想ﾒﾓﾘ(Byte)");
  // The body ends with the last process line.
  EXPECT_EQ(lines.back().rfind("Process", 0), 0u);
  const auto& processes = s.at("ProcessInformation");
  EXPECT_TRUE(std::any_of(processes.begin(), processes.end(),
                          [&](const std::string& l) { return l.find("," + name + ",") != std::string::npos; }))
      << "the process " << name << " is not in the reply whole";
  EXPECT_TRUE(run.Logged("マシンのシステム情報の収集が完了しました。"));
  EXPECT_FALSE(fs::exists(run.requestPath));
}

TEST_F(Wcmachine, SystemSectionAgreesWithUnameHostnameFreeAndTheEnvironment) {
  ::unsetenv("OS");
  ::setenv("PROCESSOR_ARCHITECTURE", "AMD64", 1);
  ::unsetenv("PROCESSOR_IDENTIFIER");
  const WebRun run = Run("SYInfo");
  ::unsetenv("PROCESSOR_ARCHITECTURE");
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const auto sys = Sections(Lines(run.Reply())).at("SystemInformation");
  EXPECT_EQ(Value(sys, "OS"), "%OS%");
  EXPECT_EQ(Value(sys, "System"), "AMD64");
  EXPECT_EQ(Value(sys, "Processor"), "%PROCESSOR_IDENTIFIER%");
  EXPECT_EQ(Value(sys, "OS_VISTA"), "0");
  EXPECT_EQ(Value(sys, "WindowsDirectory"), (SysRoot() / "system").string());
  std::string host = Shell("hostname | tr -d '\\n'");
  if (host.size() > 15) host.resize(15);
  EXPECT_EQ(Value(sys, "ComputerName"), host);
  const std::string release = Shell("uname -r | tr -d '\\n'");
  int major = 0, minor = 0, patch = 0;
  std::sscanf(release.c_str(), "%d.%d.%d", &major, &minor, &patch);
  EXPECT_EQ(Value(sys, "CurrentVersion"), std::to_string(major) + "." + std::to_string(minor));
  EXPECT_EQ(Value(sys, "BuildNumber"), std::to_string(patch));
  const std::string pretty = Shell(". /etc/os-release && printf %s \"$PRETTY_NAME\"");
  EXPECT_EQ(Value(sys, "Servicepack"), pretty);
  // free -k: "Mem: total used free ..." and "Swap: total ...".
  std::istringstream free(Shell("free -k"));
  std::string word, line;
  uint64_t memTotal = 0, memFree = 0, swapTotal = 0;
  while (std::getline(free, line)) {
    std::istringstream ls(line);
    ls >> word;
    uint64_t total = 0, used = 0, fr = 0;
    ls >> total >> used >> fr;
    if (word == "Mem:") memTotal = total, memFree = fr;
    if (word == "Swap:") swapTotal = total;
  }
  EXPECT_EQ(std::stoull(Value(sys, "PhysicalMemory_KB")), memTotal);
  EXPECT_EQ(std::stoull(Value(sys, "PageFileCapacity_KB")), swapTotal);
  const double freeKb = static_cast<double>(std::stoull(Value(sys, "PhysicalFreeMemory_KB")));
  EXPECT_NEAR(freeKb, static_cast<double>(memFree), static_cast<double>(memTotal) * 0.05 + 65536);
  EXPECT_LE(std::stoull(Value(sys, "VirtualFreeMemory_KB")), std::stoull(Value(sys, "VirtualMemory_KB")));
  // The language as the locale's identification names it.
  const std::string id = Shell("locale -k language territory 2>/dev/null");
  auto field = [&](const std::string& key) {
    const auto at = id.find(key + "=\"");
    if (at == std::string::npos) return std::string();
    const auto start = at + key.size() + 2;
    return id.substr(start, id.find('"', start) - start);
  };
  const std::string territory = field("territory");
  std::string expected = field("language") + (territory.empty() ? "" : " (" + territory + ")");
  if (field("language").empty()) {
    expected = "C";
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
      if (const char* v = std::getenv(var); v && *v) {
        expected = v;
        break;
      }
  }
  EXPECT_EQ(Value(sys, "Language"), expected);
}

TEST_F(Wcmachine, DisksAreTheFixedBlockMountsFindmntAndDfReport) {
  // df's figures of every mount before and after the run: what the run
  // reports lies between them while others write on the same disks.
  const auto dfAll = [] {
    std::map<std::string, std::pair<uint64_t, uint64_t>> out;  // mount -> size, used
    std::istringstream in(Shell("df -B1 --output=target,size,used 2>/dev/null | tail -n +2"));
    std::string target;
    uint64_t size = 0, used = 0;
    while (in >> target >> size >> used) out[target] = {size, used};
    return out;
  };
  const auto before = dfAll();
  const WebRun run = Run("SYInfo");
  const auto after = dfAll();
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const auto disk = Sections(Lines(run.Reply())).at("DiskInformation");
  // Every drive line: Drive<n>=<mount>,false,<fs>,local,<total>,<used>, n from 1.
  int n = 0;
  for (const auto& l : disk) {
    if (l.empty() || l[0] == ';') continue;
    ++n;
    ASSERT_EQ(l.rfind("Drive" + std::to_string(n) + "=", 0), 0u) << l;
    const auto items = KorvSplitCommaText(l.substr(l.find('=') + 1));
    ASSERT_EQ(items.size(), 6u) << l;
    EXPECT_EQ(items[1], "false");
    EXPECT_EQ(items[3], "local");
    const std::string fs = Shell("findmnt -n -o FSTYPE --mountpoint '" + items[0] + "' | tail -1 | tr -d '\\n'");
    EXPECT_EQ(items[2], fs) << items[0];
    // A volume of its own, not another view of one (a bind mount).
    EXPECT_EQ(Shell("findmnt -n -o FSROOT --mountpoint '" + items[0] + "' | tail -1 | tr -d '\\n'"), "/") << items[0];
    ASSERT_TRUE(before.count(items[0]) && after.count(items[0])) << items[0];
    EXPECT_EQ(std::stoull(items[4]), after.at(items[0]).first) << items[0];
    // df counts used as total less free to everybody: the same figure,
    // between the two readings (and a little beside them: df rounds to
    // its blocks and the journal moves).
    const uint64_t lo = std::min(before.at(items[0]).second, after.at(items[0]).second);
    const uint64_t hi = std::max(before.at(items[0]).second, after.at(items[0]).second);
    const uint64_t slack = 16ull << 20, reported = std::stoull(items[5]);
    EXPECT_GE(reported + slack, lo) << items[0];
    EXPECT_LE(reported, hi + slack) << items[0];
    EXPECT_TRUE(run.Logged("ディスクは" + items[0]));
  }
  // The root mount is always a fixed drive.
  EXPECT_GE(n, 1);
  bool root = false;
  for (const auto& l : disk)
    if (l.find("=/,") != std::string::npos) root = true;
  EXPECT_TRUE(root);
}

TEST_F(Wcmachine, ProcessesAreThoseOfPsWithFourZeros) {
  // Processes of this test's own that run for the whole listing: the
  // machine's other processes come and go (and their numbers come round
  // again) while the listing is made.
  std::vector<std::unique_ptr<korv::Process>> own;
  for (int i = 0; i < 3; ++i) {
    korv::SpawnError err;
    auto p = korv::Process::Spawn({"/bin/sleep", "300"}, korv::SpawnOptions{}, &err);
    ASSERT_TRUE(p) << err.Message();
    own.push_back(std::move(p));
  }
  const WebRun run = Run("SYInfo");
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const auto procs = Sections(Lines(run.Reply())).at("ProcessInformation");
  std::map<unsigned, std::string> listed;
  unsigned n = 0;
  for (const auto& l : procs) {
    if (l.empty() || l[0] == ';') continue;
    ++n;
    ASSERT_EQ(l.rfind("Process" + std::to_string(n) + "=", 0), 0u) << l;
    ASSERT_GE(l.size(), 8u);
    EXPECT_EQ(l.substr(l.size() - 8), ",0,0,0,0") << l;
    const auto eq = l.find('='), comma = l.find(',');
    listed[static_cast<unsigned>(std::stoul(l.substr(eq + 1, comma - eq - 1)))] =
        l.substr(comma + 1, l.size() - 8 - comma - 1);
  }
  // This test process and its parent are running for the whole run.
  ASSERT_TRUE(listed.count(static_cast<unsigned>(::getpid())));
  EXPECT_TRUE(listed.count(static_cast<unsigned>(::getppid())));
  // ps names the test's executable (comm is cut to 15 bytes).
  const std::string comm = Shell("ps -o comm= -p " + std::to_string(::getpid()) + " | tr -d '\\n'");
  EXPECT_EQ(listed[static_cast<unsigned>(::getpid())].substr(0, comm.size()), comm);
  // Each process the test started before the listing, by its name.
  for (const auto& p : own) {
    const auto it = listed.find(static_cast<unsigned>(p->Pid()));
    ASSERT_NE(it, listed.end()) << p->Pid();
    EXPECT_EQ(it->second.substr(0, 5), "sleep") << it->second;
  }
  for (auto& p : own) p->Terminate(2000, SIGTERM);
}

TEST_F(Wcmachine, OtherCodesSucceedWithoutReply) {
  for (const std::string code : {"syinfo", "VolList", ""}) {
    const WebRun run = Run(code);
    EXPECT_EQ(run.exitCode, 0) << code;
    EXPECT_TRUE(run.replies.empty()) << code;
    EXPECT_FALSE(fs::exists(run.requestPath)) << code;
    EXPECT_FALSE(run.Logged("マシンのシステム情報の収集が完了しました。")) << code;
    EXPECT_TRUE(run.Logged("")) << code;
  }
}

TEST_F(Wcmachine, InstallationDataThatCannotBeLoadedNamesTheExceptionKind) {
  // Without the product model the installation data cannot be loaded.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", "ProductModel"));
  const WebRun run = korv::test::RunWebProgram(Install(), "wcmachine", korv::test::WebRequestText(Header("SYInfo"), {}));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.replies.empty());
  EXPECT_TRUE(run.Logged("TKorvException例外発生"));
  EXPECT_FALSE(run.Logged("Exception例外発生"));
  EXPECT_EQ(run.logLines.back(), "マシンのシステム情報の収集に失敗しました。");
}

}  // namespace
