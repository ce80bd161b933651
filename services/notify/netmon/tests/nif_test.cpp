// Request files with one destination per line, driven through beldrecb as a
// type-5 request: every word of the grammar, the limits and their log
// lines, the shared contents and the immediate lamp and agent lines, whose
// commands reach a real command-queue receiver.
#include <map>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include <set>

#include "korvnotify/drecb.h"
#include "korvnotify/nifreq.h"
#include "netmon_fixture.h"

namespace netmontest {
namespace {

using namespace korv::notify::netmon;

class NifTest : public NetmonFixture {
 protected:
  void SetUp() override {
    NetmonFixture::SetUp();
    DrecbHooks hooks;
    hooks.nifRequest = [](DmState& s, const std::string& p) { return drecb_nifspecy_report(s, p); };
    drecb_set_hooks(std::move(hooks));
    WriteCp932(Install() / "service/lib/group/group.001",
               "[Settings]\n[0003]\nCount=1\nNoConfirm=0\nEntry0=山田,0\n");
    WriteCp932(Install() / "service/lib/group/group.010",
               "[Settings]\n[0004]\nCount=1\nNoConfirm=0\nEntry0=山田,0\n");
  }
  void TearDown() override {
    drecb_set_hooks({});
    NetmonFixture::TearDown();
  }

  // A -nif request for the file; with contents naming a temporary pager
  // message file when temp is set.
  void MakeRequest(const fs::path& file, bool temp) {
    KorvNrb& n = st->dm_nrb;
    std::memset(&n, 0, sizeof n);
    n.nrb_type = KORV_NRB_TYPE_FILE;
    n.nrb_netid = -1;
    n.nrb_spectime = -1;
    n.nrb_ap = 2;
    n.nrb_nstkid = 42;
    (void)korv::records::SetFieldText(n.nrb_dest.path, file.c_str());
    if (temp) {
      bellFile = Temp() / "bell.txt";
      korv::test::WriteFileBytes(bellFile, "pager text");
      n.nrb_hascontents = 1;
      n.nrb_delfiles = 1;
      n.nrb_value4 = 1;
      (void)korv::records::SetFieldText(n.nrb_contents.BellMessage, bellFile.c_str());
      n.nrb_contents.BellMessageType = 0;
      korv::test::PutField(n.nrb_contents.NotifyId, "77");
      korv::test::PutField(n.nrb_contents.NodeName, "srv9");
    }
  }
  int Run(const std::string& lines, bool temp = false) {
    fs::path file = Temp() / "request.nif";
    WriteCp932(file, lines);
    MakeRequest(file, temp);
    return beldrecb(*st, 0, nullptr);
  }

  // The destination as stored; a catcher destination with only one of its
  // two texts is read from the entry's file.
  KorNotifyDirect DirectOrStored(const NSTK* e) const {
    KorNotifyDirect d{};
    if (KORGetNotifyDirectNumber(e->NSTKID, &d)) return d;
    std::string file = (Install() / ("service/NoticeInfo/ni" + std::to_string(e->NSTKID) + ".dat")).string();
    std::string sec = std::to_string(e->NSTKID);
    d.Media = korv::profile::ReadInt(file, sec, "Media", -1);
    korv::test::PutField(d.u.MsgHarbor.LineNum, "%s",
                  korv::profile::ReadString(file, sec, "MsgHarborLineNum", "").c_str());
    korv::test::PutField(d.u.MsgHarbor.NAddr, "%s",
                  korv::profile::ReadString(file, sec, "MsgHarborNAddr", "").c_str());
    return d;
  }

