// The trap monitor list driven as a person would, on fixture installations
// (the data tests' CP932 files) and on one the real korvinit made; a real
// process holding a group's edit lock, real traplist processes for the
// single instance and the reload message, the start type from the systemd
// stand-in on a private bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <map>

#include "SnmpMonDat.h"
#include "cascdat.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/forms/calmain.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/MonProp.h"
#include "korv/mondlg/moncopy.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/snapshot.h"
#include "korv/test/systemdbus.h"
#include "korv/trapgrped/snmpprop.h"
#include "korv/traplist/snmpmon.h"
#include "korvdat.h"
#include "monhelper.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

QString U(const char* s) { return QString::fromUtf8(s); }

std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_TRAPMONDAT_FIXTURES) / name); }

std::unique_ptr<korv::Process> Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{korv::test::BuiltProgram(program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, opt, &err);
  EXPECT_TRUE(p) << err.Message();
  return p;
}

TKorvSrvcControl Running() {
  TKorvSrvcControl c;
  c.GetStatus = [](KorvServiceStatus* s, uint32_t* e) {
    s->dwCurrentState = KORV_SERVICE_RUNNING;
    *e = 0;
    return 1;
  };
  return c;
}

class TrapList : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "SnmpMon";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    KorvGroupEditorLauncher = nullptr;
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Dat() const { return folder_ / "SnmpMon.dat"; }
  std::string DatBytes() const { return fs::exists(Dat()) ? ReadFileBytes(Dat()) : std::string(); }
  std::unique_ptr<TfmSnmpMon> Window() {
    auto fm = std::make_unique<TfmSnmpMon>();
    fm->Control = Running();
    EXPECT_TRUE(fm->FormCreate());
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  static QStringList Rows(TfmSnmpMon& fm) {
    QStringList out;
    for (int i = 0; i < fm.lvMonGrp->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = fm.lvMonGrp->topLevelItem(i);
      out << it->text(0) + "|" + it->text(1) + (it->isSelected() ? "*" : "");
    }
    return out;
  }
  static void Select(TfmSnmpMon& fm, const QString& caption) {
    for (int i = 0; i < fm.lvMonGrp->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = fm.lvMonGrp->topLevelItem(i);
      if (it->text(0) == caption) {
        it->setSelected(true);
        fm.lvMonGrp->setCurrentItem(it);
      }
    }
  }
  void AddGroup(const std::string& id, const std::string& comment) {
    TKorvSnmpMonGrp g(folder_.string());
    g.Id = id;
    g.Comment = comment;
    g.Save();
  }
  fs::path folder_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(TrapList, StartIsRefusedWhenTheServiceIsMissingOrDisabled) {
  const std::string warning =
      "SNMP Trap サービスが無効またはインストールされていないため\nSNMPトラップ監視機能は使用できません。\n\n"
      "無効に設定している場合は、自動または手動に設定してください。\nインストールしていない場合は、インストールしてください。\n";
  {
    // Not installed: the query fails with 1060.
    TfmSnmpMon fm;
    fm.Control.GetStatus = [](KorvServiceStatus*, uint32_t* e) { return *e = 1060, 0; };
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.FormCreate());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), warning);
  }
  // Disabled: the unit file of the product service is masked.
  auto bus = korv::test::StartSystemdBus(SysRoot() / "bus-masked");
  ASSERT_TRUE(bus);
  fs::create_symlink("/dev/null", bus->UnitsDir() / "korvane.service");
  {
    TfmSnmpMon fm;
    fm.Control = Running();
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.FormCreate());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), warning);
  }
  // A start type of manual starts.
  fs::remove(bus->UnitsDir() / "korvane.service");
  bus->AddUnit("korvane.service", "[Service]\nType=simple\nExecStart=/bin/sleep 300\n");
  {
    TfmSnmpMon fm;
    fm.Control = Running();
    BoxAnswerer boxes;
    EXPECT_TRUE(fm.FormCreate());
    EXPECT_TRUE(boxes.seen.empty());
  }
}

