// List columns fitted to their rows within the list's width, after each
// fill and change, with the cut text shown whole on hover; and every
// program's frame fitting every list it shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "korv/forms/columns.h"

namespace {

namespace fs = std::filesystem;

const QString kLongPath = QStringLiteral(
    "/var/log/korvane/監視対象のとても長いフォルダ名/さらに長いサブフォルダの名前/application-server-2027-01-03.log");
const QString kDate = QStringLiteral("2027/01/03 01:23:45");

// The width the column's rows need (the views keep their own answer protected).
int Need(QAbstractItemView* view, int column) { return view->sizeHintForColumn(column); }

class Columns : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    list_ = new QTreeWidget(window_.get());
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({QStringLiteral("ファイル名"), QStringLiteral("説明"), QStringLiteral("日時")});
    list_->setColumnWidth(0, 120);
    list_->setColumnWidth(1, 80);
    list_->setColumnWidth(2, 60);
    layout->addWidget(list_);
    window_->resize(460, 300);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  int Width(int column) const { return list_->columnWidth(column); }
  int Room() const { return list_->viewport()->width(); }
  int Used() const { return list_->header()->length(); }
  // Lets the refit that a change schedules run.
  static void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // The text the pointer resting on the cell shows ("" when none).
  QString TipAt(QTreeWidgetItem* item, int column) {
    QToolTip::hideText();
    QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000);
    const QRect cell = list_->visualItemRect(item).intersected(
        QRect(list_->header()->sectionViewportPosition(column), 0, Width(column), list_->viewport()->height()));
    QHelpEvent help(QEvent::ToolTip, cell.center(), list_->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list_->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  }
  std::unique_ptr<QWidget> window_;
  QTreeWidget* list_ = nullptr;
};

TEST_F(Columns, EachAddEditAndDeleteRefitsWithinTheListAndTheCutTextIsShownOnHover) {
  korv::forms::FitColumns(list_, {2});
  // Short rows: the widths the window was made with.
  auto* shortRow = new QTreeWidgetItem(list_, {QStringLiteral("/tmp/a.log"), QStringLiteral("x"), kDate});
  Settle();
  const int dateWidth = Need(list_, 2);
  EXPECT_EQ(Width(0), 120);
  EXPECT_EQ(Width(1), 80);
  EXPECT_GE(Width(2), dateWidth) << "the date and time whole";
  EXPECT_EQ(TipAt(shortRow, 0), "") << "a whole text has no tip";

  // A path wider than the list is added: the path's column is cut, the
  // others stay whole, nothing lies beyond the list's width.
  auto* longRow = new QTreeWidgetItem(list_, {kLongPath, QStringLiteral("アプリケーションのログ"), kDate});
  Settle();
  EXPECT_LE(Used(), Room()) << "no column out of sight";
  EXPECT_LT(Width(0), Need(list_, 0));
  EXPECT_GE(Width(1), Need(list_, 1));
  EXPECT_GE(Width(2), dateWidth);
  EXPECT_EQ(TipAt(longRow, 0), kLongPath) << "the cut path shown whole";
  EXPECT_EQ(list_->textElideMode(), Qt::ElideMiddle) << "a cut path keeps its file name in sight";
  EXPECT_EQ(TipAt(longRow, 1), "");

  // A wider window: the path whole.
  window_->resize(1100, 300);
  Settle();
  EXPECT_GE(Width(0), Need(list_, 0));
  EXPECT_LE(Used(), Room());

  // Edited to a short text and the window narrow again: the made widths.
  window_->resize(460, 300);
  longRow->setText(0, QStringLiteral("/tmp/b.log"));
  Settle();
  EXPECT_EQ(Width(0), 120);
  // A row whose text grows is refitted too: wider than the list has room
  // for, it is the one cut.
  shortRow->setText(1, QStringLiteral("説明の長いテキストです。説明の長いテキストです。説明の長いテキストです。"));
  Settle();
  EXPECT_LE(Used(), Room());
  EXPECT_GE(Width(0), Need(list_, 0));
  EXPECT_GE(Width(2), dateWidth);
  EXPECT_EQ(TipAt(shortRow, 1), shortRow->text(1));
  // Deleted: back to what the rows left need.
  delete shortRow;
  Settle();
  EXPECT_EQ(Width(1), std::max(80, Need(list_, 1)));
  EXPECT_EQ(TipAt(longRow, 1), "");
}

