// The power monitor list window driven as a person would: the groups sorted
// with their count, the 60-group limit, the listing's bytes, delete refused
// while a real editor process holds the group, the hold dialog's moves
// stored in the hold list; a second real list process ending at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "Pwrmondat.h"
#include "kobjlib.h"
#include "forms_test_support.h"
#include "korv/forms/hidewnd.h"
#include "korv/powerlist/change.h"
#include "korv/powerlist/pwrmon.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

QString U(const char* s) { return QString::fromUtf8(s); }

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

class PowerList : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "PowerMon";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::string AddGroup(const fs::path& folder, const std::string& id, const std::string& comment) {
    TKorvPowermonGrp g(folder.string());
    g.Id = id;
    g.Comment = comment;
    g.Hosts = std::make_unique<TKorvPowermonHostList>();
    auto h = std::make_unique<TKorvPowermonHost>();
    h->HostName = "h";
    h->HostAddr = "192.0.2.1";
    g.Hosts->Add(std::move(h));
    EXPECT_TRUE(g.Save());
    return g.Section;
  }
  QStringList Names(QTreeWidget* t) const {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->text(0);
    return out;
  }
  fs::path folder_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(PowerList, ListsSortsLimitsAndWritesTheListing) {
  AddGroup(folder_, "b", "second");
  const std::string a = AddGroup(folder_, "a", "first");
  TfmPwrMon fm;
  ASSERT_TRUE(fm.FormCreate());
  std::vector<std::vector<std::string>> started;
  fm.StartEditor = [&](const std::vector<std::string>& args) {
    started.push_back(args);
    return true;
  };
  fm.show();
  QApplication::processEvents();
  EXPECT_EQ(Names(fm.lvMonGrp).join(","), "a,b");
  EXPECT_EQ(fm.lbGrpCount->text(), "2");
  EXPECT_FALSE(fm.btnPropGrp->isEnabled());
  fm.lvMonGrpColumnClick(0);  // the sort column again: descending
  EXPECT_EQ(Names(fm.lvMonGrp).join(","), "b,a");
  fm.lvMonGrp->topLevelItem(1)->setSelected(true);
  EXPECT_TRUE(fm.btnPropGrp->isEnabled());
  fm.btnPropGrp->click();
  fm.btnAddGrp->click();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], std::vector<std::string>{a});
  EXPECT_TRUE(started[1].empty());

  const fs::path out = Install() / "list.txt";
  fm.btnOutputClick(QString::fromStdString(out.string()), 0);
  // The listing is the data layer's, in CP932 with CR LF.
  const std::string bytes = ReadFileBytes(out);
  EXPECT_NE(bytes.find("\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("[a]"), std::string::npos);
  EXPECT_LT(bytes.find("[b]"), bytes.find("[a]"));  // the data file's order

  for (int i = 0; i < 58; ++i) AddGroup(folder_, "g" + std::to_string(i), "");
  fm.ReloadGroups();
  EXPECT_EQ(fm.lbGrpCount->text(), "60");
  started.clear();
  BoxAnswerer boxes;
  fm.btnAddGrp->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("指定できる稼動状況監視グループ数は、最大 60 グループです。"));
  EXPECT_TRUE(started.empty());
}

