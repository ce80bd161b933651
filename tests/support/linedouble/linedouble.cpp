// A line daemon double for the service tests. Takes the line daemon's
// command line (group, device, number, can-send), connects to its request
// block pipe, reports its start and answers request blocks with scripted
// results. Every step is written as one line to <dir>/daemon<number>.log.
//
// Environment:
//   KORV_LINEDOUBLE_DIR     folder of the logs (default <system root>/linedouble)
//   KORV_LINEDOUBLE_FAIL    comma list of daemon numbers that report a failed start
//   KORV_LINEDOUBLE_HOLD    a file: the start report waits (at most 30 s) until it exists
//   KORV_LINEDOUBLE_RESULT  "rcode,result" for answers to notification requests (default "0,0")
//   KORV_LINEDOUBLE_RESULT_<type>  answers to request blocks of that type: a ';'
//                           list taken in turn, the last repeated; "none" leaves
//                           the block unanswered
//   KORV_LINEDOUBLE_CONFIRM_<type>  a user name: each request block of that
//                           type is confirmed by that user (a confirmation
//                           block, type 4) before it is answered
//   KORV_LINEDOUBLE_GIVEUP  comma list of daemon numbers whose line gives up
//                           at the first request block: a give-up block
//                           (type 22) instead of an answer
//   KORV_LINEDOUBLE_CMDRET  a number: command blocks (type 32) are answered
//                           as waited for, with that return value
//   KORV_LINEDOUBLE_IGNORE_STOP  1: only SIGKILL ends it
//   KORV_LINEDOUBLE_STAMP   1: each block's line ends in " at=<ns>", the
//                           monotonic clock when the block was read
//
// As the real daemon, an answer the stopping service leaves unread for two
// seconds is given up (and logged "left unread at stop").
//
// A request block that carries its contents also gets a "contents" line with
// the voice, fax, mail and web files it names (and the web picture, and the
// size of each file it carries along) and what each file held when the block
// came (CP932 shown as UTF-8, line ends as "|"): a requester's temporary file
// is gone once its entry ends.
#include <fcntl.h>
#include "korvrecords/textfield.h"
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/sysroot.h"
#include "korvnotify/mrb.h"
#include "korvrecords/mrb.h"

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_connected{false};
std::string g_logPath;
int g_logFd = -1;

// Before the service has taken our connection the wait for it cannot be
// interrupted otherwise: end at once.
void OnInterrupt(int) {
  if (!g_connected) {
    static const char kLine[] = "end interrupt\n";
    (void)!::write(g_logFd, kLine, sizeof kLine - 1);
    ::_exit(0);
  }
  g_interrupted = true;
}

void Log(const std::string& line) {
  std::ofstream out(g_logPath, std::ios::app);
  out << line << "\n";
}

std::string Env(const char* name, const char* def = "") {
  const char* v = std::getenv(name);
  return v ? v : def;
}

bool InList(const std::string& list, int n) {
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!item.empty() && std::atoi(item.c_str()) == n) return true;
  return false;
}

bool IsRequest(int type) { return korv::notify::MrbIsRequestType(type); }

std::string Field(const char* s, size_t size) { return std::string(s, strnlen(s, size)); }
// A request record's text field, in either stored form (the size given is its own).
template <size_t N, size_t L>
std::string Field(const ::korv::records::TextField<N, L>& f, size_t = N) {
  return ::korv::records::FieldText(f);
}

// " <name>=<file>[<text>]" for a named file; the text empty when unreadable.
std::string FileItem(const char* name, const std::string& file) {
  if (file.empty()) return "";
  std::stringstream ss;
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    if (in) ss << in.rdbuf();
  }
  std::string text;
  for (char c : korv::codec::TextFromCp932(ss.str())) {
    if (c == '\r') continue;
    text += c == '\n' ? '|' : c;
  }
  return std::string(" ") + name + "=" + file + "[" + text + "]";
}

// " <name>=<file>(<n> bytes)" for each file of a "+" list it carries along
// (attachments: binary, so only their size).
std::string AttachItems(const char* name, const std::string& list) {
  std::string out;
  std::stringstream ss(list);
  for (std::string file; std::getline(ss, file, '+');) {
    if (file.empty()) continue;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    out += std::string(" ") + name + "=" + file + "(" + (ec ? std::string("missing") : std::to_string(size) + " bytes") + ")";
  }
  return out;
}

