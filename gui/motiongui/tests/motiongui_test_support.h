// Helpers of the motion detector settings tests: an installation made by
// the real korvinit with a known cipher key and the stand-in capture driver,
// the window started as the program starts it, and the definition file read
// back with its drawn section names made comparable.
#pragma once

#include <sys/stat.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/motiongui/motiongui.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace motionguitest {

namespace fs = std::filesystem;

inline const fs::path kData = MOTIONGUI_TEST_DATA;
inline const fs::path kClasslibData = CLASSLIB_MAILMON_DATA;
inline const fs::path kImageFixtures = KORV_IMAGE_FIXTURES;

inline void SetRegText(const std::string& key, const std::string& name, const std::string& value) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + key, k), korv::reg::Status::Ok);
  ASSERT_EQ(k->SetString(name, value), korv::reg::Status::Ok);
}

// A UTF-8 text as the definition file holds it: CR LF, CP932.
inline std::string Cp932(const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return korv::codec::TextToCp932(crlf);
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(inst_->Install()));
    ASSERT_TRUE(korv::test::OwnCipherKey(inst_->SysRoot(), korv::test::ReadFileBytes(kClasslibData / "strcipher.key")));
    // The stand-in capture driver over the codec tests' reference frame.
    const fs::path frames = inst_->Base() / "frames";
    fs::create_directories(frames);
    fs::copy_file(kImageFixtures / "ref.ppm", frames / "frame1.ppm");
    fs::create_directories(inst_->SysRoot() / "capture");
    korv::test::WriteFileBytes(inst_->SysRoot() / "capture" / "standin1.ini",
                               "[StandIn]\r\nName=Korvane Stand-in\r\nVersion=1.0\r\nFolder=" + frames.string() + "\r\n");
    TKorvRegDat load;
  }
  void TearDown() override {
    w_.reset();
    TKorvRegDat::Reset();
    inst_.reset();
  }
  fs::path Install() const { return inst_->Install(); }
  fs::path DatFile() const { return Install() / "lib" / "mdetect" / "MDMonDat_1.dat"; }
  std::string Dat() const { return korv::test::ReadFileBytes(DatFile()); }
  void WriteDat(const std::string& utf8) {
    fs::create_directories(DatFile().parent_path());
    korv::test::WriteFileBytes(DatFile(), Cp932(utf8));
  }
  // The window as the program makes it; the program's end is recorded.
  TfmMDMonMain* Open() {
    w_ = std::make_unique<TfmMDMonMain>();
    w_->EndProgram = [this](int code) { ended_ = code; };
    EXPECT_TRUE(w_->FormCreate());
    w_->show();
    EXPECT_TRUE(w_->FormShow());
    return w_.get();
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<TfmMDMonMain> w_;
  int ended_ = -1;
};

// The definition sections' drawn names in order of appearance as "S1", "S2"...
inline std::string Normalized(const std::string& bytes) {
  std::string s = bytes;
  std::smatch m;
  std::vector<std::string> names;
  std::regex sec("\\[([0-9]{4})\\]");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), sec); it != std::sregex_iterator(); ++it)
    if (std::find(names.begin(), names.end(), (*it)[1].str()) == names.end()) names.push_back((*it)[1].str());
  for (size_t i = 0; i < names.size(); ++i) {
    s = std::regex_replace(s, std::regex("\\[" + names[i] + "\\]"), "[S" + std::to_string(i + 1) + "]");
    s = std::regex_replace(s, std::regex("," + names[i] + ","), ",S" + std::to_string(i + 1) + ",");
  }
  return s;
}

// KORV_WRITE_FIXTURES=1 records what a run wrote as the fixture (reviewed by
// hand before it is committed).
inline std::string Fixture(const std::string& name, const std::string& got) {
  const fs::path p = kData / name;
  if (const char* w = std::getenv("KORV_WRITE_FIXTURES"); w && *w == '1') korv::test::WriteFileBytes(p, got);
  return korv::test::ReadFileBytes(p);
}

using formstest::OnNextModal;

}  // namespace motionguitest
