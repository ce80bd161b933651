// The backup menu item on the installation korvinit makes: the window starts
// the real backupkit from the program folder. With no display the console
// cannot show its file dialog, so it ends as a cancelled selection and says
// so in its result log.
#include <QAction>
#include <QApplication>

#include <cstdlib>
#include <filesystem>

#include "korv/codec.h"
#include "korv/mainwin/fmmain.h"
#include "korv/registry.h"
#include "mainwin_test_support.h"

namespace fs = std::filesystem;

namespace {

class BackupFromTheWindow : public mainwintest::MainwinTest {
 protected:
  void SetUp() override {
    MainwinTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    TKorvRegDat load;
    // The programs the window starts inherit this: no display for them.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      if (const char* was = std::getenv(v)) saved_.emplace_back(v, was);
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    MainwinTest::TearDown();
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(BackupFromTheWindow, TheBackupItemStartsTheRealBackupkitFromTheProgramFolder) {
  const fs::path kit = Install() / "program" / "backupkit";
  ASSERT_TRUE(fs::exists(kit));
  EXPECT_TRUE(fs::equivalent(kit, korv::test::BuiltProgram("backupkit")));  // the real program, no stand-in
  EXPECT_TRUE(fs::exists(Install() / "program" / "cabtool"));

  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Log", k),
            korv::reg::Status::Ok);
  std::string logFolder;
  ASSERT_EQ(k->GetString("LogFolder", logFolder), korv::reg::Status::Ok);
  fs::create_directories(logFolder);
  const fs::path resultLog = fs::path(logFolder) / "backup.log";
  const fs::path debugLog = fs::path(logFolder) / "DbgBackup.log";

  auto fm = std::make_unique<TfmMain>(nullptr);
  fm->FormCreate();
  QApplication::processEvents();
  formstest::BoxAnswerer boxes;
  fm->Item("mnuBackup")->trigger();
  QApplication::processEvents();
  for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();

  auto text = [](const fs::path& p) { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)); };
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        return text(resultLog).find("バックアップを終了します") != std::string::npos &&
               text(debugLog).find("iResult=") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << text(resultLog) << text(debugLog);
  const std::string log = text(resultLog);
  EXPECT_EQ(log.rfind("バックアップを開始します[", 0), 0u) << log;
  EXPECT_NE(log.find("ファイル選択画面でキャンセルされました"), std::string::npos) << log;
  EXPECT_NE(text(debugLog).find("iResult=222"), std::string::npos) << text(debugLog);
}

}  // namespace
