// The main window on a fixture installation, driven as a person would: the
// tree, the nets and their preview, group and net operations with the files
// and registry values they write, the monitor lists, the launchers, the view
// toggles, the default makers and the layout.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>

#include "korv/forms/calmain.h"
#include "korv/mainwin/dialogs.h"
#include "korv/mainwin/fmmain.h"
#include "korv/forms/mainsupport.h"
#include "korv/process.h"
#include "korv/test/nondefault.h"
#include "mainwin_test_support.h"
#include "netdat.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::test::WaitFor;
using namespace mainwintest;

namespace {

// Captions of the direct children in tree order, without grandchildren, so comparing the result
// with a list checks order and completeness at once.
QStringList Children(QTreeWidgetItem* node) {
  QStringList out;
  for (int i = 0; i < node->childCount(); ++i) out << node->child(i)->text(0);
  return out;
}

// One column of the top-level rows in the order the view holds them. An expected list therefore
// also pins the sorting, and an empty view gives an empty list.
QStringList Column(QTreeWidget* v, int col) {
  QStringList out;
  for (int i = 0; i < v->topLevelItemCount(); ++i) out << v->topLevelItem(i)->text(col);
  return out;
}

// The first direct child whose caption matches exactly, or null. The caption must include the ID
// in parentheses for a group, as in 支店(005).
QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& caption) {
  for (int i = 0; i < node->childCount(); ++i)
    if (node->child(i)->text(0) == caption) return node->child(i);
  return nullptr;
}

// Makes the row both current and selected, since the tests look at the selection as well as the
// current row. A caption that matches no row leaves the selection as it was, so a test notices a
// wrong caption only by its later expectations.
void SelectRow(QTreeWidget* v, const QString& caption) {
  v->setFocus();
  for (int i = 0; i < v->topLevelItemCount(); ++i)
    if (v->topLevelItem(i)->text(0) == caption) {
      v->setCurrentItem(v->topLevelItem(i));
      v->topLevelItem(i)->setSelected(true);
    }
}

// Another program holding an edit lock (with its receiver window), as the
// net editor and the settings programs hold theirs.
class LockHolder {
 public:
  // Starts the probe as a separate process, because the lock has to belong to another program than
  // the test's own. The probe reports what happens to it in the marker file.
  LockHolder(const std::string& name, const fs::path& marker) : marker_(marker) {
    korv::SpawnOptions opt;
    opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    proc_ = korv::Process::Spawn({korv::test::BuiltProgram("forms_instance_probe").string(), "--name", name,
                                  "--marker", marker.string()},
                                 opt);
    // The probe needs time to start and take the name. Going on before it has written "owner"
    // would let the window find the lock free.
    WaitFor([&] { return korv::test::ReadFileBytes(marker_).find("owner") != std::string::npos; });
  }
  // Ends the probe with the scope. The tests put the holder in a block of its own, so that the
  // steps after the block meet a free lock again.
  ~LockHolder() {
    if (proc_) proc_->Terminate(5000, SIGTERM);
  }
  // Reads the file anew at each call, so it can be polled while the probe is still writing.
  std::string Marks() const { return korv::test::ReadFileBytes(marker_); }

 private:
  // Written by the probe and read here; each holder gets a path below the test's base folder.
  fs::path marker_;
  std::unique_ptr<korv::Process> proc_;
};

class MainWindow : public MainwinTest {
 protected:
  void SetUp() override {
    MainwinTest::SetUp();
    // The links go into the program folder of the installation, so the base fixture has to have
    // set that up first.
    InstallStubs();
  }
  // A new window on the current state of files and registry. A test that needs other settings at
  // the start writes them before this call. FormCreate is called by hand, as the constructor alone
  // does not do its work, and the pending events are handled before the window is examined.
  std::unique_ptr<TfmMain> Open() {
    auto fm = std::make_unique<TfmMain>(nullptr);
    fm->FormCreate();
    QApplication::processEvents();
    return fm;
  }
  // Takes the caption as the tree shows it, title and ID together. After a title has changed, the
  // old caption no longer finds the node.
  static void SelectGroup(TfmMain& fm, const char* caption) {
    fm.tvFunction->setFocus();
    fm.tvFunction->setCurrentItem(Child(fm.NetRootNode(), QString::fromUtf8(caption)));
  }
  // Goes by the kind constant instead of the caption; the node comes from the window itself.
  static void SelectMonitor(TfmMain& fm, int kind) {
    fm.tvFunction->setFocus();
    fm.tvFunction->setCurrentItem(fm.MonitorNode(kind));
  }
};

TEST_F(MainWindow, TreeListsGroupsAndMonitorKinds) {
  auto fm = Open();
  EXPECT_EQ(fm->windowTitle(), "Korvane");
  EXPECT_EQ(fm->Item("mnuExitApp")->text(), QString::fromUtf8("Korvaneの終了(&T)"));
  EXPECT_EQ(fm->NetRootNode()->text(0), QString::fromUtf8("連絡網"));
  EXPECT_TRUE(fm->NetRootNode()->isExpanded());
  // A caption is the title with the ID behind it: Title=本社 in group.001 becomes 本社(001).
  EXPECT_EQ(Children(fm->NetRootNode()), (QStringList{QString::fromUtf8("本社(001)"), QString::fromUtf8("支店(005)")}));
  QStringList kinds;
  for (const char* k : {"メール監視", "ネットワーク監視", "接点入力監視", "プロセス監視", "ファイル監視", "メッセージ監視",
                        "イベントログ監視", "ドライバ監視", "SNMPトラップ監視", "サービス監視", "ディスク容量監視",
                        "稼動状況監視", "機器稼動監視"})
    kinds << QString::fromUtf8(k);
  EXPECT_EQ(fm->MonRootNode()->text(0), QString::fromUtf8("監視"));
  EXPECT_EQ(Children(fm->MonRootNode()), kinds);  // no camera node without the camera component
  EXPECT_FALSE(fm->Item("mnuMdMon")->isEnabled());
  EXPECT_EQ(fm->lvPreview->headerItem()->text(2), QString::fromUtf8("内容"));
  EXPECT_EQ(fm->StatusPanel0->text(), QString::fromUtf8("サービスは停止しています"));
  for (const char* n : {"mnuNewMonMail", "mnuOptionMlMon", "mnuOptionProxy", "mnuOptionExeCmd"})
    EXPECT_TRUE(fm->Item(n)->isEnabled()) << n;
  EXPECT_FALSE(fm->Item("mnuEventConfViewer")->isVisible());

  // A group: its nets, sorted, with the commands routed to the group.
  SelectGroup(*fm, "本社(001)");
  EXPECT_TRUE(fm->pnlNet->isVisible());
  EXPECT_FALSE(fm->lvNone->isVisible());
  // The file stores [0002] before [0001], so this order can come only from sorting. Column 1 has
  // to move along with it.
  EXPECT_EQ(Column(fm->lvNetList, 0), (QStringList{"0001", "0002"}));
  EXPECT_EQ(Column(fm->lvNetList, 1), (QStringList{QString::fromUtf8("一番"), QString::fromUtf8("二番")}));
  EXPECT_TRUE(fm->Item("mnuFileOpen")->isEnabled());
  EXPECT_TRUE(fm->Item("mnuNewNet")->isEnabled());
  EXPECT_TRUE(fm->btnProp->isEnabled());
  // A net: the preview of its items.
  SelectRow(fm->lvNetList, "0001");
  // The expected texts come from loading the same net directly: Entry0 is taro and Entry1 is
  // hanako, which makes two rows in that order.
  TKorvNet net("001");
  net.Load((GroupDir() / "group.001").string(), "0001");
  // Stops the test on a wrong count, as the loop would otherwise call text() on a null row.
  ASSERT_EQ(fm->lvPreview->topLevelItemCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(fm->lvPreview->topLevelItem(i)->text(0).toStdString(), net.Get(i)->GetName());
    EXPECT_EQ(fm->lvPreview->topLevelItem(i)->text(1).toStdString(), net.Get(i)->GetKindName());
  }
  // The monitor lists.
  SelectMonitor(*fm, fkNetMon);
  EXPECT_TRUE(fm->lvMonNetwork->isVisible());
  EXPECT_EQ(Column(fm->lvMonNetwork, 0), (QStringList{QString::fromUtf8("サーバ群"), QString::fromUtf8("ルータ")}));
  EXPECT_EQ(Column(fm->lvMonNetwork, 1), (QStringList{QString::fromUtf8("本社サーバ"), QString::fromUtf8("回線")}));
  EXPECT_TRUE(fm->Item("mnuFileOpen")->isEnabled());
  // The copy command is off for this list while open is on, so the commands are enabled one by one
  // for each kind of node.
  EXPECT_FALSE(fm->Item("mnuEditCopy")->isEnabled());
  // A node without contents: the empty pane, no commands.
  SelectMonitor(*fm, fkRlMon);
  EXPECT_TRUE(fm->lvNone->isVisible());
  EXPECT_FALSE(fm->Item("mnuFileOpen")->isEnabled());
  fm->tvFunction->setCurrentItem(fm->NetRootNode());
  EXPECT_TRUE(fm->lvNone->isVisible());
  EXPECT_FALSE(fm->Item("mnuEditDelete")->isEnabled());
}

