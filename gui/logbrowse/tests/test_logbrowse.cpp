// The log browser driven as a person would, on an installation made by
// korvinit create: the kinds with their previous generations, the status
// bar, the search box and its three operations, dropped files, the update
// interval, automatic scrolling, copy and the detail window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QWheelEvent>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/forms/logdetail.h"
#include "korv/logbrowse/LogView.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace fs = std::filesystem;

namespace {

// Drives the real log browser window against log files that the tests write themselves. The
// LogBrowse fixture creates an installation, takes the log folder from its settings and keeps the
// window in form_; Choose, Drop and the menu actions stand for the user. Reading is forced by
// calling OnAutoUpdate or mnuReLoad after a file was changed, so most steps need not wait for
// Timer1. Results are read back from the list model, the type box and the status panels. One test
// starts the built program as a process instead of opening the window.
const std::string kLogKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Log";

std::unique_ptr<korv::reg::Key> Key(const std::string& path) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(path, k), korv::reg::Status::Ok) << path;
  return k;
}

// The texts keep their first character, which is part of what the tests compare: a space before a
// current log or a dropped file, an asterisk before the previous generation.
QStringList Items(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// Reads the displayed rows in order, so lines hidden by the search are absent. Column 0 holds the
// time stamp and column 1 the text behind it.
QStringList Column(const TfmLogView& f, int column) {
  QStringList out;
  for (int r = 0; r < f.lvModel->rowCount(); ++r) out << f.lvModel->index(r, column).data().toString();
  return out;
}

class LogBrowse : public korv::test::KorvTest {
 protected:
  // The base class goes first because Install() is used right after it. The log folder is read
  // from the created settings rather than assumed, so the test files land where the window will
  // look. A failed ASSERT here makes googletest skip the test body.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ::TKorvOptionLogList l;
    l.Load();
    logDir_ = l.LogFolder;
    fs::create_directories(logDir_);
  }
  void TearDown() override {
    // Without this the window would live until the fixture object is destroyed, which is after the
    // base class has torn down its part.
    form_.reset();
    KorvTest::TearDown();
  }
  fs::path LogDir() const { return logDir_; }
  // The literals are UTF-8 but the bytes on disk are CP932, so file sizes differ from the
  // literal's length: a kanji takes two bytes there, not three.
  static void WriteLog(const fs::path& p, const std::string& utf8) {
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(utf8));
  }
  // The stream is a temporary, closed at the end of the statement; the new bytes are therefore in
  // the file before the caller goes on to OnAutoUpdate.
  static void AppendLog(const fs::path& p, const std::string& utf8) {
    std::ofstream(p, std::ios::binary | std::ios::app) << korv::codec::TextToCp932(utf8);
  }
  // The returned reference is good until the next Open or TearDown. Events are processed once so
  // that the work posted by show() is done before a test looks at the window.
  TfmLogView& Open() {
    form_ = std::make_unique<TfmLogView>();
    form_->show();
    QApplication::processEvents();
    return *form_;
  }
  // The text must match a whole entry, its leading mark included. Setting the index from code does
  // not emit the activated signal that a user's pick does, so the helper calls OnLogSelect itself.
  static void Choose(TfmLogView& f, const QString& text) {
    const int i = f.cbxLogType->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    f.cbxLogType->setCurrentIndex(i);
    f.OnLogSelect();
  }
  // Sends the enter event and then the drop, as Qt does for a real drag. The enter event has to be
  // accepted even for files that the window then ignores; the refusal shows in the unchanged list,
  // not here.
  static void Drop(TfmLogView& f, const std::vector<fs::path>& files) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : files) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    mime->setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &drop);
    // Neither event owns the mime data, so it is freed here, once both have been delivered.
    delete mime;
  }
  fs::path logDir_;
  std::unique_ptr<TfmLogView> form_;
};

}  // namespace