TEST_F(PowerList, DeleteRefusesAGroupOpenInARealEditor) {
  const std::string a = AddGroup(folder_, "a", "");
  AddGroup(folder_, "b", "");
  procs_.push_back(Start("powergrped", {a}));
  ASSERT_TRUE(WaitFor([&] { return korv::NamedMutex::Exists(MakePowerMonGroupMutexName(a)); },
                      std::chrono::seconds(30)));
  TfmPwrMon fm;
  ASSERT_TRUE(fm.FormCreate());
  fm.show();
  QApplication::processEvents();
  fm.lvMonGrp->selectAll();
  {
    BoxAnswerer boxes({"btnYes"});
    fm.btnDelGrp->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("aは編集中のため，削除することができません"));
  }
  EXPECT_EQ(Names(fm.lvMonGrp).join(","), "a,b");
  procs_.back()->Terminate(5000, SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return !korv::NamedMutex::Exists(MakePowerMonGroupMutexName(a)); }));
  fm.lvMonGrp->selectAll();
  BoxAnswerer yes({"btnYes"});
  fm.btnDelGrp->click();
  EXPECT_EQ(fm.lvMonGrp->topLevelItemCount(), 0);
  TKorvPowermonGrpList list(folder_.string());
  list.LoadCommonSettings();
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(PowerList, HoldDialogStoresEveryMoveInTheHoldList) {
  const fs::path svc = Install() / "service" / "lib" / "PowerMon";
  fs::create_directories(svc);
  AddGroup(svc, "a", "");
  AddGroup(svc, "b", "");
  AddGroup(svc, "c", "");
  const std::string hold = (Install() / "service" / "powermonrest.dat").string();
  TfmChange dlg(nullptr, Install().string());
  dlg.show();
  QApplication::processEvents();
  EXPECT_EQ(Names(dlg.lvRelease).join(","), "a,b,c");
  EXPECT_FALSE(dlg.btnAllRelease->isEnabled());
  dlg.lvRelease->topLevelItem(1)->setSelected(true);
  dlg.btnHold->click();
  EXPECT_EQ(Names(dlg.lvHold).join(","), "b");
  EXPECT_EQ(TKorvPowermonHoldFile(hold).Load(), std::vector<std::string>{"b"});
  dlg.btnAllHold->click();
  EXPECT_EQ(dlg.lvRelease->topLevelItemCount(), 0);
  EXPECT_EQ(TKorvPowermonHoldFile(hold).Load().size(), 3u);
  // A second dialog reads the same set.
  {
    TfmChange again(nullptr, Install().string());
    again.show();
    QApplication::processEvents();
    EXPECT_EQ(again.lvHold->topLevelItemCount(), 3);
  }
  dlg.btnAllRelease->click();
  EXPECT_TRUE(TKorvPowermonHoldFile(hold).Load().empty());
  EXPECT_EQ(Names(dlg.lvRelease).size(), 3);
}

TEST_F(PowerList, ASecondListProcessEndsAndTheFirstKeepsRunning) {
  procs_.push_back(Start("powerlist", {}));
  ASSERT_TRUE(WaitFor([&] { return TKorvCliIpc::FindReceiver(kPowerMonMainMutex); }, std::chrono::seconds(30)));
  auto second = Start("powerlist", {});
  ASSERT_TRUE(WaitFor([&] { return !second->IsRunning(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(procs_[0]->IsRunning());
  // The editor's reload message reaches the running list.
  EXPECT_EQ(TKorvCliIpc::Send(kPowerMonMainMutex, 1, 0), 1);
}

TEST_F(PowerList, CopyRefusesATargetOpenInARealEditorAndCopiesOtherwise) {
  AddGroup(folder_, "src", "from");
  const std::string dst = AddGroup(folder_, "dst", "old");
  procs_.push_back(Start("powergrped", {dst}));
  ASSERT_TRUE(WaitFor([&] { return korv::NamedMutex::Exists(MakePowerMonGroupMutexName(dst)); },
                      std::chrono::seconds(30)));
  {
    TfmPwrMonCopy dlg(nullptr, "src", folder_.string());
    dlg.show();
    QApplication::processEvents();
    dlg.edtCopyTo->setText("dst");
    BoxAnswerer boxes({"btnYes"});
    dlg.btnOKClick();
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_TRUE(boxes.seen.back().text.contains(U("編集中")));
  }
  TKorvPowermonGrp kept(folder_.string());
  kept.Load(dst);
  EXPECT_EQ(kept.Comment, "old");
  procs_.back()->Terminate(5000, SIGTERM);
  TfmPwrMonCopy dlg(nullptr, "src", folder_.string());
  dlg.show();
  QApplication::processEvents();
  dlg.edtCopyTo->setText("new");
  BoxAnswerer none;
  dlg.btnOKClick();
  TKorvPowermonGrpList list(folder_.string());
  list.LoadCommonSettings();
  const TKorvPowermonGrpVItem* made = FindMonGroup(list, "new");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Comment, "from");
  TKorvPowermonGrp copy(folder_.string());
  copy.Load(made->Section);
  copy.LoadHostList();
  ASSERT_TRUE(copy.Hosts);
  EXPECT_EQ(copy.Hosts->Count(), 1);
}

TEST_F(PowerList, AHolderKilledWhileHoldingTheHoldListLockFreesItForTheDialog) {
  const fs::path svc = Install() / "service" / "lib" / "PowerMon";
  fs::create_directories(svc);
  AddGroup(svc, "a", "");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    korv::kobj::UniqueHandle m = korv::kobj::CreateMutex(kPowerMonRestMutex);
    korv::kobj::MutexLock lock(m.get());
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  TfmChange dlg(nullptr, Install().string());
  dlg.show();
  QApplication::processEvents();
  BoxAnswerer boxes;
  dlg.btnAllHold->click();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(dlg.lvHold->topLevelItemCount(), 1);
  EXPECT_EQ(TKorvPowermonHoldFile((Install() / "service" / "powermonrest.dat").string()).Load(),
            std::vector<std::string>{"a"});
}

}  // namespace
