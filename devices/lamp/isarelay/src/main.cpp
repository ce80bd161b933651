// Isarelaylib_main: one complete run of the ISA relay library.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "clibutil/errcode.h"
#include "clibutil/qu.h"
#include "isarelaylib/isarelaylib.h"
#include "korvrecords/monstatus.h"

#include "options.h"

std::string Isarelaylib_UsageText() {
  const std::string name = program_invocation_short_name;
  const std::string pad(name.size() + 7, ' ');
  return "Usage: " + name + " [ -l HOSTNAME ]\n" +
         pad + "[ -u REMOTE_USERNAME ]\n" +
         pad + "[ -lu LOCAL_USERNAME ]\n" +
         pad + "[ -pw PASSWORD ]\n" +
         pad + "[ -o AUTO_OFF_TIME ]\n" +
         pad + "[ { -clear\n" +
         pad + "    | [ -lamp RYGBW ]\n" +
         pad + "      [ -buzzer Z ]\n" +
         pad + "      [ -sound O:N:C ] } ]\n" +
         pad + "[ -h ]\n\n";
}

namespace isarelay {

int LoadLastUse(const Options& o, IsaDriver* d);
int SaveLastUse(const IsaDriver* d);

namespace {

void Usage() {
  std::fputs(Isarelaylib_UsageText().c_str(), stdout);
  std::fflush(stdout);
}

void ParseOptions(Options& o, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool hasNext = i + 1 < argc;
    const char** slot = nullptr;
    if (!std::strcmp(a, "-l")) slot = &o.host;
    else if (!std::strcmp(a, "-pw")) slot = &o.password;
    else if (!std::strcmp(a, "-u")) slot = &o.remoteUser;
    else if (!std::strcmp(a, "-lu")) slot = &o.localUser;
    else if (!std::strcmp(a, "-o")) slot = &o.autoOff;
    else if (!std::strcmp(a, "-lamp")) slot = &o.lamp;
    else if (!std::strcmp(a, "-buzzer")) slot = &o.buzzer;
    else if (!std::strcmp(a, "-sound")) slot = &o.sound;
    else if (!std::strcmp(a, "-i")) slot = &o.id;
    else if (!std::strcmp(a, "-clear")) {
      o.clear = 1;
      continue;
    } else if (!std::strcmp(a, "-k")) {
      o.check = 1;
      continue;
    } else if (!std::strcmp(a, "-h")) {
      o.help = 1;
      continue;
    }
    if (slot && hasNext) {
      *slot = argv[++i];
      continue;
    }
    o.unknown = a;
  }
}

void LogCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (i > 0 && strcasecmp(argv[i - 1], "-pw") == 0) a = "****";
    if (i) line += ' ';
    line += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
  }
  Isarelaylib_LogDebug("---- [%s] ----", line.c_str());
}

