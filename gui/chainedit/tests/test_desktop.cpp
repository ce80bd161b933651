// The desktop item dialog with its entry and frame dialogs, and the beep
// pattern dialog: rules, checks, what OK and Cancel leave in the item (read
// back through the net and its settings file), and the tones of the test.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>

#include <cmath>

#include "chainedit_test_support.h"
#include "korv/chainedit/BeepProp.h"
#include "korv/chainedit/DTopProp.h"
#include "korv/chainedit/defNet.h"
#include "korv/chainedit/updown.h"
#include "korv/mondlg/qtext.h"
#include "netdat.h"

using namespace chainedittest;
using formstest::BoxAnswerer;
using korv::mondlg::S;

namespace {

class DesktopTest : public ChainEditTest {
 protected:
  static void Agent(bool installed) {
    ASSERT_TRUE(korv::test::DesktopAgentInstalledAt(installed ? "/opt/consolier" : "  "));
  }
  static std::unique_ptr<TKorvDesktopItemNotify> Entry(const std::string& addr, bool local = false) {
    auto n = std::make_unique<TKorvDesktopItemNotify>();
    n->Addr = addr;
    n->Local = local;
    return n;
  }
  static int Row(const TfmDesktop& dlg) {
    return dlg.lvCmnNotifyList->indexOfTopLevelItem(dlg.lvCmnNotifyList->currentItem());
  }
};

TEST_F(DesktopTest, BeepToneRendering) {
  // 1000 Hz for 100 ms, a pause of 50 ms, 30 Hz (below 37: silence) for 20 ms.
  const QByteArray pcm = RenderBeepPattern("1000,100,0,50,30,20", 8000);
  ASSERT_EQ(pcm.size(), (800 + 400 + 160) * 2);
  auto sample = [&](int i) {
    return static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) | (static_cast<uint8_t>(pcm[2 * i + 1]) << 8));
  };
  int crossings = 0;
  for (int i = 1; i < 800; ++i)
    if ((sample(i - 1) < 0) != (sample(i) < 0)) ++crossings;
  EXPECT_NEAR(crossings, 200, 4) << "two crossings a period";
  int loud = 0;
  for (int i = 800; i < 1360; ++i) loud += sample(i) != 0;
  EXPECT_EQ(loud, 0);
  EXPECT_EQ(RenderBeepPattern("1000,10,x,100", 8000).size(), 160) << "reading stops at the first text that is no number";
}

TEST_F(DesktopTest, BeepPatternDialog) {
  TfmBeepProp dlg(nullptr);
  dlg.Pattern = "3000,30,0,100,2000";
  dlg.show();
  EXPECT_EQ(dlg.trkFrequency[0]->value(), 3000);
  EXPECT_EQ(S(dlg.edtFrequency[0]->text()), "3000");
  EXPECT_EQ(S(dlg.edtContinue[1]->text()), "100");
  EXPECT_EQ(dlg.trkFrequency[2]->value(), 2000);
  EXPECT_EQ(S(dlg.edtContinue[2]->text()), "0");
  EXPECT_FALSE(dlg.edtFrequency[0]->isEnabled());
  dlg.trkFrequency[4]->setValue(1234);
  EXPECT_EQ(S(dlg.edtFrequency[4]->text()), "1234");
  EXPECT_EQ(S(dlg.edtFrequency[3]->text()), "0") << "only its own row";
  dlg.edtContinue[6]->setText("abc");
  {
    BoxAnswerer boxes;
    dlg.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("継続時間は 0 - 9999ミリ秒で指定してください"));
    EXPECT_EQ(dlg.focusWidget(), dlg.edtContinue[6]);
    EXPECT_EQ(dlg.Pattern, "3000,30,0,100,2000") << "nothing written";
  }
  dlg.edtContinue[6]->setText("10000");
  {
    BoxAnswerer boxes;
    dlg.btnOK->click();
    EXPECT_EQ(boxes.seen.size(), 1u);
  }
  dlg.edtContinue[6]->setText("9999");
  dlg.btnOK->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.Pattern, "3000,30,0,100,2000,0,0,0,1234,0,0,0,0,9999,0,0,0,0,0,0");

  // A stored text that is no number stops the filling there.
  TfmBeepProp bad(nullptr);
  bad.Pattern = "500,10,x,20,700,5";
  bad.show();
  EXPECT_EQ(bad.trkFrequency[0]->value(), 500);
  EXPECT_EQ(bad.trkFrequency[1]->value(), 0);
  EXPECT_EQ(bad.trkFrequency[2]->value(), 0);

  // The test: a pause of 300 ms, then the success box; the pattern is kept.
  TfmBeepProp test(nullptr);
  test.Pattern = "0,300";
  test.show();
  BoxAnswerer boxes;
  QElapsedTimer clock;
  clock.start();
  test.btnTest->click();
  EXPECT_GE(clock.elapsed(), 290);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("鳴動テストに成功しました"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
  EXPECT_EQ(test.Pattern, "0,300");
}

