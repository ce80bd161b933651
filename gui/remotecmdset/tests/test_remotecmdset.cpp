// The remote command permissions window driven offscreen through its
// widgets on installations korvinit made: both files read back as bytes
// against fixtures, refused input writing nothing, a read-only program
// folder keeping the window, and the real program's single instance.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <grp.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "forms_test_support.h"
#include "korv/cmdline.h"
#include "korv/forms/hidewnd.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "logcore.h"
#include <thread>
#include "korv/remotecmdset/CmdProp.h"
#include "korv/gui/frame.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "linedaemon/script.h"
#include "linedaemon/state.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;

std::string FixtureBytes(const std::string& name) {
  return korv::test::ReadFileBytes(std::string(KORV_REMOTECMD_FIXTURES) + "/" + name);
}

void Click(QPushButton* b) {
  ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
  QTest::mouseClick(b, Qt::LeftButton);
}

void ClickRow(QTreeWidget* lv, int row) {
  QTreeWidgetItem* item = lv->topLevelItem(row);
  ASSERT_NE(item, nullptr);
  QTest::mouseClick(lv->viewport(), Qt::LeftButton, {}, lv->visualItemRect(item).center());
}

QStringList Column(QTreeWidget* lv, int col) {
  QStringList out;
  for (int i = 0; i < lv->topLevelItemCount(); ++i) out << lv->topLevelItem(i)->text(col);
  return out;
}

template <class T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

void SetText(QWidget* dlg, const char* edit, const QString& text) {
  auto* e = Child<QLineEdit>(dlg, edit);
  e->selectAll();
  e->del();
  formstest::TypeText(e, text);
}

// Types the name into the command dialog and presses OK.
DialogDriver::Step EntryCmd(const QString& name) {
  return [name](QWidget* d) {
    SetText(d, "edtCmdName", name);
    QTest::mouseClick(Child<QPushButton>(d, "btnOK"), Qt::LeftButton);
  };
}

DialogDriver::Step DefCmd(const QString& name, const QString& parm) {
  return [name, parm](QWidget* d) {
    SetText(d, "edtCmdName", name);
    SetText(d, "edtCmdParm", parm);
    QTest::mouseClick(Child<QPushButton>(d, "btnOK"), Qt::LeftButton);
  };
}

// Runs the click with the dialogs answered by the driver; all steps used.
void Drive(DialogDriver& driver, const std::function<void()>& click) {
  click();
  EXPECT_TRUE(driver.Done());
}

// Counts what replaced or rewrote one file of a folder since it was made.
class FileReplacements {
 public:
  FileReplacements(const fs::path& dir, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  }
  ~FileReplacements() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Renames onto the name, and writes in place of it.
  std::pair<int, int> Seen() {
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        if (ev->len && name_ == ev->name) {
          if (ev->mask & IN_MOVED_TO) ++renames_;
          if (ev->mask & IN_CLOSE_WRITE) ++writes_;
        }
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return {renames_, writes_};
  }

 private:
  std::string name_;
  int fd_ = -1;
  int renames_ = 0, writes_ = 0;
};

