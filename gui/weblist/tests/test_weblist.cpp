// The web service list driven as a person would, on an installation the
// real korvinit made: the refusal without the template, the 60-group limit,
// the common values written on every selection and on close, the hidden
// Ctrl+Alt backup question, the properties writing _$WebSrvMonCmn and
// calwebmon.000 and nothing else, copy and delete, and real weblist
// processes for the single instance.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <map>

#include "WebSrvMonDat.h"
#include "cascdat.h"
#include "forms_test_support.h"
#include "korv/forms/calmain.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/MonProp.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/webgrped/pktmongrp.h"
#include "korv/weblist/pktmon.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

QString U(const char* s) { return QString::fromUtf8(s); }

std::unique_ptr<korv::Process> Start(const std::string& program) {
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto p = korv::Process::Spawn({korv::test::BuiltProgram(program).string()}, opt, &err);
  EXPECT_TRUE(p) << err.Message();
  return p;
}

class WebList : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
  }
  void TearDown() override {
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    inst_.reset();
  }
  fs::path Folder() const { return inst_->Install() / "lib" / "WebSrvMon"; }
  std::string Dat() const { return (Folder() / "websrvmon.dat").string(); }
  std::string Registry() const {
    const std::string file = (inst_->Base() / "export.reg").string();
    EXPECT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft", file), korv::reg::Status::Ok);
    std::string bytes = ReadFileBytes(file);
    fs::remove(file);
    return bytes;
  }
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(inst_->Install())) {
      if (!e.is_regular_file() || e.is_symlink()) continue;
      const std::string rel = fs::relative(e.path(), inst_->Install()).string();
      if (rel.rfind("log/", 0) == 0 || rel.rfind("lib/WebSrvMon/", 0) == 0) continue;
      out[rel] = ReadFileBytes(e.path());
    }
    return out;
  }
  void AddGroups(int n) {
    TKorvWebSrvmonGrpList list(Folder().string());
    for (int i = 0; i < n; ++i) {
      TKorvWebSrvmonGrp g(Folder().string());
      g.Id = "g" + std::to_string(i);
      g.Save();
    }
  }
  std::unique_ptr<TfmPktMon> Window() {
    auto fm = std::make_unique<TfmPktMon>();
    EXPECT_TRUE(fm->FormCreate());
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(WebList, RefusesToStartWithoutTheTemplate) {
  ASSERT_TRUE(korv::test::RemoveDefaultFile(inst_->Install(), "data/Template/webmonfil.dat"));
  BoxAnswerer boxes;
  TfmPktMon fm;
  ASSERT_TRUE(fm.FormCreate());
  fm.show();
  QApplication::processEvents();
  EXPECT_TRUE(fm.Failed());
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("設定ファイルがないため、Webサービス監視を使用できません。"));
}

TEST_F(WebList, SixtyGroupsDisableNewAndCopy) {
  AddGroups(59);
  auto fm = Window();
  EXPECT_TRUE(fm->btnAddGrp->isEnabled());
  fm->pmGrpListPopup();
  EXPECT_TRUE(fm->pmnNew->isEnabled());
  AddGroups(1);
  fm->RefreshList();
  EXPECT_FALSE(fm->btnAddGrp->isEnabled());
  fm->lvMonGrp->topLevelItem(0)->setSelected(true);
  fm->pmGrpListPopup();
  EXPECT_FALSE(fm->pmnNew->isEnabled());
  EXPECT_FALSE(fm->pmnCopy->isEnabled());
  EXPECT_TRUE(fm->pmnEdit->isEnabled());
}

TEST_F(WebList, SelectionAndCloseWriteTheCommonValuesAndCtrlAltAsksForBackup) {
  AddGroups(2);
  auto fm = Window();
  // Another program changes a common value: the next selection writes the list's back.
  korv::profile::WriteString(Dat(), "_$WebSrvMonCmn", "ProcPriority", "0");
  fm->lvMonGrp->topLevelItem(1)->setSelected(true);
  QApplication::processEvents();
  EXPECT_EQ(korv::profile::ReadInt(Dat(), "_$WebSrvMonCmn", "ProcPriority", -1), 3);
  fm->lvMonGrp->clearSelection();
  // Without Ctrl and Alt a double click on the empty part does nothing.
  QWidget* vp = fm->lvMonGrp->viewport();
  const QPoint empty(5, vp->height() - 3);
  {
    BoxAnswerer boxes;
    QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, empty);
    QApplication::processEvents();
    EXPECT_TRUE(boxes.seen.empty());
  }
  // The question reads the keys held at that moment; the answer is stored.
  for (const auto& [answer, value] : {std::pair<const char*, int>{"btnYes", 1}, {"btnNo", 0}}) {
    SCOPED_TRACE(answer);
    BoxAnswerer boxes({answer});
    QTest::keyPress(fm.get(), Qt::Key_Control, Qt::ControlModifier);
    QTest::keyPress(fm.get(), Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    const bool held = (QGuiApplication::queryKeyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier)) ==
                      (Qt::ControlModifier | Qt::AltModifier);
    QTest::mouseDClick(vp, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier, empty);
    QApplication::processEvents();
    QTest::keyRelease(fm.get(), Qt::Key_Alt, Qt::ControlModifier);
    QTest::keyRelease(fm.get(), Qt::Key_Control, Qt::NoModifier);
    if (!held) GTEST_SKIP() << "the platform does not report held keys";
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("キャプチャーファイルをバックアップしますか？"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    EXPECT_EQ(korv::profile::ReadInt(Dat(), "_$WebSrvMonCmn", "Backup", -1), value);
  }
  // The close button writes the common values.
  fm->GroupList()->ProcPriority = 2;
  fm->btnClose->click();
  EXPECT_EQ(korv::profile::ReadInt(Dat(), "_$WebSrvMonCmn", "ProcPriority", -1), 2);
}

