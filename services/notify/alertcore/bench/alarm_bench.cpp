// An alarm's road to the mail server, measured as a new user would meet it,
// beside Postfix carrying the same mails to the same server, in one run on
// this machine: each round a quiet pass and a pass beside `stress-ng --cpu
// <CPUs>` at nice 19 (a batch job beside the service), five rounds. The
// program moves into a network namespace of its own, where port 2525 (the
// mail server of korvinit's first-run settings) is an aiosmtpd sink that
// notes when each mail's final dot arrived (the monotonic clock this
// program reads too).
//
//   relay        on a default installation (korvinit create, the real
//                service tree): 200 mails to the relay handed at once, from
//                16 shell loops of `dialcmd -ni 001/0001 -fm <file>` (one
//                recipient, each mail its own file), the rate from the first
//                hand-off to the last mail at the sink; then the same spread
//                over 16 recipients by `dialcmd -e`; against Postfix (a
//                private instance, relayhost the same sink) given the same
//                mails by 16 loops of `sendmail -t`. Each run's mails are
//                read back by Python's email: each once (or twice under one
//                Message-ID with Korvane's line saying so), and each loop's
//                Date: headers in the order it handed them. Then 40 mails
//                paced at 10 a second each way: from each hand-off to its
//                mail at the sink, the median of each
//   events       `dialcmd -e` one at a time on the default installation;
//                then on an installation whose editors' classes saved a trap
//                group (all traps), a message monitor group on a text log
//                and a file monitor group on a folder (each looks once a
//                second, not the editors' default): a v2c trap by snmptrap,
//                a line appended to the log, and 100 files dropped at 4 a
//                second, each to its mail at the sink
//   idle tree    the memory (Pss, of /proc/<pid>/smaps_rollup) and the
//                processes and threads of the default installation's service
//                tree after a start, against Postfix's tree
//
// Each pass prints its figures and the verdict of its targets; the
// end prints every round's ratio, its median and its lowest round.
//
// Usage: bench_alarm_road [rounds 5] [mails 200]
// Needs root (the network namespace, the service's account), the built
// programs, python3-aiosmtpd, postfix, snmp (snmptrap) and stress-ng
// (scripts/deps). KORV_BENCH_PASSES=quiet|loaded runs that pass only;
// KORV_BENCH_PHASES=relay,events,postfix the phases named only (idle: the
// two idle trees alone, without the mails, each also 30 s after its start;
// KORV_BENCH_IDLE_HOLD=<s> keeps the idle service tree up that long after
// its figures, to be looked at);
// KORV_BENCH_RELAY_BOUND=<n> sets the installations' MailRelayConcurrency
// to n instead of korvinit's (not the default: to compare bounds);
// KORV_BENCH_DOT_DELAY=<s> makes the sink answer each final dot s seconds
// after it came (a slow relay: the goals are then 0.8 of Postfix's rate to
// one recipient and 1.0 spread), KORV_BENCH_SPREAD=<n> spreads the mails of
// the spread runs over n recipients (16 by default, one a loop).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kormsgmon.h"
#include "Kvfilemon.h"
#include "SnmpMonDat.h"
#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korv/test/neighbour.h"
#include "korvdat.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kSmtpPort = 2525;  // korvinit's first-run mail server
constexpr int kLoops = 16;

double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

std::string Read(const fs::path& p) { return korv::test::ReadFileBytes(p); }

std::unique_ptr<korv::Process> Quiet(const std::vector<std::string>& argv) {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  return korv::Process::Spawn(argv, o);
}

int Run(const std::vector<std::string>& argv, uint32_t ms = 60000) {
  auto p = Quiet(argv);
  if (!p) return -1;
  auto st = p->Wait(ms);
  return st ? st->ShellCode() : -1;
}

// ---- the sink ----------------------------------------------------------------

// The sink answers each final dot this long after it came (0: at once).
double DotDelay() {
  const char* d = std::getenv("KORV_BENCH_DOT_DELAY");
  return d ? std::max(0.0, std::atof(d)) : 0;
}

struct Sink {
  std::unique_ptr<korv::test::SmtpSink> s;
  bool Start(const fs::path& dir) {
    s.reset();
    std::vector<std::string> args{"--stats"};
    if (const char* d = std::getenv("KORV_BENCH_DOT_DELAY"); d && std::atof(d) > 0)
      args.push_back(std::string("--data-delay=") + d);
    s = korv::test::SmtpSink::StartOnPort(dir, kSmtpPort, args);
    return s != nullptr;
  }
  std::vector<korv::test::SmtpSink::Stat> Stats(size_t n = 0, int ms = 0) const { return s->Stats(n, ms); }
};

// The stat of the mail whose raw text holds the mark.
const korv::test::SmtpSink::Stat* WithMark(const std::vector<korv::test::SmtpSink::Stat>& stats,
                                           std::map<std::string, std::string>& texts, const std::string& mark) {
  for (const auto& s : stats) {
    auto it = texts.find(s.eml.string());
    if (it == texts.end()) it = texts.emplace(s.eml.string(), Read(s.eml)).first;
    if (it->second.find(mark) != std::string::npos) return &s;
  }
  return nullptr;
}

// ---- trees of processes ----------------------------------------------------------

