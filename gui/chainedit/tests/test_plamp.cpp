// The patrol-lamp item dialogs: the argument vectors of the lamp tests, the
// enable rules and checks of each dialog, what OK writes (read back through
// the net file), and the tests run by the real lamp commands against their
// simulators and the ISA unit behind a real remote shell daemon.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "chainedit_test_support.h"
#include "devsim/devsim.h"
#include "korv/chainedit/PLProp.h"
#include "korv/chainedit/PLPropEx.h"
#include "korv/chainedit/PLPropExIsa.h"
#include "korv/chainedit/PLPropExNH.h"
#include "korv/chainedit/PLPropExRelay.h"
#include "korv/chainedit/defNet.h"
#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/devrun.h"
#include "korv/chainedit/itemdlg.h"
#include "korv/chainedit/updown.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "netdat.h"
#include "rshpeer/rshpeer.h"

using namespace chainedittest;
using formstest::BoxAnswerer;
using korv::mondlg::S;
using Args = std::vector<std::string>;

namespace {

// Starts each test with converter maker 1 and puts the time limit for device runs back afterwards.
// The helpers build relay items and split a lamp command into its program and its arguments, so
// the tests can compare both exactly.
class LampTest : public ChainEditTest {
 protected:
  void SetUp() override {
    ChainEditTest::SetUp();
    Converter(1);
  }
  void TearDown() override {
    // The limit is set through a free function and outlives a test. Restoring it here also works
    // when an ASSERT ends the test that lowered it.
    korv::chainedit::SetDeviceRunBoundMs(korv::chainedit::kDeviceRunBoundMs);
    ChainEditTest::TearDown();
  }
  // Kind 2 is the PATLITE converter and 3 the ISA one. ASSERT needs a function returning void; a
  // failure leaves this helper but not the test that called it.
  static void Converter(int kind) { ASSERT_TRUE(korv::test::UseConverterMaker(kind)); }
  // The program's arguments without the program.
  static Args Tail(const TKorvLampCommand& c) { return Args(c.Argv.begin() + 1, c.Argv.end()); }
  std::string Program(const char* name) const { return (Install() / "program" / name).string(); }
  // Puts the built commands where Program() looks for them. They are links, so a test can remove
  // one without touching the built program. Tests that only compare arguments do not need them.
  void LinkPrograms() {
    fs::create_directories(Install() / "program");
    for (const char* p : {"nhlampdrv", "isarelaylib", "netlampcmd", "lampmancmd"})
      fs::create_symlink(korv::test::BuiltProgram(p), Install() / "program" / p);
  }
  // relays is a comma-separated list of numbers from 1, or 0 for all relays. sw is 0 for off, 1
  // for on and 2 for on-and-off. PLampType keeps its preset 0.
  static std::unique_ptr<TKorvNetItemPLanp> Relay(const std::string& relays, int sw) {
    auto l = std::make_unique<TKorvNetItemPLanp>();
    l->RelayNo = relays;
    l->Action = sw;
    return l;
  }
};

TEST_F(LampTest, ControlMethodTextAndAutoOff) {
  TKorvNetItemPLanp lamp;
  EXPECT_EQ(ControlMethodText(lamp), "全て点灯。");
  // Type 3 is the NH lamp, whose preset digits 20000 switch red on.
  lamp.PLampType = 3;
  lamp.EnableAutoOff = true;
  lamp.AutoOffTime = 3;
  EXPECT_EQ(ControlMethodText(lamp), "赤を点灯。自動的に3秒で消灯する。");
  // EnableAutoOff stays set, but the sentence about the automatic switch-off goes away because no
  // lamp is lit.
  lamp.NHLamp = "10000";  // only off: nothing to switch off later
  lamp.NoWaitOfAction = true;
  EXPECT_EQ(ControlMethodText(lamp), "赤を消灯。動作の完了を待たない。");
  lamp.NHBuzzer = "2";
  EXPECT_TRUE(AutoOffApplies(lamp));
  lamp.PLampType = 4;
  // For type 4 the value 1 means buzzer off, the same value the all-off command sends. With the
  // lamp digits still at 10000 nothing is left to switch off until a sound is played.
  lamp.NHBuzzer = "1";
  EXPECT_FALSE(AutoOffApplies(lamp));
  lamp.SoundAction = 2;
  EXPECT_TRUE(AutoOffApplies(lamp));
  auto relay = Relay("0", 2);
  relay->EnableAutoOff = true;
  EXPECT_FALSE(AutoOffApplies(*relay)) << "on-and-off is not switched off later";
}

TEST_F(LampTest, TestCommandsOfEachModel) {
  TKorvNetItemPLanp nh;
  nh.PLampType = 3;
  nh.IsRemote = true;
  nh.RemoteType = 2;
  // Host and port share one text and are split at the colon into -l and -p.
  nh.Location = "192.168.1.20:10000";
  // The digits stand for red, yellow, green, blue and white. 0 leaves the colour out of the
  // command, 1 is off, 2 on, 3 and 4 the two blink patterns. So 01234 further down gives no -red
  // argument and ends with -white blink2.
  nh.NHLamp = "20000";
  // The stored buzzer value is one above the command's pattern: 3 becomes -buzzer 2.
  nh.NHBuzzer = "3";
  EXPECT_EQ(BuildLampTestCommand(nh, false).Argv[0], Program("nhlampdrv"));
  EXPECT_EQ(Tail(BuildLampTestCommand(nh, false)), (Args{"-l", "192.168.1.20", "-p", "10000", "-red", "on", "-buzzer", "2"}));
  // The off command ignores the chosen digits and names all five colours and the buzzer.
  EXPECT_EQ(Tail(BuildLampTestCommand(nh, true)),
            (Args{"-l", "192.168.1.20", "-p", "10000", "-red", "off", "-yellow", "off", "-green", "off", "-blue", "off",
                  "-white", "off", "-buzzer", "off"}));
  // Only the first of the locations joined by a plus sign is tested. Its blank stays inside one
  // argument, and without a colon there is no -p.
  nh.Location = "lamp a+lamp b";
  nh.NHLamp = "01234";
  nh.NHBuzzer = "";
  EXPECT_EQ(Tail(BuildLampTestCommand(nh, false)),
            (Args{"-l", "lamp a", "-yellow", "off", "-green", "on", "-blue", "blink1", "-white", "blink2"}));
  nh.Location = "host:x1";
  EXPECT_THROW(BuildLampTestCommand(nh, false), std::exception) << "a port that is no number";

  struct Case {
    std::string relays;
    int sw;
    int kind, channel;
    // Both lists leave out the leading -l COM2, which the loop adds. In a -w pattern relay 1 is
    // the rightmost digit and relay 16 the leftmost, so 3,5 becomes 0000000000010100. Relay 17 has
    // no digit and is dropped. The stored channel is one above the argument: 3 becomes -c 2.
    Args action, off;
  } cases[] = {
      {"3,5", 2, 0, 0, {"-w", "0000000000010100"}, {"-w", "0000000000000000"}},
      {"3,5", 1, 0, 0, {"-a", "on", "-s", "3:5"}, {"-w", "0000000000000000"}},
      {"3,5", 0, 0, 0, {"-a", "off", "-s", "3:5"}, {"-w", "0000000000000000"}},
      {"0", 2, 0, 0, {"-w", "1111111111111111"}, {"-w", "0000000000000000"}},
      {"0", 0, 0, 0, {"-w", "0000000000000000"}, {"-w", "0000000000000000"}},
      {"1,16,17", 2, 0, 0, {"-w", "1000000000000001"}, {"-w", "0000000000000000"}},
      {"2", 1, 2, 3, {"-a", "on", "-s", "2", "-x", "2", "-c", "2"}, {"-w", "0000000000000000", "-x", "2", "-c", "2"}},
  };
  for (const Case& c : cases) {
    auto l = Relay(c.relays, c.sw);
    l->PLampType = c.kind;
    l->ChannelNo = c.channel;
    l->SerialPort = 2;
    Args want{"-l", "COM2"};
    Args action = want, off = want;
    action.insert(action.end(), c.action.begin(), c.action.end());
    off.insert(off.end(), c.off.begin(), c.off.end());
    EXPECT_EQ(BuildLampTestCommand(*l, false).Argv[0], Program("lampmancmd"));
    EXPECT_EQ(Tail(BuildLampTestCommand(*l, false)), action) << c.relays << " " << c.sw;
    EXPECT_EQ(Tail(BuildLampTestCommand(*l, true)), off) << c.relays << " " << c.sw;
  }
  // IsRemote changes the program from lampmancmd to netlampcmd, and the address takes the place of
  // the COM port. Again only the first location is used.
  auto remote = Relay("4", 1);
  remote->IsRemote = true;
  remote->Location = "10.0.0.9:2001+10.0.0.10:2002";
  EXPECT_EQ(BuildLampTestCommand(*remote, false).Argv[0], Program("netlampcmd"));
  EXPECT_EQ(Tail(BuildLampTestCommand(*remote, false)), (Args{"-l", "10.0.0.9", "-p", "2001", "-a", "on", "-s", "4"}));

  TKorvNetItemPLanp isa;
  isa.PLampType = 4;
  isa.Location = "unit:1";  // the whole location is the host
  isa.UserName = "op";
  // Items hold the password encoded. The blank, the quote and the dash would show up if it were
  // ever quoted or split as command-line text.
  isa.Password = TKorvCrypt().Encode("se cret\"-x");
  // For type 4 the digits are passed on unchanged as one argument instead of being turned into
  // colour options.
  isa.NHLamp = "20310";
  isa.NHBuzzer = "2";
  isa.SoundAction = 2;
  isa.SoundFileNo = 4;
  isa.SoundCount = 0;
  const TKorvLampCommand run = BuildLampTestCommand(isa, false);
  EXPECT_EQ(run.Argv[0], Program("isarelaylib"));
  EXPECT_EQ(Tail(run), (Args{"-l", "unit:1", "-u", "op", "-pw", "-", "-lamp", "20310", "-buzzer", "2", "-sound", "2:4:0"}));
  EXPECT_EQ(run.Input, "se cret\"-x") << "the password goes on standard input";
  // For this model 1 is the off value of each lamp, of the buzzer and of the sound, so the all-off
  // command repeats it everywhere.
  EXPECT_EQ(Tail(BuildLampTestCommand(isa, true)),
            (Args{"-l", "unit:1", "-u", "op", "-pw", "-", "-lamp", "11111", "-buzzer", "1", "-sound", "1"}));
  // Without a user name and a password, -u and -pw are left out altogether.
  isa.Password.clear();
  isa.UserName.clear();
  EXPECT_EQ(Tail(BuildLampTestCommand(isa, true)), (Args{"-l", "unit:1", "-lamp", "11111", "-buzzer", "1", "-sound", "1"}));
}

TEST_F(LampTest, PropertiesDialogFollowsModelAndConnection) {
  TKorvNetItemPLanp item;
  TfmPLPropEx dlg(nullptr, &item);
  dlg.show();
  // The list index is not the stored type: index 2 is the relay model, index 0 the NH lamp, while
  // this new item holds PLampType 0.
  EXPECT_EQ(dlg.cbxType->currentIndex(), 2);
  EXPECT_TRUE(dlg.optConnTypeLocal->isChecked());
  EXPECT_EQ(dlg.cbxComPort->currentIndex(), 0);
  EXPECT_EQ(dlg.cbxChannel->currentIndex(), 0);
  EXPECT_EQ(S(dlg.memoCurrentMethod->toPlainText()), "全て点灯。");
  EXPECT_TRUE(dlg.btnTest->isEnabled());
  EXPECT_FALSE(dlg.edtLocation->isEnabled());
  EXPECT_FALSE(dlg.edtPassword->isEnabled());

  // The fields up to file are the steps taken, the rest are the enabled states expected
  // afterwards. One dialog runs through all rows, so each row also tests the change from the state
  // before it.
  struct Case {
    int corp, model;  // model: the list index
    // A null pointer means no click: models 0 and 1 are tied to the converter connection, and the
    // other buttons are not available for them.
    QRadioButton* TfmPLPropEx::*conn;
    bool file;
    bool channel, user, com, password, browse, test;
  } cases[] = {
      {1, 0, nullptr, false, false, false, false, false, false, true},
      {2, 0, nullptr, false, false, false, false, false, false, true},
      {3, 0, nullptr, false, false, false, false, true, false, false},
      {3, 1, nullptr, false, false, true, false, true, false, true},
      {1, 1, nullptr, true, false, true, false, true, true, false},
      {1, 2, &TfmPLPropEx::optConnTypeConverter, false, true, false, false, false, false, true},
      {2, 2, &TfmPLPropEx::optConnTypeConverter, false, false, false, false, false, false, true},
      {1, 2, &TfmPLPropEx::optConnTypeConverter, true, true, false, false, false, true, false},
      {3, 2, &TfmPLPropEx::optConnTypeNetwork, false, true, false, true, true, false, false},
      {3, 2, &TfmPLPropEx::optConnTypeLine, false, true, false, true, true, false, false},
      {3, 2, &TfmPLPropEx::optConnTypeLocal, false, true, false, true, false, false, true},
  };
  for (const Case& c : cases) {
    Converter(c.corp);
    dlg.cbxType->setCurrentIndex(c.model);
    // Qt reports an index change only when the index differs. Rows that keep the model but change
    // the maker need this direct call to update the controls.
    dlg.cbxTypeChange();
    if (c.conn) (dlg.*c.conn)->click();
    // A click toggles the box, so it is made only when the state differs from the one wanted.
    if (dlg.cbxUsesLocationFile->isChecked() != c.file) dlg.cbxUsesLocationFile->click();
    const std::string at = std::to_string(c.corp) + "/" + std::to_string(c.model) + "/" + std::to_string(c.file);
    if (c.model != 2) {
      EXPECT_TRUE(dlg.optConnTypeConverter->isChecked()) << at;
      EXPECT_FALSE(dlg.optConnTypeLocal->isEnabled()) << at;
    } else {
      EXPECT_TRUE(dlg.optConnTypeLocal->isEnabled()) << at;
    }
    EXPECT_EQ(dlg.cbxChannel->isEnabled(), c.channel) << at;
    EXPECT_EQ(dlg.edtUserName->isEnabled(), c.user) << at;
    EXPECT_EQ(dlg.cbxComPort->isEnabled(), c.com) << at;
    EXPECT_EQ(dlg.edtPassword->isEnabled(), c.password) << at;
    EXPECT_EQ(dlg.btnLocationBrowse->isEnabled(), c.browse) << at;
    // In the table the test is off whenever the locations come from a file, for the network and
    // line connections, and for maker 3 with model 0.
    EXPECT_EQ(dlg.btnTest->isEnabled(), c.test) << at;
  }
  EXPECT_EQ(item.PLampType, 0) << "the caller's item is untouched before OK";
}

TEST_F(LampTest, PropertiesDialogChecksWritesAndCancels) {
  TfmDefNet w;
  ASSERT_TRUE(w.OnFormCreate({"001", "0001"}));
  const int row = 3;
  ASSERT_EQ(w.lvNet->topLevelItem(row)->text(1), U("パトランプ"));
  // List rows and net items share the same index, so one row number serves both.
  auto* item = dynamic_cast<TKorvNetItemPLanp*>(w.Net->Get(row));
  ASSERT_NE(item, nullptr);
  // Stored encoded but expected as plain text in the dialog. The same password is looked for again
  // after the net was written and read back.
  item->Password = TKorvCrypt().Encode("BEACON-PASS");
  // The written text covers the item's saved values at once, so one comparison after Cancel is
  // enough.
  const std::string before = item->Write("", "0001", "001");
  w.lvNet->topLevelItem(row)->setSelected(true);
  // Cancel after the calendar was attached and the model changed: nothing reaches the item.
  OnShow cancel("TfmPLPropEx", [](QWidget* d) {
    auto* dlg = static_cast<TfmPLPropEx*>(d);
    EXPECT_EQ(dlg->cbxType->currentIndex(), 0) << "the fixture lamp is an NH lamp";
    EXPECT_EQ(S(dlg->edtLocation->text()), "192.168.0.10");
    EXPECT_EQ(S(dlg->edtPassword->text()), "BEACON-PASS");
    // WorkItem is the dialog's own copy, so dropping its calendar must leave the caller's item
    // with the one it has.
    dlg->WorkItem->Calender.reset();
    dlg->cbxType->setCurrentIndex(2);
    dlg->cbxTypeChange();
    dlg->btnCancel->click();
  });
  w.OnNetItemProp();
  EXPECT_EQ(item->Write("", "0001", "001"), before);

  struct Check {
    const char* location;
    bool local;
    const char* message;
  } checks[] = {
      {"", false, "場所を指定して下さい"},
      {"  ", false, "このファイル名は指定できません"},
      {"lamps/aux.txt", false, "このファイル名は指定できません"},
      {"COM1", true, "このファイル名は指定できません"},  // checked while disabled too
  };
  for (const Check& c : checks) {
    TKorvNetItemPLanp lamp;
    TfmPLPropEx dlg(nullptr, &lamp);
    dlg.show();
    dlg.cbxType->setCurrentIndex(2);
    dlg.cbxTypeChange();
    (c.local ? dlg.optConnTypeLocal : dlg.optConnTypeNetwork)->click();
    dlg.edtLocation->setText(U(c.location));
    BoxAnswerer boxes;
    dlg.btnOk->click();
    // The older dialog differs here: it trims the address and refuses a blank one.
    if (std::string(c.location) == "  ") {
      // Blanks are a location as typed: accepted.
      EXPECT_TRUE(boxes.seen.empty());
      continue;
    }
    ASSERT_EQ(boxes.seen.size(), 1u) << c.location;
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    // With the local connection the location box is disabled and cannot take the focus.
    if (!c.local) EXPECT_EQ(dlg.focusWidget(), dlg.edtLocation);
    EXPECT_EQ(lamp.Location, "") << "nothing written";
    EXPECT_NE(dlg.result(), QDialog::Accepted);
  }

  // OK: the relay model on a converter channel, the relay kind chosen in
  // the control-method dialog surviving a model switch.
  OnShow edit("TfmPLPropEx", [](QWidget* d) {
    auto* dlg = static_cast<TfmPLPropEx*>(d);
    dlg->cbxType->setCurrentIndex(2);
    dlg->cbxTypeChange();
    // The handlers nest as the dialogs do. Each is registered before the click that opens its
    // dialog and goes out of scope after that dialog has closed.
    OnShow method("TfmPLPropExRelay", [](QWidget* m) {
      auto* r = static_cast<TfmPLPropExRelay*>(m);
      r->chkRelayAll->setChecked(false);
      // setChecked sends no clicked signal, so the controls are updated by hand before single
      // relays are chosen.
      r->UpdateControls();
      for (QCheckBox* b : r->chkRelay) b->setChecked(false);
      // The boxes count from 0 and the relays from 1: boxes 1 and 15 are relays 2 and 16.
      r->chkRelay[1]->setChecked(true);
      r->chkRelay[15]->setChecked(true);
      r->optOnOff->click();
      OnShow kind("TfmRelayCorpDlg", [](QWidget* k) {
        auto* kd = static_cast<TfmRelayCorpDlg*>(k);
        kd->optPatlite->setChecked(true);
        kd->btnOK->click();
      });
      r->btnRelayCorp->click();
      r->btnOk->click();
    });
    dlg->btnSetMethod->click();
    // The kind is kept apart from the model index, so going to model 0 and back below does not
    // reset it.
    EXPECT_EQ(dlg->RelayKind, 2);
    dlg->cbxType->setCurrentIndex(0);
    dlg->cbxTypeChange();
    dlg->cbxType->setCurrentIndex(2);
    dlg->cbxTypeChange();
    dlg->optConnTypeConverter->click();
    dlg->edtLocation->setText("127.0.0.1:2001");
    dlg->cbxChannel->setCurrentIndex(3);
    dlg->edtTitle->setText(U("回転灯"));
    dlg->btnOk->click();
  });
  w.OnNetItemProp();
  EXPECT_EQ(w.lvNet->topLevelItem(row)->text(0), U("回転灯"));
  EXPECT_EQ(w.lvNet->topLevelItem(row)->text(2), U("リレー2,16点灯と消灯"));
  w.Net->UseMailConfirm = true;
  // Answers any message box during the write, which would otherwise wait for a user.
  BoxAnswerer boxes;
  ASSERT_TRUE(w.WriteNet());
  // A second net object reads the file, so the checks see what was saved and not what is in
  // memory.
  TKorvNet back("001");
  back.Load(GroupFile().string(), "0001");
  auto* lamp = dynamic_cast<TKorvNetItemPLanp*>(back.Get(row));
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->Title, "回転灯");
  EXPECT_EQ(lamp->PLampType, 2);
  EXPECT_EQ(lamp->RelayNo, "2,16");
  EXPECT_EQ(lamp->Action, 2);
  EXPECT_TRUE(lamp->IsRemote);
  EXPECT_EQ(lamp->RemoteType, 2);
  EXPECT_EQ(lamp->ChannelNo, 3);
  EXPECT_EQ(lamp->Location, "127.0.0.1:2001");
  // The password box is disabled for a relay lamp on a converter of maker 1, yet OK keeps the
  // password the item had.
  EXPECT_EQ(TKorvCrypt().Decode(lamp->Password), "BEACON-PASS");
  EXPECT_EQ(lamp->CalenderFile, "0001_P000000456.001") << "the own files stay with the item";
  EXPECT_TRUE(lamp->UseCalender);
  // Relays 2 and 16 set the second digit from the right and the leftmost one; channel 3 becomes -c
  // 2.
  EXPECT_EQ(Tail(BuildLampTestCommand(*lamp, false)),
            (Args{"-l", "127.0.0.1", "-p", "2001", "-w", "1000000000000010", "-x", "2", "-c", "2"}));
}

