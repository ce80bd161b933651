// Guidance files, the image security account, the dial restriction holder
// with the real request command, and the helpers of the settings pages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dialrulelib.h"
#include "envdata/diallimit.h"
#include "envdata/envutil.h"
#include "envdata/guidance.h"
#include "envdata/security.h"
#include "envdata_test_support.h"
#include "korv/test/nondefault.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sysroot.h"

namespace fs = std::filesystem;

namespace {

using envdata_test::Disk;
using envdata_test::EnvDataTest;
using envdata_test::kProductRoot;
using envdata_test::kRoot;

class GuidanceTest : public EnvDataTest {
 protected:
  std::string Folder(const char* script) const {
    return InstallPath(std::string("data/SCRIPT/") + script + "/guidance");
  }
};

TEST_F(GuidanceTest, LinesAreTakenApartAndWrittenBackAsOneFile) {
  const std::string f = Folder("SCRIPT2") + "/start.txt";
  WriteText(f, "#comment one\nnot kept\n$開始の案内\nこちらは監視システムです。\n\n#among the message\n$second title\nend\n");
  TKorvGuidanceList list;
  list.Load(0);
  ASSERT_EQ(list.Count(), 1);
  TKorvGuidance* g = list.Get(0);
  EXPECT_EQ(g->Title, "second title");
  EXPECT_EQ(g->Comments.Strings, (std::vector<std::string>{"comment one", "among the message"}));
  EXPECT_EQ(g->Message.Strings, (std::vector<std::string>{"こちらは監視システムです。", "", "end"}));
  EXPECT_EQ(g->MutexName, "KorvaneFileMutex" + korv::path::ObjectNameFromPath(f));
  list.SaveAll();  // nothing edited: no file written
  EXPECT_EQ(Bytes(f), Disk("#comment one\nnot kept\n$開始の案内\nこちらは監視システムです。\n\n#among the message\n$second title\nend\n"));
  g->Message.Strings = {"新しい案内です。"};
  g->Changed = true;
  list.SaveAll();
  EXPECT_FALSE(g->Changed);
  EXPECT_EQ(Bytes(f), Disk("#comment one\n#among the message\n$second title\n新しい案内です。\n"));
  // A loaded file saved again gives the same bytes.
  TKorvGuidance again(f);
  again.Load();
  again.Changed = true;
  again.Save();
  EXPECT_EQ(Bytes(f), Disk("#comment one\n#among the message\n$second title\n新しい案内です。\n"));
  // No title line: empty title and message, comments kept, "$" written.
  WriteText(f, "#only\nplain\n");
  TKorvGuidance none(f);
  none.Load();
  EXPECT_EQ(none.Title, "");
  EXPECT_TRUE(none.Message.Strings.empty());
  none.Changed = true;
  none.Save();
  EXPECT_EQ(Bytes(f), Disk("#only\n$\n"));
  EXPECT_EQ(GetListItemOrNull(list, 1), nullptr);
  EXPECT_EQ(GetListItemOrNull(list, 0), g);
}

TEST_F(GuidanceTest, FoldersByKindAndLanguageVariants) {
  // The installed call-out script out: the folder choice starts from neither.
  ASSERT_TRUE(korv::test::RemoveDefaultFolder(Install(), "data/SCRIPT/IpTelScript2"));
  WriteText(Folder("SCRIPT2") + "/guide.en.txt", "$en\n");
  WriteText(Folder("SCRIPT2") + "/a.txt", "$a\n");
  WriteText(Folder("SCRIPT2") + "/b.wav", "$b\n");
  TKorvGuidanceList tel;
  tel.Load(0);
  EXPECT_EQ(tel.Count(), 2);
  TKorvGuidanceList ip;
  ip.Load(1);  // neither IP-telephone folder: empty
  EXPECT_EQ(ip.Count(), 0);
  WriteText(Folder("IpTelScript2") + "/two.txt", "$two\n");
  ip.Load(1);
  ASSERT_EQ(ip.Count(), 1);
  EXPECT_EQ(ip.Get(0)->Title, "two");
  WriteText(Folder("IpTelScript") + "/one.txt", "$one\n");
  WriteText(Folder("IpTelScript") + "/one.en.txt", "$one en\n");
  WriteText(Folder("IpTelScript") + "/one.zh.txt", "$one zh\n");
  ip.Load(1);
  ASSERT_EQ(ip.Count(), 1);
  EXPECT_EQ(ip.Get(0)->Title, "one");
  EXPECT_EQ(ip.Folder, Folder("IpTelScript"));
}

TEST_F(GuidanceTest, FailuresNameTheFile) {
  TKorvGuidance g(Folder("SCRIPT2") + "/missing.txt");
  try {
    g.Load();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("ガイダンスファイルの読み込みに失敗しました。\n詳細:", 0), 0u);
  }
  g.Changed = true;
  EXPECT_ANY_THROW(g.Save());  // the folder does not exist
  EXPECT_TRUE(g.Changed);
}