TEST_F(TrapList, ListShowsGroupsSortedButtonsFollowTheSelectionAndAReloadReselects) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  auto fm = Window();
  EXPECT_EQ(fm->windowTitle(), U("SNMP ﾄﾗｯﾌﾟ監視"));
  EXPECT_EQ(Rows(*fm), (QStringList{U("スイッチ|スイッチ群"), U("全トラップ|")}));
  EXPECT_FALSE(fm->btnPropGrp->isEnabled());
  EXPECT_FALSE(fm->btnDelGrp->isEnabled());
  EXPECT_TRUE(fm->btnAddGrp->isEnabled());
  Select(*fm, U("全トラップ"));
  EXPECT_TRUE(fm->btnPropGrp->isEnabled());
  EXPECT_TRUE(fm->btnDelGrp->isEnabled());
  // Another program adds groups, one sorting before the selected one: the
  // reload keeps the selection on its caption.
  AddGroup("Alpha", "a");
  AddGroup("alpha", "b");
  fm->RefreshList();
  EXPECT_EQ(Rows(*fm), (QStringList{"Alpha|a", "alpha|b", U("スイッチ|スイッチ群"), U("全トラップ|*")}));
  // Reselection ignores letter case and takes the first in view order.
  fm->lvMonGrp->clearSelection();
  Select(*fm, "alpha");
  fm->RefreshList();
  EXPECT_EQ(Rows(*fm), (QStringList{"Alpha|a*", "alpha|b", U("スイッチ|スイッチ群"), U("全トラップ|")}));
  // Ctrl+A selects every row.
  QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  QApplication::sendEvent(fm.get(), &ctrlA);
  EXPECT_EQ(fm->lvMonGrp->selectedItems().size(), 4);
  EXPECT_TRUE(fm->btnDelGrp->isEnabled());
  // A file that cannot be read: the warning, the rows stay.
  WriteFileBytes(Dat(), "");
  fs::permissions(Dat(), fs::perms::none);
  if (::geteuid() != 0) {
    BoxAnswerer boxes;
    fm->RefreshList();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.startsWith(U("SNMPﾄﾗｯﾌﾟ監視情報の読み取りに失敗しました")));
    EXPECT_EQ(fm->lvMonGrp->topLevelItemCount(), 4);
  }
}

// The editor is started from the installation's program folder; where it
// cannot be started (this installation has no programs), both ways to it
// say so.
TEST_F(TrapList, AnEditorThatCannotBeStartedIsShown) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  ASSERT_FALSE(fs::exists(Install() / "program" / "trapgrped"));
  auto fm = Window();
  BoxAnswerer boxes;
  fm->btnAddGrp->click();
  Select(*fm, U("全トラップ"));
  emit fm->lvMonGrp->itemDoubleClicked(fm->lvMonGrp->currentItem(), 0);
  ASSERT_EQ(boxes.seen.size(), 2u);
  for (const auto& box : boxes.seen) EXPECT_EQ(box.text, U("プログラムの起動に失敗しました"));
}

TEST_F(TrapList, DeleteAsksRefusesAGroupOpenInAnEditorAndDeletesTheRest) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  const fs::path marker = Install() / "probe.marker";
  procs_.push_back(
      Start("forms_instance_probe", {"--name", "KorvaneSnmpMonMutex_Grp_0100", "--marker", marker.string()}));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker) && ReadFileBytes(marker).find("owner") != std::string::npos; },
                      std::chrono::seconds(30)));
  auto fm = Window();
  const std::string before = DatBytes();
  fm->lvMonGrp->selectAll();
  {
    BoxAnswerer boxes({"btnNo"});
    fm->btnDelGrp->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("選択されたグループ情報を削除してよいですか？"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    EXPECT_EQ(DatBytes(), before);
  }
  {
    // From the last row up: the open group stops the deletion before the other.
    BoxAnswerer boxes({"btnYes"});
    fm->btnDelGrp->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("全トラップは編集中のため，削除することができません"));
    EXPECT_EQ(DatBytes(), before);
  }
  procs_.back()->Terminate(5000, SIGTERM);
  procs_.back().reset();
  ASSERT_TRUE(WaitFor([] { return !korv::NamedMutex::Exists("KorvaneSnmpMonMutex_Grp_0100"); }));
  fm->lvMonGrp->selectAll();
  BoxAnswerer boxes({"btnYes"});
  fm->btnDelGrp->click();
  EXPECT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(fm->lvMonGrp->topLevelItemCount(), 0);
  EXPECT_EQ(korv::profile::ReadInt(Dat().string(), "_$SnmpMonCmn", "MonGroupCount", -1), 0);
  EXPECT_FALSE(fm->btnDelGrp->isEnabled());
}