TEST_F(LampTest, ColourDialogsOfNhAndIsa) {
  TKorvNetItemPLanp nh;
  nh.PLampType = 3;
  nh.AutoOffTime = 45;
  {
    TfmPLPropExNH dlg(nullptr, &nh);
    // The index of each colour box is the digit stored for that colour: the preset 20000 selects
    // index 2 for red.
    EXPECT_EQ(dlg.cbxRed->currentIndex(), 2);
    EXPECT_EQ(dlg.cbxYellow->currentIndex(), 0);
    EXPECT_EQ(dlg.cbxBuzzer->count(), 6);
    EXPECT_TRUE(dlg.chkAutoOff->isEnabled());
    EXPECT_FALSE(dlg.edtAutoOffTime->isEnabled()) << "auto-off not chosen";
    dlg.chkAutoOff->click();
    EXPECT_TRUE(dlg.edtAutoOffTime->isEnabled());
    // Index 1 switches red off. No lamp is lit then, so auto-off has nothing to act on and both
    // its controls are disabled.
    dlg.cbxRed->setCurrentIndex(1);
    EXPECT_FALSE(dlg.chkAutoOff->isEnabled());
    EXPECT_FALSE(dlg.edtAutoOffTime->isEnabled());
    // Index 0 leaves red alone, so no lamp and no buzzer has an action and OK must refuse.
    dlg.cbxRed->setCurrentIndex(0);
    BoxAnswerer boxes;
    dlg.btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("1つ以上のランプまたはブザーの動作を指定してください"));
    EXPECT_EQ(dlg.focusWidget(), dlg.cbxRed);
    EXPECT_EQ(nh.NHLamp, "20000") << "nothing written";
    // Switching a lamp off counts as an action, so this one choice is enough for OK.
    dlg.cbxWhite->setCurrentIndex(1);
    dlg.btnOk->click();
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(nh.NHLamp, "00001");
    EXPECT_EQ(nh.NHBuzzer, "0");
    // Auto-off cannot apply with white merely switched off, but the tick made earlier is stored
    // all the same.
    EXPECT_TRUE(nh.EnableAutoOff);
    EXPECT_EQ(nh.AutoOffTime, 45);
  }
  {
    // The item still has auto-off enabled from the first dialog, so this second dialog checks the
    // time.
    nh.NHLamp = "24000";
    nh.NHBuzzer = "5";
    TfmPLPropExNH dlg(nullptr, &nh);
    struct Case {
      const char* text;
      bool refused;
    } cases[] = {{"3x", true}, {"", true}, {"0", true}, {"301", true}, {" 5", true}, {"300", false}};
    for (const Case& c : cases) {
      dlg.edtAutoOffTime->setText(c.text);
      BoxAnswerer boxes;
      dlg.btnOk->click();
      EXPECT_EQ(boxes.seen.size(), c.refused ? 1u : 0u) << c.text;
      // The accepted value comes last because OK then closes the dialog.
      if (!c.refused) break;
      EXPECT_EQ(boxes.seen[0].text, U("自動消灯時間は1 - 300秒で指定してください"));
      EXPECT_EQ(dlg.focusWidget(), dlg.edtAutoOffTime);
      // The whole refused text is selected, so typing replaces it.
      EXPECT_EQ(dlg.edtAutoOffTime->selectedText(), dlg.edtAutoOffTime->text());
    }
    EXPECT_EQ(nh.AutoOffTime, 300);
    EXPECT_EQ(nh.NHBuzzer, "5");
  }
  TKorvNetItemPLanp isa;
  isa.PLampType = 4;
  isa.NHLamp = "00000";
  TfmPLPropExIsa dlg(nullptr, &isa);
  EXPECT_EQ(dlg.cbxBuzzer->count(), 5);
  // With all digits 0 this dialog disables OK, where the NH dialog refuses with a message after
  // the click.
  EXPECT_FALSE(dlg.btnOk->isEnabled()) << "nothing chosen";
  EXPECT_FALSE(dlg.edtSoundFileno->isEnabled());
  // Index 2 plays a sound file, which opens the number and count boxes and is by itself enough for
  // OK.
  dlg.cbxSound->setCurrentIndex(2);
  EXPECT_TRUE(dlg.btnOk->isEnabled());
  EXPECT_TRUE(dlg.edtSoundFileno->isEnabled());
  EXPECT_TRUE(dlg.edtSoundPlayCount->isEnabled());
  EXPECT_TRUE(dlg.chkAutoOff->isEnabled()) << "playing can be switched off";
  struct Case {
    const char* number;
    const char* count;
    const char* message;
    // A pointer to a member of TKorvLampColourForm, resolved on the dialog in the loop.
    QLineEdit* TKorvLampColourForm::*focus;
  } cases[] = {
      {"21", "0", "音声ファイルの番号は1 - 20の範囲で指定してください", &TKorvLampColourForm::edtSoundFileno},
      {"0", "0", "音声ファイルの番号は1 - 20の範囲で指定してください", &TKorvLampColourForm::edtSoundFileno},
      {"20", "100", "音声ファイルの再生回数は0 - 99の範囲で指定してください", &TKorvLampColourForm::edtSoundPlayCount},
      {"20", "-1", "音声ファイルの再生回数は0 - 99の範囲で指定してください", &TKorvLampColourForm::edtSoundPlayCount},
  };
  for (const Case& c : cases) {
    dlg.edtSoundFileno->setText(c.number);
    dlg.edtSoundPlayCount->setText(c.count);
    BoxAnswerer boxes;
    dlg.btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u) << c.number << "/" << c.count;
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    EXPECT_EQ(dlg.focusWidget(), dlg.*c.focus);
    EXPECT_EQ(isa.SoundAction, 0);
  }
  dlg.edtSoundFileno->setText("7");
  dlg.edtSoundPlayCount->setText("0");  // endless
  // Green is the third digit, so index 3 gives 00300.
  dlg.cbxGreen->setCurrentIndex(3);
  dlg.btnOk->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(isa.NHLamp, "00300");
  EXPECT_EQ(isa.SoundAction, 2);
  EXPECT_EQ(isa.SoundFileNo, 7);
  EXPECT_EQ(isa.SoundCount, 0);
}

