// A group saved in the file monitor group editor on the installation
// korvinit makes, acted on by the real service tree in a network namespace
// of the test's own: a file made in the watched folder is mailed to the
// installation's net by the real line daemon to an SMTP sink on the
// installation's mail server port, and the mail is read with Python's
// email package.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>
#include <thread>

#include "devsim/devsim.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/filegrped/Grpmain.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/installedtree.h"
#include "korv/test/mailpeers.h"
#include "korv/test/readwatch.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::WaitFor;
using namespace std::chrono_literals;

// The installation korvinit made, the service tree in a namespace of the
// test's own and the sink on the installation's mail server port.
class EditedGroupMailRoad : public korv::test::InstalledTreeTest {
 protected:
  // The file list's Add, as a person fills the file dialog.
  static void AddPattern(TfmGrpMain& fm, const fs::path& pattern) {
    DialogDriver driver;
    driver.Expect("fmFileProp", [&](QWidget* w) {
      auto* d = static_cast<TfmFileProp*>(w);
      d->edtFileName->setText(QString::fromStdString(pattern.string()));
      d->btnOK->click();
    });
    fm.btnAdd->click();
    ASSERT_TRUE(driver.Done());
  }
  // The monitoring method: creation, with a look every second (not the
  // editor's default: the test need not wait a minute), and the switch that
  // keeps created files as asked.
  static void CreationEverySecond(TfmGrpMain& fm, bool saveMade = false) {
    DialogDriver driver;
    driver.Expect("fmMonMethod", [saveMade](QWidget* w) {
      auto* d = static_cast<TfmMonMethod*>(w);
      d->optMake->click();
      d->edtInterval->setText("1");
      d->cmbUnit->setCurrentIndex(0);
      if (d->chkSaveMadeFile->isChecked() != saveMade) d->chkSaveMadeFile->click();
      d->btnOK->click();
    });
    fm.btnMethod->click();
    ASSERT_TRUE(driver.Done());
  }
};

// The net's mail is the detected file's contents, and the file goes with it:
// the mail has the subject of the monitor's standard mail text, the file's
// line as its one text part, and the file under its own name; the
// product's own agent text does not ride along under a temporary name.
TEST_F(EditedGroupMailRoad, TheDetectedFilesContentsGoWithASubjectAndOnlyTheFileAttached) {
  const fs::path inbox = inst_->Install() / "inbox";
  fs::create_directories(inbox);
  {
    TfmGrpMain fm;
    fm.NotifyWindow = [] {};
    ASSERT_TRUE(fm.FormCreate({}));
    fm.show();
    QApplication::processEvents();
    fm.edtName->setText("road");
    AddPattern(fm, inbox / "*.*");
    CreationEverySecond(fm);
    fm.PageFileMon->setCurrentWidget(fm.tabNet);
    fm.tabNet->chkSendNet->click();
    fm.tabNet->edtNetID->setText("0001");
    fm.tabNet->optNetMailHit->click();
    fm.tabNet->optNetAttach[1]->click();  // "添付する"
    BoxAnswerer boxes;
    fm.btnOK->click();
    ASSERT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
  }
  korv::test::ReadWatch listed(inbox);
  ASSERT_TRUE(listed.Armed());
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("FlMon.log").find("400-I") != std::string::npos; }, 60s)) << Log("smain.log");
  // What the first pass lists is there already: the new file comes after it.
  ASSERT_TRUE(listed.WaitRead()) << "the first pass never listed the folder\n" << Log("FMonDbg.log");
  korv::test::WriteFileBytes(inbox / "a.txt", korv::codec::TextToCp932("ポンプ停止 2号機\r\n"));
  const auto mails = sink_->Messages(1, 120000);
  ASSERT_EQ(mails.size(), 1u) << Log("FMonDbg.log") << Log("Message.log");
  EXPECT_EQ(korv::test::StrictMailFaults(mails[0]), std::vector<std::string>{}) << korv::test::ReadFileBytes(mails[0]);
  std::string subject, body;
  std::vector<std::string> inlineTexts, attachments;
  for (const std::string& line : korv::test::PyReadMail(mails[0])) {
    if (line.rfind("H Subject: ", 0) == 0) subject = line.substr(11);
    if (line.rfind("B ", 0) == 0) body += line.substr(2) + "\n";
    if (line.rfind("P text/", 0) == 0 && line.size() > 2 && line.substr(line.size() - 2) == " -")
      inlineTexts.push_back(line.substr(2, line.size() - 4));
    if (line.rfind("A ", 0) == 0) attachments.push_back(line.substr(2, line.rfind(' ') - 2));
  }
  EXPECT_EQ(subject, "ファイル監視 作成 a.txt");
  EXPECT_EQ(body, "ポンプ停止 2号機\n");
  EXPECT_EQ(inlineTexts, std::vector<std::string>{"text/plain"});
  EXPECT_EQ(attachments, std::vector<std::string>{"a.txt"});
}