class RemoteCmdSet : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    ASSERT_FALSE(fs::exists(Ini()));
    ASSERT_FALSE(fs::exists(CmdDef()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Ini() const { return Install() / "program" / "korvane.ini"; }
  fs::path CmdDef() const { return Install() / "lib" / "Command" / "cmddef1.ini"; }
  void Open(TfmCmdProp& form) {
    ASSERT_TRUE(form.FormCreate());
    form.FormShow();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
};

TEST_F(RemoteCmdSet, EditsOnBothPagesWriteBothFilesAsTheFixtures) {
  TfmCmdProp form;
  Open(form);
  EXPECT_EQ(form.windowTitle(), "実行コマンドの設定");
  EXPECT_EQ(form.Pages->currentWidget(), form.tabAgent);
  EXPECT_EQ(form.property("helpContext").toInt(), 17501);
  EXPECT_FALSE(form.btnDelCmd->isEnabled());
  EXPECT_FALSE(form.btnRepCmd->isEnabled());
  ASSERT_EQ(form.lvProtcol->topLevelItemCount(), 1);
  EXPECT_EQ(Column(form.lvProtcol, 0), QStringList{"_$Command_Execution"});
  EXPECT_EQ(Column(form.lvProtcol, 1), QStringList{"不可"});

  {
    DialogDriver d;
    for (const char* name : {"backup.sh", "Report.sh", "cleanup", "report.SH"}) {
      d.Expect("fmEntryCmd", EntryCmd(name));
      Drive(d, [&] { Click(form.btnAddCmd); });
    }
  }
  // The same name in other letters replaced the row, the new one last; no
  // extension added.
  EXPECT_EQ(Column(form.lvExeCmd, 0), (QStringList{"backup.sh", "cleanup", "report.SH"}));
  ClickRow(form.lvExeCmd, 1);
  EXPECT_TRUE(form.btnRepCmd->isEnabled());
  EXPECT_TRUE(form.btnRepCmd->isDefault());
  {
    DialogDriver d;
    d.Expect("fmEntryCmd", EntryCmd("tidy.sh"));
    Drive(d, [&] { Click(form.btnRepCmd); });
  }
  ClickRow(form.lvExeCmd, 0);
  Click(form.btnDelCmd);
  EXPECT_EQ(Column(form.lvExeCmd, 0), (QStringList{"tidy.sh", "report.SH"}));

  ClickRow(form.lvProtcol, 0);
  {
    DialogDriver d;
    d.Expect("fmProtcolProp", [](QWidget* dlg) {
      EXPECT_EQ(Child<QLineEdit>(dlg, "edtProtcolName")->text(), "_$Command_Execution");
      EXPECT_TRUE(Child<QLineEdit>(dlg, "edtProtcolName")->isReadOnly());
      Child<QCheckBox>(dlg, "chkExeMail")->click();
      QTest::mouseClick(Child<QPushButton>(dlg, "btnOK"), Qt::LeftButton);
    });
    Drive(d, [&] { Click(form.btnProtcolProp); });
  }
  EXPECT_EQ(form.lvProtcol->topLevelItem(0)->text(1), "可");
  EXPECT_EQ(form.lvProtcol->topLevelItem(0)->text(2), "不可");

  form.Pages->setCurrentWidget(form.tabPort);
  EXPECT_EQ(form.property("helpContext").toInt(), 17514);
  EXPECT_TRUE(form.btnCmdNoAdd->isEnabled());
  EXPECT_FALSE(form.btnCmdNoProp->isEnabled());
  {
    DialogDriver d;
    d.Expect("fmEntryCmdNo", [](QWidget* dlg) {
      auto* no = static_cast<TfmEntryCmdNo*>(dlg);
      DialogDriver inner;
      EXPECT_TRUE(no->optSerial->isChecked());
      SetText(dlg, "edtCmdNo", "0042");
      SetText(dlg, "edtComment", "警報の確認");
      no->optParallel->click();
      inner.Expect("fmDefCmd", DefCmd("/usr/bin/logger", "-t korv ~CommandNumber~"));
      inner.Expect("fmDefCmd", DefCmd("/opt/my tools/run", ""));
      inner.Expect("fmDefCmd", DefCmd("/bin/true", ""));
      for (int i = 0; i < 3; ++i) QTest::mouseClick(no->btnCmdAdd, Qt::LeftButton);
      // The new row is the selected one: the last, so only up is possible.
      EXPECT_FALSE(no->btnCmdDown->isEnabled());
      EXPECT_TRUE(no->btnCmdUp->isEnabled());
      QTest::mouseClick(no->btnCmdUp, Qt::LeftButton);
      EXPECT_EQ(Column(no->lvPortCmd, 0), (QStringList{"/usr/bin/logger", "/bin/true", "/opt/my tools/run"}));
      ClickRow(no->lvPortCmd, 0);
      EXPECT_FALSE(no->btnCmdUp->isEnabled());
      EXPECT_TRUE(no->btnCmdDown->isEnabled());
      QTest::mouseClick(no->btnOK, Qt::LeftButton);
    });
    Drive(d, [&] { Click(form.btnCmdNoAdd); });
    d.Expect("fmEntryCmdNo", [](QWidget* dlg) {
      auto* no = static_cast<TfmEntryCmdNo*>(dlg);
      DialogDriver inner;
      SetText(dlg, "edtCmdNo", "9000");
      SetText(dlg, "edtComment", "\"引用\"");
      inner.Expect("fmDefCmd", DefCmd("/bin/date", ""));
      QTest::mouseClick(no->btnCmdAdd, Qt::LeftButton);
      QTest::mouseClick(no->btnOK, Qt::LeftButton);
    });
    Drive(d, [&] { Click(form.btnCmdNoAdd); });
  }
  EXPECT_EQ(Column(form.lvCmdNoList, 0), (QStringList{"0042", "9000"}));
  EXPECT_EQ(Column(form.lvCmdNoList, 1), (QStringList{"警報の確認", "\"引用\""}));
  EXPECT_TRUE(form.lvCmdNoList->topLevelItem(1)->isSelected());

  BoxAnswerer boxes;
  Click(form.btnOK);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(korv::test::ReadFileBytes(Ini().string()), FixtureBytes("korvane.ini"));
  EXPECT_EQ(korv::test::ReadFileBytes(CmdDef().string()), FixtureBytes("cmddef1.ini"));

  // The service's start copies lib to service/lib, where the line daemon
  // reads a keyed number's commands and splits them into words.
  const fs::path service = Install() / "service" / "lib" / "Command" / "cmddef1.ini";
  fs::create_directories(service.parent_path());
  fs::copy_file(CmdDef(), service, fs::copy_options::overwrite_existing);
  korv::linedaemon::Dm().instPath = Install().string();
  std::vector<std::string> lines;
  bool wait = true;
  ASSERT_TRUE(korv::linedaemon::CommandDefinition("0042", lines, wait));
  EXPECT_FALSE(wait);  // parallel
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(korv::SplitCommandWords(lines[0]),
            (std::vector<std::string>{"/usr/bin/logger", "-t", "korv", "~CommandNumber~"}));
  EXPECT_EQ(korv::SplitCommandWords(lines[1]), std::vector<std::string>{"/bin/true"});
  EXPECT_EQ(korv::SplitCommandWords(lines[2]), std::vector<std::string>{"/opt/my tools/run"});
  ASSERT_TRUE(korv::linedaemon::CommandDefinition("9000", lines, wait));
  EXPECT_TRUE(wait);  // serial
  EXPECT_EQ(lines, std::vector<std::string>{"/bin/date"});
}

TEST_F(RemoteCmdSet, HandWrittenPairLoadsIntoBothPagesAndSavesBackUnchanged) {
  fs::create_directories(CmdDef().parent_path());
  fs::copy_file(std::string(KORV_REMOTECMD_FIXTURES) + "/hand_korvane.ini", Ini());
  fs::copy_file(std::string(KORV_REMOTECMD_FIXTURES) + "/hand_cmddef1.ini", CmdDef());
  TfmCmdProp form;
  Open(form);
  EXPECT_EQ(Column(form.lvExeCmd, 0), (QStringList{"/usr/local/bin/nightly", "watch.sh"}));
  EXPECT_EQ(form.lvProtcol->topLevelItem(0)->text(1), "不可");
  EXPECT_EQ(form.lvProtcol->topLevelItem(0)->text(2), "可");
  EXPECT_EQ(Column(form.lvCmdNoList, 0), (QStringList{"1234", "0001"}));
  EXPECT_EQ(Column(form.lvCmdNoList, 1), (QStringList{"夜間バックアップ①", "テスト"}));

  // The stored absolute key passes the change dialog untouched.
  ClickRow(form.lvExeCmd, 0);
  {
    DialogDriver d;
    d.Expect("fmEntryCmd", [](QWidget* dlg) {
      EXPECT_EQ(Child<QLineEdit>(dlg, "edtCmdName")->text(), "/usr/local/bin/nightly");
      QTest::mouseClick(Child<QPushButton>(dlg, "btnOK"), Qt::LeftButton);
    });
    Drive(d, [&] { Click(form.btnRepCmd); });
  }
  form.Pages->setCurrentWidget(form.tabPort);
  ClickRow(form.lvCmdNoList, 0);
  {
    DialogDriver d;
    d.Expect("fmEntryCmdNo", [](QWidget* dlg) {
      auto* no = static_cast<TfmEntryCmdNo*>(dlg);
      EXPECT_EQ(no->edtComment->text(), "夜間バックアップ①");
      EXPECT_EQ(Column(no->lvPortCmd, 0), (QStringList{"/usr/bin/rsync", "/bin/sync"}));
      EXPECT_EQ(Column(no->lvPortCmd, 1), (QStringList{"-a /srv /backup", ""}));
      QTest::mouseClick(no->btnCancel, Qt::LeftButton);
    });
    Drive(d, [&] { Click(form.btnCmdNoProp); });
  }
  BoxAnswerer boxes;
  Click(form.btnOK);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  // watch.sh was listed but not permitted, the absolute key permitted: both as
  // stored (the change dialog's OK permits, and it was permitted already).
  EXPECT_EQ(korv::test::ReadFileBytes(Ini().string()), FixtureBytes("hand_korvane.ini"));
  EXPECT_EQ(korv::test::ReadFileBytes(CmdDef().string()), FixtureBytes("hand_cmddef1.ini"));
}

// Commands and header channels go to korvane.ini in one replacement: the
// agent service never reads the new commands with the old channels.
TEST_F(RemoteCmdSet, OneOKReplacesThePermissionFileOnce) {
  fs::copy_file(std::string(KORV_REMOTECMD_FIXTURES) + "/hand_korvane.ini", Ini());
  TfmCmdProp form;
  Open(form);
  {
    DialogDriver d;
    d.Expect("fmEntryCmd", EntryCmd("added.sh"));
    Drive(d, [&] { Click(form.btnAddCmd); });
  }
  ClickRow(form.lvProtcol, 0);
  {
    DialogDriver d;
    d.Expect("fmProtcolProp", [](QWidget* dlg) {
      Child<QCheckBox>(dlg, "chkExeMail")->click();
      QTest::mouseClick(Child<QPushButton>(dlg, "btnOK"), Qt::LeftButton);
    });
    Drive(d, [&] { Click(form.btnProtcolProp); });
  }
  FileReplacements seen(Ini().parent_path(), "korvane.ini");
  BoxAnswerer boxes;
  Click(form.btnOK);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(seen.Seen(), std::make_pair(1, 0));
  TKorvAgentExeCmd cmds;
  cmds.Load();
  ASSERT_EQ(cmds.Count(), 3);
  EXPECT_EQ(cmds[2]->CmdName, "added.sh");
  TKorvAgentProtocol prot;
  prot.Load();
  EXPECT_TRUE(prot[0]->ExeMail);
}

TEST_F(RemoteCmdSet, RefusedInputShowsItsMessageAndNothingIsWritten) {
  TfmCmdProp form;
  Open(form);
  struct Refused {
    const char* text;
    const char* message;
  } names[] = {
      {"", "コマンド名を指定して下さい"},
      {"   ", "コマンド名を指定して下さい"},
      {"/usr/bin/x", "コマンド名だけを指定して下さい"},
      {"bin\\x.exe", "コマンド名だけを指定して下さい"},
      {"a=b", "コマンド名だけを指定して下さい"},
      {"[x]", "コマンド名だけを指定して下さい"},
      {"a\tb", "コマンド名だけを指定して下さい"},
  };
  for (const auto& r : names) {
    SCOPED_TRACE(r.text);
    BoxAnswerer boxes;
    DialogDriver d;
    d.Expect("fmEntryCmd", [&](QWidget* dlg) {
      Child<QLineEdit>(dlg, "edtCmdName")->setText(QString::fromUtf8(r.text));
      QTest::mouseClick(Child<QPushButton>(dlg, "btnOK"), Qt::LeftButton);
      QTest::qWait(100);
      EXPECT_TRUE(dlg->isVisible());  // stays open
      QTest::mouseClick(Child<QPushButton>(dlg, "btnCancel"), Qt::LeftButton);
    });
    Drive(d, [&] { Click(form.btnAddCmd); });
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(r.message));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  }
  EXPECT_EQ(form.lvExeCmd->topLevelItemCount(), 0);

  struct RefusedNo {
    const char* no;
    const char* message;
  } numbers[] = {
      {"", "ｺﾏﾝﾄﾞ番号を指定してください。"},
      {"  ", "ｺﾏﾝﾄﾞ番号を指定してください。"},
      {"123", "ｺﾏﾝﾄﾞ番号を4桁の数字で指定してください。"},
      {"12a4", "ｺﾏﾝﾄﾞ番号を4桁の数字で指定してください。"},
      {"１２３４", "ｺﾏﾝﾄﾞ番号を4桁の数字で指定してください。"},
  };
  form.Pages->setCurrentWidget(form.tabPort);
  for (const auto& r : numbers) {
    SCOPED_TRACE(r.no);
    BoxAnswerer boxes;
    DialogDriver d;
    d.Expect("fmEntryCmdNo", [&](QWidget* dlg) {
      auto* no = static_cast<TfmEntryCmdNo*>(dlg);
      no->edtCmdNo->setText(QString::fromUtf8(r.no));
      QTest::mouseClick(no->btnOK, Qt::LeftButton);
      QTest::qWait(100);
      EXPECT_TRUE(dlg->isVisible());
      EXPECT_EQ(dlg->focusWidget(), no->edtCmdNo);
      QTest::mouseClick(no->btnCancel, Qt::LeftButton);
    });
    Drive(d, [&] { Click(form.btnCmdNoAdd); });
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(r.message));
  }
  {
    BoxAnswerer boxes;
    DialogDriver d;
    d.Expect("fmEntryCmdNo", [](QWidget* dlg) {
      auto* no = static_cast<TfmEntryCmdNo*>(dlg);
      DialogDriver inner;
      inner.Expect("fmDefCmd", [](QWidget* def) {
        Child<QLineEdit>(def, "edtCmdName")->setText("  ");
        QTest::mouseClick(Child<QPushButton>(def, "btnOK"), Qt::LeftButton);
        QTest::qWait(100);
        EXPECT_TRUE(def->isVisible());
        QTest::mouseClick(Child<QPushButton>(def, "btnCancel"), Qt::LeftButton);
      });
      QTest::mouseClick(no->btnCmdAdd, Qt::LeftButton);
      EXPECT_EQ(no->lvPortCmd->topLevelItemCount(), 0);
      QTest::mouseClick(no->btnCancel, Qt::LeftButton);
    });
    Drive(d, [&] { Click(form.btnCmdNoAdd); });
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "コマンド名を指定して下さい");
  }
  EXPECT_EQ(form.lvCmdNoList->topLevelItemCount(), 0);
  Click(form.btnCancel);
  EXPECT_FALSE(fs::exists(Ini()));
  EXPECT_FALSE(fs::exists(CmdDef()));
}

