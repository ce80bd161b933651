// The log browser on the real notification service: it follows alertcore's
// log as service runs make it grow, searches it, and after a logrotate
// rotation offers the previous generation as ".old" and reads the new file
// from its start. What the list shows is checked against the file as read
// here.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "korv/logbrowse/LogView.h"
#include "road_fixture.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

// The file's complete lines as the list should show their content, in file
// order, passing the words (0 AND, 1 OR, 2 Not OR; ASCII case folded).
QStringList Expected(const fs::path& log, const std::vector<std::string>& words = {}, int op = 0) {
  const std::string text = korv::codec::TextFromCp932(ReadFileBytes(log));
  QStringList out;
  size_t b = 0;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (;;) {
    const size_t e = text.find('\n', b);
    if (e == std::string::npos) break;  // a line still being written is not shown
    std::string line = text.substr(b, e - b);
    b = e + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t hits = 0;
    for (const auto& w : words) hits += lower(line).find(lower(w)) != std::string::npos;
    if (!(op == 0 ? hits == words.size() : op == 1 ? hits > 0 || words.empty() : hits == 0)) continue;
    // alertcore stamps every line: "[yyyy/mm/dd hh:mm:ss] text".
    const size_t close = line.find(']');
    if (line.empty() || line[0] != '[' || close == std::string::npos) {
      out << QString::fromStdString(line);
      continue;
    }
    out << QString::fromStdString(line.substr(close + 1)).trimmed();
  }
  return out;
}

QStringList Shown(const TfmLogView& f) {
  QStringList out;
  for (int r = 0; r < f.lvModel->rowCount(); ++r) out << f.lvModel->index(r, 1).data().toString();
  return out;
}

class LogBrowseRoad : public roadtest::Road {
 protected:
  fs::path Log() const { return Inst() / "log" / "smain.log"; }
  fs::path Old() const { return Inst() / "log" / "smain.old"; }
  void Rotate() {
    // The product's own previous-generation name: smain.log -> smain.old.
    const fs::path conf = Inst() / "temp" / "rotate.conf";
    std::ofstream(conf) << Log().string()
                        << " {\n  su root root\n  rotate 1\n  create\n  missingok\n  nocompress\n"
                           "  lastaction\n    mv -f "
                        << Log().string() << ".1 " << Old().string() << "\n  endscript\n}\n";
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
  // Until the list shows what the file holds (Timer1 updates it every second).
  bool Follows(TfmLogView& f, const fs::path& file, const std::vector<std::string>& words = {}, int op = 0) {
    return QTest::qWaitFor([&] { return Shown(f) == Expected(file, words, op); }, 30000);
  }
  // The service run again: alertcore writes its start-up lines.
  void Grow() {
    const qsizetype lines = Expected(Log()).size();
    ASSERT_EQ(Stop(), 0);
    const size_t runs = Count(SmainLog(), "main loop start.");
    StartNoWait();
    ASSERT_TRUE(WaitFor([&] { return Count(SmainLog(), "main loop start.") > runs; }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitFor([&] { return Expected(Log()).size() > lines; })) << SmainLog();
  }
};

}  // namespace

TEST_F(LogBrowseRoad, FollowsTheServiceLogAndItsPreviousGeneration) {
  Start();
  TfmLogView f;
  f.show();
  QApplication::processEvents();
  ASSERT_FALSE(f.Ended());
  ASSERT_EQ(f.cbxLogType->currentText().toStdString(), " 通知サービス");
  ASSERT_TRUE(Follows(f, Log())) << SmainLog();
  const QStringList first = Shown(f);
  ASSERT_FALSE(first.isEmpty());

  // The log grows; the list gains the new lines and keeps the old ones.
  ASSERT_NO_FATAL_FAILURE(Grow());
  ASSERT_TRUE(Follows(f, Log())) << SmainLog();
  EXPECT_EQ(Shown(f).mid(0, first.size()), first);

  struct Case {
    QString typed;
    std::vector<std::string> words;
    QAction* op;
    int code;
  };
  const std::vector<Case> cases = {
      {"ALERTCORE started", {"alertcore", "started"}, f.mnuAnd, 0},
      {"main  loop", {"main", "loop"}, f.mnuOr, 1},
      {"belconf4 alertcore", {"belconf4", "alertcore"}, f.mnuNotOr, 2},
  };
  for (const Case& c : cases) {
    f.edtFilter->setText(c.typed);
    c.op->trigger();
    ASSERT_TRUE(Follows(f, Log(), c.words, c.code)) << c.typed.toStdString();
    ASSERT_NO_FATAL_FAILURE(Grow());
    ASSERT_TRUE(Follows(f, Log(), c.words, c.code)) << c.typed.toStdString();
    // The search takes some lines and leaves others.
    EXPECT_GT(Shown(f).size(), 0) << c.typed.toStdString();
    EXPECT_LT(Shown(f).size(), Expected(Log()).size()) << c.typed.toStdString();
    EXPECT_EQ(f.PanelText(0), QString("%1行（%2行中）").arg(Shown(f).size()).arg(f.FStore.GetCount()));
  }
  f.edtFilter->clear();
  f.mnuAnd->trigger();

  // Rotated: the new file is read from its start, the old one is offered.
  const QStringList beforeRotation = Expected(Log());
  ASSERT_NO_FATAL_FAILURE(Rotate());
  ASSERT_TRUE(fs::exists(Old()));
  ASSERT_NO_FATAL_FAILURE(Grow());
  ASSERT_TRUE(Follows(f, Log())) << SmainLog();
  EXPECT_LT(Shown(f).size(), beforeRotation.size());
  f.mnuReLoad->trigger();
  const int old = f.cbxLogType->findText("*通知サービス");
  ASSERT_GE(old, 0);
  EXPECT_EQ(f.cbxLogType->currentText().toStdString(), " 通知サービス");
  f.cbxLogType->setCurrentIndex(old);
  f.OnLogSelect();
  EXPECT_EQ(Shown(f), Expected(Old()));
  EXPECT_EQ(Shown(f).mid(0, beforeRotation.size()), beforeRotation);
}
