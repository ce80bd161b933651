// dialcmd end to end: the real program against a reader of the request pipe.
#include <gtest/gtest.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "dialrulelib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "korv/test/nondefault.h"
#include "korv/text.h"
#include "korv/test/fixture.h"
#include "svcctllib.h"
#include "korvrecords/nrb.h"
#include "logcore.h"
#include "msglib.h"
#include "request_command.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

const std::string kRoot = std::string(korv::reg::kProductRoot);

class DialcmdRun : public korv::test::KorvTest {
 public:
  void SetUp() override {
    KorvTest::SetUp();
    const fs::path group = Install() / "lib" / "group" / "group.001";
    for (const char* net : {"0001", "0002", "0012", "0105", "1000"})
      EXPECT_TRUE(korv::test::OwnGroupValue(group, net, "Count", "1"));
    EXPECT_TRUE(korv::test::OwnGroupValue(group, "Setting", "Name", "g"));
    // The user the name options name (dialcmd refuses one the user file lacks).
    EXPECT_TRUE(korv::test::OwnGroupValue(Install() / "lib" / "group" / "userlib.dat", "tanaka", "Telephone2",
                                          "0312345678"));
    out_ = Install() / "received";
    fs::create_directories(out_);
    // The request's own files, in the temp folder as the service takes them.
    work_ = Install() / "temp" / "work";
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (receiver_) {
      receiver_->Kill();
      receiver_->Wait(5000);
    }
    KorvTest::TearDown();
  }
  void SetString(const std::string& key, const char* name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kRoot + "\\" + key, k), korv::reg::Status::Ok);
    k->SetString(name, v);
  }
  void SetDword(const std::string& key, const char* name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kRoot + "\\" + key, k), korv::reg::Status::Ok);
    k->SetDword(name, v);
  }
  void StartReceiver(int count, int answer = 0) {
    receiver_ = korv::Process::Spawn({BuiltProgram("nrb_receiver").string(), out_.string(),
                                      std::to_string(count), std::to_string(answer)});
    ASSERT_TRUE(receiver_);
    ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out_ / "ready"); }));
  }
  int Run(const std::vector<std::string>& args, pid_t* pid = nullptr) {
    std::vector<std::string> argv{BuiltProgram("dialcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions so;
    so.env = {{"DIALCMD_TEST_MARK", "x=y=z"}};
    auto p = korv::Process::Spawn(argv, so);
    if (!p) return -1;
    if (pid) *pid = p->Pid();
    auto st = p->Wait(30000);
    return st ? st->ShellCode() : -2;
  }
  std::vector<KorvNrb> Records() {
    std::vector<KorvNrb> recs;
    for (int i = 0;; ++i) {
      fs::path f = out_ / ("rec" + std::to_string(i) + ".bin");
      if (!fs::exists(f)) break;
      std::string bytes = ReadFileBytes(f);
      EXPECT_EQ(bytes.size(), sizeof(KorvNrb));
      KorvNrb n{};
      std::memcpy(&n, bytes.data(), std::min(bytes.size(), sizeof n));
      recs.push_back(n);
    }
    return recs;
  }
  static std::string Log(const char* name, const char* file) {
    auto p = korv::logcore::LogFilePath(name, file ? file : "");
    return korv::codec::TextFromCp932(ReadFileBytes(p));
  }
  // The texts of a log's lines, without the time stamp in front; none when
  // the file does not exist.
  static std::vector<std::string> LogLines(const char* name, const char* file) {
    auto p = korv::logcore::LogFilePath(name, file ? file : "");
    std::vector<std::string> lines;
    if (!fs::exists(p)) return lines;
    std::string text = Log(name, file);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      if (line.size() >= 22 && line[0] == '[' && line[20] == ']' && line[21] == ' ') line.erase(0, 22);
      lines.push_back(line);
      pos = end + 2;
    }
    return lines;
  }
  // Emptied, not removed: this process keeps its log files open, and learns
  // of a removal from its watch thread shortly after, so a run right after
  // a removal could still write to the removed file.
  static void ClearLogs() {
    for (const fs::path& p : {korv::logcore::LogFilePath("System", "dial.log"),
                              korv::logcore::LogFilePath("System", "dialcmd_dbg.log"),
                              korv::logcore::LogFilePath("Dialcmd", "")}) {
      std::error_code ec;
      if (fs::exists(p, ec)) fs::resize_file(p, 0, ec);
    }
  }
  // A numbered message with its values, as the command writes it.
  template <typename... A>
  static std::string Msg(int number, A... values) {
    const char* format = KorvMsgText(number);
    if (!format) return "<no message " + std::to_string(number) + ">";
    char buf[2048];
    std::snprintf(buf, sizeof buf, format, values...);
    return buf;
  }
  // The command log of one run: message 32 first, then the closing message
  // (0: none). The notification number is read from the line itself.
  // The run's notification number, read from its first command-log line.
  static int RunNumber(const std::vector<std::string>& lines) {
    if (lines.empty()) return -1;
    const std::string head = std::string(KorvMsgText(32)).substr(0, std::string(KorvMsgText(32)).find("%d"));
    if (lines[0].rfind(head, 0) != 0) return -1;
    return std::atoi(lines[0].c_str() + head.size());
  }
  static void ExpectCommandLog(const std::string& commandText, int closing, const char* closingArg = "0") {
    auto lines = LogLines("Dialcmd", nullptr);
    ASSERT_FALSE(lines.empty()) << "no command log";
    const int number = RunNumber(lines);
    ASSERT_GT(number, 0) << lines[0];
    std::vector<std::string> expect{Msg(32, number, commandText.c_str())};
    if (closing != 0) expect.push_back(Msg(closing, closingArg));
    EXPECT_EQ(lines, expect);
  }
  std::string W(const std::string& name) const { return (work_ / name).string(); }
  std::string File(const std::string& name, const std::string& content = "text\n") {
    fs::path p = work_ / name;
    WriteFileBytes(p, content);
    return p.string();
  }
  static std::string Text(const char* cp932) { return korv::codec::TextFromCp932(cp932); }
  template <size_t N, size_t L>
  static std::string Text(const korv::records::TextField<N, L>& field) { return korv::records::FieldText(field); }

  fs::path out_, work_;
  std::unique_ptr<korv::Process> receiver_;
};

// A relay to 10.0.0.9 by the agent from this machine, 10.0.0.5: the
// network settings' file it is written in.
std::string RelayNetworkDat(const fs::path& install) {
  EXPECT_TRUE(korv::test::UseProductModel(3));
  std::string dat = (install / "service" / "lib" / "Network" / "network.dat").string();
  fs::create_directories(fs::path(dat).parent_path());
  korv::profile::WriteString(dat, "Own", "Addr", "10.0.0.5");
  korv::profile::WriteString(dat, "TriggerPhone", "UseAgent", "1");
  korv::profile::WriteString(dat, "TriggerPhone", "Count", "1");
  korv::profile::WriteString(dat, "TriggerPhone", "Entry0", "10.0.0.9,0");
  return dat;
}

