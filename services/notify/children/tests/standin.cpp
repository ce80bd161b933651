// Stands in for any monitor service or auxiliary program in the tests. It is
// installed under the program's name (a link to this binary) and does what
// the plan file of that name says for the n-th start, writing each step as
// one line "<name> <step>" to the journal.
//
// Environment: KORV_STANDIN_DIR, the folder of the journal ("journal") and
// of the plans ("<name>.plan"; line n is the plan of the n-th start, the last
// line serves every later start; no plan: "run").
//
// Plan words, done in order:
//   exit N          end with exit code N
//   sleep MS        wait MS milliseconds
//   irb STATUS CODE write a set-up record on the network monitor's pipe
//   mrb TYPE RCODE RESULT TEXT   write a block on the IP telephone pipe
//   run [noint] [nostop] [mlm]   say it holds its ports (its ready event),
//                   then run until SIGINT, the service stop event or (mlm)
//                   the mail-monitor kill event; noint / nostop ignore those;
//                   exits 0
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commiolib.h"
#include "kobjlib.h"
#include "korvnotify/mrb.h"
#include "korvrecords/mrb.h"
#include "svcctllib.h"

namespace {

volatile std::sig_atomic_t g_sigint = 0;
std::string g_name;
std::string g_journal;

void Journal(const std::string& step) {
  // One short append per line: lines of several programs never mix.
  const std::string line = g_name + " " + step + "\n";
  FILE* f = std::fopen(g_journal.c_str(), "a");
  if (!f) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

int StartNumber() {
  std::ifstream in(g_journal);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(g_name + " start", 0) == 0) ++n;
  return n;
}

std::string PlanLine(const std::string& dir, int start) {
  std::ifstream in(dir + "/" + g_name + ".plan");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  if (lines.empty()) return "run";
  return lines[static_cast<size_t>(std::min<int>(start, static_cast<int>(lines.size())) - 1)];
}

void OnSigint(int) { g_sigint = 1; }

int Run(bool noint, bool nostop, bool mlm) {
  if (noint) {
    std::signal(SIGINT, SIG_IGN);
    g_sigint = 0;
  }
  const int stop = nostop ? -1 : KOROpenEvent("KorvaneServiceStopEvent", 0);
  KorvHandle kill = mlm ? KorvXPCreateEvent(nullptr, 1, 0, "Korvane_MLM_Kill_Event") : nullptr;
  // Running is holding what it holds: a program the service waits for says so.
  if (KorvHandle ready = KorvXPCreateEvent(nullptr, 1, 0, (std::string(KORV_CHILD_READY_EVENT_PREFIX) + g_name).c_str())) {
    KorvSetEvent(ready);
    KorvCloseHandle(ready);
  }
  Journal("running");
  for (;;) {
    if (g_sigint) {
      Journal("sigint");
      return 0;
    }
    if (stop >= 0 && KORWaitEvent(stop, 0) == 0) {
      // The service signals its group before it sets the event, so a SIGINT
      // sent with this stop has been handled by now: the stop that reached
      // us first is the SIGINT, whichever of the two this pass looked at.
      Journal(g_sigint ? "sigint" : "stopevent");
      return 0;
    }
    if (kill && KorvWaitForSingleObject(kill, 0) == KORV_WAIT_OBJECT_0) {
      Journal("mlmkill");
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A console control event that comes early is kept for the run.
  std::signal(SIGINT, OnSigint);
  g_name = std::filesystem::path(argv[0]).filename().string();
  const char* dirEnv = std::getenv("KORV_STANDIN_DIR");
  if (!dirEnv) return 99;
  const std::string dir = dirEnv;
  g_journal = dir + "/journal";
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  Journal("start" + args);
  std::istringstream plan(PlanLine(dir, StartNumber()));

  for (std::string word; plan >> word;) {
    if (word == "exit") {
      int code = 0;
      plan >> code;
      Journal("exit " + std::to_string(code));
      return code;
    }
    if (word == "sleep") {
      int ms = 0;
      plan >> ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (word == "irb") {
      int32_t status = 0, code = 0;
      plan >> status >> code;
      std::array<unsigned char, 720> irb{};
      std::memcpy(irb.data() + 4, &status, 4);
      std::memcpy(irb.data() + 8, &code, 4);
      std::snprintf(reinterpret_cast<char*>(irb.data() + 592), 128,
                    status == 0 ? "%s setup completed." : "%s setup failed.", "netmonsvc");
      const int ch = KOROpenPipe("korvane_tel_isd_in", 720, 0, nullptr);
      // Noted before the write: whatever the service does on reading it
      // comes later in the journal.
      Journal("irb send");
      if (ch < 0 || KOR_SIM_WRITE(ch, irb.data(), 720) != 720) {
        Journal("irb failed");
        return 98;
      }
    } else if (word == "mrb") {
      int type = 0, rcode = 0, result = 0;
      std::string text;
      plan >> type >> rcode >> result >> text;
      static int ch = -1;
      if (ch < 0) ch = KOROpenPipe(KORV_MRB_IPTEL_PIPE_NAME, KORV_MRB_SIZE, 0, nullptr);
      KorvMrb m{};
      m.mrb_type = type;
      m.mrb_rcode = rcode;
      m.mrb_result = result;
      if (text != "-") korv::notify::MrbSetText(m, text);
      Journal("mrb send");
      if (ch < 0 || korv::notify::MrbWrite(ch, m) != 0) {
        Journal("mrb failed");
        return 98;
      }
    } else if (word == "run") {
      bool noint = false, nostop = false, mlm = false;
      for (std::string flag; plan >> flag;) {
        noint = noint || flag == "noint";
        nostop = nostop || flag == "nostop";
        mlm = mlm || flag == "mlm";
      }
      return Run(noint, nostop, mlm);
    }
  }
  return Run(false, false, false);
}
