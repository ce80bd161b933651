// The file monitor group editor driven as a person would, on fixture
// installations (the data tests' CP932 files) and one the real korvinit
// made; real editor processes for the edit lock, and a real receiver for
// the reload message.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "cascdat.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/filegrped/Grpmain.h"
#include "korv/forms/calmain.h"
#include "korv/forms/hidewnd.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

// Literals in this source are UTF-8 while the fixture files are CP932, so widget texts are
// compared as QString and converted here first.
QString U(const char* s) { return QString::fromUtf8(s); }

// Gives the file's bytes unconverted, so comparisons against FileMon.dat also cover the CP932
// encoding and the CRLF line ends.
std::string Fixture(const std::string& name) { return ReadFileBytes(fs::path(KORV_FILEMONDAT_FIXTURES) / name); }

// Runs a built program as a separate process on Qt's offscreen platform with its output discarded.
// A failed spawn is recorded as a test failure but does not end the test: the pointer comes back
// as Spawn gave it, and TearDown therefore checks for null.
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

// Gives every test an empty lib/FileMon folder in its own installation, a counter in place of the
// reload message, and a list of child processes that are ended with the test. Tests put
// FileMon.dat there themselves or let an editor write it.
class Editor : public korv::test::KorvTest {
 protected:
  // The base class goes first because Install() is asked for right below. TKorvRegDat is reset
  // here and again in TearDown, so that nothing it holds passes from one test's installation to
  // the next.
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "FileMon";
    fs::create_directories(folder_);
  }
  // Child processes are stopped before the base class tears down, since they work on this test's
  // installation. The null check covers a Start that failed.
  void TearDown() override {
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Dat() const { return folder_ / "FileMon.dat"; }
  // A file that does not exist reads as an empty string, so a comparison before and after also
  // works when no group was ever saved.
  std::string DatBytes() const { return fs::exists(Dat()) ? ReadFileBytes(Dat()) : std::string(); }
  // Creates, loads and shows an editor; without arguments it is a new group. NotifyWindow is
  // replaced before FormCreate, so an OK raises notified_ and no message goes to a list window.
  // The lambda holds the fixture's this, so the form must not outlive the test. A FormCreate that
  // fails is recorded, and the form is still returned.
  std::unique_ptr<TfmGrpMain> Open(const std::vector<std::string>& args = {}) {
    auto fm = std::make_unique<TfmGrpMain>();
    fm->NotifyWindow = [this] { ++notified_; };
    EXPECT_TRUE(fm->FormCreate(args));
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  fs::path folder_;
  // Counts the reload notices of the editors made by Open; one successful OK adds one.
  int notified_ = 0;
  // Processes kept here are ended by TearDown, even when an ASSERT leaves the test early.
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

// hand.dat as this installation would hold it: the agent password
// enciphered under this system root's key, and the SMS service a saved
// group names (the page stores the chosen service also while SMS is off).
std::string HandForThisInstallation() {
  // The cipher depends on the installation, so the fixture carries the six-character mark ENC-CT
  // and the real text is put in its place at run time.
  std::string text = Fixture("hand.dat");
  const std::string cipher = TKorvCrypt().Encode("agent-pw");
  text.replace(text.find("ENC-CT"), 6, cipher);
  // The search for the empty BellCorp line starts at [0200], so a line in an earlier section is
  // left alone. The 11 characters replaced are the nine of "BellCorp=" and the CRLF, which the new
  // text brings back.
  const size_t second = text.find("[0200]");
  text.replace(text.find("BellCorp=\r\n", second), 11, "BellCorp=FreeWord\r\n");
  return text;
}

// A round trip: loading both groups, visiting pages and pressing OK must not change a byte. A
// field that a page fills or normalises differently from the file would show up here.
TEST_F(Editor, HandWrittenGroupLoadsIntoThePagesAndSavesBackUnchanged) {
  const std::string hand = HandForThisInstallation();
  WriteFileBytes(Dat(), hand);
  // Both groups are saved in turn into the same file, so the second save also has to keep the
  // section the first one wrote.
  for (const char* key : {"0100", "0200"}) {
    auto fm = Open({key});
    // Changing pages makes the editor leave the current one, which is when a page is checked. The
    // two visits bring that path into the round trip as well.
    fm->PageFileMon->setCurrentWidget(fm->tabOther);
    fm->PageFileMon->setCurrentWidget(fm->tabBackUp);
    fm->btnOK->click();
    EXPECT_EQ(fm->result(), QDialog::Accepted);
  }
  EXPECT_EQ(DatBytes(), hand);
  // One notice for each of the two OKs, although neither changed anything.
  EXPECT_EQ(notified_, 2);
  auto fm = Open({"0100"});
  EXPECT_EQ(fm->windowTitle(), U("ファイル監視 - 受信フォルダ"));
  // The name of an existing group cannot be edited here, whereas the new group in the next test
  // has an editable one.
  EXPECT_TRUE(fm->edtName->isReadOnly());
  ASSERT_EQ(fm->lvFileList->topLevelItemCount(), 2);
  EXPECT_EQ(fm->lvFileList->topLevelItem(0)->text(0), U("/home/ops/受信 箱/*.pdf"));
  EXPECT_EQ(fm->tabOther->lvCmdList->topLevelItem(0)->text(1), "--all");
  EXPECT_TRUE(fm->tabOther->chkSendFax->isChecked());
  EXPECT_EQ(fm->tabOther->edtMsgSend->text(), "ops");
  EXPECT_EQ(fm->tabTelBell->edtBellNo->text(), "09012345678");
  EXPECT_TRUE(fm->tabMailAgent->chkSendAgent->isChecked());
  // The field holds the deciphered password, masked on screen by the echo mode; the file holds the
  // cipher that HandForThisInstallation put in.
  EXPECT_EQ(fm->tabMailAgent->edtAgentPass->text(), "agent-pw");
  EXPECT_EQ(fm->tabMailAgent->edtAgentPass->echoMode(), QLineEdit::Password);
}

// Builds a group through the window and its dialogs alone, then reads the result back from the
// file with separate objects, so that what was stored is tested and not what the window remembers.
TEST_F(Editor, NewGroupOnAKorvinitInstallationWithFilesCommandsBackupAndMethod) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  // korvinit has just changed the installation that SetUp's reset was made for, so the registry
  // data is reset again before the editor reads it.
  TKorvRegDat::Reset();
  const fs::path bk = Install() / "bk";
  fs::create_directories(bk);
  auto fm = Open();
  EXPECT_EQ(fm->windowTitle(), U("ファイル監視 - 新規"));
  EXPECT_FALSE(fm->edtName->isReadOnly());
  fm->edtName->setText(U("入荷"));
  fm->edtFilterStr->setText("a,b");
  EXPECT_TRUE(fm->cmbCondition->isEnabled());
  {
    // The handler is registered before the click, because the click comes back only when the
    // dialog has been closed; the checks below rely on that.
    DialogDriver driver;
    driver.Expect("fmFileProp", [](QWidget* w) {
      auto* d = static_cast<TfmFileProp*>(w);
      d->edtFileName->setText(U("/srv/in box/a,/srv/c.csv"));
      d->btnOK->click();  // names joined by commas: one entry each
    });
    fm->btnAdd->click();
  }
  // "/srv/in box/a,/srv/c.csv" is split at the comma into two entries; the blank inside the first
  // name does not split it.
  ASSERT_EQ(fm->Group()->Files.Count(), 2);
  EXPECT_EQ(fm->Group()->GetFile(0)->FileName, "/srv/in box/a");
  // Edit mode keeps the name whole, commas included.
  BoxAnswerer unexpected;
  // btnProp works on the selected row, so the row is selected first.
  fm->lvFileList->topLevelItem(0)->setSelected(true);
  {
    DialogDriver driver;
    driver.Expect("fmFileProp", [](QWidget* w) {
      auto* d = static_cast<TfmFileProp*>(w);
      d->edtFileName->setText(U("/srv/in box/a,b.txt"));
      d->edtFileLength->setText("100");
      // Set here and looked at again after the save: with backup switched on later, the stored
      // DeleteOnDetect is false.
      d->chkDelFile->setChecked(true);
      d->btnOK->click();
    });
    fm->btnProp->click();
  }
  EXPECT_EQ(fm->lvFileList->topLevelItem(0)->text(0), U("/srv/in box/a,b.txt"));
  {
    DialogDriver driver;
    driver.Expect("fmMonMethod", [](QWidget* w) {
      auto* d = static_cast<TfmMonMethod*>(w);
      d->optUpdate->click();
      d->edtInterval->setText("2");
      d->cmbUnit->setCurrentIndex(1);
      d->btnOK->click();
    });
    fm->btnMethod->click();
  }
  // The update option is stored as type 1. The interval is kept in seconds: 2 in the unit of index
  // 1, minutes, gives 2 * 60 = 120, while the unit itself is stored beside it as 1.
  EXPECT_EQ(fm->Group()->FileMonType, 1);
  EXPECT_EQ(fm->Group()->MonitorInterval, 120);
  fm->PageFileMon->setCurrentWidget(fm->tabOther);
  fm->tabOther->chkExeCmd->click();
  fm->tabOther->edtCmdName->setText("/usr/bin/logger");
  // The parameter contains blanks and quotation marks on purpose; it has to come back from the
  // file with both intact.
  fm->tabOther->edtCmdParm->setText("-t korv \"hit\"");
  fm->tabOther->btnAddCmd->click();
  fm->PageFileMon->setCurrentWidget(fm->tabBackUp);
  fm->chkUseBackUp->click();
  {
    DialogDriver driver;
    driver.Expect("fmBakServ", [bk](QWidget* w) {
      auto* d = static_cast<TfmBakServ*>(w);
      d->edtSaveFolder->setText(QString::fromStdString(bk.string()));
      d->btnOK->click();
    });
    fm->btnBakAdd->click();
  }
  EXPECT_EQ(fm->lvBackupList->topLevelItem(0)->text(1), U("ﾛｰｶﾙ"));
  fm->btnOK->click();
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(unexpected.seen.empty()) << unexpected.seen.front().text.toStdString();
  EXPECT_EQ(notified_, 1);
  // The section key of a new group is chosen during the save, so the test takes it from the list
  // and does not assume a value.
  TKorvFileMonGrpList list(folder_.string());
  list.LoadGroups();
  ASSERT_EQ(list.Count(), 1);
  TKorvFileMonGrp g(folder_.string());
  g.Load(list.Get(0)->Section);
  EXPECT_EQ(g.Id, "入荷");
  EXPECT_EQ(g.FilterString, "a,b");
  ASSERT_EQ(g.Files.Count(), 2);
  EXPECT_EQ(g.GetFile(0)->FileName, "/srv/in box/a,b.txt");
  EXPECT_EQ(g.GetFile(0)->NotifyLength, 100);
  EXPECT_FALSE(g.GetFile(0)->DeleteOnDetect);  // cleared under backup
  ASSERT_EQ(g.Commands.Count(), 1);
  EXPECT_EQ(g.GetCommand(0)->Parameter, "-t korv \"hit\"");
  EXPECT_TRUE(g.UseBackUp);
  EXPECT_EQ(g.Backups.GetItem(0)->Folder, bk.string());
  EXPECT_EQ(g.MonitorIntervalUnit, 1);
}

// One way of making OK fail: set prepares the form, message is the box expected, and focus names
// the widget that must hold the cursor afterwards. A null focus skips that last check.
struct CheckCase {
  const char* name;
  std::function<void(TfmGrpMain&)> set;
  const char* message;
  std::function<QWidget*(TfmGrpMain&)> focus;
};

// Each row breaks one rule on one page. OK must show exactly one box, keep the window open and
// leave FileMon.dat as it was.
TEST_F(Editor, PageChecksStopAtTheFirstProblemAndWriteNothing) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  const CheckCase cases[] = {
      {"reserved name", [](TfmGrpMain& f) { f.edtName->setText("a b"); }, "ファイル監視グループの名称が不正です。",
       [](TfmGrpMain& f) { return f.edtName; }},
      {"empty name", [](TfmGrpMain& f) { f.edtName->clear(); }, "名称を指定して下さい",
       [](TfmGrpMain& f) { return f.edtName; }},
      {"fax without number",
       [](TfmGrpMain& f) {
         // The general page has to be valid before another one can be shown: with an empty name
         // the page change would be refused and the name's message would come instead of the one
         // under test. The rows below set "x" for the same reason.
         f.edtName->setText("x");
         f.PageFileMon->setCurrentWidget(f.tabOther);
         f.tabOther->chkSendFax->click();
       },
       "FAX番号を指定して下さい", [](TfmGrpMain& f) { return f.tabOther->edtFaxNo; }},
      {"commands without one",
       [](TfmGrpMain& f) {
         f.edtName->setText("x");
         f.PageFileMon->setCurrentWidget(f.tabOther);
         f.tabOther->chkExeCmd->click();
       },
       "コマンドを指定して下さい", [](TfmGrpMain& f) { return f.tabOther->edtCmdName; }},
      {"lamp without a place",
       [](TfmGrpMain& f) {
         f.edtName->setText("x");
         f.PageFileMon->setCurrentWidget(f.tabPLamp);
         f.tabPLamp->chkSendPLamp->click();
         f.tabPLamp->chkPlampRemote->click();
       },
       "場所を指定して下さい", [](TfmGrpMain& f) { return f.tabPLamp->edtPlampRemoteAddr; }},
      {"backup without destination",
       [](TfmGrpMain& f) {
         f.edtName->setText("x");
         f.PageFileMon->setCurrentWidget(f.tabBackUp);
         f.chkUseBackUp->click();
       },
       "バックアップ先を指定して下さい", nullptr},
  };
  const std::string before = DatBytes();
  // A new form per case keeps the entries of one row out of the next. The answerer is created
  // after set has run, so it counts the boxes brought up by OK.
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto fm = Open();
    c.set(*fm);
    BoxAnswerer boxes;
    fm->btnOK->click();
    // Exactly one box: the check ends at the first problem and does not go on to report others.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    if (c.focus) {
      EXPECT_EQ(fm->focusWidget(), c.focus(*fm));
    }
    EXPECT_TRUE(fm->isVisible());
    EXPECT_EQ(DatBytes(), before);
  }
  // A failing page cannot be left.
  auto fm = Open();
  // The slash makes the name invalid, so setCurrentWidget returns with the general page still
  // current and one message shown.
  fm->edtName->setText("a/b");
  BoxAnswerer boxes;
  fm->PageFileMon->setCurrentWidget(fm->tabOther);
  EXPECT_EQ(fm->PageFileMon->currentWidget(), fm->tabCommon);
  ASSERT_EQ(boxes.seen.size(), 1u);
}