// Every road of the local hand-over: one command line, the records it gives.
TEST_F(DialcmdRun, LocalRoadsGiveTheDocumentedRecords) {
  struct Case {
    const char* title;
    std::function<std::vector<std::string>(DialcmdRun&)> args;
    size_t records;
    std::function<void(DialcmdRun&, const std::vector<KorvNrb>&)> check;
  };
  const Case cases[] = {
      {"net with files, -d, -id, -ap",
       [](DialcmdRun& t) {
         return std::vector<std::string>{"-ni", "0003", "-fv", t.File("v.tp"), "-fm", t.File("m.txt"),
                                         "-d", "-id", "0007", "-ap", "2", "-h", "node1"};
       },
       1,
       [](DialcmdRun& t, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_type, 1);
         EXPECT_EQ(r[0].nrb_netid, 3);
         EXPECT_EQ(r[0].nrb_direct, 0);
         EXPECT_EQ(r[0].nrb_delfiles, 1);
         EXPECT_EQ(r[0].nrb_ap, 2);
         EXPECT_EQ(r[0].nrb_spectime, -1);
         EXPECT_GT(r[0].nrb_nstkid, 0);
         EXPECT_EQ(Text(r[0].nrb_contents.Voice), (t.work_ / "v.tp").string());
         EXPECT_EQ(r[0].nrb_contents.VoiceType, 0);
         EXPECT_EQ(Text(r[0].nrb_contents.MailFile), (t.work_ / "m.txt").string());
         EXPECT_EQ(korv::records::FieldText(r[0].nrb_contents.NotifyId), "0007");
         EXPECT_EQ(korv::records::FieldText(r[0].nrb_contents.NodeName), "node1");
         EXPECT_TRUE(fs::exists(t.work_ / "v.tp"));  // the service deletes them later
       }},
      {"pager with company and -w",
       [](DialcmdRun&) {
         return std::vector<std::string>{"-b", "0901234", "-bc", "corpA", "-m", "hello", "-w"};
       },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_direct, 1);
         EXPECT_EQ(r[0].nrb_dest.direct.Media, 1);
         EXPECT_EQ(korv::records::FieldText(r[0].nrb_dest.direct.u.Bell.Number), "0901234");
         EXPECT_EQ(korv::records::FieldText(r[0].nrb_dest.direct.u.Bell.Corp), "corpA");
         EXPECT_EQ(korv::records::FieldText(r[0].nrb_contents.BellMessage), "hello");
         EXPECT_EQ(r[0].nrb_contents.BellMessageType, 1);
       }},
      {"telephone with voice text in Japanese",
       [](DialcmdRun&) { return std::vector<std::string>{"-p", "045-123", "-v", "障害です"}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_dest.direct.Media, 0);
         EXPECT_EQ(r[0].nrb_dest.direct.u.Tel.TelType, 1);
         EXPECT_EQ(korv::records::FieldText(r[0].nrb_dest.direct.u.Tel.Number), "045-123");
         EXPECT_EQ(Text(r[0].nrb_contents.Voice), "障害です");
         EXPECT_EQ(r[0].nrb_contents.VoiceType, 1);
       }},
      {"mail",
       [](DialcmdRun& t) { return std::vector<std::string>{"-e", "ops@example.com", "-fm", t.File("m2.txt")}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_dest.direct.Media, 2);
         EXPECT_EQ(korv::records::FieldText(r[0].nrb_dest.direct.u.Mail.Addr), "ops@example.com");
       }},
      {"agent by network address",
       [](DialcmdRun& t) { return std::vector<std::string>{"-c", "NET:10.0.0.1", "-fc", t.File("c.txt")}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_dest.direct.Media, 5);
         EXPECT_EQ(korv::records::FieldText(r[0].nrb_dest.direct.u.MsgHarbor.NAddr), "10.0.0.1");
       }},
      {"fax",
       [](DialcmdRun& t) { return std::vector<std::string>{"-f", "0312345678", "-ff", t.File("f.tif")}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_dest.direct.Media, 3);
         EXPECT_EQ(korv::records::FieldText(r[0].nrb_dest.direct.u.Fax.Number), "0312345678");
       }},
      {"named destination",
       [](DialcmdRun&) { return std::vector<std::string>{"-pn2", "tanaka", "-v", "x"}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_type, 4);
         EXPECT_EQ(korv::records::FieldText(r[0].nrb_dest.indirect.UserId), "tanaka");
         EXPECT_EQ(r[0].nrb_dest.indirect.Media, 0);
         EXPECT_EQ(r[0].nrb_dest.indirect.MediaIndex, 1);
       }},
      {"net list with + and a group",
       [](DialcmdRun& t) {
         return std::vector<std::string>{"-ni", "0001++005/0002", "-fm", t.File("l.txt"), "-d", "-sl", "en"};
       },
       2,
       [](DialcmdRun& t, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_netid, 1);
         EXPECT_EQ(korv::records::FieldText(r[0].nrb_groupid), "");
         EXPECT_EQ(r[1].nrb_netid, 2);
         EXPECT_EQ(korv::records::FieldText(r[1].nrb_groupid), "005");
         EXPECT_NE(r[0].nrb_nstkid, r[1].nrb_nstkid);
         // Each net got a private copy; the original is removed after the hand-over.
         std::string c0 = korv::records::FieldText(r[0].nrb_contents.MailFile), c1 = korv::records::FieldText(r[1].nrb_contents.MailFile);
         EXPECT_NE(c0, c1);
         EXPECT_TRUE(fs::exists(c0));
         EXPECT_EQ(fs::path(c0).extension(), ".txt");
         EXPECT_EQ(ReadFileBytes(c1), "text\n");
         EXPECT_FALSE(fs::exists(t.work_ / "l.txt"));
         EXPECT_EQ(korv::records::FieldText(r[1].nrb_contents.SpeakLang), "en");
         // Each net request is traced in the command log with its own number.
         auto lines = LogLines("Dialcmd", nullptr);
         const int run = RunNumber(lines);
         const std::string netText = KorvMsgText(4007);
         EXPECT_EQ(lines, (std::vector<std::string>{
                              Msg(32, run, ("-ni 0001++005/0002 -fm " + t.W("l.txt") + " -d -sl en").c_str()),
                              Msg(54, run, ("0001 " + netText).c_str(), r[0].nrb_nstkid),
                              Msg(30, r[0].nrb_nstkid, ("-d -fm \"" + c0 + "\" -sl en -ni 0001").c_str()),
                              Msg(54, run, ("005/0002 " + netText).c_str(), r[1].nrb_nstkid),
                              Msg(30, r[1].nrb_nstkid, ("-d -fm \"" + c1 + "\" -sl en -ni 005/0002").c_str())}));
       }},
      {"net pattern",
       [](DialcmdRun&) { return std::vector<std::string>{"-ni", "0*", "-v", "x"}; },
       4,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         std::vector<int> nets;
         for (auto& n : r) nets.push_back(n.nrb_netid);
         EXPECT_EQ(nets, (std::vector<int>{1, 2, 12, 105}));
       }},
      {"-nt relative time",
       [](DialcmdRun&) { return std::vector<std::string>{"-ni", "0001", "-nt", "after10min"}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_NEAR(r[0].nrb_spectime, std::time(nullptr) + 600, 5);
       }},
      {"-nif with -nik and -nfd",
       [](DialcmdRun& t) {
         t.File("n.inf", "; comment\r\n\r\nabc,net,0001\r\nzz,net,0002\r\nb,tel,123\r\n");
         return std::vector<std::string>{"-nif", "~KorvInstPath~/temp/work/n.inf", "-nik", "a*+b", "-nfd"};
       },
       1,
       [](DialcmdRun& t, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_type, 5);
         std::string copy = korv::records::FieldText(r[0].nrb_dest.path);
         EXPECT_EQ(ReadFileBytes(copy), "abc,net,0001\r\nb,tel,123\r\n");
         struct stat st {};
         ::stat(copy.c_str(), &st);
         EXPECT_EQ(st.st_mode & 0777, 0660u);
         if (korv::KorvaneGid() >= 0) EXPECT_EQ(st.st_gid, static_cast<gid_t>(korv::KorvaneGid()));
         EXPECT_FALSE(fs::exists(t.work_ / "n.inf"));
       }},
      {"desktop frames on a net; model 5 ignores -to",
       [](DialcmdRun& t) {
         EXPECT_TRUE(korv::test::UseProductModel(5));
         return std::vector<std::string>{"-ni", "0001", "-to", "x#10.0.0.9", "-fr1", t.File("f1.bmp"),
                                         "-fr8", t.File("f8.bmp")};
       },
       1,
       [](DialcmdRun& t, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_netid, 1);
         EXPECT_EQ(Text(r[0].nrb_contents.DesktopFrameFile[0]), t.W("f1.bmp"));
         EXPECT_EQ(korv::records::FieldText(r[0].nrb_contents.DesktopFrameFile[1]), "");
         EXPECT_EQ(Text(r[0].nrb_contents.DesktopFrameFile[7]), t.W("f8.bmp"));
         auto sys = LogLines("System", "dial.log");
         auto has = [&](const std::string& l) { return std::find(sys.begin(), sys.end(), l) != sys.end(); };
         EXPECT_TRUE(has("Add Dialcmd Args. DesktopFrameFile1 = " + t.W("f1.bmp")));
         EXPECT_TRUE(has("Add Dialcmd Args. DesktopFrameFile8 = " + t.W("f8.bmp")));
       }},
      {"-ev snapshot",
       [](DialcmdRun&) { return std::vector<std::string>{"-ni", "0002", "-ev"}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_contents.UseDialcmdEnv, 1);
         std::string env = korv::records::FieldText(r[0].nrb_contents.DialcmdEnvFile);
         ASSERT_TRUE(fs::exists(env));
         // The service reads it under its own account: the installation's mode.
         struct stat st {};
         ::stat(env.c_str(), &st);
         EXPECT_EQ(st.st_mode & 0777, 0660u);
         if (korv::KorvaneGid() >= 0) EXPECT_EQ(st.st_gid, static_cast<gid_t>(korv::KorvaneGid()));
         std::string text = ReadFileBytes(env);
         EXPECT_EQ(text.rfind("[DialcmdEnv]\r\n", 0), 0u);
         EXPECT_NE(text.find("\r\nDIALCMD_TEST_MARK=x=y=z\r\n"), std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    for (auto& e : fs::directory_iterator(out_)) fs::remove(e.path());
    ClearLogs();
    StartReceiver(static_cast<int>(c.records));
    EXPECT_EQ(Run(c.args(*this)), 0);
    auto st = receiver_->Wait(10000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 0);
    receiver_.reset();
    auto recs = Records();
    ASSERT_EQ(recs.size(), c.records);
    c.check(*this, recs);
  }
  std::string dbg = Log("System", "dialcmd_dbg.log");
  EXPECT_NE(dbg.find("dialcmd start. CMD[-ni 0002 -ev]"), std::string::npos);
  EXPECT_NE(dbg.find("dialcmd end. code = 0"), std::string::npos);
}

