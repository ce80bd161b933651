// The message monitor tests' installation: MsgMon.dat, record settings,
// custom message files, logs and record files.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csvread.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvmsgmon/msgmon.h"

namespace msgmontest {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class MsgMonTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    for (const char* d : {"temp", "program", "service/lib/MsgMon", "data/Template", "record", "watch"})
      fs::create_directories(Install() / d);
    for (const char* kind : {"MsgMon", "EvlMon"}) ASSERT_TRUE(korv::test::RecordsOn(kind));
    Custom("MsgmonMAIL", "msgmail.txt", "~MsgMonFileName~|~MsgMonFindLine~|~MsgMonFindString~\n");
    Custom("EvlmonMAIL", "evlmail.txt", "~EventLogKind~|~EventLogSource~|~EventLogType~|~EventLogMessageStr~\n");
    debug_ = std::make_unique<CKorvLogFile>("System", "mmondbg.log", true);
    op_ = std::make_unique<CKorvLogFile>("MsgMon", nullptr, false);
    ctx_.installPath = Install().string();
    ctx_.debugLog = debug_.get();
    ctx_.operationLog = op_.get();
  }
  void TearDown() override {
    StopService();
    debug_.reset();
    op_.reset();
    KorvTest::TearDown();
  }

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
  // The operator's own text, one line of the words a case checks filled in.
  void Custom(const std::string& kind, const std::string& file, const std::string& text) {
    ASSERT_TRUE(korv::test::OwnMessageText(Install(), kind, file, text));
  }
  fs::path Dat() const { return Install() / "service/lib/MsgMon/MsgMon.dat"; }
  void WriteDat(const std::string& text) { WriteCp932(Dat(), text); }
  std::unique_ptr<korv::msgmon::CKorvMsgMonSetting> Load() {
    auto s = std::make_unique<korv::msgmon::CKorvMsgMonSetting>(ctx_);
    s->Load();
    return s;
  }
  std::string OpLog() const { return ReadUtf8(Install() / "log" / "MsgMon.log"); }
  std::string DebugLog() const { return ReadUtf8(Install() / "log" / "mmondbg.log"); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::vector<Strings> Records(const std::string& kind) const {
    std::vector<Strings> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Install() / "Record", ec)) {
      if (e.path().filename().string().rfind(kind + "_", 0) != 0) continue;
      auto text = korvstats_test::DecodeCp932WithIconv(e.path());
      auto rows = korvstats_test::ParseCsv(text.value_or(""));
      if (rows && !rows->empty()) out.insert(out.end(), rows->begin() + 1, rows->end());
    }
    return out;
  }

  void StartService(const std::string& journalDir = {}) {
    stop_ = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
    ASSERT_TRUE(stop_);
    if (!journalDir.empty()) ::setenv("KORVANE_JOURNAL_DIR", journalDir.c_str(), 1);
    korv::SpawnOptions opt;
    proc_ = korv::Process::Spawn({korv::test::BuiltProgram("msgmonsvc").string()}, opt);
    ASSERT_TRUE(proc_);
  }
  void StopService() {
    if (!proc_) return;
    stop_->Set();
    auto st = proc_->Wait(20000);
    EXPECT_TRUE(st && st->ShellCode() == 0);
    proc_.reset();
  }
  bool WaitLog(const std::string& what, size_t n, int seconds = 15) {
    return korv::test::WaitFor([&] { return Count(OpLog(), what) >= n; }, std::chrono::seconds(seconds));
  }

  korv::msgmon::MsgMonContext ctx_;
  std::unique_ptr<CKorvLogFile> debug_, op_;
  std::unique_ptr<korv::NamedEvent> stop_;
  std::unique_ptr<korv::Process> proc_;
};

// A monitor reading journal files of its own directory.
class JournalMsgMonTest : public MsgMonTest {
 protected:
  // One entry of the journal export format.
  static std::string Entry(uint64_t usec, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string e = "__REALTIME_TIMESTAMP=" + std::to_string(usec) + "\n__MONOTONIC_TIMESTAMP=" +
                    std::to_string(usec % 1000000000) + "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n";
    for (const auto& [k, v] : fields) e += k + "=" + v + "\n";
    return e + "\n";
  }
  // Turns export text into a journal file of the directory.
  void WriteJournal(const std::string& name, const std::string& exportText) {
    const fs::path in = Install() / "watch" / (name + ".export");
    korv::test::WriteFileBytes(in, exportText);
    const fs::path tmp = Install() / "watch" / (name + ".journal");
    korv::SpawnOptions opt;
    opt.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn({kRemote, "--output=" + tmp.string(), in.string()}, opt);
    ASSERT_TRUE(p);
    auto st = p->Wait(20000);
    ASSERT_TRUE(st && st->ShellCode() == 0);
    // Appear in the watched directory whole.
    fs::rename(tmp, dir_ / (name + ".journal"));
  }
  static constexpr const char* kRemote = "/lib/systemd/systemd-journal-remote";
  fs::path dir_;
};

}  // namespace msgmontest
