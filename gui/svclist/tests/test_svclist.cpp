// The service list driven as a person would, on an installation the real
// korvinit made: the kind column, the properties writing _$SrvMonCmn and
// calsrv.000 and nothing else, the listing file, the copy of a kind-2
// group, real svclist processes for the single instance and the reload, a
// group open in the real editor left undeleted, and a group saved in the
// editor shown in the list.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <map>

#include "SrvMonDat.h"
#include "cascdat.h"
#include "forms_test_support.h"
#include "korv/forms/calmain.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/updown.h"
#include "korv/mondlg/MonProp.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/svcgrped/srvmongrp.h"
#include "korv/svclist/srvmon.h"
#include "korv/test/fixture.h"
#include "korv/test/snapshot.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

// Each test gets a fresh installation from korvinit and drives the list window inside the test
// process, while real svclist and svcgrped programs are started where a second process matters.
// Dialogs run inside the click that opens them, so the DialogDriver expectations are registered
// before that click. Tests of side effects take Registry and Files before the action and compare
// them afterwards.
QString U(const char* s) { return QString::fromUtf8(s); }

std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_SVCMONDAT_FIXTURES) / name); }

// Runs a built program without a display and with its output discarded. A failed start is recorded
// as a test failure and null is returned, so callers that go on must allow for it.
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

class SvcList : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
  }
  void TearDown() override {
    // The launcher is global and the lambda a test puts there refers to that test's local
    // variables, so it must not outlive the test.
    KorvGroupEditorLauncher = nullptr;
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    inst_.reset();
  }
  fs::path Folder() const { return inst_->Install() / "lib" / "SrvcMon"; }
  fs::path Dat() const { return Folder() / "SrvMon.dat"; }
  // Exports the key to a file and returns its bytes for comparison before and after. The file is
  // removed again so that it leaves no trace in the installation tree.
  std::string Registry() const {
    const std::string file = (inst_->Base() / "export.reg").string();
    EXPECT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft", file), korv::reg::Status::Ok);
    std::string bytes = ReadFileBytes(file);
    fs::remove(file);
    return bytes;
  }
  // Leaves out the logs and the service monitor folder, where changes are expected; a difference
  // anywhere else fails the comparison.
  std::map<std::string, std::string> Files() const {
    return korv::test::TakeTree(inst_->Install(), {.skip = {"log/", "lib/SrvcMon/"}});
  }
  std::unique_ptr<TfmSrvMon> Window() {
    auto fm = std::make_unique<TfmSrvMon>();
    EXPECT_TRUE(fm->FormCreate());
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  // Joins the name and the kind, columns 0 and 2; the comment in column 1 is not compared.
  static QStringList Rows(TfmSrvMon& fm) {
    QStringList out;
    for (int i = 0; i < fm.lvMonGrp->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = fm.lvMonGrp->topLevelItem(i);
      out << it->text(0) + "|" + it->text(2);
    }
    return out;
  }
  // Deselects all other rows as it goes. If no row has the caption, nothing stays selected and the
  // current item is left as it was.
  static void Select(TfmSrvMon& fm, const QString& caption) {
    for (int i = 0; i < fm.lvMonGrp->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = fm.lvMonGrp->topLevelItem(i);
      it->setSelected(it->text(0) == caption);
      if (it->text(0) == caption) fm.lvMonGrp->setCurrentItem(it);
    }
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(SvcList, KindColumnListingAndCopyOfKindTwo) {
  fs::create_directories(Folder());
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  auto fm = Window();
  EXPECT_EQ(fm->windowTitle(), U("ｻｰﾋﾞｽの監視"));
  EXPECT_EQ(Rows(*fm), (QStringList{U("ウェブ|削除監視"), U("種別なし|開始監視"), U("範囲外|全て監視")}));
  // The listing: the save dialog, the question, the file as the fixture.
  DialogDriver driver;
  const fs::path out = inst_->Base() / "list.txt";
  driver.Expect("dlgOutput", [&](QWidget* w) {
    auto* d = static_cast<QFileDialog*>(w);
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), U("サービス監視.txt"));
    edit->setText(QString::fromStdString(out.string()));
    // accept is protected in QFileDialog but public in QDialog, hence the cast.
    static_cast<QDialog*>(d)->accept();
  });
  {
    BoxAnswerer boxes;
    fm->btnOutput->click();
    EXPECT_TRUE(driver.Done());
  }
  EXPECT_EQ(ReadFileBytes(out), Fixture("listing.txt"));
  // Copy of a kind-2 group: no services.
  {
    TKorvStoreTurn turn(kSrvMonRecord);  // one writer: its load and save in one turn
    TKorvSrvmonGrp add(Folder().string());
    add.Load("0100");
    add.MonType = 2;
    add.Save();
  }
  {
    // Writes a service entry directly into the file, past the group class, so that the kind 2
    // group holds something the copy has to leave out.
    TKorvMemIniFile ini(Dat().string());
    ini.WriteString("0100", "Count", "1");
    ini.WriteString("0100", "Entry0", "cron,cron");
  }
  fm->RefreshList();
  Select(*fm, U("種別なし"));
  DialogDriver copy;
  copy.Expect("fmSrvmonCopy", [](QWidget* w) {
    auto* dlg = static_cast<TfmMonCopy*>(w);
    EXPECT_EQ(dlg->windowTitle(), U("サービス監視のコピー"));
    dlg->edtCopyTo->setText(U("複製"));
    dlg->btnOK->click();
  });
  fm->pmnCopy->trigger();
  EXPECT_TRUE(copy.Done());
  TKorvSrvmonGrpList list(Folder().string());
  list.LoadCommonSettings();
  ASSERT_TRUE(list.FindById("複製"));
  TKorvSrvmonGrp c(Folder().string());
  c.Load(list.FindById("複製")->Section);
  EXPECT_EQ(c.MonSrvs.Count(), 0);
  EXPECT_EQ(c.MonType, 2);
}

