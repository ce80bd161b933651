// The net editor tests' fixture: an installation with group 001 holding a
// net of every item kind (the class library's own fixture files), a user
// group, the display-board settings, and drivers of the modal dialogs.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace chainedittest {

namespace fs = std::filesystem;

inline QString U(const char* s) { return QString::fromUtf8(s); }

// Runs an action on each window of a class (or derived) once it shows; at
// most `times` windows.
class OnShow : public QObject {
 public:
  OnShow(const char* className, std::function<void(QWidget*)> action, int times = 1)
      : className_(className), action_(std::move(action)), left_(times) {
    qApp->installEventFilter(this);
  }
  ~OnShow() override { qApp->removeEventFilter(this); }
  int Seen() const { return seen_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && left_ > 0 && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow() && watched->inherits(className_)) {
      --left_;
      ++seen_;
      auto* w = static_cast<QWidget*>(watched);
      QTimer::singleShot(0, w, [this, w] { action_(w); });
    }
    return false;
  }

 private:
  const char* className_;
  std::function<void(QWidget*)> action_;
  int left_;
  int seen_ = 0;
};

inline void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
}

// A CP932 file as UTF-8 with '\n' line ends.
inline std::string ReadCp932(const fs::path& p) {
  std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(p));
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

inline std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k);
  return k;
}

class ChainEditTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    // The fixture's group with its nets in place of the installation's, and
    // the nets' own calendars and schedules beside the installed ones.
    for (const auto& e : fs::directory_iterator(fs::path(KORV_NETDAT_FIXTURES) / "group"))
      korv::test::OwnGroupFileBytes(Install(), e.path().filename().string(), korv::test::ReadFileBytes(e.path()));
    for (const char* sub : {"calender", "schedule"})
      for (const auto& e : fs::directory_iterator(fs::path(KORV_NETDAT_FIXTURES) / sub))
        korv::test::WriteFileBytes(Lib(sub) / e.path().filename(), korv::test::ReadFileBytes(e.path()));
    korv::test::OwnGroupFile(Install(), "usergrp.dat",
                             "[$GroupProperty]\nAdminGrp=標準のユーザグループ\n[標準のユーザグループ]\nFileName=userlib.dat\n");
    korv::test::OwnGroupFile(Install(), "userlib.dat",
                             "[山田]\nTelephone1=0311112222\nMailAddress1=yamada@example.jp\n"
                             "[鈴木]\nMailAddress2=suzuki@example.jp\nFaxNumber=0322223333\n"
                             "[佐藤]\nPokebellNumber=09011112222\nMsgHarborNAddr=10.0.0.7\n");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Lib(const std::string& sub) const { return Install() / "lib" / sub; }
  fs::path GroupFile() const { return Lib("group") / "group.001"; }
};

}  // namespace chainedittest
