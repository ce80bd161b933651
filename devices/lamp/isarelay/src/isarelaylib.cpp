// The ISA relay library: driver object, unit commands, configuration,
// logs, the last-use section and the command-line entry.
#include "isarelaylib/isarelaylib.h"

#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "clibutil/errcode.h"
#include "clibutil/qu.h"
#include "clibutil/quhelpers.h"
#include "devcommon/devlog.h"
#include "korv/sync.h"
#include "kobjlib.h"
#include "logcore.h"
#include "strcipher.h"

namespace {

constexpr const char* kRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

std::mutex g_mu;
KorvLogHandle g_debug = nullptr;
KorvLogHandle g_public = nullptr;
QU_MTX* g_debugMutex = nullptr;
QU_MTX* g_publicMutex = nullptr;

bool Shared(int code) {
  switch (code) {
    case 0: case 1: case 2: case 3:
    case 1000: case 1001: case 1002: case 1003: case 1004: case 1005: case 1006: case 1007: case 1008:
    case 1009: case 1010: case 1011: case 1012: case 1013: case 1014: case 1015: case 1016: case 1017:
    case 1018: case 1019: case 1020: case 1100: case 1101: case 1103: case 1200: case 1201: case 1202:
    case 1203: case 1204: case 1205: case 9000: case 9001: case 9002: case 9003: case 9004:
      return true;
    default:
      return false;
  }
}

int Normal(int code) { return Shared(code) ? code : 1000; }

std::string InstallFile(const char* file, int* rc, bool readCode) {
  QU_REGKEY* key = QU_Reg_OpenKey(QU_HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\0100\\PathName", 0);
  if (!key) {
    Isarelaylib_LogDebug("Failed to open registry key. (LE:%d)", static_cast<int>(KorvGetLastError()));
    *rc = 1000;
    return {};
  }
  char buf[262] = "";
  int r = QU_Reg_GetString(key, "PATH00", nullptr, buf, 260);
  CloseRegKeyIfSet(key);
  if (r != 0) {
    Isarelaylib_LogDebug("Failed to read install path. (MPC:%d=%s, LE:%d)", r, QU_GetErrorName(r),
                         static_cast<int>(KorvGetLastError()));
    *rc = readCode ? r : 1000;
    return {};
  }
  *rc = 0;
  return std::string(buf) + "/program/" + file;
}

std::string TraceCopy(const std::string& cmd) {
  std::string out;
  for (size_t i = 0; i < cmd.size();) {
    if (cmd.compare(i, 2, "-p") == 0 && i + 2 < cmd.size() && std::isspace(static_cast<unsigned char>(cmd[i + 2]))) {
      out += "-p ";
      i += 2;
      while (i < cmd.size() && std::isspace(static_cast<unsigned char>(cmd[i]))) ++i;
      size_t s = i;
      while (i < cmd.size() && !std::isspace(static_cast<unsigned char>(cmd[i]))) ++i;
      if (i > s) out += "********";
      continue;
    }
    out += cmd[i++];
  }
  return out;
}

std::string Printable(const char* r) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(r); *p; ++p) {
    if (*p < 32 || *p == 127) {
      char b[8];
      std::snprintf(b, sizeof b, "<%02x>", *p);
      out += b;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

bool Ready(const IsaDriver* d) { return d->host[0] && d->connTimeout > 0 && d->recvTimeout > 0; }

int SendCommand(IsaDriver* d, const std::string& text, char* reply, size_t size) {
  Isarelaylib_LogDebug("[S] <%s|%s> %s", d->localUser, d->remoteUser, TraceCopy(text).c_str());
  RshParams p{};
  p.connTimeout = d->connTimeout;
  p.recvTimeout = d->recvTimeout;
  std::snprintf(p.localUser, sizeof p.localUser, "%s", d->localUser);
  std::snprintf(p.remoteUser, sizeof p.remoteUser, "%s", d->remoteUser);
  {
    std::lock_guard lk(g_mu);
    p.logHandle = g_debug;
    p.logMutex = QU_Mtx_GetHandle(g_debugMutex);
  }
  int rc = KorvRsh_Exec(&p, d->host, text.c_str(), reply, size);
  if (rc == 0) Isarelaylib_LogDebug("[R] %s", Printable(reply).c_str());
  return rc == 0 || Shared(rc) ? rc : 1000;
}

bool OnlyLineBreaks(const char* r) {
  for (; *r; ++r)
    if (*r != '\r' && *r != '\n') return false;
  return true;
}

std::string WithPassword(const IsaDriver* d, std::string cmd) {
  if (d->password[0]) cmd += std::string(" -p ") + d->password;
  return cmd;
}

}  // namespace

extern "C" {

const char* Isarelaylib_CodeName(int code) {
  switch (code) {
    case 3: return "E_DATA_BROKEN";
    case 1004: return "E_BAD_FORMAT";
    case 1008: return "E_NOT_SUPPORTED";
    case 1014: return "E_PORT_NOT_REACHABLE";
    case 2000: return "E_UNEXPECTED_RESPONSE";
    case 1100: case 1101: case 1103: return "(UNKNOWN_CODE)";
    default: {
      const char* n = KorvGetErrorName(code);
      return std::strcmp(n, "UNKNOWN_ERROR") == 0 ? "(UNKNOWN_CODE)" : n;
    }
  }
}

IsaDriver* Isarelaylib_Create(void) {
  auto* d = static_cast<IsaDriver*>(std::calloc(1, sizeof(IsaDriver)));
  if (!d) return nullptr;
  d->connTimeout = 10;
  d->recvTimeout = 10;
  return d;
}

void Isarelaylib_Free(IsaDriver* driver) {
  if (driver) {
    ::explicit_bzero(driver->password, sizeof driver->password);
    std::free(driver);
  }
}

int Isarelaylib_LoadConfig(IsaDriver* driver) {
  if (!driver) return 9001;
  QU_INI* ini = QU_Ini_Create();
  if (!ini) {
    Isarelaylib_LogDebug("No memory of load commuinication parameters.");
    return 1001;
  }
  int rc = 0;
  std::string path = InstallFile("isarelaylib.ini", &rc, false);
  if (rc != 0) {
    Isarelaylib_LogDebug("Failed to resolve file path of INI file. (code:%d=%s)", rc, Isarelaylib_CodeName(rc));
    QU_Ini_Free(ini);
    return rc;
  }
  rc = QU_Ini_LoadFromFile(ini, path.c_str());
  if (rc == 1005) rc = 0;
  else if (rc != 0) {
    Isarelaylib_LogDebug("Failed to load INI file. (MPC:%d=%s, file:%s)", rc, QU_GetErrorName(rc), path.c_str());
    rc = Normal(rc);
  } else if (QU_Ini_SelectSection(ini, "Commnication") == 0) {
    int conn = driver->connTimeout, recv = driver->recvTimeout;
    int r1 = QU_Ini_GetInt(ini, "ConnTimeout", &conn);
    int r2 = QU_Ini_GetInt(ini, "RecvTimeout", &recv);
    if ((r1 != 0 && r1 != 1003) || (r2 != 0 && r2 != 1003)) {
      rc = 1017;
    } else {
      driver->connTimeout = conn;
      driver->recvTimeout = recv;
    }
  }
  QU_Ini_Free(ini);
  return rc;
}

int Isarelaylib_SendAcop(IsaDriver* d, const IsaAcopState* s, char* reply, size_t size) {
  if (!d || !s || !reply) return 9001;
  if (!Ready(d) || size == 0) return 9002;
  for (int v : s->states)
    if (v < 0 || v > 4) return 9002;
  static const char kLamp[] = {'X', '0', '1', '2', '3'};
  static const char* const kBuzzer[] = {"XX", "00", "10", "20", "01"};
  std::string cmd = "ACOP ";
  cmd += kLamp[s->states[0]];
  cmd += kLamp[s->states[1]];
  cmd += kLamp[s->states[2]];
  cmd += kBuzzer[s->states[5]];
  cmd += kLamp[s->states[3]];
  cmd += kLamp[s->states[4]];
  cmd += '0';
  reply[0] = '\0';
  int rc = SendCommand(d, WithPassword(d, cmd), reply, size);
  if (rc == 0 && !OnlyLineBreaks(reply)) rc = 2000;
  return rc;
}

int Isarelaylib_SendSpop(IsaDriver* d, const IsaSpopState* s, char* reply, size_t size) {
  if (!d || !s || !reply) return 9001;
  if (!Ready(d) || size == 0) return 9002;
  if (s->operation < 0 || s->operation > 2 || s->fileNo < 1 || s->fileNo > 20 || s->playCount > 99) return 9002;
  char cmd[32];
  std::snprintf(cmd, sizeof cmd, "SPOP %c%02u%c%02u00", s->operation == 0 ? 'X' : s->operation == 1 ? '0' : '1',
                s->fileNo, s->playCount > 0 ? '1' : '0', s->playCount);
  reply[0] = '\0';
  int rc = SendCommand(d, WithPassword(d, cmd), reply, size);
  if (rc == 0 && !OnlyLineBreaks(reply)) rc = 2000;
  return rc;
}

int Isarelaylib_SendAlof(IsaDriver* d, char* reply, size_t size) {
  if (!d || !reply) return 9001;
  if (!Ready(d) || size == 0) return 9002;
  reply[0] = '\0';
  int rc = SendCommand(d, WithPassword(d, "ALOF"), reply, size);
  if (rc == 0 && !OnlyLineBreaks(reply)) rc = 2000;
  return rc;
}

int Isarelaylib_GetAcopStatus(IsaDriver* d, IsaAcopState* s, char* reply, size_t size) {
  if (!d || !s || !reply) return 9001;
  if (!Ready(d) || size == 0) return 9002;
  reply[0] = '\0';
  int rc = SendCommand(d, WithPassword(d, "ACOP"), reply, size);
  if (rc != 0) return rc;
  for (int i = 0; i < 8; ++i)
    if (!reply[i] || !std::strchr("0123Xx", reply[i])) return 2000;
  auto lamp = [](char c) { return c == '1' ? 2 : c == '2' ? 3 : c == '3' ? 4 : 1; };
  s->states[0] = lamp(reply[0]);
  s->states[1] = lamp(reply[1]);
  s->states[2] = lamp(reply[2]);
  s->states[3] = lamp(reply[5]);
  s->states[4] = lamp(reply[6]);
  if (reply[3] == '0') s->states[5] = 1;
  else if (reply[3] == '1' && reply[4] == '0') s->states[5] = 2;
  else if (reply[3] == '2' && reply[4] == '0') s->states[5] = 3;
  return 0;
}

int Isarelaylib_LogInit(void) {
  std::lock_guard lk(g_mu);
  if (g_debug) return 0;
  int rc = QU_Mtx_Create("Korvane_isarelaylib_DebugLog", &g_debugMutex);
  if (rc == 0) rc = QU_Mtx_Create("KorvanePublicRelayDrvLogMutex", &g_publicMutex);
  if (rc != 0) {
    QU_Mtx_Free(g_debugMutex);
    g_debugMutex = nullptr;
    return Normal(rc);
  }
  g_debug = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, kRoot, "System", "isarelaylibdbg.log");
  if (!g_debug) {
    QU_Mtx_Free(g_debugMutex);
    QU_Mtx_Free(g_publicMutex);
    g_debugMutex = g_publicMutex = nullptr;
    return 1007;
  }
  LogOutPID(g_debug);
  LogOutTID(g_debug);
  g_public = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, kRoot, "RelayDrv", nullptr);
  return 0;
}

void Isarelaylib_LogClose(void) {
  std::lock_guard lk(g_mu);
  if (g_debug) LogClose(g_debug);
  if (g_public) LogClose(g_public);
  QU_Mtx_Free(g_debugMutex);
  QU_Mtx_Free(g_publicMutex);
  g_debug = g_public = nullptr;
  g_debugMutex = g_publicMutex = nullptr;
}

void Isarelaylib_LogDebug(const char* format, ...) {
  if (!format) return;
  std::lock_guard lk(g_mu);
  if (!g_debug || !g_debugMutex) return;
  va_list args;
  va_start(args, format);
  std::string line = korv::dev::VFormat(4095, format, args);
  va_end(args);
  if (QU_Mtx_Lock(g_debugMutex, 0xFFFFFFFFu) != 0) return;
  LogPut_For_Korcalme(g_debug, line.c_str(), 1);
  QU_Mtx_Unlock(g_debugMutex);
}

void Isarelaylib_LogPublic(int number, ...) {
  const char* format = number == 1158 ? "1158-I [%d] ○,%s,%s,%s,%s,%s,%s,%s,%s,%s"
                       : number == 1159 ? "1159-E [%d] ×,%s,%s,%s,%s,%s,%s,%s,%s,%s"
                                        : nullptr;
  if (!format) return;
  va_list args;
  va_start(args, number);
  std::string text = korv::dev::VFormat(4095, format, args);
  va_end(args);
  std::lock_guard lk(g_mu);
  if (!g_public || !g_publicMutex) return;
  if (QU_Mtx_Lock(g_publicMutex, 0xFFFFFFFFu) != 0) return;
  LogPrintfDbg(g_public, "%s", text.c_str());
  QU_Mtx_Unlock(g_publicMutex);
}

}  // extern "C"

