// The keyword reader: the table, every rule against good and bad values,
// reading the service INI file (written from the real registry), and the
// product paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvnotify/belconf.h"
#include "logcore.h"
#include "regreadlib.h"
#include "strcipher.h"

namespace {

using namespace korv::notify;
namespace fs = std::filesystem;

// The value of a keyword's field as text (numbers in decimal).
std::string Field(const CONFIG& c, const SETTING& s, const char* keyword) {
  const KeywordEntry* e = BelconfFind(keyword);
  if (!e) return "<no keyword>";
  const char* base = e->target == kTargetConfig ? reinterpret_cast<const char*>(&c)
                                                : reinterpret_cast<const char*>(&s);
  if (e->kind == KwKind::Str) return std::string(base + e->offset, strnlen(base + e->offset, e->size));
  int32_t v = 0;
  std::memcpy(&v, base + e->offset, sizeof v);
  return std::to_string(v);
}

std::string Enc(const std::string& plain) {
  std::string out;
  EXPECT_EQ(korv::strcipher::Encode(plain, out), 0);
  return out;
}

class Belconf : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    config_ = belconf_defaults();
    setting_ = belconf_setting_defaults();
    ASSERT_TRUE(config_ && setting_);
  }
  std::string Get(const char* kw) { return Field(*config_, *setting_, kw); }
  int Apply(const std::string& kw, const std::string& value) {
    return belconf_apply(*config_, *setting_, kw, value);
  }
  fs::path Ini() { return Install() / "service" / "Korvsreg.ini"; }
  void WriteIni(const std::string& utf8) {
    std::ofstream(Ini(), std::ios::binary) << korv::codec::TextToCp932(utf8);
  }
  std::string LogText(const std::string& file) {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / file));
  }
  std::unique_ptr<CONFIG> config_;
  std::unique_ptr<SETTING> setting_;
};

TEST_F(Belconf, TableHoldsEachKeywordOnceWithItsDefaultsInForce) {
  size_t n = 0;
  const KeywordEntry* t = BelconfTable(&n);
  ASSERT_EQ(n, 230u);
  std::set<std::string> seen;
  int conf = 0, sett = 0;
  for (size_t i = 0; i < n; ++i) {
    EXPECT_TRUE(seen.insert(t[i].keyword).second) << t[i].keyword;
    (t[i].target == kTargetConfig ? conf : sett)++;
    EXPECT_EQ(BelconfFind(t[i].keyword), &t[i]);
    // Every default is stored as it stands.
    std::string expect = t[i].kind == KwKind::Str ? t[i].strDefault : std::to_string(t[i].intDefault);
    if (std::string(t[i].keyword) == "nifty_road") expect = "0";
    EXPECT_EQ(Get(t[i].keyword), expect) << t[i].keyword;
  }
  EXPECT_EQ(conf, 164);
  EXPECT_EQ(sett, 66);
  EXPECT_STREQ(config_->marker, "CONFIG");
  EXPECT_EQ(Get("maininterval"), "10");
  EXPECT_EQ(Get("dialget"), "3");
  EXPECT_EQ(Get("linetype"), "84");
  EXPECT_EQ(Get("Language"), "74");
  EXPECT_EQ(Get("modemtype"), std::string(32, '0'));
  EXPECT_EQ(Get("debug"), "100000");
  EXPECT_EQ(Get("RepeatMail"), "2");
  EXPECT_EQ(Get("Script_Callin"), "10");
  EXPECT_EQ(config_->ring3, 1);
  EXPECT_EQ(setting_->ReDialMax, 5);
  EXPECT_STREQ(setting_->DefaultGroup, "");
}

struct Case {
  const char* keyword;
  const char* value;
  int result;          // of belconf_apply
  const char* stored;  // field afterwards
};

