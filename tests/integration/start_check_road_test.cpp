// The start of the real service tree on an installation korvinit made that
// ran once, with each file the start reads damaged in turn: missing, empty,
// a folder, cut to half, 4 KB of garbage. Which files those are is not a
// list of this test's: the test traces a start of that installation
// (strace, every openat) and takes every file it read. After each damage a
// dialcmd request goes in, and the case ends one of three ways: the service
// mails it (an SMTP sink on the installation's mail server port), having
// made anew and named what it found; or the start ends with a line naming
// the file on the terminal and in Message.log, and the request gets no
// receipt. Files that one row of the start check's table holds are damaged
// together (they share their reader and what their damage means).
//
// Every case runs on a copy of that installation, mounted in its place in a
// mount and network namespace of its own: the paths the installation holds
// stay true, and every case has the installation's own ports.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/startcheck.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"

namespace fs = std::filesystem;
namespace sc = korv::startcheck;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using namespace std::chrono_literals;

namespace {

// The mail server of korvinit's first-run settings.
constexpr int kInstalledSmtpPort = 2525;
// Cases run side by side.
constexpr size_t kSideBySide = 6;

std::string FromCp932(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::codec::TextFromCp932(ReadFileBytes(p)) : std::string();
}

// What a start says of a request whose attempt is on record as failed: it
// waits for its net's next try, minutes away.
const char* const kSaidToWait[] = {"への前回の通知は失敗として記録済みです。ネットの次の通知(", "への通知が失敗しました。"};
size_t SaidToWait(const std::string& messages) {
  size_t n = 0;
  for (const char* said : kSaidToWait)
    for (size_t at = messages.find(said); at != std::string::npos; at = messages.find(said, at + 1)) ++n;
  return n;
}

// What a run of the service tree in its namespaces gave.
struct TreeRun {
  bool running = false;   // the wrapper said "running"
  int wrapperCode = -1;   // its exit code once stopped (or ended by itself)
  int dialcmdCode = -1;   // -1: not run
  size_t mails = 0;
  std::string terminal;   // what the wrapper's terminal showed (the tree's standard error)
  std::string dialcmdOut;
};

// One start of the service tree: korvanesvc as its unit starts it, a
// dialcmd request once it runs (request: the text's subject), the mail
// waited for, then an orderly stop. In the calling process, which has a
// network namespace of its own.
TreeRun RunTree(const fs::path& install, const fs::path& work, const std::string& request, size_t want = 1) {
  TreeRun run;
  fs::create_directories(work);
  auto sink = korv::test::SmtpSink::StartOnPort(work / "sink", kInstalledSmtpPort);
  if (!sink) return run;
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(work / "terminal.txt", true);
  opt.stderrSpec = korv::StdioSpec::ToFile(work / "terminal.txt", true);
  const fs::path messageLog = install / "log" / "Message.log";
  const size_t logFrom = FromCp932(messageLog).size();
  auto svc = korv::Process::Spawn({(install / "program" / "korvanesvc").string(), "001"}, opt);
  if (!svc) return run;
  auto term = [&] { return ReadFileBytes(work / "terminal.txt"); };
  (void)WaitFor([&] { return term().find("korvanesvc: running") != std::string::npos || !svc->IsRunning(); }, 90s);
  run.running = term().find("korvanesvc: running") != std::string::npos;
  const fs::path msg = install / "temp" / "startcheck.txt";
  korv::test::WriteFileBytes(msg, "Subject: " + request + "\n\n" + request + "\n");
  korv::SpawnOptions dopt;
  dopt.stdoutSpec = korv::StdioSpec::ToFile(work / "dialcmd.txt", true);
  dopt.stderrSpec = korv::StdioSpec::ToFile(work / "dialcmd.txt", true);
  if (auto d = korv::Process::Spawn({(install / "program" / "dialcmd").string(), "-ni", "001/0001", "-fm", msg.string()},
                                    dopt)) {
    const auto st = d->Wait(60000);
    run.dialcmdCode = st ? st->ShellCode() : -2;
  }
  run.dialcmdOut = ReadFileBytes(work / "dialcmd.txt");
  // Every mail wanted, or each one missing said to wait for its net's next
  // try (no use waiting on for it), then a moment for any mail sent twice.
  if (run.dialcmdCode == 0) {
    (void)WaitFor(
        [&] {
          const size_t got = sink->Messages().size();
          if (got >= want || want == 1) return got >= want;
          const std::string log = FromCp932(messageLog);
          return got + SaidToWait(log.size() > logFrom ? log.substr(logFrom) : std::string()) >= want;
        },
        30s);
    run.mails = sink->Messages().size();
  }
  if (want > 1) {
    std::this_thread::sleep_for(2s);
    run.mails = sink->Messages().size();
  }
  // A stop right after the relay took a mail may come before the service
  // heard its answer: the next start (of a copy) would then be in doubt
  // about it. Each mailed one's end is waited for.
  (void)WaitFor(
      [&] {
        const std::string log = FromCp932(messageLog);
        const std::string fresh = log.size() > logFrom ? log.substr(logFrom) : std::string();
        size_t ended = 0;
        for (size_t at = fresh.find("ネットの通知を終了しました"); at != std::string::npos;
             at = fresh.find("ネットの通知を終了しました", at + 1))
          ++ended;
        return ended >= run.mails;
      },
      10s);
  if (svc->IsRunning()) svc->Kill(SIGTERM);
  const auto st = svc->Wait(90000);
  if (!st) svc->Terminate(1000, SIGKILL);
  run.wrapperCode = st ? st->ShellCode() : -3;
  run.terminal = term();
  return run;
}

void WriteRun(const fs::path& file, const TreeRun& r) {
  std::ofstream out(file, std::ios::binary);
  out << r.running << "\n" << r.wrapperCode << "\n" << r.dialcmdCode << "\n" << r.mails << "\n";
}

TreeRun ReadRun(const fs::path& file, const fs::path& work) {
  TreeRun r;
  std::ifstream in(file, std::ios::binary);
  in >> r.running >> r.wrapperCode >> r.dialcmdCode >> r.mails;
  r.terminal = ReadFileBytes(work / "terminal.txt");
  r.dialcmdOut = ReadFileBytes(work / "dialcmd.txt");
  return r;
}

// In a child with namespaces of its own (a copy mounted over the
// installation's base folder when copy is given): body's exit code.
korv::test::Child InNamespaces(const fs::path& base, const fs::path& copy, const std::function<int()>& body) {
  return korv::test::ForkChild([=] {
    if (!copy.empty()) {
      if (::unshare(CLONE_NEWNS) != 0) return 90;
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 91;
      if (::mount(copy.c_str(), base.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return 92;
    }
    if (!devsim::EnterPrivateNetns()) return 93;
    return body();
  });
}

// A file the start read, relative to its base.
struct Read {
  sc::Base base;
  std::string relative;
  bool operator<(const Read& o) const { return std::tie(base, relative) < std::tie(o.base, o.relative); }
};

// What the trace shows the start opening to read (openat without write,
// create or truncate), up to the moment the wrapper said it runs.
std::set<Read> ReadsOf(const fs::path& trace, const fs::path& sysroot, const fs::path& install, double until) {
  std::set<Read> out;
  std::ifstream in(trace);
  std::string line;
  std::map<std::string, std::string> unfinished;  // pid -> the call's first part
  static const std::regex call(R"(^(\d+)\s+([\d.]+)\s+openat\((.*)$)");
  static const std::regex resumed(R"(^(\d+)\s+([\d.]+)\s+<\.\.\. openat resumed>(.*)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    std::string pid, args;
    double at = 0;
    if (std::regex_match(line, m, call)) {
      pid = m[1];
      at = std::stod(m[2]);
      args = m[3];
      if (args.find("<unfinished ...>") != std::string::npos) {
        unfinished[pid] = args.substr(0, args.find("<unfinished"));
        continue;
      }
    } else if (std::regex_match(line, m, resumed)) {
      pid = m[1];
      at = std::stod(m[2]);
      args = unfinished[pid] + std::string(m[3]);
      unfinished.erase(pid);
    } else {
      continue;
    }
    if (at > until) continue;
    const size_t q1 = args.find('"'), q2 = args.find('"', q1 + 1);
    if (q1 == std::string::npos || q2 == std::string::npos) continue;
    const std::string path = args.substr(q1 + 1, q2 - q1 - 1);
    const std::string rest = args.substr(q2 + 1);
    if (rest.find("O_WRONLY") != std::string::npos || rest.find("O_TRUNC") != std::string::npos ||
        rest.find("O_DIRECTORY") != std::string::npos || rest.find("= -1") != std::string::npos)
      continue;
    const fs::path p(path);
    for (const auto& [base, folder] : {std::pair{sc::Base::SysRoot, sysroot}, std::pair{sc::Base::Install, install}}) {
      const std::string rel = p.lexically_relative(folder).generic_string();
      if (rel.empty() || rel.rfind("..", 0) == 0) continue;
      out.insert({base, rel});
      break;
    }
  }
  return out;
}

// Files damaged by this test: those a start reads as data. Left out (their
// rows are still held to): the programs, the logs (written, not read), the
// system root's stand-ins of named objects, pipes and locks (made by each
// start), and work files of a moment (a leading dot, a ".new" or ".tmp").
bool Damaged(const Read& r, const fs::path& path) {
  // Folders (opened to sync them) and the names of a moment are no files of
  // the installation's.
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  const std::string name = fs::path(r.relative).filename().string();
  if (name.empty() || name[0] == '.' || name.find(".tmp") != std::string::npos ||
      (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0))
    return false;
  if (r.base == sc::Base::SysRoot)
    return r.relative.find('/') == std::string::npos;  // objects/, pipes/, run/, log/ ...
  for (const char* skip : {"program/", "log/", "temp/", "service/Temp/"})
    if (r.relative.rfind(skip, 0) == 0) return false;
  return true;
}

enum class Kind { Missing, Empty, Folder, Cut, Garbage };
const char* KindName(Kind k) {
  switch (k) {
    case Kind::Missing: return "missing";
    case Kind::Empty: return "empty";
    case Kind::Folder: return "a folder";
    case Kind::Cut: return "cut to half";
    case Kind::Garbage: return "garbage";
  }
  return "";
}

void Damage(const fs::path& file, Kind kind, std::mt19937& random) {
  std::error_code ec;
  switch (kind) {
    case Kind::Missing:
      fs::remove_all(file, ec);
      break;
    case Kind::Empty:
      fs::remove_all(file, ec);
      korv::test::WriteFileBytes(file, "");
      break;
    case Kind::Folder:
      fs::remove_all(file, ec);
      fs::create_directories(file / "in-the-way");
      break;
    case Kind::Cut:
      fs::resize_file(file, fs::file_size(file, ec) / 2, ec);
      break;
    case Kind::Garbage: {
      std::string bytes(4096, '\0');
      for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
      fs::remove_all(file, ec);
      korv::test::WriteFileBytes(file, bytes);
      break;
    }
  }
}

// Cases run kSideBySide at a time: start(i) begins case i (false: stop
// here), finish(i) waits for it and judges it, in the order they began.
void SideBySide(size_t count, const std::function<bool(size_t)>& start, const std::function<void(size_t)>& finish) {
  size_t next = 0, done = 0;
  std::vector<size_t> running;
  while (done < count) {
    while (running.size() < kSideBySide && next < count) {
      if (!start(next)) return;
      running.push_back(next++);
    }
    const size_t i = running.front();
    running.erase(running.begin());
    finish(i);
    ++done;
  }
}

// An installation korvinit made, and a scratch folder beside its base
// folder (a case's copy is mounted over the base).
class StartRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    base_ = inst_->Base();
    scratch_ = base_.string() + "-cases";
    fs::create_directories(scratch_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
    KorvTest::TearDown();
  }
  std::string Log(const std::string& name) const { return FromCp932(Install() / "log" / name); }
  // A run of the tree in a network namespace of its own; before starts a
  // process of the namespace's that lives through the run (one holding a port).
  using Before = std::function<std::unique_ptr<korv::Process>(const fs::path&)>;
  TreeRun RunInNamespace(const std::string& name, const Before& before = {}) {
    const fs::path work = scratch_ / name;
    fs::create_directories(work);
    auto child = InNamespaces(base_, {}, [&] {
      std::unique_ptr<korv::Process> beside = before ? before(work) : nullptr;
      WriteRun(work / "run.txt", RunTree(Install(), work, "start road: " + name));
      if (beside) beside->Terminate(1000, SIGKILL);
      return 0;
    });
    EXPECT_EQ(korv::test::WaitChild(child, 240s), 0);
    return ReadRun(work / "run.txt", work);
  }

  fs::path base_, scratch_;
};

class StartCheckRoad : public StartRoad {
 protected:
  void SetUp() override {
    StartRoad::SetUp();
    if (HasFatalFailure()) return;
    // The installation runs once, mailing a request; then a start of it is traced.
    const fs::path once = scratch_ / "once";
    auto first = InNamespaces(base_, {}, [&] {
      WriteRun(once / "run.txt", RunTree(Install(), once, "start check: the first run"));
      return 0;
    });
    ASSERT_EQ(korv::test::WaitChild(first, 240s), 0);
    const TreeRun r = ReadRun(once / "run.txt", once);
    ASSERT_TRUE(r.running && r.mails == 1) << r.terminal << r.dialcmdOut;
    const fs::path traced = scratch_ / "traced";
    auto trace = InNamespaces(base_, {}, [&] { return TraceAStart(traced) ? 0 : 1; });
    ASSERT_EQ(korv::test::WaitChild(trace, 240s), 0) << ReadFileBytes(traced / "terminal.txt");
    const double until = std::stod(ReadFileBytes(traced / "running.at"));
    reads_ = ReadsOf(traced / "trace.txt", SysRoot(), Install(), until);
    ASSERT_GT(reads_.size(), 20u);
    messageLog_ = FromCp932(Install() / "log" / "Message.log");
  }

  // A start under strace until it runs, then its stop; the time it said it runs.
  bool TraceAStart(const fs::path& work) {
    fs::create_directories(work);
    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(work / "terminal.txt", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(work / "terminal.txt", true);
    auto strace = korv::Process::Spawn({"strace", "-f", "-ttt", "-qq", "-e", "trace=openat", "-o",
                                        (work / "trace.txt").string(), (Install() / "program" / "korvanesvc").string(),
                                        "001"},
                                       opt);
    if (!strace) return false;
    const bool ran = WaitFor([&] { return ReadFileBytes(work / "terminal.txt").find("korvanesvc: running") !=
                                          std::string::npos; },
                             120s);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    korv::test::WriteFileBytes(work / "running.at",
                               std::to_string(std::chrono::duration<double>(now).count()));
    // The wrapper is strace's child.
    const std::string children = ReadFileBytes("/proc/" + std::to_string(strace->Pid()) + "/task/" +
                                               std::to_string(strace->Pid()) + "/children");
    const pid_t wrapper = std::atoi(children.c_str());
    if (wrapper > 0) ::kill(wrapper, SIGTERM);
    if (!strace->Wait(90000)) strace->Terminate(1000, SIGKILL);
    return ran && wrapper > 0;
  }

  // Every file the start read is held by a row; those damaged are grouped by it.
  std::map<const sc::Row*, std::vector<Read>> Groups() {
    std::map<const sc::Row*, std::vector<Read>> groups;
    for (const Read& r : reads_) {
      const sc::Row* row = sc::RowOf(r.base, r.relative);
      EXPECT_NE(row, nullptr) << "the start reads " << r.relative << ", which no row of the start check holds";
      if (row && Damaged(r, PathOf(base_, r))) groups[row].push_back(r);
    }
    return groups;
  }

  fs::path PathOf(const fs::path& root, const Read& r) const {
    const fs::path base = r.base == sc::Base::SysRoot ? SysRoot() : Install();
    return root / base.lexically_relative(base_) / r.relative;
  }

  // Each group damaged so on its own copy, side by side; each case's
  // outcome held to what its row's meaning allows.
  void RunTable(Kind kind) {
    const auto groups = Groups();
    ASSERT_FALSE(HasFailure());
    // The rows a start of a new installation reads: its settings, the
    // service's copies and state, the registry.
    ASSERT_GE(groups.size(), 15u) << "files the start read: " << reads_.size();
    struct Case {
      const sc::Row* row;
      std::vector<Read> files;
      fs::path dir;
      korv::test::Child child;
    };
    std::vector<Case> cases;
    for (const auto& [row, files] : groups) cases.push_back({row, files, scratch_ / std::to_string(cases.size()), {}});
    std::mt19937 random(static_cast<unsigned>(cases.size()) * 7919u + static_cast<unsigned>(kind));
    auto start = [&](Case& c) {
      const fs::path copy = c.dir / "copy";
      fs::create_directories(copy);
      auto cp = korv::Process::Spawn({"cp", "-a", base_.string() + "/.", copy.string()});
      ASSERT_TRUE(cp);
      (void)cp->Wait(60000);
      ASSERT_TRUE(fs::exists(copy / "sysroot" / "registry.db"));
      for (const Read& r : c.files)
        if (kind != Kind::Cut || fs::is_regular_file(PathOf(copy, r))) Damage(PathOf(copy, r), kind, random);
      const fs::path work = c.dir / "work";
      const std::string request = "start check: " + std::string(c.row->pattern) + " " + KindName(kind);
      c.child = InNamespaces(base_, copy, [this, work, request] {
        WriteRun(work / "run.txt", RunTree(Install(), work, request));
        return 0;
      });
    };
    SideBySide(
        cases.size(),
        [&](size_t i) {
          start(cases[i]);
          return !HasFatalFailure();
        },
        [&](size_t i) {
          Case& c = cases[i];
          EXPECT_EQ(korv::test::WaitChild(c.child, 300s), 0);
          Judge(c.row, c.files, kind, c.dir);
          std::error_code ec;
          fs::remove_all(c.dir / "copy", ec);
        });
  }

  // What the case's row allows its outcome to be.
  void Judge(const sc::Row* row, const std::vector<Read>& files, Kind kind, const fs::path& dir) {
    const TreeRun r = ReadRun(dir / "work" / "run.txt", dir / "work");
    const std::string all = FromCp932(dir / "copy" / "Korvane" / "log" / "Message.log");
    const std::string messages = all.size() >= messageLog_.size() ? all.substr(messageLog_.size()) : all;
    std::string names;
    bool onTerminal = false, inMessages = false;
    for (const Read& f : files) {
      const std::string path = PathOf(base_, f).string();
      names += " " + f.relative;
      onTerminal = onTerminal || r.terminal.find(path) != std::string::npos;
      inMessages = inMessages || messages.find("[" + path + "]") != std::string::npos;
    }
    SCOPED_TRACE(std::string(row->pattern) + " (" + names + " ) " + KindName(kind) + "\n== terminal\n" + r.terminal +
                 "== dialcmd\n" + r.dialcmdOut + "== Message.log of the case\n" + messages);
    const bool mailed = r.running && r.dialcmdCode == 0 && r.mails == 1;
    // The registry's place is the system root's; Message.log's is in it.
    const bool refused = !r.running && r.wrapperCode != 0 && r.dialcmdCode != 0 && onTerminal &&
                         (row->base == sc::Base::SysRoot || inMessages);
    EXPECT_TRUE(mailed || refused) << "neither mailed nor refused with the file named";
    if (!r.running) {
      EXPECT_NE(r.dialcmdCode, 0) << "a receipt from a service that did not start";
    }
    // A setting the service needs, damaged so that no reader could take it
    // for a setting, always ends the start.
    if (row->meaning == sc::Meaning::Needed && (kind == Kind::Empty || kind == Kind::Folder || kind == Kind::Garbage)) {
      EXPECT_TRUE(refused);
    }
    // What the service makes anew it names when it had to.
    if (row->meaning == sc::Meaning::Rebuilt && kind == Kind::Folder) {
      EXPECT_TRUE(mailed && inMessages);
    }
    if (row->meaning == sc::Meaning::OneMedium && kind != Kind::Cut) {
      EXPECT_TRUE(mailed && inMessages);
    }
  }

  std::set<Read> reads_;
  std::string messageLog_;
};

TEST_F(StartCheckRoad, EachFileTheStartReadsMissing) { RunTable(Kind::Missing); }
TEST_F(StartCheckRoad, EachFileTheStartReadsEmpty) { RunTable(Kind::Empty); }
TEST_F(StartCheckRoad, EachFileTheStartReadsAFolder) { RunTable(Kind::Folder); }
TEST_F(StartCheckRoad, EachFileTheStartReadsCutToHalf) { RunTable(Kind::Cut); }
TEST_F(StartCheckRoad, EachFileTheStartReadsGarbage) { RunTable(Kind::Garbage); }

}  // namespace

namespace {

// The installation's agent port (network.dat [Common] PortNo of korvinit's
// first-run settings).
constexpr int kInstalledAgentPort = 35000;

// Another process holds the agent's port: the agent alone ends, with an
// exit code of its own, and the terminal and Message.log name the port and
// the process that holds it; the service says it runs without the agent
// and mails a request.
TEST_F(StartRoad, AnAgentPortHeldByAnotherProcessStopsTheAgentAloneAndSaysWhoHoldsIt) {
  pid_t holder = 0;
  const TreeRun r = RunInNamespace("port held", [&](const fs::path& work) -> std::unique_ptr<korv::Process> {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(work / "holder.txt", true);
    // Bound on every address, as the agent binds.
    auto hold = korv::Process::Spawn(
        {"/usr/bin/python3", "-c",
         "import socket, time\n"
         "s = socket.socket()\n"
         "s.bind(('0.0.0.0', " + std::to_string(kInstalledAgentPort) + "))\n"
         "s.listen()\n"
         "print('held', flush=True)\n"
         "time.sleep(600)\n"},
        o);
    if (!hold || !WaitFor([&] { return ReadFileBytes(work / "holder.txt") == "held\n"; }, 30s)) return nullptr;
    korv::test::WriteFileBytes(work / "holder.pid", std::to_string(hold->Pid()));
    return hold;
  });
  holder = std::atoi(ReadFileBytes(scratch_ / "port held" / "holder.pid").c_str());
  ASSERT_GT(holder, 0);
  const std::string who = "pid " + std::to_string(holder) + " (python3)";
  const std::string messages = Log("Message.log"), smain = Log("smain.log");
  SCOPED_TRACE("== terminal\n" + r.terminal + "== Message.log\n" + messages);
  EXPECT_TRUE(r.running);
  EXPECT_NE(r.terminal.find("korvanesvc: running (alertcore pid "), std::string::npos);
  EXPECT_NE(r.terminal.find("not running: agentsvc: its port is held by another process"), std::string::npos);
  // Named on the terminal (the agent's own line) and in Message.log, holder and all.
  const std::string port = "[" + std::to_string(kInstalledAgentPort) + "]";
  EXPECT_NE(r.terminal.find("agentsvc: メッセージエージェントは受信ポート" + port), std::string::npos);
  EXPECT_NE(r.terminal.find(who), std::string::npos);
  EXPECT_NE(messages.find("受信ポート" + port), std::string::npos);
  EXPECT_NE(messages.find(who), std::string::npos);
  // The agent ended with its own code, the service ran on and mailed.
  EXPECT_NE(smain.find("alertcore:agentsvc.exe rc=[4]"), std::string::npos) << smain;
  EXPECT_EQ(messages.find("[agentsvc]["), std::string::npos) << "the service was ended by the agent's end";
  EXPECT_EQ(r.dialcmdCode, 0) << r.dialcmdOut;
  EXPECT_EQ(r.mails, 1u);
  EXPECT_EQ(r.wrapperCode, 0);
}

// A net of the installation has a pager item and the pager's free-word
// table is gone: the daemon without a line cannot start (as the table's
// failure always ended it), Message.log names the file, and no request is
// taken: dialcmd is told and says so. Without the pager item the same
// start takes the table as empty and mails (the table test shows it).
TEST_F(StartRoad, WithoutThePagersTableAndAPagerItemNoRequestIsTakenAndTheRequesterIsTold) {
  // Non-default: a second net whose item pages the demo user, for a start
  // that needs the pager's table.
  ASSERT_TRUE(korv::test::AddNetEntries(Install(), "001", "0002", {"demo,1"}));
  const fs::path table = Install() / "lib" / "PokeBell" / "freeword.fwd";
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), fs::path("lib") / "PokeBell" / "freeword.fwd"));
  const TreeRun r = RunInNamespace("no table");
  const std::string messages = Log("Message.log");
  SCOPED_TRACE("== terminal\n" + r.terminal + "== dialcmd\n" + r.dialcmdOut + "== Message.log\n" + messages);
  EXPECT_TRUE(r.running);
  EXPECT_NE(r.terminal.find("not running: linedaemon NO_MODEM"), std::string::npos);
  EXPECT_NE(messages.find("ファイル[" + table.string() + "]がありません。ポケットベルの通知文を番号に置き換えられないため、"
                                                          "回線デーモン(NO_MODEM)を開始できません。"),
            std::string::npos);
  EXPECT_NE(messages.find("メールなどを通知する回線デーモンを開始できませんでした("), std::string::npos);
  EXPECT_NE(r.dialcmdCode, 0);
  EXPECT_NE(r.dialcmdOut.find("メールなどを通知する回線デーモンを開始できませんでした"), std::string::npos);
  EXPECT_NE(messages.find("回線デーモンを開始できなかったため、通知要求を受け付けませんでした。"), std::string::npos);
  EXPECT_EQ(r.mails, 0u);
}