// The counterpart of the plain installation above: settings, capacity and the camera component's
// path are all in place before the window is created.
TEST_F(MainWindow, CameraNodeAndViewerMenuFollowTheInstallation) {
  Key("\\Setting")->SetDword("EventConfviewUsed", 1);
  ASSERT_TRUE(korv::test::UseCapacity("$UserGroupMax", 3));
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Kinewatch\\PathName", k),
            korv::reg::Status::Ok);
  k->SetString("InstallPath", (inst_->Base() / "kinewatch").string());
  // Reset and a new TKorvRegDat come after the registry has been changed, the same pair of steps
  // the fixture uses after writing its files. The order matters, because the window must not work
  // with values loaded before the change.
  TKorvRegDat::Reset();
  TKorvRegDat load;
  auto fm = Open();
  EXPECT_NE(fm->MonitorNode(fkCameraMon), nullptr);
  EXPECT_TRUE(fm->Item("mnuMdMon")->isEnabled());
  EXPECT_TRUE(fm->Item("mnuEventConfViewer")->isVisible());
  EXPECT_EQ(fm->lvPreview->headerItem()->text(2), QString::fromUtf8("内容/ｸﾞﾙｰﾌﾟ名"));
  // A user destination shows its user group.
  SelectGroup(*fm, "本社(001)");
  SelectRow(fm->lvNetList, "0001");
  // Row 0 is Entry0=taro,0. In usergrp.dat taro is filed under userlib.dat, which is the FileName
  // of the group 管理者.
  EXPECT_EQ(fm->lvPreview->topLevelItem(0)->text(2), QString::fromUtf8("管理者"));
  // The camera settings are the camera component's own program.
  fs::create_directories(inst_->Base() / "kinewatch" / "program");
  // This program is not in LaunchedPrograms and lies outside the installation, so InstallStubs has
  // not linked it. The path has to agree with the InstallPath written above, with "program" below
  // it.
  fs::create_symlink(korv::test::BuiltProgram("mainwin_launch_stub"), inst_->Base() / "kinewatch" / "program" / "QMDMDMon");
  SelectMonitor(*fm, fkCameraMon);
  fm->tvFunctionDblClick();
  // Has to be an ASSERT: calling back() on an empty list is undefined.
  ASSERT_TRUE(LaunchedBecomes(1));
  EXPECT_EQ(Launched().back(), "QMDMDMon");
}

TEST_F(MainWindow, NewGroupWritesItsFileAndTheDefaultGroup) {
  auto fm = Open();
  // Refused input first: the dialog stays, nothing is written.
  struct Refusal {
    // The text typed as the ID: 000 and 999 lie just outside the range, 12 is one digit short, 1a3
    // holds a letter, and 005 is in range but belongs to the fixture's second group.
    const char* id;
    const char* text;
  } refusals[] = {{"000", "グループIDには001 - 998の数値を指定して下さい"},
                  {"999", "グループIDには001 - 998の数値を指定して下さい"},
                  {"12", "グループIDには001 - 998の数値を指定して下さい"},
                  {"1a3", "グループIDには001 - 998の数値を指定して下さい"},
                  {"005", "グループIDはすでに使用されています"}};
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.id);
    BoxAnswerer boxes;
    // The watcher must exist before OnNewGroup, which does not return until the modal dialog is
    // closed. The action runs from a timer inside the dialog's own event loop.
    OnShow drive("TfmGroupProp", [&](QWidget* w) {
      auto* dlg = static_cast<TfmGroupProp*>(w);
      EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("グループ(新規)のプロパティ"));
      dlg->edtGroupID->setText(r.id);
      dlg->btnOk->click();
      // A refused OK keeps the dialog open and puts the focus back on the faulty field, so the
      // input can be corrected.
      EXPECT_TRUE(dlg->isVisible());
      EXPECT_EQ(dlg->focusWidget(), dlg->edtGroupID);
      // Without this the dialog would stay open and OnNewGroup would never return.
      dlg->btnCancel->click();
    });
    fm->OnNewGroup();
    // The answerer is new in each round, so the count covers this one refusal.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(r.text));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
  }
  // Five refusals have left the fixture's two groups alone.
  EXPECT_EQ(Children(fm->NetRootNode()).size(), 2);

  // A new group made the default, with its own calendar edited.
  OnShow editor("TfmCalMain", [](QWidget* w) {
    auto* cal = static_cast<TfmCalMain*>(w);
    EXPECT_EQ(cal->windowTitle(), QString::fromUtf8("Korvane - カレンダー"));
    // Accepted without any change, so the saved calendar must equal the template byte for byte.
    cal->btnOK->click();
  });
  // The second of two watchers alive together: this one fills in the group dialog, and its click
  // on btnCalSpecify brings up the calendar window that the first one closes.
  OnShow drive("TfmGroupProp", [](QWidget* w) {
    auto* dlg = static_cast<TfmGroupProp*>(w);
    dlg->edtGroupID->setText("003");
    dlg->edtComment->setText(QString::fromUtf8("新規グループ"));
    dlg->chkStdGroup->click();
    dlg->optCalSpecify->click();
    dlg->btnCalSpecify->click();
    dlg->optSchOther->click();
    // The schedule is borrowed from group 005, which the file records as ScheduleType=2 with
    // ScheduleRef=005. The group's own calendar is CalenderType=1 with an empty reference.
    dlg->edtSchOther->setText("005");
    dlg->btnOk->click();
  });
  fm->OnNewGroup();
  // Compares the raw bytes, so the CP932 encoding and the CR LF line ends are checked too;
  // ReadCp932 would drop the carriage returns.
  EXPECT_EQ(korv::test::ReadFileBytes(GroupDir() / "group.003"),
            korv::codec::TextToCp932("[Settings]\r\nTitle=新規グループ\r\nCalenderType=1\r\nCalenderRef=\r\n"
                                     "ScheduleType=2\r\nScheduleRef=005\r\n"));
  EXPECT_EQ(RegString("\\Setting", "DefaultGroup"), "003");
  // The calendar from the template, mirrored into the service folder.
  EXPECT_EQ(korv::test::ReadFileBytes(CalDir() / "calgrp.003"), korv::test::ReadFileBytes(CalDir() / "calgrp.000"));
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "service" / "lib" / "calender" / "calgrp.003"),
            korv::test::ReadFileBytes(CalDir() / "calgrp.000"));
  // With the schedule taken from another group, no schedule file of its own may appear.
  EXPECT_FALSE(fs::exists(SchDir() / "schgrp.003"));
  ASSERT_NE(fm->tvFunction->currentItem(), nullptr);
  EXPECT_EQ(fm->tvFunction->currentItem()->text(0), QString::fromUtf8("新規グループ(003)"));
}

