// BDMGRSvc: the board manager. It watches the CT boxes and cards of its
// configuration and publishes what it finds for the voice board driver
// (bdmgr.h), once a second, until it is stopped (SIGTERM). It tells the
// service manager it is ready after its first pass.
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "korv/front.h"
#include "bdmgr.h"
#include "logcore.h"

namespace vb = korv::voiceboard;

namespace {

// Written by the signal handlers and read by the loops in main; volatile sig_atomic_t is the type
// a handler may set.
volatile std::sig_atomic_t g_stop = 0;

// Splits a reply at blanks and keeps the words that have an equals sign, cut at the first one: "OK
// box type=3 ip=" gives type "3" and an empty ip, and drops "OK" and "box". A repeated key keeps
// its last value.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> m;
  std::istringstream in(line);
  std::string w;
  while (in >> w) {
    const auto eq = w.find('=');
    if (eq != std::string::npos) m[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr char kUsage[] =
      "usage: BDMGRSvc [--interval <milliseconds>]\n"
      "The voice board manager service: runs until SIGTERM or SIGINT.\n";
  if (auto end = korv::front::Begin(argc, argv, {.name = "BDMGRSvc", .usage = kUsage, .noInstallation = 1,
                                                 .strayArgument = 2, .options = "--interval",
                                                 .alreadyRunning = korv::front::kAnotherRuns}))
    return *end;
  int intervalMs = 1000;
  // An --interval without a value after it is not taken up. Text that is no number reads as 0 and
  // is raised to 50, the step of the wait below.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--interval") intervalMs = std::max(50, std::atoi(argv[++i]));
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGINT, [](int) { g_stop = 1; });
  // Without this, writing to a connection that the device has closed would end the service.
  std::signal(SIGPIPE, SIG_IGN);
  korv::logcore::Log log("System", "bdmgr.log");
  LogPrintf(log.Handle(), "BDMGRSvc started. PID=[%d]", static_cast<int>(::getpid()));

  // The pass before this one: it supplies the values of silent devices and shows which boxes
  // changed. It starts empty.
  vb::BoardState last;
  bool notified = false;
  while (!g_stop) {
    std::vector<std::string> bad;
    // The configuration is read again on each pass, so an edit takes effect without a restart, and
    // an ignored line is logged again while it stays.
    const auto devices = vb::ReadConfig(vb::ConfigPath(), &bad);
    for (const auto& b : bad) LogPrintf(log.Handle(), "bdmgr.conf: line ignored [%s]", b.c_str());
    vb::BoardState s;
    for (const auto& d : devices) {
      const std::string reply = vb::Request(d.host, d.port, "INFO", 1000);
      auto f = Fields(reply);
      const bool ok = reply.rfind("OK", 0) == 0;
      if (d.box) {
        vb::BoxState b;
        b.id = d.id;
        b.host = d.host;
        b.port = d.port;
        for (const auto& old : last.boxes)
          if (old.id == d.id) b = old;  // what it last said, while it does not answer
        // Copying the old entry also brought back its address, so the configured one is set again
        // in case it was edited.
        b.host = d.host;
        b.port = d.port;
        // An OK from something that does not call itself a box counts as no answer. A field absent
        // from the reply reads as an empty string and so becomes 0.
        if (ok && reply.find(" box ") != std::string::npos) {
          b.cardType = std::atoi(f["type"].c_str());
          b.state = std::atoi(f["state"].c_str());
          b.online = std::atoi(f["online"].c_str());
          b.ip = f["ip"].empty() ? "0.0.0.0" : f["ip"];
          b.lines = std::atoi(f["lines"].c_str());
        } else {
          // Only state and online change here; card type, ip and lines stay as last reported.
          b.state = 1;
          b.online = 0;
        }
        s.boxes.push_back(b);
      } else {
        vb::CardState c;
        c.index = d.id;
        for (const auto& old : last.cards)
          if (old.index == d.id) c = old;
        c.host = d.host;
        c.port = d.port;
        c.online = ok ? 1 : 0;
        if (ok) c.channels = std::atoi(f["channels"].c_str());
        s.cards.push_back(c);
      }
    }
    std::sort(s.boxes.begin(), s.boxes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    for (const auto& b : s.boxes) {
      // A box not in the last pass counts as offline, so one that is online at first sight is
      // logged and one that is offline at first sight is not.
      bool wasOnline = false;
      for (const auto& o : last.boxes)
        if (o.id == b.id) wasOnline = o.online;
      if (wasOnline != static_cast<bool>(b.online))
        LogPrintf(log.Handle(), "CTBOX(%d) %s. address=[%s:%u]", b.id, b.online ? "online" : "offline",
                  b.host.c_str(), b.port);
    }
    if (!vb::WriteState(vb::StatePath(), s))
      LogPrintf(log.Handle(), "Failed to write the board state. errno=%d", errno);
    last = s;
    if (!notified) {
      // The 0 leaves NOTIFY_SOCKET in the environment, which the STOPPING message at the end still
      // needs.
      sd_notify(0, "READY=1");
      notified = true;
    }
    // Sleeping in steps of 50 ms lets a stop signal take effect without waiting out the interval.
    // The wait comes on top of the time the requests took, and 120 becomes 150.
    for (int waited = 0; waited < intervalMs && !g_stop; waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sd_notify(0, "STOPPING=1");
  LogPrintf(log.Handle(), "BDMGRSvc stopped. PID=[%d]", static_cast<int>(::getpid()));
  return 0;
}