TEST_F(TrapList, CopyFromThePopupReloadsTheList) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  auto fm = Window();
  Select(*fm, U("スイッチ"));
  DialogDriver driver;
  driver.Expect("fmSnmpMonCopy", [](QWidget* w) {
    auto* dlg = static_cast<TfmMonCopy*>(w);
    EXPECT_EQ(dlg->edtCopyFrom->text(), U("スイッチ"));
    dlg->edtCopyTo->setText(U("スイッチ2"));
    dlg->btnOK->click();
  });
  fm->pmnCopy->trigger();
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(Rows(*fm), (QStringList{U("スイッチ|スイッチ群*"), U("スイッチ2|スイッチ群"), U("全トラップ|")}));
}

TEST_F(TrapList, ListingIsWrittenAsTheFixtureWhateverTheAnswerAndItsPathKept) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  auto fm = Window();
  EXPECT_EQ(TfmSnmpMon::GetOutputFileName(), "SNMPﾄﾗｯﾌﾟ監視.txt");
  const fs::path out = Install() / "out dir" / "trap list.txt";
  fs::create_directories(out.parent_path());
  DialogDriver driver;
  driver.Expect("dlgOutput", [&](QWidget* w) {
    auto* dlg = static_cast<QFileDialog*>(w);
    EXPECT_EQ(dlg->windowTitle(), U("一覧出力ファイルの指定"));
    auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), U("SNMPﾄﾗｯﾌﾟ監視.txt"));
    edit->setText(QString::fromStdString(out.string()));
    static_cast<QDialog*>(dlg)->accept();
  });
  BoxAnswerer boxes({"btnNo"});
  fm->btnOutput->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromStdString(out.string()) + U("に保存します。\n保存終了時ファイルを開きますか"));
  EXPECT_EQ(ReadFileBytes(out), Fixture("listing.txt"));
  EXPECT_EQ(TfmSnmpMon::GetOutputFileName(), out.string());
  // A remembered file whose folder is gone: only its name is proposed.
  fs::remove_all(out.parent_path());
  EXPECT_EQ(TfmSnmpMon::GetOutputFileName(), "trap list.txt");
}

TEST_F(TrapList, SecondProcessBringsTheFirstForwardAndReloadIsAnswered) {
  procs_.push_back(Start("traplist", {}));
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver("KorvaneSnmpMonMutex_Main"); },
                      std::chrono::seconds(30)));
  auto second = Start("traplist", {});
  auto st = second->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_TRUE(procs_[0]->IsRunning());
  // The first created the definition file with its common section.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Dat()); }));
  // What an editor sends after its save.
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneSnmpMonMutex_Main", KORV_IPC_RELOAD, 0), 1);
  EXPECT_TRUE(procs_[0]->IsRunning());
}

// On an installation the real korvinit made (no SnmpMon.dat yet, mail
// servers in use, an administrator without addresses).
class InstalledTrapList : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    inst_.reset();
  }
  fs::path Folder() const { return inst_->Install() / "lib" / "SnmpMon"; }
  std::string Registry() const {
    const std::string file = (inst_->Base() / "export.reg").string();
    EXPECT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft", file), korv::reg::Status::Ok);
    std::string bytes = ReadFileBytes(file);
    fs::remove(file);
    return bytes;
  }
  std::map<std::string, std::string> Files() const {
    return korv::test::TakeTree(inst_->Install(), {.skip = {"log/", "lib/SnmpMon/"}});
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
};

