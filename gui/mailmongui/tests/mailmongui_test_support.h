// Helpers of the mail monitor settings tests: an installation made by the
// real korvinit with a known cipher key, snapshots of everything the window
// could touch, and a driver for the modal dialogs the window opens.
#pragma once

#include <sys/stat.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "forms_test_support.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/snapshot.h"
#include "korvdat.h"

namespace mailmongtest {

namespace fs = std::filesystem;

inline const fs::path kData = MAILMONGUI_TEST_DATA;
inline const fs::path kClasslibData = CLASSLIB_MAILMON_DATA;

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    // A known key: the enciphered password of a fixture is always the same.
    ASSERT_TRUE(korv::test::OwnCipherKey(inst_->SysRoot(), korv::test::ReadFileBytes(kClasslibData / "strcipher.key")));
    TKorvRegDat load;
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    inst_.reset();
  }
  fs::path Install() const { return inst_->Install(); }
  fs::path MailChk() const { return Install() / "lib" / "mailchk"; }
  // Every file of the installation and the system root with its bytes (links
  // by their text, logs, lock objects and the settings change counter left
  // out), and the registry as exported.
  korv::test::FileTree Snapshot() const {
    const auto logsAndObjects = [](const std::string& rel) {
      return rel.rfind("log/", 0) == 0 || rel.find("/log/") != std::string::npos ||
             rel.rfind("objects/", 0) == 0 || rel.rfind("windows/", 0) == 0 || rel.rfind("registry.db", 0) == 0 ||
             rel == "settings.gen";
    };
    korv::test::FileTree out;
    for (const fs::path& top : {inst_->Install(), inst_->SysRoot()})
      for (auto& [rel, bytes] : korv::test::TakeTree(top, {.leaveOut = logsAndObjects}))
        out[(top / rel).string()] = std::move(bytes);
    const std::string file = (inst_->Base() / "export.reg").string();
    EXPECT_EQ(korv::reg::ExportReg(std::string(korv::reg::kProductRoot), file), korv::reg::Status::Ok);
    out["registry"] = korv::test::ReadFileBytes(file);
    fs::remove(file);
    return out;
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
};

// What differs between two snapshots: names of files added, removed or changed.
inline std::vector<std::string> Changed(const korv::test::FileTree& a, const korv::test::FileTree& b) {
  std::vector<std::string> out;
  for (const std::string& path : korv::test::TreeChanges(a, b))
    out.push_back(path[0] == '-' ? "-" + fs::path(path.substr(1)).filename().string() : fs::path(path).filename().string());
  return out;
}

using formstest::OnNextModal;

// An account file with its random key written as "####" and every side
// file's four drawn digits as "nnnn", for comparing with a fixture.
inline std::string Normalized(const std::string& bytes, const std::string& key) {
  std::string s = std::regex_replace(bytes, std::regex("MAL" + key), "MAL####");
  s = std::regex_replace(s, std::regex("FileKey=" + key), "FileKey=####");
  return std::regex_replace(s, std::regex("_([RF])[0-9]{4}\\.sch"), "_$1nnnn.sch");
}

// KORV_WRITE_FIXTURES=1 records what a run wrote as the fixture (reviewed by
// hand before it is committed).
inline std::string Fixture(const std::string& name, const std::string& got) {
  const fs::path p = kData / name;
  if (const char* w = std::getenv("KORV_WRITE_FIXTURES"); w && *w == '1') korv::test::WriteFileBytes(p, got);
  return korv::test::ReadFileBytes(p);
}

}  // namespace mailmongtest
