// The restore-nets item on the installation korvinit makes: the window
// starts the real backupkit from the program folder with "-m restore -im
// net"; on a display of its own (Xvfb) the console's file dialog and boxes
// are answered through xdotool. Only the nets come back; the other stored
// passwords keep deciphering.
#include <QAction>
#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "korvstore.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/mainwin/fmmain.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/xdisplay.h"
#include "korvuser.h"
#include "mainwin_test_support.h"
#include "strcipher.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSetting = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting";

std::string Export(const fs::path& file, const std::string& key) {
  EXPECT_EQ(korv::reg::ExportReg(key, file.string()), korv::reg::Status::Ok);
  std::string t = korv::test::ReadFileBytes(file);
  fs::remove(file);
  return t;
}

std::string Decoded(const std::string& stored) {
  std::string plain;
  return korv::strcipher::Decode(stored, plain) == 0 ? plain : "<undecipherable>";
}

// The password of the named user in the net file, deciphered.
std::string UserPassword(const fs::path& install, const std::string& name) {
  TKorvNetUserList users((install / "lib/group/userlib.dat").string());
  users.Load();
  for (int i = 0; i < users.Count(); ++i)
    if (users[i]->Name == name) return Decoded(static_cast<TKorvNetUser*>(users[i])->Password);
  return "<no user>";
}

class RestoreNetsFromTheWindow : public mainwintest::MainwinTest {
 protected:
  void SetUp() override {
    MainwinTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    TKorvRegDat load;
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Open(std::string(kSetting) + "\\Log", k), korv::reg::Status::Ok);
    ASSERT_EQ(k->GetString("LogFolder", logFolder_), korv::reg::Status::Ok);
    fs::create_directories(logFolder_);
    home_ = Install().parent_path() / "home";
    fs::create_directories(home_);
    x_ = std::make_unique<korv::test::XServer>(Install().parent_path());
    ASSERT_FALSE(x_->Display().empty());
    // The console the window starts gets the display and a real window system.
    for (const char* v : {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "HOME"}) {
      if (const char* was = std::getenv(v)) saved_.emplace_back(v, was);
      ::unsetenv(v);
    }
    ::setenv("DISPLAY", x_->Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"DISPLAY", "QT_QPA_PLATFORM", "HOME"}) ::unsetenv(v);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    x_.reset();
    MainwinTest::TearDown();
  }
  int Xdotool(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return x_->Run(argv, out);
  }
  std::string Window(const std::string& name) {
    std::string ids;
    if (Xdotool({"search", "--onlyvisible", "--name", name}, &ids) != 0) return {};
    return ids.substr(0, ids.find('\n'));
  }
  // Waits for a window of the title and types into it, again until it goes
  // (or once when untilGone is clear).
  void Answer(const std::string& title, const std::vector<std::string>& keys, bool untilGone = true) {
    std::string id;
    ASSERT_TRUE(korv::test::WaitFor(
        [&] {
          QApplication::processEvents();
          return !(id = Window(title)).empty();
        },
        std::chrono::seconds(40)))
        << title << "\n" << Text("DbgRestore.log") << Text("restore.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> a{"windowfocus", "--sync", id};
    a.insert(a.end(), keys.begin(), keys.end());
    if (!untilGone) {
      Xdotool(a);
      return;
    }
    for (int tries = 0; tries < 8; ++tries) {
      Xdotool(a);
      if (korv::test::WaitFor([&] { return Window(title) != id; }, std::chrono::seconds(2))) return;
    }
    ADD_FAILURE() << title << " stayed";
  }
  std::string Text(const char* name) {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(fs::path(logFolder_) / name));
  }

  std::unique_ptr<korv::test::XServer> x_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::string logFolder_;
  fs::path home_;
};

TEST_F(RestoreNetsFromTheWindow, TheItemRestoresOnlyTheNetsAndOtherPasswordsStillDecipher) {
  const fs::path kit = Install() / "program" / "backupkit";
  ASSERT_TRUE(fs::exists(kit));
  EXPECT_TRUE(fs::equivalent(kit, korv::test::BuiltProgram("backupkit")));
  // A user with a stored password, carried by a set the real backup writes.
  {
    TKorvStoreTurn turn130(kUserRecord);  // loaded and saved as one writer
    TKorvNetUserList users((Install() / "lib/group/userlib.dat").string());
    users.Load();
    auto u = std::make_unique<TKorvNetUser>();
    u->Name = "jiro";
    ASSERT_EQ(korv::strcipher::Encode("net-pw", u->Password), 0);
    users.Add(std::move(u));
    users.Save();
  }
  const fs::path set = Install().parent_path() / "nets.exp";
  {
    korv::SpawnOptions o;
    o.env = {{"DISPLAY", ""}, {"HOME", home_.string()}};
    o.unsetIfEmpty = true;
    auto p = korv::Process::Spawn({kit.string(), "-m", "backup", "-ef", set.string(), "-nd", "-ns"}, o);
    ASSERT_TRUE(p);
    ASSERT_EQ(korv::test::EndCode(*p, 120000), 0);
  }
  const std::string netsInSet = korv::test::ReadFileBytes(Install() / "lib/group/userlib.dat");
  // After the backup: the user goes, and the master password changes.
  ASSERT_TRUE(korv::test::OwnGroupFile(Install(), "userlib.dat", ""));
  std::string master;
  ASSERT_EQ(korv::strcipher::Encode("after-backup", master), 0);
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(kSetting, k), korv::reg::Status::Ok);
  k->SetString("MasterID", master);
  k.reset();
  ASSERT_EQ(korv::reg::Key::Create(std::string(kSetting) + "\\AfterBackup", k), korv::reg::Status::Ok);
  k->SetString("kept", "yes");
  k.reset();
  const fs::path scratch = Install().parent_path() / "export.reg";
  const std::string settingBefore = Export(scratch, kSetting);

  auto fm = std::make_unique<TfmMain>(nullptr);
  fm->FormCreate();
  QApplication::processEvents();
  fm->Item("mnuRestoreNet")->trigger();
  QApplication::processEvents();
  SCOPED_TRACE("file dialog");
  Answer("バックアップリストア", {"type", "--delay", "20", set.string()}, false);
  Answer("バックアップリストア", {"key", "Return"});
  SCOPED_TRACE("confirmation");
  Answer("バックアップリストア", {"key", "Return"});
  SCOPED_TRACE("final box");
  Answer("バックアップリストア", {"key", "Return"});
  ASSERT_TRUE(korv::test::WaitFor([&] { return Text("DbgRestore.log").find("iResult=") != std::string::npos; },
                                  std::chrono::seconds(60)));
  // The final box, when it is still up.
  if (!Window("バックアップリストア").empty()) Answer("バックアップリストア", {"key", "Return"});
  const std::string dbg = Text("DbgRestore.log");
  EXPECT_NE(dbg.find("iResult=0"), std::string::npos) << dbg << Text("restore.log");
  EXPECT_NE(dbg.find("-im"), std::string::npos);
  // The nets are the set's; the registry and the master password are as they were.
  EXPECT_EQ(UserPassword(Install(), "jiro"), "net-pw");
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "lib/group/userlib.dat"), netsInSet);
  EXPECT_EQ(Export(scratch, kSetting), settingBefore);
  ASSERT_EQ(korv::reg::Key::Open(kSetting, k), korv::reg::Status::Ok);
  std::string stored;
  k->GetString("MasterID", stored);
  EXPECT_EQ(Decoded(stored), "after-backup");
}

}  // namespace