// The sub-folder search no window sets lives in the entry the monitor
// reads: set through the group class, the editor's next save keeps it, and
// the monitor finds a file made in a folder below the watched one.
TEST_F(EditedGroupMailRoad, SubFolderSearchSetThroughTheClassOutlivesTheEditorsSave) {
  const fs::path inbox = inst_->Install() / "inbox";
  fs::create_directories(inbox / "late" / "deep");
  auto editAndSave = [&](const std::vector<std::string>& args, const std::function<void(TfmGrpMain&)>& edit) {
    TfmGrpMain fm;
    fm.NotifyWindow = [] {};
    ASSERT_TRUE(fm.FormCreate(args));
    fm.show();
    QApplication::processEvents();
    edit(fm);
    BoxAnswerer boxes;
    fm.btnOK->click();
    ASSERT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
  };
  editAndSave({}, [&](TfmGrpMain& fm) {
    fm.edtName->setText("deep");
    AddPattern(fm, inbox / "*.txt");
    CreationEverySecond(fm);
    fm.PageFileMon->setCurrentWidget(fm.tabNet);
    fm.tabNet->chkSendNet->click();
    fm.tabNet->edtNetID->setText("0001");
    fm.tabNet->optNetMailHit->click();
    fm.tabNet->optNetAttach[1]->click();  // "添付する"
  });
  TKorvFileMonGrpList list(FileMonSettingsDir());
  list.LoadGroups();
  ASSERT_EQ(list.Count(), 1);
  const std::string section = list.Get(0)->Section;
  {
    TKorvStoreTurn turn(kFileMonRecord);  // one writer: its load and save in one turn
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Load(section);
    ASSERT_EQ(g.Files.Count(), 1);
    g.GetFile(0)->SubFolders = true;
    g.Save();
  }
  // An edit of another field in the window: the entry is written anew.
  editAndSave({section}, [](TfmGrpMain& fm) { fm.edtName->setText("deep2"); });
  const std::string dat = korv::codec::TextFromCp932(korv::test::ReadFileBytes(inst_->Install() / "lib" / "FileMon" / "FileMon.dat"));
  EXPECT_NE(dat.find("deep2"), std::string::npos) << dat;
  EXPECT_NE(dat.find(",1,2\r\n"), std::string::npos) << dat;

  korv::test::ReadWatch listed(inbox / "late" / "deep");
  ASSERT_TRUE(listed.Armed());
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("FlMon.log").find("400-I") != std::string::npos; }, 60s)) << Log("smain.log");
  ASSERT_TRUE(listed.WaitRead()) << "the first pass never listed the sub-folder\n" << Log("FMonDbg.log");
  korv::test::WriteFileBytes(inbox / "late" / "deep" / "b.txt", "x\r\n");
  const auto mails = sink_->Messages(1, 120000);
  ASSERT_EQ(mails.size(), 1u) << Log("FMonDbg.log") << Log("Message.log");
  std::string subject;
  std::vector<std::string> attachments;
  for (const std::string& line : korv::test::PyReadMail(mails[0])) {
    if (line.rfind("H Subject: ", 0) == 0) subject = line.substr(11);
    if (line.rfind("A ", 0) == 0) attachments.push_back(line.substr(2, line.rfind(' ') - 2));
  }
  EXPECT_EQ(subject, "ファイル監視 作成 b.txt");
  EXPECT_EQ(attachments, std::vector<std::string>{"b.txt"});
}