// The answerer exists before the window does, so a message box raised while opening would be
// recorded too; the last check wants none. The first half has no log file at all, the second adds
// three and reloads.
TEST_F(LogBrowse, OpensOnAFreshInstallationAndOffersKindsOnceTheyHaveOutput) {
  formstest::BoxAnswerer boxes;
  TfmLogView& f = Open();
  EXPECT_FALSE(f.Ended());
  std::string product;
  ReadProductName(product);
  EXPECT_EQ(f.windowTitle().toStdString(), product + " - ログビューア");
  EXPECT_EQ(f.cbxLogType->count(), 0);
  EXPECT_TRUE(f.StatusIsSingleText());
  EXPECT_EQ(f.StatusText(), "");
  EXPECT_EQ(f.lvModel->rowCount(), 0);
  f.OnAutoUpdate();  // nothing chosen: nothing to do
  EXPECT_EQ(f.cbxLogType->count(), 0);
  // Defaults of the menus and buttons.
  EXPECT_TRUE(f.mnuDispOnlyExist->isChecked());
  EXPECT_TRUE(f.mnuAnd->isChecked());
  EXPECT_TRUE(f.mnuInterval1->isChecked());
  EXPECT_TRUE(f.btnAutoUpdate->isChecked());
  EXPECT_TRUE(f.Timer1->isActive());
  // The timer counts in milliseconds: the menu's interval 1 gives 1000, as interval 5 gives 5000
  // further down.
  EXPECT_EQ(f.Timer1->interval(), 1000);
  EXPECT_TRUE(f.mnuAutoScroll->isChecked());
  EXPECT_TRUE(f.btnAutoScroll->isChecked());

  // smain.log and smain.old are two generations of one kind and give two entries, Message.log has
  // no previous generation and gives one: three entries in all.
  WriteLog(LogDir() / "smain.log", "[2026/12/20 10:00:00] 通知サービス開始\r\n");
  WriteLog(LogDir() / "smain.old", "[2026/12/19 10:00:00] 前回\r\n");
  WriteLog(LogDir() / "Message.log", "m\r\n");
  f.mnuReLoad->trigger();
  EXPECT_EQ(Items(f.cbxLogType), (QStringList{" 通知サービス", "*通知サービス", " 通知メッセージ"}));
  // Nothing was chosen before the reload, so the first entry is opened and its lines are shown
  // without a call to Choose.
  EXPECT_EQ(f.cbxLogType->currentIndex(), 0);
  EXPECT_EQ(Column(f, 0), QStringList{"2026/12/20 10:00:00"});
  EXPECT_EQ(Column(f, 1), QStringList{"通知サービス開始"});
  Choose(f, "*通知サービス");
  EXPECT_EQ(Column(f, 1), QStringList{"前回"});
  Choose(f, " 通知メッセージ");
  // A line without a stamp keeps its whole text in column 1 and leaves the date empty.
  EXPECT_EQ(Column(f, 0), QStringList{""});
  EXPECT_EQ(Column(f, 1), QStringList{"m"});
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(LogBrowse, StatusBarSizesAndAMissingFileThatAppears) {
  TfmLogView& f = Open();
  // With the option on, a kind without a file is not offered, and the Choose below would fail.
  f.mnuDispOnlyExist->trigger();  // all kinds, with or without a file
  EXPECT_FALSE(f.mnuDispOnlyExist->isChecked());
  Choose(f, " 通知サービス");
  const std::string path = (LogDir() / "smain.log").string();
  EXPECT_TRUE(f.StatusIsSingleText());
  EXPECT_EQ(f.StatusText().toStdString(), path + " - 現在ファイルはありません");
  EXPECT_EQ(f.lvModel->rowCount(), 0);

  struct Case {
    size_t bytes;
    int kb;
  };
  // Sizes are rounded up to whole kB: 1 and 1024 bytes both give 1, 1025 gives 2, and an empty
  // file gives 0.
  for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {1024, 1}, {1025, 2}}) {
    korv::test::WriteFileBytes(path, std::string(c.bytes, 'x'));
    f.OnAutoUpdate();
    EXPECT_FALSE(f.StatusIsSingleText());
    EXPECT_EQ(f.PanelText(1).toStdString(), path + ", " + std::to_string(c.kb) + "kB") << c.bytes;
    EXPECT_EQ(f.PanelText(0), "0行（0行中）");  // no complete line yet
  }
  // The file shrinks from 1025 bytes to 50 here. Both lines must still appear, so the reading has
  // to start again from the beginning of the file.
  WriteLog(path, "[2026/12/20 10:00:00] a\r\n[2026/12/20 10:00:01] b\r\n");
  f.OnAutoUpdate();
  EXPECT_EQ(f.PanelText(0), "2行（2行中）");
  fs::remove(path);
  f.OnAutoUpdate();
  EXPECT_EQ(f.StatusText().toStdString(), path + " - 現在ファイルはありません");
  // A vanished file empties the store as well as the list, so old lines cannot come back with the
  // next search.
  EXPECT_EQ(f.FStore.GetCount(), 0);
  EXPECT_EQ(f.lvModel->rowCount(), 0);
}

