// The contact-input unit settings window on an installation made by
// korvinit create: a new entry saved through the relay command dialogs and
// read back by the real reader, an edit keeping its identity, collisions,
// the edit lock, the serial form and bad arguments.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>

#include "RelayMonDat.h"
#include "forms_test_support.h"
#include "korv/contactset/CmdListDlg.h"
#include "korv/contactset/SetCmdDlg.h"
#include "korv/forms/hidewnd.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace fs = std::filesystem;

namespace {

class SetCmdDlgTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
  }
  fs::path Folder() const { return Install() / "lib" / "inputchk"; }
};

QString U(const char* s) { return QString::fromUtf8(s); }

// Runs act on the started window; false when Start refused.
bool RunWindow(std::vector<std::string> args, const std::function<void(TSetCmdDlg&)>& act,
               std::vector<formstest::SeenBox>* boxes = nullptr, bool* saved = nullptr) {
  formstest::BoxAnswerer answerer;
  TSetCmdDlg w(std::move(args));
  int code = 0;
  if (!w.Start(code)) {
    QApplication::processEvents();
    if (boxes) *boxes = answerer.seen;
    return false;
  }
  QTimer::singleShot(20, &w, [&] {
    act(w);
    if (w.isVisible()) w.btnSetCancel->click();
  });
  w.exec();
  QApplication::processEvents();
  if (boxes) *boxes = answerer.seen;
  if (saved) *saved = w.Saved;
  return true;
}

// Through the relay's command list: one command added, then the list's OK.
void AddRelayCommand(formstest::DialogDriver& driver, const char* program) {
  driver.Expect("CmdListDlg", [](QWidget* w) {
    auto* list = static_cast<TCmdListDlg*>(w);
    list->OnPage().add->click();
    list->btnListOk->click();
  });
  driver.Expect("CmdPropDlg", [program](QWidget* w) {
    auto* p = static_cast<TCmdPropDlg*>(w);
    p->edtCmdName->setText(program);
    p->edtParameter->setText("-x");
    p->btnPropOk->click();
  });
}

TEST_F(SetCmdDlgTest, NewNetworkEntrySavedAndReadBack) {
  formstest::DialogDriver driver;
  AddRelayCommand(driver, "/bin/true");
  bool saved = false;
  std::vector<formstest::SeenBox> boxes;
  ASSERT_TRUE(RunWindow({}, [&](TSetCmdDlg& w) {
    EXPECT_EQ(w.windowTitle(), U("接点入力ユニットの設定 - 新規"));
    EXPECT_FALSE(w.btnSetOk->isEnabled());
    w.edtIPAddr->setText("192.0.2.7");
    EXPECT_FALSE(w.btnSetOk->isEnabled());
    EXPECT_FALSE(w.btnSet[3]->isEnabled());
    w.chkSet[3]->click();
    EXPECT_TRUE(w.btnSet[3]->isEnabled());
    w.chkSet[5]->click();
    w.btnSet[3]->click();
    EXPECT_TRUE(w.btnSetOk->isEnabled());
    w.edtSetComment->setText(" 盤A ");
    w.chkDetectActive->click();
    EXPECT_TRUE(w.chkNotifyStart->isEnabled());
    w.btnSetOk->click();
  }, &boxes, &saved));
  EXPECT_TRUE(driver.Done());
  ASSERT_TRUE(saved);
  EXPECT_TRUE(boxes.empty());
  // The register names the unit file; the real reader gives the entry back.
  const auto reg = formstest::ReadIni(Folder() / "rincn.dat");
  ASSERT_TRUE(reg.count("192.0.2.7"));
  const std::string file = reg.at("192.0.2.7").at("FileName");
  EXPECT_EQ(reg.at("192.0.2.7").at("Type"), "1");
  TKorvRelayMonItem back(1, false, 0, Folder().string());
  back.LoadFromFile((Folder() / file).string());
  EXPECT_EQ(back.IPAddress, "192.0.2.7");
  EXPECT_EQ(back.Comment, "盤A");
  EXPECT_EQ(back.Relay, "3");
  EXPECT_TRUE(back.DetectActive);
  int commands = 0;
  for (int i = 0; i < back.Count(); ++i)
    if (back.Get(i)->RelayNo == 3 && back.Get(i)->IsOn) {
      ASSERT_EQ(back.Get(i)->Count(), 1);
      EXPECT_EQ(back.Get(i)->Get(0)->Command, "/bin/true");
      EXPECT_EQ(back.Get(i)->Get(0)->Parameter, "-x");
      ++commands;
    }
  EXPECT_EQ(commands, 1);

  // Edited: loaded as stored, saved unchanged without a collision, under
  // the same key; a second window on it while the first holds it is refused.
  const std::string key = file.substr(3, 4);
  {
    TKorvLocker other(RelayMonLockName(key, 1, 0));
    ASSERT_TRUE(other.Lock());
    std::vector<formstest::SeenBox> refused;
    EXPECT_FALSE(RunWindow({"1", "0", key}, [](TSetCmdDlg&) {}, &refused));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].text, U("指定されたリストについては他で編集中です"));
  }
  saved = false;
  boxes.clear();
  ASSERT_TRUE(RunWindow({"1", "0", key}, [&](TSetCmdDlg& w) {
    EXPECT_EQ(w.windowTitle(), U("接点入力ユニットの設定 - 192.0.2.7"));
    EXPECT_EQ(w.edtIPAddr->text(), "192.0.2.7");
    EXPECT_TRUE(w.chkSet[3]->isChecked());
    EXPECT_FALSE(w.chkSet[5]->isChecked());
    w.btnSetOk->click();
  }, &boxes, &saved));
  EXPECT_TRUE(saved);
  for (const auto& b : boxes) ADD_FAILURE() << b.text.toStdString();
  const auto reg2 = formstest::ReadIni(Folder() / "rincn.dat");
  EXPECT_EQ(reg2.at("192.0.2.7").at("FileName"), file);

  // A new entry on the same address collides.
  formstest::DialogDriver driver2;
  AddRelayCommand(driver2, "/bin/true");
  saved = false;
  boxes.clear();
  RunWindow({}, [&](TSetCmdDlg& w) {
    w.edtIPAddr->setText("192.0.2.7");
    w.chkSet[1]->click();
    w.btnSet[1]->click();
    w.btnSetOk->click();
    EXPECT_TRUE(w.isVisible());
  }, &boxes, &saved);
  EXPECT_FALSE(saved);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, U("IPアドレス192.0.2.7は既に存在します。\n別のIPアドレスを指定してください"));
}