TEST_F(LampTest, RelayDialogWorksOnACopy) {
  // x is no number and 40 no relay from 1 to 16; both are ignored when the boxes are ticked. The
  // text itself stays as it is until OK writes a new one.
  auto item = Relay("2,16,x,40", 1);
  {
    TfmPLPropExRelay dlg(nullptr, item.get());
    EXPECT_FALSE(dlg.chkRelayAll->isChecked());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dlg.chkRelay[i]->isChecked(), i == 1 || i == 15) << i;
    EXPECT_TRUE(dlg.chkAutoOff->isEnabled());
    // Auto-off is offered only for switching on, not for off or on-and-off.
    dlg.optOff->click();
    EXPECT_FALSE(dlg.chkAutoOff->isEnabled());
    dlg.optOnOff->click();
    EXPECT_FALSE(dlg.chkAutoOff->isEnabled());
    dlg.chkRelay[1]->setChecked(false);
    dlg.chkRelay[15]->setChecked(false);
    BoxAnswerer boxes;
    dlg.btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("リレー番号を指定して下さい"));
    EXPECT_EQ(dlg.focusWidget(), dlg.chkRelayAll);
    for (int i : {0, 2, 4}) dlg.chkRelay[i]->setChecked(true);
    // Must come before the auto-off click: on-and-off had disabled that box, and a click on a
    // disabled box does nothing.
    dlg.optOn->click();
    dlg.chkAutoOff->click();
    dlg.edtAutoOffTime->setText("abc");
    dlg.btnOk->click();
    // One BoxAnswerer collects both refusals, so the second message is at index 1.
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("自動消灯時間は1 - 300秒で指定してください"));
    EXPECT_EQ(item->RelayNo, "2,16,x,40") << "nothing written";
    dlg.edtAutoOffTime->setText("12");
    dlg.btnOk->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  EXPECT_EQ(item->RelayNo, "1,3,5");
  EXPECT_EQ(item->Action, 1);
  EXPECT_TRUE(item->EnableAutoOff);
  EXPECT_EQ(item->AutoOffTime, 12);
  {
    TfmPLPropExRelay dlg(nullptr, item.get());
    // Choosing all relays disables the single boxes and is stored as 0, whatever numbers were
    // there before.
    dlg.chkRelayAll->click();
    EXPECT_FALSE(dlg.pnlRelayNo->isEnabled());
    EXPECT_FALSE(dlg.chkRelay[0]->isEnabled());
    dlg.btnOk->click();
  }
  EXPECT_EQ(item->RelayNo, "0");
  // The relay kind cannot be chosen behind a PATLITE or ISA converter.
  item->IsRemote = true;
  item->RemoteType = 2;
  for (int corp : {1, 2, 3}) {
    Converter(corp);
    TfmPLPropExRelay dlg(nullptr, item.get());
    EXPECT_EQ(dlg.btnRelayCorp->isEnabled(), corp == 1) << corp;
  }
  // The loop leaves maker 3 set, so this shows that the converter does not matter for a local
  // connection.
  item->IsRemote = false;
  TfmPLPropExRelay dlg(nullptr, item.get());
  EXPECT_TRUE(dlg.btnRelayCorp->isEnabled());
  // Cancel hands nothing back, not even a chosen relay kind.
  OnShow kind("TfmRelayCorpDlg", [](QWidget* k) {
    static_cast<TfmRelayCorpDlg*>(k)->optData6->setChecked(true);
    static_cast<TfmRelayCorpDlg*>(k)->btnOK->click();
  });
  dlg.btnRelayCorp->click();
  // The choice reaches the working copy at once, and the caller's item would get it only through
  // OK.
  EXPECT_EQ(dlg.WorkItem->PLampType, 1);
  dlg.btnCancel->click();
  EXPECT_EQ(item->PLampType, 0);
}