struct TreeMemory {
  double pssMiB = 0;
  // Beside the goal's Pss: the pages the tree holds alone (its anonymous
  // share) and all it maps; a program's file pages count less in Pss the
  // more other processes of the machine map the same file.
  double anonMiB = 0, rssMiB = 0;
  int processes = 0, threads = 0;
  std::string names;
};

std::map<pid_t, pid_t> Parents() {
  std::map<pid_t, pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string n = e.path().filename().string();
    if (n.empty() || !std::isdigit(static_cast<unsigned char>(n[0]))) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[static_cast<pid_t>(std::atoi(n.c_str()))] = ppid;
  }
  return out;
}

long StatusValue(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

// A figure of a process's smaps_rollup ("Pss:", "Pss_Anon:", "Rss:"), in kB.
long RollupKiB(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}
long PssKiB(pid_t pid) { return RollupKiB(pid, "Pss:"); }

TreeMemory Tree(pid_t root) {
  TreeMemory t;
  if (root <= 0) return t;
  const auto parents = Parents();
  std::set<pid_t> in{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parents)
      if (!in.count(pid) && in.count(ppid)) grew = in.insert(pid).second || grew;
  }
  for (pid_t p : in) {
    if (!parents.count(p)) continue;
    t.pssMiB += PssKiB(p) / 1024.0;
    t.anonMiB += RollupKiB(p, "Pss_Anon:") / 1024.0;
    t.rssMiB += RollupKiB(p, "Rss:") / 1024.0;
    ++t.processes;
    t.threads += static_cast<int>(StatusValue(p, "Threads:"));
    std::string comm = Read("/proc/" + std::to_string(p) + "/comm");
    comm.erase(std::remove(comm.begin(), comm.end(), '\n'), comm.end());
    char pss[32];
    std::snprintf(pss, sizeof pss, " %.2f", PssKiB(p) / 1024.0);
    t.names += (t.names.empty() ? "" : ", ") + comm + pss;
  }
  return t;
}

// A tree 5 s after its start, as its line shows it.
TreeMemory IdleTree(const char* what, pid_t root) {
  std::this_thread::sleep_for(5s);
  const TreeMemory t = Tree(root);
  std::printf("  idle tree of %s: %.1f MB Pss (%.1f anonymous, %.1f resident), %d processes, %d threads (%s)\n",
              what, t.pssMiB, t.anonMiB, t.rssMiB, t.processes, t.threads, t.names.c_str());
  return t;
}

// The same tree 30 s after its start: the service's main loop passes every
// 10 s and maps again the code its passes run, which the figure at 5 s has
// not seen yet. Printed beside the goal's figure, not a goal of its own.
TreeMemory SteadyTree(const char* what, pid_t root) {
  std::this_thread::sleep_for(25s);
  const TreeMemory t = Tree(root);
  std::printf("  idle tree of %s 30 s after its start: %.1f MB Pss, %d processes, %d threads (%s)\n", what, t.pssMiB,
              t.processes, t.threads, t.names.c_str());
  return t;
}

// ---- the service -------------------------------------------------------------------

struct Service {
  std::unique_ptr<korv::test::TempInstallation> inst;
  std::unique_ptr<korv::Process> svc;
  fs::path Install() const { return inst->Install(); }
  fs::path Program(const std::string& name) const { return Install() / "program" / name; }
  std::string Log(const std::string& name) const { return korv::codec::TextFromCp932(Read(Install() / "log" / name)); }
  bool Create() {
    TKorvRegDat::Reset();
    inst = std::make_unique<korv::test::TempInstallation>(false);
    if (!korv::test::KorvinitCreate(Install())) {
      std::fprintf(stderr, "korvinit create failed\n");
      return false;
    }
    TKorvRegDat::Reset();
    if (const char* bound = std::getenv("KORV_BENCH_RELAY_BOUND"); bound && std::atoi(bound) > 0) {
      std::unique_ptr<korv::reg::Key> k;
      if (korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k) != korv::reg::Status::Ok ||
          !k || k->SetDword("MailRelayConcurrency", static_cast<uint32_t>(std::atoi(bound))) != korv::reg::Status::Ok) {
        std::fprintf(stderr, "the relay bound could not be set\n");
        return false;
      }
      std::printf("  (MailRelayConcurrency %d, not korvinit's)\n", std::atoi(bound));
    }
    return true;
  }
  bool Start() {
    svc = korv::test::StartKorvanesvc(*inst);
    if (!svc) return false;
    return korv::test::WaitFor([&] { return Log("smain.log").find("main loop start.") != std::string::npos; }, 180s);
  }
  void Stop() {
    if (svc && svc->IsRunning()) svc->Terminate(60000, SIGTERM);
    svc.reset();
  }
  ~Service() {
    Stop();
    TKorvRegDat::Reset();
  }
};

// ---- Postfix -------------------------------------------------------------------------

pid_t PostfixMaster(const fs::path& base) {
  return static_cast<pid_t>(std::atoi(Read(base / "queue" / "pid" / "master.pid").c_str()));
}

// ---- the phases ----------------------------------------------------------------------