// Drives the three dialogs directly on a group in memory, without going through the editor's
// buttons. Every refused entry must leave the group or the backup entry as it was.
TEST_F(Editor, DialogChecksInTheirOrder) {
  auto fm = Open();
  TKorvFileMonGrp* g = fm->Group();
  // One entry is registered beforehand, so the last row of the table has something to collide
  // with. A count that stays at 1 shows that a refused dialog added nothing.
  auto f = std::make_unique<TKorvFileMonFileInfo>();
  f->FileName = "/srv/Taken.txt";
  g->Files.Add(std::move(f));
  // answers lists the buttons to press in boxes that ask a question, such as btnNo for the system
  // folder; the other rows need none.
  struct FileCase {
    const char* name;
    const char* length;
    const char* message;
    std::deque<QString> answers;
  };
  // The length limit is 520 inclusive: 520 passes on to the later checks and 521 is refused, while
  // "5a" is no number at all. Names are compared without regard to case, both within one entry
  // (/srv/x and /srv/X) and against the group, where the message shows the spelling already
  // registered.
  const FileCase files[] = {
      {"", "520", "ファイル名を指定してください", {}},
      {"/srv/a", "5a", "ファイル名の有効長の指定が不正です", {}},
      {"/srv/a", "521", "ファイル名の有効長は520 までです", {}},
      {"/etc/passwd", "0", "指定ファイルはシステムディレクトリ内のファイルです\n監視しますか？", {"btnNo"}},
      {"/srv/x,/srv/X", "520", "同一ファイルの複数指定はできません。", {}},
      {"/srv/taken.TXT", "520", "/srv/Taken.txt は既に登録されています。", {}},
  };
  for (const FileCase& c : files) {
    SCOPED_TRACE(c.message);
    TfmFileProp d(fm.get(), g);
    d.show();
    d.edtFileName->setText(U(c.name));
    d.edtFileLength->setText(c.length);
    BoxAnswerer boxes(c.answers);
    d.btnOK->click();
    // Only the first box matters for the order of the checks, so further ones are allowed.
    ASSERT_GE(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    EXPECT_EQ(g->Files.Count(), 1);
  }
  // set makes one setting of the method dialog invalid; the dialog's other fields keep what it was
  // opened with.
  struct MethodCase {
    std::function<void(TfmMonMethod&)> set;
    const char* message;
  };
  // The upper limit follows the unit: 1440 in minutes and 86400 in seconds, both one day. Thus
  // 1441 fails with minutes chosen, and 0 fails in seconds. February 30 and hour 24 are refused as
  // date and time.
  const MethodCase methods[] = {
      {[](TfmMonMethod& d) { d.edtInterval->setText("x"); }, "監視間隔の値が不正です"},
      {[](TfmMonMethod& d) {
         d.edtInterval->setText("1441");
         d.cmbUnit->setCurrentIndex(1);
       },
       "監視間隔は1 - 1440 の値を指定してください"},
      {[](TfmMonMethod& d) { d.edtInterval->setText("0"); }, "監視間隔は1 - 86400 の値を指定してください"},
      {[](TfmMonMethod& d) {
         d.optArrive->click();
         d.optYear->click();
         d.cmbMonth->setEditText("2");
         d.cmbDay->setEditText("30");
       },
       "指定日が不正です"},
      {[](TfmMonMethod& d) {
         d.optArrive->click();
         d.optDay->click();
         d.cmbHour->setEditText("24");
       },
       "指定時間が不正です"},
  };
  for (const MethodCase& c : methods) {
    SCOPED_TRACE(c.message);
    TfmMonMethod d(fm.get(), g);
    d.show();
    c.set(d);
    BoxAnswerer boxes;
    d.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    // 60 is what the group held before; a refused dialog must not write the interval, not even
    // when only the date was wrong.
    EXPECT_EQ(g->MonitorInterval, 60);
  }
  {
    // The accepted side of the same limits: 1440 minutes are stored as 1440 * 60 = 86400 seconds.
    // A yearly date names no year, so February 29 is taken. The arrival option is stored as type
    // 4.
    TfmMonMethod d(fm.get(), g);
    d.edtInterval->setText("1440");
    d.cmbUnit->setCurrentIndex(1);
    d.optArrive->click();
    d.optYear->click();
    d.cmbMonth->setEditText("2");
    d.cmbDay->setEditText("29");
    d.btnOK->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(g->MonitorInterval, 86400);
    EXPECT_EQ(g->FileMonType, 4);
  }
  // With server set, the dialog is switched to the file server destination before the folder is
  // entered.
  struct BackupCase {
    const char* folder;
    bool server;
    const char* message;
  };
  // The table below keeps pointers into this string, so it has to stay alive and unchanged while
  // the rows are used.
  const std::string missing = (Install() / "missing").string();
  // Blanks count as no folder. Drives A: and B:, relative paths and UNC paths are refused for
  // their form, whereas C:\no\such\folder has an accepted form and fails because it does not
  // exist. The last row repeats the missing folder for a server, where the absent address is what
  // gets reported.
  const BackupCase backups[] = {
      {"  ", false, "保管ﾌｫﾙﾀﾞの指定をしてください"},
      {"A:\\backup", false, "ﾌｫﾙﾀﾞ指定形式が正しくありません"},
      {"B:", false, "ﾌｫﾙﾀﾞ指定形式が正しくありません"},
      {"backup", false, "ﾌｫﾙﾀﾞ指定形式が正しくありません"},
      {"\\\\host\\share", false, "ﾌｫﾙﾀﾞ指定形式が正しくありません"},
      {missing.c_str(), false, "指定されたﾌｫﾙﾀﾞは存在しません"},
      {"C:\\no\\such\\folder", false, "指定されたﾌｫﾙﾀﾞは存在しません"},
      {missing.c_str(), true, "ｻｰﾊﾞｱﾄﾞﾚｽの指定をしてください"},
  };
  for (const BackupCase& c : backups) {
    SCOPED_TRACE(c.folder);
    // A new entry per case, so the empty Folder checked at the end shows that the refused dialog
    // stored nothing.
    TKorvFileMonBackup entry;
    TfmBakServ d(fm.get(), g, &entry);
    d.show();
    if (c.server) d.optFileServ->click();
    d.edtSaveFolder->setText(QString::fromStdString(c.folder));
    BoxAnswerer boxes;
    d.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.message));
    EXPECT_EQ(entry.Folder, "");
  }
  // Two "~": a variable the service fills in; not tested for existence.
  TKorvFileMonBackup entry;
  TfmBakServ d(fm.get(), g, &entry);
  // The label of the "do not overwrite" choice depends on the destination: it has one wording for
  // a local folder and another for a file server, and follows the option at once.
  EXPECT_EQ(d.optOwNo->text(), U("検出ﾌｧｲﾙ毎に保管"));
  d.optFileServ->click();
  EXPECT_EQ(d.optOwNo->text(), U("ﾌｧｲﾙがあるときは上書きしない"));
  d.optLocal->click();
  // The parent folder is the one the table above saw refused as missing; the pair of "~" alone
  // makes the path acceptable.
  d.edtSaveFolder->setText(QString::fromStdString(missing + "/~DATE~"));
  d.edtPassWord->setText("secret");
  d.btnOK->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // The dialog stores the password enciphered: the entry differs from the typed text, and decoding
  // it gives the text back.
  EXPECT_NE(entry.Password, "secret");
  EXPECT_EQ(TKorvCrypt().Decode(entry.Password), "secret");
}

