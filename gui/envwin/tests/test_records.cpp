// The statistics page with its record dialog, and the image log page: what
// loads, the checks, the folders made, and what the record writer of the
// services does with the settings written here.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTreeWidget>

#include <sys/stat.h>

#include <ctime>

#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "korv/envwin/secinfodlg.h"
#include "korv/envwin/statis.h"
#include "korv/registry.h"
#include "korvstats/recordwriter.h"
#include "regreadlib.h"

namespace {

using envwintest::EnvDlgTest;
using envwintest::WhenShown;
namespace fs = std::filesystem;

QString U(const char* s) { return QString::fromUtf8(s); }

// The answerer lives around the click, so a message box raised while the button's handler runs is
// answered from the queue in order, and the texts come back in the order the boxes appeared. An
// empty result means no box was seen. A disabled button gives the same empty result, because
// QPushButton::click() does nothing then.
std::vector<QString> Press(QPushButton* button, std::deque<QString> answers = {}) {
  formstest::BoxAnswerer boxes(std::move(answers));
  button->click();
  std::vector<QString> out;
  for (const auto& b : boxes.seen) out.push_back(b.text);
  return out;
}

// The row must exist: topLevelItem() returns null outside the list and is used here without a
// check.
void Select(QTreeWidget* list, int row) {
  list->clearSelection();
  list->topLevelItem(row)->setSelected(true);
  list->setCurrentItem(list->topLevelItem(row));
}

// The switch goes through the tab bar, so the window's own handling of leaving one page and
// entering another runs as it would for a user. The image log test depends on this, since its
// folder questions appear on leaving the page. The values of EnvPage must match the tab positions.
void GoTo(TfmEnvDlg& w, EnvPage page) { w.Pages()->tabBar()->setCurrentIndex(static_cast<int>(page)); }

// The key is relative to the product root and is created when absent. A failed ASSERT leaves this
// helper but not the test that called it, which carries on with the value unset.
void SetValue(const std::string& key, const char* name, uint32_t value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
  k->SetDword(name, value);
}
void SetText(const std::string& key, const char* name, const std::string& value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
  k->SetString(name, value);
}

// Keeps the setuid, setgid and sticky bits as well as the nine permission bits, so 02770 can be
// told from 0770. A path that cannot be read gives -1, which equals no mode a test expects.
int Mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class RecordsTest : public EnvDlgTest {
 protected:
  // The base set-up comes first, and the extra kind is then laid on top of the registry it leaves.
  // The umask is fixed so that the folder modes checked below don't depend on the shell that
  // started the tests.
  void SetUp() override {
    EnvDlgTest::SetUp();
    // A kind that is not offered: never listed, saved unchanged.
    SetText("Setting\\Record\\Hidden", "DispName", "隠し");
    SetValue("Setting\\Record\\Hidden", "CycleType", 2);
    SetValue("Setting\\Record\\Hidden", "$Visible", 0);
    ::umask(0022);
  }
  TKorvStatis* Kind(TfmEnvDlg& w, const std::string& kind) {
    for (int i = 0; i < w.Option().StatisList->Count(); ++i)
      if (w.Option().StatisList->Get(i)->Kind() == kind) return w.Option().StatisList->Get(i);
    return nullptr;
  }
};

QStringList Column(QTreeWidget* list, int column) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
  return out;
}

// ---------------------------------------------------------------- statistics page

