// The fixture of the user window tests: a fresh installation holding the
// class library's CP932 user files, a window loaded on it, and drivers for
// the modal dialogs and message boxes the commands open.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/userswin/UserMan.h"
#include "korvdat.h"
#include "korvuserops.h"

namespace userswintest {

namespace fs = std::filesystem;

inline const std::string kRoot(korv::reg::kProductRoot);

inline std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(kRoot + "\\" + sub, k), korv::reg::Status::Ok);
  return k;
}

using formstest::Disk;
using formstest::WhenShown;

// Shows a window as the active one, so focus changes reach it.
inline void ShowActive(QWidget& w) {
  w.show();
  w.activateWindow();
  QApplication::setActiveWindow(&w);
  (void)QTest::qWaitForWindowActive(&w, 2000);
}


class UsersWinTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::UseAdministrator("山田太郎"));
    ASSERT_TRUE(korv::test::UseCapacity("$UserGroupMax", 10));
    for (const char* f : {"usergrp.dat", "userlib.dat", "userlib.001"})
      ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), f, Fixture(f)));
    ASSERT_TRUE(korv::test::OwnCommonCalendar(Install(), Disk("[WeekDay]\nWeekDay=1,0,0,0,0,0,1\n[Days]\n"), "lib"));
    ASSERT_TRUE(korv::test::OwnCommonSchedule(Install(), Fixture("schgrp.001"), "lib"));
  }
  void TearDown() override {
    win.reset();
    TKorvRegDat::Reset();
    SetServiceCopyWaitBound(std::chrono::seconds(30));
    KorvTest::TearDown();
  }
  static std::string Fixture(const std::string& name) {
    return korv::test::ReadFileBytes(std::string(KORV_CLASSLIB_FIXTURES) + "/" + name);
  }
  fs::path GroupDir() const { return Install() / "lib/group"; }
  fs::path SvcGroupDir() const { return Install() / "service/lib/group"; }
  static std::string Bytes(const fs::path& p) { return korv::test::ReadFileBytes(p); }
  // The window, loaded; the property dialog runs through prop when set.
  TfmUserMan& Open() {
    win = std::make_unique<TfmUserMan>();
    win->RunPropDialog = [this](TfmUserProp& d) {
      if (prop) prop(d);
    };
    win->show();
    EXPECT_TRUE(win->FormShow());
    return *win;
  }
  int RowOf(const std::string& name) const {
    for (int r = 1; r <= win->sgUserList->rowCount(); ++r)
      if (TKorvNetUser* u = win->UserOfRow(r); u && u->Name == name) return r;
    return 0;
  }
  std::string Value(const fs::path& file, const std::string& section, const std::string& key) {
    TKorvMemIniFile f(file.string());
    return f.ReadString(section, key, "<none>");
  }

  std::unique_ptr<TfmUserMan> win;
  std::function<void(TfmUserProp&)> prop;
};

}  // namespace userswintest