// Covers how the backup page follows the group's kind, what its list shows for each destination,
// and how the treatment of the original file is loaded.
TEST_F(Editor, BackupListRules) {
  auto fm = Open();
  // Backups: a deletion group has the box unchecked and disabled.
  fm->Group()->FileMonType = 2;
  // The flag is set in the group all the same, to show that the page goes by the kind and displays
  // the box unchecked.
  fm->Group()->UseBackUp = true;
  fm->PageFileMon->setCurrentWidget(fm->tabBackUp);
  EXPECT_FALSE(fm->chkUseBackUp->isEnabled());
  EXPECT_FALSE(fm->chkUseBackUp->isChecked());
  // The kind is written straight into the group, behind the window's back, so the controls have to
  // be brought up to date by hand before the box can be clicked.
  fm->Group()->FileMonType = 0;
  fm->UpdateBackupControls();
  fm->chkUseBackUp->click();
  // The index doubles as the kind: 0 is a local folder, 1 a file server. Both entries get an
  // address, so the empty third column of the local row shows that the address is displayed for
  // servers only.
  for (int i = 0; i < 2; ++i) {
    auto b = std::make_unique<TKorvFileMonBackup>();
    b->Kind = i;
    b->Folder = "/b" + std::to_string(i);
    b->ServerAddress = "srv";
    fm->Group()->Backups.Add(std::move(b));
  }
  // The opposite choice is checked first, so that optKeep ends up checked only if LoadPages really
  // carries FileTreatment = false into the page.
  fm->optDelete->setChecked(true);
  fm->Group()->Backups.FileTreatment = false;
  fm->LoadPages();
  fm->PageFileMon->setCurrentWidget(fm->tabBackUp);
  fm->UpdateBackupControls();
  EXPECT_EQ(fm->lvBackupList->topLevelItem(1)->text(1), U("ﾌｧｲﾙｻｰﾊﾞ"));
  EXPECT_EQ(fm->lvBackupList->topLevelItem(1)->text(2), "srv");
  EXPECT_EQ(fm->lvBackupList->topLevelItem(0)->text(2), "");
  EXPECT_TRUE(fm->optKeep->isChecked());
  EXPECT_FALSE(fm->optDelete->isEnabled());
}

