// The shared notification pages offscreen: each page's checks as a table
// (message, focus, nothing stored), and a group of the data library loaded
// into every page and stored back unchanged.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <functional>

#include "DrvProcDat.h"
#include "forms_test_support.h"
#include "korv/grppages/grppages.h"
#include "korv/test/fixture.h"

namespace {

using namespace grppages;

class GrpPages : public korv::test::KorvTest {};

struct CheckCase {
  const char* what;
  std::function<void()> arrange;
  const char* message;  // empty: the check passes
  QWidget* focus;
};

// Runs each case on a freshly loaded page.
template <class Page>
void RunChecks(Page& page, const std::function<void()>& reset, const std::vector<CheckCase>& cases) {
  page.show();
  for (const CheckCase& c : cases) {
    reset();
    c.arrange();
    formstest::BoxAnswerer boxes;
    if (QApplication::focusWidget()) QApplication::focusWidget()->clearFocus();
    const bool ok = page.Check();
    QApplication::processEvents();
    if (!*c.message) {
      EXPECT_TRUE(ok) << c.what;
      EXPECT_TRUE(boxes.seen.empty()) << c.what;
      continue;
    }
    EXPECT_FALSE(ok) << c.what;
    ASSERT_EQ(boxes.seen.size(), 1u) << c.what;
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.message)) << c.what;
    EXPECT_EQ(page.focusWidget(), c.focus) << c.what;
  }
}

TEST_F(GrpPages, TelBellChecksInOrder) {
  TelBellPage p(nullptr, nullptr);
  TKorvDpNotify n;
  auto reset = [&] {
    n.UseTel = n.UseBell = true;
    n.TelNo = "0311112222";
    n.BellNo = "0901";
    n.BellMsgType = 2;
    p.Load(n);
  };
  std::vector<CheckCase> cases = {
      {"all good", [] {}, "", nullptr},
      {"two numbers", [&] { p.edtTelNo->setText("1+2"); }, "", nullptr},
      {"one and a plus", [&] { p.edtTelNo->setText("1+"); }, "", nullptr},
      {"letters pass", [&] { p.edtTelNo->setText("abc"); }, "", nullptr},
      {"blank number", [&] { p.edtTelNo->setText("  "); }, "電話番号を指定して下さい", p.edtTelNo},
      {"empty middle", [&] { p.edtTelNo->setText("1++2"); }, "電話番号が不正です", p.edtTelNo},
      {"four numbers", [&] { p.edtTelNo->setText("1+2+3+4"); }, "電話番号が不正です", p.edtTelNo},
      {"four files", [&] { p.edtTelMsg->setText("a+b+c+d"); }, "指定できるファイルは 3つまでです", p.edtTelMsg},
      {"no sms number", [&] { p.edtBellNo->clear(); }, "SMS番号を指定して下さい", p.edtBellNo},
      {"sms four", [&] { p.edtBellNo->setText("1+2+3+4"); }, "SMS番号が不正です", p.edtBellNo},
      {"sms files", [&] { p.optBellmsg_File->setChecked(true), p.edtBellMsg->setText("a+b+c+d"); },
       "指定できるファイルは 3つまでです", p.edtBellMsg},
      {"sms text four", [&] { p.edtBellMsg->setText("a+b+c+d"); }, "", nullptr},
      {"code ok", [&] { p.optBellMsg_Code->setChecked(true), p.edtBellMsg->setText("12*#"); }, "", nullptr},
      {"code empty", [&] { p.optBellMsg_Code->setChecked(true), p.edtBellMsg->clear(); }, "", nullptr},
      {"code letter", [&] { p.optBellMsg_Code->setChecked(true), p.edtBellMsg->setText("12a"); },
       "SMSメッセージが不正です", p.edtBellMsg},
      {"tel off", [&] { p.chkSendTel->setChecked(false), p.edtTelNo->clear(); }, "", nullptr},
  };
  RunChecks(p, reset, cases);
}