// A first start of a new installation whose file system is full: the
// terminal and the journal name the file that could not be made and the
// file system that holds it, and the wrapper ends non-zero. The
// installation lies on a small tmpfs of the test's own (a mount namespace
// of its own), filled after korvinit made it; a private journald reads the
// journal back.
TEST_F(StartRoad, AFirstStartOnAFullFileSystemNamesTheFileAndTheFileSystem) {
  const fs::path full = scratch_ / "full", out = scratch_ / "journal.json", said = scratch_ / "said.txt";
  fs::create_directories(full);
  const std::string root = (full / "sysroot").string(), inst = (full / "Korvane").string();
  const std::string script =
      "mount -t tmpfs -o size=24m tmpfs '" + full.string() + "' && "
      "KORVANE_SYSROOT='" + root + "' '" + korv::test::BuiltProgram("korvinit").string() + "' create '" + inst +
      "' >/dev/null && "
      "{ dd if=/dev/zero of='" + full.string() + "/fill' bs=4k 2>/dev/null; true; } && "
      "exec '" + KORV_PRIVATE_JOURNAL + "' '" + out.string() + "' sh -c \"KORVANE_SYSROOT='" + root + "' '" + inst +
      "/program/korvanesvc' 001 2>'" + said.string() + "'\"";
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn({"unshare", "-m", "sh", "-c", script}, o);
  ASSERT_TRUE(p);
  const auto st = p->Wait(120000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 1);
  const std::string text = ReadFileBytes(said), journal = ReadFileBytes(out);
  // A file below the full root, the error, and the file system by its mount point and type.
  const std::regex named("korvanesvc: .*(" + full.string() + "/[^ :]+)[^:]*: No space left on device; file system " +
                         full.string() + " \\(tmpfs tmpfs\\): 0 bytes free of 25165824");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, named)) << text;
  EXPECT_NE(journal.find(std::string(m[1])), std::string::npos) << journal;
  EXPECT_NE(journal.find("file system " + full.string() + " (tmpfs tmpfs)"), std::string::npos) << journal;
}

}  // namespace