TEST_F(InstalledTrapList, PropertiesWriteTheCommonSectionAndTheCalendarAndNothingElse) {
  ASSERT_FALSE(fs::exists(Folder() / "SnmpMon.dat"));
  // The notification groups' default calendar, written by the class library.
  fs::create_directories(inst_->Install() / "lib" / "calender");
  TKorvCalender def;
  def.SaveToFile((inst_->Install() / "lib" / "calender" / "calgrp.000").string());
  const std::string registry = Registry();
  const auto files = Files();
  ASSERT_TRUE(files.count("lib/Network/network.dat"));
  ASSERT_TRUE(IsMailServerInUse());
  TfmSnmpMon fm;
  fm.Control = Running();
  ASSERT_TRUE(fm.FormCreate());
  fm.show();
  QApplication::processEvents();
  EXPECT_EQ(fm.lvMonGrp->topLevelItemCount(), 0);
  // The list object wrote the common section with its defaults.
  const std::string fresh = ReadFileBytes(Folder() / "SnmpMon.dat");
  DialogDriver driver;
  driver.Expect("fmMonProp", [](QWidget* w) {
    auto* d = static_cast<TfmMonProp*>(w);
    EXPECT_EQ(d->windowTitle(), U("SNMP ﾄﾗｯﾌﾟ監視のﾌﾟﾛﾊﾟﾃｨ"));
    // No administrator address: the notify box and message are off, the
    // interval follows the auto-start box alone.
    EXPECT_FALSE(d->chkNoNotify->isEnabled());
    EXPECT_FALSE(d->edtMessage->isEnabled());
    EXPECT_FALSE(d->chkNoAutoStart->isChecked());
    EXPECT_FALSE(d->edtMonInterval->isEnabled());
    d->chkNoAutoStart->setChecked(true);
    EXPECT_TRUE(d->edtMonInterval->isEnabled());
    // Out of range: the warning, nothing stored, the dialog stays.
    d->edtMonInterval->setText("601");
    {
      BoxAnswerer boxes;
      d->btnOK->click();
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U("監視間隔は1 - 600 の値を指定してください"));
      EXPECT_TRUE(d->isVisible());
    }
    d->edtMonInterval->setText("45");
    d->chkNoLimitation->setChecked(false);
    d->optCalSet->setChecked(true);
    d->optSchSet->setChecked(true);  // chosen without the editor: no file
    d->btnSetCal->click();
    d->btnOK->click();
  });
  driver.Expect("fmCalMain", [](QWidget* w) {
    EXPECT_TRUE(w->windowTitle().endsWith(U(" - カレンダー")));
    static_cast<TfmCalMain*>(w)->btnOK->click();
  });
  fm.btnMonProp->click();
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(fm.PropertiesShown());
  const std::string dat = Folder() / "SnmpMon.dat";
  EXPECT_NE(ReadFileBytes(dat), fresh);
  const struct {
    const char* key;
    int value;
  } keys[] = {{"NoAutoStart", 0}, {"MonitorInterval", 45}, {"NoLimitation", 0}, {"CalendarType", 1},
              {"ScheduleType", 1}};
  for (const auto& k : keys)
    EXPECT_EQ(korv::profile::ReadInt(dat, "_$SnmpMonCmn", k.key, -1), k.value) << k.key;
  // The calendar, a copy of the notification groups' default one.
  EXPECT_EQ(ReadFileBytes(Folder() / "calsnmp.000"),
            ReadFileBytes(inst_->Install() / "lib" / "calender" / "calgrp.000"));
  EXPECT_FALSE(fs::exists(Folder() / "schsnmp.000"));
  // A new list reads back what was written.
  TKorvSnmpMonGrpList list(Folder().string());
  list.LoadCommonSettings();
  EXPECT_FALSE(list.NoAutoStart);
  EXPECT_EQ(list.MonitorInterval, 45);
  EXPECT_FALSE(list.NoLimitation);
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Registry(), registry);
}