// Checks how the text is split into words, how case is folded and how the three operations combine
// the words. Letter case is ignored within half-width and within full-width letters, but the two
// widths stay different characters.
TEST_F(LogBrowse, SearchBoxAndOperationsWithFullWidthLetters) {
  WriteLog(LogDir() / "smain.log",
           "[2026/12/20 10:00:00] Error on line\r\n"
           "[2026/12/20 10:00:01] warn: disk ＦＵＬＬ\r\n"
           "[2026/12/20 10:00:02] error and WARN\r\n"
           "[2026/12/20 10:00:03] 通知 ｆｕｌｌ full\r\n");
  TfmLogView& f = Open();
  struct Case {
    QString text;
    QAction* op;
    QStringList shown;
  };
  const QString e0 = "Error on line", w1 = "warn: disk ＦＵＬＬ", e2 = "error and WARN", n3 = "通知 ｆｕｌｌ full";
  // "FULL" finds n3 alone, since w1 has the word in full-width letters only. The doubled and
  // trailing blanks in "error  warn " must not make empty words: under OR an empty word would
  // match n3 as well. Blanks alone under Not OR exclude nothing, so all four lines stay.
  const std::vector<Case> cases = {
      {"", f.mnuAnd, {e0, w1, e2, n3}},
      {"error warn", f.mnuAnd, {e2}},
      {"error  warn ", f.mnuOr, {e0, w1, e2}},
      {"error warn", f.mnuNotOr, {n3}},
      {"ｆｕｌｌ", f.mnuAnd, {w1, n3}},
      {"ＦＵＬＬ", f.mnuOr, {w1, n3}},
      {"FULL", f.mnuAnd, {n3}},
      {"   ", f.mnuNotOr, {e0, w1, e2, n3}},
  };
  for (const Case& c : cases) {
    f.edtFilter->setText(c.text);
    // The first case sets an empty text in a box that is already empty. That is no change, so the
    // timer is not expected to start.
    if (!c.text.isEmpty()) {
      EXPECT_TRUE(f.FilterTimer->isActive());
      EXPECT_EQ(f.FilterTimer->interval(), 500);
    }
    // Typing starts a 500 ms delay before the search. Letting it run out first means that no
    // pending search is left when the operation is triggered and the list is compared.
    QTRY_VERIFY_WITH_TIMEOUT(!f.FilterTimer->isActive(), 3000);
    c.op->trigger();
    EXPECT_EQ(Column(f, 1), c.shown) << c.text.toStdString();
    EXPECT_EQ(f.cbxOpe->currentIndex(), f.FSearchOperation);
    EXPECT_EQ(f.PanelText(0), QString("%1行（4行中）").arg(c.shown.size()));
  }
  // The combo box gives the same operations, and checks the menu entry.
  f.edtFilter->setText("warn");
  f.cbxOpe->setCurrentIndex(2);
  // No events run between setText and this call, so the delayed search has not happened yet. The
  // handler itself must search with the box's present text, "warn".
  f.cbxOpeChange();
  EXPECT_TRUE(f.mnuNotOr->isChecked());
  EXPECT_FALSE(f.mnuAnd->isChecked());
  EXPECT_EQ(Column(f, 1), (QStringList{e0, n3}));

  // New lines are searched as they come.
  AppendLog(LogDir() / "smain.log", "[2026/12/20 10:00:04] 新しい行\r\n[2026/12/20 10:00:05] warn again\r\n");
  f.OnAutoUpdate();
  // The line without "warn" joins the list and the other stays hidden, but both are stored, hence
  // 3 shown of 6.
  EXPECT_EQ(Column(f, 1), (QStringList{e0, n3, "新しい行"}));
  EXPECT_EQ(f.PanelText(0), "3行（6行中）");
}