struct Figures {
  double korvRate = 0, postfixRate = 0;      // mails/s at the sink, 200 handed at once
  // The same spread over several recipients (16 unless KORV_BENCH_SPREAD).
  double korvRateSpread = 0, postfixRateSpread = 0;
  double korvPaced = 0, postfixPaced = 0;    // p50 ms, hand-off -> sink, 10 a second
  double direct = 0, trap = 0, logLine = 0;  // p50 ms
  double file50 = 0, file99 = 0;             // ms
  double snmptrapMs = 0;                     // snmptrap's own run, p50
  TreeMemory korvIdle, postfixIdle;
  int lost = 0, doubled = 0;
  int misordered = 0;  // Date: headers out of the order a loop handed its mails
};

// How many recipients the spread runs' mails go to.
int Spread() {
  const char* v = std::getenv("KORV_BENCH_SPREAD");
  return v && std::atoi(v) > 0 ? std::atoi(v) : kLoops;
}

// How many hand-offs loop w of Loops makes of total.
int LoopShare(int total, int w) { return total / kLoops + (w < total % kLoops ? 1 : 0); }
// The recipient of hand-off n of loop w in the spread runs, as Loops gives it.
int RecipientOf(int w, int n) { return (n * kLoops + w) % Spread(); }

// Hand-offs by kLoops shell loops of a command line, `total` in all; the
// moment the first loop started (done: the moment the last one ended).
double Loops(const std::string& line, int total, const fs::path& failedFile, double* done = nullptr) {
  std::vector<std::unique_ptr<korv::Process>> shells;
  const double t0 = Now();
  for (int w = 0; w < kLoops; ++w) {
    const int each = LoopShare(total, w);
    // $w: the loop's number, $r the recipient of the hand-off (one of
    // Spread()), for lines that differ by loop or recipient.
    const std::string script = "w=" + std::to_string(w) + "; i=0; while [ $i -lt " + std::to_string(each) +
                               " ]; do r=$(( (i * " + std::to_string(kLoops) + " + w) % " + std::to_string(Spread()) +
                               " )); " + line +
                               " || echo x >>'" + failedFile.string() + "'; i=$((i+1)); done";
    shells.push_back(Quiet({"/bin/sh", "-c", script}));
  }
  for (auto& s : shells)
    if (s) s->Wait(600000);
  if (done) *done = Now();
  return t0;
}

// The rate at the sink of `mails` handed from t0 on: mails/s up to the last
// one's end, 0 unless all came (arrived: how many did).
double RateAtSink(Sink& sink, int mails, double t0, size_t& arrived) {
  const auto stats = sink.Stats(static_cast<size_t>(mails), 300000);
  double last = 0;
  for (const auto& s : stats) last = std::max(last, s.end);
  arrived = stats.size();
  // Where the phase's time went at the sink: the first mail's end after the
  // first hand-off, the sink's own time from a final dot to its 250, the
  // time between one mail's end and the next, and the gaps over 1 ms.
  std::vector<double> ends, own;
  double firstData = 0;
  for (const auto& s : stats) {
    ends.push_back(s.end);
    own.push_back((s.reply - s.end) * 1000);
    if (firstData == 0 || s.data < firstData) firstData = s.data;
  }
  std::sort(ends.begin(), ends.end());
  std::vector<double> between;
  double stalled = 0;
  int stalls = 0;
  for (size_t i = 1; i < ends.size(); ++i) {
    const double ms = (ends[i] - ends[i - 1]) * 1000;
    between.push_back(ms);
    if (ms > 1) {
      stalled += ms;
      ++stalls;
    }
  }
  if (!ends.empty())
    std::printf("    at the sink: first DATA %.1f ms and first end %.1f ms after the first hand-off; dot -> 250 p50 "
                "%.2f ms; end -> next end p50 %.2f ms, p90 %.2f ms; %d gaps over 1 ms, %.0f of %.0f ms\n",
                (firstData - t0) * 1000, (ends.front() - t0) * 1000, Median(own), Median(between),
                Percentile(between, 0.9), stalls, stalled, (ends.back() - t0) * 1000);
  return arrived >= static_cast<size_t>(mails) ? mails / (last - t0) : 0;
}

// The text of hand-off n of loop w in the runs of 200 at once: its mark
// "mail <w>.<n>" in the subject and the body.
std::string HandOffText(int w, int n) {
  const std::string mark = std::to_string(w) + "." + std::to_string(n);
  return "Subject: relay " + mark + "\n\nmail " + mark + "\n";
}