// The backup page of a creation group, as the editor's default leaves the
// monitoring method: OK warns that the method's switch is needed, the monitor
// says at its start that it will not back up, the file is mailed and not
// backed up. With the switch set in the method dialog, the next start backs
// the detected file up into the folder.
TEST_F(EditedGroupMailRoad, ACreationGroupsBackupNeedsTheMethodsSwitchAndSaysSo) {
  const fs::path inbox = inst_->Install() / "inbox";
  const fs::path saved = inst_->Install() / "saved";
  fs::create_directories(inbox);
  fs::create_directories(saved);
  std::vector<formstest::SeenBox> seen;
  {
    TfmGrpMain fm;
    fm.NotifyWindow = [] {};
    ASSERT_TRUE(fm.FormCreate({}));
    fm.show();
    QApplication::processEvents();
    fm.edtName->setText("keep");
    AddPattern(fm, inbox / "*.txt");
    CreationEverySecond(fm, false);
    fm.PageFileMon->setCurrentWidget(fm.tabNet);
    fm.tabNet->chkSendNet->click();
    fm.tabNet->edtNetID->setText("0001");
    fm.PageFileMon->setCurrentWidget(fm.tabBackUp);
    fm.chkUseBackUp->click();
    DialogDriver dest;
    dest.Expect("fmBakServ", [&](QWidget* w) {
      auto* d = static_cast<TfmBakServ*>(w);
      d->optLocal->click();
      d->edtSaveFolder->setText(QString::fromStdString(saved.string()));
      d->btnOK->click();
    });
    fm.btnBakAdd->click();
    ASSERT_TRUE(dest.Done());
    BoxAnswerer boxes;
    fm.btnOK->click();
    seen = boxes.seen;
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].text.toStdString().find("監視方法の「作成されたﾌｧｲﾙも保管する」"), std::string::npos)
      << seen[0].text.toStdString();
  TKorvFileMonGrpList list(FileMonSettingsDir());
  list.LoadGroups();
  ASSERT_EQ(list.Count(), 1);
  const std::string section = list.Get(0)->Section;

  korv::test::ReadWatch listed(inbox);
  ASSERT_TRUE(listed.Armed());
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("FlMon.log").find("400-I") != std::string::npos; }, 60s)) << Log("smain.log");
  // The group's thread says it as it starts, which may come after the monitor's start line.
  EXPECT_TRUE(WaitFor(
      [&] {
        return Log("FlMon.log").find("423-W [keep] 作成監視のグループで監視方法の「作成されたﾌｧｲﾙも保管する」が設定されていないため、ﾊﾞｯｸｱｯﾌﾟは行いません。") !=
               std::string::npos;
      },
      60s))
      << Log("FlMon.log");
  ASSERT_TRUE(listed.WaitRead()) << Log("FMonDbg.log");
  korv::test::WriteFileBytes(inbox / "a.txt", "first\r\n");
  ASSERT_EQ(sink_->Messages(1, 120000).size(), 1u) << Log("FMonDbg.log") << Log("Message.log");
  EXPECT_TRUE(fs::is_empty(saved));
  svc_->Terminate(60000, SIGTERM);
  svc_.reset();

  // The switch set: no warning, no start line, and the file in the folder.
  {
    TfmGrpMain fm;
    fm.NotifyWindow = [] {};
    ASSERT_TRUE(fm.FormCreate({section}));
    fm.show();
    QApplication::processEvents();
    BoxAnswerer alarm;  // the method dialog's note on files still being written
    CreationEverySecond(fm, true);
    BoxAnswerer boxes;
    fm.btnOK->click();
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
  }
  const size_t before = Log("FlMon.log").size();
  korv::test::ReadWatch again(inbox);
  ASSERT_TRUE(again.Armed());
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("FlMon.log").substr(before).find("400-I") != std::string::npos; }, 60s));
  ASSERT_TRUE(again.WaitRead()) << Log("FMonDbg.log");
  // The group's thread has listed its folder: past the place of its start line.
  EXPECT_EQ(Log("FlMon.log").substr(before).find("423-W"), std::string::npos) << Log("FlMon.log");
  korv::test::WriteFileBytes(inbox / "b.txt", "second\r\n");
  EXPECT_TRUE(WaitFor([&] { return Log("FlMonBackup.log").find("415-I [keep]") != std::string::npos; }, 120s))
      << Log("FlMonBackup.log") << Log("FMonDbg.log");
  std::vector<std::string> kept;
  for (const auto& e : fs::recursive_directory_iterator(saved))
    if (e.is_regular_file()) kept.push_back(korv::test::ReadFileBytes(e.path()));
  EXPECT_EQ(kept, std::vector<std::string>{"second\r\n"});
}