// The contact monitor takes a saved unit at the service's start: while the
// service runs (or starts) the save says so; while it is stopped nothing is.
TEST_F(SetCmdDlgTest, ASaveWhileTheServiceRunsSaysItWaitsForTheStart) {
  struct Case {
    uint32_t state;
    bool told;
  } cases[] = {{KORV_SERVICE_RUNNING, true}, {KORV_SERVICE_START_PENDING, true}, {KORV_SERVICE_STOPPED, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    formstest::DialogDriver driver;
    AddRelayCommand(driver, "/bin/true");
    bool saved = false;
    std::vector<formstest::SeenBox> boxes;
    const std::string address = "192.0.2." + std::to_string(20 + n++);
    ASSERT_TRUE(RunWindow({}, [&](TSetCmdDlg& w) {
      w.QueryService = [&c](KorvServiceStatus* st, uint32_t*) {
        st->dwCurrentState = c.state;
        return 1;
      };
      w.edtIPAddr->setText(QString::fromStdString(address));
      w.chkSet[3]->click();
      w.btnSet[3]->click();
      w.btnSetOk->click();
    }, &boxes, &saved));
    EXPECT_TRUE(driver.Done());
    ASSERT_TRUE(saved);
    ASSERT_EQ(boxes.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_NE(boxes[0].text.toStdString().find("接点入力ユニットを保存しました。"), std::string::npos);
      EXPECT_NE(boxes[0].text.toStdString().find("再起動"), std::string::npos) << boxes[0].text.toStdString();
    }
  }
}

TEST_F(SetCmdDlgTest, StoredRelayListAndSerialForm) {
  // A stored unit file with Relay 0,3,17, written by the real writer.
  TKorvRelayMonItem unit(1, false, 0, Folder().string());
  unit.IPAddress = "192.0.2.8";
  unit.Relay = "0,3,17";
  unit.SaveToFile("");
  ASSERT_EQ(unit.FileKey.size(), 4u);
  RunWindow({"1", "0", unit.FileKey}, [&](TSetCmdDlg& w) {
    EXPECT_TRUE(w.chkSetAll->isChecked());
    EXPECT_TRUE(w.chkSet[3]->isChecked());
    for (int n = 1; n <= 16; ++n) EXPECT_FALSE(w.chkSet[n]->isEnabled()) << n;
    EXPECT_TRUE(w.btnSetAll->isEnabled());
  });
  RunWindow({"2"}, [&](TSetCmdDlg& w) {
    EXPECT_EQ(w.windowTitle(), U("接点入力ユニットの設定 - 新規"));
    EXPECT_FALSE(w.edtIPAddr->isVisibleTo(&w));
    EXPECT_TRUE(w.cmbCom->isVisibleTo(&w));
    EXPECT_EQ(w.cmbCom->currentIndex(), -1);
    EXPECT_FALSE(w.btnConvType->isVisibleTo(&w));
    EXPECT_EQ(w.cmbCom->itemText(15), U("COM１６"));
  });
  for (std::vector<std::string> bad : {std::vector<std::string>{"3"}, {"1", "9"}, {"1", "0", "../x"}}) {
    std::vector<formstest::SeenBox> boxes;
    EXPECT_FALSE(RunWindow(bad, [](TSetCmdDlg&) {}, &boxes));
    EXPECT_EQ(boxes.size(), 1u);
  }
}

// A stored unit with one command on relay relayNo, by the real writer.
std::string StoreUnit(const fs::path& folder, const std::string& address, int relayNo, bool useChannel = false,
                            int channel = 0) {
  TKorvRelayMonItem unit(1, useChannel, channel, folder.string());
  unit.IPAddress = address;
  unit.UseChannel = useChannel;
  unit.Channel = channel;
  unit.Relay = std::to_string(relayNo);
  auto action = std::make_unique<TKorvRlMonRelayItem>();
  action->SetRelayNo(relayNo);
  auto c = std::make_unique<TKorvRlMonCmdInfo>();
  c->Set("/bin/true", "", "");
  action->Add(std::move(c));
  unit.Add(std::move(action));
  unit.SaveToFile(unit.FindFileOfAddress(address));
  return unit.FileKey;
}

TEST_F(SetCmdDlgTest, WhatOkSavesOrRefuses) {
  struct Case {
    const char* name;
    std::function<void(TSetCmdDlg&)> act;
    const char* message;  // empty: saved
    std::function<void(const TKorvRelayMonItem&)> check;
  } cases[] = {
      {"all relays checked, no command for them: empty relay list",
       [](TSetCmdDlg& w) {
         w.chkSet[3]->setChecked(false);
         w.chkSetAll->click();
       },
       "", [](const TKorvRelayMonItem& u) { EXPECT_EQ(u.Relay, ""); }},
      {"notify-start kept when both checks are off",
       [](TSetCmdDlg& w) {
         w.chkDetectActive->click();
         w.chkNotifyStart->setChecked(true);
         w.chkDetectActive->click();
         EXPECT_FALSE(w.chkNotifyStart->isEnabled());
       },
       "", [](const TKorvRelayMonItem& u) {
         EXPECT_TRUE(u.NotifyStart);
         EXPECT_FALSE(u.DetectActive);
         EXPECT_EQ(u.Relay, "3");
       }},
      {"hidden interval text, hours", [](TSetCmdDlg& w) {
         w.edtIValTime->setText("x");
         w.cbxIValUnit->setCurrentIndex(1);
       },
       "", [](const TKorvRelayMonItem& u) { EXPECT_EQ(u.MonIntervalTime, 1); }},
      {"hidden interval text, minutes", [](TSetCmdDlg& w) {
         w.edtIValTime->setText("x");
         w.cbxIValUnit->setCurrentIndex(0);
       },
       "", [](const TKorvRelayMonItem& u) { EXPECT_EQ(u.MonIntervalTime, 60); }},
      {"a stored, checked interval out of range", [](TSetCmdDlg& w) {
         w.chkSetMonIVal->setChecked(true);
         w.edtIValTime->setText("25");
         w.cbxIValUnit->setCurrentIndex(1);
       },
       "入力ユニット稼動監視間隔には 1 - 24の値を指定して下さい", nullptr},
      {"moved onto another entry's address", [](TSetCmdDlg& w) { w.edtIPAddr->setText("192.0.2.31"); },
       "IPアドレス192.0.2.31は既に存在します。\n別のIPアドレスを指定してください", nullptr},
      {"a selector on an address whose unit has none", [](TSetCmdDlg& w) {
         w.edtIPAddr->setText("192.0.2.31");
         w.optUseChannel->click();
         w.cmbChannelNo->setCurrentIndex(1);
       },
       "192.0.2.31には既にセレクタを使用しないユニットの設定があるので登録できません。", nullptr},
      {"a selector without a channel", [](TSetCmdDlg& w) { w.optUseChannel->click(); },
       "チャンネル番号を指定して下さい", nullptr},
  };
  for (const Case& c : cases) {
    fs::remove_all(Folder());
    fs::create_directories(Folder());
    StoreUnit(Folder(), "192.0.2.31", 1);
    const std::string editedKey = StoreUnit(Folder(), "192.0.2.30", 3);
    std::vector<formstest::SeenBox> boxes;
    bool saved = false;
    RunWindow({"1", "0", editedKey}, [&](TSetCmdDlg& w) {
      c.act(w);
      w.btnSetOk->click();
    }, &boxes, &saved);
    if (*c.message) {
      EXPECT_FALSE(saved) << c.name;
      ASSERT_EQ(boxes.size(), 1u) << c.name;
      EXPECT_EQ(boxes[0].text, U(c.message)) << c.name;
      EXPECT_EQ(boxes[0].icon, QMessageBox::Warning) << c.name;
      continue;
    }
    EXPECT_TRUE(saved) << c.name;
    for (const auto& b : boxes) ADD_FAILURE() << c.name << ": " << b.text.toStdString();
    TKorvRelayMonItem back(1, false, 0, Folder().string());
    back.LoadFromFile((Folder() / ("RLM" + editedKey + ".dat")).string());
    SCOPED_TRACE(c.name);
    c.check(back);
  }
}

TEST_F(SetCmdDlgTest, TheOnlyEntryOfAnAddressMayTakeASelector) {
  const std::string key = StoreUnit(Folder(), "192.0.2.40", 2);
  std::vector<formstest::SeenBox> boxes;
  bool saved = false;
  RunWindow({"1", "0", key}, [&](TSetCmdDlg& w) {
    w.optUseChannel->click();
    w.cmbChannelNo->setCurrentIndex(2);
    w.btnSetOk->click();
  }, &boxes, &saved);
  EXPECT_TRUE(saved);
  for (const auto& b : boxes) ADD_FAILURE() << b.text.toStdString();
  TKorvRelayMonList stored(Folder().string());
  stored.Load();
  EXPECT_EQ(stored.Count(), 1);
  EXPECT_NE(stored.FindByAddress("192.0.2.40", true, 3), nullptr);
  EXPECT_EQ(stored.FindByAddress("192.0.2.40", false, 0), nullptr);
}

TEST_F(SetCmdDlgTest, FailedSaveIsShownAndKeepsTheWindowAndTheStoredEntry) {
  TKorvRelayMonItem unit(1, false, 0, Folder().string());
  unit.IPAddress = "192.0.2.10";
  unit.Relay = "0";
  auto action = std::make_unique<TKorvRlMonRelayItem>();
  auto c = std::make_unique<TKorvRlMonCmdInfo>();
  c->Set("/bin/true", "", "");
  action->Add(std::move(c));
  unit.Add(std::move(action));
  unit.SaveToFile("");
  const fs::path file = Folder() / ("RLM" + unit.FileKey + ".dat");
  const std::string before = korv::test::ReadFileBytes(file);
  std::vector<formstest::SeenBox> boxes;
  bool saved = true, stillOpen = false;
  RunWindow({"1", "0", unit.FileKey}, [&](TSetCmdDlg& w) {
    // The register cannot be read any more.
    fs::rename(Folder() / "rincn.dat", Folder() / "rincn.keep");
    fs::create_directories(Folder() / "rincn.dat");
    w.edtSetComment->setText("new");
    w.btnSetOk->click();
    stillOpen = w.isVisible();
  }, &boxes, &saved);
  EXPECT_TRUE(stillOpen);
  EXPECT_FALSE(saved);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(korv::test::ReadFileBytes(file), before);
}

TEST_F(SetCmdDlgTest, RunningEditorHoldsTheEntryAndAnswersActivation) {
  TKorvRelayMonItem unit(1, false, 0, Folder().string());
  unit.IPAddress = "192.0.2.9";
  unit.SaveToFile("");
  const std::string lockName = RelayMonLockName(unit.FileKey, 1, 0);
  korv::SpawnOptions o;
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("contactset").string(), "1", "0", unit.FileKey}, o);
  ASSERT_TRUE(p);
  // The real program on the entry: its receiver answers, its lock is held.
  EXPECT_TRUE(korv::test::WaitFor([&] { return TKorvCliIpc::FindReceiver(lockName); }));
  EXPECT_EQ(TKorvCliIpc::Send(lockName, 0, 0, 5000), 1);
  TKorvLocker mine(lockName);
  EXPECT_FALSE(mine.Lock());
  p->Kill(SIGTERM);
  EXPECT_NE(korv::test::EndCode(*p, 10000), korv::test::kDidNotEnd);
  EXPECT_TRUE(korv::test::WaitFor([&] { return mine.Lock(); }));
}

}  // namespace