TEST_F(RemoteCmdSet, CommandsDeletedInACancelledNumberDialogStayDeleted) {
  fs::create_directories(CmdDef().parent_path());
  fs::copy_file(std::string(KORV_REMOTECMD_FIXTURES) + "/hand_cmddef1.ini", CmdDef());
  TfmCmdProp form;
  Open(form);
  form.Pages->setCurrentWidget(form.tabPort);
  ClickRow(form.lvCmdNoList, 0);
  DialogDriver d;
  d.Expect("fmEntryCmdNo", [](QWidget* dlg) {
    auto* no = static_cast<TfmEntryCmdNo*>(dlg);
    no->edtComment->setText("changed");
    ClickRow(no->lvPortCmd, 1);
    QTest::mouseClick(no->btnCmdDel, Qt::LeftButton);
    QTest::mouseClick(no->btnCancel, Qt::LeftButton);
  });
  Drive(d, [&] { Click(form.btnCmdNoProp); });
  ClickRow(form.lvCmdNoList, 1);
  Click(form.btnCmdNoDel);
  Click(form.btnOK);
  EXPECT_EQ(korv::test::ReadFileBytes(CmdDef().string()),
            formstest::Disk("[1234]\nComment=夜間バックアップ①\nExeType=0\nCount=1\n"
                            "Command0=\"\"/usr/bin/rsync\" -a /srv /backup\"\n"));
}