TEST_F(InstalledTrapList, CloseChecksRunOnlyWithGroupsAndAFailedOneOpensTheProperties) {
  {
    // No group: closing asks nothing.
    TfmSnmpMon fm;
    fm.Control = Running();
    ASSERT_TRUE(fm.FormCreate());
    fm.show();
    QApplication::processEvents();
    BoxAnswerer boxes;
    fm.btnClose->click();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_FALSE(fm.isVisible());
  }
  {
    TKorvSnmpMonGrp g(Folder().string());
    g.Id = "sw";
    g.Save();
  }
  // An administrator with an address, and notification off: the question,
  // whose No keeps the list open and opens the properties; their cancel
  // asks again, and its Yes closes them; the list then closes at once.
  const std::string admin = "demo";
  ASSERT_TRUE(korv::test::UseAdministrator(admin));
  ASSERT_TRUE(korv::test::UserValue(inst_->Install(), admin, "MailAddress1", "ops@example.com"));
  {
    TKorvSnmpMonGrpList list(Folder().string());
    list.LoadCommonSettings();
    list.NoNotify = true;
    list.SaveCommonSettings();
  }
  TfmSnmpMon fm;
  fm.Control = Running();
  ASSERT_TRUE(fm.FormCreate());
  fm.show();
  QApplication::processEvents();
  const QString question = U("SNMP Trapサービス停止検出時、管理者に通知は行われません。よろしいですか？");
  DialogDriver driver;
  driver.Expect("fmMonProp", [&](QWidget* w) {
    auto* d = static_cast<TfmMonProp*>(w);
    EXPECT_TRUE(d->chkNoNotify->isEnabled());
    EXPECT_FALSE(d->chkNoNotify->isChecked());
    d->btnCancel->click();  // answered No: stays
    EXPECT_TRUE(d->isVisible());
    d->btnCancel->click();  // answered Yes: closes
    EXPECT_FALSE(d->isVisible());
  });
  BoxAnswerer boxes({"btnNo", "btnNo", "btnYes"});
  fm.btnClose->click();
  ASSERT_EQ(boxes.seen.size(), 3u);
  for (const auto& box : boxes.seen) EXPECT_EQ(box.text, question);
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(fm.isVisible());
  fm.close();
  EXPECT_EQ(boxes.seen.size(), 3u);
  EXPECT_FALSE(fm.isVisible());
}

}  // namespace

namespace {

// Types the dialog has no button for are shown as neither and kept; the
// trap values come from the file and go back to it.
TEST_F(TrapList, PropertiesKeepAnUnknownTypeAndTheMessageFiles) {
  WriteFileBytes(Dat(), korv::codec::TextToCp932("[_$SnmpMonCmn]\r\nCalendarType=2\r\nScheduleType=0\r\n"
                                                 "MonitorInterval=30\r\nNoAutoStart=0\r\nMessageForStop=a.txt+b.txt\r\n"));
  auto fm = Window();
  DialogDriver driver;
  driver.Expect("fmMonProp", [](QWidget* w) {
    auto* d = static_cast<TfmMonProp*>(w);
    EXPECT_FALSE(d->optCalNone->isChecked());
    EXPECT_FALSE(d->optCalSet->isChecked());
    EXPECT_FALSE(d->btnSetCal->isEnabled());
    EXPECT_TRUE(d->optSchNone->isChecked());
    EXPECT_TRUE(d->chkNoAutoStart->isChecked());
    EXPECT_EQ(d->edtMonInterval->text(), "30");
    EXPECT_EQ(d->edtMessage->text(), "a.txt+b.txt");
    d->optSchSet->setChecked(true);
    d->btnOK->click();
  });
  fm->btnMonProp->click();
  EXPECT_TRUE(driver.Done());
  const std::string dat = Dat().string();
  EXPECT_EQ(korv::profile::ReadInt(dat, "_$SnmpMonCmn", "CalendarType", -1), 2);
  EXPECT_EQ(korv::profile::ReadInt(dat, "_$SnmpMonCmn", "ScheduleType", -1), 1);
  EXPECT_EQ(korv::profile::ReadInt(dat, "_$SnmpMonCmn", "MonitorInterval", -1), 30);
  EXPECT_EQ(korv::profile::ReadString(dat, "_$SnmpMonCmn", "MessageForStop", ""), "a.txt+b.txt");
  // The window closes at once now that the properties were shown.
  fm->btnClose->click();
  EXPECT_FALSE(fm->isVisible());
}

}  // namespace