TEST_F(GrpPages, MailAgentChecksInOrderBothForms) {
  MailAgentPage list(nullptr, true), edits(nullptr, false);
  TKorvDpNotify n;
  bool use = true;
  std::string addr = "a@example.com", file;
  TKorvDrvmonMailList mails;
  auto resetList = [&] {
    n.UseCatcher = true;
    n.CatcherAddress = "192.0.2.1";
    list.Load(n, {&use, &mails, nullptr, nullptr});
  };
  RunChecks(list, resetList,
            {{"no destination", [] {}, "メール宛先を指定して下さい", list.btnMailAdd},
             {"mail off", [&] { list.chkSendMail->setChecked(false); }, "", nullptr}});
  mails.Add(std::make_unique<TKorvDrvmonMail>())->Address = "x@example.com";
  auto reset = [&] {
    n.UseCatcher = true;
    n.CatcherAddress = "192.0.2.1";
    n.CatcherNo = "";
    edits.Load(n, {&use, nullptr, &addr, &file});
  };
  RunChecks(edits, reset,
            {{"all good", [] {}, "", nullptr},
             {"no address", [&] { edits.edtMailAddr->clear(); }, "メール宛先を指定して下さい", edits.edtMailAddr},
             {"address empty entry", [&] { edits.edtMailAddr->setText("a++b"); }, "メール宛先が不正です",
              edits.edtMailAddr},
             {"mail files", [&] { edits.edtMailFile->setText("a+b+c+d"); }, "指定できるファイルは 3つまでです",
              edits.edtMailFile},
             {"agent neither", [&] { edits.edtAgentAddr->clear(); },
              "ネットワークアドレスまたは回線番号を指定して下さい", edits.edtAgentAddr},
             {"line only", [&] { edits.edtAgentAddr->clear(), edits.edtAgentNo->setText("1"); }, "", nullptr},
             {"agent addr", [&] { edits.edtAgentAddr->setText("a+ +b"); }, "ｴｰｼﾞｪﾝﾄのﾈｯﾄﾜｰｸｱﾄﾞﾚｽが不正です",
              edits.edtAgentAddr},
             {"agent line", [&] { edits.edtAgentNo->setText("1+2+3+4"); }, "ｴｰｼﾞｪﾝﾄの回線番号が不正です",
              edits.edtAgentNo},
             {"agent files", [&] { edits.edtAgentFile->setText("a+b+c+d"); }, "指定できるファイルは 3つまでです",
              edits.edtAgentFile}});
}

TEST_F(GrpPages, NetChecksInOrder) {
  NetPage p(nullptr, true);
  TKorvDpNotify n;
  auto reset = [&] {
    n.UseNet = true;
    n.NetID = "0001";
    n.NetBellMsgType = 2;
    p.Load(n);
  };
  RunChecks(p, reset,
            {{"good", [] {}, "", nullptr},
             {"9998", [&] { p.edtNetID->setText("9998"); }, "", nullptr},
             {"0000", [&] { p.edtNetID->setText("0000"); }, "連絡網IDには0001 - 9998の数値を指定して下さい", p.edtNetID},
             {"9999", [&] { p.edtNetID->setText("9999"); }, "連絡網IDには0001 - 9998の数値を指定して下さい", p.edtNetID},
             {"three", [&] { p.edtNetID->setText("001"); }, "連絡網IDには0001 - 9998の数値を指定して下さい", p.edtNetID},
             {"tel files", [&] { p.edtNetTelMsg->setText("a+b+c+d"); }, "指定できるファイルは 3つまでです",
              p.edtNetTelMsg},
             {"sms files", [&] { p.optNetBellMsg_File->setChecked(true), p.edtNetBellMsg->setText("a+b+c+d"); },
              "指定できるファイルは 3つまでです", p.edtNetBellMsg},
             {"sms code", [&] { p.optNetBellMsg_Code->setChecked(true), p.edtNetBellMsg->setText("x"); },
              "SMSメッセージが不正です", p.edtNetBellMsg},
             {"mail files", [&] { p.edtNetMailFile->setText("a+b+c+d"); }, "指定できるファイルは 3つまでです",
              p.edtNetMailFile},
             {"agent files", [&] { p.edtNetAgentFile->setText("a+b+c+d"); }, "指定できるファイルは 3つまでです",
              p.edtNetAgentFile},
             {"notify two", [&] { p.edtNetNotifyID->setText("12"); }, "通知IDは半角数字４桁で指定してください",
              p.edtNetNotifyID},
             {"notify four", [&] { p.edtNetNotifyID->setText("1234"); }, "", nullptr},
             {"net off", [&] { p.chkSendNet->setChecked(false), p.edtNetID->clear(); }, "", nullptr}});
}