TEST_F(RemoteCmdSet, TheFileButtonJoinsTheChosenProgramsWithPlus) {
  const fs::path bin = Install() / "bin";
  fs::create_directories(bin);
  for (const char* n : {"alpha", "beta"}) {
    korv::test::WriteFileBytes(bin / n, "#!/bin/sh\n");
    fs::permissions(bin / n, fs::perms::owner_all);
  }
  TKorvPortCmd cmd;
  TfmDefCmd dlg(nullptr, &cmd);
  dlg.show();
  formstest::WhenShown<QFileDialog>([&](QFileDialog* f) {
    f->setDirectory(QString::fromStdString(bin.string()));
    f->selectFile("\"alpha\" \"beta\"");
    QMetaObject::invokeMethod(f, "accept");
  });
  QTest::mouseClick(dlg.btnCmdName, Qt::LeftButton);
  EXPECT_EQ(dlg.edtCmdName->text().toStdString(), (bin / "alpha").string() + "+" + (bin / "beta").string());
  dlg.edtCmdParm->setText("-v");
  QTest::mouseClick(dlg.btnOK, Qt::LeftButton);
  EXPECT_EQ(cmd.CmdName, (bin / "alpha").string() + "+" + (bin / "beta").string());
  EXPECT_EQ(cmd.CmdParm, "-v");
}

