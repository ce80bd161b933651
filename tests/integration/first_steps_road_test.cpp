// A newcomer's first day, step by step as docs/first-steps.md tells it, on
// an installation korvinit made, with the real service tree (korvanesvc,
// alertcore, the line daemon without a line, diskmonsvc) in a network
// namespace of the test's own and an aiosmtpd sink on the installation's
// mail server 127.0.0.1:2525. The main window runs here, offscreen; the
// programs it starts stand in as a recording stub, and each of them is then
// driven here through the menus, buttons and fields the page names: the
// user window, the net editor, the disk monitor list and its group editor.
// The disk watched is a real ext4 volume mounted in a mount namespace of
// the test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "forms_test_support.h"
#include "korv/chainedit/SaveNet.h"
#include "korv/chainedit/defNet.h"
#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/diskgrped/Kvdskgrpprop.h"
#include "korv/disklist/Kvdskmon.h"
#include "korv/mainwin/fmmain.h"
#include "korv/mondlg/MonProp.h"
#include "korv/test/installedtree.h"
#include "korv/test/loopvolume.h"
#include "korv/userswin/UserMan.h"
#include "korv/userswin/UserProp.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::WaitFor;
using namespace std::chrono_literals;

QString U(const char* s) { return QString::fromUtf8(s); }

// The page's names: the user, the address and the net it makes.
constexpr const char* kUser = "yamada";
constexpr const char* kAddress = "yamada@localhost";
constexpr const char* kNet = "0002";

class FirstSteps : public korv::test::InstalledTreeTest {
 protected:
  void SetUp() override {
    // Before any thread of the test: a mount namespace of its own for the
    // disk it watches.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
    InstalledTreeTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    std::string why;
    if (!korv::test::MountLoopExt4(inst_->Base() / "disk", 100, why)) GTEST_SKIP() << why;
    disk_ = inst_->Base() / "disk";
    // The machine's disk, already used: a third of it.
    Fill(disk_, 33);
    // The programs the main window starts record their start and end.
    for (const char* name : {"userswin", "chainedit", "disklist"}) {
      const fs::path p = Install() / "program" / name;
      fs::remove(p);
      fs::create_symlink(korv::test::BuiltProgram("mainwin_launch_stub"), p);
    }
  }
  void TearDown() override {
    KorvGroupEditorLauncher = nullptr;
    if (svc_ && svc_->IsRunning()) svc_->Terminate(60000, SIGTERM);
    if (!disk_.empty()) ::umount2(disk_.c_str(), MNT_DETACH);
    InstalledTreeTest::TearDown();
  }