TEST_F(GrpPages, PLampChecksAndRelays) {
  PLampPage p(nullptr);
  TKorvDpNotify n;
  auto reset = [&] {
    n.UsePLamp = true;
    n.RelayNo = "0";
    n.PLampInterval = 60;
    p.Load(n);
  };
  RunChecks(p, reset,
            {{"good", [] {}, "", nullptr},
             {"remote no place", [&] { p.chkPlampRemote->click(); }, "場所を指定して下さい",
              p.edtPlampRemoteAddr},
             {"no relay", [&] { p.chkPlampRelayAll->setChecked(false); }, "リレー番号を指定して下さい",
              p.chkPlampRelayAll},
             {"1 s", [&] { p.edtPlampAutoOffInterval->setText("1"); }, "", nullptr},
             {"300 s", [&] { p.edtPlampAutoOffInterval->setText("300"); }, "", nullptr},
             {"0 s", [&] { p.edtPlampAutoOffInterval->setText("0"); }, "自動消灯時間は1 - 300秒で指定してください",
              p.edtPlampAutoOffInterval},
             {"301 s off", [&] { p.optPlampOff->setChecked(true), p.edtPlampAutoOffInterval->setText("301"); },
              "自動消灯時間は1 - 300秒で指定してください", p.edtPlampAutoOffInterval},
             {"no number", [&] { p.edtPlampAutoOffInterval->setText("x"); },
              "自動消灯時間は1 - 300秒で指定してください", p.edtPlampAutoOffInterval}});

  struct Relay {
    const char* stored;
    bool all;
    std::vector<int> on;
    const char* back;
  } relays[] = {{"0", true, {}, "0"}, {"1,3,16", false, {1, 3, 16}, "1,3,16"},
                {"3,1,x,17", false, {1, 3}, "1,3"}, {"", false, {}, ""}};
  for (const Relay& r : relays) {
    n.RelayNo = r.stored;
    p.Load(n);
    EXPECT_EQ(p.chkPlampRelayAll->isChecked(), r.all) << r.stored;
    for (int i = 1; i <= 16; ++i)
      EXPECT_EQ(p.chkRelay[i - 1]->isChecked(), std::count(r.on.begin(), r.on.end(), i) > 0) << r.stored << i;
    TKorvDpNotify out;
    p.Store(out);
    EXPECT_EQ(out.RelayNo, r.back) << r.stored;
  }
  // All wins over single boxes; the converter empties the password.
  p.chkRelay[4]->setChecked(true);
  p.chkPlampRelayAll->setChecked(true);
  p.edtPlampRemotePass->setText("secret");
  p.chkSendPLamp->setChecked(true);
  p.chkSendPLampClick();
  if (!p.chkPlampRemote->isChecked()) p.chkPlampRemote->click();
  p.optPlampRemoteConv->click();
  TKorvDpNotify out;
  p.Store(out);
  EXPECT_EQ(out.RelayNo, "0");
  EXPECT_EQ(TKorvCrypt().Decode(out.PLampPass), "");
}