TEST_F(GuidanceTest, KilledWhileSavingLeavesAWholeFile) {
  const std::string f = Folder("SCRIPT2") + "/g.txt";
  WriteText(f, "$t\nold\n");
  const std::string oldBytes = Bytes(f);
  std::string big(200000, 'x');
  const std::string newBytes = Disk("$t\n" + big + "\n");
  for (int round = 0; round < 5; ++round) {
    auto child = korv::test::ForkChild([&]() -> int {
      for (int i = 0;; ++i) {
        TKorvGuidance g(f);
        g.Title = "t";
        g.Message.Strings = {i % 2 ? big : std::string("old")};
        g.Changed = true;
        g.Save();
      }
    });
    ::usleep(20000 + 7000 * round);
    ::kill(child.pid, SIGKILL);
    korv::test::WaitChild(child);
    const std::string now = Bytes(f);
    EXPECT_TRUE(now == oldBytes || now == newBytes) << "round " << round;
  }
}

// ---------------------------------------------------------------------------

class SecurityTest : public EnvDataTest {};

// Every file below the folder that holds the bytes.
std::vector<std::string> FilesHolding(const fs::path& dir, const std::string& bytes) {
  std::vector<std::string> hits;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    if (korv::test::ReadFileBytes(e.path()).find(bytes) != std::string::npos) hits.push_back(e.path().string());
  }
  return hits;
}

TEST_F(SecurityTest, AccountRoundTripThroughTheImageCipherWithNoClearText) {
  const std::string imageDir = InstallPath("Image");
  const std::string mdDir = InstallPath("md/Image");
  fs::create_directories(imageDir);
  fs::create_directories(mdDir);
  SetString(kProductRoot + "\\Sentrova\\PathName", "ImageDirectory", mdDir);
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\ImageFiles", "ImageDirectory", imageDir));

  TKorvSecurityInfo info;  // the library from the program's own folder
  ASSERT_TRUE(info.Bound());
  info.Load();  // no account file yet
  EXPECT_EQ(info.UserID, "");
  info.UserID = "camera,admin";  // a comma survives the comma text
  info.Password = std::string("pass-") + std::string(300, 'z');  // longer than the first buffer
  info.Save();

  const std::string account = TKorvSecurityInfo::AccountFile("$dat");
  ASSERT_TRUE(fs::exists(account));
  struct stat st {};
  ASSERT_EQ(::stat(account.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string copy = imageDir + "/" + fs::path(account).filename().string();
  ASSERT_TRUE(fs::exists(copy));
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(fs::exists(mdDir + "/" + fs::path(account).filename().string()));
  EXPECT_EQ(fs::path(account).filename().string().size(), 52u + 5u);
  // The clear text is nowhere on disk.
  EXPECT_TRUE(FilesHolding(inst_->Base(), "camera,admin").empty());
  EXPECT_TRUE(FilesHolding(inst_->Base(), "pass-zzz").empty());

  TKorvSecurityInfo back;
  back.Load();
  EXPECT_EQ(back.UserID, "camera,admin");
  EXPECT_EQ(back.Password, info.Password);

  // An empty password saves nothing; the old file stays.
  const std::string before = Bytes(account);
  back.Password.clear();
  back.Save();
  EXPECT_EQ(Bytes(account), before);
  // A damaged file is reported with the library's text.
  korv::test::WriteFileBytes(account, "damaged");
  try {
    back.Load();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()), "ファイルが誤っています");
  }
}