namespace {

// The service's own state files: each is read by its layer at the start.
// Relative to the installation folder.
const char* const kStateFiles[] = {
    "service/nrbjournal.dat",          "service/nrbnumbers.dat",        "service/NoticeStack/records.dat",
    "service/NoticeStack/records.copy", "service/korvinflight.dat",     "service/LineAnswers/ld1.dat",
    "service/Korvsreg.ini",            "service/lib/Network/network.dat", "service/NoticeStatus/nsstore.dat",
};

enum class StateDamage { Missing, Empty, Cut, Garbage, Folder, Link };
const char* StateDamageName(StateDamage d) {
  switch (d) {
    case StateDamage::Missing: return "missing";
    case StateDamage::Empty: return "empty";
    case StateDamage::Cut: return "cut to half";
    case StateDamage::Garbage: return "garbage";
    case StateDamage::Folder: return "a folder";
    case StateDamage::Link: return "a symbolic link to a copy elsewhere";
  }
  return "";
}

constexpr int kPending = 3;

// An installation korvinit made that ran once and stopped in order with
// three receipted requests waiting for their net's retry (no mail server
// listened then); each case damages one state file of it on a copy and
// starts the tree with a mail server: the start names the file and what it
// did on the terminal and in Message.log, every waiting request is mailed
// once, a new one too, and a link's target is never written.
class StateFileRoad : public StartRoad {
 protected:
  void SetUp() override {
    StartRoad::SetUp();
    if (HasFatalFailure()) return;
    const fs::path work = scratch_ / "pending";
    fs::create_directories(work);
    auto child = InNamespaces(base_, {}, [&] {
      korv::SpawnOptions opt;
      opt.stdoutSpec = korv::StdioSpec::ToFile(work / "terminal.txt", true);
      opt.stderrSpec = korv::StdioSpec::ToFile(work / "terminal.txt", true);
      auto svc = korv::Process::Spawn({(Install() / "program" / "korvanesvc").string(), "001"}, opt);
      if (!svc) return 1;
      if (!WaitFor([&] { return ReadFileBytes(work / "terminal.txt").find("korvanesvc: running") != std::string::npos; },
                   90s))
        return 2;
      for (int k = 0; k < kPending; ++k) {
        const fs::path msg = Install() / "temp" / ("pending" + std::to_string(k) + ".txt");
        korv::test::WriteFileBytes(msg, "Subject: pending " + std::to_string(k) + "\n\npending " + std::to_string(k) + "\n");
        auto d = korv::Process::Spawn({(Install() / "program" / "dialcmd").string(), "-ni", "001/0001", "-fm", msg.string()});
        if (!d) return 3;
        const auto st = d->Wait(60000);
        if (!st || st->ShellCode() != 0) return 4;
      }
      // Each failed (no server) and waits for its net's retry.
      if (!WaitFor([&] {
            const std::string m = FromCp932(Install() / "log" / "Message.log");
            size_t n = 0;
            for (size_t at = m.find("への通知が失敗しました"); at != std::string::npos; at = m.find("への通知が失敗しました", at + 1)) ++n;
            return n >= static_cast<size_t>(kPending);
          },
          90s))
        return 5;
      svc->Kill(SIGTERM);
      const auto st = svc->Wait(90000);
      return st && st->ShellCode() == 0 ? 0 : 6;
    });
    ASSERT_EQ(korv::test::WaitChild(child, 240s), 0) << ReadFileBytes(work / "terminal.txt")
                                                       << FromCp932(Install() / "log" / "Message.log");
    for (const char* rel : kStateFiles) ASSERT_TRUE(fs::is_regular_file(Install() / rel)) << rel;
    messageLog_ = FromCp932(Install() / "log" / "Message.log");
  }