// Takes the export from the folder dialog through the question box to a viewer process that is
// really started, then compares both the written file and the viewer's arguments.
TEST_F(Editor, ExportWritesTheFileAndStartsTheViewerWithThePath) {
  WriteFileBytes(Dat(), Fixture("saved.dat"));
  // A calendar and a schedule under the group's own key stand beside FileMon.dat before the editor
  // opens group 0001.
  TKorvCalender().SaveToFile((folder_ / "CAL0001.cal").string());
  TKorvMonSchedule().SaveToFile((folder_ / "SCH0001.sch").string());
  // The configured viewer: a recorder of its arguments, started for real.
  const fs::path viewer = Install() / "viewer";
  // The recorder is copied into the installation because it writes its record beside itself, as
  // viewer.rec; this way the record belongs to this test.
  fs::copy_file(korv::test::BuiltProgram("korvmon_argvrecorder"), viewer);
  ASSERT_TRUE(korv::test::UseTextViewer(viewer));
  auto fm = Open({"0001"});
  const fs::path out = Install() / "out dir";
  fs::create_directories(out);
  DialogDriver driver;
  driver.Expect("fmFolder", [out](QWidget* w) {
    auto* d = static_cast<QFileDialog*>(w);
    // The folder is set first and the dialog accepted a little later, after the handler has
    // returned. accept is protected in QFileDialog, so it is invoked by name through the meta
    // object.
    d->setDirectory(QString::fromStdString(out.string()));
    QTimer::singleShot(100, d, [d] { QMetaObject::invokeMethod(d, "accept"); });
  });
  // btnYes answers the question whether to open the file after saving, and that is what starts the
  // viewer.
  BoxAnswerer boxes({"btnYes"});
  fm->btnOutput->click();
  // The file is named after the group, with .txt added, in the folder chosen.
  const fs::path file = out / "作成グループ.txt";
  ASSERT_TRUE(driver.Done());
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("%1に保存します。\n保存終了時ファイルを開きますか").arg(QString::fromStdString(file.string())));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(ReadFileBytes(file), Fixture("export.txt"));
  const fs::path record = viewer.string() + ".rec";
  // The viewer runs as a process of its own, so its record appears some time after the click has
  // returned.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }));
  // The folder name "out dir" contains a blank; the path must still arrive as a single argument.
  EXPECT_EQ(ReadFileBytes(record), "ARG[" + viewer.string() + "]\nARG[" + file.string() + "]\nIN\nEND\n");
}

// The edit lock is a named mutex carrying the group's key, so it works between processes and per
// group. The test holds 0100 in one process, tries it again in a second process and in this one,
// then saves 0200, which is free.
TEST_F(Editor, SecondEditorOfOneKeyIsRefusedAndOkReloadsTheList) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  procs_.push_back(Start("filegrped", {"0100"}));
  // Waiting for the mutex shows that the first editor has got as far as locking the group;
  // starting the second one earlier would leave open which of them wins.
  ASSERT_TRUE(WaitFor([] { return korv::NamedMutex::Exists("KorvaneFileMonMutex_Grp_0100"); }, std::chrono::seconds(30)));
  auto second = Start("filegrped", {"0100"});
  // The warning box waits for an answer; the receiver the first one made
  // answers the list's "come forward" meanwhile.
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneFileMonMutex_Grp_0100", 0, 0), 1);
  second->Terminate(2000, SIGTERM);
  EXPECT_TRUE(procs_[0]->IsRunning());
  // The refused editor leaves the first one reachable.
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneFileMonMutex_Grp_0100", 0, 0), 1);
  // In-process: the refusal text, and the reload posted to a real list receiver.
  {
    // Repeated inside the test process because the text of the box and the exit code can be read
    // here, which they cannot in the child.
    TfmGrpMain fm;
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.FormCreate({"0100"}));
    EXPECT_EQ(fm.ExitCode(), kFileGrpEdExitLocked);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("受信フォルダ は他で編集中です"));
  }
  // The probe takes the name of the main list window and notes in the marker file what happens to
  // it: "owner" once it holds the name, "reload" when the message arrives. The save must wait for
  // "owner", or there would be no receiver yet.
  const fs::path marker = Install() / "list.marker";
  procs_.push_back(Start("forms_instance_probe", {"--name", "KorvaneFileMonMutex_Main", "--marker", marker.string()}));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker) && ReadFileBytes(marker).find("owner") != std::string::npos; },
                      std::chrono::seconds(30)));
  // NotifyWindow is left alone on this form, unlike in Open, so OK sends the real message.
  TfmGrpMain fm;
  ASSERT_TRUE(fm.FormCreate({"0200"}));
  fm.show();
  fm.btnOK->click();
  EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(marker).find("reload") != std::string::npos; }));
}

// 9999 has the form of a key, but this test writes no FileMon.dat; the others are too short, a
// path, or contain a letter. A refused key must end with the load error and leave no lock of that
// name behind.
TEST_F(Editor, KeysThatAreNoSectionKeyAreRefused) {
  for (const char* key : {"9999", "12", "../x", "00a1"}) {
    TfmGrpMain fm;
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.FormCreate({key}));
    EXPECT_EQ(fm.ExitCode(), kFileGrpEdExitLoadFailed);
    EXPECT_FALSE(korv::NamedMutex::Exists(std::string("KorvaneFileMonMutex_Grp_") + key));
  }
}

}  // namespace