  static void Fill(const fs::path& mnt, int pct) {
    const int fd = ::open((mnt / "fill").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    struct statvfs v {};
    ASSERT_EQ(::fstatvfs(fd, &v), 0);
    const off_t want = static_cast<off_t>(v.f_blocks * v.f_frsize) * pct / 100;
    ASSERT_EQ(::fallocate(fd, 0, 0, want), 0) << std::strerror(errno);
    ::close(fd);
  }

  // What the main window started, one line a program ("name|arg|...").
  std::vector<std::string> Launched() const {
    std::vector<std::string> out;
    std::ifstream in(inst_->SysRoot() / "launched.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool LaunchedLast(const std::string& line) const {
    return WaitFor([&] {
      const auto l = Launched();
      return !l.empty() && l.back() == line;
    }, 20s);
  }
  static QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& caption) {
    for (int i = 0; node && i < node->childCount(); ++i)
      if (node->child(i)->text(0) == caption) return node->child(i);
    return nullptr;
  }
  static void SelectGroup(TfmMain& fm) {
    fm.tvFunction->setFocus();
    QTreeWidgetItem* group = Child(fm.NetRootNode(), U("demo(001)"));
    ASSERT_NE(group, nullptr);
    fm.tvFunction->setCurrentItem(group);
    QApplication::processEvents();
  }
  static QTreeWidgetItem* NetRow(TfmMain& fm, const char* net) {
    for (int i = 0; i < fm.lvNetList->topLevelItemCount(); ++i)
      if (fm.lvNetList->topLevelItem(i)->text(0) == U(net)) return fm.lvNetList->topLevelItem(i);
    return nullptr;
  }
  // The sink's mails to the address.
  std::vector<korv::test::SinkMail> MailsTo(const std::string& to) const {
    std::vector<korv::test::SinkMail> out;
    for (auto& m : Mails(0, 0))
      if (m.recipients == std::vector<std::string>{to}) out.push_back(m);
    return out;
  }
  // Ctrl+C on scripts/run, then scripts/run again.
  void RestartService() {
    const size_t started = Count(Log("smain.log"), "main loop start.");
    ASSERT_TRUE(svc_->Terminate(60000, SIGINT));
    StartService();
    // Up once this start's main loop runs: the log holds the last start's line too.
    ASSERT_TRUE(WaitFor([&] { return Count(Log("smain.log"), "main loop start.") > started; }, 180s)) << Log("smain.log");
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::string Why() const { return Logs({"Message.log", "DiskcapMon.log", "smodem1.log", "smtpsend.log"}); }

  fs::path disk_;
};

TEST_F(FirstSteps, AUserANetAndADiskMonitorGroupMadeThroughTheWindowsMailTheUser) {
  // 1. The service, as scripts/run starts it.
  StartService();

  // 2. The main window.
  TfmMain fm(nullptr);
  fm.FormCreate();
  fm.show();
  QApplication::processEvents();
  ASSERT_EQ(fm.NetRootNode()->text(0), U("連絡網"));
  ASSERT_NE(Child(fm.NetRootNode(), U("demo(001)")), nullptr);
  ASSERT_EQ(fm.MonRootNode()->text(0), U("監視"));

  // 3. "ツール(&T)" → "ユーザ管理(&U)..." starts the user window.
  ASSERT_EQ(fm.Item("mnuToolUserM")->text(), U("ユーザ管理(&U)..."));
  fm.Item("mnuToolUserM")->trigger();
  ASSERT_TRUE(LaunchedLast("userswin"));
  {
    TfmUserMan win;
    win.show();
    ASSERT_TRUE(win.FormShow());
    ASSERT_TRUE(win.windowTitle().endsWith(U(" - ユーザ管理"))) << win.windowTitle().toStdString();
    QAction* newUser = win.findChild<QAction*>("mnuNew");
    ASSERT_NE(newUser, nullptr);
    ASSERT_EQ(newUser->text(), U("新しいユーザ(&N)..."));
    int shown = 0;
    win.RunPropDialog = [&](TfmUserProp& d) {
      ++shown;
      EXPECT_EQ(d.windowTitle(), U("ユーザのプロパティ"));
      EXPECT_EQ(d.pgcProp->tabText(d.pgcProp->currentIndex()), U("全般"));
      d.edtUserName->setText(U(kUser));
      for (int i = 0; i < d.pgcProp->count(); ++i)
        if (d.pgcProp->tabText(i) == U("ﾒｰﾙ")) d.pgcProp->setCurrentIndex(i);
      ASSERT_EQ(d.pgcProp->tabText(d.pgcProp->currentIndex()), U("ﾒｰﾙ"));
      d.edtMail[0]->setText(U(kAddress));
      BoxAnswerer boxes;
      d.btnOK->click();
      EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
    };
    newUser->trigger();
    ASSERT_EQ(shown, 1);
  }

  // 4. The group "demo(001)", "ファイル(&F)" → "新規作成(&N)" → "連絡網(&N)...".
  SelectGroup(fm);
  ASSERT_TRUE(fm.Item("mnuNewNet")->isEnabled());
  ASSERT_EQ(fm.Item("mnuNewNet")->text(), U("連絡網(&N)..."));
  fm.Item("mnuNewNet")->trigger();
  ASSERT_TRUE(LaunchedLast("chainedit|001"));
  {
    TKorvRegDat::Reset();
    TfmDefNet w;
    ASSERT_TRUE(w.OnFormCreate({"001"}));
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.windowTitle(), U("連絡網 - 新規"));
    ASSERT_GT(w.tvDest->topLevelItemCount(), 0);
    EXPECT_EQ(w.tvDest->topLevelItem(0)->text(0), U("通知先"));
    QTreeWidgetItem* mail = w.FindDestination(U(kUser), U("メール"));
    ASSERT_NE(mail, nullptr) << "the user window's user is not offered";
    w.tvDest->clearSelection();
    w.tvDest->setCurrentItem(mail);
    mail->setSelected(true);
    ASSERT_EQ(w.mnAdd->text(), U("追加(&A)"));
    w.mnAdd->trigger();
    ASSERT_EQ(w.lvNet->topLevelItemCount(), 1);
    EXPECT_EQ(w.lvNet->topLevelItem(0)->text(0), U(kUser));
    EXPECT_EQ(w.lvNet->topLevelItem(0)->text(1), U("メール"));
    int saved = 0;
    DialogDriver driver;
    driver.Expect("fmSaveNet", [&](QWidget* d) {
      auto* s = static_cast<TfmSaveNet*>(d);
      ++saved;
      EXPECT_EQ(s->windowTitle(), U("連絡網の保存"));
      s->edtID->setText(U(kNet));
      s->btnOk->click();
    });
    BoxAnswerer boxes;
    ASSERT_EQ(w.mnSave->text(), U("保存(&S)"));
    w.mnSave->trigger();
    ASSERT_EQ(saved, 1);
    // The running service takes the net at its next start, and says so.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("連絡網を保存しました。\n実行中のサービスには、サービスを再起動すると反映されます。"));
    ASSERT_FALSE(w.Modified);
  }
  fm.Item("mnuViewReLoad")->trigger();
  SelectGroup(fm);
  ASSERT_NE(NetRow(fm, kNet), nullptr) << "the new net is not in the main window's list";

  // 5. "ディスク容量監視" double-clicked starts the list; "追加(&A)" the editor.
  fm.tvFunction->setFocus();
  fm.tvFunction->setCurrentItem(fm.MonitorNode(fkDiskMon));
  ASSERT_EQ(fm.tvFunction->currentItem()->text(0), U("ディスク容量監視"));
  fm.tvFunctionDblClick();
  ASSERT_TRUE(LaunchedLast("disklist"));
  std::vector<std::string> editor;
  KorvGroupEditorLauncher = [&](const std::vector<std::string>& argv) {
    editor = argv;
    return true;
  };
  {
    TfmDiskMon list;
    ASSERT_TRUE(list.FormCreate());
    list.show();
    QApplication::processEvents();
    ASSERT_EQ(list.btnAddGrp->text(), U("追加(&A)"));
    list.btnAddGrp->click();
    ASSERT_EQ(editor, (std::vector<std::string>{(Install() / "program" / "diskgrped").string()}));
  }
  {
    auto ed = std::make_unique<TfmDskMonGrp>();
    ed->NotifyWindow = [] {};
    ASSERT_TRUE(ed->FormCreate({editor.begin() + 1, editor.end()}));
    ed->show();
    QApplication::processEvents();
    EXPECT_EQ(ed->windowTitle(), U("ﾃﾞｨｽｸ容量監視 - 新規"));
    ed->edtGrpName->setText("firstday");
    const int used = ed->cbxMonType->findText(U("使用監視"));
    ASSERT_GE(used, 0);
    ed->cbxMonType->setCurrentIndex(used);
    emit ed->cbxMonType->activated(used);
    ASSERT_EQ(ed->cbxMonBy->currentText(), U("率(%)"));
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < ed->lvDiskMonList->topLevelItemCount(); ++i)
      if (ed->lvDiskMonList->topLevelItem(i)->text(0) == QString::fromStdString(disk_.string()))
        row = ed->lvDiskMonList->topLevelItem(i);
    ASSERT_NE(row, nullptr) << "the mounted disk is not in the list";
    {
      DialogDriver driver;
      driver.Expect("fmDskProp", [](QWidget* w) {
        auto* d = static_cast<TfmDskProp*>(w);
        EXPECT_EQ(d->windowTitle(), U("ﾃﾞｨｽｸ容量監視のﾌﾟﾛﾊﾟﾃｨ"));
        d->edtLimitRate->setText("1");
        EXPECT_EQ(d->btnOK->text(), U("設定"));
        BoxAnswerer boxes;
        d->btnOK->click();
        EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
      });
      row->setCheckState(0, Qt::Checked);
      ASSERT_TRUE(driver.Done());
    }
    ASSERT_EQ(ed->chkSendNet->text(), U("連絡網に発信(&N):"));
    ed->chkSendNet->click();
    ed->edtNetID->setText(U(kNet));
    BoxAnswerer boxes;
    ed->btnOK->click();
    ASSERT_EQ(ed->result(), QDialog::Accepted) << (boxes.seen.empty() ? "" : boxes.seen[0].text.toStdString());
    // Taken at the service's next start, too.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("実行中のサービスには、サービスを再起動すると反映されます。"));
  }

