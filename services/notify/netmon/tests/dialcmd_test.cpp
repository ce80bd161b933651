// The request command started again by the service: the argument list from
// a contents record, "%dialcmd/" texts and words, and the other nets of a
// net item. The command is a real program that records its arguments.
#include <set>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include "korv/test/nondefault.h"
#include "korvnotify/dialcmdexec.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/shellcmd.h"
#include "netmon_fixture.h"

namespace netmontest {
namespace {

using namespace korv::notify::netmon;

class DialcmdTest : public NetmonFixture {
 protected:
  void SetUp() override {
    NetmonFixture::SetUp();
    argvFile = (inst_->Base() / "argv.txt").string();
    ::setenv("KORV_NETMON_ARGV", argvFile.c_str(), 1);
    program = InstallRecorder(Install() / "program", "dialcmd");
  }
  void TearDown() override {
    bel_shell_set_dialcmd_hook({});
    for (NSTK* e : owned) bel_NSTK_free(e);
    NetmonFixture::TearDown();
  }
  std::vector<Args> WaitCalls(size_t n) {
    korv::test::WaitFor([&] { return Records(argvFile).size() >= n; });
    return Records(argvFile);
  }
  // An entry of group 010 (named by its request) with stored contents.
  NSTK* Entry(const KorNotifyContents* c) {
    NSTK* e = bel_NSTK_alloc(*st, false);
    owned.push_back(e);
    e->ns_groupno = 1;
    std::snprintf(e->ns_group, sizeof e->ns_group, "010");
    e->ns_netno = 3;
    e->ap = 2;
    if (c) {
      e->ns_contents = 1;
      EXPECT_TRUE(KORSaveNotifyAddInfo(e->NSTKID, c));
    }
    return e;
  }
  static Args Tail(const Args& a) { return Args(a.begin() + 1, a.end()); }