// Command lines the command refuses: exit code, the exact closing message
// and system-log lines, and which files the clean-up removes or keeps.
TEST_F(DialcmdRun, RefusedRequestsEndWithTheirClosingMessages) {
  const std::string prog = BuiltProgram("dialcmd").string();
  const std::string productsKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\ProductsInfo";
  using Lines = std::vector<std::string>;
  struct Case {
    const char* title;
    std::function<Lines(DialcmdRun&)> args;  // may make the files it names
    int exit;
    int closing;                             // message number
    std::function<Lines(DialcmdRun&)> sys;   // the system log, exactly
    Lines gone, kept;                        // names in the work folder
    std::function<void(DialcmdRun&)> setup = {};
  };
  auto none = [](DialcmdRun&) { return Lines{}; };
  const Case cases[] = {
      {"illegal option after -d and a file",
       [](DialcmdRun& t) { return Lines{"-d", "-fm", t.File("a.txt"), "-e", "a@b", "-zz"}; },
       1, 8, [&](DialcmdRun&) { return Lines{prog + ": illegal option -- zz"}; }, {"a.txt"}, {}},
      {"option without its argument",
       [](DialcmdRun& t) { return Lines{"-d", "-fm", t.File("b.txt"), "-p", "1", "-v"}; },
       1, 8, [&](DialcmdRun&) { return Lines{prog + ": option requires an argument -- v"}; }, {"b.txt"}, {}},
      {"files named after the failing word stay",
       [](DialcmdRun& t) { t.File("c.txt"); return Lines{"-n", "-d", "-fm", t.W("c.txt"), "-p", "1"}; },
       1, 8, [&](DialcmdRun&) { return Lines{prog + ": illegal option -- n"}; }, {}, {"c.txt"}},
      {"bad net",
       [](DialcmdRun& t) { return Lines{"-d", "-fm", t.File("d.txt"), "-ni", "999/0012"}; },
       1, 12, none, {"d.txt"}, {}},
      {"bad net in a list, seen by the restriction check",
       [](DialcmdRun& t) { return Lines{"-d", "-fm", t.File("e.txt"), "-ni", "0001+99999"}; },
       1, 12, none, {"e.txt"}, {}},
      {"bad net in a list, seen by the hand-over",
       [](DialcmdRun& t) { return Lines{"+nolimitation", "-d", "-fm", t.File("f.txt"), "-ni", "0001+0000"}; },
       1, 12, none, {"f.txt"}, {}},
      {"two destinations",
       [](DialcmdRun& t) { return Lines{"-d", "-p", "1", "-e", "a@b", "-fm", t.File("g.txt")}; },
       1, 8, none, {"g.txt"}, {}},
      {"trailing word is a second destination",
       [](DialcmdRun& t) { return Lines{"-d", "-p", "012345", "-fm", t.File("h.txt"), "0001"}; },
       1, 8, none, {"h.txt"}, {}},
      {"mail without its file",
       [](DialcmdRun& t) { return Lines{"-d", "-e", "a@b", "-fw", t.File("i.txt")}; },
       1, 8, none, {"i.txt"}, {}},
      {"an address with a line break (it would add a header line)",
       [](DialcmdRun& t) { return Lines{"-d", "-e", "a@b\nBcc: c@d", "-fm", t.File("ab.txt")}; },
       1, 8, [](DialcmdRun&) { return Lines{"Option Value Error -- -e holds a line break."}; }, {"ab.txt"}, {}},
      {"a confirmation address with a line break",
       [](DialcmdRun& t) { return Lines{"-ni", "0001", "-mde", "r@b\r\nX: y", "-fm", t.File("ac.txt")}; },
       1, 8, [](DialcmdRun&) { return Lines{"Option Value Error -- -mde holds a line break."}; }, {}, {"ac.txt"}},
      {"notification ID not four digits",
       [](DialcmdRun&) { return Lines{"-id", "12a4", "-ni", "0001"}; }, 1, 8, none, {}, {}},
      {"-to on a model that refuses it; voice variants are tried",
       [](DialcmdRun& t) { return Lines{"-to", "x#10.0.0.9", "-p", "1", "-d", "-fv", t.File("v.tp")}; },
       1, 8,
       [](DialcmdRun& t) {
         return Lines{"DeleteFile(" + t.W("v.en.tp") + ") Error -- Code[2]",
                      "DeleteFile(" + t.W("v.zh.tp") + ") Error -- Code[2]"};
       },
       {"v.tp"}, {}},
      {"refused path: a symbolic link is neither used nor deleted",
       [](DialcmdRun& t) {
         t.File("target.txt");
         fs::create_symlink(t.W("target.txt"), t.W("link.txt"));
         return Lines{"-d", "-p", "1", "-v", "x", "-fm", t.W("link.txt")};
       },
       1, 8, [](DialcmdRun& t) { return Lines{"DeleteFile(" + t.W("link.txt") + ") Error -- Code[5]"}; },
       {}, {"link.txt", "target.txt"}},
      {"refused path: a parent folder",
       [](DialcmdRun&) { return Lines{"-p", "1", "-fv", "../etc/passwd"}; }, 1, 8, none, {}, {}},
      {"value the request library cannot carry",
       [](DialcmdRun& t) { return Lines{"-d", "-p", std::string(300, '1'), "-fm", t.File("j.txt")}; },
       1, 8, none, {"j.txt"}, {}},
      {"no service reads the request pipe",
       [](DialcmdRun& t) { return Lines{"-d", "-e", "a@b", "-fm", t.File("k.txt")}; },
       1, 7, none, {"k.txt"}, {}},
      {"capture file and environment snapshot go even without -d",
       [](DialcmdRun& t) { return Lines{"-ev", "-ni", "0001", "-fdc", t.File("cap.bmp"), "-fm", t.File("s.txt")}; },
       1, 7, none, {"cap.bmp"}, {"s.txt"}},
      {"stopped service refused by the setting",
       [](DialcmdRun& t) { return Lines{"-d", "-p", "1", "-fm", t.File("l.txt")}; },
       1, 7, [](DialcmdRun&) { return Lines{"Korvane Service Stop. This dialcmd is ignore."}; }, {"l.txt"}, {},
       [](DialcmdRun&) { EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting", "ErrDialcmdNoSrvc", 1)); }},
      {"product key missing",
       [](DialcmdRun& t) { return Lines{"-d", "-p", "1", "-fm", t.File("m.txt")}; },
       1, 21,
       [&](DialcmdRun&) { return Lines{"Registry Open Error -- Key[" + productsKey + "],Code[2]"}; },
       {"m.txt"}, {},
       [](DialcmdRun&) { ASSERT_TRUE(korv::test::RemoveDefaultKey("ProductsInfo")); }},
      {"product model missing",
       [](DialcmdRun& t) { return Lines{"-d", "-p", "1", "-fm", t.File("n.txt")}; },
       1, 21,
       [&](DialcmdRun&) { return Lines{"Registry Query Error -- Key[" + productsKey + "],Code[2]"}; },
       {"n.txt"}, {},
       [](DialcmdRun&) {
         ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", "ProductModel"));
       }},
      {"relay road without sender data",
       [](DialcmdRun& t) { return Lines{"-d", "-p", "1", "-fm", t.File("r.txt")}; },
       1, 21, [](DialcmdRun&) { return Lines{"Own Info None -- Addr & Numbber", "boy_rcchg(4) others error."}; },
       {"r.txt"}, {},
       [](DialcmdRun&) { EXPECT_TRUE(korv::test::UseProductModel(3)); }},
      {"relay road with a missing message file",
       [](DialcmdRun& t) { return Lines{"-to", "x#10.0.0.9", "-p", "1", "-fm", t.W("absent.txt")}; },
       1, 8, [](DialcmdRun& t) { return Lines{"File Not Found. [" + t.W("absent.txt") + "]"}; }, {}, {},
       [](DialcmdRun&) { EXPECT_TRUE(korv::test::UseProductModel(2)); }},
      {"notify-information file missing: no copy is left",
       [](DialcmdRun&) { return Lines{"+nolimitation", "-nif", "~KorvInstPath~/temp/work/none.inf", "-nfd"}; },
       1, 21,
       [](DialcmdRun& t) { return Lines{"nif file fopen(" + t.W("none.inf") + ") Error -- errno[2]"}; },
       {}, {}},
      {"notify-information line with a quote left open",
       [](DialcmdRun& t) {
         t.File("q.inf", "net,0001\r\nnet,\"0002\r\n");
         return Lines{"-nif", "~KorvInstPath~/temp/work/q.inf", "-nfd"};
       },
       1, 21,
       [](DialcmdRun& t) { return Lines{"nif file " + t.W("q.inf") + " line 2: unterminated quote."}; },
       {"q.inf"}, {}},
      {"notify-information lines are logged with lamp passwords masked",
       [](DialcmdRun& t) {
         t.File("p.inf", "lampD,NET:10.0.0.9:Tpw-nif-lamp7,off,1:2\r\nkey,lampD,\"agent:host1:Tpw-nif-agent2\",on,3\r\n"
                         "lamp,NET:lamp.example,off,all\r\n");
         return Lines{"+nolimitation", "-nif", "~KorvInstPath~/temp/work/p.inf"};
       },
       1, 7,
       [](DialcmdRun& t) {
         return Lines{"-nif " + t.W("p.inf") + " file print...", "lampD,NET:10.0.0.9:****,off,1:2",
                      "key,lampD,\"agent:host1:****\",on,3", "lamp,NET:lamp.example,off,all",
                      "-nif " + t.W("p.inf") + " file print complete.", "@copy"};
       },
       {}, {"p.inf"}},
      {"notify-information file not taken: -nfd deletes it",
       [](DialcmdRun& t) {
         t.File("o.inf", "net,0001\r\n");
         return Lines{"-nif", "~KorvInstPath~/temp/work/o.inf", "-nfd"};
       },
       1, 7,
       [](DialcmdRun& t) {
         return Lines{"-nif " + t.W("o.inf") + " file print...", "net,0001",
                      "-nif " + t.W("o.inf") + " file print complete.", "@copy"};
       },
       {"o.inf"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_TRUE(korv::test::UseProductModel(1));
    EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting", "ErrDialcmdNoSrvc", 0));
    if (c.setup) c.setup(*this);
    ClearLogs();
    for (fs::path temp : {Install() / "temp", Install() / "service" / "temp"}) {
      fs::create_directories(temp);
      for (const auto& e : fs::directory_iterator(temp))
        if (e.path() != work_) fs::remove_all(e.path());
    }
    Lines args = c.args(*this);
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " ") + dialcmd::LogShown(a);
    pid_t pid = 0;
    EXPECT_EQ(Run(args, &pid), c.exit);
    ExpectCommandLog(text, c.closing);
    Lines sys = LogLines("System", "dial.log");
    Lines expect = c.sys(*this);
    if (!expect.empty() && expect.back() == "@copy") {
      // The printed copy's name is made at run time; it is gone again.
      ASSERT_FALSE(sys.empty());
      const std::string head = "  outputfile = [";
      ASSERT_EQ(sys.back().rfind(head, 0), 0u) << sys.back();
      std::string copy = sys.back().substr(head.size(), sys.back().size() - head.size() - 1);
      EXPECT_FALSE(fs::exists(copy));
      expect.back() = sys.back();
    }
    EXPECT_EQ(sys, expect);
    EXPECT_EQ(LogLines("System", "dialcmd_dbg.log"),
              (Lines{"[" + std::to_string(pid) + ":" + std::to_string(pid) + "] dialcmd start. CMD[" + text + "]",
                     "[" + std::to_string(pid) + ":" + std::to_string(pid) + "] dialcmd end. code = " +
                         std::to_string(c.exit)}));
    for (const auto& g : c.gone) EXPECT_FALSE(fs::exists(work_ / g)) << g;
    for (const auto& k : c.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(work_ / k))) << k;
    for (fs::path temp : {Install() / "temp", Install() / "service" / "temp"})
      for (const auto& e : fs::directory_iterator(temp))
        EXPECT_EQ(e.path(), work_) << "a temporary file was left in " << temp;
    for (auto& e : fs::directory_iterator(work_)) fs::remove(e.path());
  }

  // The request lock cannot be made: exit code 1 before any log is opened.
  ClearLogs();
  fs::path objects = SysRoot() / "objects";
  fs::remove_all(objects);
  WriteFileBytes(objects, "");
  std::string f = File("p.txt");
  EXPECT_EQ(Run({"-d", "-p", "1", "-fm", f}), 1);
  fs::remove(objects);
  EXPECT_TRUE(fs::exists(f));
  EXPECT_TRUE(LogLines("Dialcmd", nullptr).empty());
  EXPECT_TRUE(LogLines("System", "dial.log").empty());
}

// The service uses only files of its temp folders, and refuses a request
// naming another after this command has answered; so the command refuses
// it first, with exit code 1 and its closing message, hands nothing over,
// and leaves the file as it is even with -d. A list of nets hands over
// copies of the files it deletes; the relay road attaches them as they are.
TEST_F(DialcmdRun, FilesTheServiceWouldRefuseAreRefusedBeforeTheHandOver) {
  const fs::path other = Install() / "other";
  fs::create_directories(other);
  const std::string outside = (other / "m.txt").string();
  const std::string secret = (SysRoot() / "test-secret.key").string();
  using Lines = std::vector<std::string>;
  struct Case {
    const char* title;
    std::function<Lines(DialcmdRun&)> args;
    std::string refused;
  };
  const Case cases[] = {
      {"a message file elsewhere", [&](DialcmdRun&) { return Lines{"-d", "-e", "a@b", "-fm", outside}; }, outside},
      {"an attachment of the system root",
       [&](DialcmdRun& t) { return Lines{"-d", "-ni", "0001", "-fm", t.File("in.txt"), "-fa", secret}; }, secret},
      {"one of a list of files", [&](DialcmdRun& t) { return Lines{"-ni", "0001", "-fm", t.File("a.txt") + "+" + outside}; },
       outside},
      {"a name relative to the caller's folder",
       [&](DialcmdRun& t) {
         t.File("r.txt");
         return Lines{"-ni", "0001", "-fm", "temp/work/r.txt"};
       },
       "temp/work/r.txt"},
      {"a list of nets without -d hands the file itself over",
       [&](DialcmdRun&) { return Lines{"-ni", "0001+0002", "-fm", outside}; }, outside},
      {"a voice file of another folder", [&](DialcmdRun&) { return Lines{"-p", "1", "-fv", outside, "-d"}; }, outside},
  };
  StartReceiver(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    WriteFileBytes(outside, "text\n");
    WriteFileBytes(secret, "key\n");
    ClearLogs();
    Lines args = c.args(*this);
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
    EXPECT_EQ(Run(args), 1);
    ExpectCommandLog(text, 8);
    const Lines sys = LogLines("System", "dial.log");
    EXPECT_NE(std::find(sys.begin(), sys.end(), "File Not In Temp Folder. [" + c.refused + "]"), sys.end())
        << ::testing::PrintToString(sys);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(secret));
    EXPECT_TRUE(Records().empty());
  }
  // With -d a list of nets hands over copies in the temp folder: taken.
  receiver_->Kill();
  receiver_->Wait(5000);
  for (auto& e : fs::directory_iterator(out_)) fs::remove(e.path());
  StartReceiver(2);
  EXPECT_EQ(Run({"-ni", "0001+0002", "-fm", outside, "-d"}), 0);
  // dialcmd waits for no receipt here: the receiver may store its last record
  // after dialcmd has ended, and ends itself once it has both.
  auto st = receiver_->Wait(10000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  receiver_.reset();
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  for (const KorvNrb& r : recs) {
    const std::string copy = Text(r.nrb_contents.MailFile);
    EXPECT_EQ(fs::path(copy).parent_path(), Install() / "temp") << copy;
  }
  EXPECT_FALSE(fs::exists(outside));
  // The relay road attaches a file of any folder.
  (void)RelayNetworkDat(Install());
  WriteFileBytes(outside, "text\n");
  EXPECT_EQ(Run({"-p", "123", "-v", "x", "-fm", outside}), 0) << Log("System", "dial.log");
  size_t mails = 0;
  for (const auto& e : fs::directory_iterator(Install() / "mail" / "OutBox")) mails += e.path().extension() == ".txt";
  EXPECT_EQ(mails, 1u) << "the request mail in the installed OutBox";
}

// A target's password on the command line reaches the service, never a log:
// the command log and the debug log show the line with the mask.
TEST_F(DialcmdRun, TargetPasswordsOnTheCommandLineAreMaskedInEveryLog) {
  constexpr const char* kSecret = "Pw0rd-Of-Test";
  StartReceiver(2);
  ClearLogs();
  EXPECT_EQ(Run({"+nolimitation", "-c", std::string("NET:10.0.0.9:") + kSecret, "-fc", File("c.txt")}), 0);
  EXPECT_EQ(Run({"+nolimitation", "-c", std::string("agent:host1:") + kSecret, "-fc", File("d.txt")}), 0);
  ASSERT_TRUE(korv::test::WaitFor([&] { return Records().size() == 2; }));
  // The request itself carries it: delivering it is the job.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(&Records()[0]), sizeof(KorvNrb)).find(kSecret),
            std::string::npos);
  auto cmd = LogLines("Dialcmd", nullptr);
  ASSERT_EQ(cmd.size(), 2u);
  const int number = RunNumber(cmd);
  EXPECT_EQ(cmd[0], Msg(32, number, ("+nolimitation -c NET:10.0.0.9:**** -fc " + W("c.txt")).c_str()));
  auto dbg = LogLines("System", "dialcmd_dbg.log");
  ASSERT_FALSE(dbg.empty());
  EXPECT_NE(dbg[0].find("CMD[+nolimitation -c NET:10.0.0.9:**** -fc "), std::string::npos) << dbg[0];
  for (const auto& folder : {korv::logcore::LogFilePath("System", "dial.log").parent_path(),
                             korv::logcore::LogFilePath("Dialcmd", "").parent_path()})
    for (const auto& f : fs::recursive_directory_iterator(folder)) {
      if (f.is_regular_file()) {
        EXPECT_EQ(ReadFileBytes(f.path()).find(kSecret), std::string::npos) << f.path();
      }
    }
}

// The debug log's lines are composed in a buffer of 2048 bytes.
TEST_F(DialcmdRun, LongDebugLinesAreCutAtACharacterBoundary) {
  for (const std::string unit : {"x", "障"}) {
    SCOPED_TRACE(unit);
    ClearLogs();
    std::string text;
    while (text.size() < 4000) text += unit;
    pid_t pid = 0;
    EXPECT_EQ(Run({"-p", "1", "-id", text}, &pid), 1);
    auto lines = LogLines("System", "dialcmd_dbg.log");
    ASSERT_EQ(lines.size(), 2u);
    const std::string id = "[" + std::to_string(pid) + ":" + std::to_string(pid) + "] ";
    const std::string whole = id + "dialcmd start. CMD[-p 1 -id " + text + "]";
    EXPECT_EQ(whole.rfind(lines[0], 0), 0u) << "a prefix of the whole line";
    const size_t stored = korv::codec::Cp932Size(lines[0]);
    EXPECT_LE(stored, 2047u);
    EXPECT_GE(stored, 2046u);
    EXPECT_EQ(lines[1], id + "dialcmd end. code = 1");
  }
}

// Answers of the request library that no real service can be made to give
// (a cut-off record, an unknown code): the library is replaced in-process.
uint32_t g_libraryError = 0;
int g_canDelete = 1;

TEST_F(DialcmdRun, RequestLibraryErrorsBecomeTheirExitCodes) {
  struct Case {
    uint32_t error;
    int canDelete;
    int exit;
    int closing;
    const char* sysLine;
    bool cleaned;
  };
  const Case cases[] = {
      {0x20000001u, 1, 1, 8, nullptr, true},   {0x20000002u, 1, 1, 7, nullptr, true},
      {0x20000002u, 0, 1, 7, nullptr, false},  {0x20000003u, 1, 2, 0, nullptr, false},
      {0x20000004u, 1, 5, 0, nullptr, false},  {0x20000005u, 1, 3, 0, nullptr, false},
      {0x20000006u, 1, 4, 0, nullptr, false},  {12345u, 1, 1, 21, "boy_rcchg(12345) others error.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    SCOPED_TRACE(c.canDelete);
    ClearLogs();
    std::string f = File("q.txt");
    g_libraryError = c.error;
    g_canDelete = c.canDelete;
    int code;
    {
      dialcmd::RequestCommand command;
      command.lib.tel = [](const char*, int, const KorvRequestPair*) {
        KorvSetLastError(g_libraryError);
        return 0;
      };
      command.lib.canDelete = [] { return g_canDelete; };
      code = command.RunRequest("dialcmd", {"-d", "-p", "1", "-fm", f}, "-d -p 1 -fm " + f);
    }
    EXPECT_EQ(code, c.exit);
    ExpectCommandLog("-d -p 1 -fm " + f, c.closing);
    EXPECT_EQ(LogLines("System", "dial.log"), c.sysLine ? std::vector<std::string>{c.sysLine}
                                                        : std::vector<std::string>{});
    EXPECT_EQ(fs::exists(f), !c.cleaned);
  }
}

TEST_F(DialcmdRun, ParallelAnswersBecomeExitCodes) {
  // -np 2 starts the service when it is not running: the installation's
  // service program is a stand-in here, never the real service.
  fs::create_directories(Install() / "program");
  fs::copy_file(BuiltProgram("korvanesvc_standin"), Install() / "program" / "korvanesvc",
                fs::copy_options::overwrite_existing);
  // -np 2 waits for the service's answer on its own reply pipe.
  struct Case { int answer; int exit; bool filesStay; };
  const Case cases[] = {{0, 0, true}, {2, 5, true}, {4, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    for (auto& e : fs::directory_iterator(out_)) fs::remove(e.path());
    StartReceiver(1, c.answer);
    std::string f = File("p.txt");
    EXPECT_EQ(Run({"-np", "2", "-mc", "2", "-ni", "0001", "-fm", f, "-d"}), c.exit);
    ASSERT_TRUE(receiver_->Wait(10000));
    receiver_.reset();
    auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].nrb_parallel, 2);
    EXPECT_EQ(recs[0].nrb_parcount, 2);
    EXPECT_EQ(recs[0].nrb_reqid > 0, true);
    EXPECT_EQ(fs::exists(f), c.filesStay);
  }
  EXPECT_TRUE(fs::exists(SysRoot() / "run" / "standin.args")) << "the stand-in was started";
  EXPECT_FALSE(fs::exists(Install() / "log" / "smain.log")) << "the real service was started";
  KorvServiceStatus status{};
  uint32_t error = 0;
  EXPECT_TRUE(KorvSrvcStop(&status, &error)) << error;
  // Never leave the stand-in behind, whatever the stop did.
  long state = 0, hint = 0, pid = 0;
  std::ifstream statusFile(SysRoot() / "run" / "korvanesvc.status");
  std::error_code ec;
  if (statusFile >> state >> hint >> pid && pid > 0 && state != KORV_SERVICE_STOPPED &&
      fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == Install() / "program" / "korvanesvc")
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// A service whose start hangs in start pending: the automatic start gives
// up once the service's own wait hint and a grace have passed, and the
// request is refused as after any failed start.
TEST_F(DialcmdRun, AServiceStuckInStartPendingIsGivenUpOn) {
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting", "ErrDialcmdRunSrvc", 1));
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting", "ErrDialcmdNoSrvc", 1));
  fs::create_directories(Install() / "program");
  fs::remove(Install() / "program" / "korvanesvc");
  fs::copy_file(BuiltProgram("dialcmd_stuck_service"), Install() / "program" / "korvanesvc");
  ClearLogs();
  std::string f = File("p.txt");
  auto p = korv::Process::Spawn({BuiltProgram("dialcmd").string(), "-d", "-p", "1", "-fm", f});
  ASSERT_TRUE(p);
  auto st = p->Wait(60000);
  if (!st) p->Kill();
  // Never leave the stand-in behind.
  long state = 0, hint = 0, pid = 0;
  std::ifstream statusFile(SysRoot() / "run" / "korvanesvc.status");
  std::error_code ec;
  if (statusFile >> state >> hint >> pid && pid > 0 &&
      fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == Install() / "program" / "korvanesvc")
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(st) << "dialcmd still waits for the service";
  EXPECT_EQ(state, KORV_SERVICE_START_PENDING) << "the stand-in stayed start pending";
  EXPECT_EQ(st->ShellCode(), 1);
  // The start gives up itself once the service's wait hint and the
  // control time-out have passed (it reports success only once the
  // service runs), and dialcmd says so.
  const auto sys = LogLines("System", "dial.log");
  ASSERT_GE(sys.size(), 2u);
  EXPECT_NE(sys[sys.size() - 2].find("Service Start Error -- Code[1053]"), std::string::npos) << sys[sys.size() - 2];
  EXPECT_EQ(sys.back(), "Korvane Service Stop. This dialcmd is ignore.");
  EXPECT_FALSE(fs::exists(f)) << "the refused request's file is removed with -d";
}

TEST_F(DialcmdRun, RefusingDialRuleGivesItsLimitIds) {
  KorvDlim* set = Korv_Dlim_Create();
  KorvDlimRule* rule = Korv_DlimRule_Create();
  ASSERT_EQ(Korv_DlimRule_SetNid(rule, "001/*"), 0);
  Korv_DlimRule_SetCondCount(rule, 1);
  Korv_DlimRule_SetCondSecond(rule, 3600);
  ASSERT_EQ(Korv_Dlim_Add_Rule(set, rule), 0);
  const int lid = Korv_DlimRule_GetLid(rule);
  std::string ruleFile = (Install() / "lib" / KORV_DLIM_FILE_NAME).string();
  ASSERT_EQ(Korv_Dlim_SaveToSystem(set, ruleFile.c_str(), 0), 0);
  Korv_Dlim_Free(set);

  StartReceiver(2);
  EXPECT_EQ(Run({"-ni", "0001", "-v", "x"}), 0);
  std::string f = File("r.txt");
  ClearLogs();
  EXPECT_EQ(Run({"-ni", "0001", "-fm", f, "-d"}), 1);
  EXPECT_FALSE(fs::exists(f));
  ExpectCommandLog("-ni 0001 -fm " + f + " -d", 36, std::to_string(lid).c_str());
  EXPECT_TRUE(LogLines("System", "dial.log").empty());
  // +nolimitation passes.
  EXPECT_EQ(Run({"+nolimitation", "-ni", "0001", "-v", "x"}), 0);
}

// What depends only on the command line and the settings is done before
// the request lock, which the machine's requests pass one at a time: while
// another holder keeps the lock, a waiting run has already checked its line
// and made its environment snapshot. Its number, message 32 and the lines
// of a failure still come under the lock, in the documented order; a run
// stopped before the snapshot's step leaves no snapshot.
TEST_F(DialcmdRun, TheLineIsCheckedBeforeTheRequestLockAndReportedUnderIt) {
  KorvDlim* set = Korv_Dlim_Create();
  KorvDlimRule* rule = Korv_DlimRule_Create();
  ASSERT_EQ(Korv_DlimRule_SetNid(rule, "001/0001"), 0);
  Korv_DlimRule_SetCondCount(rule, 1);  // one request of net 0001 an hour: the accepted case's
  Korv_DlimRule_SetCondSecond(rule, 3600);
  ASSERT_EQ(Korv_Dlim_Add_Rule(set, rule), 0);
  const int lid = Korv_DlimRule_GetLid(rule);
  ASSERT_EQ(Korv_Dlim_SaveToSystem(set, (Install() / "lib" / KORV_DLIM_FILE_NAME).c_str(), 0), 0);
  Korv_Dlim_Free(set);
  // The installation's temporary folder, found as dialcmd finds it (any letter case).
  fs::path temp;
  for (const auto& e : fs::directory_iterator(Install() / "service"))
    if (e.is_directory() && korv::text::EqualNoCase(e.path().filename().string(), "temp")) temp = e.path();
  ASSERT_FALSE(temp.empty());
  auto snapshots = [&] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(temp, ec))
      if (e.path().filename().string().rfind("tev", 0) == 0) found.push_back(e.path());
    return found;
  };
  const std::string prog = BuiltProgram("dialcmd").string();
  using Lines = std::vector<std::string>;
  struct Case {
    const char* title;
    Lines args;
    bool snapshotBeforeLock;  // seen while the lock is held elsewhere
    int exit;
    int closing;
    std::string closingArg;
    Lines sys;
    size_t records;
  };
  const Case cases[] = {
      {"accepted", {"-ev", "-ni", "0001", "-v", "x"}, true, 0, 0, "0", {}, 1},
      {"a bad option", {"-ev", "-ni", "0001", "-zz"}, false, 1, 8, "0", {prog + ": illegal option -- zz"}, 0},
      {"refused by the dial restriction after the snapshot was made",
       {"-ev", "-ni", "0001", "-v", "x"}, true, 1, 36, std::to_string(lid), {}, 0},
  };
  StartReceiver(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ClearLogs();
    for (const fs::path& f : snapshots()) fs::remove(f);
    auto lock = korv::NamedMutex::Create(dialcmd::kRequestLockName);
    ASSERT_TRUE(lock);
    ASSERT_EQ(lock->Lock(korv::kInfinite), korv::WaitResult::Signaled);
    std::vector<std::string> argv{prog};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto p = korv::Process::Spawn(argv);
    ASSERT_TRUE(p);
    if (c.snapshotBeforeLock) {
      EXPECT_TRUE(korv::test::WaitFor([&] { return snapshots().size() == 1; }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Waiting for its turn: nothing logged, no number taken.
    EXPECT_FALSE(p->Wait(0)) << "the run did not wait for the request lock";
    EXPECT_TRUE(LogLines("Dialcmd", nullptr).empty());
    EXPECT_TRUE(LogLines("System", "dial.log").empty());
    lock->Unlock();
    auto st = p->Wait(30000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->ShellCode(), c.exit);
    std::string text;
    for (const auto& a : c.args) text += (text.empty() ? "" : " ") + a;
    ExpectCommandLog(text, c.closing, c.closingArg.c_str());
    EXPECT_EQ(LogLines("System", "dial.log"), c.sys);
    // The accepted run's snapshot is the service's to delete; a refused
    // run leaves none.
    EXPECT_EQ(snapshots().size(), c.exit == 0 ? 1u : 0u);
  }
  ASSERT_TRUE(receiver_->Wait(20000));
  EXPECT_EQ(Records().size(), 1u);
}

// A run watches none of its log files (removing a watch at the end of a
// process waits for the kernel, longer than the rest of a run takes): it
// looks at a log's name before each line. Logs moved aside by someone while
// the run waits for its turn keep the lines written before; every later
// line goes to a new file at the name.
TEST_F(DialcmdRun, LogsMovedAsideWhileARunWaitsGetNoneOfItsLaterLines) {
  StartReceiver(1);
  ClearLogs();
  const fs::path cmdLog = korv::logcore::LogFilePath("Dialcmd", "");
  const fs::path dbgLog = korv::logcore::LogFilePath("System", "dialcmd_dbg.log");
  const fs::path cmdAside = cmdLog.string() + ".aside", dbgAside = dbgLog.string() + ".aside";
  auto lock = korv::NamedMutex::Create(dialcmd::kRequestLockName);
  ASSERT_TRUE(lock);
  ASSERT_EQ(lock->Lock(korv::kInfinite), korv::WaitResult::Signaled);
  const std::vector<std::string> args{"-ni", "0001", "-v", "x", "+nolimitation"};
  std::vector<std::string> argv{BuiltProgram("dialcmd").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = korv::Process::Spawn(argv);
  ASSERT_TRUE(p);
  // What the run's descriptors lead to.
  auto openFiles = [&] {
    std::vector<std::string> targets;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(p->Pid()) + "/fd", ec)) {
      std::error_code rc;
      const fs::path t = fs::read_symlink(e.path(), rc);
      if (!rc) targets.push_back(t.string());
    }
    return targets;
  };
  auto has = [](const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };
  // Waiting for its turn, with the debug log's first line written and the
  // command log opened ahead.
  ASSERT_TRUE(korv::test::WaitFor([&] {
    const auto open = openFiles();
    return has(open, dbgLog.string()) && has(open, cmdLog.string());
  }));
  EXPECT_FALSE(p->Wait(0)) << "the run did not wait for the request lock";
  for (const std::string& t : openFiles()) EXPECT_EQ(t.find("inotify"), std::string::npos) << t;
  fs::rename(cmdLog, cmdAside);
  fs::rename(dbgLog, dbgAside);
  lock->Unlock();
  auto st = p->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  ExpectCommandLog(text, 0);
  EXPECT_EQ(ReadFileBytes(cmdAside), "");
  auto lineTexts = [](const fs::path& f) {
    std::vector<std::string> texts;
    const std::string bytes = ReadFileBytes(f);
    for (size_t pos = 0; pos < bytes.size();) {
      size_t end = bytes.find("\r\n", pos);
      if (end == std::string::npos) end = bytes.size();
      // "[date time] [pid:tid] " in front.
      const size_t text = bytes.find("] ", bytes.find("] ", pos) + 2);
      texts.push_back(text < end ? bytes.substr(text + 2, end - text - 2) : bytes.substr(pos, end - pos));
      pos = end + 2;
    }
    return texts;
  };
  EXPECT_EQ(lineTexts(dbgAside), std::vector<std::string>{"dialcmd start. CMD[" + text + "]"});
  EXPECT_EQ(lineTexts(dbgLog), std::vector<std::string>{"dialcmd end. code = 0"});
  ASSERT_TRUE(receiver_->Wait(20000));
  EXPECT_EQ(Records().size(), 1u);
}

// A run reads its settings up to the request lock as one reading of the
// registry, and ends it before it waits: a reading held through the wait
// would keep the registry's log from being cut back for as long as the
// machine's other requests take. Checked with SQLite's own tool while the
// run waits for its turn.
TEST_F(DialcmdRun, ARunWaitingForItsTurnHoldsNoReadingOfTheRegistry) {
  StartReceiver(1);
  // Log frames for a reading to hold: a key of the test's own, outside the
  // product's, written through the registry's writer.
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create("HKEY_CURRENT_USER\\Software\\KorvTest\\Frames", k), korv::reg::Status::Ok);
    ASSERT_EQ(k->SetDword("Written", 1), korv::reg::Status::Ok);
  }
  auto lock = korv::NamedMutex::Create(dialcmd::kRequestLockName);
  ASSERT_TRUE(lock);
  ASSERT_EQ(lock->Lock(korv::kInfinite), korv::WaitResult::Signaled);
  auto p = korv::Process::Spawn({BuiltProgram("dialcmd").string(), "-ni", "0001", "-v", "x"});
  ASSERT_TRUE(p);
  // Asleep in the wait for the lock: fcntl (72) with F_OFD_SETLKW (38).
  const std::string syscallFile = "/proc/" + std::to_string(p->Pid()) + "/syscall";
  ASSERT_TRUE(korv::test::WaitFor([&] { return ReadFileBytes(syscallFile).rfind("72 0x", 0) == 0 &&
                                                 ReadFileBytes(syscallFile).find(" 0x26 ") != std::string::npos; }));
  // busy|log frames|frames copied: 0 busy once no reader holds the log.
  const fs::path out = fs::path(::testing::TempDir()) / ("checkpoint." + std::to_string(::getpid()));
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(out);
  auto tool = korv::Process::Spawn({"/usr/bin/sqlite3", (korv::SysRoot() / "registry.db").string(),
                                    "PRAGMA wal_checkpoint(TRUNCATE);"}, so);
  ASSERT_TRUE(tool);
  auto ts = tool->Wait(30000);
  ASSERT_TRUE(ts);
  EXPECT_EQ(ts->code, 0);
  EXPECT_EQ(ReadFileBytes(out), "0|0|0\n");
  fs::remove(out);
  EXPECT_FALSE(p->Wait(0)) << "the run did not wait for the request lock";
  lock->Unlock();
  auto st = p->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  ASSERT_TRUE(receiver_->Wait(20000));
  EXPECT_EQ(Records().size(), 1u);
}