TEST_F(DesktopTest, DestinationEntriesAndTheLocalComputer) {
  Agent(false);
  TKorvNetItemDesktop item;
  item.Notifies.Add(Entry("", true));
  TfmDesktop dlg(nullptr, &item);
  dlg.show();
  EXPECT_EQ(dlg.Pages->currentIndex(), 0);
  EXPECT_EQ(S(dlg.edtCmnNotifyPortNo->text()), "39000");
  ASSERT_EQ(dlg.lvCmnNotifyList->topLevelItemCount(), 1);
  EXPECT_EQ(dlg.lvCmnNotifyList->topLevelItem(0)->text(0), U("自ｺﾝﾋﾟｭｰﾀ"));
  EXPECT_FALSE(dlg.btnCmnPropNotify->isEnabled());
  dlg.lvCmnNotifyList->setCurrentItem(dlg.lvCmnNotifyList->topLevelItem(0));
  // No agent here: the local choice is off, so OK asks for an address.
  OnShow entry("TfmDtpNotify", [](QWidget* d) {
    auto* e = static_cast<TfmDtpNotify*>(d);
    EXPECT_FALSE(e->chkNotifyLocal->isEnabled());
    EXPECT_FALSE(e->chkNotifyLocal->isChecked());
    BoxAnswerer boxes;
    e->btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("通知先を指定してください"));
    e->edtNotifyAddr->setText("pc1");
    e->btnOK->click();
  });
  dlg.btnCmnPropNotifyClick();
  EXPECT_EQ(dlg.lvCmnNotifyList->topLevelItem(0)->text(0), "pc1");
  EXPECT_TRUE(item.Notifies.Get(0)->Local) << "the item changes only on OK";

  Agent(true);
  TfmDesktop agent(nullptr, &item);
  agent.show();
  EXPECT_TRUE(agent.LocalAllowedFor(0)) << "the local entry itself";
  EXPECT_FALSE(agent.LocalAllowedFor(-1)) << "a second local entry";
  OnShow add("TfmDtpNotify", [](QWidget* d) {
    auto* e = static_cast<TfmDtpNotify*>(d);
    EXPECT_FALSE(e->chkNotifyLocal->isEnabled());
    e->edtNotifyAddr->setText("pc2");
    e->chkAllowCancel->setChecked(true);
    e->btnOK->click();
  }, 2);
  agent.btnCmnAddNotify->click();
  agent.btnCmnAddNotify->click();  // the same address twice is kept
  ASSERT_EQ(agent.lvCmnNotifyList->topLevelItemCount(), 3);
  agent.lvCmnNotifyList->setCurrentItem(agent.lvCmnNotifyList->topLevelItem(0));
  EXPECT_FALSE(agent.btnCmnUpNotify->isEnabled());
  agent.btnCmnUpNotify->click();
  EXPECT_EQ(Row(agent), 0);
  agent.btnCmnDownNotify->click();
  agent.btnCmnDownNotify->click();
  EXPECT_EQ(Row(agent), 2);
  EXPECT_FALSE(agent.btnCmnDownNotify->isEnabled());
  agent.btnCmnDownNotify->click();
  EXPECT_EQ(Row(agent), 2);
  agent.btnOK->click();
  ASSERT_EQ(item.Notifies.Count(), 3);
  EXPECT_EQ(item.Notifies.Get(0)->Addr, "pc2");
  EXPECT_TRUE(item.Notifies.Get(0)->AllowCancel);
  EXPECT_EQ(item.Notifies.Get(1)->Addr, "pc2");
  EXPECT_TRUE(item.Notifies.Get(2)->Local);
  // Deleting down to none leaves only "追加".
  TfmDesktop del(nullptr, &item);
  del.show();
  for (int i = 0; i < 3; ++i) {
    del.lvCmnNotifyList->setCurrentItem(del.lvCmnNotifyList->topLevelItem(0));
    del.btnCmnDelNotify->click();
  }
  EXPECT_EQ(del.lvCmnNotifyList->topLevelItemCount(), 0);
  for (QPushButton* b : {del.btnCmnPropNotify, del.btnCmnDelNotify, del.btnCmnUpNotify, del.btnCmnDownNotify})
    EXPECT_FALSE(b->isEnabled());
  EXPECT_TRUE(del.btnCmnAddNotify->isEnabled());
}