TEST_F(MainWindow, GroupPropertiesOfTheDefaultGroup) {
  auto fm = Open();
  SelectGroup(*fm, "本社(001)");
  OnShow drive("TfmGroupProp", [](QWidget* w) {
    auto* dlg = static_cast<TfmGroupProp*>(w);
    EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("グループ(001)のプロパティ"));
    EXPECT_TRUE(dlg->chkStdGroup->isChecked());
    // The default mark can be moved by setting it on another group, but not removed here, so there
    // is no state without a default group.
    EXPECT_FALSE(dlg->chkStdGroup->isEnabled());
    EXPECT_TRUE(dlg->edtGroupID->isReadOnly());
    EXPECT_EQ(dlg->edtComment->text(), QString::fromUtf8("本社"));
    dlg->edtComment->setText(QString::fromUtf8("本社改"));
    dlg->btnOk->click();
  });
  fm->btnPropClick();
  // The expectations in the watcher run only if the dialog shows. This count makes the test fail
  // when it never did.
  EXPECT_EQ(drive.Seen(), 1);
  // Title rewritten in place of the old keys; the nets stay.
  EXPECT_EQ(ReadCp932(GroupDir() / "group.001"),
            "[Settings]\nCalenderType=0\nScheduleType=0\nTitle=本社改\nCalenderRef=\nScheduleRef=\n"
            "[0002]\nComment=二番\nCount=1\nEntry0=hanako,2\n"
            "[0001]\nComment=一番\nCount=2\nEntry0=taro,0\nEntry1=hanako,2\n");
  EXPECT_EQ(RegString("\\Setting", "DefaultGroup"), "001");
  EXPECT_EQ(fm->tvFunction->currentItem()->text(0), QString::fromUtf8("本社改(001)"));
}

TEST_F(MainWindow, GroupCopyCopiesNetsCalendarsAndSchedules) {
  WriteCp932(CalDir() / "calgrp.001", "[WeekDay]\nSun=1\n");
  WriteCp932(CalDir() / "0001.001", "[WeekDay]\nMon=1\n");
  // This name and the next carry the group's extension but are neither calgrp nor a bare net ID.
  // The copy has to leave both behind.
  WriteCp932(CalDir() / "0001_D123456789.001", "[WeekDay]\n");
  WriteCp932(CalDir() / "X_Mine.001", "[WeekDay]\n");
  WriteCp932(SchDir() / "schgrp.001", "x\n");
  auto fm = Open();
  SelectGroup(*fm, "本社(001)");
  BoxAnswerer boxes;
  // One dialog takes two attempts: 005 is refused and leaves it open, then 007 is accepted and
  // closes it.
  OnShow drive("TfmGroupCopy", [](QWidget* w) {
    auto* dlg = static_cast<TfmGroupCopy*>(w);
    EXPECT_EQ(dlg->lbSourceGroup->text(), "001");
    dlg->edtGroup->setText("005");  // in use
    dlg->btnOk->click();
    dlg->edtGroup->setText("007");
    dlg->btnOk->click();
  });
  fm->Item("mnuEditCopy")->trigger();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("グループIDはすでに使用されています"));
  // Loaded from disk into a fresh object, so it shows what was written and not what the window
  // holds in memory.
  TKorvGroup copy("007");
  copy.Load(GroupDir().string());
  EXPECT_EQ(copy.Title, "本社");
  ASSERT_EQ(copy.Count(), 2);
  // The nets keep the order of the source file, 0002 before 0001; sorting belongs to the list
  // view.
  EXPECT_EQ(copy.Get(0)->NetId, "0002");
  EXPECT_EQ(copy.Get(1)->NetId, "0001");
  for (const char* f : {"calgrp", "0001"}) {
    EXPECT_EQ(korv::test::ReadFileBytes(CalDir() / (std::string(f) + ".007")),
              korv::test::ReadFileBytes(CalDir() / (std::string(f) + ".001")))
        << f;
    // A calendar or schedule has a second copy below the service folder, and the two have to be
    // written together.
    EXPECT_TRUE(fs::exists(Install() / "service" / "lib" / "calender" / (std::string(f) + ".007"))) << f;
  }
  EXPECT_FALSE(fs::exists(CalDir() / "0001_D123456789.007"));
  EXPECT_FALSE(fs::exists(CalDir() / "X_Mine.007"));
  EXPECT_TRUE(fs::exists(SchDir() / "schgrp.007"));
  EXPECT_TRUE(fs::exists(Install() / "service" / "lib" / "schedule" / "schgrp.007"));
  EXPECT_EQ(Children(fm->NetRootNode()).size(), 3);
}

TEST_F(MainWindow, GroupDeleteRemovesItsFilesOnly) {
  // The .050 files are the control: their extension shares its digits with .005, so a loose match
  // on the name would take them as well.
  for (const char* f : {"CMD_0001_000000001.005", "DESKTOP_0001_000000002.005", "CMD_0001_000000001.050"})
    WriteCp932(GroupDir() / f, "x\n");
  // Makes 050 a real group with a node in the tree, which must still be there at the end.
  WriteCp932(GroupDir() / "group.050", "[Settings]\nTitle=他\n");
  for (const char* f : {"calgrp.005", "0001.005", "calgrp.050"}) WriteCp932(CalDir() / f, "x\n");
  for (const char* f : {"schgrp.005", "schgrp.050"}) WriteCp932(SchDir() / f, "x\n");
  auto fm = Open();
  // The default group cannot go.
  SelectGroup(*fm, "本社(001)");
  {
    BoxAnswerer boxes;
    fm->OnGroupDelete();
    // One box means the refusal comes in place of the yes/no question, not after it.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text,
              QString::fromUtf8("標準のグループは削除できません。\n他のグループを標準に設定してから削除して下さい。"));
    EXPECT_TRUE(fs::exists(GroupDir() / "group.001"));
  }
  SelectGroup(*fm, "支店(005)");
  {
    // A net of the group open in the net editor.
    LockHolder editor("KorvanechaineditGroupEditing005", inst_->Base() / "editor.marks");
    // The lock's name carries the group alone, so an editor at work on any net of 005 blocks the
    // deletion of the whole group. The holder ends with this block, and the attempts below find
    // the lock free.
    BoxAnswerer boxes;
    fm->OnGroupDelete();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("編集中の連絡網があるため，削除できません"));
    EXPECT_TRUE(fs::exists(GroupDir() / "group.005"));
  }
  {
    BoxAnswerer boxes({"btnNo"});
    fm->OnGroupDelete();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("グループ005を削除します。\nよろしいですか?"));
    // The preselected button is No, so a careless Enter does not delete the group.
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    EXPECT_TRUE(fs::exists(GroupDir() / "group.005"));
  }
  BoxAnswerer boxes({"btnYes"});
  // This time through the menu item, which has to route the general delete command to the selected
  // group.
  fm->Item("mnuEditDelete")->trigger();
  for (fs::path gone : {GroupDir() / "group.005", GroupDir() / "CMD_0001_000000001.005",
                        GroupDir() / "DESKTOP_0001_000000002.005", CalDir() / "calgrp.005", CalDir() / "0001.005",
                        SchDir() / "schgrp.005"})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  for (fs::path kept : {GroupDir() / "group.050", GroupDir() / "CMD_0001_000000001.050", CalDir() / "calgrp.050",
                        SchDir() / "schgrp.050"})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_EQ(Children(fm->NetRootNode()),
            (QStringList{QString::fromUtf8("本社(001)"), QString::fromUtf8("他(050)")}));
}