TEST_F(Columns, TitlesStayWholeAndAProgramsOwnTipIsKept) {
  korv::forms::FitColumns(list_);
  auto* row = new QTreeWidgetItem(list_, {kLongPath + kLongPath, kLongPath, kLongPath});
  row->setToolTip(1, QStringLiteral("説明の行"));
  Settle();
  EXPECT_LE(Used(), Room());
  for (int c = 0; c < 3; ++c) EXPECT_GE(Width(c), list_->header()->sectionSizeHint(c)) << c;
  EXPECT_EQ(TipAt(row, 1), QStringLiteral("説明の行"));
  // The widest columns are cut to one width.
  EXPECT_NEAR(Width(0), Width(1), 1);
}

TEST_F(Columns, AListThatFilledTheRestOfItsViewStillDoes) {
  list_->header()->setStretchLastSection(true);
  korv::forms::FitColumns(list_);
  new QTreeWidgetItem(list_, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
  Settle();
  EXPECT_EQ(Used(), Room());
}

TEST(ColumnsOfEveryList, AViewShownUnderTheWatchIsFittedAndTableViewsToo) {
  auto watch = korv::forms::FitEveryList();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* table = new QTableWidget(1, 2, &window);
  table->setHorizontalHeaderLabels({QStringLiteral("ヘッダ名"), QStringLiteral("値")});
  table->setColumnWidth(0, 40);
  table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("X-Korvane-Very-Long-Header-Name-For-A-Test")));
  table->setItem(0, 1, new QTableWidgetItem(QStringLiteral("1")));
  layout->addWidget(table);
  window.resize(700, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_GE(table->columnWidth(0), Need(table, 0));
  EXPECT_LE(table->horizontalHeader()->length(), table->viewport()->width());
  // Rows added later are fitted too.
  table->setRowCount(2);
  table->setItem(1, 1, new QTableWidgetItem(QStringLiteral("値がもう少し長い行の値です")));
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_GE(table->columnWidth(1), Need(table, 1));
}

// Every graphical program starts from the frame, which fits every list, or
// asks for the fitting itself: no list of the tree goes around it.
TEST(ColumnsOfEveryList, EveryProgramOfTheTreeFitsItsLists) {
  const fs::path gui = fs::path(KORV_SOURCE_DIR) / "gui";
  int programs = 0;
  std::string around;
  for (const auto& dir : fs::directory_iterator(gui)) {
    const fs::path main = dir.path() / "src" / "main.cpp";
    if (!fs::exists(main)) continue;
    ++programs;
    std::ifstream in(main);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    if (s.find("KorvApplication") == std::string::npos && s.find("FitEveryList") == std::string::npos)
      around += main.string() + "\n";
  }
  EXPECT_GT(programs, 40);
  EXPECT_EQ(around, "") << "programs whose lists go around the fitting";
}

// No window sizes a list's columns to their texts on its own: a column so
// sized reaches past the list's width, and is not refitted when rows change.
TEST(ColumnsOfEveryList, NoSourceOfTheTreeSizesColumnsToTheirTextsByItself) {
  const fs::path gui = fs::path(KORV_SOURCE_DIR) / "gui";
  const fs::path fitter = gui / "common" / "forms" / "src" / "columns.cpp";
  std::string around;
  for (const auto& e : fs::recursive_directory_iterator(gui)) {
    const fs::path p = e.path();
    if (!e.is_regular_file() || p.extension() != ".cpp" || p == fitter) continue;
    if (p.string().find("/tests/") != std::string::npos) continue;
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    for (const char* call : {"resizeColumnToContents", "resizeColumnsToContents", "QHeaderView::ResizeToContents"})
      if (s.find(call) != std::string::npos) around += p.string() + ": " + call + "\n";
  }
  EXPECT_EQ(around, "") << "use korv::forms::FitColumns";
}

}  // namespace