TEST_F(DesktopTest, LampPageRulesAndChecks) {
  TKorvNetItemDesktop item;
  item.Frame = "0,1,3";
  TfmDesktop dlg(nullptr, &item);
  dlg.show();
  EXPECT_TRUE(dlg.chkDTPFrameAll->isChecked());
  EXPECT_TRUE(dlg.chkDTPFrame[0]->isChecked());
  EXPECT_TRUE(dlg.chkDTPFrame[2]->isChecked());
  EXPECT_FALSE(dlg.chkDTPFrame[0]->isEnabled());
  EXPECT_TRUE(dlg.optDTPSwitch[0]->isChecked()) << "action none";
  dlg.Pages->setCurrentIndex(1);
  ASSERT_EQ(dlg.Pages->currentIndex(), 1);
  dlg.chkDTPFrameAll->setChecked(false);
  for (QCheckBox* c : dlg.chkDTPFrame) c->setChecked(false);
  BoxAnswerer boxes;
  // Action none with no frame passes; another action needs a frame.
  dlg.Pages->setCurrentIndex(2);
  EXPECT_EQ(dlg.Pages->currentIndex(), 2);
  dlg.Pages->setCurrentIndex(1);
  dlg.optDTPSwitch[1]->setChecked(true);  // off
  EXPECT_FALSE(dlg.edtDTPAutoOffTime->isEnabled());
  dlg.Pages->setCurrentIndex(0);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("リレー番号を指定して下さい"));
  EXPECT_EQ(dlg.Pages->currentIndex(), 1) << "the page is not left";
  dlg.chkDTPFrame[4]->setChecked(true);
  dlg.edtDTPAutoOffTime->setText("999");  // disabled: not checked
  dlg.edtDTPBeepRepeat->setText("301");   // checked with the buzzer off
  EXPECT_FALSE(dlg.chkDTPBeep->isChecked());
  dlg.btnOK->click();
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].text, U("ブザー繰返し回数は 0 - 300の値で指定してください"));
  dlg.edtDTPBeepRepeat->setText("7");
  dlg.optDTPSwitch[2]->setChecked(true);  // on: the seconds count
  EXPECT_TRUE(dlg.edtDTPAutoOffTime->isEnabled());
  dlg.btnOK->click();
  ASSERT_EQ(boxes.seen.size(), 3u);
  EXPECT_EQ(boxes.seen[2].text, U("自動消灯時間は 1 - 300秒で指定してください"));
  dlg.edtDTPAutoOffTime->setText("20");
  dlg.chkDTPMessage->setChecked(true);
  EXPECT_FALSE(dlg.btnDTPMessage->isEnabled());
  dlg.optDTPMessageFile->setChecked(true);
  EXPECT_TRUE(dlg.btnDTPMessage->isEnabled());
  dlg.edtDTPMessage->setText(" ");
  dlg.btnOK->click();
  ASSERT_EQ(boxes.seen.size(), 4u);
  EXPECT_EQ(boxes.seen[3].text, U("メッセージを指定してください"));
  dlg.edtDTPMessage->setText("a.txt+con");
  dlg.btnOK->click();
  ASSERT_EQ(boxes.seen.size(), 5u);
  EXPECT_EQ(boxes.seen[4].text, U("このファイル名は指定できません"));
  EXPECT_EQ(dlg.focusWidget(), dlg.edtDTPMessage);
  EXPECT_EQ(item.Frame, "0,1,3") << "nothing written";
  dlg.edtDTPMessage->setText("a.txt+b.txt");
  dlg.chkDTPlamp->setChecked(false);
  EXPECT_FALSE(dlg.pnlDTPFrame->isEnabled());
  dlg.chkDTPlamp->setChecked(true);
  dlg.btnOK->click();
  EXPECT_EQ(boxes.seen.size(), 5u);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(item.Frame, "5");
  EXPECT_EQ(item.Switch, 1);
  EXPECT_EQ(item.AutoOffInterval, 20);
  EXPECT_EQ(item.PlampBeepRepeat, 7);
  EXPECT_EQ(item.PlampMessageType, 1);
  EXPECT_EQ(item.PlampMessage, "a.txt+b.txt");
}