// What became of the mails of one run of `mails` handed at once, as the
// sink stored them and Python's email reads them.
struct Delivery {
  int once = 0, again = 0, doubled = 0, lost = 0;
  int misordered = 0;  // a loop's mail dated before the one it handed before it
};
// again: twice under one Message-ID with the line that says it went again
// (messageLog: Korvane's Message.log; empty for Postfix, which has none).
Delivery Delivered(const Sink& sink, int mails, const std::string& messageLog) {
  std::vector<fs::path> emls;
  for (const auto& st : sink.Stats()) emls.push_back(st.eml);
  const auto read = korv::test::PyReadMails(emls);
  struct Copy {
    std::string id;
    double date = -1;
  };
  std::map<std::pair<int, int>, std::vector<Copy>> byMark;
  for (const auto& [eml, lines] : read) {
    Copy c;
    int w = -1, n = -1;
    for (const std::string& l : lines) {
      if (l.rfind("H Message-ID: ", 0) == 0) c.id = l.substr(14);
      else if (l.rfind("W ", 0) == 0) c.date = std::atof(l.c_str() + 2);
      else if (l.rfind("B mail ", 0) == 0) std::sscanf(l.c_str() + 7, "%d.%d", &w, &n);
    }
    if (w >= 0) byMark[{w, n}].push_back(c);
  }
  Delivery d;
  for (int w = 0; w < kLoops; ++w) {
    double before = -1;
    for (int n = 0; n < LoopShare(mails, w); ++n) {
      const auto it = byMark.find({w, n});
      if (it == byMark.end()) {
        ++d.lost;
        continue;
      }
      const auto& copies = it->second;
      if (copies.size() == 1) ++d.once;
      else if (copies.size() == 2 && copies[0].id == copies[1].id && !messageLog.empty() &&
               messageLog.find(" " + copies[0].id + " で再送しました。") != std::string::npos)
        ++d.again;
      else d.doubled += static_cast<int>(copies.size()) - 1;
      if (copies[0].date < before) ++d.misordered;
      before = std::max(before, copies[0].date);
    }
  }
  return d;
}
void PrintDelivery(const char* who, const Delivery& d) {
  std::printf("    %s, read back: %d once, %d twice under one Message-ID with its line, %d doubled otherwise, %d lost; "
              "%d dated out of the order handed\n",
              who, d.once, d.again, d.doubled, d.lost, d.misordered);
}

// Mails handed one every 100 ms, each with its mark; the p50 of hand-off ->
// sink in ms. hand(i, markFile) starts the hand-off.
double Paced(Sink& sink, int n, const std::function<void(int)>& hand, int& lost, const std::string& prefix) {
  std::vector<double> at(static_cast<size_t>(n));
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    std::this_thread::sleep_until(start + i * 100ms);
    at[static_cast<size_t>(i)] = Now();
    hand(i);
  }
  const auto stats = sink.Stats(static_cast<size_t>(n), 120000);
  std::map<std::string, std::string> texts;
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    char mark[32];
    std::snprintf(mark, sizeof mark, "%s %03d", prefix.c_str(), i);
    const auto* s = WithMark(stats, texts, mark);
    if (!s) {
      ++lost;
      continue;
    }
    ms.push_back((s->end - at[static_cast<size_t>(i)]) * 1000);
  }
  return Median(ms);
}

// One sample at a time: send() makes the event, the mail's end at the sink
// is waited for; the latencies in ms.
std::vector<double> OneAtATime(Sink& sink, int n, const std::function<double()>& send, int& lost,
                               std::chrono::milliseconds gap) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const size_t before = sink.Stats().size();
    const double t = send();
    const auto stats = sink.Stats(before + 1, 30000);
    if (stats.size() <= before) {
      ++lost;
      continue;
    }
    ms.push_back((stats[before].end - t) * 1000);
    std::this_thread::sleep_for(gap);
  }
  return ms;
}

bool RelayAndDirect(const fs::path& work, int mails, Figures& f) {
  Sink sink;
  // The default installation and its idle tree.
  Service svc;
  if (!svc.Create()) return false;
  if (!sink.Start(work / "sink-korv")) return false;
  if (!svc.Start()) {
    std::fprintf(stderr, "the service did not start\n%s\n", svc.Log("smain.log").c_str());
    return false;
  }
  f.korvIdle = IdleTree("a default installation", svc.svc->Pid());

  // 200 at once. (Message files in the installation's temp folder, where
  // dialcmd takes them from.)
  const fs::path texts = svc.Install() / "temp";
  fs::create_directories(texts);
  for (int w = 0; w < kLoops; ++w)
    for (int n = 0; n < LoopShare(mails, w); ++n)
      korv::test::WriteFileBytes(texts / ("relay-" + std::to_string(w) + "-" + std::to_string(n) + ".txt"),
                                 HandOffText(w, n));
  const std::string msg = "'" + (texts / "relay-").string() + "'$w-$i.txt";
  const fs::path failed = work / "loops.failed";
  double handed = 0;
  const double t0 =
      Loops("'" + svc.Program("dialcmd").string() + "' -ni 001/0001 -fm " + msg + " >/dev/null 2>&1", mails, failed,
            &handed);
  size_t arrived = 0;
  f.korvRate = RateAtSink(sink, mails, t0, arrived);
  const Delivery one = Delivered(sink, mails, svc.Log("Message.log"));
  f.lost += one.lost;
  f.doubled += one.doubled;
  f.misordered += one.misordered;
  std::printf("  korvane: %d mails handed at once by %d dialcmd loops: %.1f mails/s at the sink (%zu arrived, %zu "
              "failed hand-offs; all handed after %.0f ms)\n",
              mails, kLoops, f.korvRate, arrived, Read(failed).size() / 2, (handed - t0) * 1000);
  PrintDelivery("korvane", one);

  // 200 at once to 16 recipients, one a loop (direct requests).
  if (!sink.Start(work / "sink-korv-spread")) return false;
  const fs::path spreadFailed = work / "loops-spread.failed";
  const size_t messagesBefore = svc.Log("Message.log").size();
  const double t1 = Loops("'" + svc.Program("dialcmd").string() + "' -e \"ops${r}@example.test\" -fm " + msg +
                              " >/dev/null 2>&1",
                          mails, spreadFailed, &handed);
  f.korvRateSpread = RateAtSink(sink, mails, t1, arrived);
  const Delivery spread = Delivered(sink, mails, svc.Log("Message.log").substr(messagesBefore));
  f.lost += spread.lost;
  f.doubled += spread.doubled;
  f.misordered += spread.misordered;
  std::printf("  korvane: %d mails to %d recipients handed at once by %d dialcmd -e loops: %.1f mails/s at the sink "
              "(%zu arrived, %zu failed hand-offs; all handed after %.0f ms)\n",
              mails, Spread(), kLoops, f.korvRateSpread, arrived, Read(spreadFailed).size() / 2, (handed - t1) * 1000);
  PrintDelivery("korvane", spread);

  // Paced.
  if (!sink.Start(work / "sink-korv-paced")) return false;
  f.korvPaced = Paced(
      sink, 40,
      [&](int i) {
        char name[32], body[64];
        std::snprintf(name, sizeof name, "paced%03d.txt", i);
        std::snprintf(body, sizeof body, "Subject: paced\n\npaced %03d\n", i);
        korv::test::WriteFileBytes(texts / name, body);
        // Handed, not waited for: the next goes 100 ms later whatever this one does.
        auto p = Quiet({svc.Program("dialcmd").string(), "-ni", "001/0001", "-fm", (texts / name).string()});
        if (p) std::thread([q = std::move(p)] { q->Wait(60000); }).detach();
      },
      f.lost, "paced");
  std::printf("  korvane: 40 mails at 10 a second: hand-off -> sink p50 %.1f ms\n", f.korvPaced);

  // dialcmd -e, one at a time.
  if (!sink.Start(work / "sink-korv-direct")) return false;
  korv::test::WriteFileBytes(texts / "direct.txt", "Subject: direct\n\ndirect mail\n");
  const auto direct = OneAtATime(
      sink, 20,
      [&] {
        const double t = Now();
        Run({svc.Program("dialcmd").string(), "-e", "ops@example.test", "-fm", (texts / "direct.txt").string()});
        return t;
      },
      f.lost, 200ms);
  f.direct = Median(direct);
  std::printf("  korvane: dialcmd -e, one at a time (%zu): its start -> mail at the sink p50 %.1f ms, p99 %.1f ms\n",
              direct.size(), f.direct, Percentile(direct, 0.99));
  svc.Stop();
  return true;
}