TEST_F(LampTest, OlderDialogCommandsAndRules) {
  auto item = Relay("2,16", 2);
  item->SerialPort = 2;
  TfmPLProp dlg(nullptr, item.get());
  dlg.show();
  EXPECT_TRUE(dlg.optOnOff->isChecked());
  EXPECT_EQ(dlg.cbxCom->currentIndex(), 2);
  EXPECT_EQ(dlg.BuildTestCommand(false).Argv[0], Program("lampmancmd"));
  // For the test run this dialog puts the action first and the connection last, the reverse of
  // BuildLampTestCommand.
  EXPECT_EQ(Tail(dlg.BuildTestCommand(false)), (Args{"-w", "1000000000000010", "-l", "COM2"}));
  EXPECT_EQ(Tail(dlg.BuildTestCommand(true)), (Args{"-a", "off", "-s", "all", "-c", "none", "-x", "0"}));
  dlg.chkRelayAll->click();
  EXPECT_FALSE(dlg.pnlRelayNo->isEnabled());
  EXPECT_EQ(Tail(dlg.BuildTestCommand(false)), (Args{"-a", "on", "-s", "all", "-l", "COM2"}));
  dlg.chkRelayAll->click();
  dlg.optOff->click();
  EXPECT_FALSE(dlg.chkAutoOff->isEnabled());
  for (QCheckBox* b : dlg.chkRelay) b->setChecked(false);
  dlg.chkRelay[0]->setChecked(true);
  dlg.chkRelay[2]->setChecked(true);
  // Index 0 stands for no channel, so index 1 becomes -c 0.
  dlg.cbxChannel->setCurrentIndex(1);
  // Set on the caller's item after the dialog was built, and still found in the next command as -x
  // 2: this dialog reads the relay kind from the item itself.
  item->PLampType = 2;
  EXPECT_EQ(Tail(dlg.BuildTestCommand(false)), (Args{"-a", "off", "-s", "1:3", "-x", "2", "-c", "0", "-l", "COM2"}));
  dlg.chkRemote->click();
  dlg.edtRemoteAddr->setText("lamp host:2001");
  EXPECT_EQ(dlg.BuildTestCommand(false).Argv[0], Program("netlampcmd"));
  EXPECT_EQ(Tail(dlg.BuildTestCommand(false)),
            (Args{"-a", "off", "-s", "1:3", "-x", "2", "-c", "0", "-l", "lamp host", "-p", "2001"}));
  // The converter: the password by the converter kind, the test only without the ISA converter.
  dlg.edtRemotePass->setText("pw");
  dlg.optRemoteCvt->click();
  EXPECT_FALSE(dlg.edtRemotePass->isEnabled());
  EXPECT_EQ(dlg.edtRemotePass->text(), "");
  EXPECT_TRUE(dlg.btnTest->isEnabled());
  EXPECT_FALSE(dlg.cbxCom->isEnabled());
  Converter(3);
  // The button is already checked; the second click runs its handler again so that the controls
  // follow the new maker.
  dlg.optRemoteCvt->click();
  EXPECT_TRUE(dlg.edtRemotePass->isEnabled());
  EXPECT_FALSE(dlg.btnTest->isEnabled());
  EXPECT_FALSE(dlg.btnRelayCorp->isEnabled());
  dlg.optRemoteNet->click();
  EXPECT_FALSE(dlg.btnTest->isEnabled());
  EXPECT_FALSE(dlg.btnFileSel->isEnabled());
  // Turning remote off returns to the local device, where the test is available again.
  dlg.chkRemote->click();
  EXPECT_TRUE(dlg.btnTest->isEnabled());
  dlg.optOn->click();
  EXPECT_FALSE(dlg.chkNoWait->isChecked());
  dlg.chkAutoOff->click();
  EXPECT_TRUE(dlg.chkNoWait->isChecked()) << "switching off later does not wait";

  // Check order; nothing written on a failure.
  struct Case {
    // The first row is wrong in address, relays and timer but reports only the address. The second
    // is local, so the address is skipped and the relays come first. With the relays valid, the
    // timer is reported.
    bool remote, file;
    const char* addr;
    bool relays;
    const char* timer;
    const char* message;
    const char* focus;
  } cases[] = {
      {true, false, " ", false, "x", "場所を指定して下さい", "edtRemoteAddr"},
      {false, false, "", false, "x", "リレー番号を指定して下さい", "chkRelayAll"},
      {false, false, "", true, "301", "自動消灯時間は1 - 300秒で指定してください", "edtOnTimer"},
      {false, false, "", true, "x", "自動消灯時間は1 - 300秒で指定してください", "edtOnTimer"},
      {true, true, "LPT1.csv", true, "10", "このファイル名は指定できません", "edtRemoteAddr"},
  };
  // The checks above left maker 3 set.
  Converter(1);
  for (const Case& c : cases) {
    if (dlg.chkRemote->isChecked() != c.remote) dlg.chkRemote->click();
    if (c.remote) {
      dlg.optRemoteCvt->click();
      (c.file ? dlg.optAddrTypeFile : dlg.optAddrTypeString)->click();
    }
    dlg.edtRemoteAddr->setText(c.addr);
    if (dlg.chkRelayAll->isChecked()) dlg.chkRelayAll->click();
    for (QCheckBox* b : dlg.chkRelay) b->setChecked(false);
    // Box 4 is relay 5. The last case leaves it ticked, with the converter and the location file
    // chosen, and the accepted OK after the loop builds on that state.
    dlg.chkRelay[4]->setChecked(c.relays);
    dlg.edtOnTimer->setText(c.timer);
    BoxAnswerer boxes;
    dlg.btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u) << c.message;
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    EXPECT_EQ(dlg.focusWidget()->objectName(), c.focus);
    EXPECT_EQ(item->RelayNo, "2,16");
  }
  dlg.edtOnTimer->setText("20");
  dlg.edtRemoteAddr->setText(" lamps.csv ");
  dlg.edtRemotePass->setText("");
  dlg.btnOk->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(item->RelayNo, "5");
  // The blanks around the file name are trimmed before it is stored.
  EXPECT_EQ(item->Location, "lamps.csv");
  EXPECT_EQ(item->LocationFileSpecify, 1);
  EXPECT_EQ(item->RemoteType, 2);
  EXPECT_EQ(item->AutoOffTime, 20);
  EXPECT_TRUE(item->IsRemote);
}