namespace {

// Group 0002 of saved.dat typed into the editor on a korvinit installation
// writes that section byte for byte (the SMS page stores the service it
// offers first also while SMS is off, so the fixture names it).
TEST_F(Editor, TypedGroupWritesTheFixtureSectionByteForByte) {
  // On a new installation key 0002 has no section yet. The editor then opens as a new group, as
  // its title shows, and the save uses the key given.
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvRegDat::Reset();
  auto fm = Open({"0002"});
  EXPECT_EQ(fm->windowTitle(), U("ファイル監視 - 新規"));
  fm->edtName->setText(U("更新"));
  fm->edtFilterStr->setText("error,fail");
  fm->cmbCondition->setCurrentIndex(0);
  {
    DialogDriver driver;
    driver.Expect("fmMonMethod", [](QWidget* w) {
      auto* d = static_cast<TfmMonMethod*>(w);
      d->optUpdate->click();
      // Date, time and weekday are typed out even where the update kind does not call for them, so
      // that the bytes written do not depend on what the dialog starts with.
      d->cmbMonth->setEditText("1");
      d->cmbDay->setEditText("1");
      d->cmbHour->setEditText("0");
      d->cmbMinute->setEditText("0");
      d->optWeekDay[0]->setChecked(true);
      d->btnOK->click();
    });
    fm->btnMethod->click();
  }
  {
    DialogDriver driver;
    driver.Expect("fmFileProp", [](QWidget* w) {
      auto* d = static_cast<TfmFileProp*>(w);
      d->edtFileName->setText("/var/data/upd.txt");
      d->chkDelFile->setChecked(true);
      d->btnOK->click();
    });
    fm->btnAdd->click();
  }
  fm->PageFileMon->setCurrentWidget(fm->tabTelBell);
  fm->tabTelBell->chkSendTel->click();
  fm->tabTelBell->edtTelNo->setText("0312345678");
  fm->tabTelBell->edtTelMsg->setText("/opt/a.tp");
  BoxAnswerer unexpected;
  fm->btnOK->click();
  EXPECT_TRUE(unexpected.seen.empty());
  // Only the part from [0002] up to [0003] is expected. The file compared with it holds a single
  // group, so both sides are one whole section.
  std::string want = Fixture("saved.dat");
  const size_t from = want.find("[0002]"), to = want.find("[0003]");
  want = want.substr(from, to - from);
  const std::string got = DatBytes();
  // The service name offered first is taken from the result itself. Its line, without the CRLF,
  // replaces the nine characters "BellCorp=" in the expected text, which fills in the value there.
  const size_t bell = got.find("BellCorp=");
  ASSERT_NE(bell, std::string::npos);
  const std::string corp = got.substr(bell, got.find("\r\n", bell) - bell);
  want.replace(want.find("BellCorp="), 9, corp);
  EXPECT_EQ(got, want);
}

}  // namespace

namespace {

// A save that fails shows its message and keeps the editor and its edits;
// the list is not told to reload.
TEST_F(Editor, FailedSaveKeepsTheEditorOpenAndPostsNothing) {
  WriteFileBytes(Dat(), Fixture("hand.dat"));
  auto fm = Open({"0200"});
  // A real edit is needed, so that the test can tell a kept edit from a reloaded form and an
  // untouched file from one saved again.
  fm->edtComment->setText(U("変更"));
  // The group's own calendar cannot be written: a folder stands in its place.
  fm->Group()->Calendar = std::make_unique<TKorvCalender>();
  fs::create_directories(folder_ / "CAL0200.cal");
  BoxAnswerer boxes;
  fm->btnOK->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  // Only the beginning is compared, because the detail after it describes the particular error.
  EXPECT_TRUE(boxes.seen[0].text.startsWith(U("書き込みに失敗しました.\n詳細: "))) << boxes.seen[0].text.toStdString();
  EXPECT_TRUE(fm->isVisible());
  EXPECT_EQ(fm->edtComment->text(), U("変更"));
  EXPECT_EQ(notified_, 0);
  // The section keeps its old comment as well: a calendar that cannot be written must not leave
  // the group half saved.
  EXPECT_EQ(DatBytes(), Fixture("hand.dat"));
}

}  // namespace