TEST_F(MainWindow, NetCommandsUnderTheEditorsLock) {
  auto fm = Open();
  SelectGroup(*fm, "本社(001)");
  SelectRow(fm->lvNetList, "0002");
  // Open: no editor holds it, so the editor starts with group and net.
  fm->Item("mnuFileOpen")->trigger();
  ASSERT_TRUE(LaunchedBecomes(1));
  // The stub's line: its name, then the group ID and the net ID as separate arguments.
  EXPECT_EQ(Launched().back(), "chainedit|001|0002");
  fm->OnNewNetItem();
  ASSERT_TRUE(LaunchedBecomes(2));
  // A new net has no ID yet, so the editor gets the group alone.
  EXPECT_EQ(Launched().back(), "chainedit|001");

  // The net held by an editor: opening brings it forward, deleting is refused.
  {
    // This lock names group and net, so holding 0002 says nothing about the group's other nets.
    LockHolder editor("KorvanechaineditMutex_001_0002", inst_->Base() / "editor.marks");
    fm->OnOpenNet();
    // The probe writes this mark when a message reaches it, which shows that the window called the
    // running editor.
    EXPECT_TRUE(WaitFor([&] { return editor.Marks().find("msg 0 0") != std::string::npos; })) << editor.Marks();
    // Still the two starts from above: no second editor was started for a net already open.
    EXPECT_EQ(Launched().size(), 2u);
    BoxAnswerer boxes;
    fm->OnDeleteNet();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("連絡網0002は編集中のため，削除することができません"));
  }
  // Taken before the question is answered with No, so that the refusal can be shown to change no
  // byte.
  const std::string before = korv::test::ReadFileBytes(GroupDir() / "group.001");
  {
    BoxAnswerer boxes({"btnNo"});
    fm->OnDeleteNet();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("連絡網0002を削除します。\nよろしいですか?"));
    EXPECT_EQ(korv::test::ReadFileBytes(GroupDir() / "group.001"), before);
  }
  // A calendar and a schedule of the net itself; they have to go together with its section in the
  // group file.
  WriteCp932(CalDir() / "0002.001", "x\n");
  WriteCp932(SchDir() / "0002.001", "x\n");
  BoxAnswerer boxes({"btnYes"});
  fm->OnDeleteNet();
  // The section [0002] is cut out and the rest of the file keeps its order and values.
  EXPECT_EQ(ReadCp932(GroupDir() / "group.001"),
            "[Settings]\nTitle=本社\nCalenderType=0\nCalenderRef=\nScheduleType=0\nScheduleRef=\n"
            "[0001]\nComment=一番\nCount=2\nEntry0=taro,0\nEntry1=hanako,2\n");
  EXPECT_FALSE(fs::exists(CalDir() / "0002.001"));
  EXPECT_FALSE(fs::exists(SchDir() / "0002.001"));
  // The last row went: the row before it is selected.
  EXPECT_EQ(Column(fm->lvNetList, 0), QStringList{"0001"});
  ASSERT_EQ(fm->lvNetList->selectedItems().size(), 1);
  EXPECT_EQ(fm->lvNetList->selectedItems()[0]->text(0), "0001");
}

TEST_F(MainWindow, NetCopyDialogChecksAndWrites) {
  WriteCp932(CalDir() / "0001.001", "[WeekDay]\nSun=1\n");
  // Group 001 already holds two nets, so it is full. A third ID such as 0003 is refused, while
  // 0002 exists already and leads to the overwrite question instead.
  ASSERT_TRUE(korv::test::UseCapacity("$NetIDMax", 2));
  auto fm = Open();
  SelectGroup(*fm, "本社(001)");
  SelectRow(fm->lvNetList, "0001");
  struct Case {
    // The target net's ID as typed. 0000 and 9999 are the numbers just outside the range, and 0001
    // in the same group is the source itself.
    const char* id;
    const char* group;
    // The button pressed in the message box, where the case leads to a question.
    QString answer;
    const char* text;  // nullptr: copied
  } cases[] = {
      {"0000", "001", "", "連絡網IDには0001 - 9998の数値を指定して下さい"},
      {"9999", "001", "", "連絡網IDには0001 - 9998の数値を指定して下さい"},
      {"12a4", "001", "", "連絡網IDには0001 - 9998の数値を指定して下さい"},
      {"0001", "001", "", "コピー元とコピー先が同じです"},
      {"0003", "001", "", "これ以上連絡網を作成することは出来ません"},  // two nets: full
      {"0002", "001", "btnNo", "連絡網0002はすでに存在します。\n上書きしてよろしいですか?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Read again for each case, so a case that wrote something is the one that fails.
    const std::string before = korv::test::ReadFileBytes(GroupDir() / "group.001");
    BoxAnswerer boxes({c.answer});
    OnShow drive("TfmCopyNet", [&](QWidget* w) {
      auto* dlg = static_cast<TfmCopyNet*>(w);
      EXPECT_EQ(dlg->lbSourceNet->text(), "0001");
      EXPECT_EQ(dlg->cbxGroup->currentText(), "001");
      dlg->edtID->setText(c.id);
      dlg->cbxGroup->setCurrentText(c.group);
      dlg->btnOk->click();
      // After a refusal or a No the dialog stays open, hence the Cancel that follows.
      EXPECT_TRUE(dlg->isVisible());
      dlg->btnCancel->click();
    });
    fm->OnCopyNet();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.text));
    EXPECT_EQ(korv::test::ReadFileBytes(GroupDir() / "group.001"), before);
  }
  // Overwriting a net that an editor holds is refused.
  {
    LockHolder editor("KorvanechaineditMutex_001_0002", inst_->Base() / "editor.marks");
    // Yes answers the overwrite question, which comes first. The editor's lock is checked after
    // that, so the refusal is the second box.
    BoxAnswerer boxes({"btnYes"});
    OnShow drive("TfmCopyNet", [&](QWidget* w) {
      auto* dlg = static_cast<TfmCopyNet*>(w);
      dlg->edtID->setText("0002");
      dlg->btnOk->click();
      dlg->btnCancel->click();
    });
    fm->OnCopyNet();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, QString::fromUtf8("連絡網0002は編集中のため，上書きすることができません"));
  }
  // To another group: the net and its calendar, mirrored.
  OnShow drive("TfmCopyNet", [&](QWidget* w) {
    auto* dlg = static_cast<TfmCopyNet*>(w);
    dlg->edtID->setText("0001");
    dlg->cbxGroup->setCurrentText("005");
    dlg->btnOk->click();
  });
  // Group 005 already has a net 0001, titled 支店一 with one entry, so this copy overwrites.
  // Afterwards the net carries 一番 and two entries, which tells the copy from the old net.
  BoxAnswerer boxes({"btnYes"});
  fm->OnCopyNet();
  TKorvNet copy("005");
  copy.Load((GroupDir() / "group.005").string(), "0001");
  EXPECT_EQ(copy.Comment, "一番");
  EXPECT_EQ(copy.Count(), 2);
  // The net's own calendar takes the extension of the target group: 0001.001 becomes 0001.005.
  EXPECT_EQ(korv::test::ReadFileBytes(CalDir() / "0001.005"), korv::test::ReadFileBytes(CalDir() / "0001.001"));
  EXPECT_TRUE(fs::exists(Install() / "service" / "lib" / "calender" / "0001.005"));
}