namespace {

// The list starts the real editor from the installation's program folder;
// while it has the group open, the list's copy over it and its delete are
// refused. The launcher only keeps the process to end it afterwards.
TEST_F(InstalledTrapList, AGroupOpenInTheRealEditorIsNeitherCopiedOverNorDeleted) {
  std::string section;
  {
    TKorvSnmpMonGrpList list(Folder().string());  // makes the folder
    TKorvSnmpMonGrp g(Folder().string());
    g.Id = "sw";
    g.Save();
    TKorvSnmpMonGrp h(Folder().string());
    h.Id = "src";
    h.Save();
    section = g.Section;
  }
  std::vector<std::unique_ptr<korv::Process>> editors;
  KorvGroupEditorLauncher = [&](const std::vector<std::string>& argv) {
    korv::SpawnOptions opt;
    opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    opt.stdoutSpec = korv::StdioSpec::Null();
    opt.stderrSpec = korv::StdioSpec::Null();
    editors.push_back(korv::Process::Spawn(argv, opt, nullptr));
    return editors.back() != nullptr;
  };
  TfmSnmpMon fm;
  fm.Control = Running();
  ASSERT_TRUE(fm.FormCreate());
  fm.show();
  QApplication::processEvents();
  for (int i = 0; i < fm.lvMonGrp->topLevelItemCount(); ++i)
    fm.lvMonGrp->topLevelItem(i)->setSelected(fm.lvMonGrp->topLevelItem(i)->text(0) == "sw");
  fm.btnPropGrp->click();
  ASSERT_EQ(editors.size(), 1u);
  ASSERT_TRUE(WaitFor([&] { return TKorvCliIpc::FindReceiver("KorvaneSnmpMonMutex_Grp_" + section); },
                      std::chrono::seconds(30)));
  const std::string before = ReadFileBytes(Folder() / "SnmpMon.dat");
  {
    BoxAnswerer boxes({"btnYes"});
    fm.btnDelGrp->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("swは編集中のため，削除することができません"));
  }
  for (int i = 0; i < fm.lvMonGrp->topLevelItemCount(); ++i)
    fm.lvMonGrp->topLevelItem(i)->setSelected(fm.lvMonGrp->topLevelItem(i)->text(0) == "src");
  DialogDriver driver;
  driver.Expect("fmSnmpMonCopy", [](QWidget* w) {
    auto* dlg = static_cast<TfmMonCopy*>(w);
    dlg->edtCopyTo->setText("sw");
    dlg->btnOK->click();
    EXPECT_TRUE(dlg->isVisible());
    dlg->btnCancel->click();
  });
  {
    BoxAnswerer boxes({"btnYes"});
    fm.pmnCopy->trigger();
    EXPECT_TRUE(driver.Done());
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("swの情報は編集中のため，上書きできません"));
  }
  EXPECT_EQ(ReadFileBytes(Folder() / "SnmpMon.dat"), before);
  editors[0]->Terminate(5000, SIGTERM);
  KorvGroupEditorLauncher = nullptr;
}

}  // namespace

namespace {

// A group made in the editor on a fresh installation shows in the list, and
// only the trap monitor folder changed.
TEST_F(InstalledTrapList, AGroupSavedInTheEditorShowsInTheListAndNothingElseChanges) {
  const std::string registry = Registry();
  const auto files = Files();
  TfmSnmpMon fm;
  fm.Control = Running();
  ASSERT_TRUE(fm.FormCreate());
  fm.show();
  QApplication::processEvents();
  {
    TfmSnmpProp ed;
    ASSERT_TRUE(ed.FormCreate({}));
    ed.show();
    ed.edtGrpName->setText(U("スイッチ"));
    ed.edtGrpComment->setText(U("フロア"));
    ed.btnOK->click();
    EXPECT_FALSE(ed.isVisible());
  }
  fm.RefreshList();
  ASSERT_EQ(fm.lvMonGrp->topLevelItemCount(), 1);
  EXPECT_EQ(fm.lvMonGrp->topLevelItem(0)->text(0), U("スイッチ"));
  EXPECT_EQ(fm.lvMonGrp->topLevelItem(0)->text(1), U("フロア"));
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Registry(), registry);
}

}  // namespace
