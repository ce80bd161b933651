// The report viewer on records the notification service wrote: an
// installation made by korvinit create, mail records switched on through the
// environment settings' record classes, a notification handed to the real
// alertcore by dialcmd; the file it wrote is listed and opened.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <QTreeWidget>

#include <filesystem>

#include "envdata/statis.h"
#include "forms_test_support.h"
#include "korv/reportview/fMain.h"
#include "korv/test/nondefault.h"
#include "korv/test/standin.h"
#include "road_fixture.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

class ReportRoad : public roadtest::Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    // korvinit links the real agent, which the service starts; tests side by
    // side cannot all listen on its default port.
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    // korvinit fills program/ with this build's programs: the line daemon
    // stays the double.
    const std::pair<const char*, const char*> files[] = {{"korvanesvc", "korvanesvc"},
                                                         {"alertcore", "alertcore"},
                                                         {"alertcore_linedouble", "linedaemon"},
                                                         {"dialcmd", "dialcmd"}};
    for (auto& [from, to] : files) {
      fs::remove(program_ / to);
      fs::copy_file(korv::test::BuiltProgram(from), program_ / to);
    }
    ASSERT_TRUE(korv::test::OwnGroupFile(Install(), "userlib.dat", roadtest::kUsers));
  }
  // The daily file of a kind in the folder korvinit gave it.
  std::vector<fs::path> Files(const std::string& kind) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec))
      if (e.path().filename().string().rfind(kind + "_", 0) == 0) out.push_back(e.path());
    return out;
  }
};

QTreeWidgetItem* Node(TfMain& f, const QString& text) {
  for (QTreeWidgetItemIterator it(f.tvReptDir); *it; ++it)
    if ((*it)->text(0) == text) return *it;
  return nullptr;
}

}  // namespace

TEST_F(ReportRoad, TheServicesMailRecordIsListedAndOpened) {
  {
    TKorvStatisList kinds;
    kinds.Load();
    int on = 0;
    for (int i = 0; i < kinds.Count(); ++i) {
      TKorvStatis* k = kinds.Get(i);
      if (k->Kind() == "notify_Mail" || k->Kind() == "notify_Total") {
        k->CycleType = 1;
        ++on;
      }
    }
    ASSERT_EQ(on, 2);
    kinds.Save();
  }
  // The notification service writes into the folder korvinit made.
  ASSERT_TRUE(fs::is_directory(Install() / "Record"));
  WriteNet("Count=1\nEntry0=hanako,2\n");
  Start();
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(WaitFor([&] {
    const auto files = Files("notify_Mail");
    return files.size() == 1 && ReadFileBytes(files[0]).find("hanako@example.com") != std::string::npos;
  }, std::chrono::seconds(60)))
      << SmainLog();
  EXPECT_EQ(Stop(), 0);
  const fs::path record = Files("notify_Mail").front();
  const std::string name = record.filename().string();

  const korv::test::ArgvStandIn opener(Install().parent_path() / "bin", "xdg-open");
  const fs::path& out = opener.Out();

  formstest::BoxAnswerer boxes;
  TfMain f;
  f.show();
  QApplication::processEvents();
  ASSERT_FALSE(f.Ended());
  QTreeWidgetItem* mail = Node(f, "メール通知");
  ASSERT_NE(mail, nullptr);
  f.tvReptDir->setCurrentItem(mail);
  ASSERT_EQ(f.vReptFile->topLevelItemCount(), 1);
  EXPECT_EQ(f.vReptFile->topLevelItem(0)->text(0).toStdString(), name);
  EXPECT_EQ(f.NewestFile, name);
  EXPECT_EQ(f.stBar->currentMessage(), "保存周期：日毎  全統計情報ファイル件数： 1 件");

  // The newest file is the one the service writes: opened as a copy in temp.
  f.vReptFile->setCurrentItem(f.vReptFile->topLevelItem(0));
  f.vReptFile->topLevelItem(0)->setSelected(true);
  f.mnuSOpenF->trigger();
  const std::string copy = (Install() / "temp" / name).string();
  EXPECT_TRUE(WaitFor([&] {
    QApplication::processEvents();
    return fs::exists(out);
  }, std::chrono::seconds(20)));
  EXPECT_EQ(ReadFileBytes(out), copy + "\n");
  EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(record));
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), "メール通知（" + name + "）\nは、最新のファイルなのでコピーして開きます");
}