TEST_F(LampTest, OlderDialogKeepsARelayKindChosenBeforeCancel) {
  auto item = Relay("0", 1);
  // Has to be set before OpenItemDialog, which picks the dialog by it.
  Key("Setting")->SetDword("UseOldPLampDlg", 1);
  TfmDefNet w;
  ASSERT_TRUE(w.OnFormCreate({"001", "0001"}));
  TKorvItemDialogContext context;
  OnShow old("TfmPLProp", [](QWidget* d) {
    auto* dlg = static_cast<TfmPLProp*>(d);
    OnShow kind("TfmRelayCorpDlg", [](QWidget* k) {
      static_cast<TfmRelayCorpDlg*>(k)->optPatlite->setChecked(true);
      static_cast<TfmRelayCorpDlg*>(k)->btnOK->click();
    });
    dlg->btnRelayCorp->click();
    dlg->btnCancel->click();
  });
  EXPECT_FALSE(OpenItemDialog(&w, item.get(), context));
  EXPECT_EQ(old.Seen(), 1) << "the setting chooses the older dialog";
  // The relay kind was written straight to the item, so Cancel does not undo it, unlike in
  // TfmPLPropExRelay.
  EXPECT_EQ(item->PLampType, 2);
  // An entry that is no number stops the dialog from opening.
  item->RelayNo = "1,a";
  BoxAnswerer boxes;
  // Guarded turns the failure into a message box, so the test goes on and finds exactly one.
  korv::chainedit::Guarded([&] { OpenItemDialog(&w, item.get(), context); });
  ASSERT_EQ(boxes.seen.size(), 1u);
}