TEST_F(RecordsTest, StatisticsPageListsTheOfferedKindsAndReselectsAfterTheDialog) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::Statis);
  // The whole column is compared, so the hidden kind from SetUp would fail this line if it were
  // listed.
  EXPECT_EQ(Column(w->lvStatis, 0), (QStringList{U("着信"), U("メール通知")}));
  EXPECT_EQ(Column(w->lvStatis, 1), (QStringList{U("月毎に出力する"), U("日毎に出力する")}));
  EXPECT_FALSE(w->btnStatisEdit->isEnabled());
  Select(w->lvStatis, 1);
  EXPECT_TRUE(w->btnStatisEdit->isEnabled());
  // Cancel: nothing changes, the kind stays selected.
  WhenShown<TfmStatProp>([](TfmStatProp* d) {
    d->optYear->setChecked(true);
    d->btnCancel->click();
  });
  w->btnStatisEdit->click();
  EXPECT_EQ(w->lvStatis->topLevelItem(1)->text(1), U("日毎に出力する"));
  EXPECT_EQ(w->lvStatis->selectedItems().value(0), w->lvStatis->topLevelItem(1));
  // OK: the list is rebuilt and the kind selected again.
  WhenShown<TfmStatProp>([](TfmStatProp* d) {
    d->optYear->setChecked(true);
    d->btnOk->click();
  });
  // The handler for the dialog has to be registered before this click, because the click is what
  // opens the dialog and the lines after it already check the outcome.
  w->btnStatisEdit->click();
  EXPECT_EQ(Column(w->lvStatis, 1), (QStringList{U("月毎に出力する"), U("年毎に出力する")}));
  ASSERT_EQ(w->lvStatis->selectedItems().size(), 1);
  EXPECT_EQ(w->lvStatis->selectedItems()[0]->text(0), U("メール通知"));
  EXPECT_TRUE(Press(w->btnA).empty());
  // A fresh list reads the settings again, so these checks see what btnA saved and not the
  // window's own objects. Choosing the year comes back as cycle type 3; the hidden kind keeps the
  // 2 and the 0 that SetUp wrote.
  TKorvStatisList back;
  back.Load();
  for (int i = 0; i < back.Count(); ++i) {
    const TKorvStatis& k = *back.Get(i);
    if (k.Kind() == "notify_Mail") EXPECT_EQ(k.CycleType, 3);
    if (k.Kind() == "Hidden") {
      EXPECT_EQ(k.CycleType, 2);
      EXPECT_EQ(k.Visible, 0);
    }
  }
}

// ---------------------------------------------------------------- record dialog

TEST_F(RecordsTest, RecordDialogShowsTheExpandedFolderAndItsRules) {
  TKorvStatisList list;
  list.Load();
  TKorvStatis* mail = nullptr;
  TKorvStatis* callin = nullptr;
  for (int i = 0; i < list.Count(); ++i) {
    if (list.Get(i)->Kind() == "notify_Mail") mail = list.Get(i);
    if (list.Get(i)->Kind() == "Callin") callin = list.Get(i);
  }
  ASSERT_TRUE(mail && callin);
  {
    TfmStatProp d(nullptr, mail);
    EXPECT_EQ(d.edtFolder->text().toStdString(), Install().string() + "\\record");
    EXPECT_TRUE(d.chkOutput->isChecked());
    EXPECT_TRUE(d.optDay->isChecked());
    EXPECT_TRUE(d.edtExtent->isEnabled());
    EXPECT_TRUE(d.chkQuote->isEnabled());
    EXPECT_TRUE(d.chkQuote->isChecked());
    EXPECT_TRUE(d.chkAllNotify->isEnabled());
    EXPECT_FALSE(d.chkAllNotify->isChecked());
    // This click turns output off, since the box was found checked above. Everything that
    // describes the file is disabled with it.
    d.chkOutput->click();
    for (QWidget* c : std::initializer_list<QWidget*>{d.optDay, d.edtPrefix, d.edtFolder, d.btnFolder, d.edtExtent,
                                                      d.chkQuote, d.chkAllNotify})
      EXPECT_FALSE(c->isEnabled());
    // Off: nothing is checked, the texts are written as they stand.
    d.edtPrefix->setText("");
    d.edtFolder->setText("");
    EXPECT_TRUE(Press(d.btnOk).empty());
    // Output off is stored as cycle type 0, and the empty prefix is accepted. The quote value
    // stays 1, because disabling its box doesn't clear it.
    EXPECT_EQ(mail->CycleType, 0);
    EXPECT_EQ(mail->PrefixName, "");
    EXPECT_EQ(mail->NumberType, 1);
  }
  // A kind without an extension or quote value: both disabled, not checked,
  // the extension written back unchanged.
  callin->NumberType = 2;
  // The dialog works on the object handed to it, so the 2 set in memory just above is what it
  // sees. It disables the quote box for that value and must write the 2 back rather than turn it
  // into checked or unchecked.
  TfmStatProp d(nullptr, callin);
  EXPECT_FALSE(d.edtExtent->isEnabled());
  EXPECT_FALSE(d.chkQuote->isEnabled());
  EXPECT_FALSE(d.chkAllNotify->isEnabled());
  EXPECT_TRUE(d.optMonth->isChecked());
  fs::create_directories(Install() / "record");
  d.edtFolder->setText(QString::fromStdString((Install() / "record").string()));
  EXPECT_TRUE(Press(d.btnOk).empty());
  EXPECT_EQ(callin->NumberType, 2);
  EXPECT_EQ(callin->FileExtention, "");
  EXPECT_EQ(callin->CycleType, 2);
}

