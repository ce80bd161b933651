// modemsender: sends a text file over a dial-up modem to the message-
// receiving host, to one or more numbers in turn.
//   modemsender -f <file> -c [P|T]<number>[+<number>...] [-l <device>] [-b <speed>] [-m] [-d] [-s] [-r]
// Exit codes: 0 at least one number received the file, 1 none did, 2 the
// modem failed to initialise, 3 wrong command line, 4 system or
// input/output error. Its files lie in <system root>/system.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korv/front.h"
#include "korv/codec.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "modemsender/config.h"
#include "modemsender/modem.h"
#include "modemsender/transfer.h"

using namespace korv::modemsender;

namespace {

// State of the whole run, filled step by step by main and released by Exit. A speed of 0 stands
// for no -b, and locked tells whether the lock was really obtained.
struct Run {
  Settings s;
  TraceLog mlg;
  std::FILE* msgLog = nullptr;
  bool silent = false, all = false, remove = false, noReset = false;
  std::vector<std::string> numbers;
  std::string file, device;
  int speed = 0;
  std::tm start{};
  std::unique_ptr<korv::NamedMutex> lock;
  bool locked = false;
  std::unique_ptr<Modem> modem;
};

Run g;

// The order of the %s binds the callers of Message: 101 takes file and number, 102 takes number,
// file and reason.
const char* Text(int n) {
  switch (n) {
    case 101: return "%s ファイルを %s に転送しました。";
    case 102: return "%s に %s ファイルの転送に失敗しました。理由=%s";
    case 201: return "%s のオープンができません。";
    case 202: return "%s の初期化ができません。";
    case 301: return "オプションが不正です。";
    case 302: return "デバイス名に誤りがあります。";
    case 303: return "ファイル名に誤りがあります。";
    case 304: return "電話番号に誤りがあります。";
    case 305: return "%s ファイルが見つかりません。";
    case 401: return "すでに起動中です。";
    case 501: return "%s のオープンができません。";
    case 601: return "メモリ不足が発生しました。";
    case 602: return "入出力エラーが発生しました。";
    default: return nullptr;
  }
}

// Until main opens msgLog, a message goes to stderr and Because() alone, so command line errors
// are not in the log. -s silences stderr, not the log.
void Message(int n, const char* a = "", const char* b = "", const char* c = "") {
  char text[2048];
  if (const char* f = Text(n)) std::snprintf(text, sizeof text, f, a, b, c);
  else std::snprintf(text, sizeof text, "メッセージが見つかりません。%d", n);
  if (!g.silent) std::fprintf(stderr, "%s\n", text);
  korv::front::Because(text);  // the reason an end on an error gives
  if (g.msgLog) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char head[64];
    std::snprintf(head, sizeof head, "[%04d/%02d/%02d %02d:%02d:%02d] ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    const std::string line = korv::codec::TextToCp932(std::string(head) + text + "\n");
    std::fwrite(line.data(), 1, line.size(), g.msgLog);
    std::fflush(g.msgLog);
  }
}

// The order matters: closing the modem still writes to the trace log, so that log closes after it,
// and the lock goes last, so that a waiting run finds the port and the logs released. It can be
// called from any stage of main, as parts not yet set up are skipped.
[[noreturn]] void Exit(int code) {
  g.modem.reset();  // discards both buffers, drops DTR and RTS, closes
  g.mlg.Close();
  if (g.msgLog) std::fclose(g.msgLog);
  if (g.lock && g.locked) g.lock->Unlock();
  g.lock.reset();
  std::exit(code);
}

const char* Reason(int code) {
  switch (code) {
    case kRcNoCarrier: return "回線切断";
    case kRcNoDialtone: return "回線不通";
    case kRcBusy: return "話し中";
    case kRcNoAnswer: return "相手不在";
    default: return "モデムエラー";
  }
}

// Takes one number from dialling to hang-up. kOther lets SendFile go on with the next number, so
// used-up retries and time-outs are turned into it; kIo passes through and stops the list.
int DialNumber(const std::string& number) {
  static const char* fn = "sender_dialnumber";
  Modem& m = *g.modem;
  int r = kOther;
  bool connected = false;
  // At least one attempt is made, even with redialmax 0. This is the outer retry, with pauses in
  // minutes; Dial has an inner one for BUSY and DELAYED.
  for (int attempt = 1; attempt <= std::max(1, g.s.redialmax); ++attempt) {
    if (attempt > 1) {
      g.mlg.Put("%s:Dial retry started. sleep(%d)", fn, g.s.redialtime * 60);
      std::this_thread::sleep_for(std::chrono::minutes(g.s.redialtime));
    }
    r = m.Dial(number);
    if (r == kOk) {
      connected = true;
      break;
    }
    m.DropDtrAndReadAway();
    // After kRetries Dial has used up its own redials, and after kIo the port has failed, so
    // neither is tried again.
    if (r == kRetries || r == kIo) break;
    g.mlg.Put("%s:This dial canceled.rcode=%d result=%d", fn, r, m.LastCode());
  }
  if (!connected) return (r == kOther || r == kRetries || r == kTimeout) ? kOther : r;
  if (int rc = m.ComStart(); rc != kOk) {
    m.ComEnd();
    m.Ath(false);
    return rc;
  }
  const int t = FileSend(m, g.s, g.mlg, g.file, g.start);
  // Kept across the hang-up steps and put back, so that Reason() in SendFile sees the code as
  // FileSend left it.
  const int code = m.LastCode();
  // The escape has to come first: ComEnd and DialEnd write AT commands, which a modem in data mode
  // would pass on as data.
  m.EscapeAfterTransfer();
  m.ComEnd();
  m.DialEnd();
  m.SetLastCode(code);
  return t == kTimeout ? kOther : t;
}

// Without -m the first success ends the list; with -m the rest is tried as well. One success is
// enough for kOk, even when an I/O error stops the list later.
int SendFile() {
  g.mlg.Put("%s:start", "sender_sendfile");
  int successes = 0, last = kOther;
  bool allOk = true;
  for (const auto& n : g.numbers) {
    const int r = DialNumber(n);
    last = r;
    if (r == kOk) {
      Message(101, g.file.c_str(), n.c_str());
      ++successes;
      if (!g.all) break;
    } else if (r == kOther) {
      allOk = false;
      Message(102, n.c_str(), g.file.c_str(), Reason(g.modem->LastCode()));
    } else {
      allOk = false;
      Message(102, n.c_str(), g.file.c_str(), "I/O ERROR");
      break;
    }
  }
  if (successes == 0) return last == kOk ? kOther : last;
  // If the first number fails and the second succeeds, the file is removed without -m but kept
  // with -m, where one failure is enough to keep it.
  if (g.remove && (!g.all || allOk)) std::remove(g.file.c_str());
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"modemsender", "usage: modemsender -f <file> -c [P|T]<number>[+<number>...] [-l <device>] [-b <speed>]\n"
    "                   [-m] [-d] [-s] [-r]\n"
    "Sends a text file over a dial-up modem. Exit code 0 when a number received\n"
    "it, 1 none did, 2 the modem failed, 3 wrong command line, 4 system error.", 4})) return *end;
  const auto sys = korv::SystemDir();
  const std::string ini = (sys / "modemsender.ini").string(), inf = (sys / "modemsender.inf").string(),
                    log = (sys / "modemsender.log").string(), mlg = (sys / "modemsender.mlg").string();
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &g.start);
  // -s is looked at first: it decides whether even the first messages show.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (std::strcmp(argv[i], "-s") == 0) g.silent = true;
  if (ReadConfig(ini, g.s) != 0) {
    Message(501, ini.c_str());
    Exit(4);
  }
  opterr = 0;
  bool bad = false, haveF = false, haveC = false, haveL = false;
  std::string numbers;
  int c;
  while ((c = getopt(argc, argv, "msdrl:b:f:c:")) != -1) {
    switch (c) {
      case 'm': g.all = true; break;
      case 's': g.silent = true; break;
      case 'd': g.remove = true; break;
      case 'r': g.noReset = true; break;
      case 'l': g.device = optarg; haveL = true; break;
      // Text that is no number gives 0, which falls back to the dtespeed setting below.
      case 'b': g.speed = std::atoi(optarg); break;
      case 'f': g.file = optarg; haveF = true; break;
      case 'c': numbers = optarg; haveC = true; break;
      default: bad = true; break;
    }
  }
  if (bad || !haveF || !haveC) {
    Message(301);
    Exit(3);
  }
  if (haveL && (g.device.empty() || g.device.size() > 260)) {
    Message(302);
    Exit(3);
  }
  if (g.file.empty() || g.file.size() > 260) {
    Message(303);
    Exit(3);
  }
  if (numbers.empty()) {
    Message(304);
    Exit(3);
  }
  // The letter sets the mode for the whole list, not just for the first number. A capital one goes
  // into the ATD command; a small one clears the mode, so that a plain ATD is sent.
  if (numbers[0] == 'P' || numbers[0] == 'T') {
    g.s.linetype = numbers[0];
    numbers.erase(0, 1);
  } else if (numbers[0] == 'p' || numbers[0] == 't') {
    g.s.linetype = 0;
    numbers.erase(0, 1);
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    char& ch = numbers[i];
    if ((ch >= '0' && ch <= '9') || ch == '#' || ch == '*' || ch == '+' || ch == '-') continue;
    // Past the first character a P is turned into a comma: "T0p123+456" gives the numbers 0,123
    // and 456, both dialled with ATDT.
    if (ch == 'p' || ch == 'P') {
      ch = ',';
      continue;
    }
    Message(304);
    Exit(3);
  }
  {
    std::stringstream ss(numbers);
    std::string n;
    // Empty pieces are dropped: "03++06+" gives 03 and 06.
    while (std::getline(ss, n, '+'))
      if (!n.empty()) g.numbers.push_back(n);
  }
  if (g.numbers.empty()) {
    Message(304);
    Exit(3);
  }
  struct stat st {};
  // Checked before the lock, so a missing file is reported at once and not after another run has
  // ended.
  if (::stat(g.file.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      Message(305, g.file.c_str());
      Exit(3);
    }
    Message(602);
    Exit(4);
  }
  // One run at a time: a second run waits for the first.
  g.lock = korv::NamedMutex::Create("modemsender.lock", false);
  const korv::WaitResult w = g.lock ? g.lock->Lock(korv::kInfinite) : korv::WaitResult::Failed;
  // Abandoned still hands over the lock; its last holder ended without unlocking.
  if (w != korv::WaitResult::Signaled && w != korv::WaitResult::Abandoned) {
    Message(401);
    Exit(4);
  }
  g.locked = true;
  // Opened under the lock, because OpenMonthlyLog empties a log from an earlier month and must not
  // do so while another run is writing.
  g.msgLog = OpenMonthlyLog(log);
  g.mlg.Open(mlg);
  const std::string device = haveL ? g.device : g.s.comport;
  const int speed = g.speed > 0 ? g.speed : g.s.dtespeed;
  g.modem = std::make_unique<Modem>(g.s, g.mlg);
  if (g.modem->Open(device, speed) != kOk) {
    Message(201, device.c_str());
    Exit(4);
  }
  const int init = g.modem->Init(inf, g.noReset);
  if (init == kIo) {
    Message(202, device.c_str());
    Exit(2);
  }
  if (init != kOk) {
    Message(501, inf.c_str());
    Exit(4);
  }
  g.modem->IdleFlow();
  Exit(SendFile() == kOk ? 0 : 1);
}