// The mutexes a run takes by fixed name have files the installation made:
// a run makes and removes none (an inode made and freed per run before),
// and leaves each as no existing mutex.
TEST_F(DialcmdRun, ARunMakesAndRemovesNoMutexFile) {
  StartReceiver(2);
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, korv::ObjectsDir().c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO), 0);
  EXPECT_EQ(Run({"-ni", "001/0001", "-v", "disk low"}), 0);
  EXPECT_EQ(Run({"-d", "-ni", "001/0001", "-v", "disk low"}), 0);
  ASSERT_TRUE(receiver_->Wait(20000));
  EXPECT_EQ(Records().size(), 2u);
  std::vector<std::string> changed;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      const std::string name = ev->len ? ev->name : "";
      if (name.rfind("mutex.", 0) == 0) changed.push_back(name + ((ev->mask & (IN_CREATE | IN_MOVED_TO)) ? " made" : " removed"));
      p += sizeof(inotify_event) + ev->len;
    }
  ::close(in);
  std::string text;
  for (const auto& c : changed) text += c + "; ";
  EXPECT_TRUE(changed.empty()) << text;
  for (const char* name : {dialcmd::kRequestLockName, "Korvane_dialcmd_DebugLog_Mutex", "VANTORA_SOFT_KORVANE_NSTKTIME_MUTEX"}) {
    EXPECT_TRUE(fs::exists(korv::ObjectsDir() / ("mutex." + korv::ObjectFileName(name)))) << name;
    EXPECT_FALSE(korv::NamedMutex::Exists(name)) << name;
  }
}