  void Damage(const fs::path& file, StateDamage kind, const fs::path& elsewhere, std::mt19937& random) {
    std::error_code ec;
    switch (kind) {
      case StateDamage::Missing: return ::Damage(file, Kind::Missing, random);
      case StateDamage::Empty: return ::Damage(file, Kind::Empty, random);
      case StateDamage::Garbage: return ::Damage(file, Kind::Garbage, random);
      case StateDamage::Folder: return ::Damage(file, Kind::Folder, random);
      case StateDamage::Cut: {
        // Half of what it holds, inside a record: a store's places written
        // ahead are zeros (cutting them loses nothing), and one cut where
        // a record ends cannot be told from a shorter one. Inside a line
        // too: a text cut where a line ends reads as a shorter one
        // (docs/limitations.md).
        const std::string bytes = ReadFileBytes(file);
        const size_t held = bytes.find_last_not_of('\0') == std::string::npos ? 0 : bytes.find_last_not_of('\0') + 1;
        size_t at = held / 2 | 1;
        while (at > 1 && (bytes[at - 1] == '\n' || bytes[at - 1] == '\r')) --at;
        fs::resize_file(file, at, ec);
        return;
      }
      case StateDamage::Link:
        fs::copy_file(file, elsewhere, ec);
        fs::remove(file, ec);
        fs::create_symlink(elsewhere, file, ec);
        return;
    }
  }