void LogContents(const KorvMrb& m) {
  if (m.mrb_addinfo != 1) return;
  const KorNotifyContents& c = m.mrb_notifyinfo;
  std::string line = "contents nstkid=" + std::to_string(m.mrb_nstkid);
  if (c.VoiceType == 0) line += FileItem("voice", Field(c.Voice, sizeof c.Voice));
  if (c.BellMessageType != 0 && !c.BellMessage.empty()) line += " bell=[" + Field(c.BellMessage, sizeof c.BellMessage) + "]";
  line += FileItem("fax", Field(c.FaxFile, sizeof c.FaxFile));
  line += FileItem("mail", Field(c.MailFile, sizeof c.MailFile));
  line += FileItem("web", Field(c.WebFile, sizeof c.WebFile));
  if (c.WebImageType == 1 || c.WebImageType == 2) line += " image=" + Field(c.WebImageInfo, sizeof c.WebImageInfo);
  line += AttachItems("atach", Field(c.MailAtach, sizeof c.MailAtach));
  line += AttachItems("affix", Field(c.AffixFile, sizeof c.AffixFile));
  Log(line);
}

// The scripted answer to the n-th request block of a type: false for "none".
bool Answer(int type, int n, int& rcode, int& result) {
  std::string list = Env(("KORV_LINEDOUBLE_RESULT_" + std::to_string(type)).c_str());
  if (list.empty()) list = Env("KORV_LINEDOUBLE_RESULT", "0,0");
  std::vector<std::string> items;
  std::stringstream ss(list);
  for (std::string item; std::getline(ss, item, ';');)
    if (!item.empty()) items.push_back(item);
  if (items.empty()) items.push_back("0,0");
  const std::string& pick = items[std::min<size_t>(static_cast<size_t>(n), items.size() - 1)];
  if (pick == "none") return false;
  rcode = 0;
  result = 0;
  std::sscanf(pick.c_str(), "%d,%d", &rcode, &result);
  return true;
}