// The program folder bind-mounted read-only in a private mount namespace:
// the test runs itself again under unshare, where root meets EROFS.
TEST_F(RemoteCmdSet, AFailedSaveShowsTheMessageAndKeepsTheWindow) {
  const char* inside = std::getenv("KORV_REMOTECMD_RO_NS");
  if (inside == nullptr) {
    korv::SpawnOptions o;
    o.env = {{"KORV_REMOTECMD_RO_NS", "1"}, {"QT_QPA_PLATFORM", "offscreen"}};
    auto p = korv::Process::Spawn({"/usr/bin/unshare", "--mount", "--propagation", "private",
                                   fs::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=RemoteCmdSet.AFailedSaveShowsTheMessageAndKeepsTheWindow"},
                                  o);
    ASSERT_TRUE(p);
    EXPECT_EQ(korv::test::EndCode(*p, 120000), 0);
    return;
  }
  const std::string program = (Install() / "program").string();
  ASSERT_EQ(::mount(program.c_str(), program.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, program.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  fs::create_directories(CmdDef().parent_path());
  fs::copy_file(std::string(KORV_REMOTECMD_FIXTURES) + "/hand_cmddef1.ini", CmdDef());
  TfmCmdProp form;
  Open(form);
  {
    DialogDriver d;
    d.Expect("fmEntryCmd", EntryCmd("kept.sh"));
    Drive(d, [&] { Click(form.btnAddCmd); });
  }
  form.Pages->setCurrentWidget(form.tabPort);
  ClickRow(form.lvCmdNoList, 0);
  Click(form.btnCmdNoDel);
  BoxAnswerer boxes;
  Click(form.btnOK);
  QTest::qWait(100);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_TRUE(boxes.seen[0].text.startsWith("書き込みに失敗しました.\n詳細: ")) << boxes.seen[0].text.toStdString();
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  // The window and its edit stay; the command numbers were still saved.
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(Column(form.lvExeCmd, 0), QStringList{"kept.sh"});
  EXPECT_EQ(korv::test::ReadFileBytes(CmdDef().string()),
            formstest::Disk("[0001]\nComment=テスト\nExeType=1\nCount=0\n"));
  EXPECT_FALSE(fs::exists(Ini()));
  ::umount(program.c_str());
}

TEST_F(RemoteCmdSet, ASecondStartBringsTheFirstForwardAndEnds) {
  korv::SpawnOptions o;
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  o.stderrSpec = korv::StdioSpec::Null();
  auto first = korv::Process::Spawn({korv::test::BuiltProgram("remotecmdset").string()}, o);
  ASSERT_TRUE(first);
  ASSERT_TRUE(korv::test::WaitFor([&] { return TKorvCliIpc::FindReceiver(kRemoteCmdInstance); },
                                  std::chrono::seconds(60)));
  auto second = korv::Process::Spawn({korv::test::BuiltProgram("remotecmdset").string()}, o);
  ASSERT_TRUE(second);
  auto status = second->Wait(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited());
  EXPECT_EQ(status->code, korv::gui::kExitAlreadyRunning);
  EXPECT_TRUE(first->IsRunning());
  const std::string log = korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "remotecmdsetdbg.log"));
  EXPECT_NE(log.find("already running: brought to the front"), std::string::npos) << log;
  first->Terminate(10000, SIGTERM);
}

// Without administrator rights the refusal is on screen and neither the
// lock nor the receiver is taken.
TEST_F(RemoteCmdSet, WithoutAdministratorRightsNoLockIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  korv::SpawnOptions o;
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  o.stderrSpec = korv::StdioSpec::Null();
  o.runUid = 65534;
  o.runGid = 65534;
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("remotecmdset").string()}, o);
  ASSERT_TRUE(p);
  // The refusal's box waits for a person; meanwhile nothing is held.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(p->IsRunning());
  EXPECT_FALSE(korv::NamedMutex::Exists(kRemoteCmdInstance));
  EXPECT_FALSE(TKorvCliIpc::FindReceiver(kRemoteCmdInstance));
  p->Kill(SIGKILL);
  p->Wait(10000);
}

