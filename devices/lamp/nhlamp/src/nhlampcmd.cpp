// nhlampcmd (installed as nhlampdrv): one state change or clear-all of an
// NH-series patrol lamp, with the lamp's address remembered in lknetuse.dat.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korv/front.h"
#include "clibutil/quhelpers.h"
#include "devcommon/devlock.h"
#include "devcommon/regread.h"
#include "korv/path.h"
#include "nhlampdrv/nhlampdrv.h"

namespace {

// Turns the command line into six state codes, five lamps and a buzzer, and passes them to the
// lamp library in one call. Parse stores the raw words in Options, main derives the texts and
// codes, LoadHistory fills in a missing address or port from the last saved run, and Valid judges
// the result. That order matters, since Valid looks at the derived values and so also checks what
// came from the history. A successful call is saved for next time if -l or -p was given, and the
// library's result code is finally reduced to a small exit code.
const char* const kUsageEn =
    "Korvane patlamp control command\n"
    "Usage: nhlampdrv [ -l IP_ADDRESS ]\n"
    "                [ -p TCP_PORT ]\n"
    "                [ -o AUTO_OFF_TIME ]\n"
    "                [ { [ -red      ACTION  ]\n"
    "                    [ -yellow   ACTION  ]\n"
    "                    [ -green    ACTION  ]\n"
    "                    [ -blue     ACTION  ]\n"
    "                    [ -white    ACTION  ]\n"
    "                    [ -buzzer   PATTERN ] |\n"
    "                    -clear } ]\n"
    "                [ -h ]\n"
    "\n"
    "Options:\n"
    "   -l IP_ADDRESS    : controls a patlamp at IP_ADDRESS. IP_ADDRESS can be\n"
    "                      an IP address or a host name.\n"
    "   -p TCP_PORT      : connects to the TCP port TCP_PORT of the patlamp.\n"
    "                      TCP_PORT must be in the range from 10000 to 65535.\n"
    "                      If this option was omitted, the port number associated\n"
    "                      with the name 'netlampdrv' will be used.\n"
    "   -o AUTO_OFF_TIME : retains specified action for AUTO_OFF_TIME seconds.\n"
    "                      After the specified time expired,\n"
    "                      the state of the patlamp will be restored.\n"
    "                      AUTO_OFF_TIME must be in the range from 1 to 300.\n"
    "   -clear           : Turned the all lamp and the buzzer off.\n"
    "   -red     ACTION  : controls the red lamp on the patlamp.\n"
    "                      ACTION must be one of the followings:\n"
    "                      off, on, blink1, blink2.\n"
    "                      If this option was omitted,\n"
    "                      the red lamp will not be controlled (be kept as is.)\n"
    "   -yellow  ACTION  : controls the yellow lamp on the patlamp.\n"
    "                      Please refer to the note of '-red' option for ACTION.\n"
    "   -green   ACTION  : controls the green lamp on the patlamp.\n"
    "                      Please refer to the note of '-red' option for ACTION.\n"
    "   -blue    ACTION  : controls the blue lamp on the patlamp.\n"
    "                      Please refer to the note of '-red' option for ACTION.\n"
    "   -white   ACTION  : controls the white lamp on the patlamp.\n"
    "                      Please refer to the note of '-red' option for ACTION.\n"
    "   -buzzer  PATTERN : controls the buzzer in the patlamp.\n"
    "                      PATTERN must be one of the followings:\n"
    "                      off, 1, 2, 3, 4.\n"
    "                      If this option was omitted,\n"
    "                      the buzzer will not be controlled (kept as is.)\n"
    "   -h               : displays help message and exits";

const char* const kUsageJa =
    "Korvane パトランプ制御コマンド\n"
    "使用方法: nhlampdrv [ -l IP_ADDRESS ]\n"
    "                   [ -p TCP_PORT ]\n"
    "                   [ -o AUTO_OFF_TIME ]\n"
    "                   [ { [ -red      ACTION  ]\n"
    "                       [ -yellow   ACTION  ]\n"
    "                       [ -green    ACTION  ]\n"
    "                       [ -blue     ACTION  ]\n"
    "                       [ -white    ACTION  ]\n"
    "                       [ -buzzer   PATTERN ] |\n"
    "                       -clear } ]\n"
    "                   [ -h ]\n"
    "\n"
    "オプション:\n"
    "   -l IP_ADDRESS    : 制御するパトランプの場所を指定します。\n"
    "                      IP_ADDRESS にはIPアドレスまたはホスト名を指定します。\n"
    "   -p TCP_PORT      : パトランプに設定した通信ポート番号を10000～65535の間で\n"
    "                      指定します。\n"
    "                      本オプションを省略した場合は 'netlampdrv' のサービス名に\n"
    "                      割り当てられたポート番号を使用します。\n"
    "   -o AUTO_OFF_TIME : 指定した動作を維持する時間を1～300秒の間で指定します。\n"
    "                      指定時間が経過した後、本コマンドは制御対象となった\n"
    "                      表示灯・ブザーを消灯・停止します。\n"
    "   -clear           : 全ての表示灯の消灯およびブザーを停止させます。\n"
    "   -red     ACTION  : 赤表示灯の動作方法を指定します。\n"
    "                      ACTION には次のいずれかを指定できます:\n"
    "                      off, on, blink1, blink2。\n"
    "                      本オプションを省略すると赤表示灯に対する制御は行いません。\n"
    "   -yellow  ACTION  : 黄表示灯の動作方法を指定します。\n"
    "                      動作方法の指定方法は赤表示灯と同じです。\n"
    "   -green   ACTION  : 緑表示灯の動作方法を指定します。\n"
    "                      動作方法の指定方法は赤表示灯と同じです。\n"
    "   -blue    ACTION  : 青表示灯の動作方法を指定します。\n"
    "                      動作方法の指定方法は赤表示灯と同じです。\n"
    "   -white   ACTION  : 白表示灯の動作方法を指定します。\n"
    "                      動作方法の指定方法は赤表示灯と同じです。\n"
    "   -buzzer  PATTERN : ブザーの鳴動方法を指定します。\n"
    "                      PATTERN には次のいずれかを指定できます:\n"
    "                      off, 1, 2, 3, 4。\n"
    "                      本オプションを省略した場合は、\n"
    "                      ブザーに対する制御は行いません。\n"
    "   -h               : ヘルプメッセージを表示して終了します。";

// The pointers refer to words in argv, and null means that the option was not given. The derived
// fields hold what will really be used, whether it came from the command line or the history, so a
// null port together with havePort true means a remembered port.
struct Options {
  const char* address = nullptr;
  const char* port = nullptr;
  const char* autoOff = nullptr;
  // Same order as the option names in Parse and as the first five codes: red, yellow, green, blue,
  // white.
  const char* lamps[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  const char* buzzer = nullptr;
  bool clear = false;
  bool help = false;
  const char* callId = nullptr;
  const char* lang = nullptr;
  // The last word that could not be used; one such word is enough for Valid to refuse the command
  // line.
  const char* stray = nullptr;
  // Derived.
  std::string addressText, portText;
  // These tell an empty text from none at all: -l with an empty argument sets haveAddress, and
  // Valid then refuses it.
  bool haveAddress = false, havePort = false;
  int seconds = 0;
  // Index 5 is the buzzer. The value 9 means keep as is, and 99 marks a word that was not
  // understood.
  int32_t codes[6] = {9, 9, 9, 9, 9, 9};
};

// Compares without regard to case. The loop ends with the shorter text, so the last comparison is
// true only if both ended together: "on" equals "ON" but not "one".
bool IEquals(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// An option not given yields 9, which leaves the lamp alone. An unknown word yields 99 so that
// Valid can refuse it; the library itself would send such a value as 9 and the mistake would go
// unnoticed.
int LampCode(const char* t) {
  if (!t) return 9;
  if (IEquals(t, "off")) return 0;
  if (IEquals(t, "on")) return 1;
  if (IEquals(t, "blink1")) return 2;
  if (IEquals(t, "blink2")) return 3;
  return 99;
}

// Silence is asked for with the word off, not with a number: "0" and "5" both give 99, "3" gives
// 3. Reading stops at the first character that is not a digit.
int BuzzerCode(const char* t) {
  if (!t) return 9;
  if (IEquals(t, "off")) return 0;
  if (std::isdigit(static_cast<unsigned char>(t[0]))) {
    int n = std::atoi(t);
    if (n >= 1 && n <= 4) return n;
  }
  return 99;
}

// An option with a value takes the next word whatever it looks like, so "-l -p" makes "-p" the
// address. If an option is repeated, the last one counts.
void Parse(Options& o, int argc, char** argv) {
  static const char* const kLamps[5] = {"-red", "-yellow", "-green", "-blue", "-white"};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Points at the field that receives the value, and stays null for a word that is no known
    // option.
    const char** slot = nullptr;
    if (!std::strcmp(a, "-l")) slot = &o.address;
    else if (!std::strcmp(a, "-p")) slot = &o.port;
    else if (!std::strcmp(a, "-o")) slot = &o.autoOff;
    else if (!std::strcmp(a, "-buzzer")) slot = &o.buzzer;
    else if (!std::strcmp(a, "-i")) slot = &o.callId;
    else if (!std::strcmp(a, "-lang")) slot = &o.lang;
    else if (!std::strcmp(a, "-clear")) {
      o.clear = true;
      continue;
    } else if (!std::strcmp(a, "-h")) {
      o.help = true;
      continue;
    } else {
      for (int k = 0; k < 5; ++k)
        if (!std::strcmp(a, kLamps[k])) slot = &o.lamps[k];
    }
    // Catches both an unknown word and an option that needs a value but stands last, such as a
    // final -red.
    if (!slot || i + 1 >= argc) {
      o.stray = a;
      continue;
    }
    *slot = argv[++i];
  }
}

// Empty if the installation folder is not known. LoadHistory treats that as an error, SaveHistory
// just gives up.
std::string HistoryPath() {
  std::string install = korv::dev::InstallFolder();
  if (install.empty()) return {};
  return korv::path::Join(korv::path::Join(install, "program"), "lknetuse.dat");
}

// Fills only what the command line left out. Returns 0 even if nothing was remembered; main then
// finds the address missing and refuses the run.
int LoadHistory(Options& o) {
  std::string path = HistoryPath();
  if (path.empty()) {
    Nhlampdrv_LogDebug("Failed to resolve file path of %s. (MPC:%d=%s)", "lknetuse.dat", 1000, "E_UNEXPECTED_ERROR");
    return 1000;
  }
  // The lock object lives until the function returns, so the file is read entirely under the lock
  // that SaveHistory also takes to write it.
  korv::dev::DeviceLock lock;
  uint32_t err = 0;
  if (!lock.Create("lknetuse.lock", &err)) {
    Nhlampdrv_LogDebug("Failed to create/open mutex for accessing registry. (LE:%d, name:%s)", static_cast<int>(err),
                       "lknetuse.lock");
    return 1000;
  }
  uint32_t w = lock.Wait();
  // An abandoned lock is accepted as well: its last holder ended without releasing it, and the
  // caller now owns it.
  if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) {
    Nhlampdrv_LogDebug("Failed to wait for a mutex. (LE:%d)", static_cast<int>(KorvGetLastError()));
    return 1000;
  }
  QU_INI* ini = QU_Ini_Create();
  if (!ini) return 1001;
  int rc = QU_Ini_LoadFromFile(ini, path.c_str());
  // Code 1005 is no failure here; the host below then stays null and nothing is taken over.
  if (rc != 0 && rc != 1005) {
    Nhlampdrv_LogDebug("Failed to load history file. (MPC:%d=%s, file:%s)", rc, QU_GetErrorName(rc), path.c_str());
    QU_Ini_Free(ini);
    // Only 1001 and 1009 are passed on as they are; other load errors become 1000.
    return rc == 1001 || rc == 1009 ? rc : 1000;
  }
  const char* host = rc == 0 ? QU_Ini_GetValueEx(ini, "section1", "hostname") : nullptr;
  // The port is looked at only if a host is on record. The two are then filled in separately, so
  // -l without -p uses the remembered port with the new address.
  if (host) {
    if (!o.address) {
      o.addressText = host;
      o.haveAddress = true;
      Nhlampdrv_LogDebug("[config] Location is %s", host);
    }
    const char* port = QU_Ini_GetValueEx(ini, "section1", "portnumber");
    if (!o.port && port) {
      o.portText = port;
      o.havePort = true;
      Nhlampdrv_LogDebug("[config] Port is %s", port);
    }
  }
  // The texts have been copied into Options by now, so nothing refers to the ini object any more.
  QU_Ini_Free(ini);
  return 0;
}

// Failures are only logged, because the lamp has already been switched and the exit code must say
// so.
void SaveHistory(const Options& o) {
  std::string path = HistoryPath();
  if (path.empty()) {
    Nhlampdrv_LogDebug("Failed to resolve file path of %s.", "lknetuse.dat");
    return;
  }
  korv::dev::DeviceLock lock;
  uint32_t err = 0;
  if (!lock.Create("lknetuse.lock", &err)) {
    Nhlampdrv_LogDebug("Failed to create/open mutex for accessing lknetuse.dat. (LE:%d, name:%s)",
                       static_cast<int>(err), "lknetuse.lock");
    return;
  }
  uint32_t w = lock.Wait();
  if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) {
    Nhlampdrv_LogDebug("Failed to wait for a mutex. (LE:%d)", static_cast<int>(KorvGetLastError()));
    return;
  }
  QU_INI* ini = QU_Ini_Create();
  if (!ini) return;
  QU_Ini_SetLineBreak(ini, "\n");
  // The existing file is loaded first and then changed, so other entries in it survive the save.
  // Code 1005 is let through, and the save starts from an ini with nothing loaded.
  int rc = QU_Ini_LoadFromFile(ini, path.c_str());
  if (rc != 0 && rc != 1005) {
    Nhlampdrv_LogDebug("Failed to load %s. (MPC:%d=%s)", "lknetuse.dat", rc, QU_GetErrorName(rc));
    QU_Ini_Free(ini);
    return;
  }
  // The first step that fails skips the rest, including the save, so the file is not replaced by a
  // half-updated one. The port is stored only if -p was given; otherwise the recorded one stays.
  if ((rc = QU_Ini_SetValueEx(ini, "section1", "hostname", o.addressText.c_str())) != 0) {
    Nhlampdrv_LogDebug("Failed to store -l param value. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
  } else if (o.port && (rc = QU_Ini_SetValueEx(ini, "section1", "portnumber", o.portText.c_str())) != 0) {
    Nhlampdrv_LogDebug("Failed to store -p param value. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
  } else if ((rc = QU_Ini_SetIntEx(ini, "section1", "CurrentRelayCorp_lknet", 4)) != 0) {
    Nhlampdrv_LogDebug("Failed to save relaykind. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
  } else if ((rc = QU_Ini_SaveToFile(ini, path.c_str())) != 0) {
    Nhlampdrv_LogDebug("Failed to save location. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
  }
  QU_Ini_Free(ini);
}

// A command line without any lamp option passes: all codes are then 9, and the lamp is asked to
// keep its state.
bool Valid(const Options& o) {
  // Help is shown even if other options are wrong.
  if (o.help) return true;
  if (o.haveAddress && o.addressText.empty()) return false;
  if (o.havePort && o.portText.empty()) return false;
  if (o.havePort) {
    const std::string& p = o.portText;
    size_t digits = 0;
    while (digits < p.size() && std::isdigit(static_cast<unsigned char>(p[digits]))) ++digits;
    // A port of digits only must have at most six characters and lie between 10000 and 65535:
    // "9999" and "70000" fail, "010000" passes.
    if (digits == p.size()) {
      long v = std::atol(p.c_str());
      if (p.size() > 6 || v < 10000 || v > 65535) return false;
    } else if (digits > 0 && (digits > 6 || std::atol(p.substr(0, digits).c_str()) > 65535)) {
      return false;
    }
  }
  if (o.stray) return false;
  // The range also catches text that is no number, because atoi turns it into 0. Without -o the 0
  // seconds are not checked and mean no automatic switching off.
  if (o.autoOff && (o.seconds < 1 || o.seconds > 300)) return false;
  bool any = false;
  for (int i = 0; i < 5; ++i) any = any || o.lamps[i];
  // -clear switches everything off, so a lamp or buzzer option beside it would contradict it.
  if (o.clear && (any || o.buzzer)) return false;
  for (int32_t c : o.codes)
    if (c == 99) return false;
  return true;
}

// Text for the relay log. clear is asked first because the codes are still 9 in such a run and
// would otherwise show as "-".
const char* LampText(const Options& o, int i) {
  if (o.clear || o.codes[i] == 0) return "Off";
  switch (o.codes[i]) {
    case 1: return "On";
    case 2: return "Blink1";
    case 3: return "Blink2";
    default: return "-";
  }
}

// Same rule as LampText, but a pattern is shown as its number, 1 to 4.
std::string BuzzerText(const Options& o) {
  if (o.clear || o.codes[5] == 0) return "Off";
  if (o.codes[5] >= 1 && o.codes[5] <= 4) return std::to_string(o.codes[5]);
  return "-";
}

}  // namespace

int main(int argc, char** argv) {
  int code = 0;
  Options o;
  // Stays false if the log could not be opened; nothing has been parsed then, and the closing log
  // lines are left out.
  bool haveRecord = false;
  bool japanese = false;
  // A LANG starting with "ja" selects the Japanese text. Begin gets its usage text by this choice
  // alone, since -lang is read only later and then overrides it.
  if (const char* l = std::getenv("LANG")) japanese = std::strncmp(l, "ja", 2) == 0;
  if (auto end = korv::front::Begin(argc, argv, {"nhlampdrv", japanese ? kUsageJa : kUsageEn, 2})) return *end;
  if (int init = Nhlampdrv_LogInit(); init != 0) {
    std::fprintf(stderr, "Failed to initialize logging function. (code:%d)\n", init);
    Nhlampdrv_LogPublic(817);
    code = init;
  } else {
    Parse(o, argc, argv);
    haveRecord = true;
    if (o.address) {
      o.addressText = o.address;
      o.haveAddress = true;
    }
    if (o.port) {
      o.portText = o.port;
      o.havePort = true;
    }
    o.seconds = o.autoOff ? std::atoi(o.autoOff) : 0;
    for (int i = 0; i < 5; ++i) o.codes[i] = LampCode(o.lamps[i]);
    o.codes[5] = BuzzerCode(o.buzzer);
    int rc = 0;
    // The history is needed as soon as one of the two is missing, and an error in reading it ends
    // the run before the lamp is contacted.
    if (!o.address || !o.port) {
      rc = LoadHistory(o);
      if (rc != 0) Nhlampdrv_LogDebug("Failed to load previous parameters. (rc:%d)", rc);
    }
    if (rc != 0) {
      Nhlampdrv_LogPublic(817);
      code = rc;
    } else {
      bool valid = Valid(o);
      if (o.lang && (o.lang[0] == 'j' || o.lang[0] == 'J') && (o.lang[1] == 'a' || o.lang[1] == 'A')) japanese = true;
      if (o.lang && (o.lang[0] == 'e' || o.lang[0] == 'E') && (o.lang[1] == 'n' || o.lang[1] == 'N')) japanese = false;
      // Leaves before the command line is logged, so it has to close the log itself.
      if (o.help) {
        std::printf("%s\n", japanese ? kUsageJa : kUsageEn);
        Nhlampdrv_LogClose();
        return 0;
      }
      std::string joined;
      for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (i) joined += ' ';
        // Words with a space are put in single quotes so that the logged line shows where each
        // argument begins and ends.
        joined += a.find(' ') != std::string::npos ? "'" + a + "'" : a;
      }
      Nhlampdrv_LogPublic(870, joined.c_str());
      Nhlampdrv_LogDebug("---- [%s] ----", joined.c_str());
      if (!valid) {
        Nhlampdrv_LogPublic(816);
        std::printf("%s\n", japanese ? kUsageJa : kUsageEn);
        code = 1018;
      } else if (!o.haveAddress || o.addressText.empty()) {
        Nhlampdrv_LogDebug("Location must not be empty.");
        code = 1018;
      } else {
        // Null makes the library look up the service name netlampdrv.
        const char* port = o.havePort ? o.portText.c_str() : nullptr;
        // AllClear takes no time, so -o has no effect together with -clear.
        code = o.clear ? Nhlampdrv_AllClear(o.addressText.c_str(), port)
                       : Nhlampdrv_Action(o.addressText.c_str(), port, o.seconds, o.codes);
        // Only an address or port that has just worked is remembered. A run that took both from
        // the history leaves the file untouched.
        if (code == 0 && (o.address || o.port)) SaveHistory(o);
      }
    }
  }
  if (haveRecord) {
    // Becomes "host:port", "host", "<unknown-host>:port" or stays empty, so even a refused command
    // line is logged with what is known of its target.
    std::string place;
    if (o.haveAddress && !o.addressText.empty())
      place = o.havePort && !o.portText.empty() ? o.addressText + ":" + o.portText : o.addressText;
    else if (o.havePort && !o.portText.empty())
      place = "<unknown-host>:" + o.portText;
    std::string buzzer = BuzzerText(o);
    const char* id = o.callId && *o.callId ? o.callId : "-";
    Nhlampdrv_LogPublic(code == 0 ? 871 : 872);
    // Message 1156 is for success and 1157 for failure. The arguments are variadic, so texts must
    // go in as C strings and the process number as int, in the order place, five lamps, buzzer,
    // call id.
    Nhlampdrv_LogRelayDrv(code == 0 ? 1156 : 1157, static_cast<int>(::getpid()), place.c_str(), LampText(o, 0),
                          LampText(o, 1), LampText(o, 2), LampText(o, 3), LampText(o, 4), buzzer.c_str(), id);
    if (code == 0) Nhlampdrv_LogDebug("Command succeeded.");
    else Nhlampdrv_LogDebug("Command failed. (code:%d)", code);
  }
  Nhlampdrv_LogClose();
  if (code == 0) return 0;
  // Exit 2 stands for a command line that cannot be used and 4 for the three codes below; other
  // errors, such as the lamp's NAK (1020), end with 1.
  if (code == 1018) return 2;
  if (code == 1006 || code == 1013 || code == 1014) return 4;
  return 1;
}