// A watched folder whose name has a letter CP932 lacks: the editor saves
// the path as typed (the group file goes to UTF-8 after its byte-order
// mark), the editor opened again shows it as typed, and the monitor
// watches that folder: a file made in it is mailed.
TEST_F(EditedGroupMailRoad, AFolderNamedWithAnAccentIsSavedWholeReopenedAndWatched) {
  const fs::path inbox = inst_->Install() / "watch" / "données";
  fs::create_directories(inbox);
  const std::string typed = (inbox / "*.txt").string();
  {
    TfmGrpMain fm;
    fm.NotifyWindow = [] {};
    ASSERT_TRUE(fm.FormCreate({}));
    fm.show();
    QApplication::processEvents();
    fm.edtName->setText("café");
    AddPattern(fm, typed);
    CreationEverySecond(fm);
    fm.PageFileMon->setCurrentWidget(fm.tabNet);
    fm.tabNet->chkSendNet->click();
    fm.tabNet->edtNetID->setText("0001");
    fm.tabNet->optNetMailHit->click();
    BoxAnswerer boxes;
    fm.btnOK->click();
    ASSERT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
  }
  const std::string dat = korv::test::ReadFileBytes(inst_->Install() / "lib" / "FileMon" / "FileMon.dat");
  EXPECT_EQ(dat.rfind(korv::codec::kUtf8Bom, 0), 0u) << dat;
  EXPECT_NE(dat.find(typed), std::string::npos) << dat;
  EXPECT_EQ(dat.find(korv::codec::kCp932Replacement), std::string::npos) << dat;
  TKorvFileMonGrpList list(FileMonSettingsDir());
  list.LoadGroups();
  ASSERT_EQ(list.Count(), 1);
  {
    TfmGrpMain fm;
    fm.NotifyWindow = [] {};
    ASSERT_TRUE(fm.FormCreate({list.Get(0)->Section}));
    fm.show();
    QApplication::processEvents();
    EXPECT_EQ(fm.edtName->text().toStdString(), "café");
    ASSERT_EQ(fm.lvFileList->topLevelItemCount(), 1);
    EXPECT_EQ(fm.lvFileList->topLevelItem(0)->text(0).toStdString(), typed);
  }
  korv::test::ReadWatch listed(inbox);
  ASSERT_TRUE(listed.Armed());
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("FlMon.log").find("400-I") != std::string::npos; }, 60s)) << Log("smain.log");
  ASSERT_TRUE(listed.WaitRead()) << "the first pass never listed the folder\n" << Log("FMonDbg.log");
  korv::test::WriteFileBytes(inbox / "relevé.txt", "niveau haut\r\n");
  const auto mails = sink_->Messages(1, 120000);
  ASSERT_EQ(mails.size(), 1u) << Log("FMonDbg.log") << Log("Message.log");
  EXPECT_EQ(korv::test::StrictMailFaults(mails[0]), std::vector<std::string>{}) << korv::test::ReadFileBytes(mails[0]);
  std::string body;
  for (const std::string& line : korv::test::PyReadMail(mails[0]))
    if (line.rfind("B ", 0) == 0) body += line.substr(2) + "\n";
  EXPECT_EQ(body, "niveau haut\n");
}

}  // namespace