  std::string argvFile, program;
  std::vector<NSTK*> owned;
};

TEST(DialcmdArgs, ContentsOptionsInTheirOrder) {
  auto c = std::make_unique<KorNotifyContents>();
  std::memset(c.get(), 0, sizeof *c);
  auto put = [](auto& f, size_t, const char* v) { (void)korv::records::SetFieldText(f, v); };
#define PUT(field, v) put(c->field, sizeof c->field, v)
  PUT(BellMessage, "page me");
  c->BellMessageType = 1;
  PUT(Voice, "/i/temp/v.wav");
  PUT(MailFile, "/i/temp/m.txt");
  PUT(MailAtach, "/i/temp/a.txt");
  c->MailAtachTemp = 1;  // a temporary copy of the entry: not passed on
  PUT(FaxFile, "/i/temp/f.tif");
  PUT(NotifyId, "12");
  PUT(NodeName, "srv 1");
  PUT(UserInfo, "/i/temp/u.txt");
  c->UserInfoType = 1;
  PUT(WebImageInfo, "img");
  PUT(WebFile, "/i/temp/w.htm");
  PUT(AffixFile, "/i/temp/x.bin");
  PUT(BoardMsg1, "b1");
  PUT(BoardMsg2, "/i/temp/b2.txt");
  c->BoardMsgType2 = 1;
  PUT(DesktopCaptureFile, "/i/temp/c.jpg");
  PUT(DesktopTalkFile, "/i/temp/t.txt");
  PUT(DesktopWavFile, "/i/temp/s.wav");
  PUT(DesktopMessengerFile, "/i/temp/dm.txt");
  PUT(DesktopPlampMsgFile, "/i/temp/dp.txt");
  PUT(DesktopFrameFile[0], "/i/temp/f1");
  PUT(DesktopFrameFile[7], "/i/temp/f8");
  c->MailConfirm = 2;
  PUT(MailConfirmAddr, "ack@example.com");
  c->MailPriority = 5;
  PUT(ImMessage, "hello");
  c->ImMsgType = 1;
  PUT(DialcmdEnvFile, "/i/temp/env.ini");
  PUT(ArbitraryVarFile, "/i/temp/var.ini");
  PUT(SpeakLang, "en");
  PUT(VarUserName, "ignored");
#undef PUT
  const std::string option = "-x -y";
  Args want = {"+nolimitation", "-k", "-d", "-ap", "4", "-ni", "010/0003",
               "-m", "page me", "-w", "-fv", "/i/temp/v.wav", "-fm", "/i/temp/m.txt",
               "-ff", "/i/temp/f.tif", "-id", "12", "-h", "srv 1", "-uf", "/i/temp/u.txt",
               "-i", "img", "-fw", "/i/temp/w.htm", "-fa", "/i/temp/x.bin", "-s1", "b1",
               "-fs2", "/i/temp/b2.txt", "-fdc", "/i/temp/c.jpg", "-fdt", "/i/temp/t.txt",
               "-fdw", "/i/temp/s.wav", "-fdm", "/i/temp/dm.txt", "-fdp", "/i/temp/dp.txt",
               "-fr1", "/i/temp/f1", "-fr8", "/i/temp/f8", "-mdn", "off", "-mde", "ack@example.com",
               "-pri", "5", "-im", "hello", "+evf", "/i/temp/env.ini", "-fav", "/i/temp/var.ini",
               "-sl", "en", "-x -y"};
  EXPECT_EQ(DialcmdArguments("010/0003", 1, 1, 4, c.get(), &option), want);

  // Types pick the other option of a pair; no capture file asks for none.
  std::memset(c.get(), 0, sizeof *c);
  korv::test::PutField(c->BellMessage, "/i/temp/p.txt");
  korv::test::PutField(c->Voice, "say");
  c->VoiceType = 1;
  c->MailConfirm = 1;
  EXPECT_EQ(DialcmdArguments("0002", 0, 0, 3, c.get(), nullptr),
            (Args{"+nolimitation", "-ap", "3", "-ni", "0002", "-fb", "/i/temp/p.txt", "-v", "say", "-noi",
                  "-mdn", "on"}));
  // A pager message that is a temporary copy is not passed on; without contents nothing follows.
  c->BellMessageTemp = 1;
  Args got = DialcmdArguments("0002", 0, 0, 3, c.get(), nullptr);
  EXPECT_EQ(std::find(got.begin(), got.end(), "-fb"), got.end());
  EXPECT_EQ(DialcmdArguments("0002", 0, 1, 1, nullptr, nullptr),
            (Args{"+nolimitation", "-d", "-ap", "1", "-ni", "0002"}));
}

TEST_F(DialcmdTest, DialcmdTextsStartTheRequestCommand) {
  auto c = std::make_unique<KorNotifyContents>();
  std::memset(c.get(), 0, sizeof *c);
  korv::test::PutField(c->NotifyId, "31");
  NSTK* e = Entry(c.get());
  NSTK* plain = Entry(nullptr);
  plain->ns_groupno = 0;

  struct Case {
    std::string text;
    NSTK* entry;
    Args tail;
  };
  const std::vector<Case> cases = {
      {"%dialcmd/0003", e, {"+nolimitation", "-ap", "2", "-ni", "010/0003", "-id", "31", "-noi"}},
      {"%dialcmd/-x 0003", e, {"+nolimitation", "-ap", "2", "-ni", "010/0003", "-id", "31", "-noi", "-x"}},
      {"%dialcmd/-x -y 0003", e,
       {"+nolimitation", "-ap", "2", "-ni", "010/0003", "-id", "31", "-noi", "-x -y"}},
      {"%dialcmd/005/0003", e, {"+nolimitation", "-ap", "2", "-ni", "005/0003", "-id", "31", "-noi"}},
      {"%dialcmd/0007", plain, {"+nolimitation", "-ap", "2", "-ni", "0007"}},
  };
  // One at a time: the programs run side by side and would record in any order.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(bel_exec_dialcmd_text(*st, cases[i].text, cases[i].entry), 0);
    WaitCalls(i + 1);
  }
  auto calls = Records(argvFile);
  ASSERT_EQ(calls.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(calls[i][0], program);
    EXPECT_EQ(Tail(calls[i]), cases[i].tail) << cases[i].text;
  }
  EXPECT_EQ(e->ns_keepfiles, 1) << "the content files are shared with the new request";
}

TEST_F(DialcmdTest, ConfiguredCommandsReachItAsWordsAndBadTargetsAreRefused) {
  bel_shell_set_dialcmd_hook(
      [](DmState& s, const std::vector<std::string>& words, NSTK* e) { bel_exec_dialcmd_words(s, words, e); });
  NSTK* e = Entry(nullptr);
  // Through the command runner: split into words, then the hook.
  EXPECT_EQ(bel_shell_run_command_text(*st, "%dialcmd/-k \"a b\" 0004", e, "010", 3), 0);
  auto calls = WaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Tail(calls[0]), (Args{"+nolimitation", "-ap", "2", "-ni", "010/0004", "-k a b"}));
  EXPECT_EQ(e->ns_keepfiles, 1);

  // A target that would read as an option, or any other text, starts nothing.
  NSTK* other = Entry(nullptr);
  EXPECT_EQ(bel_exec_dialcmd_words(*st, {"%dialcmd/-x", "-rf"}, other), 0);
  EXPECT_EQ(bel_exec_dialcmd_text(*st, "%dialcmd/0003;rm", other), 0);
  EXPECT_EQ(other->ns_keepfiles, 0);
  EXPECT_NE(DebugLog().find("bel_exec_dialcmd_text:target net format error. [-rf]"), std::string::npos);
  EXPECT_EQ(Records(argvFile).size(), 1u);
}