TEST_F(MainWindow, MonitorListsOpenCopyAndDeleteUnderTheirLocks) {
  // The returned key, not the account's name, identifies the account from here on: it is the
  // editor's argument and part of both the lock's name and the data file's name.
  const std::string key = AddMailAccount("監視1", 1, "a@x", "pop", "pw");
  AddMailAccount("監視2", 0, "b@x");
  auto fm = Open();
  // Network-monitor groups.
  SelectMonitor(*fm, fkNetMon);
  SelectRow(fm->lvMonNetwork, QString::fromUtf8("ルータ"));
  // The program's argument and the lock are built from the section of the group's record, while
  // the list and the messages show the ID ルータ.
  const std::string section = fm->NetMonList->FindById("ルータ")->Section;
  fm->Item("mnuFileOpen")->trigger();
  ASSERT_TRUE(LaunchedBecomes(1));
  EXPECT_EQ(Launched().back(), "netmonset|/oa|" + section);  // NetMonType 0, action monitoring
  {
    LockHolder editor("KorvaneNMonMutex_O_" + section, inst_->Base() / "nm.marks");
    fm->OnOpenNwMon();
    // As with the nets, opening an item that is being edited sends a message to its holder.
    EXPECT_TRUE(WaitFor([&] { return editor.Marks().find("msg 0 0") != std::string::npos; }));
    BoxAnswerer boxes;
    fm->OnDelNwMonItem();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("ルータは編集中のため，削除することができません"));
  }
  {
    BoxAnswerer boxes({"btnYes"});
    // The same menu item that deletes groups now acts on the network-monitor list, because that
    // node is selected.
    fm->Item("mnuEditDelete")->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("ルータを削除します。よろしいですか?"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  EXPECT_EQ(Column(fm->lvMonNetwork, 0), QStringList{QString::fromUtf8("サーバ群")});
  // Gone from the file as well as from the view.
  EXPECT_EQ(ReadCp932(Install() / "lib" / "NetMon" / "netmon_o.dat").find("ルータ"), std::string::npos);

  // Mail-monitor accounts.
  SelectMonitor(*fm, fkMailMon);
  EXPECT_EQ(Column(fm->lvMonMail, 0), (QStringList{QString::fromUtf8("監視1"), QString::fromUtf8("監視2")}));
  SelectRow(fm->lvMonMail, QString::fromUtf8("監視1"));
  fm->OnOpenMonMail();
  ASSERT_TRUE(LaunchedBecomes(2));
  EXPECT_EQ(Launched().back(), "mailmongui|" + key);
  fm->OnNewMonMail();
  ASSERT_TRUE(LaunchedBecomes(3));
  EXPECT_EQ(Launched().back(), "mailmongui");
  {
    LockHolder editor("KorvanemailmonguiMutex_" + key, inst_->Base() / "mm.marks");
    BoxAnswerer boxes;
    fm->OnDeleteMonMail();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("監視1は編集中のため，削除することができません"));
    EXPECT_TRUE(fs::exists(Install() / "lib" / "mailchk" / ("MAL" + key + ".dat")));
  }
  // The POP3 limit counts the POP3 rows.
  fm->Limits.POP3MonGroupMax = 1;
  {
    BoxAnswerer boxes;
    fm->OnCopyMonMail();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("これ以上POP3監視グループを作成することはできません"));
  }
  // The holder has ended with its block, so the same deletion now goes through.
  BoxAnswerer boxes({"btnYes"});
  fm->OnDeleteMonMail();
  EXPECT_FALSE(fs::exists(Install() / "lib" / "mailchk" / ("MAL" + key + ".dat")));
  EXPECT_EQ(Column(fm->lvMonMail, 0), QStringList{QString::fromUtf8("監視2")});
}