// The refusal's text, read from the box as a person would see it: the
// program's start-up as another user in a child of this process.
TEST_F(RemoteCmdSet, WithoutAdministratorRightsTheRefusalIsShown) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  korv::test::Child child = korv::test::ForkChild([] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    if (korv::gui::HasAdminRights()) return 11;
    BoxAnswerer boxes;
    int argc = 1;
    char name[] = "remotecmdset";
    char* argv[] = {name, nullptr};
    korv::gui::KorvApplication app(argc, argv,
                                   {.name = "remotecmdset", .title = QString::fromUtf8(kRemoteCmdTitle),
                                    .instanceName = kRemoteCmdInstance, .needsAdmin = true, .needAdminText = {}});
    if (app.Start()) return 12;
    if (app.ExitCode() != korv::gui::kExitNoAdminRights) return 13;
    if (app.OwnsInstance()) return 14;
    if (boxes.seen.size() != 1) return 15;
    if (boxes.seen[0].text != QString::fromUtf8("操作には，管理者権限が必要です")) return 16;
    if (boxes.seen[0].icon != QMessageBox::Critical) return 17;
    return 0;
  });
  EXPECT_EQ(korv::test::WaitChild(child, std::chrono::seconds(60)), 0);
  EXPECT_FALSE(korv::NamedMutex::Exists(kRemoteCmdInstance));
}

}  // namespace