bool Events(const fs::path& work, Figures& f) {
  Service svc;
  if (!svc.Create()) return false;
  if (!korv::test::UseOwnAgentPort(svc.Install())) return false;
  const fs::path watch = work / "watch";
  const fs::path logFile = work / "app.log";
  fs::create_directories(watch);
  korv::test::WriteFileBytes(logFile, "");
  {
    // A trap group as trapgrped's OK saves it: every trap, mail to its own address.
    const std::string folder = TKorvRegDat::GetSnmpMonDir();
    TKorvSnmpMonGrpList list(folder);
    TKorvSnmpMonGrp g(folder);
    g.Id = "bench";
    g.MonitorAllTrap = true;
    g.UseMail = true;
    auto m = std::make_unique<TKorvNotifyMail>();
    m->Address = "trap@example.test";
    g.MailList.Add(std::move(m));
    g.Save();
  }
  {
    // A text-log group: one term, the installation's net; a look every
    // second (not the editor's default).
    const std::string lib = (svc.Install() / "lib" / "MsgMon").string();
    TKorvMsgMonGrpList common(lib);
    common.LoadCommonSettings();
    common.SaveCommonSettings();
    TKorvMsgMonGrp g(lib);
    g.Id = "bench";
    g.MonType = 0;
    g.MonitorInterval = 1;
    auto file = std::make_unique<TKorvMsgMonFile>();
    file->FileName = logFile.string();
    auto t = std::make_unique<TKorvMsgMonTerm>();
    t->Text = "ALARM";
    file->Terms.Add(std::move(t));
    g.Files.Add(std::move(file));
    g.UseNet = true;
    g.NetID = "0001";
    g.Save();
  }
  {
    // A file group: files arriving in a folder, the file's text as the
    // mail's body; a look every second (not the editor's default).
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Id = "bench";
    g.MonitorInterval = 1;
    g.UseMail = true, g.MailAddr = "file@example.test", g.MailType = 1;
    auto file = std::make_unique<TKorvFileMonFileInfo>();
    file->FileName = (watch / "*.txt").string();
    g.Files.Add(std::move(file));
    g.Save();
  }
  Sink sink;
  if (!sink.Start(work / "sink-events")) return false;
  if (!svc.Start()) {
    std::fprintf(stderr, "the service did not start\n%s\n", svc.Log("smain.log").c_str());
    return false;
  }
  if (!korv::test::WaitFor([&] { return svc.Log("snmpMon.log").find("1302-I") != std::string::npos; }, 180s)) {
    std::fprintf(stderr, "trapmonsvc does not listen\n");
    return false;
  }
  // Each monitor's first pass takes what is there as seen.
  std::this_thread::sleep_for(5s);

  std::vector<double> snmptrap;
  const auto trap = OneAtATime(
      sink, 20,
      [&] {
        const double t = Now();
        Run({"/usr/bin/snmptrap", "-On", "-M", "/nonexistent", "-m", "", "-v2c", "-c", "public", "127.0.0.1:162", "",
             ".1.3.6.1.6.3.1.1.5.3", ".1.3.6.1.4.1.99.10", "i", "50"});
        snmptrap.push_back((Now() - t) * 1000);
        return t;
      },
      f.lost, 300ms);
  f.trap = Median(trap);
  f.snmptrapMs = Median(snmptrap);
  std::printf("  korvane: a v2c trap, one at a time (%zu): snmptrap's start -> mail at the sink p50 %.1f ms, p99 %.1f "
              "ms (snmptrap itself runs %.1f ms)\n",
              trap.size(), f.trap, Percentile(trap, 0.99), f.snmptrapMs);

  int line = 0;
  const auto logs = OneAtATime(
      sink, 20,
      [&] {
        const double t = Now();
        std::ofstream(logFile, std::ios::app) << "ALARM " << ++line << " disk low\n";
        return t;
      },
      f.lost, 1300ms);
  f.logLine = Median(logs);
  std::printf("  korvane: a line appended to a watched log (interval 1 s), one at a time (%zu): p50 %.1f ms, p99 %.1f "
              "ms\n",
              logs.size(), f.logLine, Percentile(logs, 0.99));

  // 100 files at 4 a second.
  const size_t before = sink.Stats().size();
  constexpr int kFiles = 100;
  std::vector<double> at(kFiles);
  const auto start = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    char name[32], body[32];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    std::snprintf(body, sizeof body, "file %03d\n", i);
    korv::test::WriteFileBytes(work / name, body);
    fs::rename(work / name, watch / name);
    at[static_cast<size_t>(i)] = Now();
    std::this_thread::sleep_until(start + (i + 1) * 250ms);
  }
  auto stats = sink.Stats(before + kFiles, 120000);
  std::map<std::string, std::string> texts;
  std::vector<double> files;
  std::map<std::string, int> seen;
  for (size_t k = before; k < stats.size(); ++k) {
    const std::string text = Read(stats[k].eml);
    const size_t p = text.find("file ");
    if (p == std::string::npos) continue;
    const std::string mark = text.substr(p, 8);
    if (++seen[mark] > 1) ++f.doubled;
  }
  for (int i = 0; i < kFiles; ++i) {
    char mark[16];
    std::snprintf(mark, sizeof mark, "file %03d", i);
    const auto* s = WithMark(std::vector<korv::test::SmtpSink::Stat>(stats.begin() + static_cast<std::ptrdiff_t>(before),
                                                                     stats.end()),
                             texts, mark);
    if (!s) {
      ++f.lost;
      continue;
    }
    files.push_back((s->end - at[static_cast<size_t>(i)]) * 1000);
  }
  f.file50 = Median(files);
  f.file99 = Percentile(files, 0.99);
  std::printf("  korvane: %d files dropped at 4 a second (interval 1 s): %zu mailed, p50 %.1f ms, p99 %.1f ms, most "
              "%.1f ms\n",
              kFiles, files.size(), f.file50, f.file99, Percentile(files, 1.0));
  svc.Stop();
  return true;
}