TEST_F(SecurityTest, WithoutTheLibraryNothingIsDone) {
  TKorvSecurityInfo none(InstallPath("no-such-folder"));
  EXPECT_FALSE(none.Bound());
  none.UserID = "u";
  none.Password = "p";
  none.Save();
  none.Load();
  EXPECT_FALSE(fs::exists(TKorvSecurityInfo::AccountFile("$dat")));
  EXPECT_EQ(TKorvSecurityInfo::ErrorText(7), "ファイルのオープンに失敗しました");
  EXPECT_EQ(TKorvSecurityInfo::ErrorText(42), "");
  TKorvSecurityInfo t(InstallPath("no-such-folder"));
  t.ParseText("\"a,b\",\"c\"\"d\"");
  EXPECT_EQ(t.UserID, "a,b");
  EXPECT_EQ(t.Password, "c\"d");
  EXPECT_EQ(t.BuildText(), "\"a,b\",\"c\"\"d\"");
}

// ---------------------------------------------------------------------------

class DialLimitTest : public EnvDataTest {
 protected:
  void SetUp() override {
    EnvDataTest::SetUp();
    const std::string group = InstallPath("lib/group/group.001");
    for (const char* net : {"0001", "0002"}) ASSERT_TRUE(korv::test::OwnGroupValue(group, net, "Count", "1"));
    out_ = Install() / "received";
    fs::create_directories(out_);
  }
  void TearDown() override {
    if (receiver_) {
      receiver_->Kill();
      receiver_->Wait(5000);
    }
    EnvDataTest::TearDown();
  }
  int Dialcmd(const std::string& net) {
    auto p = korv::Process::Spawn({korv::test::BuiltProgram("dialcmd").string(), "-ni", net, "-v", "test"});
    if (!p) return -1;
    auto st = p->Wait(30000);
    return st ? st->ShellCode() : -2;
  }
  static std::string History(KorvDlim* set, int index) {
    KorvDlimRule* r = nullptr;
    if (Korv_Dlim_Get_RuleByEntry(set, index, &r) != 0) return "<none>";
    const char* h = Korv_DlimRule_GetHistory(r);
    return h ? h : "";
  }
  fs::path out_;
  std::unique_ptr<korv::Process> receiver_;
};