namespace {

// Opens the method dialog from the editor, applies set and presses OK. The settings have to pass
// the dialog's own checks, since this helper presses OK only once. Done confirms that the dialog
// really appeared.
void Method(TfmGrpMain& fm, const std::function<void(TfmMonMethod&)>& set) {
  DialogDriver driver;
  driver.Expect("fmMonMethod", [set](QWidget* w) {
    auto* d = static_cast<TfmMonMethod*>(w);
    set(*d);
    d->btnOK->click();
  });
  fm.btnMethod->click();
  EXPECT_TRUE(driver.Done());
}

// Adds entries through the file dialog. more is optional and runs after the name is set and before
// OK. As in the dialog itself, a comma in name separates entries, so a name containing one has to
// be entered through btnProp afterwards.
void AddFile(TfmGrpMain& fm, const char* name, const std::function<void(TfmFileProp&)>& more = {}) {
  DialogDriver driver;
  driver.Expect("fmFileProp", [name, more](QWidget* w) {
    auto* d = static_cast<TfmFileProp*>(w);
    d->edtFileName->setText(U(name));
    if (more) more(*d);
    d->btnOK->click();
  });
  fm.btnAdd->click();
  EXPECT_TRUE(driver.Done());
}

// Goes to a page and checks that it got there, since a page that fails its check holds the window.
// The ASSERT returns from this helper only; the calling test goes on with the failure recorded.
void Page(TfmGrpMain& fm, QWidget* page) {
  fm.PageFileMon->setCurrentWidget(page);
  ASSERT_EQ(fm.PageFileMon->currentWidget(), page);
}

// A creation group with every notification, the detected file as message
// and attachment, lamp, command, backup, extended value and timing,
// calendar and schedule; a deletion and a deadline group, whose pages
// offer neither contents nor attachment. What the window writes equals
// typed.dat byte for byte.
TEST_F(Editor, GroupsOfKindsZeroTwoAndFourTypedInWriteTheFixture) {
  // Three editors run one after the other on the same file, each in a block of its own, so that
  // one form is gone before the next opens.
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvRegDat::Reset();
  const fs::path bk = Install() / "bk dir";
  fs::create_directories(bk);
  // Lives through all three groups. The one box allowed is the warning for chkSaveMadeFile; the
  // count is checked after the last save.
  BoxAnswerer unexpected;
  {
    auto fm = Open({"0010"});
    fm->edtName->setText(U("作成入力"));
    fm->edtComment->setText(U("帳票 着信"));
    Method(*fm, [](TfmMonMethod& d) {
      d.optMake->click();
      d.edtInterval->setText("2");
      d.cmbUnit->setCurrentIndex(1);
      d.chkSaveMadeFile->click();  // its warning is answered with OK
      d.cmbMonth->setEditText("1"), d.cmbDay->setEditText("1"), d.cmbHour->setEditText("0");
      d.cmbMinute->setEditText("0"), d.optWeekDay[0]->setChecked(true);
    });
    AddFile(*fm, "/srv/in box/a.txt", [](TfmFileProp& d) {
      d.edtComment->setText(U("受注"));
      d.edtFileLength->setText("100");
      d.optEnd->click();
      d.chkDelFile->setChecked(true);  // cleared by the backup
    });
    // The entry is renamed through btnProp because the final name contains a comma: the add dialog
    // would make two entries of it, edit mode keeps it whole.
    fm->lvFileList->topLevelItem(0)->setSelected(true);
    {
      DialogDriver driver;
      driver.Expect("fmFileProp", [](QWidget* w) {
        auto* d = static_cast<TfmFileProp*>(w);
        d->edtFileName->setText(U("/srv/in box/a,b.txt"));
        d->btnOK->click();
      });
      fm->btnProp->click();
    }
    AddFile(*fm, "/srv/in/*.csv");
    {
      DialogDriver driver;
      driver.Expect("fmExtSetting", [](QWidget* w) {
        auto* d = static_cast<TfmExtSetting*>(w);
        // The click is queued and not made directly, since it opens a second dialog from within
        // the first. The handler has to return before the driver can attend to that one.
        QTimer::singleShot(0, d->btnAdd, &QPushButton::click);
      });
      driver.Expect("fmExtValProp", [](QWidget* w) {
        auto* p = static_cast<TfmExtValProp*>(w);
        p->edtExtValMon->setText(U("金額:"));
        p->edtExtValName->setText("?KIN?");
        p->cbxExtValEndType->setCurrentIndex(0);
        p->edtExtValEndType->setText(U("円"));
        p->btnOK->click();
        auto* d = static_cast<TfmExtSetting*>(p->parentWidget());
        // Here too the rest is queued: the outer dialog can be completed only after the inner one
        // has closed and control is back with it.
        QTimer::singleShot(0, d, [d] {
          d->optNtfyTypeValDtl->click();
          d->edtNtfyTypeValDtlItvl->setText("3");
          d->cbxNtfyTypeValDtl_UnitType->setCurrentIndex(1);
          d->btnOK->click();
        });
      });
      fm->btnExtSetting->click();
      EXPECT_TRUE(driver.Done());
    }
    fm->optCalSet->click();
    fm->optSchSet->click();
    {
      DialogDriver driver;
      // Both dialogs are accepted as they open. That is enough to give the group a calendar and a
      // schedule of its own, whose files are looked for at the end.
      driver.Expect("fmCalMain", [](QWidget* w) { static_cast<TfmCalMain*>(w)->btnOK->click(); });
      fm->btnCalSet->click();
      driver.Expect("fmMonSchDlg", [](QWidget* w) { static_cast<TfmMonSchDlg*>(w)->btnOK->click(); });
      fm->btnSchSet->click();
      EXPECT_TRUE(driver.Done());
    }
    Page(*fm, fm->tabTelBell);
    auto* tel = fm->tabTelBell;
    tel->chkSendBell->click();
    tel->edtBellNo->setText("09011112222");
    tel->cbxBellCorp->setCurrentIndex(1);
    // A creation group has a detected file that can serve as message, so this choice is enabled;
    // choosing it disables the field for a message file.
    EXPECT_TRUE(tel->optBellMsg_Hit->isEnabled());
    tel->optBellMsg_Hit->click();
    EXPECT_FALSE(tel->edtBellMsg->isEnabled());
    Page(*fm, fm->tabMailAgent);
    auto* mail = fm->tabMailAgent;
    mail->chkSendMail->click();
    mail->edtMailAddr->setText("ops@example.org");
    mail->optMailHit->click();
    mail->optMailAttach[2]->click();
    mail->chkSendAgent->click();
    mail->edtAgentAddr->setText("10.0.0.9");
    mail->edtAgentPass->setText("agent-pw");
    mail->edtAgentFile->setText("/opt/c.txt");
    mail->optAgentAttach[1]->click();
    Page(*fm, fm->tabNet);
    auto* net = fm->tabNet;
    net->chkSendNet->click();
    // Each button belongs to a different question of the page, so clicking one does not undo
    // another.
    net->edtNetID->setText("001/0001");
    for (QRadioButton* r : {net->optNetBellMsg_Hit, net->optNetMailHit, net->optNetAgentHit, net->optNetBoardHit,
                            net->optNetAttach[1]})
      r->click();
    Page(*fm, fm->tabPLamp);
    auto* lamp = fm->tabPLamp;
    lamp->chkSendPLamp->click();
    lamp->optPlampOn->click();
    lamp->chkPlampAutoOff->click();
    lamp->edtPlampAutoOffInterval->setText("30");
    // The automatic switch-off and its 30 are entered while optPlampOn is chosen, and the mode is
    // changed afterwards; typed.dat settles what is stored after this order of clicks.
    lamp->optPlampOnOff->click();
    lamp->chkPlampRelayAll->click();
    lamp->chkRelay[0]->click(), lamp->chkRelay[2]->click();
    lamp->chkPlampRemote->click();
    lamp->edtPlampRemoteAddr->setText("lamp1");
    // The connection is chosen before the password is typed, because the password field depends on
    // it: it is disabled for a converter.
    lamp->optPlampRemoteNetwork->click();
    lamp->edtPlampRemotePass->setText("lamp-pw");
    Page(*fm, fm->tabOther);
    fm->tabOther->chkExeCmd->click();
    fm->tabOther->edtCmdName->setText("/usr/bin/logger");
    fm->tabOther->edtCmdParm->setText("-t korv \"hit\"");
    fm->tabOther->btnAddCmd->click();
    Page(*fm, fm->tabBackUp);
    fm->chkUseBackUp->click();
    {
      DialogDriver driver;
      driver.Expect("fmBakServ", [bk](QWidget* w) {
        auto* d = static_cast<TfmBakServ*>(w);
        d->edtSaveFolder->setText(QString::fromStdString(bk.string()));
        d->optOwOk->click();
        d->btnOK->click();
      });
      fm->btnBakAdd->click();
    }
    fm->optKeep->click();
    fm->btnOK->click();
    EXPECT_EQ(fm->result(), QDialog::Accepted);
  }
  {
    auto fm = Open({"0012"});
    fm->edtName->setText(U("削除入力"));
    Method(*fm, [](TfmMonMethod& d) {
      d.optDelete->click();
      d.cmbMonth->setEditText("1"), d.cmbDay->setEditText("1"), d.cmbHour->setEditText("0");
      d.cmbMinute->setEditText("0"), d.optWeekDay[0]->setChecked(true);
    });
    AddFile(*fm, "/var/data/gone.txt");
    Page(*fm, fm->tabTelBell);
    fm->tabTelBell->chkSendTel->click();
    fm->tabTelBell->edtTelNo->setText("0312345678");
    // Two voice files go into the one field, joined by a plus sign.
    fm->tabTelBell->edtTelMsg->setText("/opt/a.tp+/opt/b.tp");
    Page(*fm, fm->tabNet);
    auto* net = fm->tabNet;
    net->chkSendNet->click();
    net->edtNetID->setText("001/0002");
    // Nothing detected to send or attach.
    for (QRadioButton* r : {net->optNetBellMsg_Hit, net->optNetMailHit, net->optNetBoardHit, net->optNetAttach[1]})
      EXPECT_FALSE(r->isEnabled()) << r->objectName().toStdString();
    // With the detected file not on offer, the board message has to come from a file named here.
    net->optNetBoardFile->click();
    net->edtBoardMsg->setText("/opt/board.txt");
    Page(*fm, fm->tabBackUp);
    // A deletion group has no file left to copy, so the backup page offers nothing to switch on.
    EXPECT_FALSE(fm->chkUseBackUp->isEnabled());
    fm->btnOK->click();
    EXPECT_EQ(fm->result(), QDialog::Accepted);
  }
  {
    auto fm = Open({"0014"});
    fm->edtName->setText(U("期限入力"));
    Method(*fm, [](TfmMonMethod& d) {
      d.optArrive->click();
      // The weekly choice uses index 1 of the weekdays; month, day and time are typed as well, so
      // that every date field written has a known value.
      d.optWeek->click();
      d.chkFileArrived->setChecked(false);
      d.cmbMonth->setEditText("3"), d.cmbDay->setEditText("15"), d.cmbHour->setEditText("9");
      d.cmbMinute->setEditText("30"), d.optWeekDay[1]->setChecked(true);
    });
    AddFile(*fm, "/var/data/daily.csv");
    Page(*fm, fm->tabMailAgent);
    auto* mail = fm->tabMailAgent;
    mail->chkSendMail->click();
    mail->edtMailAddr->setText("late@example.org");
    mail->edtMailFile->setText("/opt/late.txt");
    // A file that failed to arrive can be neither the mail text nor its attachment, so a deadline
    // group has both choices disabled.
    EXPECT_FALSE(mail->optMailHit->isEnabled());
    EXPECT_FALSE(mail->optMailAttach[1]->isEnabled());
    Page(*fm, fm->tabPLamp);
    fm->tabPLamp->chkSendPLamp->click();
    fm->tabPLamp->optPlampOff->click();
    fm->btnOK->click();
    EXPECT_EQ(fm->result(), QDialog::Accepted);
  }
  ASSERT_EQ(unexpected.seen.size(), 1u);  // the warning of the backup of created files
  std::string want = Fixture("typed.dat");
  // Three values differ from run to run and stand as marks in the fixture: the two ciphers, which
  // depend on the installation, and the backup folder, which is temporary. The folder goes through
  // KorvCommaText because "bk dir" contains a blank and is stored as an item of a comma list.
  const std::pair<std::string, std::string> fills[] = {{"@AGENT@", TKorvCrypt().Encode("agent-pw")},
                                                       {"@LAMP@", TKorvCrypt().Encode("lamp-pw")},
                                                       {"@BK@", KorvCommaText({bk.string()})}};
  for (const auto& [mark, value] : fills) want.replace(want.find(mark), mark.size(), value);
  // One comparison covers all three sections, and with them their order and that the later saves
  // left the earlier groups alone.
  EXPECT_EQ(DatBytes(), want);
  EXPECT_TRUE(fs::exists(folder_ / "CAL0010.cal"));
  EXPECT_TRUE(fs::exists(folder_ / "SCH0010.sch"));
}

}  // namespace

