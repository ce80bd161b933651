// The status viewer as a person first opens it on a screen of 1280×1024
// (no size or widths stored yet), filled with targets of every kind and
// state, the name that does not resolve among them: each column shows
// its title and its rows whole, and the window stays on the screen. The
// picture is kept for a person to look at (KORV_SCREENSHOT_DIR, else the
// test's scratch), and read back as a PNG.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QScreen>
#include <QTableView>

#include <cstdlib>
#include <filesystem>

#include "korv/statusview/mainform.h"
#include "korv/test/fixture.h"
#include "korvpowermon/statusfile.h"
#include "korvrecords/monstatus.h"
#include "statusview_test_support.h"

namespace {

namespace fs = std::filesystem;
using korv::statusview::TMainForm;

class StatusViewShot : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ::setenv("XDG_CONFIG_HOME", (inst_->Base() / "config").c_str(), 1);
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
  }
};

TEST_F(StatusViewShot, AFilledListOpensWithEveryColumnWhole) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->geometry().size(), QSize(1280, 1024)) << "the test's screen is set by its QT_QPA_PLATFORM";
  svtest::Host web{"web01.example.test", "Webサーバー1号機", 0, 0, 0, "", 1, -1};
  svtest::Host gone{"web02.nosuch.invalid", "Webサーバー2号機", 0, 0, 0, "", 1, -1};
  svtest::Host pdu{"pdu-a.example.test", "ラックA 電源", 1, 2, 0, "", 1, 2};
  svtest::Host ups{"", "無停電電源装置", 1, 1, 0, "", 0, -1, 1, 3};
  const std::string room = svtest::SaveGroup("サーバ室", "本社サーバ室の稼動監視", {web, gone, pdu});
  ASSERT_FALSE(room.empty());
  const std::string branch = svtest::SaveGroup("支店", "大阪支店の電源ユニット", {ups});
  ASSERT_FALSE(branch.empty());
  const std::string folder = (Install() / "statusview").string();
  fs::create_directories(folder);
  {
    korv::powermon::StatusFile sf;
    ASSERT_TRUE(sf.Open(folder, std::stoi(room)));
    korv::powermon::StatusFacts f;
    f.index = 0, f.state = 1, f.changeTime = 1798795180;
    ASSERT_TRUE(sf.UpdateStatusRec(f));
    f = {};
    f.index = 1, f.state = 3 /* name not resolved */, f.changeTime = 1798795240;
    ASSERT_TRUE(sf.UpdateStatusRec(f));
    f = {};
    f.index = 2, f.state = 2, f.changeTime = 1798795300, f.powerControl = true,
    f.actionTime = 1798795305;
    ASSERT_TRUE(sf.UpdateStatusRec(f));
  }
  {
    korv::powermon::StatusFile sf;
    ASSERT_TRUE(sf.Open(folder, std::stoi(branch)));
    korv::powermon::StatusFacts f;
    f.index = 0, f.state = 1, f.changeTime = 1798795360;
    ASSERT_TRUE(sf.UpdateStatusRec(f));
  }
  // Not the default: the states show while the service is down (no service
  // runs here), as the operator's general option has it.
  const fs::path profile = inst_->Base() / "config" / "korvane" / "statusview";
  fs::create_directories(profile);
  korv::test::WriteFileBytes(profile / "statusview.ini", "[PowerMon]\r\nShowTargetStateAlways=1\r\n");

  TMainForm form;
  ASSERT_TRUE(form.FormCreate());
  form.show();
  QTableView* list = form._ListView;
  // The rows' widest text in a column, as the view measures it.
  auto rows = [&](int k) { return static_cast<QAbstractItemView*>(list)->sizeHintForColumn(k); };
  ASSERT_TRUE(svtest::WaitUntil([&] { return list->model()->rowCount() == 4; }));
  // The unresolved state among the rows, as every reader says it.
  bool unresolved = false;
  for (const auto& row : svtest::Cells(form))
    for (const auto& cell : row) unresolved = unresolved || cell == KORV_UNRESOLVED_TEXT;
  ASSERT_TRUE(unresolved) << ::testing::PrintToString(svtest::Cells(form));
  QHeaderView* h = list->horizontalHeader();
  auto whole = [&] {
    for (int k = 0; k < h->count(); ++k)
      if (h->sectionSize(k) < std::max(h->sectionSizeHint(k), rows(k))) return false;
    return h->length() <= list->viewport()->width();
  };
  (void)svtest::WaitUntil(whole, std::chrono::seconds(5));
  for (int k = 0; k < h->count(); ++k) {
    const std::string title = list->model()->headerData(k, Qt::Horizontal).toString().toStdString();
    EXPECT_GE(h->sectionSize(k), h->sectionSizeHint(k)) << "title of " << title;
    EXPECT_GE(h->sectionSize(k), rows(k)) << "rows of " << title;
  }
  std::string widths;
  for (int k = 0; k < h->count(); ++k)
    widths += list->model()->headerData(k, Qt::Horizontal).toString().toStdString() + "=" +
              std::to_string(h->sectionSize(k)) + "/" + std::to_string(h->sectionSizeHint(k)) + " ";
  EXPECT_LE(h->length(), list->viewport()->width()) << "columns beyond the list's width: " << widths;
  EXPECT_TRUE(screen->availableGeometry().contains(form.frameGeometry())) << form.frameGeometry().width();

  const char* dir = std::getenv("KORV_SCREENSHOT_DIR");
  const fs::path png = (dir && *dir ? fs::path(dir) : inst_->Base()) / "statusview-filled.png";
  ASSERT_TRUE(form.grab().save(QString::fromStdString(png.string()), "PNG"));
  const QImage read(QString::fromStdString(png.string()), "PNG");
  EXPECT_EQ(read.size(), form.size());
  form.close();
}

}  // namespace