  void RunStateTable(StateDamage kind) {
    struct Case {
      std::string rel;
      fs::path dir;
      korv::test::Child child;
    };
    std::vector<Case> cases;
    for (const char* rel : kStateFiles) cases.push_back({rel, scratch_ / ("state" + std::to_string(cases.size())), {}});
    std::mt19937 random(7919u + static_cast<unsigned>(kind));
    auto start = [&](Case& c) {
      const fs::path copy = c.dir / "copy";
      fs::create_directories(copy);
      auto cp = korv::Process::Spawn({"cp", "-a", base_.string() + "/.", copy.string()});
      ASSERT_TRUE(cp);
      (void)cp->Wait(60000);
      const fs::path file = copy / Install().lexically_relative(base_) / c.rel;
      Damage(file, kind, c.dir / "elsewhere", random);
      if (kind == StateDamage::Link) fs::copy_file(c.dir / "elsewhere", c.dir / "elsewhere.before");
      const fs::path work = c.dir / "work";
      const std::string request = "state: " + c.rel + " " + StateDamageName(kind);
      c.child = InNamespaces(base_, copy, [this, work, request] {
        WriteRun(work / "run.txt", RunTree(Install(), work, request, kPending + 1));
        return 0;
      });
    };
    SideBySide(
        cases.size(),
        [&](size_t i) {
          start(cases[i]);
          return !HasFatalFailure();
        },
        [&](size_t i) {
          Case& c = cases[i];
          EXPECT_EQ(korv::test::WaitChild(c.child, 300s), 0);
          Judge(c.rel, kind, c.dir);
          std::error_code ec;
          fs::remove_all(c.dir / "copy", ec);
        });
  }