TEST_F(GrpPages, OtherChecksAndCommandList) {
  OtherPage p(nullptr, true);
  TKorvDpNotify n;
  auto reset = [&] {
    n.UseFax = true;
    n.FaxNo = "1";
    n.UseCommand = false;
    n.ExeMethod = 1;
    p.Load(n);
  };
  RunChecks(p, reset,
            {{"good", [] {}, "", nullptr},
             {"no fax", [&] { p.edtFaxNo->clear(); }, "FAX番号を指定して下さい", p.edtFaxNo},
             {"four fax", [&] { p.edtFaxNo->setText("1+2+3+4"); }, "FAX番号が不正です", p.edtFaxNo},
             {"empty fax entry", [&] { p.edtFaxNo->setText("1++2"); }, "", nullptr},
             {"no command", [&] { p.chkExeCmd->setChecked(true); }, "コマンドを指定して下さい", p.edtCmdName}});

  reset();
  p.chkExeCmd->setChecked(true);
  formstest::BoxAnswerer boxes;
  for (int i = 0; i < 6; ++i) {
    p.edtCmdName->setText(QString("/bin/c%1").arg(i));
    p.edtCmdParm->setText(i == 2 ? "" : "-x");
    p.btnAddCmdClick();
  }
  QApplication::processEvents();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("実行コマンドの指定は５つまでです"));
  ASSERT_EQ(p.lvCmdList->topLevelItemCount(), 5);
  p.lvCmdList->setCurrentItem(p.lvCmdList->topLevelItem(2));
  p.btnUpCmdClick();
  p.lvCmdList->setCurrentItem(p.lvCmdList->topLevelItem(4));
  p.btnDelCmdClick();
  TKorvDpNotify out;
  p.Store(out);
  ASSERT_EQ(out.CommandList.Count(), 4);
  EXPECT_EQ(out.CommandList[0]->Command, "/bin/c0");
  EXPECT_EQ(out.CommandList[1]->Command, "/bin/c2");
  EXPECT_EQ(out.CommandList[1]->Parameter, "");
  EXPECT_EQ(out.CommandList[2]->Command, "/bin/c1");
  EXPECT_EQ(out.ExeMethod, 1);
}

// A group of the hand-written file through every page and back.
TEST_F(GrpPages, HandGroupThroughEveryPageUnchanged) {
  const std::string folder = (Install() / "lib" / "DrvMon").string();
  std::filesystem::create_directories(folder);
  korv::test::WriteFileBytes(std::filesystem::path(folder) / "DrvMon.dat",
                             korv::test::ReadFileBytes(std::filesystem::path(KORV_DRVPROCDAT_FIXTURES) / "drv_hand.dat"));
  TKorvCalender().SaveToFile(KorvJoinPath(folder, "CAL0042.cal"));
  TKorvMonSchedule().SaveToFile(KorvJoinPath(folder, "SCH0042.sch"));
  TKorvStoreTurn turn(kDrvMonRecord);  // one writer: its loads and saves in one turn
  TKorvDrvmonGrp g(folder);
  g.Load("0042");
  const TKorvCrypt crypt;
  g.CatcherPassword = crypt.Encode("agentpw");
  g.PLampPass = crypt.Encode("lamppw");
  g.PwSourcePass = crypt.Encode("powerpw");
  g.BellCorp.clear();  // no SMS services on this installation
  g.PLampType = 1;     // a converter lamp keeps no password

  TelBellPage tel(nullptr, nullptr);
  MailAgentPage mail(nullptr, true);
  NetPage net(nullptr, true);
  PLampPage lamp(nullptr);
  PwSourcePage power(nullptr);
  OtherPage other(nullptr, true);
  const MailFields mf{&g.UseMail, &g.MailList, nullptr, nullptr};
  const NetBoardFields nb{&g.NetBoardMsg, &g.NetBoardMsgType};
  const MessengerFields ms{&g.UseMessenger, &g.MessengerTo};
  tel.Load(g), mail.Load(g, mf), net.Load(g, nb), lamp.Load(g), power.Load(g), other.Load(g, ms);

  TKorvDrvmonGrp back(folder);
  back.Assign(g);
  const MailFields bmf{&back.UseMail, &back.MailList, nullptr, nullptr};
  const NetBoardFields bnb{&back.NetBoardMsg, &back.NetBoardMsgType};
  const MessengerFields bms{&back.UseMessenger, &back.MessengerTo};
  tel.Store(back), mail.Store(back, bmf), net.Store(back, bnb), lamp.Store(back), power.Store(back);
  other.Store(back, bms);
  // Enciphering is not one-to-one: compare the deciphered passwords and
  // then everything else through the file form.
  EXPECT_EQ(crypt.Decode(back.CatcherPassword), "agentpw");
  EXPECT_EQ(crypt.Decode(back.PLampPass), "lamppw");
  EXPECT_EQ(crypt.Decode(back.PwSourcePass), "powerpw");
  back.CatcherPassword = g.CatcherPassword, back.PLampPass = g.PLampPass, back.PwSourcePass = g.PwSourcePass;
  g.Save();
  const std::string before = korv::test::ReadFileBytes(std::filesystem::path(folder) / "DrvMon.dat");
  back.Section = g.Section;
  back.CalendarFile = g.CalendarFile, back.ScheduleFile = g.ScheduleFile;
  back.Save();
  EXPECT_EQ(korv::test::ReadFileBytes(std::filesystem::path(folder) / "DrvMon.dat"), before);
}

}  // namespace