TEST_F(SvcList, PropertiesWriteTheCommonSectionAndTheCalendarAndNothingElse) {
  // Taken before the window opens, so that anything written by merely opening it would show up
  // too.
  const std::string registry = Registry();
  const auto files = Files();
  // Makes sure the snapshot really holds files; two empty ones would compare equal and prove
  // nothing.
  ASSERT_TRUE(files.count("lib/Network/network.dat"));
  auto fm = Window();
  DialogDriver driver;
  driver.Expect("fmMonProp", [](QWidget* w) {
    auto* d = static_cast<TfmMonProp*>(w);
    EXPECT_EQ(d->windowTitle(), U("サービス監視のプロパティ"));
    EXPECT_EQ(d->udMonInterval->value(), 60);
    EXPECT_EQ(d->udWaitTime->value(), 300);
    {
      BoxAnswerer boxes;
      // The interval starts at 1, so 0 is refused and the dialog stays open for the next try. The
      // wait time further down does accept 0.
      d->edtMonInterval->setText("0");
      d->btnOK->click();
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U("監視間隔は1 - 32767 の値を指定してください"));
    }
    d->edtMonInterval->setText("120");
    d->edtWaitTime->setText("0");
    d->optCalSet->setChecked(true);
    // Opens the calendar dialog inside this one; the second expectation below, registered before
    // the properties button is clicked, confirms it.
    d->btnSetCal->click();
    d->btnOK->click();
  });
  driver.Expect("fmCalMain", [](QWidget* w) { static_cast<TfmCalMain*>(w)->btnOK->click(); });
  fm->btnMonProp->click();
  EXPECT_TRUE(driver.Done());
  const std::string dat = Dat().string();
  // The fallback of -1 is not a value stored here, so a key that was not written cannot pass for a
  // stored one.
  EXPECT_EQ(korv::profile::ReadInt(dat, "_$SrvMonCmn", "MonitorInterval", -1), 120);
  EXPECT_EQ(korv::profile::ReadInt(dat, "_$SrvMonCmn", "MonWaitTime", -1), 0);
  EXPECT_EQ(korv::profile::ReadInt(dat, "_$SrvMonCmn", "CalendarType", -1), 1);
  // The calendar was confirmed without changes, so the new file must equal the calendar that came
  // with the installation.
  EXPECT_EQ(ReadFileBytes(Folder() / "calsrv.000"),
            ReadFileBytes(inst_->Install() / "lib" / "calender" / "calgrp.000"));
  EXPECT_FALSE(fs::exists(Folder() / "schsrv.000"));
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Registry(), registry);
}