int ApplyOptions(Options& o, IsaDriver* d) {
  std::strcpy(d->localUser, "root");
  std::strcpy(d->remoteUser, "root");
  if (int rc = Isarelaylib_LoadConfig(d))
    Isarelaylib_LogDebug("WARN: Failed to load config file of isarelaylib. (code:%d=%s)", rc, Isarelaylib_CodeName(rc));
  if (o.host) {
    if (std::strlen(o.host) >= 1024) {
      Isarelaylib_LogDebug("The value of -l is too long.");
      return 1018;
    }
    std::snprintf(d->host, sizeof d->host, "%s", o.host);
  }
  auto user = [&](const char* v, const char* opt, char* dst) {
    if (!v) return 0;
    size_t n = std::strlen(v);
    if (n == 0 || n > ISA_USER_MAX) {
      Isarelaylib_LogDebug("Invalid value was given to %s (%s): \"%s\"", opt, n == 0 ? "empty" : "too long", v);
      return 1018;
    }
    std::snprintf(dst, 17, "%s", v);
    return 0;
  };
  if (int rc = user(o.remoteUser, "-u", d->remoteUser)) return rc;
  if (int rc = user(o.localUser, "-lu", d->localUser)) return rc;
  if (o.password) {
    size_t n = std::strlen(o.password);
    if (n == 0 || n > ISA_PASSWORD_MAX) {
      Isarelaylib_LogDebug("Invalid value was given to -pw (%s): \"%s\"", n == 0 ? "empty" : "too long", "****");
      return 1018;
    }
    std::snprintf(d->password, sizeof d->password, "%s", o.password);
  }
  if (o.lamp) {
    if (!*o.lamp) {
      Isarelaylib_LogDebug("No value was specified to -lamp.");
      return 1018;
    }
    for (int k = 0; k < 5 && o.lamp[k]; ++k) {
      char c = o.lamp[k];
      if (c < '0' || c > '4') {
        Isarelaylib_LogDebug("Found an invalid value in -lamp (%c).", c);
        return 1018;
      }
      o.lamps[k] = c - '0';
    }
  }
  if (o.buzzer) {
    char c = o.buzzer[0];
    if (c < '0' || c > '4') {
      Isarelaylib_LogDebug("Found an invalid value in -buzzer (%c).", c);
      return 1018;
    }
    o.buzzerState = c - '0';
  }
  if (o.sound) {
    if (!*o.sound) {
      Isarelaylib_LogDebug("No value was specified to -sound.");
      return 1018;
    }
    int op = 0, file = 1, count = 0;
    std::sscanf(o.sound, "%d:%d:%d", &op, &file, &count);
    if (op < 0 || op > 2) {
      Isarelaylib_LogDebug("Invalid value was given to -sound (op): %s", o.sound);
      return 1018;
    }
    if (file < 1 || file > 20) {
      Isarelaylib_LogDebug("Invalid value was given to -sound (fileno): %s", o.sound);
      return 1018;
    }
    if (count < 0 || count > 99) {
      Isarelaylib_LogDebug("Invalid value was given to -sound (play count): %s", o.sound);
      return 1018;
    }
    o.spop = IsaSpopState{op, static_cast<unsigned short>(file), static_cast<unsigned short>(count)};
  }
  if (o.autoOff) {
    bool digits = *o.autoOff != '\0';
    for (const char* p = o.autoOff; *p; ++p) digits = digits && std::isdigit(static_cast<unsigned char>(*p));
    long v = digits && std::strlen(o.autoOff) <= 6 ? std::atol(o.autoOff) : 0;
    if (v < 1 || v > 32767) {
      Isarelaylib_LogDebug("Invalid value was specified to -o. (value:%s)", o.autoOff);
      return 1018;
    }
    o.seconds = static_cast<int>(v);
  }
  if (int rc = LoadLastUse(o, d)) {
    Isarelaylib_LogDebug("Failed to load previous parameters. (code:%d=%s)", rc, Isarelaylib_CodeName(rc));
    return rc;
  }
  if (o.unknown) {
    Isarelaylib_LogDebug("Unknown or invalid argument: %s", o.unknown);
    return 1018;
  }
  if (!d->host[0]) {
    Isarelaylib_LogDebug("Name of a host to be connected is not available");
    return 1018;
  }
  if (o.clear && (o.lamp || o.buzzer || o.sound)) {
    Isarelaylib_LogDebug("If -clear was specified, no lamp/buzzer/sound parameter is allowed.");
    return 1018;
  }
  return 0;
}

int Outputs(const Options& o, IsaDriver* d, char* reply) {
  IsaAcopState r{{o.lamps[0], o.lamps[1], o.lamps[2], o.lamps[3], o.lamps[4], o.buzzerState}};
  bool anySet = false, anyZero = false, allOff = true;
  for (int v : r.states) {
    anySet = anySet || v != 0;
    anyZero = anyZero || v == 0;
    allOff = allOff && v == 1;
  }
  IsaAcopState m = r;
  if (anySet && anyZero) {
    IsaAcopState read{{0, 0, 0, 0, 0, 0}};
    if (int rc = Isarelaylib_GetAcopStatus(d, &read, reply, 255)) {
      Isarelaylib_LogDebug("Failed to get current status. (code:%d=%s)", rc, Isarelaylib_CodeName(rc));
      return rc;
    }
    for (int i = 0; i < 6; ++i) m.states[i] = r.states[i] ? r.states[i] : read.states[i];
  }
  if (anySet) {
    if (int rc = Isarelaylib_SendAcop(d, &m, reply, 255)) {
      Isarelaylib_LogDebug("Failed to send ACOP. (code:%d=%s)", rc, Isarelaylib_CodeName(rc));
      return rc;
    }
  }
  if (o.spop.operation != 0) {
    if (int rc = Isarelaylib_SendSpop(d, &o.spop, reply, 255)) {
      Isarelaylib_LogDebug("Failed to send SPOP. (code:%d=%s)", rc, Isarelaylib_CodeName(rc));
      return rc;
    }
  }
  bool switching = anySet && !allOff;
  if (o.seconds > 0 && (switching || o.spop.operation != 0)) {
    Isarelaylib_LogDebug("Waiting for %d seconds...", o.seconds);
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    if (o.spop.operation != 0) {
      IsaSpopState stop{1, 1, 0};
      if (int rc = Isarelaylib_SendSpop(d, &stop, reply, 255)) {
        Isarelaylib_LogDebug("Failed to send SPOP. (code:%d=%s)", rc, Isarelaylib_CodeName(rc));
        return rc;
      }
    }
    if (switching) {
      IsaAcopState t = m;
      for (int i = 0; i < 6; ++i) t.states[i] = r.states[i] >= 2 ? 1 : m.states[i];
      if (int rc = Isarelaylib_SendAcop(d, &t, reply, 255)) {
        Isarelaylib_LogDebug("Failed to send ACOP. (code:%d=%s)", rc, Isarelaylib_CodeName(rc));
        return rc;
      }
    }
  }
  return 0;
}