// The lamp message and the read-aloud text as the line daemon reads them:
// up to 4,096 stored bytes go into the item whole; longer is refused at OK
// on its page, with the focus on the text.
TEST_F(DesktopTest, TextsTheLineDaemonCannotReadWholeAreRefusedAtOk) {
  auto repeat = [](const char* s, int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += U(s);
    return out;
  };
  const QString text400 = U("監視") + repeat("あ", 400) + "END";
  struct Case {
    const char* name;
    QString lamp, read;
    const char* refusal;
    bool lampPage;
  } cases[] = {
      {"400 characters each", text400, text400, nullptr, false},
      {"4096 bytes each", repeat("あ", 2048), repeat("ｱ", 4096), nullptr, false},
      {"a lamp message of 4097 bytes", repeat("あ", 2048) + "x", "r", "メッセージは4096バイト以内で指定してください", true},
      {"a read-aloud text of 4097 bytes", "l", repeat("ｱ", 4097), "メッセージは4096バイト以内で指定してください", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKorvNetItemDesktop item;
    TfmDesktop dlg(nullptr, &item);
    dlg.show();
    dlg.chkDTPlamp->setChecked(true);
    dlg.optDTPSwitch[0]->setChecked(true);
    dlg.chkDTPMessage->setChecked(true);
    dlg.optDTPMessageString->setChecked(true);
    dlg.edtDTPMessage->setText(c.lamp);
    dlg.chkReadMsg->setChecked(true);
    dlg.optRMsgTypeString->setChecked(true);
    dlg.edtRMsgMessage->setText(c.read);
    dlg.edtRMsgRepeat->setText("1");
    // Each page checked as it is left, the last one at OK.
    BoxAnswerer boxes;
    for (int page : {1, 3}) dlg.Pages->setCurrentIndex(page);
    if (boxes.seen.empty()) dlg.btnOK->click();
    if (!c.refusal) {
      EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_EQ(QString::fromStdString(item.PlampMessage), c.lamp);
      EXPECT_EQ(QString::fromStdString(item.ReadMsg), c.read);
      continue;
    }
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.refusal));
    EXPECT_EQ(dlg.focusWidget(), c.lampPage ? dlg.edtDTPMessage : dlg.edtRMsgMessage);
    EXPECT_EQ(item.PlampMessage, "") << "nothing written";
    EXPECT_NE(dlg.result(), QDialog::Accepted);
  }
}

TEST_F(DesktopTest, OtherPagesChecks) {
  TKorvNetItemDesktop item;
  TfmDesktop dlg(nullptr, &item);
  dlg.show();
  struct Case {
    std::function<void()> before;  // makes the page left valid
    int page;
    std::function<void()> set;
    const char* message;
  } cases[] = {
      {[] {}, 2, [&] { dlg.chkWAVSound->setChecked(true); dlg.edtWAVRepeat->setText("0"); },
       "サウンド再生繰返し回数は 1 - 100の値で指定してください"},
      {[] {}, 2, [&] { dlg.edtWAVRepeat->setText("3"); }, "再生ファイルを指定してください"},
      {[] {}, 2, [&] { dlg.edtWAVFile->setText("sounds/nul.wav"); }, "このファイル名は指定できません"},
      {[&] { dlg.edtWAVFile->setText("bell.wav"); }, 3,
       [&] { dlg.chkReadMsg->setChecked(true); dlg.edtRMsgRepeat->setText("101"); },
       "読み上げ繰返し回数は 1 - 100の値で指定してください"},
      {[] {}, 3, [&] { dlg.edtRMsgRepeat->setText("2"); }, "メッセージを指定してください"},
      {[] {}, 3, [&] { dlg.optRMsgTypeFile->setChecked(true); dlg.edtRMsgMessage->setText("PRN"); },
       "このファイル名は指定できません"},
      {[&] { dlg.optRMsgTypeString->setChecked(true); }, 4,
       [&] { dlg.chkBeep->setChecked(true); dlg.edtBeepRepeat->setText("x"); },
       "ビープ音繰返し回数は 0 - 300の値で指定してください"},
  };
  for (const Case& c : cases) {
    c.before();
    dlg.Pages->setCurrentIndex(c.page);
    ASSERT_EQ(dlg.Pages->currentIndex(), c.page) << c.message;
    c.set();
    BoxAnswerer boxes;
    dlg.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u) << c.message;
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
  }
  dlg.edtBeepRepeat->setText("0");
  dlg.btnOK->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(item.WavFile, "bell.wav");
  EXPECT_EQ(item.SoundRepeat, 3);
  EXPECT_EQ(item.ReadMsg, "PRN") << "a text to read, not a file";
  EXPECT_EQ(item.BeepRepeat, 0);
}