namespace {

Options FileMonitorOptions() {
  Options o;
  o.detectedFile = true;
  o.formChecks = false;
  o.addressBytes = true;
  o.lampTimeWhenLit = true;
  return o;
}

// The stored message kinds and attachments of a file monitor group.
struct Kinds {
  int32_t MailType = 0, MailFileAttach = 0, CatcherType = 0, AgentFileAttach = 0;
  int32_t NetMailType = 0, NetCatchType = 0, NetFileAttach = 0, NetBoardMsgType = 0;
  FileKinds Fields() {
    return {&MailType, &MailFileAttach, &CatcherType, &AgentFileAttach, &NetMailType, &NetCatchType, &NetFileAttach};
  }
};

// The detected file's contents as the message, and its attachment: chosen
// and stored where a file is detected (creation, update); for deletion and
// deadline groups the contents options are disabled, a stored contents
// code comes back as the file code, and the attachment rows are disabled
// but keep their stored choice.
TEST_F(GrpPages, DetectedFileChoicesFollowTheMonitoringKind) {
  const Options o = FileMonitorOptions();
  TelBellPage tel(nullptr, nullptr, o);
  MailAgentPage mail(nullptr, false, o);
  NetPage net(nullptr, true, o);
  for (QWidget* w : std::initializer_list<QWidget*>{&tel, &mail, &net}) w->show();
  struct Case {
    int kind;
    bool contents;  // the contents codes come back
  } cases[] = {{0, true}, {1, true}, {2, false}, {4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TKorvDpNotify n;
    n.UseBell = n.UseCatcher = n.UseNet = true;
    n.BellMsgType = 3, n.NetBellMsgType = 3;
    bool useMail = true;
    std::string addr = "a@example.org", file = "/m.txt";
    Kinds k;
    k.MailType = k.CatcherType = k.NetMailType = k.NetCatchType = 1;
    k.MailFileAttach = 2, k.AgentFileAttach = 1, k.NetFileAttach = 2, k.NetBoardMsgType = 2;
    std::string board = "/b.txt";
    const MailFields mf{&useMail, nullptr, &addr, &file};
    const NetBoardFields nb{&board, &k.NetBoardMsgType};
    tel.SetMonitorKind(c.kind), mail.SetMonitorKind(c.kind), net.SetMonitorKind(c.kind);
    tel.Load(n), mail.Load(n, mf, k.Fields()), net.Load(n, nb, k.Fields());

    EXPECT_EQ(tel.optBellMsg_Hit->isChecked(), c.contents);
    EXPECT_EQ(tel.optBellMsg_Hit->isEnabled(), c.contents);
    EXPECT_EQ(mail.optMailHit->isEnabled(), c.contents);
    EXPECT_EQ(net.optNetBoardHit->isEnabled(), c.contents);
    EXPECT_EQ(net.optNetBoardFile->isChecked(), !c.contents);
    // The message field and its button serve files and texts only.
    EXPECT_EQ(tel.edtBellMsg->isEnabled(), !c.contents);
    EXPECT_EQ(mail.btnMailFile->isEnabled(), !c.contents);
    EXPECT_EQ(net.edtNetAgentFile->isEnabled(), !c.contents);
    for (QRadioButton* r : {mail.optMailAttach[2], mail.optAgentAttach[1], net.optNetAttach[2]}) {
      EXPECT_TRUE(r->isChecked()) << r->objectName().toStdString();
      EXPECT_EQ(r->isEnabled(), c.contents) << r->objectName().toStdString();
    }
    EXPECT_TRUE(net.edtNetID->isEnabled());

    TKorvDpNotify out;
    Kinds back;
    std::string board2;
    const NetBoardFields nb2{&board2, &back.NetBoardMsgType};
    bool use2 = false;
    std::string addr2, file2;
    const MailFields mf2{&use2, nullptr, &addr2, &file2};
    tel.Store(out), mail.Store(out, mf2, back.Fields()), net.Store(out, nb2, back.Fields());
    const int contents = c.contents ? 1 : 0;
    EXPECT_EQ(out.BellMsgType, c.contents ? 3 : 0);
    EXPECT_EQ(out.NetBellMsgType, c.contents ? 3 : 0);
    EXPECT_EQ(back.MailType, contents);
    EXPECT_EQ(back.CatcherType, contents);
    EXPECT_EQ(back.NetMailType, contents);
    EXPECT_EQ(back.NetCatchType, contents);
    EXPECT_EQ(back.NetBoardMsgType, c.contents ? 2 : 1);
    EXPECT_EQ(back.MailFileAttach, 2);
    EXPECT_EQ(back.AgentFileAttach, 1);
    EXPECT_EQ(back.NetFileAttach, 2);
  }
  // Choosing the contents by hand takes the field and the button away.
  tel.SetMonitorKind(0), net.SetMonitorKind(0);
  tel.optBellmsg_File->click();
  EXPECT_TRUE(tel.btnBellMsgFile->isEnabled());
  tel.optBellMsg_String->click();
  EXPECT_TRUE(tel.edtBellMsg->isEnabled());
  EXPECT_FALSE(tel.btnBellMsgFile->isEnabled());
  tel.optBellMsg_Hit->click();
  EXPECT_FALSE(tel.edtBellMsg->isEnabled());
  net.optNetBoardChar->click();
  EXPECT_TRUE(net.edtBoardMsg->isEnabled());
  EXPECT_FALSE(net.btnNetBoardFile->isEnabled());
  // Switching a medium off and on again re-applies the rules.
  net.chkSendNet->click();
  EXPECT_FALSE(net.optNetMailHit->isEnabled());
  EXPECT_FALSE(net.optNetAttach[0]->isEnabled());
  net.chkSendNet->click();
  EXPECT_TRUE(net.optNetAttach[0]->isEnabled());
  // The driver's pages offer none of it.
  TelBellPage plain(nullptr, nullptr);
  EXPECT_EQ(plain.optBellMsg_Hit, nullptr);
  EXPECT_EQ(plain.findChild<QRadioButton*>("optBellMsg_Hit"), nullptr);
}

// The file monitor's pages test numbers and ids only for being given, the
// file counts of the message kinds that use files, and the lamp's time only
// when it is to light.
TEST_F(GrpPages, FileMonitorChecksTestPresenceAndFileCounts) {
  const Options o = FileMonitorOptions();
  {
    TelBellPage p(nullptr, nullptr, o);
    TKorvDpNotify n;
    auto reset = [&] {
      n.UseTel = n.UseBell = true;
      n.TelNo = "0311112222", n.BellNo = "0901", n.BellMsgType = 2;
      p.Load(n);
    };
    RunChecks(p, reset,
              {{"empty middle", [&] { p.edtTelNo->setText("1++2"); }, "", nullptr},
               {"four numbers", [&] { p.edtTelNo->setText("1+2+3+4"); }, "", nullptr},
               {"blank number", [&] { p.edtTelNo->setText(" "); }, "電話番号を指定して下さい", p.edtTelNo},
               {"sms code of letters", [&] { p.optBellMsg_Code->setChecked(true), p.edtBellMsg->setText("x"); }, "",
                nullptr},
               {"sms contents, four", [&] { p.optBellMsg_Hit->setChecked(true), p.edtBellMsg->setText("a+b+c+d"); },
                "", nullptr},
               {"sms files", [&] { p.optBellmsg_File->setChecked(true), p.edtBellMsg->setText("a+b+c+d"); },
                "指定できるファイルは 3つまでです", p.edtBellMsg}});
  }
  {
    MailAgentPage p(nullptr, false, o);
    TKorvDpNotify n;
    bool use = true;
    std::string addr, file;
    Kinds k;
    auto reset = [&] {
      addr = "a@b", file = "", k.MailType = 0, k.CatcherType = 0;
      n.UseCatcher = true, n.CatcherAddress = "10.0.0.1";
      p.Load(n, {&use, nullptr, &addr, &file}, k.Fields());
    };
    RunChecks(p, reset,
              {{"address form", [&] { p.edtMailAddr->setText("a++b"); }, "", nullptr},
               {"no address", [&] { p.edtMailAddr->clear(); }, "メール宛先を指定して下さい", p.edtMailAddr},
               {"mail files", [&] { p.edtMailFile->setText("a+b+c+d"); }, "指定できるファイルは 3つまでです",
                p.edtMailFile},
               {"mail contents", [&] { p.optMailHit->setChecked(true), p.edtMailFile->setText("a+b+c+d"); }, "",
                nullptr},
               {"agent form", [&] { p.edtAgentNo->setText("1++2"); }, "", nullptr},
               {"agent files", [&] { p.edtAgentFile->setText("a+b+c+d"); }, "指定できるファイルは 3つまでです",
                p.edtAgentFile},
               {"agent contents", [&] { p.optAgentHit->setChecked(true), p.edtAgentFile->setText("a+b+c+d"); }, "",
                nullptr}});
  }
  {
    NetPage p(nullptr, true, o);
    TKorvDpNotify n;
    std::string board;
    Kinds k;
    auto reset = [&] {
      n.UseNet = true, n.NetID = "0001", n.NetBellMsgType = 2;
      board.clear(), k.NetBoardMsgType = 1;
      p.Load(n, {&board, &k.NetBoardMsgType}, k.Fields());
    };
    RunChecks(p, reset,
              {{"any id", [&] { p.edtNetID->setText("0000"); }, "", nullptr},
               {"no id", [&] { p.edtNetID->setText("  "); }, "連絡網IDには0001 - 9998の数値を指定して下さい",
                p.edtNetID},
               {"notify id form", [&] { p.edtNetNotifyID->setText("12"); }, "", nullptr},
               {"board files", [&] { p.edtBoardMsg->setText("a+b+c+d"); }, "指定できるファイルは 3つまでです",
                p.edtBoardMsg},
               {"board text", [&] { p.optNetBoardChar->setChecked(true), p.edtBoardMsg->setText("a+b+c+d"); }, "",
                nullptr},
               {"mail contents", [&] { p.optNetMailHit->setChecked(true), p.edtNetMailFile->setText("a+b+c+d"); },
                "", nullptr},
               {"agent files", [&] { p.edtNetAgentFile->setText("a+b+c+d"); }, "指定できるファイルは 3つまでです",
                p.edtNetAgentFile}});
  }
  {
    PLampPage p(nullptr, o);
    TKorvDpNotify n;
    auto reset = [&] {
      n.UsePLamp = true, n.RelayNo = "0", n.PLampInterval = 60, n.PLampOn = 1;
      p.Load(n);
    };
    RunChecks(p, reset,
              {{"301 s lit", [&] { p.edtPlampAutoOffInterval->setText("301"); },
                "自動消灯時間は1 - 300秒で指定してください", p.edtPlampAutoOffInterval},
               {"301 s off", [&] { p.optPlampOff->setChecked(true), p.edtPlampAutoOffInterval->setText("301"); }, "",
                nullptr},
               {"no number, on and off",
                [&] { p.optPlampOnOff->setChecked(true), p.edtPlampAutoOffInterval->setText("x"); }, "", nullptr}});
  }
  {
    OtherPage p(nullptr, true, o);
    TKorvDpNotify n;
    auto reset = [&] {
      n.UseFax = true, n.FaxNo = "1";
      p.Load(n);
    };
    RunChecks(p, reset,
              {{"four fax", [&] { p.edtFaxNo->setText("1+2+3+4"); }, "", nullptr},
               {"no fax", [&] { p.edtFaxNo->clear(); }, "FAX番号を指定して下さい", p.edtFaxNo}});
  }
}

// The driver monitor's destination list: the dialog's OK adds or changes a
// row, its cancel leaves the list, delete takes the selected rows, and the
// store writes the rows in their order.
TEST_F(GrpPages, MailDestinationListEditsThroughItsDialog) {
  MailAgentPage p(nullptr, true);
  p.show();
  TKorvDpNotify n;
  bool use = true;
  TKorvDrvmonMailList mails;
  for (const char* a : {"a@example.com", "b@example.com"}) mails.Add(std::make_unique<TKorvDrvmonMail>())->Address = a;
  p.Load(n, {&use, &mails, nullptr, nullptr});
  auto rows = [&p] {
    std::vector<std::string> out;
    for (int i = 0; i < p.lvMailList->topLevelItemCount(); ++i)
      out.push_back(p.lvMailList->topLevelItem(i)->text(0).toStdString() + "|" +
                    p.lvMailList->topLevelItem(i)->text(1).toStdString());
    return out;
  };
  ASSERT_EQ(rows(), (std::vector<std::string>{"a@example.com|", "b@example.com|"}));

  formstest::DialogDriver driver;
  driver.Expect("fmMailProp", [](QWidget* w) {
    auto* d = static_cast<MailPropDialog*>(w);
    d->edtMailAddr->setText("c@example.com");
    d->edtMailFile->setText("c.txt");
    d->btnOK->click();
  });
  driver.Expect("fmMailProp", [](QWidget* w) {
    auto* d = static_cast<MailPropDialog*>(w);
    d->edtMailAddr->setText("never@example.com");
    d->btnCancel->click();
  });
  p.btnMailAdd->click();
  p.btnMailAdd->click();
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(rows(), (std::vector<std::string>{"a@example.com|", "b@example.com|", "c@example.com|c.txt"}));

  // Properties open the selected row; a cancel changes nothing.
  p.lvMailList->setCurrentItem(p.lvMailList->topLevelItem(1));
  driver.Expect("fmMailProp", [](QWidget* w) {
    auto* d = static_cast<MailPropDialog*>(w);
    EXPECT_EQ(d->edtMailAddr->text(), "b@example.com");
    d->edtMailAddr->setText("b2@example.com");
    d->btnOK->click();
  });
  driver.Expect("fmMailProp", [](QWidget* w) {
    auto* d = static_cast<MailPropDialog*>(w);
    d->edtMailAddr->setText("lost@example.com");
    d->btnCancel->click();
  });
  p.btnMailProp->click();
  p.btnMailProp->click();
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(rows(), (std::vector<std::string>{"a@example.com|", "b2@example.com|", "c@example.com|c.txt"}));

  p.lvMailList->setCurrentItem(p.lvMailList->topLevelItem(0));
  p.btnMailDel->click();
  EXPECT_EQ(rows(), (std::vector<std::string>{"b2@example.com|", "c@example.com|c.txt"}));

  TKorvDrvmonMailList stored;
  p.Store(n, {&use, &stored, nullptr, nullptr});
  ASSERT_EQ(stored.Count(), 2);
  EXPECT_EQ(stored[0]->Address, "b2@example.com");
  EXPECT_EQ(stored[1]->Address, "c@example.com");
  EXPECT_EQ(stored[1]->MessageFile, "c.txt");
  // The loaded list is the page's copy, not the caller's.
  EXPECT_EQ(mails[1]->Address, "b@example.com");
}

// Edits whose stored form has a byte limit take that many CP932 bytes:
// a kanji counts two, a letter one.
TEST_F(GrpPages, ByteLimitsCountTheStoredBytes) {
  MailAgentPage fileMail(nullptr, false, FileMonitorOptions());
  MailAgentPage procMail(nullptr, false);
  NetPage net(nullptr, true);
  OtherPage other(nullptr, true);
  TKorvDrvmonMail entry;
  MailPropDialog prop(nullptr, &entry);
  struct Case {
    const char* what;
    QLineEdit* edit;
    int bytes;
    bool inBytes;  // false: a character limit
  } cases[] = {
      {"file mail address", fileMail.edtMailAddr, 256, true},
      {"process mail address", procMail.edtMailAddr, 256, false},
      {"net voice files", net.edtNetTelMsg, 520, true},
      {"net mail files", net.edtNetMailFile, 520, true},
      {"net agent files", net.edtNetAgentFile, 520, true},
      {"messenger", other.edtMsgSend, 256, true},
      {"destination address", prop.edtMailAddr, 256, true},
      {"destination file", prop.edtMailFile, 520, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit->clear();
    c.edit->insert(QString(c.bytes, QChar(0x6F22)));  // 漢 times the limit
    EXPECT_EQ(c.edit->text().size(), c.inBytes ? c.bytes / 2 : c.bytes);
    c.edit->clear();
    c.edit->insert(QString(c.bytes + 3, QChar('a')));
    EXPECT_EQ(c.edit->text().size(), c.bytes);
  }
}

}  // namespace