TEST_F(MainWindow, EveryLauncherStartsItsProgramWithItsArguments) {
  auto fm = Open();
  struct Case {
    // How the program is started: by menu item, by button or by calling the handler, so the wiring
    // of the controls is tested along with the command lines.
    std::function<void(TfmMain&)> act;
    // The line expected in launched.log, arguments included and in order.
    std::string line;
  } cases[] = {
      {[](TfmMain& f) { f.Item("mnuToolUserM")->trigger(); }, "userswin"},
      {[](TfmMain& f) { f.btnLogViewer->click(); }, "logbrowse"},
      {[](TfmMain& f) { f.Item("mnuMsgViewer")->trigger(); }, "msgpeek"},
      {[](TfmMain& f) { f.OnEventConfViewer(); }, "trapevented"},
      {[](TfmMain& f) { f.Item("mnuLocalOff")->trigger(); }, "lampmancmd|-a|off|-s|all|-c|none|-x|0"},
      {[](TfmMain& f) { f.Item("mnuNHSeriesOff")->trigger(); },
       "nhlampdrv|-red|off|-yellow|off|-green|off|-blue|off|-white|off|-buzzer|off"},
      {[](TfmMain& f) { f.Item("mnuKeikoOff")->trigger(); }, "isarelaycmd|-lamp|11111|-buzzer|1|-sound|1"},
      {[](TfmMain& f) { f.Item("mnuPasswd")->trigger(); }, "pwcipher"},
      {[](TfmMain& f) { f.btnOptionEnv->click(); }, "envwin"},
      {[](TfmMain& f) { f.btnOptionProxy->click(); }, "agentwin"},
      {[](TfmMain& f) { f.btnOptionTextVoice->click(); }, "speechset"},
      {[](TfmMain& f) { f.btnOptionExeCmd->click(); }, "remotecmdset"},
      {[](TfmMain& f) { f.btnOptionMessage->click(); }, "msgmonwin|2"},
      {[](TfmMain& f) { f.Item("mnuOptionRlMon")->trigger(); }, "contactlist"},
      {[](TfmMain& f) { f.Item("mnuOptionProcMon")->trigger(); }, "procgrplist"},
      {[](TfmMain& f) { f.Item("mnuFileMon")->trigger(); }, "filegrplist"},
      {[](TfmMain& f) { f.Item("mnuMsgMon")->trigger(); }, "msgmonwin|0"},
      {[](TfmMain& f) { f.Item("mnuEventMon")->trigger(); }, "msgmonwin|1"},
      {[](TfmMain& f) { f.Item("mnuDrvMon")->trigger(); }, "drvgrplist"},
      {[](TfmMain& f) { f.Item("mnuSnmpMon")->trigger(); }, "traplist"},
      {[](TfmMain& f) { f.Item("mnuSrvMon")->trigger(); }, "svclist"},
      {[](TfmMain& f) { f.Item("mnuDiskcapMon")->trigger(); }, "disklist"},
      {[](TfmMain& f) { f.Item("mnuPowerMon")->trigger(); }, "powerlist"},
      {[](TfmMain& f) { f.mnuMdMonClick(); }, "motiongui"},
      {[](TfmMain& f) { f.Item("mnuDevMon")->trigger(); }, "devmongui"},
      {[](TfmMain& f) { f.btnMDView->click(); }, "recimgview"},
      {[](TfmMain& f) { f.mnuViewMClick(); }, "cameraview"},
      {[](TfmMain& f) { f.Item("mnuDispBoardOff")->trigger(); }, "boardcmd|-p|1|-y|0"},
      {[](TfmMain& f) { f.btnReportV->click(); }, "reportview"},
      {[](TfmMain& f) { f.Item("mnuMailconfview")->trigger(); }, "mailconfview"},
      {[](TfmMain& f) { f.Item("mnuMailconfviewc")->trigger(); }, "mailconfviewc"},
      {[](TfmMain& f) { f.Item("mnuStatusview")->trigger(); }, "statusview"},
      {[](TfmMain& f) { f.btnOpconsole->click(); }, "opconsole"},
      {[](TfmMain& f) { f.Item("mnuBackup")->trigger(); }, "backupkit"},
      {[](TfmMain& f) { f.Item("mnuRestore")->trigger(); }, "backupkit|-m|restore"},
      {[](TfmMain& f) { f.Item("mnuRestoreNet")->trigger(); }, "backupkit|-m|restore|-im|net"},
      {[](TfmMain& f) { f.btnNewMonNetwork->click(); }, "netmonset|/oa"},
      {[](TfmMain& f) { f.btnNewMonMail->click(); }, "mailmongui"},
  };
  // Counts the starts over the whole test, as the log is never cleared. Each step waits for its
  // own line before the next begins: the first waits for one line and reads index 0, which must be
  // userswin.
  size_t n = 0;
  for (const Case& c : cases) {
    c.act(*fm);
    ASSERT_TRUE(LaunchedBecomes(++n)) << c.line;
    // Indexing by the count also catches an action that starts two programs, since the extra line
    // shifts the next comparison.
    EXPECT_EQ(Launched()[n - 1], c.line);
  }
  // The converter's all-off command by the default converter kind.
  for (auto [kind, line] : {std::pair{0, "netlampcmd|-a|off|-s|all|-c|none|-x|0|-y|0"},
                            std::pair{2, "netlampcmd|-a|off|-s|all|-c|none|-x|0|-y|0"},
                            std::pair{3, "isalampcmd|-a|off|-s|all|-y|0"}}) {
    // The window stays open while the setting changes, so the handler has to look at the current
    // value when the item is chosen.
    ASSERT_TRUE(korv::test::UseConverterMaker(static_cast<uint32_t>(kind)));
    fm->Item("mnuConvertOff")->trigger();
    ASSERT_TRUE(LaunchedBecomes(++n)) << kind;
    EXPECT_EQ(Launched()[n - 1], line);
    if (kind == 0) {
      // Kind 0 is stored as 1 by the command, whereas the command line is the same as for kind 2.
      EXPECT_EQ(RegDword("\\Setting", "ConverterCorp"), 1);  // rewritten
    }
  }
  // The settings launcher of a monitor-kind node follows the node selected last.
  SelectMonitor(*fm, fkSnmpMon);
  // Selected right after another kind. If the launcher still belonged to the earlier node,
  // traplist would start here.
  SelectMonitor(*fm, fkProcMon);
  fm->Item("mnuSet")->trigger();
  ASSERT_TRUE(LaunchedBecomes(++n));
  EXPECT_EQ(Launched()[n - 1], "procgrplist");
  // A double click on the node has to lead to the same program as the menu item.
  fm->tvFunctionDblClick();
  ASSERT_TRUE(LaunchedBecomes(++n));
  EXPECT_EQ(Launched()[n - 1], "procgrplist");
}

TEST_F(MainWindow, AProgramThatCannotStartIsReported) {
  auto fm = Open();
  // Removes the link in the program folder; the stub it points to stays for the other programs.
  fs::remove(Install() / "program" / "userswin");
  fs::remove(Install() / "program" / "speechset");
  BoxAnswerer boxes;
  fm->OnUserMan();
  fm->mnuOptionTextVoiceClick();
  // The two launchers report differently: the first with a fixed sentence, the second with the
  // full path of the program in front.
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("プログラムの起動に失敗しました"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.seen[1].text,
            QString::fromStdString((Install() / "program" / "speechset").string()) + QString::fromUtf8("\nの起動に失敗しました"));
}

TEST_F(MainWindow, ViewTogglesMakersAndLayout) {
  ASSERT_TRUE(korv::test::UseConverterMaker(7));
  {
    auto fm = Open();
    // Kind 7 ends up as 1 just by opening the window, before any menu is used.
    EXPECT_EQ(RegDword("\\Setting", "ConverterCorp"), 1);  // rewritten at start
    EXPECT_TRUE(fm->mnuDefaultConv->menuAction()->isVisible());
    SelectGroup(*fm, "本社(001)");
    fm->mnuViewPreviewClick();
    EXPECT_FALSE(fm->lvPreview->isVisible());
    EXPECT_FALSE(fm->Item("mnuViewPreview")->isChecked());
    // Called a second time to switch the preview back on; the handler toggles.
    fm->mnuViewPreviewClick();
    EXPECT_TRUE(fm->lvPreview->isVisible());
    // The preview comes back with half the pane's height. The tolerance of 3 pixels leaves room
    // for the splitter's handle and rounding.
    EXPECT_NEAR(fm->splNet->sizes()[0], fm->pnlNet->height() / 2, 3);
    fm->mnuViewToolbarClick();
    EXPECT_FALSE(fm->pnlToolbar->isVisible());
    fm->mnuViewStatusbarClick();
    EXPECT_FALSE(fm->Statusbar->isVisible());
    // Makers: read when their menu opens, written when chosen.
    fm->mnuDefaultRelayClick();
    // The item checked while the registry holds the fixture's relay maker; choosing mnuPatLite
    // below moves the mark.
    EXPECT_TRUE(fm->Item("mnuData6")->isChecked());
    fm->Item("mnuPatLite")->trigger();
    EXPECT_EQ(RegDword("\\Setting", "RelayCorp"), 2);
    // The check marks are brought up to date by opening the menu, so it is opened again before
    // looking.
    fm->mnuDefaultRelayClick();
    EXPECT_TRUE(fm->Item("mnuPatLite")->isChecked());
    fm->Item("mnuPatliteConv")->trigger();
    EXPECT_EQ(RegDword("\\Setting", "ConverterCorp"), 2);
    fm->mnuCaseBoardClick();  // no ConvType yet
    EXPECT_TRUE(fm->Item("mnuBoardTessel")->isChecked());
    // With no value stored, opening the menu is enough to write 1 as the choice.
    EXPECT_EQ(RegDword("\\Setting\\DisplayBoard", "ConvType"), 1);
    fm->setGeometry(40, 50, 700, 500);
    QApplication::processEvents();
    // Closing saves the layout. The values checked below must not be read before this.
    fm->close();
  }
  const std::string pos = RegString("\\Window\\mainwin", "Pos");
  // Position comes first in the value. Its remainder is not compared here, and the width is
  // checked after the restart.
  EXPECT_EQ(pos.substr(0, 6), "40,50,") << pos;
  EXPECT_GT(RegDword("\\Window\\mainwin", "VSplit"), 0);
  EXPECT_GT(RegDword("\\Window\\mainwin", "Net"), 0);
  // RegDword gives -1 for a missing value, so this asks just that the value was saved; 0 is
  // accepted for a list that was never shown.
  EXPECT_GE(RegDword("\\Window\\mainwin", "VMail"), 0);
  // Restored at the next start.
  Key("\\Window\\mainwin")->SetDword("VSplit", 300);
  // The first window is gone by now. The splitter position was changed by hand in between, so 300
  // can come only from the registry and not from a default.
  auto fm = Open();
  EXPECT_EQ(fm->geometry().width(), 700);
  EXPECT_EQ(fm->splMain->sizes()[0], 300);
}