// The tests run by the real lamp commands.
class LampRunTest : public LampTest {
 protected:
  void SetUp() override {
    // Runs first because the links and the work directory are created in the installation it
    // prepares.
    LampTest::SetUp();
    LinkPrograms();
    work_ = Install() / "simwork";
    fs::create_directories(work_);
  }
  fs::path work_;
};

TEST_F(LampRunTest, NhLampTestSwitchesOnThenOff) {
  // Port 0 lets the system choose a free port, which sim.Port() then returns for the location. The
  // script acknowledges whatever arrives.
  devsim::Sim sim("nhlampsim", "* -> <ACK>\n", {"--tcp", "0"}, work_);
  ASSERT_TRUE(sim.Ok());
  TKorvNetItemPLanp item;
  item.PLampType = 3;
  item.NHLamp = "20000";
  item.NHBuzzer = "3";
  item.Location = "127.0.0.1:" + std::to_string(sim.Port());
  TfmPLPropEx dlg(nullptr, &item);
  dlg.show();
  ASSERT_TRUE(dlg.btnTest->isEnabled());
  BoxAnswerer boxes;
  dlg.btnTest->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("パトランプは使用できます。"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
  // Red on with buzzer pattern 2, then everything off.
  const auto got = sim.Data("RECV");
  // One click makes two runs, the chosen action and then all off, and both are over when the click
  // returns.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(6), std::string("\x01\x09\x09\x09\x09\x02", 6));
  // The length is given because the text contains zero bytes, which would end a plain C string at
  // once.
  EXPECT_EQ(got[1].substr(6), std::string("\x00\x00\x00\x00\x00\x00", 6));

  // A lamp that never answers: the command is ended at the bound.
  devsim::Sim mute("nhlampsim", "* -> none\n", {"--tcp", "0"}, work_);
  ASSERT_TRUE(mute.Ok());
  // Shortened so that the mute lamp does not hold up the test for the standard limit.
  korv::chainedit::SetDeviceRunBoundMs(1500);
  dlg.edtLocation->setText(U("127.0.0.1:%1").arg(mute.Port()));
  dlg.btnTest->click();
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].text, U("パトランプの動作ができませんでした。"));
  EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Critical);
  // Removes only the link. The command can then not be started at all, which gives a different
  // message from a command that ran and failed.
  fs::remove(Install() / "program" / "nhlampdrv");
  dlg.btnTest->click();
  ASSERT_EQ(boxes.seen.size(), 3u);
  EXPECT_EQ(boxes.seen[2].text, U("パトランプの動作に失敗しました。"));
}