namespace {

// The editor's edits with a byte limit count the stored CP932 bytes: a
// kanji two, a letter one.
TEST_F(Editor, ByteLimitedEditsCountStoredBytes) {
  // The limits come from the fields of the file, so they apply to the encoded text and not to the
  // number of characters. One edit is taken from several pages to show that each follows its own
  // limit.
  auto fm = Open();
  struct Case {
    const char* what;
    QLineEdit* edit;
    int bytes;
  } cases[] = {
      {"name", fm->edtName, 20},
      {"comment", fm->edtComment, 200},
      {"mail address", fm->tabMailAgent->edtMailAddr, 256},
      {"messenger", fm->tabOther->edtMsgSend, 256},
      {"net voice files", fm->tabNet->edtNetTelMsg, 520},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit->clear();
    // For the name this offers 20 kanji, 40 bytes, to a field of 20 bytes: 10 characters remain.
    // No character may be cut in half.
    c.edit->insert(QString(c.bytes, QChar(0x540D)));  // 名 times the limit
    EXPECT_EQ(c.edit->text().size(), c.bytes / 2);
    c.edit->clear();
    // One letter more than fits: of 21 letters offered to the name, 20 stay.
    c.edit->insert(QString(c.bytes + 1, QChar('x')));
    EXPECT_EQ(c.edit->text().size(), c.bytes);
  }
}

}  // namespace

namespace {

// The first "key=old" line after from, given value.
void SetKey(std::string& text, size_t from, const std::string& line, const std::string& value) {
  // line includes the old value and the CRLF, so it matches only a key that still has that value.
  // For "PLampType=0\r\n" and "2", the text up to the equals sign is kept and the result is
  // "PLampType=2\r\n".
  const size_t at = text.find(line, from);
  ASSERT_NE(at, std::string::npos) << line;
  text.replace(at, line.size(), line.substr(0, line.find('=') + 1) + value + "\r\n");
}

// Returns the lines beginning with prefix, without their CRLF. The prefix must follow a line end,
// so the very first line of text is not found. Stepping two characters on leaves the line's own
// CRLF for the next search, so neighbouring lines are all seen. A last line without CRLF is taken
// to the end of the text.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = text.find("\r\n" + prefix, at)) != std::string::npos) {
    at += 2;
    out.push_back(text.substr(at, text.find("\r\n", at) - at));
  }
  return out;
}

}  // namespace

// A remote lamp behind a converter: its password field is disabled, not
// emptied, and the stored password is written back as read.
TEST_F(Editor, ConverterLampKeepsItsStoredPassword) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvRegDat::Reset();
  std::string hand = HandForThisInstallation();
  // The position stays valid through the replacements below, because they all change text behind
  // it.
  const size_t group = hand.find("[0100]");
  const std::string cipher = TKorvCrypt().Encode("lamp-pw");
  SetKey(hand, group, "UsePLamp=0\r\n", "1");
  SetKey(hand, group, "PLampChannelNo=0\r\n", "3");
  SetKey(hand, group, "PLampRemote=0\r\n", "1");
  SetKey(hand, group, "PLampAddr=\r\n", "site-a");
  SetKey(hand, group, "PLampType=0\r\n", "2");
  SetKey(hand, group, "PLampPass=\r\n", cipher);
  WriteFileBytes(Dat(), hand);
  {
    auto fm = Open({"0100"});
    fm->PageFileMon->setCurrentWidget(fm->tabPLamp);
    grppages::PLampPage& p = *fm->tabPLamp;
    EXPECT_EQ(p.cbxPlampChannel->itemText(0), U("使用しない"));
    EXPECT_EQ(p.cbxPlampChannel->currentIndex(), 3);
    EXPECT_TRUE(p.optPlampRemoteConv->isChecked());
    EXPECT_FALSE(p.edtPlampRemotePass->isEnabled());
    EXPECT_FALSE(p.cbxPlampPort->isEnabled());
    EXPECT_EQ(p.edtPlampRemotePass->text(), "lamp-pw");
    // Choosing another connection and the converter again changes nothing.
    p.optPlampRemoteNetwork->click();
    EXPECT_TRUE(p.edtPlampRemotePass->isEnabled());
    p.optPlampRemoteConv->click();
    EXPECT_EQ(p.edtPlampRemotePass->text(), "lamp-pw");
    fm->btnOK->click();
    EXPECT_EQ(fm->result(), QDialog::Accepted);
  }
  // The whole file is compared, so the cipher, the channel and the converter type must all come
  // back as they were read.
  EXPECT_EQ(DatBytes(), hand);
  // A password typed over the network connection is enciphered as typed.
  {
    auto fm = Open({"0100"});
    fm->PageFileMon->setCurrentWidget(fm->tabPLamp);
    fm->tabPLamp->optPlampRemoteNetwork->click();
    fm->tabPLamp->edtPlampRemotePass->setText("new-pw");
    fm->btnOK->click();
  }
  const std::vector<std::string> pass = Lines(DatBytes(), "PLampPass=");
  ASSERT_FALSE(pass.empty());
  // The first match belongs to group 0100, which comes first in the file. substr(10) drops the ten
  // characters of "PLampPass=" and leaves the cipher.
  EXPECT_EQ(TKorvCrypt().Decode(pass[0].substr(10)), "new-pw");
  EXPECT_EQ(Lines(DatBytes(), "PLampType=")[0], "PLampType=0");
}

