#include "korvnotify/letter.h"
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include <ctime>

#include "korvnotify/mrb.h"
#include "msglib.h"
#include "texts_fixture.h"

namespace korv::notify::testing {
namespace {

std::string Fmt(const char* f, int a, int b, int c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

class LetterTest : public TextsTest {
 protected:
  void SetUp() override {
    TextsTest::SetUp();
    c = std::make_unique<KorNotifyContents>();
    std::memset(c.get(), 0, sizeof *c);
    nrb = std::make_unique<KorvNrb>();
    std::memset(nrb.get(), 0, sizeof *nrb);
    nrb->nrb_time = kTime;
    nrb->nrb_hascontents = 1;
    localtime_r(&kTime, &tm);
  }
  // The request record as it comes from the pipe (texts CP932).
  void ToWire() { ASSERT_TRUE(ContentsToWire(*c, nrb->nrb_contents)); }

  std::string Solve(const NotifyVarSet& set, const std::string& text,
                    TextOrigin origin = TextOrigin::Admin) {
    std::string out;
    EXPECT_TRUE(set.Solve(text, out, origin));
    return out;
  }
  std::string Date2() const { return Fmt("%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday); }
  std::string Time() const { return Fmt("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec); }

  static constexpr time_t kTime = 1765951200;  // a fixed moment
  struct tm tm {};
  std::unique_ptr<KorNotifyContents> c;
  std::unique_ptr<KorvNrb> nrb;
};

// The request side from a CP932 request record: node name and its aliases,
// user information with ";" turned into CR LF, the environment section and
// the extra-variable file, and the defaults of a request without an ID.
TEST_F(LetterTest, RequestSideVariables) {
  WriteCp932(Install() / "lib/alias.txt",
             "# comment\r\nサーバ一号,本社サーバ\r\nサーバ一号,second\r\n");
  SetIni("ROOT\\Setting\\CustomFile\\AliasList", "CustomFileName", "lib/alias.txt");
  fs::path env = Install() / "temp/env.ini";
  WriteCp932(env, "[DialcmdEnv]\r\nSITE=東京\r\nEMPTY=\r\n");
  fs::path vars = Install() / "temp/vars.txt";
  WriteCp932(vars, "?host?=srv1\r\nhost=ignored\r\n\r\n?q?=a?=b\r\n");
  (void)korv::records::SetFieldText(c->NodeName, "サーバ一号");
  (void)korv::records::SetFieldText(c->UserInfo, "a;b");
  (void)korv::records::SetFieldText(c->FaxFile, "/x/fax.tif");
  c->UseDialcmdEnv = 1;
  (void)korv::records::SetFieldText(c->DialcmdEnvFile, env.c_str());
  (void)korv::records::SetFieldText(c->ArbitraryVarFile, vars.c_str());
  ToWire();
  SetUserPropertyReader([](std::string_view id, UserProperty& u) {
    u = {std::string(id), "当番"};
    return id == "taro";
  });

  NotifyVarSet set;
  ASSERT_EQ(drecb_init_varargs(st, set, "taro", *nrb), 1);
  SetUserPropertyReader({});
  struct Case {
    std::string text, want;
  } cases[] = {
      {"~node~|~node1~|~node2~", "サーバ一号|サーバ一号(本社サーバ)|本社サーバ"},
      {"~UserInformation~|~UserInfomation~", "a\r\nb|a\r\nb"},
      {"~UserName~/~UserExplanation~", "taro/当番"},
      {"~NotifyGroupID~ ~notifynumber~ ~id1~ ~id2~", "001 0 0000 0000"},
      {"~CatchHeader~", "_$view_NOTIFYID[0000," + Date2() + "," + Time() + "]"},
      {"~date2~ ~time~", Date2() + " " + Time()},
      {"~date1~", Fmt(KorvMsgText(5010), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)},
      {"~KorvLocalInstPath~", inst},
      {"~faxfile~", "/x/fax.tif"},
      {"%SITE% %EMPTY%", "東京 %EMPTY%"},
      {"?host? ?q?", "srv1 a?=b"},
      {"~ComputerName~", ComputerName()},
  };
  for (const auto& k : cases) EXPECT_EQ(Solve(set, k.text), k.want) << k.text;
  EXPECT_NE(Solve(set, "~IPaddress~"), "~IPaddress~");
}

// Values from request files are values, never text to expand again or
// include: an environment value naming a file stays as written.
TEST_F(LetterTest, RequestValuesCannotInjectVariablesOrFiles) {
  WriteCp932(Install() / "lib/secret.txt", "SECRET");
  fs::path env = Install() / "temp/env.ini";
  WriteCp932(env, "[DialcmdEnv]\r\nX=~attachfile:" + inst + "/lib/secret.txt~ ~ovtopodump~\r\n");
  c->UseDialcmdEnv = 1;
  (void)korv::records::SetFieldText(c->DialcmdEnvFile, env.c_str());
  ToWire();
  NotifyVarSet set;
  ASSERT_EQ(drecb_init_varargs(st, set, nullptr, *nrb), 1);
  EXPECT_EQ(Solve(set, "[%X%]"), "[~attachfile:" + inst + "/lib/secret.txt~ ~ovtopodump~]");

  // An environment file outside the data folders gives no variables at all.
  fs::path foreign = inst_->Base() / "env.ini";
  WriteCp932(foreign, "[DialcmdEnv]\r\nY=1\r\n");
  (void)korv::records::SetFieldText(c->DialcmdEnvFile, foreign.c_str());
  ToWire();
  NotifyVarSet set2;
  ASSERT_EQ(drecb_init_varargs(st, set2, nullptr, *nrb), 1);
  EXPECT_EQ(Solve(set2, "%Y%"), "%Y%");
}

TEST_F(LetterTest, ExecutionSideVariables) {
  fs::path info = Install() / "temp/userinfo.txt";
  WriteCp932(info, "担当: 山田");
  struct Case {
    int id;
    std::string notifyId;
    int userInfoType;
    std::string userInfo;
    std::string text, want;
  } cases[] = {
      {12, "", 0, "a;b", "~id1~ ~id2~ ~UserInformation~", "0012 0012 a\nb"},
      {0, "", 0, "", "~id1~ ~id2~", "~id1~ 0000"},
      {9999, "", 0, "", "~id1~ ~CatchHeader~",
       "~id1~ _$view_NOTIFYID[9999," + Date2() + "," + Time() + "]"},
      {5, "0042", 0, "", "~id2~ ~notifynumber~ ~NotifyGroupID~ ~node~", "0042 77 010 ~node~"},
      {5, "", 1, info.string(), "<~UserInformation~>", "<担当: 山田>"},
      {5, "", 0, "", "~UserName~ ~UserExplanation~ ~extra~", "hanako 夜間 extra-value"},
  };
  for (const auto& k : cases) {
    std::memset(c.get(), 0, sizeof *c);
    (void)korv::records::SetFieldText(c->NotifyId, k.notifyId.c_str());
    c->UserInfoType = k.userInfoType;
    (void)korv::records::SetFieldText(c->UserInfo, k.userInfo.c_str());
    LetterRecord letter;
    letter.id = k.id;
    letter.time = kTime;
    letter.nstkid = 77;
    letter.contents = c.get();
    letter.groupId = "010";
    letter.userName = "hanako";
    letter.userExplanation = "夜間";
    letter.extra = {{"~extra~", "extra-value"}};
    auto set = bel_letter_trans_init(st, letter);
    ASSERT_TRUE(set);
    std::string out;
    EXPECT_EQ(bel_letter_trans2(st, k.text, out, letter, set.get(), TextOrigin::Admin), 0);
    EXPECT_EQ(out, k.want) << k.text;
  }
  // Without a set the text comes back unchanged.
  LetterRecord letter;
  std::string out;
  EXPECT_EQ(bel_letter_trans2(st, "~date~", out, letter, nullptr), -1);
  EXPECT_EQ(out, "~date~");
}

// Lines longer than 1023 stored bytes are broken with the separator,
// never inside a two-byte character, and no byte is lost.
TEST_F(LetterTest, LongLinesAreBroken) {
  NotifyVarSet set;
  LetterRecord letter;
  auto lines = [](const std::string& s, const std::string& sep) {
    std::vector<size_t> sizes;
    size_t i = 0;
    for (;;) {
      size_t j = s.find(sep, i);
      sizes.push_back(korv::codec::Cp932Size(s.substr(i, j == std::string::npos ? j : j - i)));
      if (j == std::string::npos) return sizes;
      i = j + sep.size();
    }
  };
  std::string out;
  ASSERT_EQ(bel_letter_trans2(st, std::string(2500, 'x'), out, letter, &set), 0);
  EXPECT_EQ(lines(out, "\n"), (std::vector<size_t>{1023, 1023, 454}));

  // 1022 ASCII bytes then two-byte characters: the first line stops at 1022.
  std::string text = std::string(1022, 'a');
  for (int i = 0; i < 10; ++i) text += "漢";
  text += "\nshort";
  ASSERT_EQ(bel_letter_trans2(st, text, out, letter, &set), 0);
  EXPECT_EQ(lines(out, "\n"), (std::vector<size_t>{1022, 20, 5}));

  letter.separator = "\r\n";
  ASSERT_EQ(bel_letter_trans2(st, std::string(1024, 'y') + "\r\nz", out, letter, &set), 0);
  EXPECT_EQ(lines(out, "\r\n"), (std::vector<size_t>{1023, 1, 1}));
}

template <size_t N, size_t L>
void PutCp932(korv::records::TextField<N, L>& field, size_t, const std::string& utf8) {
  (void)korv::records::SetFieldText(field, utf8);
}

TEST_F(LetterTest, UserInformationForOtherNets) {
  NSTK e{};
  e.NSTKID = 314;
  e.ns_netno = 7;
  e.nstktime = NstkLocalTime(kTime);
  std::snprintf(e.ns_group, sizeof e.ns_group, "%s", "002");
  // A text: tilde variables only.
  (void)korv::records::SetFieldText(c->UserInfo, "n=~notifynumber~ id=~id1~/~id2~ g=~NotifyGroupID~ ~date2~");
  std::string out;
  ASSERT_EQ(ExpandUserInfoForNet(st, e, *c, out), 1);
  EXPECT_EQ(out, "n=314 id=0007/0007 g=002 " + Date2());

  // A file: expanded into a new "mlu" file of the temp folder, CP932 kept,
  // inclusions for an administrator's file only.
  WriteCp932(Install() / "lib/part.txt", "部品");
  fs::path env = Install() / "temp/env.ini";
  WriteCp932(env, "[DialcmdEnv]\r\nK=値\r\n");
  fs::path src = Install() / "lib/info.txt";
  WriteCp932(src, "番号 ~notifynumber~ %K% %NONE% 100%\r\n<~attachfile:" + inst + "/lib/part.txt~>\r\n");
  c->UserInfoType = 1;
  (void)korv::records::SetFieldText(c->UserInfo, src.c_str());
  (void)korv::records::SetFieldText(c->DialcmdEnvFile, env.c_str());
  ASSERT_EQ(ExpandUserInfoForNet(st, e, *c, out, TextOrigin::Admin), 1);
  EXPECT_EQ(fs::path(out).parent_path(), Install() / "temp");
  EXPECT_EQ(fs::path(out).filename().string().substr(0, 3), "mlu");
  EXPECT_EQ(ReadCp932(out), "番号 314 値 %NONE% 100%\r\n<部品>\r\n");
  ASSERT_EQ(ExpandUserInfoForNet(st, e, *c, out, TextOrigin::Request), 0);  // lib is not a request's

  fs::path reqSrc = Install() / "temp/req.txt";
  WriteCp932(reqSrc, "<~attachfile:" + inst + "/lib/part.txt~>");
  (void)korv::records::SetFieldText(c->UserInfo, reqSrc.c_str());
  ASSERT_EQ(ExpandUserInfoForNet(st, e, *c, out, TextOrigin::Request), 1);
  EXPECT_EQ(ReadCp932(out), "<~attachfile:" + inst + "/lib/part.txt~>");

  // Record texts are CP932: a Japanese text and notification ID are read
  // as such, and a file whose name is not ASCII is found.
  c->UserInfoType = 0;
  PutCp932(c->UserInfo, sizeof c->UserInfo, "障害 ~id2~ ~notifynumber~");
  PutCp932(c->NotifyId, sizeof c->NotifyId, "監視");
  ASSERT_EQ(ExpandUserInfoForNet(st, e, *c, out), 1);
  EXPECT_EQ(out, "障害 監視 314");
  fs::path jpSrc = Install() / "lib/情報.txt";
  WriteCp932(jpSrc, "番号 ~notifynumber~");
  c->UserInfoType = 1;
  PutCp932(c->UserInfo, sizeof c->UserInfo, jpSrc.string());
  korv::test::FieldBytes(c->DialcmdEnvFile)[0] = '\0';
  ASSERT_EQ(ExpandUserInfoForNet(st, e, *c, out, TextOrigin::Admin), 1);
  EXPECT_EQ(ReadCp932(out), "番号 314");
  korv::test::FieldBytes(c->NotifyId)[0] = '\0';
}

TEST_F(LetterTest, TopologyDump) {
  EXPECT_EQ(ExpandOvTopoDumpVariable(st), "Cannot execute [ovtopodump.exe]. code=2");
  fs::path folder = inst_->Base() / "ov";
  fs::create_directories(folder);
  fs::path script = folder / "ovtopodump";
  korv::test::WriteFileBytes(script, "#!/bin/sh\necho node-a up\necho node-b down >&2\n");
  fs::permissions(script, fs::perms::owner_all);
  SetIni("ROOT\\Setting\\NetMon", "NetMonOVW_DLLpath", folder.string());
  std::string out = ExpandOvTopoDumpVariable(st);
  EXPECT_NE(out.find("node-a up"), std::string::npos) << out;
  EXPECT_NE(out.find("node-b down"), std::string::npos) << out;
  EXPECT_TRUE(FilesWithPrefix(Install() / "temp", "OV").empty());

  // Through a variable set: only administrator texts run it.
  NotifyVarSet set;
  ASSERT_EQ(drecb_init_varargs(st, set, nullptr, *nrb), 1);
  EXPECT_NE(Solve(set, "[~ovtopodump~]", TextOrigin::Admin).find("node-a up"), std::string::npos);
  EXPECT_EQ(Solve(set, "[~ovtopodump~]", TextOrigin::Request), "[~ovtopodump~]");
}

TEST_F(LetterTest, GetFileContent) {
  fs::path f = Install() / "temp/f.bin";
  korv::test::WriteFileBytes(f, std::string("ab\0cd", 5));
  size_t size = 0;
  std::string content;
  EXPECT_EQ(GetFileContent(f.string(), nullptr, 0, &size), 1);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(GetFileContent(f.string(), &content, 3, &size), 1);
  EXPECT_EQ(content, std::string("ab\0", 3));
  EXPECT_EQ(GetFileContent((Install() / "temp/none").string(), nullptr, 0, &size), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(GetFileContent((Install() / "temp").string(), nullptr, 0, &size), 0);
}

}  // namespace
}  // namespace korv::notify::testing
