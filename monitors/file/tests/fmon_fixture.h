// The file monitor tests' installation: FileMon.dat, the registry settings,
// the logs and the record files, and the group list loaded in-process.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csvread.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvfilemon/filemon.h"

namespace fmontest {

namespace fs = std::filesystem;

class FileMonTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    for (const char* d : {"temp", "program", "service/lib/FileMon", "service/lib/calender", "data/Template", "watch"})
      fs::create_directories(Install() / d);
    Config("Fmon_TryOpenCnt", 2);
    Config("Fmon_TryOpenInterval", 50);
    Record("FileMon");
    Record("FlMonBackup");
  }
  void TearDown() override {
    list_.reset();
    debug_.reset();
    op_.reset();
    backup_.reset();
    KorvTest::TearDown();
  }

  // A product text file: CP932 with CR LF.
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string out;
    for (char c : korv::codec::TextToCp932(utf8)) {
      if (c == '\n') out += '\r';
      out += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, out);
  }
  static std::string ReadUtf8(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  void WriteDat(const std::string& text) { WriteCp932(Install() / "service/lib/FileMon/FileMon.dat", text); }
  fs::path Watch() const { return Install() / "watch"; }

  static void Key(const std::string& sub, const std::string& name, uint32_t value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetDword(name, value);
  }
  static void KeyText(const std::string& sub, const std::string& name, const std::string& value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    k->SetString(name, value);
  }
  static void Config(const std::string& name, uint32_t value) { Key("Config", name, value); }
  void Record(const std::string& kind) {
    if (korv::test::RecordsOn(kind)) return;
    // A kind the installation does not list: the test's own, in the same folder.
    Key("Setting\\Record\\" + kind, "CycleType", 1);
    KeyText("Setting\\Record\\" + kind, "FolderPath", (Install() / "Record").string());
    KeyText("Setting\\Record\\" + kind, "PrefixName", kind + "_");
  }
  // A customised message file of a kind.
  // The operator's own text, one line of the words a case checks filled in.
  void Custom(const std::string& kind, const std::string& file, const std::string& text) {
    ASSERT_TRUE(korv::test::OwnMessageText(Install(), kind, file, text));
  }

  // The context and the group list as the service builds them.
  void Load() {
    debug_ = std::make_unique<CKorvLogFile>("System", "fmondbg.log", true);
    op_ = std::make_unique<CKorvLogFile>("FlMon", nullptr, false);
    backup_ = std::make_unique<CKorvLogFile>("FlMonBackup", nullptr, false);
    ctx_.installPath = Install().string();
    ctx_.debugLog = debug_.get();
    ctx_.operationLog = op_.get();
    ctx_.backupLog = backup_.get();
    ctx_.computerName = "testhost";
    ctx_.ownAddress = "127.0.0.1";
    ctx_.agentPort = "35000";
    list_ = std::make_unique<korv::filemon::CKorvFMonGroupList>(ctx_);
    list_->Load();
  }
  korv::filemon::CKorvFMonGroup& Group(size_t i = 0) { return *list_->m_groups.at(i); }

  std::string OpLog() const { return ReadUtf8(Install() / "log" / "FlMon.log"); }
  std::string DebugLog() const { return ReadUtf8(Install() / "log" / "fmondbg.log"); }
  std::string BackupLog() const { return ReadUtf8(Install() / "log" / "FlMonBackup.log"); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // The rows of a kind's record files (the header row dropped), decoded
  // by iconv and read as CSV.
  std::vector<std::vector<std::string>> Records(const std::string& kind) const {
    std::vector<std::vector<std::string>> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      if (e.path().filename().string().rfind(kind + "_", 0) != 0) continue;
      auto text = korvstats_test::DecodeCp932WithIconv(e.path());
      EXPECT_TRUE(text);
      auto rows = korvstats_test::ParseCsv(text.value_or(""));
      EXPECT_TRUE(rows);
      if (rows && !rows->empty()) out.insert(out.end(), rows->begin() + 1, rows->end());
    }
    return out;
  }

  static void Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, bytes);
  }
  // Sets the last-write time (seconds from now).
  static void Age(const fs::path& p, int secondsFromNow) {
    struct timeval tv[2];
    ::gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec += secondsFromNow;
    tv[1] = tv[0];
    ::lutimes(p.c_str(), tv);
  }

  korv::filemon::FileMonContext ctx_;
  std::unique_ptr<CKorvLogFile> debug_, op_, backup_;
  std::unique_ptr<korv::filemon::CKorvFMonGroupList> list_;
};

}  // namespace fmontest
