// The file monitor against its bare limits, in one run:
//
// 1. Snapshot cycle: one snapshot and creation search of a tree of N files
//    (sub-folders, nothing new) beside `find <tree> -type f -printf` of the
//    same facts (size, times, path) on the same tree.
// 2. Hit to request: a file written, one check cycle, until the mail
//    request has arrived on the command queue pipe; beside the bare
//    hand-over of a command of the same shape on that pipe.
//
// Usage: bench_filemon [files (100000)] [rounds (5)] [latency samples (50)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmdqueue.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvfilemon/filemon.h"
#include "queue_standin.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace korv::filemon;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string out;
  for (char c : korv::codec::TextToCp932(utf8)) {
    if (c == '\n') out += '\r';
    out += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, out);
}

void Key(const std::string& sub, const std::string& name, const std::string& value) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k) == korv::reg::Status::Ok)
    k->SetString(name, value);
}
void Key(const std::string& sub, const std::string& name, uint32_t value) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k) == korv::reg::Status::Ok)
    k->SetDword(name, value);
}

int RunFind(const fs::path& tree, const fs::path& out) {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  auto p = korv::Process::Spawn({"find", tree.string(), "-type", "f", "-printf", "%s %T@ %C@ %A@ %m %p\\n"}, o);
  if (!p) return -1;
  auto st = p->Wait(600000);
  return st ? st->ShellCode() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int samples = argc > 3 ? std::atoi(argv[3]) : 50;
  korv::test::TempInstallation inst;
  const fs::path install = inst.Install();
  for (const char* d : {"temp", "record", "log", "data/Template", "service/lib/FileMon"})
    fs::create_directories(install / d);

  // A tree of 100 folders of files each, one level of sub-folders.
  const fs::path tree = install / "tree";
  const int perFolder = std::max(1, files / 100);
  std::printf("building a tree of %d files...\n", perFolder * 100);
  std::fflush(stdout);
  for (int d = 0; d < 100; ++d) {
    const fs::path dir = tree / ("d" + std::to_string(d / 10)) / ("s" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < perFolder; ++f) korv::test::WriteFileBytes(dir / ("file" + std::to_string(f) + ".dat"), "x");
  }

  Key("Config", "Fmon_TryOpenCnt", 1u);
  Key("Config", "Fmon_TryOpenInterval", 0u);
  Key("Setting\\CustomFile\\FlmonMAIL", "CustomFileName", "data\\Template\\mail.txt");
  WriteCp932(install / "data/Template/mail.txt", "hit ~FMonFile~\n");
  const fs::path watch = install / "watch";
  fs::create_directories(watch);
  WriteCp932(install / "service/lib/FileMon/FileMon.dat",
             "[tree]\nId=tree\nFileMonType=0\nFileCount=1\nMonFile0=520,0," + (tree / "*.*").string() +
                 ",0,,,,1\n"
                 "[hit]\nId=hit\nFileMonType=0\nFileCount=1\nMonFile0=520,0," + (watch / "*.*").string() +
                 ",0\nUseMail=1\nMailAddr=ops@example.org\n");

  CKorvLogFile debugLog("System", "fmondbg.log", true);
  CKorvLogFile opLog("FlMon", nullptr, false);
  CKorvLogFile backupLog("FlMonBackup", nullptr, false);
  FileMonContext ctx;
  ctx.installPath = install.string();
  ctx.debugLog = &debugLog;
  ctx.operationLog = &opLog;
  ctx.backupLog = &backupLog;
  ctx.computerName = "bench";
  CKorvFMonGroupList list(ctx);
  list.Load();
  if (list.m_groups.size() != 2) {
    std::fprintf(stderr, "groups not loaded\n");
    return 1;
  }

  // 1. Snapshot cycles, alternating with find so that both see the same cache.
  CKorvFMonEntry& entry = *list.m_groups[0]->m_entries[0];
  entry.TakeSnapshot(kCreate, list);
  std::vector<double> ours, theirs;
  size_t listed = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    entry.TakeSnapshot(kCreate, list);
    std::vector<CKorvFileStatus> hits;
    FindCreated(entry, hits, list, ctx);
    ours.push_back(Ms(Clock::now() - t0));
    listed = entry.current.size();
    if (!hits.empty()) std::fprintf(stderr, "unexpected hits: %zu\n", hits.size());
    t0 = Clock::now();
    if (RunFind(tree, inst.Base() / "find.out") != 0) {
      std::fprintf(stderr, "find failed\n");
      return 1;
    }
    theirs.push_back(Ms(Clock::now() - t0));
  }
  const double a = Median(ours), b = Median(theirs);
  std::printf("snapshot cycle of %zu files: %.1f ms (median of %d); find -printf: %.1f ms; ratio %.2f (goal <= 1.5)\n",
              listed, a, rounds, b, a / b);

  // 2. Hit to request.
  korv::montest::QueueStandIn queue;
  if (!queue.Ok()) {
    std::fprintf(stderr, "no queue pipe\n");
    return 1;
  }
  CKorvFMonGroup& hitGroup = *list.m_groups[1];
  hitGroup.m_entries[0]->TakeSnapshot(kCreate, list);
  CKorvRecord record("FileMon", {}, korv::stats::MonitorRecordField);
  std::vector<double> hitMs, bareMs;
  for (int i = 0; i < samples; ++i) {
    const size_t before = queue.Commands().size();
    const auto t0 = Clock::now();
    korv::test::WriteFileBytes(watch / ("hit" + std::to_string(i) + ".txt"), "report\r\n");
    bool handled = true;
    CheckCycle(hitGroup, record, handled, false);
    if (!queue.WaitCount(before + 1)) {
      std::fprintf(stderr, "request %d did not arrive\n", i);
      return 1;
    }
    hitMs.push_back(Ms(Clock::now() - t0));
    // The bare hand-over of a command of the same shape.
    korv::cmdqueue::Command c = queue.Commands().back();
    const auto t1 = Clock::now();
    if (!korv::cmdqueue::Put(c) || !queue.WaitCount(before + 2)) {
      std::fprintf(stderr, "bare hand-over %d failed\n", i);
      return 1;
    }
    bareMs.push_back(Ms(Clock::now() - t1));
    for (auto& e : fs::directory_iterator(install / "temp")) fs::remove(e.path());
  }
  const double h = Median(hitMs), q = Median(bareMs);
  std::printf("hit to request: %.2f ms (median of %d); bare command-queue hand-over: %.2f ms; ratio %.1f\n", h, samples,
              q, h / q);
  return 0;
}
