// dialcmd end to end: the real program against a reader of the request pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "dialrulelib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvrecords/nrb.h"
#include "logcore.h"
#include "msglib.h"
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
    SetString("Config", "CurrentGroupID", "001");
    SetDword("Setting", "ErrDialcmdNoSrvc", 0);
    SetDword("Setting", "ErrDialcmdRunSrvc", 0);
    std::string group = (Install() / "lib" / "group" / "group.001").string();
    for (const char* net : {"0001", "0002", "0012", "0105", "1000"})
      korv::profile::WriteString(group, net, "Count", "1");
    korv::profile::WriteString(group, "Setting", "Name", "g");
    out_ = Install() / "received";
    fs::create_directories(out_);
    work_ = Install() / "work";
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
  int Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BuiltProgram("dialcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions so;
    so.env = {{"DIALCMD_TEST_MARK", "x=y=z"}};
    auto p = korv::Process::Spawn(argv, so);
    if (!p) return -1;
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
    return korv::codec::Cp932ToUtf8(ReadFileBytes(p));
  }
  std::string File(const std::string& name, const std::string& content = "text\n") {
    fs::path p = work_ / name;
    WriteFileBytes(p, content);
    return p.string();
  }
  static std::string Text(const char* cp932) { return korv::codec::Cp932ToUtf8(cp932); }

  fs::path out_, work_;
  std::unique_ptr<korv::Process> receiver_;
};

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
         EXPECT_STREQ(r[0].nrb_contents.NotifyId, "0007");
         EXPECT_STREQ(r[0].nrb_contents.NodeName, "node1");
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
         EXPECT_STREQ(r[0].nrb_dest.direct.u.Bell.Number, "0901234");
         EXPECT_STREQ(r[0].nrb_dest.direct.u.Bell.Corp, "corpA");
         EXPECT_STREQ(r[0].nrb_contents.BellMessage, "hello");
         EXPECT_EQ(r[0].nrb_contents.BellMessageType, 1);
       }},
      {"telephone with voice text in Japanese",
       [](DialcmdRun&) { return std::vector<std::string>{"-p", "045-123", "-v", "障害です"}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_dest.direct.Media, 0);
         EXPECT_EQ(r[0].nrb_dest.direct.u.Tel.TelType, 1);
         EXPECT_STREQ(r[0].nrb_dest.direct.u.Tel.Number, "045-123");
         EXPECT_EQ(Text(r[0].nrb_contents.Voice), "障害です");
         EXPECT_EQ(r[0].nrb_contents.VoiceType, 1);
       }},
      {"mail",
       [](DialcmdRun& t) { return std::vector<std::string>{"-e", "ops@example.com", "-fm", t.File("m2.txt")}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_dest.direct.Media, 2);
         EXPECT_STREQ(r[0].nrb_dest.direct.u.Mail.Addr, "ops@example.com");
       }},
      {"agent by network address",
       [](DialcmdRun& t) { return std::vector<std::string>{"-c", "NET:10.0.0.1", "-fc", t.File("c.txt")}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_dest.direct.Media, 5);
         EXPECT_STREQ(r[0].nrb_dest.direct.u.MsgHarbor.NAddr, "10.0.0.1");
       }},
      {"fax",
       [](DialcmdRun& t) { return std::vector<std::string>{"-f", "0312345678", "-ff", t.File("f.tif")}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_dest.direct.Media, 3);
         EXPECT_STREQ(r[0].nrb_dest.direct.u.Fax.Number, "0312345678");
       }},
      {"named destination",
       [](DialcmdRun&) { return std::vector<std::string>{"-pn2", "tanaka", "-v", "x"}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_type, 4);
         EXPECT_STREQ(r[0].nrb_dest.indirect.UserId, "tanaka");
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
         EXPECT_STREQ(r[0].nrb_groupid, "");
         EXPECT_EQ(r[1].nrb_netid, 2);
         EXPECT_STREQ(r[1].nrb_groupid, "005");
         EXPECT_NE(r[0].nrb_nstkid, r[1].nrb_nstkid);
         // Each net got a private copy; the original is removed after the hand-over.
         std::string c0 = r[0].nrb_contents.MailFile, c1 = r[1].nrb_contents.MailFile;
         EXPECT_NE(c0, c1);
         EXPECT_TRUE(fs::exists(c0));
         EXPECT_EQ(fs::path(c0).extension(), ".txt");
         EXPECT_EQ(ReadFileBytes(c1), "text\n");
         EXPECT_FALSE(fs::exists(t.work_ / "l.txt"));
         EXPECT_STREQ(r[1].nrb_contents.SpeakLang, "en");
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
         return std::vector<std::string>{"-nif", "~KorvInstPath~/work/n.inf", "-nik", "a*+b", "-nfd"};
       },
       1,
       [](DialcmdRun& t, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_type, 5);
         std::string copy = r[0].nrb_dest.path;
         EXPECT_EQ(ReadFileBytes(copy), "abc,net,0001\r\nb,tel,123\r\n");
         EXPECT_FALSE(fs::exists(t.work_ / "n.inf"));
       }},
      {"-ev snapshot",
       [](DialcmdRun&) { return std::vector<std::string>{"-ni", "0002", "-ev"}; },
       1,
       [](DialcmdRun&, const std::vector<KorvNrb>& r) {
         EXPECT_EQ(r[0].nrb_contents.UseDialcmdEnv, 1);
         std::string env = r[0].nrb_contents.DialcmdEnvFile;
         ASSERT_TRUE(fs::exists(env));
         struct stat st {};
         ::stat(env.c_str(), &st);
         EXPECT_EQ(st.st_mode & 0777, 0600u);
         std::string text = ReadFileBytes(env);
         EXPECT_EQ(text.rfind("[DialcmdEnv]\r\n", 0), 0u);
         EXPECT_NE(text.find("\r\nDIALCMD_TEST_MARK=x=y=z\r\n"), std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    for (auto& e : fs::directory_iterator(out_)) fs::remove(e.path());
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
  EXPECT_NE(dbg.find("dialcmd start. CMD[-ni 0003 -fv"), std::string::npos);
  EXPECT_NE(dbg.find("dialcmd end. code = 0"), std::string::npos);
}

TEST_F(DialcmdRun, BadOptionsEndWithCodeOneAndTheirMessages) {
  std::string f = File("gone.txt");
  EXPECT_EQ(Run({"-d", "-fm", f, "-e", "a@b", "-zz"}), 1);
  EXPECT_FALSE(fs::exists(f));  // -d read before the failure: the files are cleaned up
  std::string sys = Log("System", "dial.log");
  EXPECT_NE(sys.find(": illegal option -- zz"), std::string::npos);
  std::string cmd = Log("Dialcmd", nullptr);
  std::string closing = KorvMsgText(8);
  EXPECT_NE(cmd.find(closing.substr(0, closing.find('('))), std::string::npos);

  struct Case { std::vector<std::string> args; int exit; int message; };
  const Case cases[] = {
      {{"-ni", "12345", "-v", "x"}, 1, 12},
      {{"-p", "1", "-v", "x", "-fm"}, 1, 8},
      {{"-p", "1", "-e", "a@b", "-fm", "m"}, 1, 8},
      {{"-p", "1", "-fv", "../etc/passwd"}, 1, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), c.exit);
  }
  // A refused path is never deleted, even with -d.
  fs::create_symlink(f + ".target", work_ / "link.txt");
  File("gone.txt.target");
  EXPECT_EQ(Run({"-d", "-p", "1", "-fv", (work_ / "link.txt").string()}), 1);
  EXPECT_TRUE(fs::is_symlink(work_ / "link.txt"));
  EXPECT_TRUE(fs::exists(f + ".target"));
}

TEST_F(DialcmdRun, ParallelAnswersBecomeExitCodes) {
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
}

TEST_F(DialcmdRun, ServiceAbsentGivesResultThreeAndExitOne) {
  // No reader of the request pipe: the request library answers "not taken".
  std::string f = File("keep.txt");
  EXPECT_EQ(Run({"-e", "a@b", "-fm", f, "-d"}), 1);
  EXPECT_FALSE(fs::exists(f));  // nothing reached a service, so the files go
  std::string closing = KorvMsgText(7);
  EXPECT_NE(Log("Dialcmd", nullptr).find(closing.substr(0, closing.find('('))), std::string::npos);
  // Stopped service refused by the setting.
  SetDword("Setting", "ErrDialcmdNoSrvc", 1);
  EXPECT_EQ(Run({"-p", "1", "-v", "x"}), 1);
  EXPECT_NE(Log("System", "dial.log").find("Korvane Service Stop. This dialcmd is ignore."),
            std::string::npos);
}

TEST_F(DialcmdRun, RefusingDialRuleGivesItsLimitIds) {
  KorvDlim* set = Korv_Dlim_Create();
  KorvDlimRule* rule = Korv_DlimRule_Create();
  ASSERT_EQ(Korv_DlimRule_SetNid(rule, "001/*"), 0);
  Korv_DlimRule_SetCondCount(rule, 1);
  Korv_DlimRule_SetCondSecond(rule, 3600);
  ASSERT_EQ(Korv_Dlim_Add_Rule(set, rule), 0);
  const int lid = Korv_DlimRule_GetLid(rule);
  std::string ruleFile = (Install() / "lib" / "kvnDlLim.ini").string();
  ASSERT_EQ(Korv_Dlim_SaveToSystem(set, ruleFile.c_str(), 0), 0);
  Korv_Dlim_Free(set);

  StartReceiver(2);
  EXPECT_EQ(Run({"-ni", "0001", "-v", "x"}), 0);
  std::string f = File("r.txt");
  EXPECT_EQ(Run({"-ni", "0001", "-fm", f, "-d"}), 1);
  EXPECT_FALSE(fs::exists(f));
  std::string cmd = Log("Dialcmd", nullptr);
  std::string closing = KorvMsgText(36);
  closing = closing.substr(0, closing.find('['));
  EXPECT_NE(cmd.find(closing + "[" + std::to_string(lid) + "]"), std::string::npos) << cmd;
  // +nolimitation passes.
  EXPECT_EQ(Run({"+nolimitation", "-ni", "0001", "-v", "x"}), 0);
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
    texts.insert(std::atoi(r.nrb_contents.Voice + 1));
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

TEST_F(DialcmdRun, RelayMailValuesDecodeBackUnchanged) {
  SetDword("ProductsInfo", "ProductModel", 3);
  SetString("mail\\Path\\MsgBoxFile\\OutBox", "FolderName", (Install() / "mail" / "OutBox").string());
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

}  // namespace