TEST_F(DialcmdRun, ConcurrentRequestsAreSerialisedAndNoneIsLost) {
  constexpr int kCount = 200;
  StartReceiver(kCount);
  std::vector<std::unique_ptr<korv::Process>> procs;
  for (int i = 0; i < kCount; ++i) {
    procs.push_back(korv::Process::Spawn({BuiltProgram("dialcmd").string(), "-ni", "0001", "-v",
                                          "m" + std::to_string(i), "+nolimitation"}));
    ASSERT_TRUE(procs.back());
  }
  for (auto& p : procs) {
    auto st = p->Wait(120000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 0);
  }
  ASSERT_TRUE(receiver_->Wait(20000));
  auto recs = Records();
  ASSERT_EQ(recs.size(), static_cast<size_t>(kCount));
  std::set<int> numbers, texts;
  for (auto& r : recs) {
    numbers.insert(r.nrb_nstkid);
    texts.insert(std::atoi(korv::records::FieldText(r.nrb_contents.Voice).c_str() + 1));
  }
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(texts.size(), static_cast<size_t>(kCount));
}

// The receiver side's decoding of a request mail, as documented for it.
std::string DecodeValue(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) { out += v[i]; continue; }
    char c = v[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 'x' && i + 2 < v.size() + 1) { out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16)); i += 2; }
    else out += c;
  }
  return out;
}