TEST_F(Belconf, ValuesAreCheckedByTheirKeywordRules) {
  const Case cases[] = {
      // integers: length on the whole text, then leading digits
      {"DRetry", "5", 0, "5"},
      {"dretrytime", "120", -1, "90"},
      {"dretrytime", "12", 0, "12"},
      {"ReDialMax", "ab", 0, "0"},
      {"ReDialMax", "abc", -1, "0"},
      {"ReDialMax", "-1", 0, "-1"},
      {"ReDialMax", "7x", 0, "7"},
      {"ReDialMax", "", -1, "7"},
      {"ReDialMax", "123", -1, "7"},
      {"TpRedial", "2147483647", 0, "2147483647"},
      {"TpRedial", "9999999999", -1, "2147483647"},  // out of 32 bits
      {"TpRedaial", "-2147483648", -1, "0"},
      {"RepeatAgent", "-2147483648", 0, "-2147483648"},
      {"RepeatAgent", "-2147483649", -1, "-2147483648"},
      {"RepeatMail", "123456789", 0, "123456789"},    // no length limit
      {"RepeatMail", "123456789012", -1, "123456789"},
      {"logsize_comm", "0", -1, "32"},
      {"logsize_comm", "100000", 0, "100000"},
      {"nifty_road", "2", 0, "0"},                     // accepted, never stored
      // words
      {"dialget", "vrx", 0, "2"},
      {"dialget", "direct", 0, "1"},
      {"dialget", "Direct", -1, "1"},
      {"dialget", "direct12", -1, "1"},
      {"linetype", "P", 0, "80"},
      {"linetype", "X", -1, "80"},
      {"portnotify", "4", 0, "4"},
      {"portnotify", "5", -1, "4"},
      {"Language", "E", 0, "69"},
      {"Language", "X", -1, "69"},
      // texts with their own rules
      {"suffix", "1#", 0, "1#"},
      {"suffix", "1A", -1, "1#"},
      {"suffix", "X", 0, ""},
      {"suffix", "*#0123456789", 0, "*#0123456789"},
      {"pbxdigit", "0", 0, "0"},
      {"pbxdigit", "0,", -1, "0"},
      {"pbxdigit", "0 1", -1, "0"},
      {"pbxdigit", "0=1", -1, "0"},
      {"pbxdigit", "1234567", -1, "0"},
      {"script", "X", 0, ""},
      {"script", "abc", 0, "abc"},
      {"script", "abcd", -1, "abc"},
      {"dletel", "X", 0, ""},
      {"dlebell", "abcdefghijklmnopqrstuvwx", 0, "abcdefghijklmnopqrstuvwx"},
      {"dlebell", "abcdefghijklmnopqrstuvwxy", -1, "abcdefghijklmnopqrstuvwx"},
      {"beep", "5", 0, "5"},
      {"beep", "d3", 0, "d3"},
      {"beep", "e", -1, "d3"},
      {"beep", "ex", -1, "d3"},
      {"beep", "x1", -1, "d3"},
      {"beep", "e12", -1, "d3"},
      {"debug", "0", 0, "000000"},
      {"debug", "01", 0, "010000"},
      {"debug", "1234567", -1, "010000"},
      {"modemtype", "1", 0, "10000000000000000000000000000000"},
      {"modemtype", "111111111111111111111111111111111", -1, "10000000000000000000000000000000"},
      {"DialPulsLinePPS", "Q", 0, "Q"},
      {"DialPulsLinePPS", "Z", 0, "P"},
      {"DialPulsLinePPS", "QQ", -1, "P"},
      {"superid", "0123456789", 0, "0123456789"},
      {"superid", "012345678", -1, "0123456789"},
      {"DefaultGroup", "002", 0, "002"},
      {"DefaultGroup", "0002", -1, "002"},
      {"Admin User Name", "管理者", 0, "管理者"},
      // 10 CP932 characters are 20 bytes: the limit of 20 holds
      {"Admin User Name", "あいうえおかきくけこ", 0, "あいうえおかきくけこ"},
      {"Admin User Name", "あいうえおかきくけこa", -1, "あいうえおかきくけこ"},
      // a character the file cannot hold is no valid value
      {"Admin User Name", "\xF0\x9F\x98\x80", -1, "あいうえおかきくけこ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + "=" + c.value);
    EXPECT_EQ(Apply(c.keyword, c.value), c.result);
    EXPECT_EQ(Get(c.keyword), c.stored);
  }
  EXPECT_EQ(Apply("dretrytimex", "1"), -2);
  EXPECT_EQ(Apply("DRETRY", "1"), -2);  // case counts
}

TEST_F(Belconf, EncipheredPasswordsAreAcceptedOnlyWithTheirDecipheredForm) {
  const Case cases[] = {
      {"Admin Password", "", -1, ""},
      {"Admin Password", "1234", -1, ""},  // not enciphered
      {"VMailPassword", "", -1, ""},
      {"MasterID", "", -1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Apply(c.keyword, c.value), c.result) << c.keyword;
    EXPECT_EQ(Get(c.keyword), c.stored);
  }
  EXPECT_EQ(Apply("Admin Password", Enc("12a4")), -1);
  EXPECT_EQ(Apply("Admin Password", Enc("123")), -1);
  EXPECT_EQ(Apply("Admin Password", Enc("12345")), -1);
  EXPECT_EQ(Get("Admin Password"), "");
  EXPECT_EQ(Apply("Admin Password", Enc("0815")), 0);
  EXPECT_EQ(Get("Admin Password"), "0815");
  EXPECT_EQ(Apply("VMailPassword", Enc("4711")), 0);
  EXPECT_EQ(Get("VMailPassword"), "4711");
  EXPECT_EQ(Apply("MasterID", Enc("abc")), -1);
  EXPECT_EQ(Apply("MasterID", Enc("abcdefghijkl")), -1);
  EXPECT_EQ(Apply("MasterID", Enc("abcd")), 0);
  EXPECT_EQ(Get("MasterID"), "abcd");
  EXPECT_EQ(Apply("MasterID", Enc("abcdefghijk")), 0);
  EXPECT_EQ(Get("MasterID"), "abcdefghijk");
  // An enciphered text longer than 64 characters is refused before deciphering.
  EXPECT_EQ(Apply("MasterID", std::string(65, 'A')), -1);
}

TEST_F(Belconf, ReadsBothSectionsSettingWinsAndUnknownKeysAreLogged) {
  WriteIni(
      "[ROOT\\Config]\r\n"
      "maininterval=25\r\n"
      "ReNotify=7\r\n"
      "DRetry=4\r\n"
      "MainInterval=99\r\n"
      "suffix=\r\n"
      "bell#dletime=9\r\n"
      "[ROOT\\Setting]\r\n"
      "DRetry=5\r\n"
      "dretrytime=120\r\n"
      "ReNotify=123456\r\n"
      "Admin User Name=運用 管理者\r\n"
      "NoSuchKey=1\r\n"
      "[ROOT\\Other]\r\n"
      "ring1=3\r\n");
  KorvLogHandle log = LogOpen("System", "belconf_read.log");
  std::unique_ptr<CONFIG> c;
  std::unique_ptr<SETTING> s;
  ASSERT_EQ(belconf4(c, s, log), 1);
  LogClose(log);
  ASSERT_TRUE(c && s);
  EXPECT_EQ(c->maininterval, 25);
  EXPECT_EQ(s->DRetry, 5);            // Setting read last
  EXPECT_EQ(c->dretrytime, 90);       // three characters refused
  EXPECT_EQ(s->ReNotify, 7);          // invalid in Setting: Config's value stays
  EXPECT_STREQ(c->suffix, "##");      // empty value skipped
  EXPECT_EQ(c->bell_dletime, 9);
  EXPECT_EQ(c->ring1, 0);             // other sections are not read
  EXPECT_STREQ(s->Admin_User_Name, "運用 管理者");
  std::string text = LogText("belconf_read.log");
  EXPECT_NE(text.find("belconf4:Keyword[MainInterval] not support."), std::string::npos) << text;
  EXPECT_NE(text.find("belconf4:Keyword[NoSuchKey] not support."), std::string::npos);
  EXPECT_EQ(text.find("suffix"), std::string::npos);  // empty values are not looked up
  EXPECT_EQ(text.find("dretrytime"), std::string::npos);  // rejected values are not logged
}

TEST_F(Belconf, MissingFileKeepsEveryDefault) {
  std::unique_ptr<CONFIG> c;
  std::unique_ptr<SETTING> s;
  ASSERT_FALSE(fs::exists(Ini()));
  ASSERT_EQ(belconf4(c, s), 1);
  EXPECT_EQ(std::memcmp(c.get(), config_.get(), sizeof(CONFIG)), 0);
  EXPECT_EQ(std::memcmp(s.get(), setting_.get(), sizeof(SETTING)), 0);
}

TEST_F(Belconf, NoInstallationFolderFailsAndLeavesTheOutputsAlone) {
  ASSERT_TRUE(korv::test::RemoveDefaultValue("0100\\PathName", "PATH00"));
  auto keepC = belconf_defaults();
  auto keepS = belconf_setting_defaults();
  CONFIG* c0 = keepC.get();
  SETTING* s0 = keepS.get();
  KorvLogHandle log = LogOpen("System", (Install() / "log" / "belconf_fail.log").c_str());
  EXPECT_EQ(belconf4(keepC, keepS, log), 0);
  LogClose(log);
  EXPECT_EQ(keepC.get(), c0);
  EXPECT_EQ(keepS.get(), s0);
  EXPECT_EQ(MakeInstallPaths(), 0);
}

TEST_F(Belconf, RegistryValuesReachTheRecordsThroughTheMirrorFile) {
  std::string root(korv::reg::kProductRoot);
  std::unique_ptr<korv::reg::Key> config;
  ASSERT_EQ(korv::reg::Key::Create(root + "\\Config", config), korv::reg::Status::Ok);
  config->SetDword("maininterval", 20);
  config->SetString("suffix", "#9");
  config->SetString("prefix", " 0 ");   // blanks kept through the file
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "DefaultGroup", "002"));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "ReDialMax", 0xFFFFFFFFu));  // -1
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Opening", "line1\r\nline2"));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\PokeBell", "DefaultUse", "ドコモ"));
  ASSERT_NE(KORWriteServiceIniFile(), 0);

  char path[521];
  ASSERT_NE(KORGetServiceIniPathName(path, sizeof path), 0);
  EXPECT_EQ(fs::path(path), Ini());
  char small[8];
  errno = 0;
  EXPECT_EQ(KORGetServiceIniPathName(small, sizeof small), 0);
  EXPECT_EQ(errno, ERANGE);

  std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(Ini()));
  EXPECT_NE(text.find("[ROOT\\Setting\\PokeBell]\r\nDefaultUse=ドコモ\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[ROOT\\0100\\PathName]\r\n"), std::string::npos);
  EXPECT_EQ(fs::status(Ini()).permissions() & fs::perms::others_all, fs::perms::none);
  // Group korvane, as every other file of the installation (when this test
  // may give a file away and the group exists).
  if (::geteuid() == 0 && korv::KorvaneGid() >= 0) {
    struct stat st {};
    ASSERT_EQ(::stat(Ini().c_str(), &st), 0);
    EXPECT_EQ(static_cast<long>(st.st_gid), korv::KorvaneGid());
  }

  std::unique_ptr<CONFIG> c;
  std::unique_ptr<SETTING> s;
  ASSERT_EQ(belconf4(c, s), 1);
  EXPECT_EQ(c->maininterval, 20);
  EXPECT_STREQ(c->suffix, "#9");
  EXPECT_STREQ(c->prefix, " 0 ");
  EXPECT_STREQ(s->DefaultGroup, "002");
  EXPECT_EQ(s->ReDialMax, -1);
  EXPECT_STREQ(s->Opening, "line1  line2");
}

TEST_F(Belconf, ProductPathsComeFromTheInstallationFolder) {
  ASSERT_EQ(MakeInstallPaths(), 1);
  EXPECT_EQ(InstallPathOf(ProductPath::Install), Install().string());
  EXPECT_EQ(InstallPathOf(ProductPath::ServiceIni), (Install() / "service" / "Korvsreg.ini").string());
  EXPECT_EQ(InstallPathOf(ProductPath::ServiceTemp), (Install() / "service" / "Temp").string());
  EXPECT_EQ(InstallPathOf(ProductPath::ReportFormat),
            (Install() / "service" / "Temp" / "Report%d.ini").string());
  EXPECT_EQ(InstallPathOf(ProductPath::LineDaemon), (Install() / "program" / "linedaemon").string());
  EXPECT_EQ(InstallPathOf(ProductPath::PbDetect), (Install() / "program" / "pbdetect").string());
  EXPECT_EQ(InstallPathOf(ProductPath::Count), "");
}

}  // namespace
