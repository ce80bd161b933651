// The fixture of the initial setting tests: an installation made by the
// real korvinit, registry helpers, and the window driven through its
// buttons while message boxes are answered.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/initsetup/InitSetUp.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace initsetuptest {

namespace fs = std::filesystem;

inline const std::string kSetting = std::string(korv::reg::kProductRoot) + "\\Setting";

inline std::unique_ptr<korv::reg::Key> SettingKey() {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(kSetting, k), korv::reg::Status::Ok);
  return k;
}

// The stored DWORD, or -1 when missing or of another type.
inline long Dword(const char* name) {
  uint32_t v = 0;
  return SettingKey()->GetDword(name, v) == korv::reg::Status::Ok ? static_cast<long>(v) : -1;
}

class InitSetUpTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path NetworkDat() const { return Install() / "lib" / "Network" / "network.dat"; }
  fs::path UserLib() const { return Install() / "lib" / "group" / "userlib.dat"; }
  // The file's text, CP932 decoded.
  static std::string Text(const fs::path& p) { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)); }
};

// Runs act once the event loop is running (inside the window's exec).
inline void Soon(std::function<void()> act) { QTimer::singleShot(20, qApp, std::move(act)); }

}  // namespace initsetuptest
