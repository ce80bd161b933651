// The log monitor on the real notification service: it follows alertcore's
// log as requests make it grow, with AND, OR and NOT filters, and through a
// logrotate rotation in create and in copytruncate mode. What the list shows
// is checked against the file as read here, line by line.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QComboBox>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "korv/livelogview/LogRV.h"
#include "road_fixture.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

struct Shown {
  std::string stamp, text;
  bool operator==(const Shown&) const = default;
};

// The file's lines as the list should show them: newest first, at most
// rows, passing the words (method as the viewer's: 0 AND, 1 OR, 2 NOT).
std::vector<Shown> Expected(const fs::path& log, int rows, const std::vector<std::string>& words, int method,
                            bool filter) {
  const std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(log));
  std::vector<Shown> all;
  size_t b = 0;
  while (b < text.size()) {
    size_t e = text.find('\n', b);
    std::string line = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    b = e == std::string::npos ? text.size() : e + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool stamped = line.size() > 20 && line[0] == '[' && line[20] == ']';
    Shown s{stamped ? line.substr(1, 19) : "", stamped ? line.substr(std::min<size_t>(22, line.size())) : line + "\n"};
    if (filter) {
      const std::string body = stamped ? line.substr(21) : line;
      size_t hits = 0;
      for (const auto& w : words) hits += body.find(w) != std::string::npos;
      const bool pass = method == 0 ? hits == words.size() : method == 1 ? hits > 0 : hits == 0;
      if (!pass) continue;
    }
    all.push_back(s);
  }
  std::vector<Shown> out;
  for (auto it = all.rbegin(); it != all.rend() && static_cast<int>(out.size()) < rows; ++it) out.push_back(*it);
  return out;
}

std::vector<Shown> List(const TfmLogRV& f) {
  std::vector<Shown> out;
  for (int i = 0; i < f.lvLogContents->topLevelItemCount(); ++i)
    out.push_back({f.lvLogContents->topLevelItem(i)->text(0).toStdString(),
                   f.lvLogContents->topLevelItem(i)->text(1).toStdString()});
  return out;
}

class LiveLogRoad : public roadtest::Road {
 protected:
  fs::path Log() const { return Inst() / "log" / "smain.log"; }
  void Rotate(const std::string& mode) {
    const fs::path conf = Inst() / "temp" / "rotate.conf";
    std::ofstream(conf) << Log().string() << " {\n  su root root\n  rotate 1\n  " << mode << "\n  missingok\n}\n";
    fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write);
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(Inst() / "temp" / "rotate.out", false);
    o.stderrSpec = korv::StdioSpec::ToFile(Inst() / "temp" / "rotate.out", true);
    auto p = korv::Process::Spawn(
        {"/usr/sbin/logrotate", "-f", "-s", (Inst() / "temp" / "rotate.state").string(), conf.string()}, o);
    ASSERT_TRUE(p);
    auto st = p->Wait(30000);
    ASSERT_TRUE(st && st->Exited() && st->code == 0) << ReadFileBytes(Inst() / "temp" / "rotate.out");
  }
  // Until the list shows what the file holds (the timer refreshes it).
  bool Follows(TfmLogRV& f, const std::vector<std::string>& words = {}, int method = 0) {
    return QTest::qWaitFor(
        [&] { return List(f) == Expected(Log(), f.VisibleRows(), words, method, f.st_.FFilterOn); }, 30000);
  }
  // The service run again: alertcore writes its start-up lines.
  void Grow() {
    const size_t lines = Expected(Log(), 1 << 30, {}, 0, false).size();
    ASSERT_EQ(Stop(), 0);
    // Counted in the file as it is now: a rotation starts it anew.
    const size_t runs = Count(SmainLog(), "main loop start.");
    StartNoWait();
    ASSERT_TRUE(WaitFor([&] { return Count(SmainLog(), "main loop start.") > runs; }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitFor([&] { return Expected(Log(), 1 << 30, {}, 0, false).size() > lines; })) << SmainLog();
  }
  void Filter(TfmLogRV& f, const std::string& typed, int method, bool on) {
    f.mnuFilterClick();
    f.FFilterDlg->edtFilterChr->setText(QString::fromStdString(typed));
    f.FFilterDlg->cbxFilterType->setCurrentIndex(method);
    f.FFilterDlg->cbxExeFilter->setChecked(on);
    f.FFilterDlg->btnFilterOK->click();
  }
};

}  // namespace

TEST_F(LiveLogRoad, FollowsTheServiceLogThroughFiltersAndRotation) {
  Start();
  TfmLogRV f({}, 1);
  f.show();
  QApplication::processEvents();
  ASSERT_EQ(f.cbxLogList->currentText().toStdString(), "通知サービス");
  ASSERT_GT(f.VisibleRows(), 5);
  f.SetInterval(f.intervalItems[1]);  // 5 seconds
  f.mnuAutoUpdateClick();
  EXPECT_TRUE(f.windowTitle().endsWith("自動表示"));
  ASSERT_TRUE(Follows(f)) << SmainLog();
  const auto before = List(f);

  // The log grows; the list follows with the newest on top.
  ASSERT_NO_FATAL_FAILURE(Grow());
  ASSERT_TRUE(Follows(f)) << SmainLog();
  EXPECT_NE(List(f), before);

  struct Case {
    std::string typed;
    std::vector<std::string> words;
    int method;
  };
  const std::vector<Case> cases = {
      {"alertcore:not executed", {"alertcore", "not executed"}, 0},
      {"main loop : process started", {"main loop", "process started"}, 1},
      {"belconf4", {"belconf4"}, 2},
  };
  for (const Case& c : cases) {
    Filter(f, c.typed, c.method, true);
    ASSERT_TRUE(Follows(f, c.words, c.method)) << c.typed;
    ASSERT_NO_FATAL_FAILURE(Grow());
    ASSERT_TRUE(Follows(f, c.words, c.method)) << c.typed;
  }
  Filter(f, "", 0, false);

  for (const char* mode : {"create", "copytruncate"}) {
    Rotate(mode);
    ASSERT_TRUE(Follows(f)) << mode;
    ASSERT_NO_FATAL_FAILURE(Grow());
    ASSERT_TRUE(Follows(f)) << mode;
    EXPECT_FALSE(List(f).empty()) << mode;
  }
}