TEST_F(RecordsTest, RecordDialogChecksAndMakesMissingFolders) {
  TKorvStatisList list;
  list.Load();
  TKorvStatis* mail = nullptr;
  for (int i = 0; i < list.Count(); ++i)
    if (list.Get(i)->Kind() == "notify_Mail") mail = list.Get(i);
  ASSERT_NE(mail, nullptr);
  TfmStatProp d(nullptr, mail);
  // The dialog is really shown because the loop below checks that a refused OK leaves it visible
  // and where the focus went.
  d.show();
  // Outside the installation although the text holds the installation's.
  const fs::path outside = inst_->Base() / "elsewhere" / Install().relative_path() / "rec";
  const fs::path inside = Install() / "stats" / "daily";
  // One refused press of OK: set edits the fields, answers go to the boxes in turn, and messages
  // are the texts expected in order. A null focus skips the focus check.
  struct Case {
    std::function<void()> set;
    std::deque<QString> answers;
    std::vector<const char*> messages;
    QWidget* focus;
  };
  // The cases build on each other in one dialog. The prefix "m" typed in the second stays for the
  // later ones, so each gets past the earlier checks and stops at the next: prefix, folder, then
  // extension.
  const std::vector<Case> cases = {
      {[&] { d.edtPrefix->setText(" "); }, {}, {"ﾌｧｲﾙ名の先頭に付加する文字列を指定してください"}, d.edtPrefix},
      {[&] { d.edtPrefix->setText("m"); d.edtFolder->setText("  "); }, {}, {"保存フォルダを指定してください"},
       d.edtFolder},
      {[&] { d.edtFolder->setText(QString::fromStdString(outside.string())); },
       {"btnNo"},
       {"指定された保存フォルダは存在しません。\n保存フォルダを作成しますか？", "再度、保存フォルダを指定してください"},
       d.edtFolder},
      {[&] { d.edtFolder->setText(QString::fromStdString(inside.string())); d.edtExtent->setText(" "); },
       {},
       {"ファイル拡張子を指定してください"},
       nullptr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    cases[i].set();
    const auto seen = Press(d.btnOk, cases[i].answers);
    // The count is asserted first, so the loop after it can't index past the expected messages.
    ASSERT_EQ(seen.size(), cases[i].messages.size());
    for (size_t m = 0; m < seen.size(); ++m) EXPECT_EQ(seen[m], U(cases[i].messages[m]));
    if (cases[i].focus) EXPECT_EQ(d.focusWidget(), cases[i].focus);
    EXPECT_TRUE(d.isVisible());
    // The typed texts must not reach the record while OK is refused: it still holds "mail"
    // although the field reads "m" from the second case on.
    EXPECT_EQ(mail->PrefixName, "mail");
  }
  // Answering No made nothing. The last case did make its folder even though OK was then refused,
  // because the folder is dealt with before the extension is checked.
  EXPECT_FALSE(fs::exists(outside));
  // The folder inside the installation was made without a question.
  EXPECT_TRUE(fs::is_directory(inside));
  // 02770 is setgid with full access for owner and group and none for others. A plain mkdir with
  // that mode under umask 022 would leave 02750, so the mode has to be set apart from the umask.
  EXPECT_EQ(Mode(inside), 02770);  // the installation's rule of folders, whatever the umask (022 here)
  // Yes makes the outside folder with its parents by the same rule.
  ::umask(0);
  // With umask 0 nothing is masked out, so a folder made with the usual 0777 would show up here as
  // open to others. The umask belongs to the whole process, hence it is put back right after the
  // press.
  d.edtExtent->setText("log");
  d.edtFolder->setText(QString::fromStdString(outside.string()));
  EXPECT_EQ(Press(d.btnOk, {"btnYes"}).size(), 1u);
  ::umask(0022);
  EXPECT_TRUE(fs::is_directory(outside));
  EXPECT_EQ(Mode(outside), 02770);
  EXPECT_EQ(Mode(outside.parent_path()), 02770);
  EXPECT_EQ(mail->FolderPath, outside.string());
  EXPECT_EQ(mail->FileExtention, "log");
  EXPECT_EQ(mail->PrefixName, "m");
}

// Needs no installation or window. The name "inst2" begins with the text "inst" but is a different
// path component, so a comparison of leading text would wrongly take it for a folder inside.
TEST(InstallationFolderTest, ComponentPrefixNotTextSearch) {
  const fs::path base = fs::temp_directory_path() / "korv-inst-test";
  fs::create_directories(base / "inst" / "a");
  fs::create_directories(base / "inst2");
  const std::string inst = (base / "inst").string();
  struct Case {
    std::string folder;
    bool inside;
  };
  // Folders that don't exist yet still count, a backslash separates components like a slash, and
  // ".." is resolved before comparing: inst/../inst2 ends up beside the installation.
  const Case cases[] = {
      {inst, true},
      {inst + "/a", true},
      {inst + "/new/b", true},
      {inst + "\\record", true},
      {inst + "/../inst2", false},
      {(base / "inst2").string(), false},
      {(base / "x" / "inst").string(), false},
      {"/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsInInstallation(c.folder, inst), c.inside) << c.folder;
  // The link lies inside the installation but leads to inst2, so the answer must follow the link's
  // target, even with a last part that doesn't exist.
  fs::create_directory_symlink(base / "inst2", base / "inst" / "link");
  EXPECT_FALSE(IsInInstallation(inst + "/link/x", inst));
  // Takes the link away too, without following it. Creating the same link again in a later run
  // would throw if it were still there.
  fs::remove_all(base);
}

// The services' record writer takes the kind's new folder, prefix and
// extension from the settings written here, by the path the notification
// service uses: registry to its INI file at start, then each record.
TEST_F(RecordsTest, TheRecordWriterWritesItsNextFileWhereTheDialogSaid) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::Statis);
  Select(w->lvStatis, 1);
  // The folder doesn't exist yet and its name holds a space. It lies inside the installation, so
  // OK makes it without a question and the press in the dialog returns no messages.
  const fs::path folder = Install() / "stat files";
  WhenShown<TfmStatProp>([&](TfmStatProp* d) {
    d->optMonth->setChecked(true);
    d->edtPrefix->setText("mailrec_");
    d->edtFolder->setText(QString::fromStdString(folder.string()));
    d->edtExtent->setText("txt");
    d->chkQuote->setChecked(false);
    EXPECT_TRUE(Press(d->btnOk).empty());
  });
  w->btnStatisEdit->click();
  EXPECT_TRUE(Press(w->btnA).empty());

  // Has to come after btnA: it carries the saved registry values into the INI file the writer
  // reads, and returns 0 on failure.
  ASSERT_NE(KORWriteServiceIniFile(), 0);
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> record(14, "");
  record[0] = U("メール").toStdString();
  record[1] = "to@example.jp";
  record[2] = "0123";
  korv::stats::RecordWriteOptions o;
  // The same moment is given to the writer and used for the expected name below, so a month ending
  // between the two can't make them differ.
  o.now = now;
  ASSERT_EQ(korv::stats::Korv_Add_Record("notify_Mail", record, o), 0);
  std::tm local{};
  ::localtime_r(&now, &local);
  char name[64];
  // Monthly output puts year and month after the prefix. For March 2024, tm_year is 124 and tm_mon
  // is 2, which gives mailrec_202403.txt.
  std::snprintf(name, sizeof name, "mailrec_%04d%02d.txt", local.tm_year + 1900, local.tm_mon + 1);
  const fs::path file = folder / name;
  ASSERT_TRUE(fs::exists(file)) << file;
  const std::string bytes = korv::test::ReadFileBytes(file);
  EXPECT_NE(bytes.find("to@example.jp"), std::string::npos);
  EXPECT_NE(bytes.find(",0123"), std::string::npos);  // no quote before numbers now
}

// ---------------------------------------------------------------- image log page

TEST_F(RecordsTest, ImageLogPageShowsTheCyclesAndMakesTheFoldersItIsAllowedTo) {
  // Set before the window is created, so that the form loads these values. Type 0 shows an empty
  // unit, type 4 shows the kilobyte unit with 300 as its amount, and the same three numbers are
  // expected back after saving.
  ASSERT_TRUE(korv::test::UseImageLogCycles(0, 4, 300));
  const fs::path images = Install() / "images";
  ASSERT_TRUE(korv::test::UseImageFolder(images));
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::MDMon);
  EXPECT_EQ(w->edtImageLogPath->text().toStdString(), images.string());
  EXPECT_EQ(w->lbMDLogCycleType->text(), "");
  EXPECT_EQ(w->lbCapLogCycleType->text(), U("ｋＢ毎に削除"));
  EXPECT_EQ(w->edtCapLogCycle->text(), "300");
  for (QWidget* c : std::initializer_list<QWidget*>{w->lbMDLogDel, w->cbxMDLogCycleType, w->edtMDLogCycle,
                                                    w->udMDLogCycle, w->lbMDLogCycleType, w->lbCapLogDel,
                                                    w->cbxCapLogCycleType, w->edtCapLogCycle, w->udCapLogCycle,
                                                    w->lbCapLogCycleType})
    EXPECT_FALSE(c->isEnabled());
  EXPECT_TRUE(w->edtImageLogPath->isEnabled());
  EXPECT_TRUE(w->btnSecInfo->isEnabled());

  // A missing folder whose creation is refused is kept as typed; the page is left.
  {
    // The answerer must be in place before the tab changes, because leaving the page is what
    // raises the question.
    formstest::BoxAnswerer boxes({"btnNo"});
    GoTo(*w, EnvPage::Statis);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("ﾃﾞｨﾚｸﾄﾘ\n%1\nは存在しません。作成してよろしいですか？").arg(
                                      QString::fromStdString(images.string())));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  EXPECT_EQ(w->ActivePage(), EnvPage::Statis);
  EXPECT_FALSE(fs::exists(images));
  // An existing folder that lacks only Capture asks once, listing it alone.
  fs::create_directories(images / "Motion");
  // Motion and Desktop now exist, so Capture is the one name left for the message to list.
  fs::create_directories(images / "Desktop");
  GoTo(*w, EnvPage::MDMon);
  {
    formstest::BoxAnswerer boxes({"btnYes"});
    GoTo(*w, EnvPage::Statis);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("%1の下に\nCapture\nのフォルダが必要です。作成しますか？").arg(
                                      QString::fromStdString(images.string())));
  }
  for (const char* sub : {"Motion", "Capture", "Desktop"}) EXPECT_TRUE(fs::is_directory(images / sub)) << sub;
  // An empty folder is stored empty without a question.
  GoTo(*w, EnvPage::MDMon);
  // Two blanks count as no folder when deciding whether to ask, yet they are stored as typed and
  // load back as two blanks.
  w->edtImageLogPath->setText("  ");
  EXPECT_TRUE(Press(w->btnA).empty());
  TKorvMDMonEnvDat back;
  back.Load();
  EXPECT_EQ(back.ImageDirectory, "  ");
  // The cycle fields were disabled throughout, and saving the page must hand their loaded values
  // back untouched.
  EXPECT_EQ(back.MotionCycleType, 0);
  EXPECT_EQ(back.ImageCaptureCycleType, 4);
  EXPECT_EQ(back.CaptureRefreshCycle, 300);
}

TEST_F(RecordsTest, SecurityButtonOpensTheAccountDialogOnTheWindowsObject) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::MDMon);
  w->edtImageLogPath->setText("");
  WhenShown<TfmSecInfo>([](TfmSecInfo* d) {
    d->edtNewUserID->setText("id");
    d->edtNewPassword->setText("pw");
    d->edtConfirmedPassword->setText("pw");
    d->btnOK->click();
  });
  w->btnSecInfo->click();
  // Checked without pressing btnA: OK in the dialog fills the window's own object at once. The new
  // password and its confirmation were given the same text.
  EXPECT_EQ(w->SecurityInfo()->UserID, "id");
  EXPECT_EQ(w->SecurityInfo()->Password, "pw");
}

}  // namespace