// An answer written as the real daemon writes it: once the service stops
// (its stop event, or the interrupt its stop sends the group) and has left
// the answer unread for two seconds, the write is given up, so the
// service's stop never waits on a write blocked for its whole bound.
int Reply(int pipe, const KorvMrb& m, int stop) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> stopSeen;
  for (;;) {
    const int w = KOR_SIM_WRITEOVLAP(pipe, &m, KORV_MRB_SIZE);
    if (w == KORV_MRB_SIZE) return 0;
    if (w != 0) return -1;
    if (g_interrupted || (stop >= 0 && KORWaitEvent(stop, 0) == 0)) {
      const auto now = Clock::now();
      if (!stopSeen) stopSeen = now;
      if (now - *stopSeen >= std::chrono::seconds(2)) {
        KORCancelIO(pipe, KOR_CANCEL_WRITE);
        Log("left unread at stop type=" + std::to_string(m.mrb_type) + " nstkid=" + std::to_string(m.mrb_nstkid));
        return -1;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string group = argv[1], device = argv[2];
  const int number = std::atoi(argv[3]);
  std::string dir = Env("KORV_LINEDOUBLE_DIR");
  if (dir.empty()) dir = (korv::SysRoot() / "linedouble").string();
  std::filesystem::create_directories(dir);
  g_logPath = dir + "/daemon" + std::to_string(number) + ".log";
  Log("start " + group + " " + device + " " + std::to_string(number) + " " + argv[4] + " pgid=" +
      std::to_string(::getpgrp()));

  g_logFd = ::open(g_logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool ignoreStop = Env("KORV_LINEDOUBLE_IGNORE_STOP") == "1";
  struct sigaction sa {};
  sa.sa_handler = ignoreStop ? SIG_IGN : OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);

  char pipeName[64];
  std::snprintf(pipeName, sizeof pipeName, KORV_MRB_PIPE_FORMAT, number);
  const char* step = nullptr;
  const int pipe = KOROpenPipe(pipeName, KORV_MRB_SIZE, 0, &step);
  if (pipe < 0) {
    Log(std::string("open failed ") + (step ? step : ""));
    return 3;
  }
  g_connected = true;
  const int force = KOROpenEvent(("KorvaneServiceServiceModemForceStopEvent" + device).c_str(), 1);
  const int stop = KOROpenEvent("KorvaneServiceStopEvent", 0);

  const std::string hold = Env("KORV_LINEDOUBLE_HOLD");
  if (!hold.empty()) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(hold) && std::chrono::steady_clock::now() < until) {
      if (g_interrupted) {
        Log("end interrupt");
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  KorvMrb m{};
  const bool fail = InList(Env("KORV_LINEDOUBLE_FAIL"), number);
  m.mrb_type = KORV_MRB_SETUP;
  m.mrb_rcode = fail ? 2 : 0;
  m.mrb_detail = fail ? 7 : 0;
  korv::notify::MrbSetText(m, device + (fail ? " setup failed." : " setup completed."));
  if (korv::notify::MrbWrite(pipe, m) != 0) {
    Log("setup write failed");
    return 4;
  }
  Log(fail ? "setup failed" : "setup completed");
  if (fail) return 2;

  std::map<int, int> seen;  // request blocks per type so far
  bool giveUp = InList(Env("KORV_LINEDOUBLE_GIVEUP"), number);
  // A daemon with a line reads the service's echo of each result it wrote.
  const bool hasLine = device != "NO_MODEM";
  bool echoDue = false;
  const bool stampReads = Env("KORV_LINEDOUBLE_STAMP") == "1";
  const int replyStop = ignoreStop ? -1 : stop;

  for (;;) {
    if (g_interrupted) {
      Log("end interrupt");
      return 0;
    }
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(pipe, &set);
    if (force >= 0) KOR_SIM_FD_SET(force, &set);
    if (stop >= 0 && !ignoreStop) KOR_SIM_FD_SET(stop, &set);
    timeval tv{0, 200000};
    int r = KOR_SIM_SELECT(set.count, &set, nullptr, nullptr, &tv);
    if (r < 0) {
      Log("end select");
      return 5;
    }
    if (r == 0) continue;
    if (force >= 0 && KOR_SIM_FD_ISSET(force, &set)) {
      Log("end force-stop");
      return 0;
    }
    if (stop >= 0 && !ignoreStop && KOR_SIM_FD_ISSET(stop, &set)) {
      Log("end stop-event");
      return 0;
    }
    if (!KOR_SIM_FD_ISSET(pipe, &set)) continue;
    if (korv::notify::MrbRead(pipe, m) != 0) {
      Log("end read");
      return 6;
    }
    const int64_t readNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    if (echoDue) {
      echoDue = false;
      Log("echo type=" + std::to_string(m.mrb_type) + " nstkid=" + std::to_string(m.mrb_nstkid) +
          " count=" + std::to_string(m.mrb_nstkrealcnt));
      continue;
    }
    std::string line = "mrb type=" + std::to_string(m.mrb_type) + " nstkid=" + std::to_string(m.mrb_nstkid) +
                       " text=" + korv::notify::MrbText(m);
    // A net item names its place in the net; the daemon reads the item from there.
    if (m.mrb_ns_status == KORV_MRB_DEST_NET)
      line += " item=" + korv::records::FieldText(m.mrb_groupid) + "/" +
              korv::records::FieldText(m.mrb_netid) + "/" +
              std::to_string(m.mrb_entryno);
    // When the block was read (monotonic clock), for a caller that times
    // the way to the daemon without its own wait for this log.
    if (stampReads) line += " at=" + std::to_string(readNs);
    Log(line);
    if (IsRequest(m.mrb_type)) LogContents(m);
    if (m.mrb_type == KORV_MRB_VOICE_START) {
      Reply(pipe, m, replyStop);
    } else if (IsRequest(m.mrb_type) && giveUp) {
      giveUp = false;
      m.mrb_type = KORV_MRB_MODEM_GIVEUP;
      Reply(pipe, m, replyStop);
      Log("gave up nstkid=" + std::to_string(m.mrb_nstkid));
    } else if (IsRequest(m.mrb_type)) {
      int rcode = 0, result = 0;
      if (!Answer(m.mrb_type, seen[m.mrb_type]++, rcode, result)) continue;
      const std::string confirmer = Env(("KORV_LINEDOUBLE_CONFIRM_" + std::to_string(m.mrb_type)).c_str());
      if (!confirmer.empty()) {
        KorvMrb c = m;
        c.mrb_type = KORV_MRB_CONFIRM;
        c.mrb_outcall = 1;
        korv::notify::MrbSetText(c, confirmer);
        Reply(pipe, c, replyStop);
        Log("confirmed nstkid=" + std::to_string(m.mrb_nstkid) + " by " + confirmer);
      }
      m.mrb_rcode = rcode;
      m.mrb_result = result;
      if (m.mrb_type == KORV_MRB_COMMAND && !Env("KORV_LINEDOUBLE_CMDRET").empty()) {
        m.mrb_cmdwait = 1;
        m.mrb_cmdtimeout = 0;
        m.mrb_cmdretval = std::atoi(Env("KORV_LINEDOUBLE_CMDRET").c_str());
      }
      Reply(pipe, m, replyStop);
      echoDue = hasLine;
      Log("answered type=" + std::to_string(m.mrb_type) + " nstkid=" + std::to_string(m.mrb_nstkid) + " " +
          std::to_string(rcode) + "," + std::to_string(result));
    } else if (m.mrb_type != KORV_MRB_STACK_FILLED && m.mrb_type != KORV_MRB_STACK_EMPTY) {
      m.mrb_rcode = KORV_MRB_RC_FAIL;
      m.mrb_result = KORV_MRB_RES_UNKNOWN_TYPE;
      Reply(pipe, m, replyStop);
    }
  }
}