// Postfix relaying to the sink of the bench (its mail server port).
korv::test::PostfixInstance::Options RelayingToTheSink() {
  korv::test::PostfixInstance::Options o;
  o.relayHost = "[127.0.0.1]:" + std::to_string(kSmtpPort);
  return o;
}

// The idle trees alone: the default installation's service and Postfix,
// each measured 5 s after its start, no mails.
bool IdlePhase(const fs::path& work, Figures& f) {
  TreeMemory korvSteady;
  {
    Service svc;
    if (!svc.Create() || !svc.Start()) {
      std::fprintf(stderr, "the service did not start\n");
      return false;
    }
    f.korvIdle = IdleTree("a default installation", svc.svc->Pid());
    korvSteady = SteadyTree("a default installation", svc.svc->Pid());
    // KORV_BENCH_IDLE_HOLD=<s>: the tree stays up that long after its
    // figure, to be looked at (/proc/<pid>/smaps).
    if (const char* hold = std::getenv("KORV_BENCH_IDLE_HOLD"); hold && std::atoi(hold) > 0) {
      std::printf("  holding the idle tree (korvanesvc %d) for %d s\n", static_cast<int>(svc.svc->Pid()), std::atoi(hold));
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));
    }
  }
  Sink sink;
  if (!sink.Start(work / "sink-postfix-idle")) return false;
  korv::test::PostfixInstance pf(work / "postfix-idle", RelayingToTheSink());
  if (!pf.Start()) return false;
  f.postfixIdle = IdleTree("Postfix", PostfixMaster(work / "postfix-idle"));
  const TreeMemory postfixSteady = SteadyTree("Postfix", PostfixMaster(work / "postfix-idle"));
  if (postfixSteady.pssMiB > 0)
    std::printf("  idle trees 30 s after their starts, Pss: korvane / postfix %.2f (beside the goal's figure at 5 s)\n",
                korvSteady.pssMiB / postfixSteady.pssMiB);
  pf.Stop();
  return true;
}