TEST_F(MainWindow, ConverterThreeAndPhnsMenus) {
  ASSERT_TRUE(korv::test::UseConverterMaker(3));
  // Both settings have to stand before the window is opened, which decides on the menus at its
  // start.
  Key("\\Setting\\DisplayBoard")->SetDword("PHNSused", 1);
  auto fm = Open();
  EXPECT_FALSE(fm->mnuDefaultConv->menuAction()->isVisible());
  EXPECT_TRUE(fm->mnuDefaultConv_PHNS->menuAction()->isVisible());
  EXPECT_FALSE(fm->mnuCasePLamp->menuAction()->isEnabled());
  // Kind 3 is left as it is, unlike 0 and 7, which are rewritten to 1.
  EXPECT_EQ(RegDword("\\Setting", "ConverterCorp"), 3);
}

TEST_F(MainWindow, ServiceStateDisplay) {
  auto fm = Open();
  struct Case {
    // Whether the query succeeds; false makes it return 0 with an error code.
    bool readable;
    // Holds a service state when the query succeeds and the error code when it fails.
    uint32_t stateOrError;
    // What the window makes of it: 0 stopped, 1 running, 2 not available. A pending start counts
    // as running and a pending stop as stopped. The failing case has to stay last, because the
    // window does not query again once it is in state 2.
    int state;
    const char* status;
    // The text of the warning box, or nullptr where no box may appear.
    const char* warning;
    const char* run;
  } cases[] = {
      {true, KORV_SERVICE_RUNNING, 1, "サービスは起動中です(連絡網グループID=005)", nullptr, "再起動(&S)"},
      {true, KORV_SERVICE_STOP_PENDING, 0, "サービスは停止しています", nullptr, "起動(&S)"},
      {true, KORV_SERVICE_START_PENDING, 1, "サービスは起動中です(連絡網グループID=005)", nullptr, "再起動(&S)"},
      {true, KORV_SERVICE_STOPPED, 0, "サービスは停止しています", nullptr, "起動(&S)"},
      {false, 5, 2, "サービスは停止しています", "サービスの状態取得に失敗しました。\n詳細 : アクセスが拒否されました",
       "起動(&S)"},
  };
  // The status line names the service's current group. With 005 here it can be told from the
  // default group, which is 001.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Config", "CurrentGroupID", std::string("005")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stateOrError);
    // Replaces the real service query, so the states can be played through without a service. The
    // function stands for one round and reads that round's case.
    fm->QueryService = [&](KorvServiceStatus* st, uint32_t* err) {
      if (!c.readable) {
        *err = c.stateOrError;
        return 0;
      }
      st->dwCurrentState = c.stateOrError;
      return 1;
    };
    BoxAnswerer boxes;
    fm->UpdateServiceState();
    EXPECT_EQ(fm->ServiceState, c.state);
    EXPECT_EQ(fm->StatusPanel0->text(), QString::fromUtf8(c.status));
    EXPECT_EQ(fm->Item("mnuSrvcRun")->text(), QString::fromUtf8(c.run));
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning));
      // Without a readable state the service controls are switched off altogether, and the display
      // falls back to "stopped".
      EXPECT_FALSE(fm->btnSrvcRun->isEnabled());
      EXPECT_FALSE(fm->mnuSrvc->menuAction()->isEnabled());
    } else {
      EXPECT_TRUE(boxes.seen.empty());
      // The stop button is shown pressed while the service is stopped, and the stop command is
      // offered only while it runs.
      EXPECT_EQ(fm->btnSrvcStop->isChecked(), c.state == 0);
      EXPECT_EQ(fm->Item("mnuSrvcStop")->isEnabled(), c.state == 1);
    }
  }
  // Once unavailable, never asked again.
  int asked = 0;
  // Counts the calls and still reports success, by way of the comma operator; a window that asked
  // would show in the counter.
  fm->QueryService = [&](KorvServiceStatus*, uint32_t*) { return ++asked, 1; };
  fm->UpdateServiceState();
  EXPECT_EQ(asked, 0);
  // A stop while the window believes the service is stopped does nothing.
  fm->ServiceState = 0;
  BoxAnswerer boxes;
  // Returns without a question or a message, which the empty list of boxes shows.
  fm->OnSrvcStopItem();
  EXPECT_TRUE(boxes.seen.empty());

  // The error texts of the window.
  for (auto [code, text] : {std::pair{5u, "アクセスが拒否されました"}, std::pair{123u, "サービスが見つかりません"},
                            std::pair{1060u, "サービスが見つかりません"},
                            std::pair{1053u, "サービスが制御要求に時間内に応答しませんでした"},
                            std::pair{1056u, "予期せぬエラー  エラーコード = 1056"}})
    EXPECT_EQ(TfmMain::ServiceErrorText(code), QString::fromUtf8(text));
}

TEST_F(MainWindow, NotifyNowIsOfferedByGroupAndState) {
  auto fm = Open();
  SelectGroup(*fm, "支店(005)");
  SelectRow(fm->lvNetList, "0001");
  // The comma expression sets the state and then returns 1 for success.
  fm->QueryService = [](KorvServiceStatus* st, uint32_t*) { return st->dwCurrentState = KORV_SERVICE_RUNNING, 1; };
  EXPECT_FALSE(fm->CanNotifyNow());  // not the service's group
  // With this option a group other than the service's own may be notified. The open window picks
  // the change up at the next call.
  Key("\\ProductsInfo\\ProductOption")->SetDword("SpecifyGroupID", 1);
  EXPECT_TRUE(fm->CanNotifyNow());
  fm->QueryService = [](KorvServiceStatus* st, uint32_t*) { return st->dwCurrentState = KORV_SERVICE_STOPPED, 1; };
  // The option for the group does not lift the second condition, a running service.
  EXPECT_FALSE(fm->CanNotifyNow());
  // With this setting the stopped service from the step before is no longer an obstacle.
  ASSERT_TRUE(korv::test::UseDialcmdRefusal("ErrDialcmdRunSrvc", true));
  EXPECT_TRUE(fm->CanNotifyNow());
  // Whatever the settings allow, a net has to be selected.
  fm->lvNetList->clearSelection();
  EXPECT_FALSE(fm->CanNotifyNow());
}