TEST_F(LampRunTest, RelayConverterAndSerialDevice) {
  // The script answers S with G0 and everything else with Y.
  devsim::Sim sim("relaysim", "S -> G0\n* -> Y\n", {"--tcp", "0", "--framed"}, work_);
  ASSERT_TRUE(sim.Ok());
  auto item = Relay("3,5", 2);
  item->IsRemote = true;
  item->RemoteType = 2;
  item->Location = "127.0.0.1:" + std::to_string(sim.Port());
  TfmPLPropEx dlg(nullptr, item.get());
  dlg.show();
  ASSERT_TRUE(dlg.btnTest->isEnabled());
  BoxAnswerer boxes;
  dlg.btnTest->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("パトランプは使用できます。"));
  std::string all;
  for (const std::string& r : sim.Data("RECV")) all += r + "|";
  EXPECT_NE(all.find("S|"), std::string::npos) << all;
  // Each command opens its own connection, so two connections mean that the all-off run took place
  // too.
  EXPECT_GE(sim.Data("OPEN").size(), 2u) << "the test and the all-off run: " << all;

  // The older dialog on a serial device: the test and its all-off run.
  devsim::Sim serial("relaysim", "S -> G2\nt5 -> Y\n* -> Y\n", {"--pty", "--contacts", "4"}, work_);
  ASSERT_TRUE(serial.Ok());
  // Maps COM3 to the pseudo terminal of the simulator. It must be set before the test button is
  // clicked, since SerialPort 3 leads to this name.
  Key("SerialDevice")->SetString("COM3", serial.Ready());
  auto old = Relay("3", 1);
  old->SerialPort = 3;
  TfmPLProp prop(nullptr, old.get());
  prop.show();
  prop.btnTest->click();
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].text, U("パトランプは使用できます。"));
  // The older dialog shows its success message without an icon, where the newer one uses the
  // information icon.
  EXPECT_EQ(boxes.seen[1].icon, QMessageBox::NoIcon);
  const auto got = serial.Data("RECV");
  // Guards the access to the third message below.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[2], "h3");
}

