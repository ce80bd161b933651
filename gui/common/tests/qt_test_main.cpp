// One QApplication for all form tests, on the offscreen platform unless the
// environment names another. Under the test launcher (KORV_TEST_TIME_BOUND
// set) a watchdog ends a test that runs on towards its time bound, with
// what it waits for: the open modal window, the shown windows and what the
// test's helpers still expect; a silent time-out tells nobody anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "forms_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

QString Describe(const QWidget* w) {
  // The arg call with several strings fills all markers in one pass, so a percent sign in a window
  // title is not taken for a marker.
  QString s = QString("%1 \"%2\" (%3)").arg(w->metaObject()->className(), w->objectName(), w->windowTitle());
  if (auto* box = qobject_cast<const QMessageBox*>(w)) s += " saying \"" + box->text() + "\"";
  return s;
}

// Read on the GUI thread.
std::string GuiState() {
  QStringList lines;
  if (QWidget* m = QApplication::activeModalWidget())
    lines << "the open modal window: " + Describe(m);
  else
    lines << "no modal window open";
  if (QWidget* p = QApplication::activePopupWidget()) lines << "an open popup: " + Describe(p);
  // The modal window is left out here because it already has its line above.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w != QApplication::activeModalWidget()) lines << "shown: " + Describe(w);
  for (const auto& [owner, what] : formstest::Waits()) lines << "still waiting for " + what;
  if (formstest::Waits().empty()) lines << "no helper of the test waits for a window";
  return lines.join("\n  ").toStdString();
}

// A second thread sleeps until the running test's deadline, which the test events set and clear.
// The mutex guards the deadline, the test name and the quit flag, shared by both threads.
class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit Watchdog(std::chrono::seconds budget, long bound) : budget_(budget), bound_(bound) {
    // The thread starts in the constructor's body, when all the members it uses have been
    // initialised.
    thread_ = std::thread([this] { Run(); });
  }
  ~Watchdog() override {
    {
      // The lock ends with this block: the thread needs the mutex to wake up and leave its loop,
      // so joining while holding it would hang.
      std::lock_guard lk(m_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lk(m_);
    name_ = std::string(info.test_suite_name()) + "." + info.name();
    deadline_ = Clock::now() + budget_;
    cv_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lk(m_);
    // No wake-up is needed. The thread sleeps on to the old deadline, finds none or a later one,
    // and waits again.
    deadline_.reset();
  }

 private:
  void Run() {
    std::unique_lock lk(m_);
    while (!quit_) {
      if (!deadline_) {
        cv_.wait(lk);
      } else if (Clock::now() >= *deadline_) {
        // The name is copied while the lock is held. The lock is then released so that the GUI
        // thread is not blocked in a test event while Fire waits for its answer.
        const std::string name = name_;
        lk.unlock();
        Fire(name);
      } else {
        cv_.wait_until(lk, *deadline_);
      }
    }
  }
  [[noreturn]] void Fire(const std::string& name) {
    // Shared ownership keeps the promise alive for the queued call, however long the GUI thread
    // takes to reach it.
    auto report = std::make_shared<std::promise<std::string>>();
    auto state = report->get_future();
    // Widgets may only be read on the GUI thread, so the report is queued there. The event loop of
    // an open modal dialog serves it too.
    QMetaObject::invokeMethod(qApp, [report] { report->set_value(GuiState()); }, Qt::QueuedConnection);
    std::string what;
    if (state.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
      what = state.get();
    } else {
      // On Linux the main thread's id equals the process id, so this reads the kernel function in
      // which the main thread sleeps. An unreadable or empty file gives "?".
      std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/wchan");
      std::string wchan;
      std::getline(in, wchan);
      what = "the GUI thread did not come back to its event loop (it waits in " + (wchan.empty() ? "?" : wchan) +
             "): the test is blocked outside any window's loop";
    }
    std::fflush(stdout);
    std::fprintf(stdout, "[  FAILED  ] %s still ran after %lld s, near its time bound of %ld s; it waited with\n  %s\n",
                 name.c_str(), static_cast<long long>(budget_.count()), bound_, what.c_str());
    // _Exit writes out no buffers and runs no destructors, so the report would be lost without
    // this flush.
    std::fflush(stdout);
    std::_Exit(1);
  }

  const std::chrono::seconds budget_;
  const long bound_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> deadline_;
  std::string name_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // This has to come before the QApplication, which picks its platform when it is constructed.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName("Korvane Test");
  if (QFontDatabase::families().contains("Noto Sans CJK JP")) {
    QFont f("Noto Sans CJK JP");
    f.setPointSize(9);
    QApplication::setFont(f);
  }
  if (const char* b = std::getenv("KORV_TEST_TIME_BOUND"); b && std::atol(b) > 0) {
    // Early enough that the report is out before the launcher ends the test.
    const long bound = std::atol(b);
    // A fifth of the bound, but at least 10 s, is kept for the report: a bound of 300 gives 240,
    // and 30 gives 20. The budget never drops below 5 s, so a bound of 12 gives 5 and not 2.
    const long budget = std::max(5L, bound - std::max(10L, bound / 5));
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(std::chrono::seconds(budget), bound));
  }
  return RUN_ALL_TESTS();
}