// The command list of a group: more than five rows, sorting by a column
// decides the stored order, several rows deleted after one question.
TEST_F(Editor, CommandListSortsAndDeletesSeveralRows) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvRegDat::Reset();
  WriteFileBytes(Dat(), HandForThisInstallation());
  auto fm = Open({"0100"});
  fm->PageFileMon->setCurrentWidget(fm->tabOther);
  grppages::OtherPage& p = *fm->tabOther;
  p.chkExeCmd->click();
  EXPECT_TRUE(p.chkExeCmd->isChecked());
  // One row: no execution method and no moves.
  EXPECT_FALSE(p.optExeSerial->isEnabled());
  EXPECT_FALSE(p.btnUpCmd->isEnabled());
  // The parameters are in neither ascending nor descending order while the names run from k0 to
  // k5, so sorting by parameter cannot be mistaken for the order of entry or of names.
  const char* const params[] = {"c", "a", "b", "e", "d", "f"};
  {
    BoxAnswerer boxes;
    for (int i = 0; i < 6; ++i) {
      p.edtCmdName->setText(QString("/bin/k%1").arg(i));
      p.edtCmdParm->setText(params[i]);
      p.btnAddCmd->click();
    }
    // Gives a box that would open late the chance to appear before the test states that there was
    // none.
    QApplication::processEvents();
    EXPECT_TRUE(boxes.seen.empty());
  }
  // The row the group already had and the six just added.
  ASSERT_EQ(p.lvCmdList->topLevelItemCount(), 7);
  EXPECT_TRUE(p.optExeSerial->isEnabled());
  // Names of spaces only cannot be registered.
  p.edtCmdName->setText("   ");
  EXPECT_FALSE(p.btnAddCmd->isEnabled());
  p.edtCmdName->clear();

  QHeaderView* h = p.lvCmdList->header();
  // Clicks a real header section, 5 pixels inside its left edge. The position is relative to the
  // viewport, which is also the widget that receives the click.
  auto clickColumn = [&](int c) {
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(c) + 5, h->height() / 2));
  };
  auto column = [&](int c) {
    QStringList out;
    for (int i = 0; i < p.lvCmdList->topLevelItemCount(); ++i) out << p.lvCmdList->topLevelItem(i)->text(c);
    return out;
  };
  clickColumn(1);  // another column: ascending
  EXPECT_EQ(column(1), (QStringList{"--all", "a", "b", "c", "d", "e", "f"}));
  clickColumn(1);  // the same again: descending
  EXPECT_EQ(column(1), (QStringList{"f", "e", "d", "c", "b", "a", "--all"}));

  // Select "e" and "c" (rows 1 and 3): the order moves are off.
  p.lvCmdList->clearSelection();
  // With two rows selected there is no single row to move, so up and down are off while deletion
  // stays available.
  p.lvCmdList->topLevelItem(1)->setSelected(true);
  p.lvCmdList->topLevelItem(3)->setSelected(true);
  EXPECT_FALSE(p.btnUpCmd->isEnabled());
  EXPECT_TRUE(p.btnDelCmd->isEnabled());
  {
    // One question covers the whole selection and states its size. "No" is the default button and
    // must leave all seven rows.
    BoxAnswerer boxes({"btnNo"});
    p.btnDelCmd->click();
    QApplication::processEvents();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("選択された2個の項目を削除してよいですか？"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  EXPECT_EQ(p.lvCmdList->topLevelItemCount(), 7);
  {
    BoxAnswerer boxes({"btnYes"});
    p.btnDelCmd->click();
  }
  // "e" and "c" are gone; the five remaining rows keep the descending order of the last sort.
  EXPECT_EQ(column(1), (QStringList{"f", "d", "b", "a", "--all"}));
  // Ctrl+A selects every row at once.
  p.lvCmdList->setFocus();
  QTest::keyClick(p.lvCmdList, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(p.lvCmdList->selectedItems().size(), 5);
  EXPECT_FALSE(p.btnDownCmd->isEnabled());
  fm->btnOK->click();
  EXPECT_EQ(fm->result(), QDialog::Accepted);
  const std::string dat = DatBytes();
  const std::string group = dat.substr(dat.find("[0100]"), dat.find("[0200]") - dat.find("[0100]"));
  // The prefix also matches ExeCommandCount, so the count comes first. The commands are numbered
  // anew from 0 in the order shown on screen, not in the order of entry: k5 with "f" stands in the
  // top row and becomes ExeCommand0.
  EXPECT_EQ(Lines(group, "ExeCommand"),
            (std::vector<std::string>{"ExeCommandCount=5", "ExeCommand0=/bin/k5,f", "ExeCommand1=/bin/k4,d",
                                      "ExeCommand2=/bin/k2,b", "ExeCommand3=/bin/k1,a",
                                      "ExeCommand4=/opt/notify.sh,--all"}));
}

namespace {

// A folder the monitor cannot list is said in the entry dialog as the name
// is typed; the entry is still taken (the folder may come later).
TEST_F(Editor, TheEntryDialogSaysAFolderTheMonitorCannotList) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvRegDat::Reset();
  // The folders are created beside the installation, not inside it, and cover the kinds to tell
  // apart: a real folder, a plain file where a folder is expected, and a link to a folder that
  // does exist.
  const fs::path base = Install().parent_path();
  fs::create_directories(base / "in");
  WriteFileBytes(base / "plain", "x");
  fs::create_symlink(base / "in", base / "link");
  // names is typed into the dialog and note is the text expected; an empty note means that the
  // label stays hidden.
  struct Case {
    std::string names, note;
  } cases[] = {
      {(base / "in" / "*.txt").string(), ""},
      {(base / "nonexistent-dir" / "*.txt").string(),
       "監視するフォルダ " + (base / "nonexistent-dir").string() +
           " がありません。監視できるようになるまで、このフォルダのファイルは検出されません。"},
      {(base / "in" / "a.txt").string() + "," + (base / "plain" / "b.txt").string(),
       "監視するフォルダ " + (base / "plain").string() + " はフォルダではありません。監視できるようになるまで、このフォルダのファイルは検出されません。"},
      {(base / "link" / "*.txt").string(),
       "監視するフォルダ " + (base / "link").string() + " はリンクです。監視できるようになるまで、このフォルダのファイルは検出されません。"},
  };
  auto fm = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    TfmFileProp d(fm.get(), fm->Group());
    // The dialog has to be shown, because a label in a hidden window reports itself as not visible
    // whatever its own state.
    d.show();
    d.edtFileName->setText(QString::fromStdString(c.names));
    QApplication::processEvents();
    // In the row with two names the first folder is in order and the second is a plain file, so
    // the note must look beyond the first name.
    EXPECT_EQ(d.lblFolderNote->isVisible(), !c.note.empty());
    EXPECT_EQ(d.lblFolderNote->text().toStdString(), c.note);
    BoxAnswerer unexpected;
    d.btnOK->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  // Four rows give five entries, since one of them holds two names joined by a comma: the note is
  // a hint and does not hold anything back.
  EXPECT_EQ(fm->Group()->Files.Count(), 5);
}

}  // namespace