TEST_F(DialLimitTest, HistoriesTheRequestCommandAppendsAreKeptAndTheSavedRuleObeyed) {
  EXPECT_EQ(fs::path(TKorvDialLimit::RuleFile()).filename(), "kvnDlLim.ini");
  {
    KorvDlim* set = Korv_Dlim_Create();
    KorvDlimRule* a = Korv_DlimRule_Create();
    ASSERT_EQ(Korv_DlimRule_SetNid(a, "001/0001"), 0);
    Korv_DlimRule_SetCondCount(a, 5);
    Korv_DlimRule_SetCondSecond(a, 3600);
    ASSERT_EQ(Korv_Dlim_Add_Rule(set, a), 0);
    ASSERT_EQ(Korv_Dlim_SaveToSystem(set, TKorvDialLimit::RuleFile().c_str(), 0), 0);
    Korv_Dlim_Free(set);
  }
  TKorvDialLimit holder;  // the settings window opens
  holder.Load();
  ASSERT_NE(holder.Handle(), nullptr);

  receiver_ = korv::Process::Spawn({korv::test::BuiltProgram("nrb_receiver").string(), out_.string(), "4", "0"});
  ASSERT_TRUE(receiver_);
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out_ / "ready"); }));
  EXPECT_EQ(Dialcmd("0001"), 0);  // meanwhile the request command records two notifications
  EXPECT_EQ(Dialcmd("0001"), 0);

  // The operator adds a rule for net 0002 and saves.
  KorvDlimRule* b = Korv_DlimRule_Create();
  ASSERT_EQ(Korv_DlimRule_SetNid(b, "001/0002"), 0);
  Korv_DlimRule_SetCondCount(b, 1);
  Korv_DlimRule_SetCondSecond(b, 3600);
  ASSERT_EQ(Korv_Dlim_Add_Rule(holder.Handle(), b), 0);
  holder.Save();

  KorvDlim* file = Korv_Dlim_Create();
  ASSERT_EQ(Korv_Dlim_LoadFromSystem(file, TKorvDialLimit::RuleFile().c_str()), 0);
  ASSERT_EQ(Korv_Dlim_Get_Rule_Count(file), 2);
  const std::string kept = History(file, 0);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), ',') + (kept.empty() ? 0 : 1), 2) << kept;
  EXPECT_EQ(History(file, 1), "");
  Korv_Dlim_Free(file);

  EXPECT_EQ(Dialcmd("0002"), 0);  // the new rule allows one
  EXPECT_EQ(Dialcmd("0002"), 1);  // and refuses the next
  EXPECT_EQ(Dialcmd("0001"), 0);
}

TEST_F(DialLimitTest, FailuresRaise) {
  TKorvDialLimit never;  // destroying a holder never loaded frees nothing
  EXPECT_THROW(never.Save(), TKorvException);
  WriteText(TKorvDialLimit::RuleFile(), "[DialLimit]\nCondSecond=abc\n");
  TKorvDialLimit holder;
  std::filesystem::permissions(TKorvDialLimit::RuleFile(), std::filesystem::perms::none);
  if (::geteuid() != 0) {
    EXPECT_THROW(holder.Load(), TKorvException);
  }
}

// ---------------------------------------------------------------------------

TEST(EnvUtil, ReplaceAllText) {
  struct Case {
    std::string text, pattern, replacement, result;
  };
  const Case cases[] = {
      {"aXbXc", "X", "XX", "aXXbXXc"},
      {"abc", "", "z", "abc"},
      {"abX", "X", "", "ab"},
      {"~KorvInstPath~\\record", "~KorvInstPath~", "/opt/korvane", "/opt/korvane\\record"},
      {"表示ソ", "\\", "/", "表示ソ"},  // no backslash inside a character
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    ReplaceAllText(t, c.pattern, c.replacement);
    EXPECT_EQ(t, c.result) << c.text;
  }
}

class EnvUtilTest : public EnvDataTest {};

TEST_F(EnvUtilTest, FoldersHostsAndTheDesktopAgentPort) {
  const std::string deep = InstallPath("a/b/c");
  EXPECT_TRUE(ForceDirectory(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(ForceDirectory("D:"));
  EXPECT_FALSE(ForceDirectory("no-delimiter-name"));
  EXPECT_FALSE(ForceDirectory(""));
  std::string host, addr;
  EXPECT_TRUE(GetLocalHostName(host));
  EXPECT_FALSE(host.empty());
  GetLocalIpAddress(addr);  // may be empty where the name does not resolve
  EXPECT_FALSE(IsDeskAgentPort("36000"));  // no desktop agent key
  ASSERT_TRUE(korv::test::UseDesktopAgentPort(36000));
  EXPECT_TRUE(IsDeskAgentPort("36000"));
  EXPECT_FALSE(IsDeskAgentPort("3600"));
  EXPECT_FALSE(IsDeskAgentPort(""));
  EXPECT_FALSE(IsDeskAgentPort("12a"));
}

}  // namespace