const char* LampText(const Options& o, int v) {
  if (o.clear || v == 1) return "Off";
  return v == 2 ? "On" : v == 3 ? "Blink1" : v == 4 ? "Blink2" : "-";
}

const char* BuzzerText(const Options& o, int v) {
  if (o.clear || v == 1) return "Off";
  return v == 2 ? "1" : v == 3 ? "2" : v == 4 ? "3" : "-";
}

}  // namespace

thread_local std::string t_failure;

int Main(int argc, char** argv) {
  t_failure.clear();
  Options o;
  ParseOptions(o, argc, argv);
  if (o.help) {
    Usage();
    return 0;
  }
  if (int rc = Isarelaylib_LogInit()) {
    std::fprintf(stderr, "Failed to initialize logging function. (code:%d)\n", rc);
    return rc == 1018 ? 2 : (rc == 1013 || rc == 1014 || rc == 1006) ? 5 : 1;
  }
  LogCommandLine(argc, argv);
  IsaDriver* d = Isarelaylib_Create();
  if (!d) {
    Isarelaylib_LogDebug("There is no memory to allocate a new driver object.");
    Isarelaylib_LogClose();
    return 1;
  }
  int rc = ApplyOptions(o, d);
  if (rc == 1018) Usage();
  QU_MTX* hostMutex = nullptr;
  bool locked = false;
  char reply[256] = {0};
  if (rc == 0) {
    std::string name = std::string("isarelaylib_") + d->host + ".lock";
    rc = QU_Mtx_Create(name.c_str(), &hostMutex);
    if (rc != 0) {
      Isarelaylib_LogDebug("Failed to create mutex. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
    } else if ((rc = QU_Mtx_Lock(hostMutex, 0xFFFFFFFFu)) != 0) {
      Isarelaylib_LogDebug("Failed to lock mutex. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
    } else {
      locked = true;
    }
  }
  if (rc == 0) {
    if (o.check) {
      IsaAcopState s{{0, 0, 0, 0, 0, 0}};
      rc = Isarelaylib_GetAcopStatus(d, &s, reply, 255);
      if (rc) Isarelaylib_LogDebug("Failed to get current status. (code:%d=%s)", rc, Isarelaylib_CodeName(rc));
    } else if (o.clear) {
      rc = Isarelaylib_SendAlof(d, reply, 255);
      if (rc) Isarelaylib_LogDebug("Failed to send ALOF. (code:%d=%s)", rc, Isarelaylib_CodeName(rc));
    } else {
      rc = Outputs(o, d, reply);
    }
    if (rc == 0 && !o.check) SaveLastUse(d);
  }
  if (!o.check) {
    if (rc != 0) Isarelaylib_LogDebug("Command failed. (code:%d)", rc);
    else Isarelaylib_LogDebug("Command succeeded.");
    std::string sound = "-";
    if (o.clear || o.spop.operation == 1) sound = "Stop";
    else if (o.spop.operation == 2) {
      sound = "#" + std::to_string(o.spop.fileNo);
      if (o.spop.playCount > 0) sound += "(x" + std::to_string(o.spop.playCount) + ")";
    }
    const char* id = o.id && *o.id ? o.id : "-";
    Isarelaylib_LogPublic(rc == 0 ? 1158 : 1159, static_cast<int>(::getpid()), d->host, LampText(o, o.lamps[0]),
                          LampText(o, o.lamps[1]), LampText(o, o.lamps[2]), LampText(o, o.lamps[3]),
                          LampText(o, o.lamps[4]), BuzzerText(o, o.buzzerState), sound.c_str(), id);
  }
  // A name that gives no address is said as such, never as a unit that does not answer.
  if (rc == 1201) t_failure = std::string("ホスト[") + d->host + "]の" KORV_UNRESOLVED_TEXT "。";
  int code;
  if (rc == 0) code = 0;
  else if (rc == 1018) code = 2;
  else if (o.check) code = 4;
  else if (rc == 1013 || rc == 1014 || rc == 1006) code = 5;
  else code = 1;
  if (hostMutex) {
    if (locked) QU_Mtx_Unlock(hostMutex);
    QU_Mtx_Free(hostMutex);
  }
  Isarelaylib_Free(d);
  Isarelaylib_LogDebug("Exiting with coded %d.", code);
  Isarelaylib_LogClose();
  return code;
}

}  // namespace isarelay

extern "C" int Isarelaylib_main(int argc, char** argv) { return isarelay::Main(argc, argv); }
extern "C" const char* Isarelaylib_LastFailureText(void) { return isarelay::t_failure.c_str(); }
