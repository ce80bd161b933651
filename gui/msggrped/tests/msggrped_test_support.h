// Helpers of the group editor tests: an installation with two SMS services
// and a watch folder, a driver for the modal dialogs the editor opens, and
// the fixtures.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/msggrped/Grpmain.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "mondlg_test_support.h"

namespace msggrpedtest {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;

inline QString U(const char* s) { return QString::fromUtf8(s); }

// Answers the modal dialogs the editor opens, in the order they appear:
// each step gets the dialog of its object name once it is the active modal
// window. A step may open further dialogs (their steps follow in the list).
class DialogDriver : public QObject {
 public:
  using Step = std::function<void(QWidget*)>;
  DialogDriver() {
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(5);
  }
  void Expect(const QString& objectName, Step step) { steps_.emplace_back(objectName, std::move(step)); }
  bool Done() const { return steps_.empty(); }

 private:
  void Poll() {
    if (steps_.empty()) return;
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || w->objectName() != steps_.front().first || w->property("driven").toBool()) return;
    w->setProperty("driven", true);
    Step step = std::move(steps_.front().second);
    steps_.pop_front();
    QTimer::singleShot(0, w, [w, step] { step(w); });
  }
  QTimer timer_;
  std::deque<std::pair<QString, Step>> steps_;
};

template <class T>
T* Child(QWidget* parent, const char* name) {
  T* w = parent->findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

inline std::string Fixture(const std::string& name) {
  return korv::test::ReadFileBytes(fs::path(KORV_MSGGRPED_FIXTURES) / name);
}

inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class MsgGrpEdTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    folder_ = Install() / "lib" / "MsgMon";
    watch_ = Install() / "watch";
    fs::create_directories(folder_);
    fs::create_directories(watch_);
    AddBell("svc1", "携帯A", 1);
    AddBell("svc2", "携帯B", 2);
  }
  static void AddBell(const std::string& key, const std::string& name, int index) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\PokeBell\\" + key, k),
              korv::reg::Status::Ok);
    k->SetString("DispName", name);
    k->SetDword("Index", static_cast<uint32_t>(index));
    k->SetDword("MediaType", 1);
    k->SetString("Suffix", "");
    k->SetDword("WaitTime", 0);
    k->SetDword("MaxMessageLength", 0);
  }
  fs::path Dat() const { return folder_ / "MsgMon.dat"; }
  std::string DatBytes() const { return fs::exists(Dat()) ? korv::test::ReadFileBytes(Dat()) : std::string(); }
  // A started editor, not yet shown.
  std::unique_ptr<TfmGrpMain> Editor(const std::vector<std::string>& args) {
    auto fm = std::make_unique<TfmGrpMain>();
    fm->NotifyWindow = [this] { ++notified_; };
    EXPECT_TRUE(fm->FormCreate(args));
    fm->show();
    return fm;
  }
  fs::path folder_, watch_;
  int notified_ = 0;
};

}  // namespace msggrpedtest