  void Judge(const std::string& rel, StateDamage kind, const fs::path& dir) {
    const TreeRun r = ReadRun(dir / "work" / "run.txt", dir / "work");
    const std::string all = FromCp932(dir / "copy" / "Korvane" / "log" / "Message.log");
    const std::string messages = all.size() >= messageLog_.size() ? all.substr(messageLog_.size()) : all;
    const std::string path = (Install() / rel).string();
    SCOPED_TRACE(rel + " " + StateDamageName(kind) + "\n== terminal\n" + r.terminal + "== dialcmd\n" + r.dialcmdOut +
                 "== Message.log of the case\n" + messages);
    EXPECT_TRUE(r.running && r.dialcmdCode == 0) << "the start did not go on";
    // Every waiting request once, and the new one.
    std::map<std::string, int> got;
    std::error_code ec;
    for (auto& f : fs::directory_iterator(dir / "work" / "sink" / "spool", ec)) {
      if (f.path().extension() != ".eml") continue;
      const std::string mail = ReadFileBytes(f.path());
      for (int k = 0; k < kPending; ++k)
        if (mail.find("\r\npending " + std::to_string(k) + "\r\n") != std::string::npos) ++got["pending " + std::to_string(k)];
      if (mail.find("state: ") != std::string::npos) ++got["new"];
    }
    EXPECT_EQ(got["new"], 1);
    // The stack store's records come back from their copy (a link's target
    // is taken as it showed them).
    if (rel == "service/NoticeStack/records.dat" && kind != StateDamage::Link) {
      EXPECT_NE(messages.find("件の記録を戻しました"), std::string::npos) << "the records not taken from the copy";
    }
    // An entry whose attempt may have been out (no usable list of those in
    // flight, or net states made anew) goes again as that attempt: its
    // line daemon answers the failure on record, and the start says when
    // the net tries again; one whose answer's mark of being given was lost
    // with the line daemon's record has that failure said again as its
    // attempt's. Either way it is named, never silent.
    const size_t waiting = SaidToWait(messages);
    size_t notYet = 0;
    for (int k = 0; k < kPending; ++k) {
      const int n = got["pending " + std::to_string(k)];
      EXPECT_LE(n, 1) << "pending " << k << " mailed twice";
      notYet += n == 0 ? 1 : 0;
    }
    EXPECT_LE(notYet, waiting) << notYet << " waiting requests neither mailed nor said to wait";
    // What was found is said, on the terminal and in Message.log; a file
    // that may be missing after a run that ended in order is not.
    const bool quietWhenMissing = rel == "service/korvinflight.dat" || rel == "service/LineAnswers/ld1.dat" ||
                                  rel == "service/Korvsreg.ini" || rel == "service/lib/Network/network.dat" ||
                                  rel == "service/NoticeStatus/nsstore.dat";
    if (kind != StateDamage::Missing || !quietWhenMissing) {
      EXPECT_NE(r.terminal.find(path), std::string::npos) << "not named on the terminal";
      EXPECT_NE(messages.find("[" + path + "]"), std::string::npos) << "not named in Message.log";
    }
    if (kind == StateDamage::Link) {
      EXPECT_EQ(ReadFileBytes(dir / "elsewhere"), ReadFileBytes(dir / "elsewhere.before")) << "written through the link";
    }
  }

  std::string messageLog_;
};

TEST_F(StateFileRoad, EachStateFileMissing) { RunStateTable(StateDamage::Missing); }
TEST_F(StateFileRoad, EachStateFileEmpty) { RunStateTable(StateDamage::Empty); }
TEST_F(StateFileRoad, EachStateFileCutToHalf) { RunStateTable(StateDamage::Cut); }
TEST_F(StateFileRoad, EachStateFileGarbage) { RunStateTable(StateDamage::Garbage); }
TEST_F(StateFileRoad, EachStateFileAFolder) { RunStateTable(StateDamage::Folder); }
TEST_F(StateFileRoad, EachStateFileALinkToACopyElsewhere) { RunStateTable(StateDamage::Link); }

}  // namespace
