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