TEST_F(WebList, PropertiesWriteTheCommonSectionAndTheCalendarAndNothingElse) {
  const std::string registry = Registry();
  const auto files = Files();
  auto fm = Window();
  DialogDriver driver;
  driver.Expect("fmMonProp", [](QWidget* w) {
    auto* d = static_cast<TfmMonProp*>(w);
    EXPECT_EQ(d->windowTitle(), U("Webｻｰﾋﾞｽ監視のﾌﾟﾛﾊﾟﾃｨ"));
    EXPECT_EQ(d->cbxPrcPri->currentIndex(), 3);
    EXPECT_EQ(d->cbxPrcPri->itemText(0), U("最も高く設定"));
    d->cbxPrcPri->setCurrentIndex(1);
    d->optCalSet->setChecked(true);
    d->btnSetCal->click();
    d->btnOK->click();
  });
  driver.Expect("fmCalMain", [](QWidget* w) { static_cast<TfmCalMain*>(w)->btnOK->click(); });
  fm->btnMonProp->click();
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(korv::profile::ReadInt(Dat(), "_$WebSrvMonCmn", "ProcPriority", -1), 1);
  EXPECT_EQ(korv::profile::ReadInt(Dat(), "_$WebSrvMonCmn", "CalendarType", -1), 1);
  EXPECT_EQ(ReadFileBytes(Folder() / "calwebmon.000"),
            ReadFileBytes(inst_->Install() / "lib" / "calender" / "calgrp.000"));
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Registry(), registry);
}

TEST_F(WebList, CopyAndDeleteTwoAfterOneQuestion) {
  AddGroups(2);
  auto fm = Window();
  fm->lvMonGrp->topLevelItem(0)->setSelected(true);
  DialogDriver copy;
  copy.Expect("fmPktmonCopy", [](QWidget* w) {
    auto* dlg = static_cast<TfmMonCopy*>(w);
    EXPECT_EQ(dlg->windowTitle(), U("Webサービス監視のコピー"));
    dlg->edtCopyTo->setText("g9");
    dlg->btnOK->click();
  });
  fm->pmnCopy->trigger();
  EXPECT_TRUE(copy.Done());
  EXPECT_EQ(fm->lvMonGrp->topLevelItemCount(), 3);
  fm->lvMonGrp->selectAll();
  BoxAnswerer boxes({"btnYes"});
  fm->btnDelGrp->click();
  EXPECT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(fm->lvMonGrp->topLevelItemCount(), 0);
  EXPECT_EQ(korv::profile::ReadInt(Dat(), "_$WebSrvMonCmn", "MonGroupCount", -1), 0);
}

TEST_F(WebList, SecondProcessBringsTheFirstForward) {
  procs_.push_back(Start("weblist"));
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver("KorvaneWebSrvMonMutex_Main"); },
                      std::chrono::seconds(30)));
  auto second = Start("weblist");
  auto st = second->Wait(30000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 0);
  EXPECT_TRUE(procs_[0]->IsRunning());
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneWebSrvMonMutex_Main", KORV_IPC_RELOAD, 0), 1);
  EXPECT_TRUE(procs_[0]->IsRunning());
}

// A group made in the editor on a fresh installation shows in the list,
// and only the web service monitor folder changed.
TEST_F(WebList, AGroupSavedInTheEditorShowsInTheListAndNothingElseChanges) {
  const std::string registry = Registry();
  const auto files = Files();
  auto fm = Window();
  {
    TfmPktMonGrp ed;
    ed.Interfaces = [] { return std::vector<std::string>{"10.89.0.1"}; };
    ASSERT_TRUE(ed.FormCreate({}));
    ed.show();
    ed.edtGrpName->setText(U("ショップ"));
    ed.EditCondition = [](bool, TKorvWebSrvmonFilter& c) {
      c.String = "~errorcode~";
      c.Value = "500";
      return true;
    };
    ed.btnAddFilterClick();
    ed.btnOK->click();
    EXPECT_FALSE(ed.isVisible());
  }
  fm->RefreshList();
  ASSERT_EQ(fm->lvMonGrp->topLevelItemCount(), 1);
  EXPECT_EQ(fm->lvMonGrp->topLevelItem(0)->text(0), U("ショップ"));
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Registry(), registry);
}

}  // namespace