// One file at a time can be dropped, and its extension decides: .LOG and .nlg are taken, with
// capitals allowed, .csv is not. FDropFile holds the accepted file and is empty when there is
// none.
TEST_F(LogBrowse, DroppedFiles) {
  WriteLog(LogDir() / "smain.log", "[2026/12/20 10:00:00] s\r\n");
  const fs::path other = Install() / "drop";
  fs::create_directories(other);
  WriteLog(other / "Trace.LOG", "[2026/12/20 11:00:00] 落とした\r\n");
  WriteLog(other / "a.txt", "a\r\n");
  WriteLog(other / "b.csv", "b\r\n");
  korv::test::WriteFileBytes(other / "empty.nlg", "");
  TfmLogView& f = Open();
  const QStringList before = Items(f.cbxLogType);

  // Two files at once, or another extension, change nothing.
  Drop(f, {other / "a.txt", other / "Trace.LOG"});
  // The drag itself is accepted for this file too, since Drop asserts that; the extension matters
  // at the drop.
  Drop(f, {other / "b.csv"});
  EXPECT_EQ(Items(f.cbxLogType), before);
  EXPECT_TRUE(f.FDropFile.empty());

  Drop(f, {other / "Trace.LOG"});
  EXPECT_EQ(Items(f.cbxLogType), before + QStringList{" Trace.LOG"});
  EXPECT_EQ(f.cbxLogType->currentText(), " Trace.LOG");
  EXPECT_EQ(Column(f, 1), QStringList{"落とした"});
  f.mnuReLoad->trigger();
  EXPECT_EQ(f.cbxLogType->currentText(), " Trace.LOG");  // kept across rebuilds

  // An empty dropped file stays offered while it exists.
  Drop(f, {other / "empty.nlg"});
  // The new file takes the place of the earlier one: Trace.LOG is no longer in the list although
  // it still exists on disk.
  EXPECT_EQ(Items(f.cbxLogType), before + QStringList{" empty.nlg"});
  EXPECT_EQ(f.lvModel->rowCount(), 0);
  // With the file gone, the reload drops the entry, clears FDropFile and falls back to the first
  // kind.
  fs::remove(other / "empty.nlg");
  f.mnuReLoad->trigger();
  EXPECT_EQ(Items(f.cbxLogType), before);
  EXPECT_TRUE(f.FDropFile.empty());
  EXPECT_EQ(f.cbxLogType->currentIndex(), 0);
}