// ---- last use ----------------------------------------------------------------

#include "options.h"

namespace isarelay {

int LoadLastUse(const Options& o, IsaDriver* d) {
  if (o.host) return 0;
  QU_INI* ini = QU_Ini_Create();
  if (!ini) {
    Isarelaylib_LogDebug("No memory of load commuinication params function.");
    return 1001;
  }
  int rc = 0;
  std::string path = InstallFile("lknetuse.dat", &rc, true);
  if (rc != 0) {
    Isarelaylib_LogDebug("Failed to resolve file path of %s. (MPC:%d=%s)", "lknetuse.dat", rc, QU_GetErrorName(rc));
    QU_Ini_Free(ini);
    return Normal(rc);
  }
  QU_MTX* m = nullptr;
  rc = QU_Mtx_Create("Global\\lknetuse.lock", &m);
  if (rc != 0) {
    Isarelaylib_LogDebug("Failed to create/open mutex for accessing registry. (MPC:%d=%s, name:%s)", rc,
                         QU_GetErrorName(rc), "lknetuse.lock");
    QU_Ini_Free(ini);
    return Normal(rc);
  }
  if ((rc = QU_Mtx_Lock(m, 0xFFFFFFFFu)) != 0) {
    Isarelaylib_LogDebug("Failed to wait for a mutex. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
  } else {
    rc = QU_Ini_LoadFromFile(ini, path.c_str());
    if (rc == 1005) {
      rc = 0;
    } else if (rc != 0) {
      Isarelaylib_LogDebug("Failed to load history file. (MPC:%d=%s, file:%s)", rc, QU_GetErrorName(rc), path.c_str());
    } else {
      const char* kind = QU_Ini_GetValueEx(ini, "isarelaylib", "CurrentRelayCorp_lknet");
      if (kind && std::atoi(kind) == 5 && std::strcmp(kind, "5") == 0) {
        const char* v;
        if ((v = QU_Ini_GetValueEx(ini, "isarelaylib", "hostname")) && std::strlen(v) < 1023)
          std::snprintf(d->host, sizeof d->host, "%s", v);
        if (!o.password && (v = QU_Ini_GetValueEx(ini, "isarelaylib", "password")) && (std::strlen(v) & ~1u) <= 100) {
          char plain[sizeof d->password] = "";
          if (DecodeStrEx(v, plain, sizeof plain) == 0) std::snprintf(d->password, sizeof d->password, "%s", plain);
          ::explicit_bzero(plain, sizeof plain);
        }
        if (!o.localUser && (v = QU_Ini_GetValueEx(ini, "isarelaylib", "localuser")) && std::strlen(v) < 16)
          std::snprintf(d->localUser, sizeof d->localUser, "%s", v);
        if (!o.remoteUser && (v = QU_Ini_GetValueEx(ini, "isarelaylib", "remoteuser")) && std::strlen(v) < 16)
          std::snprintf(d->remoteUser, sizeof d->remoteUser, "%s", v);
      }
    }
  }
  QU_Mtx_Free(m);
  QU_Ini_Free(ini);
  return Normal(rc);
}

int SaveLastUse(const IsaDriver* d) {
  char enciphered[104] = "";
  if (d->password[0] && EncodeStrEx(d->password, enciphered, sizeof enciphered) != 0) enciphered[0] = '\0';
  int rc = 0;
  std::string path = InstallFile("lknetuse.dat", &rc, true);
  if (rc != 0) {
    Isarelaylib_LogDebug("Failed to resolve file path of %s.", "lknetuse.dat");
    return Normal(rc);
  }
  QU_MTX* m = nullptr;
  if ((rc = QU_Mtx_Create("Global\\lknetuse.lock", &m)) != 0) {
    Isarelaylib_LogDebug("Failed to create/open mutex for accessing lknetuse.dat. (MPC:%d=%s, name:%s)", rc,
                         QU_GetErrorName(rc), "lknetuse.lock");
    return Normal(rc);
  }
  if ((rc = QU_Mtx_Lock(m, 0xFFFFFFFFu)) != 0) {
    Isarelaylib_LogDebug("Failed to wait for a mutex. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
    QU_Mtx_Free(m);
    return Normal(rc);
  }
  QU_INI* ini = QU_Ini_Create();
  if (!ini) {
    Isarelaylib_LogDebug("No memory of load comminication params function.");
    QU_Mtx_Free(m);
    return 1001;
  }
  QU_Ini_SetLineBreak(ini, "\n");
  rc = QU_Ini_LoadFromFile(ini, path.c_str());
  if (rc == 1005) rc = 0;
  if (rc != 0) {
    Isarelaylib_LogDebug("Failed to load %s. (MPC:%d=%s)", "lknetuse.dat", rc, QU_GetErrorName(rc));
  } else if ((rc = QU_Ini_SetIntEx(ini, "isarelaylib", "CurrentRelayCorp_lknet", 5)) != 0) {
    Isarelaylib_LogDebug("Failed to store relay corp. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
  } else if ((rc = QU_Ini_SetValueEx(ini, "isarelaylib", "hostname", d->host)) != 0) {
    Isarelaylib_LogDebug("Failed to store hostname. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
  } else if (enciphered[0] && (rc = QU_Ini_SetValueEx(ini, "isarelaylib", "password", enciphered)) != 0) {
    Isarelaylib_LogDebug("Failed to store password. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
  } else if ((rc = QU_Ini_SetValueEx(ini, "isarelaylib", "localuser", d->localUser)) != 0) {
    Isarelaylib_LogDebug("Failed to store local user name. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
  } else if ((rc = QU_Ini_SetValueEx(ini, "isarelaylib", "remoteuser", d->remoteUser)) != 0) {
    Isarelaylib_LogDebug("Failed to store remote user name. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
  } else if ((rc = QU_Ini_SaveToFile(ini, path.c_str())) != 0) {
    Isarelaylib_LogDebug("Failed to save location. (MPC:%d=%s)", rc, QU_GetErrorName(rc));
  }
  QU_Ini_Free(ini);
  QU_Mtx_Free(m);
  return Normal(rc);
}

}  // namespace isarelay