TEST_F(DesktopTest, EditedFromTheWindowAndSaved) {
  TfmDefNet w;
  ASSERT_TRUE(w.OnFormCreate({"001", "0001"}));
  const int row = 6;
  ASSERT_EQ(w.lvNet->topLevelItem(row)->text(1), U("デスクトップ"));
  auto* item = dynamic_cast<TKorvNetItemDesktop*>(w.Net->Get(row));
  ASSERT_NE(item, nullptr);
  const std::string frame0 = item->Frames.Get(0)->ToCommaText();
  const std::string beep = item->BeepPattern;
  w.lvNet->topLevelItem(row)->setSelected(true);
  // Cancel: the page edits go, the frame and the pattern confirmed in
  // their own dialogs stay.
  OnShow cancel("TfmDesktop", [](QWidget* d) {
    auto* dlg = static_cast<TfmDesktop*>(d);
    dlg->edtCmnTitle->setText("changed");
    OnShow frame("TfmFrameProp", [](QWidget* f) {
      auto* fp = static_cast<TfmFrameProp*>(f);
      fp->optBmp->setChecked(true);
      BoxAnswerer boxes;
      fp->btnOK->click();
      EXPECT_EQ(boxes.seen.size(), 1u);
      fp->edtBmpFile->setText("lamp.bmp");
      fp->btnOK->click();
    });
    dlg->OnDTPFrameButtonClick(0);  // the lamp page may be off: the frame stays editable here
    OnShow pattern("TfmBeepProp", [](QWidget* b) {
      auto* bp = static_cast<TfmBeepProp*>(b);
      bp->trkFrequency[0]->setValue(440);
      bp->btnOK->click();
    });
    dlg->btnBeepPatternClick();
    dlg->btnCancel->click();
  });
  w.OnNetItemProp();
  EXPECT_EQ(item->Title, "デスクトップ");
  EXPECT_NE(item->Frames.Get(0)->ToCommaText(), frame0);
  EXPECT_EQ(item->Frames.Get(0)->FrameType, 1);
  EXPECT_EQ(item->Frames.Get(0)->FrameImage, "lamp.bmp");
  EXPECT_NE(item->BeepPattern, beep);
  OnShow ok("TfmDesktop", [](QWidget* d) {
    auto* dlg = static_cast<TfmDesktop*>(d);
    dlg->edtCmnTitle->setText(U("卓上通知"));
    dlg->edtCmnNotifyPortNo->setText("39001");
    dlg->Pages->setCurrentIndex(3);
    dlg->chkReadMsg->setChecked(true);
    dlg->edtRMsgMessage->setText(U("火災です"));
    dlg->edtRMsgRepeat->setText("4");
    dlg->btnOK->click();
  });
  w.OnNetItemProp();
  EXPECT_EQ(w.lvNet->topLevelItem(row)->text(0), U("卓上通知"));
  w.Net->UseMailConfirm = true;
  BoxAnswerer boxes;
  ASSERT_TRUE(w.WriteNet());
  TKorvNet back("001");
  back.Load(GroupFile().string(), "0001");
  auto* d = dynamic_cast<TKorvNetItemDesktop*>(back.Get(row));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Title, "卓上通知");
  EXPECT_EQ(d->NotifyPortNo, "39001");
  EXPECT_TRUE(d->UseReadMsg);
  EXPECT_EQ(d->ReadMsg, "火災です");
  EXPECT_EQ(d->ReadRepeat, 4);
  EXPECT_EQ(d->Frames.Get(0)->FrameImage, "lamp.bmp");
  EXPECT_EQ(d->BeepPattern.rfind("440,", 0), 0u) << d->BeepPattern;
}

}  // namespace