// An empty PortNo: the port of the TCP service korvaneagent (from the
// installation's own services list, the system's file untouched), else 35000.
TEST_F(DialcmdRun, RelayMailPortOfAnEmptyPortNo) {
  std::string dat = RelayNetworkDat(Install());
  korv::profile::WriteString(dat, "Common", "PortNo", "");
  struct Case {
    bool servicesFile;
    std::string to;
  } cases[] = {{true, "To: Korvane#10.0.0.9:35888"}, {false, "To: Korvane#10.0.0.9:35000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    for (const auto& e : fs::directory_iterator(Install() / "mail" / "OutBox")) fs::remove(e.path());
    ASSERT_TRUE(korv::test::UseOwnServicePorts(SysRoot(), c.servicesFile ? "korvaneagent 35888/tcp\n" : ""));
    EXPECT_EQ(Run({"-p", "123", "-v", "x"}), 0);
    std::vector<fs::path> mails;
    for (auto& e : fs::directory_iterator(Install() / "mail" / "OutBox")) mails.push_back(e.path());
    ASSERT_EQ(mails.size(), 1u);
    std::string raw = ReadFileBytes(mails[0]);
    const size_t first = raw.find("\r\n");
    const size_t second = raw.find("\r\n", first + 2);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(raw.substr(first + 2, second - first - 2), c.to);
  }
}

TEST_F(DialcmdRun, RelayMailValuesDecodeBackUnchanged) {
  EXPECT_TRUE(korv::test::UseProductModel(3));
  std::string dat = (Install() / "service" / "lib" / "Network" / "network.dat").string();
  fs::create_directories(fs::path(dat).parent_path());
  std::string enc;
  ASSERT_EQ(korv::strcipher::Encode("pa\\ss", enc), 0);
  korv::profile::WriteString(dat, "Own", "Addr", "10.0.0.5");
  korv::profile::WriteString(dat, "Common", "PortNo", "35000");
  korv::profile::WriteString(dat, "Common", "Password", enc);
  korv::profile::WriteString(dat, "TriggerPhone", "UseAgent", "1");
  korv::profile::WriteString(dat, "TriggerPhone", "Count", "1");
  korv::profile::WriteString(dat, "TriggerPhone", "Entry0", "10.0.0.9,0");

  const std::string userText = "say \"hi\"\nline2\n_$dialcmd_EOD\n-d \\x";
  const std::string nodeText = "n\"o\rde";
  std::string body = "first\n_$dialcmd_EOD\n\\back\n_$dialcmd\nlast ~id1~ ~ID1~";
  std::string tp = File("v.tp", body);
  std::string wav = File("a.wav", std::string("RIFF\0\x01\x02", 7));
  EXPECT_EQ(Run({"-p", "123", "-fv", tp, "-u", userText, "-h", nodeText, "-fa", wav, "-d"}), 0);
  EXPECT_FALSE(fs::exists(tp));
  std::vector<fs::path> mails;
  for (auto& e : fs::directory_iterator(Install() / "mail" / "OutBox")) mails.push_back(e.path());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].extension(), ".txt");
  std::string raw = ReadFileBytes(mails[0]);
  // Lines end in CR LF; split there.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t e = raw.find("\r\n", pos);
    ASSERT_NE(e, std::string::npos) << "every line ends in CR LF";
    lines.push_back(raw.substr(pos, e - pos));
    pos = e + 2;
  }
  ASSERT_GE(lines.size(), 8u);
  char host[512] = "";
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(lines[0], std::string("From: ") + host + "#10.0.0.5");
  EXPECT_EQ(lines[1], "To: Korvane#10.0.0.9:35000");
  EXPECT_EQ(lines[2], "Subject: _!dialcmd Request from 10.0.0.5");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "_$Received_FileDelete");
  EXPECT_EQ(DecodeValue(lines[5]), "pa\\ss");
  // Attachment blocks, then the request block.
  std::map<std::string, std::string> blocks;
  size_t i = 6;
  while (i < lines.size() && lines[i].rfind("_$dialcmd_attachfile[", 0) == 0) {
    std::string name = lines[i].substr(21, lines[i].size() - 22);
    std::string content;
    for (++i; i < lines.size() && lines[i] != "_$dialcmd_attachfile_EOD"; ++i) {
      std::string l = lines[i];
      if (!l.empty() && l[0] == '\\') l.erase(0, 1);
      content += l + "\n";
    }
    blocks[name] = content;
    ++i;
  }
  ASSERT_EQ(lines[i], "_$dialcmd");
  std::map<std::string, std::string> options;
  for (++i; i < lines.size() && lines[i] != "_$dialcmd_EOD"; ++i) {
    size_t sp = lines[i].find(' ');
    options[lines[i].substr(0, sp)] = sp == std::string::npos ? "" : lines[i].substr(sp + 1);
  }
  ASSERT_EQ(i + 1, lines.size());  // the end marker is the last line
  EXPECT_EQ(options["-p"], "123");
  EXPECT_EQ(options["-fv"], "%CMEXF0.tp%");
  EXPECT_EQ(blocks["CMEXF0.tp"], "first\n_$dialcmd_EOD\n\\back\n_$dialcmd\nlast ^id1^ ~ID1~\n");
  ASSERT_EQ(options["-u"].front(), '"');
  EXPECT_EQ(DecodeValue(options["-u"].substr(1, options["-u"].size() - 2)), userText);
  EXPECT_EQ(DecodeValue(options["-h"].substr(1, options["-h"].size() - 2)), nodeText);
  EXPECT_TRUE(options.count("-d"));
  EXPECT_EQ(options["-fa"], "%CMEXBF1.wav%");
  // The Base64 block decodes with an independent tool to the file's bytes.
  std::string b64 = (work_ / "b64.txt").string();
  WriteFileBytes(b64, blocks["CMEXBF1.wav"]);
  std::string decoded = (work_ / "decoded").string();
  ASSERT_EQ(std::system(("base64 -d " + b64 + " > " + decoded).c_str()), 0);
  EXPECT_EQ(ReadFileBytes(decoded), std::string("RIFF\0\x01\x02", 7));
  EXPECT_FALSE(fs::exists(wav));
}