TEST_F(DialcmdTest, OtherNetsOfANetItemGetFreshCopiesEach) {
  fs::path mail = Temp() / "entry_mail.txt";
  korv::test::WriteFileBytes(mail, "entry mail");
  fs::path own = Install() / "service/lib/group/msg.txt";
  korv::test::WriteFileBytes(own, "item message");
  auto c = std::make_unique<KorNotifyContents>();
  std::memset(c.get(), 0, sizeof *c);
  (void)korv::records::SetFieldText(c->Voice, mail.c_str());
  korv::test::PutField(c->NotifyId, "8");
  NSTK* e = Entry(c.get());
  e->ns_value4 = 1;

  ASSERT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.010",
                                       "[Settings]\n[0002]\nCount=1\nEntry0=u,2\n[0005]\nCount=1\nEntry0=u,2\n"));
  auto item = std::make_unique<KorGrpMailConfirm>();
  std::memset(item.get(), 0, sizeof *item);
  std::snprintf(item->NotifyNetID, sizeof item->NotifyNetID, "0002,0005");
  std::snprintf(item->Message, sizeof item->Message, "%s", own.c_str());
  // The item's texts are UTF-8 (group records); the request gets them whole.
  std::snprintf(item->UserInfo, sizeof item->UserInfo, "番号~notifynumber~");
  item->UserInfoType = 0;
  ASSERT_EQ(bel_notify_net_list(*st, *item, e), 0);
  auto calls = WaitCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  // Both run side by side: take them in net order.
  std::sort(calls.begin(), calls.end(), [](const Args& a, const Args& b) { return a.size() > 7 && b.size() > 7 && a[7] < b[7]; });
  std::set<std::string> copies;
  for (size_t i = 0; i < 2; ++i) {
    Args a = Tail(calls[i]);
    auto at = [&](const std::string& opt) {
      auto it = std::find(a.begin(), a.end(), opt);
      return it == a.end() || it + 1 == a.end() ? std::string() : *(it + 1);
    };
    EXPECT_EQ(Args(a.begin(), a.begin() + 7),
              (Args{"+nolimitation", "-k", "-d", "-ap", "2", "-ni", i == 0 ? "010/0002" : "010/0005"}));
    std::string voice = at("-fv"), mailFile = at("-fm");
    EXPECT_NE(voice, mail.string());
    EXPECT_EQ(korv::test::ReadFileBytes(voice), "entry mail");
    EXPECT_EQ(korv::test::ReadFileBytes(mailFile), "item message");
    EXPECT_EQ(at("-fc"), mailFile);
    EXPECT_EQ(at("-fw"), mailFile);
    EXPECT_EQ(at("-fdp"), mailFile);
    EXPECT_EQ(at("-u"), "番号" + std::to_string(e->NSTKID));
    EXPECT_EQ(at("-id"), "8");
    copies.insert(voice);
    copies.insert(mailFile);
  }
  EXPECT_EQ(copies.size(), 4u);
  EXPECT_TRUE(fs::exists(mail)) << "the entry keeps its own files";
}

// Every net of the list is named in the public log: handed on, or refused
// with what is wrong with it; only those handed on start a request.
TEST_F(DialcmdTest, EachOtherNetIsHandedOnOrRefusedWithALine) {
  ASSERT_TRUE(korv::test::OwnGroupFile(Install() / "lib/group/group.010",
                                       "[Settings]\n[0002]\nCount=1\nEntry0=u,2\n[0012]\nCount=1\nEntry0=u,2\n"));
  NSTK* e = Entry(nullptr);
  auto item = std::make_unique<KorGrpMailConfirm>();
  std::memset(item.get(), 0, sizeof *item);
  // As the editor keeps it: blanks after the commas stay.
  std::snprintf(item->NotifyNetID, sizeof item->NotifyNetID, "0002, 001*,0x,777/0001, 9*,010/0099");
  ASSERT_EQ(bel_notify_net_list(*st, *item, e), 0);
  auto calls = WaitCalls(3);
  std::set<std::string> targets;
  for (const Args& a : calls) targets.insert(a.at(a.size() - 1));
  EXPECT_EQ(targets, (std::set<std::string>{"010/0002", "010/001*", "010/0099"}));
  const std::string n = "通知番号[" + std::to_string(e->NSTKID) + "] " + MakeNotifyIdText(*st, e) + " ";
  for (const char* handed : {"0002", "001*", "010/0099"})
    EXPECT_TRUE(HasMessage(n + "メールが確認されなかったため、ネット[" + std::string(handed) + "]に通知します。"))
        << handed << "\n" << MessageLog();
  const std::pair<const char*, const char*> refused[] = {
      {"0x", "(ネットIDの形式が正しくありません)"},
      {"777/0001", "(通知グループが登録されていません)"},
      {"9*", "(該当するネットが登録されていません)"}};
  for (const auto& [net, why] : refused)
    EXPECT_TRUE(HasMessage(n + "メールが確認されなかったため通知するネット[" + std::string(net) + "]に通知できませんでした。" + why))
        << net << "\n" << MessageLog();
}

}  // namespace
}  // namespace netmontest