TEST_F(SvcList, SecondProcessBringsTheFirstForwardAndASaveReloads) {
  procs_.push_back(Start("svclist", {}));
  // The first instance must be reachable before the second starts; otherwise the two would race
  // for being the first.
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver("KorvaneSrvMonMutex_Main"); }, std::chrono::seconds(30)));
  auto second = Start("svclist", {});
  auto st = second->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_TRUE(procs_[0]->IsRunning());
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Dat()); }));
  // A group saved in the editor is in the file the list reloads.
  TfmSrvMonGrp ed;
  // This editor runs in the test process while the list is a separate one, so they share nothing
  // but the file and the messages.
  ASSERT_TRUE(ed.FormCreate({}));
  ed.show();
  ed.edtGrpName->setText(U("監視A"));
  ed.btnOK->click();
  EXPECT_FALSE(ed.isVisible());
  EXPECT_TRUE(procs_[0]->IsRunning());
  TKorvSrvmonGrpList list(Folder().string());
  list.LoadCommonSettings();
  EXPECT_TRUE(list.FindById("監視A"));
  // The reload the editor sent is answered by the running list.
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneSrvMonMutex_Main", KORV_IPC_RELOAD, 0), 1);
  EXPECT_TRUE(procs_[0]->IsRunning());
}

TEST_F(SvcList, AGroupOpenInTheRealEditorIsNotDeleted) {
  std::string section;
  {
    TKorvSrvmonGrpList list(Folder().string());
    TKorvSrvmonGrp g(Folder().string());
    g.Id = "sw";
    g.Save();
    section = g.Section;
  }
  std::vector<std::unique_ptr<korv::Process>> editors;
  // Stands in for the launch from the window. The program name is checked and then dropped,
  // because Start puts the path of the built program in front itself.
  KorvGroupEditorLauncher = [&](const std::vector<std::string>& argv) {
    EXPECT_EQ(fs::path(argv[0]).filename(), "svcgrped");
    editors.push_back(Start("svcgrped", {argv.begin() + 1, argv.end()}));
    return editors.back() != nullptr;
  };
  auto fm = Window();
  Select(*fm, "sw");
  fm->btnPropGrp->click();
  ASSERT_EQ(editors.size(), 1u);
  // Waits until the editor has announced itself for this section; a delete before that might find
  // the group free.
  ASSERT_TRUE(WaitFor([&] { return TKorvCliIpc::FindReceiver("KorvaneSrvMonMutex_Grp_" + section); },
                      std::chrono::seconds(30)));
  const std::string before = ReadFileBytes(Dat());
  {
    // Two boxes are expected: the question whether to delete, answered with yes, and then the
    // refusal.
    BoxAnswerer boxes({"btnYes"});
    fm->btnDelGrp->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("swは編集中のため，削除することができません"));
  }
  EXPECT_EQ(ReadFileBytes(Dat()), before);
  // The group is free again once the editor has ended, so this comes before the second attempt.
  editors[0]->Terminate(5000, SIGTERM);
  // Closed, it goes.
  {
    BoxAnswerer boxes({"btnYes"});
    Select(*fm, "sw");
    fm->btnDelGrp->click();
  }
  EXPECT_EQ(fm->lvMonGrp->topLevelItemCount(), 0);
}

}  // namespace

namespace {

// A group made in the editor on a fresh installation shows in the list,
// and only the service monitor folder changed.
TEST_F(SvcList, AGroupSavedInTheEditorShowsInTheListAndNothingElseChanges) {
  const std::string registry = Registry();
  const auto files = Files();
  auto fm = Window();
  {
    TfmSrvMonGrp ed;
    ASSERT_TRUE(ed.FormCreate({}));
    ed.show();
    ed.edtGrpName->setText(U("基幹"));
    ed.edtGrpComment->setText(U("説明"));
    ed.btnOK->click();
    EXPECT_FALSE(ed.isVisible());
  }
  // The window is not connected to reload messages here, as main does through OnReload, so the
  // list is refreshed by hand.
  fm->RefreshList();
  // No kind was chosen in the editor, so the row shows what a new group starts with, 停止監視.
  EXPECT_EQ(Rows(*fm), (QStringList{U("基幹|停止監視")}));
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Registry(), registry);
}

}  // namespace