// The relay mail holds its texts and attached text files whole: CP932 while
// CP932 holds the whole mail (bytes as before), else UTF-8; an attached file
// in CP932 or UTF-8 is read as its text.
TEST_F(DialcmdRun, RelayMailCarriesEveryCharacter) {
  (void)RelayNetworkDat(Install());
  struct Case {
    std::string user;
    std::string file;  // the attached message file's bytes
    std::string text;  // its text
    bool cp932;        // the mail's form
  };
  const Case cases[] = {
      {"障害 発生", korv::codec::TextToCp932("件名 警報\n"), "件名 警報\n", true},
      {"障害① café 20€ 😀 髙", "本文 é 😀\n", "本文 é 😀\n", false},
      {"café", korv::codec::TextToCp932("本文 髙①\n"), "本文 髙①\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    for (auto& e : fs::directory_iterator(Install() / "mail" / "OutBox")) fs::remove(e.path());
    EXPECT_EQ(Run({"-p", "123", "-u", c.user, "-fm", File("m.txt", c.file)}), 0);
    std::vector<fs::path> mails;
    for (auto& e : fs::directory_iterator(Install() / "mail" / "OutBox")) mails.push_back(e.path());
    ASSERT_EQ(mails.size(), 1u);
    const std::string raw = ReadFileBytes(mails[0]);
    if (!c.cp932) EXPECT_TRUE(korv::codec::IsValidUtf8(raw));
    const std::string text = korv::codec::TextFileToUtf8(raw);
    EXPECT_EQ(text.find(korv::codec::kCp932Replacement), std::string::npos) << text;
    EXPECT_NE(text.find("-u \"" + c.user + "\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("]\r\n" + c.text.substr(0, c.text.size() - 1) + "\r\n_$dialcmd_attachfile_EOD"),
              std::string::npos)
        << text;
    if (c.cp932) EXPECT_EQ(raw, korv::codec::TextToCp932(text));
  }
}

// dialcmd carries its own copy of the C++ runtime: a C++ shared library
// loaded beside it would then run on a second runtime. Linked whole, it
// needs no shared library and no loader at all; a sanitized tree links it
// the ordinary way, on the C library, its maths and SQLite (C) only. The
// program as built, read by binutils' readelf.
TEST(DialcmdProgram, NeedsNoSharedCxxLibrary) {
  if (::access("/usr/bin/readelf", X_OK) != 0) GTEST_SKIP() << "readelf (binutils) is not installed";
  auto readelf = [](const char* what) {
    const fs::path out = fs::temp_directory_path() / ("dialcmd_readelf." + std::to_string(::getpid()));
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(out, false);
    o.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn({"/usr/bin/readelf", what, BuiltProgram("dialcmd").string()}, o);
    EXPECT_TRUE(p);
    if (!p) return std::string();
    auto st = p->Wait(60000);
    EXPECT_TRUE(st && st->ShellCode() == 0);
    std::string text = ReadFileBytes(out);
    fs::remove(out);
    return text;
  };
  const std::string dyn = readelf("-d");
  std::vector<std::string> needed;
  for (size_t at = dyn.find("Shared library: ["); at != std::string::npos; at = dyn.find("Shared library: [", at + 1)) {
    const size_t from = at + 17, to = dyn.find(']', from);
    needed.push_back(dyn.substr(from, to - from));
  }
  if (KORV_DIALCMD_WHOLE) {
    EXPECT_TRUE(needed.empty()) << dyn;
    EXPECT_EQ(readelf("-l").find("program interpreter"), std::string::npos) << "dialcmd asks for the loader";
    return;
  }
  ASSERT_FALSE(needed.empty()) << dyn;
  for (const std::string& lib : needed) {
    const bool allowed = lib.rfind("libc.so", 0) == 0 || lib.rfind("libm.so", 0) == 0 ||
                         lib.rfind("ld-linux", 0) == 0 || lib.rfind("libsqlite3.so", 0) == 0 ||
                         lib.rfind("libblkid.so", 0) == 0;
    EXPECT_TRUE(allowed) << "dialcmd needs " << lib;
  }
}

// A request mail queued while a restore is pending would be removed by the
// rollback of its message boxes: the relay road refuses it instead.
TEST_F(DialcmdRun, RelayMailIsRefusedWhileARestoreIsPending) {
  // Non-default on purpose: the relay road (the agent of the trigger phone).
  (void)RelayNetworkDat(Install());
  const fs::path box = Install() / "mail" / "OutBox", pending = Install() / "temp" / "RestorePending";
  for (const auto& e : fs::directory_iterator(box)) fs::remove(e.path());
  fs::create_directories(pending);
  WriteFileBytes(pending / "files.plan", "KORVPLAN1\n");  // a restore's plan: the pending state
  EXPECT_NE(Run({"-p", "123", "-v", "x"}), 0);
  EXPECT_TRUE(fs::is_empty(box));
  fs::remove_all(pending);
  EXPECT_EQ(Run({"-p", "123", "-v", "x"}), 0);
  EXPECT_FALSE(fs::is_empty(box));
}

}  // namespace