using LampPeerTest = LampRunTest;

TEST_F(LampPeerTest, IsaPasswordReachesTheUnitButNoCommandLine) {
  // Entered before the daemon starts, so that the daemon and the lamp command share the same
  // private network.
  ASSERT_TRUE(devsim::EnterPrivateNetns());
  // The unit's script appends to this file while isarelaylib is still waiting for its answer, so
  // the command line is recorded from the running process.
  const fs::path seen = work_ / "cmdlines";
  // The unit answers and records the command lines of the running lamp commands.
  const std::string unit = "pgrep -af isarelaylib >> '" + seen.string() +
                           "'\n"
      "case \"$2\" in\n"
      "  'ACOP'|'ACOP -p '*) printf '00000X00\\r\\n' ;;\n"
      "esac\n";
  rshpeer::RshPeer peer(work_, unit);
  ASSERT_TRUE(peer.Ok());
  TKorvNetItemPLanp item;
  item.PLampType = 4;
  item.NHLamp = "20000";
  item.NHBuzzer = "2";
  TfmPLPropEx dlg(nullptr, &item);
  dlg.show();
  dlg.edtLocation->setText("127.0.0.1");
  dlg.edtPassword->setText("s3cret-pw");
  BoxAnswerer boxes;
  dlg.btnTest->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  const auto commands = peer.Commands();
  std::string all;
  for (const std::string& c : commands) all += c + "|";
  EXPECT_EQ(boxes.seen[0].text, U("パトランプは使用できます。")) << all;
  ASSERT_FALSE(commands.empty());
  // The password does arrive at the unit, as part of the remote command.
  EXPECT_NE(commands[0].find("-p s3cret-pw"), std::string::npos) << commands[0];
  const std::string lines = korv::test::ReadFileBytes(seen);
  // Proves that the lamp command was caught in the list. Without this the next check would also
  // pass on an empty record.
  EXPECT_NE(lines.find("-pw -"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("s3cret"), std::string::npos) << lines;
}

}  // namespace
