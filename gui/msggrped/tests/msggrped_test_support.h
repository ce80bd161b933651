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
#include "korv/test/nondefault.h"
#include "mondlg_test_support.h"

namespace msggrpedtest {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;

inline QString U(const char* s) { return QString::fromUtf8(s); }

using formstest::DialogDriver;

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
    // The two services of these tests in place of the installed ones.
    ASSERT_TRUE(korv::test::OwnPagerServices({{"svc1", "携帯A"}, {"svc2", "携帯B"}}));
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