TEST_F(MainWindow, AboutBox) {
  auto fm = Open();
  OnShow drive("TfmAbout", [](QWidget* w) {
    auto* about = static_cast<TfmAbout*>(w);
    EXPECT_EQ(about->windowTitle(), QString::fromUtf8("バージョン情報"));
    EXPECT_EQ(about->lvProducts->text(), "Korvane 1.0");
    EXPECT_EQ(about->lbCopyright->text(), "Copyright (C) Korvane developers");
    about->Button1->click();
  });
  fm->Item("mnuAbout")->trigger();
  // Makes sure the box really came up; the expectations about its contents run only then.
  EXPECT_EQ(drive.Seen(), 1);
}

TEST_F(MainWindow, AFailedListReloadEmptiesThePane) {
  auto fm = Open();
  SelectMonitor(*fm, fkNetMon);
  // The list is filled at first, so the empty pane at the end is the result of the failed reload.
  ASSERT_EQ(fm->lvMonNetwork->topLevelItemCount(), 2);
  // The settings of network monitoring can no longer be read.
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\NetMon"));
  BoxAnswerer boxes;
  // Leaving the node and coming back makes the window load the list again.
  SelectMonitor(*fm, fkMailMon);
  SelectMonitor(*fm, fkNetMon);
  ASSERT_FALSE(boxes.seen.empty());
  // Only the beginning is compared, and only of the last box, so the details of the message and
  // earlier boxes are left open.
  EXPECT_TRUE(boxes.seen.back().text.startsWith(QString::fromUtf8("レジストリキー"))) << boxes.seen.back().text.toStdString();
  EXPECT_EQ(boxes.seen.back().icon, QMessageBox::Warning);
  // The two old rows must not stay on view, as commands would then act on a list that could not be
  // read.
  EXPECT_EQ(fm->lvMonNetwork->topLevelItemCount(), 0);
  EXPECT_FALSE(fm->Item("mnuEditDelete")->isEnabled());
}

TEST_F(MainWindow, AGroupCopyWhoseCalendarCannotBeCopiedIsTakenAway) {
  WriteCp932(CalDir() / "calgrp.001", "[WeekDay]\nSun=1\n");
  // The folder has contents of its own, so it cannot simply be replaced by the file calgrp.008.
  fs::create_directories(CalDir() / "calgrp.008" / "x");  // the copy's name is taken by a folder
  auto fm = Open();
  SelectGroup(*fm, "本社(001)");
  BoxAnswerer boxes;
  OnShow drive("TfmGroupCopy", [](QWidget* w) {
    auto* dlg = static_cast<TfmGroupCopy*>(w);
    dlg->edtGroup->setText("008");
    dlg->btnOk->click();
    // The failure leaves the dialog open for another ID; Cancel then lets OnGroupCopy return.
    EXPECT_TRUE(dlg->isVisible());
    dlg->btnCancel->click();
  });
  fm->OnGroupCopy();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_TRUE(boxes.seen[0].text.startsWith(QString::fromUtf8("カレンダーまたはスケジュールのコピーに失敗しました。")))
      << boxes.seen[0].text.toStdString();
  // A copy that fails halfway is undone: neither the group file nor a node in the tree may remain.
  EXPECT_FALSE(fs::exists(GroupDir() / "group.008"));
  EXPECT_EQ(Children(fm->NetRootNode()).size(), 2);
}

TEST_F(MainWindow, RefreshKeepsTheSelectedGroupWhileItExists) {
  auto fm = Open();
  SelectGroup(*fm, "支店(005)");
  // The reload builds the tree anew, so the selection has to be found again by its group.
  fm->Item("mnuViewReLoad")->trigger();
  ASSERT_NE(fm->tvFunction->currentItem(), nullptr);
  EXPECT_EQ(fm->tvFunction->currentItem()->text(0), QString::fromUtf8("支店(005)"));
  EXPECT_EQ(Column(fm->lvNetList, 0), QStringList{"0001"});
  // Deleted behind the window's back, as another program might do it.
  fs::remove(GroupDir() / "group.005");
  fm->OnReLoad();
  // No neighbour is selected in place of the vanished group, and the empty pane takes over.
  EXPECT_EQ(fm->tvFunction->currentItem(), nullptr);
  EXPECT_EQ(Children(fm->NetRootNode()), QStringList{QString::fromUtf8("本社(001)")});
  EXPECT_TRUE(fm->lvNone->isVisible());
}

TEST_F(MainWindow, GroupCapacity) {
  // The fixture has two groups, so this capacity is already used up.
  ASSERT_TRUE(korv::test::UseCapacity("$NetGroupMax", 2));
  auto fm = Open();
  SelectGroup(*fm, "支店(005)");
  // Creating and copying both add a group, so both have to meet the limit with the same message.
  for (auto [op, dialog] : {std::pair{&TfmMain::OnNewGroup, "TfmGroupProp"}, std::pair{&TfmMain::OnGroupCopy, "TfmGroupCopy"}}) {
    BoxAnswerer boxes;
    // A dialog should not appear at all. If one does, it is rejected so that the test fails on the
    // count below instead of hanging.
    OnShow never(dialog, [](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    (fm.get()->*op)();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8("これ以上連絡網グループを作成することは出来ません"));
    EXPECT_EQ(never.Seen(), 0);
  }
  BoxAnswerer boxes({"btnYes"});
  fm->OnGroupDelete();  // deleting still works
  EXPECT_FALSE(fs::exists(GroupDir() / "group.005"));
}

}  // namespace

namespace {

// The main window on the program folder korvinit makes: no hand-made links.
class FreshInstallation : public mainwintest::MainwinTest {
 protected:
  void SetUp() override {
    MainwinTest::SetUp();
    // Runs on top of the fixture's files and puts the program folder in place. An ASSERT in SetUp
    // keeps the test body from running when this fails.
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
};

TEST_F(FreshInstallation, EveryLauncherWhoseProgramIsBuiltFindsItInTheProgramFolder) {
  // Counts the programs that were really compared, because those not built are passed over.
  int built = 0;
  for (const std::string& name : mainwintest::LaunchedPrograms()) {
    // The path of the program in the build, which need not exist; the check below tells the two
    // cases apart.
    const fs::path program = korv::test::BuiltProgram(name);
    const fs::path installed = Install() / "program" / name;
    if (!fs::exists(program)) {
      EXPECT_FALSE(fs::exists(installed)) << name;  // nothing stands in for a program not built
      continue;
    }
    ++built;
    ASSERT_TRUE(fs::exists(installed)) << name;
    // Compares the files behind the paths, so a link to the built program passes and a different
    // file under the same name does not.
    EXPECT_TRUE(fs::equivalent(installed, program)) << name;
  }
  // Without a lower bound the loop would pass even if nothing had been built.
  EXPECT_GE(built, 4);  // chainedit, envwin, the lamp commands and boardcmd at least
  // A launcher starts the real program from there: no failure message.
  auto fm = std::make_unique<TfmMain>(nullptr);
  fm->FormCreate();
  QApplication::processEvents();
  formstest::BoxAnswerer boxes;
  fm->Item("mnuDispBoardOff")->trigger();
  QApplication::processEvents();
  // A box here means that the start was reported as failed. Its text becomes the test's failure
  // message.
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
}

}  // namespace