bool PostfixPhase(const fs::path& work, int mails, Figures& f) {
  Sink sink;
  if (!sink.Start(work / "sink-postfix")) return false;
  korv::test::PostfixInstance pf(work / "postfix", RelayingToTheSink());
  if (!pf.Start()) return false;
  f.postfixIdle = IdleTree("Postfix", PostfixMaster(work / "postfix"));
  // The same mails as Korvane's runs, each its own file.
  for (int w = 0; w < kLoops; ++w)
    for (int n = 0; n < LoopShare(mails, w); ++n) {
      const std::string name = std::to_string(w) + "-" + std::to_string(n) + ".eml";
      korv::test::WriteFileBytes(work / ("relay-" + name),
                                 "From: bench@example.test\nTo: demo@localhost\n" + HandOffText(w, n));
      korv::test::WriteFileBytes(work / ("spread-" + name), "From: bench@example.test\nTo: ops" +
                                                                std::to_string(RecipientOf(w, n)) + "@example.test\n" +
                                                                HandOffText(w, n));
    }
  const std::string sendmail = "/usr/sbin/sendmail -C '" + (work / "postfix").string() + "' -t";
  const fs::path failed = work / "pf.failed";
  double handed = 0;
  const double t0 =
      Loops(sendmail + " <'" + (work / "relay-").string() + "'$w-$i.eml >/dev/null 2>&1", mails, failed, &handed);
  size_t arrived = 0;
  f.postfixRate = RateAtSink(sink, mails, t0, arrived);
  std::printf("  postfix: %d mails handed at once by %d sendmail loops: %.1f mails/s at the sink (%zu arrived; all "
              "handed after %.0f ms)\n",
              mails, kLoops, f.postfixRate, arrived, (handed - t0) * 1000);
  PrintDelivery("postfix", Delivered(sink, mails, ""));
  if (!sink.Start(work / "sink-postfix-spread")) return false;
  const double t1 = Loops(sendmail + " <'" + (work / "spread-").string() + "'$w-$i.eml >/dev/null 2>&1", mails,
                          work / "pf-spread.failed", &handed);
  f.postfixRateSpread = RateAtSink(sink, mails, t1, arrived);
  std::printf("  postfix: %d mails to %d recipients handed at once by %d sendmail loops: %.1f mails/s at the sink (%zu "
              "arrived; all handed after %.0f ms)\n",
              mails, Spread(), kLoops, f.postfixRateSpread, arrived, (handed - t1) * 1000);
  PrintDelivery("postfix", Delivered(sink, mails, ""));
  if (!sink.Start(work / "sink-postfix-paced")) return false;
  int pfLost = 0;
  f.postfixPaced = Paced(
      sink, 40,
      [&](int i) {
        char name[32], body[128];
        std::snprintf(name, sizeof name, "pf%03d.eml", i);
        std::snprintf(body, sizeof body, "From: bench@example.test\nTo: demo@localhost\nSubject: paced\n\npaced %03d\n", i);
        korv::test::WriteFileBytes(work / name, body);
        auto p = Quiet({"/bin/sh", "-c", sendmail + " <'" + (work / name).string() + "'"});
        if (p) std::thread([q = std::move(p)] { q->Wait(60000); }).detach();
      },
      pfLost, "paced");
  std::printf("  postfix: 40 mails at 10 a second: hand-off -> sink p50 %.1f ms\n", f.postfixPaced);
  pf.Stop();
  return true;
}

struct Target {
  const char* what;
  std::function<double(const Figures&)> of;
  const char* against;
  std::function<bool(double)> ok;
  bool quietOnly;
};