TEST_F(LogBrowse, IntervalsOnlyWithOutputAndAutoScroll) {
  std::string many;
  // 300 rows are far more than a window 400 pixels high can show, so the scroll bar has a range to
  // move in.
  for (int i = 0; i < 300; ++i) many += "[2026/12/20 10:00:00] line " + std::to_string(i) + "\r\n";
  WriteLog(LogDir() / "smain.log", many);
  TfmLogView& f = Open();
  f.resize(600, 400);
  QApplication::processEvents();

  // Intervals: none stops the timer, the button brings back the last one.
  f.mnuInterval5->trigger();
  EXPECT_EQ(f.Timer1->interval(), 5000);
  // Kept in seconds, while Timer1 takes the same interval in milliseconds.
  EXPECT_EQ(f.FUpdateInterval, 5);
  f.mnuIntervalNone->trigger();
  EXPECT_FALSE(f.Timer1->isActive());
  EXPECT_FALSE(f.btnAutoUpdate->isChecked());
  EXPECT_TRUE(f.mnuIntervalNone->isChecked());
  EXPECT_FALSE(f.mnuInterval5->isChecked());
  // Switching off through "none" must not forget the 5 seconds; the button has no interval of its
  // own to offer.
  f.btnAutoUpdate->click();
  EXPECT_TRUE(f.Timer1->isActive());
  EXPECT_EQ(f.Timer1->interval(), 5000);
  EXPECT_TRUE(f.mnuInterval5->isChecked());

  // The newest line is in view; a wheel turn away from the end stops that.
  ASSERT_EQ(f.lvModel->rowCount(), 300);
  f.OnAutoUpdate();  // after the resize
  QApplication::processEvents();
  QScrollBar* sb = f.lvLogView->verticalScrollBar();
  EXPECT_EQ(sb->value(), sb->maximum());
  AppendLog(LogDir() / "smain.log", "[2026/12/20 10:00:01] newest\r\n");
  f.OnAutoUpdate();
  QApplication::processEvents();
  EXPECT_EQ(sb->value(), sb->maximum());
  // The bar is put in the middle first, so the wheel event finds the view away from the end. An
  // angle delta of 120 is one notch upwards, and the viewport is where a scroll area receives it.
  sb->setValue(sb->maximum() / 2);
  QWheelEvent wheel(QPointF(20, 20), f.lvLogView->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(f.lvLogView->viewport(), &wheel);
  EXPECT_FALSE(f.btnAutoScroll->isChecked());
  EXPECT_FALSE(f.mnuAutoScroll->isChecked());
  // So does a step of the scroll bar from anywhere but the end.
  f.mnuAutoScroll->trigger();
  ASSERT_TRUE(f.btnAutoScroll->isChecked());
  // Following was switched on again while the view stood elsewhere. The events are run so that the
  // bar is at its maximum before the first step.
  QApplication::processEvents();
  sb->triggerAction(QAbstractSlider::SliderSingleStepSub);  // from the end: still following
  EXPECT_TRUE(f.btnAutoScroll->isChecked());
  // This step starts below the maximum, because the one before has already moved the bar. That
  // difference in starting point is what ends the following.
  sb->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_FALSE(f.btnAutoScroll->isChecked());
  EXPECT_FALSE(f.mnuAutoScroll->isChecked());
  const int at = sb->value();
  AppendLog(LogDir() / "smain.log", "[2026/12/20 10:00:02] newer\r\n");
  f.OnAutoUpdate();
  QApplication::processEvents();
  EXPECT_LT(sb->value(), sb->maximum());
  // The appended row raises the maximum while the position stays. One step of tolerance is
  // allowed.
  EXPECT_NEAR(sb->value(), at, 1);
  f.mnuAutoScroll->trigger();
  EXPECT_TRUE(f.btnAutoScroll->isChecked());
  QApplication::processEvents();
  EXPECT_EQ(sb->value(), sb->maximum());

  // Unchecking "only kinds with output" keeps the kind and its lines.
  const int stored = f.FStore.GetCount();
  korv::test::WriteFileBytes(LogDir() / "smain.log", "");  // a reload would show nothing
  // No events are processed between emptying the file and these checks, so Timer1 cannot read the
  // empty file and clear the store in the meantime.
  f.mnuDispOnlyExist->trigger();
  EXPECT_EQ(f.cbxLogType->currentText(), " 通知サービス");
  EXPECT_EQ(f.FStore.GetCount(), stored);
  EXPECT_GT(f.cbxLogType->count(), 3);
  // Checking it again drops the now empty kind: the first kind left is shown.
  f.mnuDispOnlyExist->trigger();
  // smain.log was the one log with output and is empty now, so no kind is left to open and the
  // list is cleared.
  EXPECT_EQ(f.cbxLogType->count(), 0);
  EXPECT_EQ(f.lvModel->rowCount(), 0);
}

TEST_F(LogBrowse, CopyAndDetails) {
  WriteLog(LogDir() / "smain.log",
           "[2026/12/20 10:00:00] 一行目\r\n[2026/12/20 10:00:01]   二行目  \r\nplain\r\n");
  TfmLogView& f = Open();
  QApplication::clipboard()->setText("untouched");
  // With no row selected the copy must leave the clipboard alone, not empty it.
  f.mnuCopy->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
  EXPECT_FALSE(f.mnuDetail->isEnabled());
  f.OnDetail();  // no row: nothing

  auto* sel = f.lvLogView->selectionModel();
  // Row 2 is selected before row 1, yet the copy below comes in list order.
  sel->select(f.lvModel->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  sel->select(f.lvModel->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_TRUE(f.mnuDetail->isEnabled());
  f.mnuCopy->trigger();
  // The copy gives the lines as they stand in the file, with stamp, inner and trailing blanks and
  // CRLF. The detail window shows the same line trimmed, as "二行目".
  EXPECT_EQ(QApplication::clipboard()->text(), "[2026/12/20 10:00:01]   二行目  \r\nplain\r\n");

  formstest::DialogDriver driver;
  QString caption, date, detail;
  QPoint centre, ownerCentre;
  // Registered before the menu entry is triggered, since the handler has to act while the dialog
  // is open and closes it with its own button. The texts are copied out because the dialog may be
  // gone by the time they are compared.
  driver.Expect("TfmLogDetail", [&](QWidget* w) {
    auto* d = static_cast<TfmLogDetail*>(w);
    caption = d->windowTitle();
    date = d->edtDate->text();
    detail = d->memLofDetail->toPlainText();
    centre = w->frameGeometry().center();
    ownerCentre = f.frameGeometry().center();
    d->btnClose->click();
  });
  f.move(40, 30);
  f.mnuDetail->trigger();
  EXPECT_TRUE(driver.Done());
  // The sum of the horizontal and vertical distance may be 4 pixels at most. ownerCentre was taken
  // inside the handler, thus after the owner's move.
  EXPECT_LE((centre - ownerCentre).manhattanLength(), 4);  // centred on its owner
  EXPECT_EQ(caption, "ログの詳細");
  EXPECT_EQ(date, "2026/12/20 10:00:01");
  EXPECT_EQ(detail, "二行目");
}

TEST_F(LogBrowse, UnreadableLogSettingsEndTheProgramWithTheirMessage) {
  // Removes the settings after SetUp has already used them, so the window is the first to find
  // them missing.
  ASSERT_EQ(korv::reg::Key::DeleteTree(kLogKey), korv::reg::Status::Ok);
  formstest::BoxAnswerer boxes;
  TfmLogView& f = Open();
  // The message may come only once the event loop runs, so the check waits up to 3 seconds. It
  // also guards the access to seen[0] below.
  QTRY_VERIFY_WITH_TIMEOUT(!boxes.seen.empty(), 3000);
  EXPECT_TRUE(f.Ended());
  EXPECT_TRUE(boxes.seen[0].text.startsWith("ログ設定の読み込みに失敗しました\n詳細: ")) << boxes.seen[0].text.toStdString();
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(f.Timer1->isActive());
}

// The program itself on the installation: it starts, stays up and ends
// when told to, with nothing on its error output but Qt's own notes.
TEST_F(LogBrowse, TheProgramRunsOnTheInstallation) {
  WriteLog(LogDir() / "smain.log", "[2026/12/20 10:00:00] s\r\n");
  korv::SpawnOptions o;
  o.stderrSpec = korv::StdioSpec::ToFile(Install() / "logbrowse.err", false);
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("logbrowse").string()}, o);
  ASSERT_TRUE(p);
  // An empty result means that the program was still running after 1.5 seconds. Had it ended by
  // itself, its error output would be shown with the failure.
  EXPECT_FALSE(p->Wait(1500)) << korv::test::ReadFileBytes(Install() / "logbrowse.err");
  auto st = p->Terminate(10000, SIGTERM);
  ASSERT_TRUE(st);
  const std::string err = korv::test::ReadFileBytes(Install() / "logbrowse.err");
  // Leaving out the first letter catches both "Error" and "error".
  EXPECT_EQ(err.find("rror"), std::string::npos) << err;
}

// F5 keeps the kind and reads only behind what was read; a kind gone from
// the list gives way to the first one.
TEST_F(LogBrowse, ReloadReadsOnlyWhatWasAppended) {
  WriteLog(LogDir() / "smain.log", "[2026/12/20 10:00:00] first\r\n[2026/12/20 10:00:01] AAA\r\n");
  WriteLog(LogDir() / "Message.log", "m\r\n");
  TfmLogView& f = Open();
  Choose(f, " 通知メッセージ");
  Choose(f, " 通知サービス");
  // Stops the timer, so that F5 is what reads the changed file.
  f.mnuIntervalNone->trigger();
  // Same first line, an earlier line changed and one appended.
  WriteLog(LogDir() / "smain.log",
           "[2026/12/20 10:00:00] first\r\n[2026/12/20 10:00:01] BBB\r\n[2026/12/20 10:00:02] new\r\n");
  QTest::keyClick(&f, Qt::Key_F5);
  EXPECT_EQ(f.cbxLogType->currentText(), " 通知サービス");
  // "BBB" is as long as "AAA", so the part already read ends at byte 56 in both versions and the
  // rest is exactly the new line. That "AAA" is still shown proves that the earlier part was not
  // read again.
  EXPECT_EQ(Column(f, 1), (QStringList{"first", "AAA", "new"}));
  // The chosen kind's display name is gone: the first kind is opened.
  Choose(f, " 通知メッセージ");
  // Changes the name in the settings, not in the open window. The reload builds the list from the
  // settings, where the chosen text no longer occurs.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting\\Log\\Message", "DispName", "改名"));
  f.mnuReLoad->trigger();
  EXPECT_EQ(f.cbxLogType->currentIndex(), 0);
  EXPECT_EQ(f.cbxLogType->currentText(), f.cbxLogType->itemText(0));
  EXPECT_GE(f.cbxLogType->findText(" 改名"), 0);
}