  // 6. The service restarted (Ctrl+C on scripts/run, then scripts/run again)
  // takes the net and the group; the group fires at once: yamada's mail
  // reaches the sink.
  RestartService();
  ASSERT_TRUE(WaitFor([&] { return !MailsTo(kAddress).empty(); }, 180s)) << Why();
  const size_t byMonitor = MailsTo(kAddress).size();
  EXPECT_EQ(MailsTo(kAddress)[0].subject, "ディスク容量監視 " + disk_.string() + " しきい値 監視値に到達しました");
  EXPECT_NE(MailsTo(kAddress)[0].body.find("グループ: firstday"), std::string::npos) << MailsTo(kAddress)[0].body;
  EXPECT_NE(Log("DiskcapMon.log").find("[firstday] 連絡網に発信しました。"), std::string::npos) << Why();

  // 7. The test call: the net's "発信する(&P)" in the main window.
  SelectGroup(fm);
  QTreeWidgetItem* net = NetRow(fm, kNet);
  ASSERT_NE(net, nullptr);
  fm.lvNetList->setFocus();
  fm.lvNetList->clearSelection();
  net->setSelected(true);
  fm.pmnuNetPopup();
  ASSERT_TRUE(fm.Item("pmnuNotify")->isEnabled()) << fm.StatusPanel0->text().toStdString();
  ASSERT_EQ(fm.Item("pmnuNotify")->text(), U("発信する(&P)"));
  {
    BoxAnswerer boxes({"btnYes", "btnOK"});
    fm.Item("pmnuNotify")->trigger();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, U("連絡網0002の発信をしますか？"));
    EXPECT_EQ(boxes.seen[1].text, "\"" + QString::fromStdString((Install() / "program" / "dialcmd").string()) + "\" 0002" +
                                      U("\nの実行をしました"));
  }
  ASSERT_TRUE(WaitFor([&] { return MailsTo(kAddress).size() > byMonitor; }, 120s)) << Why();
  EXPECT_EQ(MailsTo(kAddress).back().subject.rfind("Korvaneからの通知 (通知番号 ", 0), 0u) << MailsTo(kAddress).back().subject;

  // 8. Message.log, read as the page reads it, names the net and the user.
  const std::string log = Log("Message.log");
  EXPECT_EQ(Count(log, "001,0002,**** メール[yamada]への通知が成功しました。"), 2u) << log;
}

}  // namespace