std::vector<Target> Targets() {
  const bool slow = DotDelay() > 0;
  return {
      // Through a slow relay Postfix's own connections to one recipient set
      // the pace: 0.8 of it to one recipient, all of it spread.
      {"relay, 200 at once: korvane / postfix (rate at the sink)",
       [](const Figures& f) { return f.postfixRate > 0 ? f.korvRate / f.postfixRate : 0; },
       slow ? ">= 0.8" : ">= 1.0", [slow](double v) { return v >= (slow ? 0.8 : 1.0); }, false},
      {"relay, 200 at once spread: korvane / postfix",
       [](const Figures& f) { return f.postfixRateSpread > 0 ? f.korvRateSpread / f.postfixRateSpread : 0; },
       slow ? ">= 1.0" : "", [slow](double v) { return !slow || v >= 1.0; }, false},
      {"relay, paced: korvane p50 / postfix p50",
       [](const Figures& f) { return f.postfixPaced > 0 ? f.korvPaced / f.postfixPaced : 0; }, "<= 1.5",
       [](double v) { return v > 0 && v <= 1.5; }, false},
      {"dialcmd -e -> mail p50 (ms)", [](const Figures& f) { return f.direct; }, "<= 30",
       [](double v) { return v > 0 && v <= 30; }, true},
      {"trap -> mail p50 (ms)", [](const Figures& f) { return f.trap; }, "<= 50", [](double v) { return v > 0 && v <= 50; },
       true},
      {"log line -> mail p50 (ms, interval 1000)", [](const Figures& f) { return f.logLine; }, "<= 1100",
       [](double v) { return v > 0 && v <= 1100; }, true},
      {"dropped file -> mail p50 (ms, interval 1000)", [](const Figures& f) { return f.file50; }, "<= 1600",
       [](double v) { return v > 0 && v <= 1600; }, true},
      {"dropped file p99 / p50", [](const Figures& f) { return f.file50 > 0 ? f.file99 / f.file50 : 0; }, "<= 3",
       [](double v) { return v > 0 && v <= 3; }, true},
      {"idle tree Pss: korvane / postfix",
       [](const Figures& f) { return f.postfixIdle.pssMiB > 0 ? f.korvIdle.pssMiB / f.postfixIdle.pssMiB : 0; }, "<= 2",
       [](double v) { return v > 0 && v <= 2; }, false},
      {"idle tree processes: korvane / postfix",
       [](const Figures& f) {
         return f.postfixIdle.processes > 0 ? static_cast<double>(f.korvIdle.processes) / f.postfixIdle.processes : 0;
       },
       "<= 2", [](double v) { return v > 0 && v <= 2; }, false},
      {"mails lost or doubled", [](const Figures& f) { return static_cast<double>(f.lost + f.doubled); }, "0",
       [](double v) { return v == 0; }, false},
      {"mails dated out of the order handed", [](const Figures& f) { return static_cast<double>(f.misordered); }, "0",
       [](double v) { return v == 0; }, false},
  };
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int mails = argc > 2 ? std::max(16, std::atoi(argv[2])) : 200;
  const char* passes = std::getenv("KORV_BENCH_PASSES");
  if (!devsim::EnterPrivateNetns()) {
    std::fprintf(stderr, "bench_alarm_road: no private network namespace here (root needed)\n");
    return 2;
  }
  std::printf("bench_alarm_road: %d round(s), %d mails handed at once\n", rounds, mails);
  if (const char* d = std::getenv("KORV_BENCH_DOT_DELAY"); d && std::atof(d) > 0)
    std::printf("  the sink answers each final dot %s s after it came\n", d);
  std::printf("  the spread runs: %d recipients\n", Spread());
  std::map<std::string, std::vector<Figures>> byPass;
  std::map<std::string, std::vector<std::string>> loads;
  const auto targets = Targets();
  for (int r = 1; r <= rounds; ++r) {
    for (const char* name : {"quiet", "loaded"}) {
      if (passes && *passes && std::string(passes) != name) continue;
      korv::test::Neighbour neighbour;
      if (std::string(name) == "loaded") neighbour.Start(19);
      std::string load;
      if (std::ifstream in("/proc/loadavg"); in) std::getline(in, load);
      std::printf("round %d, %s pass%s; load average %s\n", r, name,
                  neighbour.Count() ? (" (" + neighbour.What() + " beside it)").c_str() : "", load.c_str());
      std::fflush(stdout);
      const fs::path work = fs::path("/tmp") / ("alarm-bench-" + std::to_string(::getpid()) + "-" + name + "-" +
                                               std::to_string(r));
      fs::create_directories(work);
      Figures f;
      const auto began = Clock::now();
      // KORV_BENCH_PHASES: the phases to run ("relay,events,postfix", all by default;
      // "idle" alone, only when named: the idle trees without the mails).
      const char* phases = std::getenv("KORV_BENCH_PHASES");
      auto wanted = [&](const char* p) { return !phases || !*phases || std::strstr(phases, p) != nullptr; };
      const bool idleOnly = phases && std::strstr(phases, "idle") != nullptr;
      const bool ok = idleOnly ? IdlePhase(work, f)
                               : (!wanted("relay") || RelayAndDirect(work, mails, f)) &&
                                     (!wanted("events") || Events(work, f)) &&
                                     (!wanted("postfix") || PostfixPhase(work, mails, f));
      neighbour.Stop();
      std::error_code ec;
      // KORV_BENCH_KEEP: the pass's folder (the sinks' mails and stats) stays.
      if (std::getenv("KORV_BENCH_KEEP")) std::printf("  kept %s\n", work.c_str());
      else fs::remove_all(work, ec);
      if (!ok) return 1;
      std::string end;
      if (std::ifstream in("/proc/loadavg"); in) std::getline(in, end);
      std::printf("  the %s pass took %.0f s; load average at its end %s\n", name,
                  std::chrono::duration<double>(Clock::now() - began).count(), end.c_str());
      std::printf("verdict (%s):\n", name);
      for (const Target& t : targets) {
        const double v = t.of(f);
        const bool shown = t.quietOnly && std::string(name) == "loaded";
        std::printf("  %-52s %9.2f %-8s %s\n", t.what, v, shown ? "" : t.against,
                    shown ? "" : t.ok(v) ? "holds" : "MISSED");
      }
      byPass[name].push_back(f);
      loads[name].push_back(load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1)) + " / " +
                            end.substr(0, end.find(' ', end.find(' ', end.find(' ') + 1) + 1)));
      std::fflush(stdout);
    }
  }
  for (const char* name : {"quiet", "loaded"}) {
    const auto& all = byPass[name];
    if (all.empty()) continue;
    std::printf("summary (%s pass, %zu rounds; load averages at start / end:", name, all.size());
    for (const auto& l : loads[name]) std::printf(" [%s]", l.c_str());
    std::printf("):\n");
    for (const Target& t : targets) {
      std::vector<double> v;
      std::printf("  %-52s", t.what);
      for (const Figures& f : all) {
        v.push_back(t.of(f));
        std::printf(" %8.2f", v.back());
      }
      const double m = Median(v);
      const bool upper = std::string(t.against).rfind("<", 0) == 0;
      const double worst = upper ? *std::max_element(v.begin(), v.end()) : *std::min_element(v.begin(), v.end());
      const bool shown = t.quietOnly && std::string(name) == "loaded";
      std::printf("  median %8.2f, %s round %8.2f %s\n", m, upper ? "highest" : "lowest", worst,
                  shown ? "" : t.ok(m) ? "holds" : "MISSED");
    }
  }
  return 0;
}