  fs::path bellFile;
};

TEST_F(NifTest, EveryWordOfTheGrammar) {
  QueueReceiver queue;
  ASSERT_TRUE(queue.Ok());
  SetIni("ROOT\\Setting\\CustomFile\\LetterHarbor", "CustomFileName", "data\\letter.txt");
  WriteCp932(Install() / "data/letter.txt", "障害 ~node~\n");
  WriteCp932(Install() / "service/lib/group/userlib.dat",
             "[user02]\nMsgHarborNAddr=10.0.0.8\nMsgHarborLineNum=555\n");
  const std::string user = "user01";
  std::string file =
      "; a comment line\n"
      "\n"
      "tel,03P1234\n"
      "IPphone,0501111\n"
      "sms,0901111,CarrierX\n"
      "mail,a@example.com\n"
      "agent,NET:10.0.0.5\n"
      "agent,12P3\n"
      "fax,0311112222\n"
      "net,0003\n"
      "net,010/0004\n"
      "lamp,COM2,on,1:3\n"
      "lamp,NET:lamp.example,off,all\n"
      "lampD,COM1,on,all\n"
      "lampD,NET:10.0.0.9:Tpw-nif-lamp7,off,1:2\n"
      "lampD,agent:host1,on,3\n"
      "agentD,NET:10.0.0.7:6000\n"
      "agentD,!user02\n"
      "xyz,mail,b@example.com\n"
      "xyz,abc,1\n";
  const std::vector<std::pair<std::string, std::pair<int, int>>> userWords = {
      {"tel", {0, -1}},     {"tel1", {0, 0}},     {"tel2", {0, 1}},     {"tel3", {0, 2}},
      {"tel4", {0, 3}},     {"IPphone", {0, -1}}, {"IPphone1", {0, 0}}, {"IPphone2", {0, 1}},
      {"IPphone3", {0, 2}}, {"IPphone4", {0, 3}}, {"sms", {1, 0}},      {"mail", {2, -1}},
      {"mail1", {2, 0}},    {"mail2", {2, 1}},    {"mail3", {2, 2}},    {"agent", {5, 0}},
      {"fax", {3, 0}}};
  for (const auto& [w, mi] : userWords) file += w + ",!" + user + "\n";

  ASSERT_EQ(Run(file, true), 0);
  EXPECT_FALSE(fs::exists(Temp() / "request.nif"));
  EXPECT_FALSE(fs::exists(bellFile)) << "the request's own temporary files go once the file is read";

  std::vector<NSTK*> entries = Chain();
  std::map<std::string, const NSTK*> direct;  // by "media:destination"
  std::vector<std::pair<int, int>> indirect;
  std::vector<std::pair<std::string, int>> nets;
  std::set<std::string> bellCopies;
  for (const NSTK* e : entries) {
    EXPECT_EQ(e->ap, 2);
    if (e->ns_status == kNsIndirect) {
      KorNotifyIndirect ind{};
      ASSERT_TRUE(KORGetNotifyIndirectInfo(e->NSTKID, &ind));
      EXPECT_EQ(NM_STR(ind.UserId), user);
      indirect.emplace_back(ind.Media, ind.MediaIndex);
    } else if (e->ns_status == kNsNet) {
      nets.emplace_back(Str(e->ns_group, sizeof e->ns_group), e->ns_netno);
    } else {
      ASSERT_EQ(e->ns_status, kNsDirect);
      KorNotifyDirect d = DirectOrStored(e);
      std::string key = std::to_string(d.Media) + ":";
      switch (d.Media) {
        case KOR_MEDIA_TEL: key += NM_STR(d.u.Tel.Number) + "/" + std::to_string(d.u.Tel.TelType); break;
        case KOR_MEDIA_BELL: key += NM_STR(d.u.Bell.Number) + "/" + NM_STR(d.u.Bell.Corp); break;
        case KOR_MEDIA_MAIL: key += NM_STR(d.u.Mail.Addr); break;
        case KOR_MEDIA_FAX: key += NM_STR(d.u.Fax.Number); break;
        case KOR_MEDIA_MSGHARBOR: key += NM_STR(d.u.MsgHarbor.NAddr) + "|" + NM_STR(d.u.MsgHarbor.LineNum); break;
        case KOR_MEDIA_RELAY:
          key += std::to_string(d.u.Relay.Action) + "/" + NM_STR(d.u.Relay.RelayNo) + "/" +
                 std::to_string(d.u.Relay.ComNo) + "/" + std::to_string(d.u.Relay.Remote) + "/" +
                 NM_STR(d.u.Relay.Addr) + "/" + std::to_string(d.u.Relay.LampType);
          break;
        default: break;
      }
      direct[key] = e;
    }
    if (e->ns_contents) {
      KorNotifyContents c = Contents(e);
      std::string bell = NM_STR(c.BellMessage);
      EXPECT_NE(bell, bellFile.string());
      EXPECT_TRUE(fs::exists(bell)) << bell;
      EXPECT_EQ(korv::test::ReadFileBytes(bell), "pager text");
      bellCopies.insert(bell);
      EXPECT_EQ(NM_STR(c.NotifyId), "77");
      EXPECT_EQ(e->ns_value4, 1);
      EXPECT_EQ(e->ns_delfiles, 1);
    }
  }
  const std::vector<std::string> wantDirect = {
      "0:03,1234/1", "0:0501111/2", "1:0901111/CarrierX", "2:a@example.com", "2:b@example.com",
      "5:10.0.0.5|", "5:|12,3", "3:0311112222", "257:1/1,3/2/0//0", "257:0/all/0/1/lamp.example/2"};
  for (const auto& k : wantDirect) EXPECT_TRUE(direct.count(k)) << k;
  EXPECT_EQ(direct.size(), wantDirect.size());
  // Lamp lines carry no contents; every other entry owns its copy of the file.
  EXPECT_EQ(direct["257:1/1,3/2/0//0"]->ns_contents, 0);
  EXPECT_EQ(bellCopies.size(), entries.size() - 2);

  std::vector<std::pair<int, int>> wantIndirect;
  for (const auto& uw : userWords) wantIndirect.push_back(uw.second);
  EXPECT_EQ(indirect, wantIndirect);
  EXPECT_EQ(nets, (std::vector<std::pair<std::string, int>>{{"001", 3}, {"010", 4}}));

  // Every stack line told the operation log which request it came from.
  std::string msgs = MessageLog();
  EXPECT_EQ(CountInLog(msgs, "通知番号[42]"), entries.size());
  EXPECT_TRUE(HasMessage(Msg(4016, "03,1234", MessageText(4008).c_str())));
  EXPECT_TRUE(HasMessage(Msg(4016, user.c_str(), MessageText(4013).c_str())));

  std::string log = DebugLog();
  EXPECT_NE(log.find("drecb_nif_other:xyz,abc,1 - unknwon media. this line is ignore."), std::string::npos);
  EXPECT_NE(log.find("drecb_nif_plampDnotify:lampD,COM1,on,all - accept."), std::string::npos);
  EXPECT_NE(log.find("drecb_nif_plampDnotify:lampD,NET:10.0.0.9:****,off,1:2 - accept."), std::string::npos);
  EXPECT_EQ(log.find("Tpw-nif-lamp7"), std::string::npos) << "the lamp password in the debug log";
  EXPECT_EQ(log.find("a comment line"), std::string::npos);

  // The immediate lines: two lamps, an agent lamp and three agent messages,
  // the one for user02 by network first.
  auto cmds = queue.Take(6);
  ASSERT_EQ(cmds.size(), 6u);
  std::vector<Args> argv;
  for (const auto& c : cmds) {
    Args a = c.argv;
    a[0] = fs::path(a[0]).filename().string();
    argv.push_back(a);
  }
  EXPECT_EQ(argv[0], (Args{"lampmancmd", "-l", "COM1", "-a", "on", "-s", "all"}));
  EXPECT_EQ(argv[1], (Args{"netlampcmd", "-l", "10.0.0.9", "-a", "off", "-s", "1:2"}))
      << "the password of the line never reaches the lamp command";
  EXPECT_EQ(argv[2][0], "sendnotify");
  EXPECT_EQ(argv[2][2], "host1");
  EXPECT_EQ(argv[3][0], "sendnotify");
  EXPECT_EQ(argv[3][2], "10.0.0.7");
  EXPECT_EQ(argv[3].back(), "6000");
  EXPECT_EQ(argv[4][0], "sendnotify");
  EXPECT_EQ(argv[4][2], "10.0.0.8");
  EXPECT_EQ(argv[5][0], "modemsender");
  EXPECT_EQ(argv[5][2], "555");
  // The agent letter was expanded with the request's variables.
  std::string sendFile = argv[3][4];
  ASSERT_TRUE(fs::exists(sendFile));
  EXPECT_NE(korv::codec::TextFromCp932(korv::test::ReadFileBytes(sendFile)).find("障害 srv9"), std::string::npos);
}

TEST_F(NifTest, LimitsRejectWithTheirLogLines) {
  const std::string u21(21, 'u'), u20(20, 'v');
  struct Case {
    std::string line;
    const char* handler;
    const char* what;  // null: accepted
  };
  const std::vector<Case> cases = {
      {"tel1,!" + u21, "drecb_nif_telnoitfy", "username len over"},
      {"tel1,!" + u20, "drecb_nif_telnoitfy", nullptr},
      {"tel," + std::string(257, '1'), "drecb_nif_telnoitfy", "telno len over"},
      {"tel," + std::string(256, '1'), "drecb_nif_telnoitfy", nullptr},
      {"sms," + std::string(257, '1'), "drecb_nif_smsnootify", "bellno len over"},
      {"sms,123," + std::string(65, 'c'), "drecb_nif_smsnootify", "bellcorp len over"},
      {"mail," + std::string(513, 'm'), "drecb_nif_mailnoitfy", "mailaddr len over"},
      {"agent,NET:" + std::string(253, 'h'), "drecb_nif_agentnootify", "nwaddr len over"},
      {"agent,NET:-oops", "drecb_nif_agentnootify", "nwaddr format error"},
      {"agentD,NET:host;rm", "drecb_nif_agentDnotify", "nwaddr format error"},
      {"agentD,NET:host:99999", "drecb_nif_agentDnotify", "nwaddr format error"},
      {"net,01/0003", "drecb_nif_netnootify", "format error"},
      {"net,999/0003", "drecb_nif_netnootify", "format error"},
      {"net,001/00003", "drecb_nif_netnootify", "format error"},
      {"net,9999", "drecb_nif_netnootify", "format error"},
      {"net,00x3", "drecb_nif_netnootify", "format error"},
      {"lamp,COM2,blink,1", "drecb_nif_plampnotify", "action format error"},
      {"lamp,COM2,on,17", "drecb_nif_plampnotify", "RelayNo format error"},
      {"lamp,COM2,on,1:", "drecb_nif_plampnotify", "RelayNo format error"},
      {"lamp,COM2,on,1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:1", "drecb_nif_plampnotify", "RelayNo len over"},
      {"lamp,LPT1,on,1", "drecb_nif_plampnotify", "To format error"},
      {"lamp,NET:bad host,on,1", "drecb_nif_plampnotify", "To format error"},
      {"lamp,COM0,on,1", "drecb_nif_plampnotify", nullptr},
      {"lampD,COM0,on,1", "drecb_nif_plampDnotify", "To format error"},
      {"lampD,NET:-x,on,1", "drecb_nif_plampDnotify", "To format error"},
      {"lampD,COM1,on,0", "drecb_nif_plampDnotify", "RelayNo format error"},
  };
  std::string file;
  for (const auto& c : cases) file += c.line + "\n";
  file += "tel\n";  // no destination: skipped without a line
  ASSERT_EQ(Run(file), 0);
  std::string log = DebugLog();
  size_t accepted = 0;
  for (const auto& c : cases) {
    std::string prefix = std::string(c.handler) + ":" + c.line + " - ";
    if (c.what) {
      EXPECT_NE(log.find(prefix + c.what + "...not accept."), std::string::npos) << c.line;
      EXPECT_EQ(log.find(prefix + "accept."), std::string::npos) << c.line;
    } else {
      EXPECT_NE(log.find(prefix + "accept."), std::string::npos) << c.line;
      if (c.handler != std::string("drecb_nif_plampDnotify")) ++accepted;
    }
  }
  EXPECT_EQ(Chain().size(), accepted);
  EXPECT_EQ(log.find("tel - "), std::string::npos);
}

TEST_F(NifTest, FilesWithoutTemporaryContentsAreSharedButTheAlwaysDeletedOnesCopied) {
  fs::path env = Temp() / "env.ini";
  korv::test::WriteFileBytes(env, "[DialcmdEnv]\r\nA=1\r\n");
  fs::path file = Temp() / "request.nif";
  WriteCp932(file, "mail,x@example.com\nfax,0311\n");
  MakeRequest(file, false);
  KorvNrb& n = st->dm_nrb;
  n.nrb_hascontents = 1;
  (void)korv::records::SetFieldText(n.nrb_contents.MailFile, (Temp() / "m.txt").c_str());
  korv::test::WriteFileBytes(Temp() / "m.txt", "m");
  (void)korv::records::SetFieldText(n.nrb_contents.DialcmdEnvFile, env.c_str());
  n.nrb_contents.UseDialcmdEnv = 1;
  fs::path capture = Temp() / "cap.jpg";
  korv::test::WriteFileBytes(capture, "jpeg");
  korv::test::PutField(n.nrb_contents.DesktopCaptureFile, "%s",
                capture.c_str());
  ASSERT_EQ(beldrecb(*st, 0, nullptr), 0);
  auto entries = Chain();
  ASSERT_EQ(entries.size(), 2u);
  std::set<std::string> envs;
  for (const NSTK* e : entries) {
    KorNotifyContents c = Contents(e);
    EXPECT_EQ(NM_STR(c.MailFile), (Temp() / "m.txt").string()) << "not temporary: shared as named";
    std::string copy = NM_STR(c.DialcmdEnvFile);
    EXPECT_NE(copy, env.string());
    EXPECT_TRUE(fs::exists(copy));
    envs.insert(copy);
    std::string cap = NM_STR(c.DesktopCaptureFile);
    EXPECT_NE(cap, capture.string());
    EXPECT_EQ(korv::test::ReadFileBytes(cap), "jpeg") << "the capture outlives the request's own file";
    envs.insert(cap);
  }
  EXPECT_EQ(envs.size(), 4u) << "each entry deletes its own copies";
  EXPECT_FALSE(fs::exists(capture));
  EXPECT_TRUE(fs::exists(Temp() / "m.txt"));
}

TEST_F(NifTest, RequestFilesOutsideTheTemporaryFoldersAreRefusedAndUnreadableOnesDeleted) {
  fs::path outside = Install() / "data/request.nif";
  WriteCp932(outside, "tel,0311\n");
  MakeRequest(outside, false);
  EXPECT_EQ(beldrecb(*st, 0, nullptr), 0);
  EXPECT_TRUE(Chain().empty());
  EXPECT_TRUE(fs::exists(outside)) << "a file outside the temporary folders is not touched";

  // A file that is not there cannot be opened: -1.
  fs::path missing = Temp() / "gone.nif";
  MakeRequest(missing, false);
  EXPECT_EQ(beldrecb(*st, 0, nullptr), -1);
  EXPECT_NE(DebugLog().find("drecb_nifspecy_report:fopen(" + missing.string() + ") error."), std::string::npos);
}

// A file written in CP932 (as the mail monitor's forward filter writes it)
// or in UTF-8 (an editor on Linux) names a user as written, one CP932
// cannot hold too; a line whose user the record's field cannot hold is
// refused where the operator reads, never stored as another name.
TEST_F(NifTest, AFileInCp932OrUtf8NamesItsUsersAsWritten) {
  const std::string lines = "mail,!山田太郎\r\nsms,!髙橋①\r\n";
  std::string cp;
  ASSERT_TRUE(korv::codec::ExactToCp932(lines, cp));
  for (const std::string& bytes :
       {cp, lines + "mail,!José\r\n", std::string(korv::codec::kUtf8Bom) + lines + "mail,!José\r\n"}) {
    const bool utf8 = bytes != cp;
    SCOPED_TRACE(!utf8 ? "CP932" : bytes[0] == 'm' ? "UTF-8" : "UTF-8 with its mark");
    const fs::path file = Temp() / "request.nif";
    korv::test::WriteFileBytes(file, bytes);
    MakeRequest(file, false);
    const size_t before = Chain().size();
    ASSERT_EQ(beldrecb(*st, 0, nullptr), 0);
    std::vector<std::string> users;
    const std::vector<NSTK*> chain = Chain();
    for (size_t i = before; i < chain.size(); ++i) {
      KorNotifyIndirect ind{};
      ASSERT_TRUE(KORGetNotifyIndirectInfo(chain[i]->NSTKID, &ind));
      users.push_back(korv::records::FieldText(ind.UserId));
    }
    std::vector<std::string> want = {"山田太郎", "髙橋①"};
    if (utf8) want.push_back("José");
    EXPECT_EQ(users, want);
  }
  // Eleven kanji: 22 bytes, past the field's 20.
  const fs::path file = Temp() / "request.nif";
  korv::test::WriteFileBytes(file, "mail,!監視運用管理部門担当者\nmail,j@example.com\n");
  MakeRequest(file, false);
  const size_t before = Chain().size();
  ASSERT_EQ(beldrecb(*st, 0, nullptr), 0);
  EXPECT_EQ(Chain().size(), before + 1) << "the other line is taken";
  EXPECT_TRUE(HasMessage("[mail,!監視運用管理部門担当者]への通知要求を受け付けられませんでした。")) << MessageLog();
  EXPECT_NE(DebugLog().find("mail,!監視運用管理部門担当者 - username len over...not accept."), std::string::npos)
      << DebugLog();
}

TEST_F(NifTest, LongLinesAreReadInPieces) {
  // 1022 bytes of a first piece (an unknown word), then the rest as a line.
  std::string first = "zz," + std::string(1019, 'q');
  ASSERT_EQ(first.size(), 1022u);
  ASSERT_EQ(Run(first + "mail,p@example.com\n"), 0);
  auto entries = Chain();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(NM_STR(Direct(entries[0]).u.Mail.Addr), "p@example.com");
}

}  // namespace
}  // namespace netmontest
