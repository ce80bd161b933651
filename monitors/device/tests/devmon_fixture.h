// The device monitor's tests: a fresh installation with the monitor's
// folders, its logs open, and helpers for DevMon.dat, the registry and the
// files the monitor writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdevmon/common.h"
#include "logcore.h"

namespace devmontest {

namespace fs = std::filesystem;

class DevMonTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    for (const char* d : {"service/lib/DevMon", "service/Temp", "service/data/Template", "service/lib/calender",
                          "program", "Record", "data"})
      fs::create_directories(Install() / d);
    auto& p = korv::devmon::Proc();
    p.installPath = Install().string();
    p.restartStart = false;
    p.restartRequest = false;
    p.debugLog = LogOpen("System", "DevMonDbg.log");
    p.messageLog = LogOpen("DevMon", nullptr);
  }
  void TearDown() override {
    auto& p = korv::devmon::Proc();
    LogClose(p.debugLog);
    LogClose(p.messageLog);
    p.debugLog = p.messageLog = nullptr;
    KorvTest::TearDown();
  }
  static void Write(const fs::path& p, const std::string& utf8) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << korv::codec::TextToCp932(utf8);
  }
  static std::string Read(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  fs::path Lib() const { return Install() / "service/lib/DevMon"; }
  std::string DebugLog() const { return Read(korv::logcore::LogFilePath("System", "DevMonDbg.log")); }
  std::string MessageLog() const { return Read(korv::logcore::LogFilePath("DevMon")); }
  std::string StatusFile() const { return Read(Lib() / "DevMon_Status.dat"); }
  static void Dword(const std::string& sub, const std::string& name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetDword(name, v);
  }
  static void Str(const std::string& sub, const std::string& name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetString(name, v);
  }
  // Records of a kind on: daily files "<kind>_<date>.csv" in <install>/Record.
  void RecordsOn(const std::string& kind, int numberType = 0) {
    ASSERT_TRUE(korv::test::RecordsOn(kind, 1, static_cast<uint32_t>(numberType)));
  }
  // Every record line of the kind (the text after the date and time).
  std::vector<std::string> Records(const std::string& kind) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      if (e.path().filename().string().rfind(kind + "_", 0) != 0) continue;
      const std::string t = Read(e.path());
      size_t b = 0;
      for (size_t f; (f = t.find("\r\n", b)) != std::string::npos; b = f + 2)
        if (f - b > 20) out.push_back(t.substr(b + 20, f - b - 20));
    }
    return out;
  }
  // Files left in the temporary folder.
  size_t TempFiles() const {
    size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "service/Temp", ec)) n += e.is_regular_file();
    return n;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
  }
};

}  // namespace devmontest
