// The NH-series patrol-lamp driver.
#include "nhlampdrv/nhlampdrv.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "clibutil/qu.h"
#include "devcommon/devlock.h"
#include "devcommon/devlog.h"
#include "devcommon/regread.h"
#include "kobjlib.h"
#include "korv/front.h"
#include "korv/path.h"
#include "korv/services.h"
#include "korvrecords/monstatus.h"
#include "logcore.h"
#include "logmsglib.h"

namespace {

// Guards both handles below. It is not recursive, so LogInit and LogClose, which hold it for their
// whole body, must not call LogDebug.
std::mutex g_logMu;
KorvLogHandle g_log = nullptr;
// Named system mutex that LogDebug takes around each write, inside g_logMu. LogInit sets it
// together with g_log and LogClose clears both.
KorvHandle g_logMutex = nullptr;

// Defaults that apply for whatever the INI file does not name. The two timeouts and the interval
// are in seconds, and retry counts the sends in total, not the extra ones.
struct Settings {
  int connectTimeout = 10;
  int retry = 5;
  int retryInterval = 0;
  int timeout = 1;
};

// Gives getaddrinfo codes their Winsock names, so that the log shows Windows terms. The text is
// only logged and decides nothing.
const char* WsaName(int code) {
  switch (code) {
    case EAI_NONAME: return "WSAHOST_NOT_FOUND";
    case EAI_AGAIN: return "WSATRY_AGAIN";
    case EAI_FAIL: return "WSANO_RECOVERY";
    case EAI_SERVICE: return "WSATYPE_NOT_FOUND";
    case EAI_MEMORY: return "WSA_NOT_ENOUGH_MEMORY";
    default: return "(UNKNOWN_CODE)";
  }
}

// 0 or the code of a failed read (a key holding no integer fails the call).
int LoadSettings(Settings& s) {
  std::string install = korv::dev::InstallFolder();
  if (install.empty()) {
    Nhlampdrv_LogDebug("Failed to read install path. (code:%d, LE:%d)", 1003, 2);
    Nhlampdrv_LogDebug("Failed to resolve file path of INI file.");
    return 1000;
  }
  std::string path = korv::path::Join(korv::path::Join(install, "program"), "nhlampdrv.ini");
  QU_INI* ini = QU_Ini_Create();
  if (!ini) return 1001;
  int rc = QU_Ini_LoadFromFile(ini, path.c_str());
  // A missing INI file is normal: the defaults stay and the call succeeds.
  if (rc == 1005) {
    QU_Ini_Free(ini);
    return 0;
  }
  if (rc != 0) {
    Nhlampdrv_LogDebug("Failed to load INI file. (rc:%d=%s, file:%s)", rc, Nhlampdrv_ErrorName(rc), path.c_str());
    QU_Ini_Free(ini);
    return rc;
  }
  // The section is looked up under exactly this spelling, which the tests write too. Without it
  // the defaults stay.
  if (QU_Ini_SelectSection(ini, "Commnication") != 0) {
    QU_Ini_Free(ini);
    return 0;
  }
  struct Item {
    const char* key;
    int* value;
  } items[] = {{"timeoutOfConnect", &s.connectTimeout},
               {"retry", &s.retry},
               {"retryinterval", &s.retryInterval},
               {"timeout", &s.timeout}};
  for (auto& it : items) {
    // An absent key keeps its default, while a key that is present but holds no integer ends the
    // load with 1017. Keys earlier in the list have been stored by then, but Prepare gives up
    // before using them.
    if (!QU_Ini_GetValue(ini, it.key)) continue;
    int v = 0;
    if (QU_Ini_GetInt(ini, it.key, &v) != 0) {
      Nhlampdrv_LogDebug("Bad data of commnication '%s' value.", it.key);
      QU_Ini_Free(ini);
      return 1017;
    }
    *it.value = v;
    Nhlampdrv_LogDebug("[config] %s is %d", it.key, v);
  }
  QU_Ini_Free(ini);
  return 0;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[8];
  // The unsigned loop variable keeps bytes from 0x80 up at two digits; a signed char would be
  // sign-extended when passed to snprintf. "XXS" becomes "<58><58><53>".
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "<%02x>", c);
    out += b;
  }
  return out;
}

// Holds what one command needs from connect to the last reply. The destructor body closes the
// socket before the lock member is destroyed, so the lamp connection is gone by the time the lock
// object goes.
struct Connection {
  int fd = -1;
  korv::dev::DeviceLock lock;
  Settings settings;
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
};

// Turns an errno from connect into the driver's own code. The log gets the Winsock number for the
// named cases and the plain errno for the rest.
int ConnectError(int err) {
  switch (err) {
    case ENETUNREACH:
    case EHOSTUNREACH:
      Nhlampdrv_LogDebug("The host was unreachable. (SLE:%d)", err == ENETUNREACH ? 10051 : 10065);
      return 1013;
    case ETIMEDOUT:
      Nhlampdrv_LogDebug("Connection timed out. (SLE:%d)", 10060);
      return 1006;
    case ECONNREFUSED:
      Nhlampdrv_LogDebug("Connection refused. (SLE:%d)", 10061);
      return 1014;
    default:
      Nhlampdrv_LogDebug("Failed to connect. (SLE:%d)", err);
      return 1000;
  }
}

// Resolves the address, takes the lock for it, then tries each result in turn until one connects.
// Returns 0 with c.fd set, or the code of the last failed attempt. c.settings must be loaded
// before, because the connect timeout is read from it.
int Connect(Connection& c, const char* host, const char* service) {
  if (!host || !*host) return NHLAMP_E_NAME_RESOLVE;
  // A null or empty service falls back to this name, so serv is never empty in the digit check
  // below.
  std::string serv = service && *service ? service : "netlampdrv";
  bool digits = true;
  // Only an all-digit service such as "20000" skips the name lookup; a single other character
  // makes it a name.
  for (char ch : serv) digits = digits && std::isdigit(static_cast<unsigned char>(ch));
  if (!digits) {
    // Names go through the product's service list as well as the system's.
    auto p = korv::ServicePort(serv, "tcp");
    if (!p) {
      Nhlampdrv_LogDebug("Failed to resolve the name of the given address. (rc:%d=%s, host:%s, serv:%s)", EAI_SERVICE,
                         WsaName(EAI_SERVICE), host, serv.c_str());
      return NHLAMP_E_NAME_RESOLVE;
    }
    serv = std::to_string(*p);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  in_addr probe{};
  // A literal IPv4 address is flagged as numeric, so getaddrinfo does not ask a name server for
  // it.
  if (::inet_pton(AF_INET, host, &probe) == 1) hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host, serv.c_str(), &hints, &res);
  if (rc != 0) {
    Nhlampdrv_LogDebug("Failed to resolve the name of the given address. (rc:%d=%s, host:%s, serv:%s)", rc,
                       WsaName(rc), host, serv.c_str());
    // Said as such, never as a lamp that does not answer.
    if (rc == EAI_NONAME || rc == EAI_AGAIN || rc == EAI_FAIL || rc == EAI_NODATA || rc == EAI_ADDRFAMILY)
      korv::front::Because("ホスト[" + std::string(host) + "]の" KORV_UNRESOLVED_TEXT "。");
    return NHLAMP_E_NAME_RESOLVE;
  }
  int last = 1000;
  for (addrinfo* a = res; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      Nhlampdrv_LogDebug("Failed to get a socket. (SLE:%d)", errno);
      last = 1000;
      continue;
    }
    char numHost[NI_MAXHOST] = "", numServ[NI_MAXSERV] = "";
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, numHost, sizeof numHost, numServ, sizeof numServ,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      // The lock is named after the numeric address; without one there is no lock, so no run.
      Nhlampdrv_LogDebug("Failed to get numeric expression of the address. (SLE:%d)", errno);
      ::close(fd);
      last = 1000;
      continue;
    }
    if (!c.lock.Held()) {
      uint32_t err = 0;
      if (!c.lock.Create(std::string("nhlampdrv_IP") + numHost + ".lock", &err)) {
        Nhlampdrv_LogDebug("Failed to create mutex. (LE:%d)", static_cast<int>(err));
        ::close(fd);
        last = 1000;
        continue;
      }
      uint32_t w = c.lock.Wait(KORV_INFINITE);
      // An abandoned lock counts as acquired: its former owner ended without releasing it, and
      // ownership has passed to this run.
      if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) {
        Nhlampdrv_LogDebug("Failed to lock. (rc:%d=%s)", 1000, Nhlampdrv_ErrorName(1000));
        ::close(fd);
        last = 1000;
        continue;
      }
    }
    Nhlampdrv_LogDebug("Connecting to %s:%s...", numHost, numServ);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int result = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      // The socket is non-blocking, so a connect under way reports EINPROGRESS and poll sets the
      // limit; the default of 10 becomes 10000 ms.
      if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, c.settings.connectTimeout * 1000);
        if (r == 0) {
          Nhlampdrv_LogDebug("Timeout to connect.");
          result = 1006;
        } else {
          // A failed connect also makes the socket ready, so readiness alone proves nothing.
          // SO_ERROR holds the real outcome, with 0 for connected.
          int soerr = 0;
          socklen_t len = sizeof soerr;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
          if (soerr) result = ConnectError(soerr);
        }
      } else {
        result = ConnectError(errno);
      }
    }
    if (result != 0) {
      Nhlampdrv_LogDebug("Failed to connect. (rc:%d=%s)", result, Nhlampdrv_ErrorName(result));
      ::close(fd);
      last = result;
      continue;
    }
    Nhlampdrv_LogDebug("Successfully connected.");
    // Ownership of the descriptor passes to the Connection, whose destructor closes it; the
    // failure paths above close it themselves. It stays non-blocking, which is why ExchangeOnce
    // polls.
    c.fd = fd;
    ::freeaddrinfo(res);
    return 0;
  }
  ::freeaddrinfo(res);
  Nhlampdrv_LogDebug("No sockets were available for the given address.");
  return last;
}

// Sends the message once and judges the single byte that comes back: 0 for ACK, 1006 when nothing
// arrives in time, -1009 when sending failed, another code otherwise. Exchange decides from this
// whether to send again.
int ExchangeOnce(Connection& c, const std::string& msg) {
  Nhlampdrv_LogDebug("    [S] '%s'", Hex(msg).c_str());
  size_t off = 0;
  // send may take only part of the message, so off moves on by what was accepted and the loop goes
  // on with the rest.
  while (off < msg.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would end the process by default.
    ssize_t n = ::send(c.fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      // A full send buffer or an interrupted call is no failure: wait up to a second for room,
      // then send the same remainder again.
      if (errno == EAGAIN || errno == EINTR) {
        pollfd p{c.fd, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        continue;
      }
      Nhlampdrv_LogDebug("Failed to send message. (SLE:%d)", errno);
      Nhlampdrv_LogDebug("Failed to send a message. (rc:%d=%s)", 1009, Nhlampdrv_ErrorName(1009));
      // The minus sign sets this apart from the receive error 1009. Exchange turns it positive and
      // returns without logging it a second time.
      return -1009;  // ends the exchange
    }
    off += static_cast<size_t>(n);
  }
  pollfd p{c.fd, POLLIN, 0};
  int r = ::poll(&p, 1, c.settings.timeout * 1000);
  if (r < 0) {
    Nhlampdrv_LogDebug("Failed to receive message. (SLE:%d)", errno);
    return 1009;
  }
  if (r == 0) {
    Nhlampdrv_LogDebug("Timeout of recv message.");
    return 1006;
  }
  unsigned char b = 0;
  ssize_t n = ::recv(c.fd, &b, 1, 0);
  // Zero bytes after poll reported the socket ready means that the lamp closed the connection.
  if (n == 0) return NHLAMP_E_DISCONNECT;
  if (n < 0) {
    Nhlampdrv_LogDebug("Failed to receive a message. (SLE:%d)", errno);
    return 1009;
  }
  if (b == 0x06) {
    Nhlampdrv_LogDebug("    [R] 'ACK'");
    return 0;
  }
  if (b == 0x15) {
    Nhlampdrv_LogDebug("    [R] 'NAK'");
    return NHLAMP_E_NAK;
  }
  char one[8];
  std::snprintf(one, sizeof one, "<%02x>", b);
  Nhlampdrv_LogDebug("    [R] '%s'", one);
  Nhlampdrv_LogDebug("Received a bad message. (data:%02x)", b);
  return 1017;
}

// Sends the message up to retry times, repeating only after a reply timeout. NAK is an answer and
// returns at once, as do I/O errors and unexpected bytes. With the defaults a silent lamp costs
// five sends of one second each and ends in 1006.
int Exchange(Connection& c, const std::string& msg) {
  // With retry at 0 or below the loop would send nothing and still report a timeout, so this is
  // refused as an invalid operation.
  if (c.settings.retry < 1) return 9003;
  int rc = 1006;
  for (int round = 0; round < c.settings.retry; ++round) {
    rc = ExchangeOnce(c, msg);
    if (rc == -1009) return 1009;
    if (rc == 0 || rc == NHLAMP_E_NAK) return rc;
    if (rc == 1006) {
      // No pause after the last round, since nothing is sent after it.
      if (round + 1 < c.settings.retry)
        std::this_thread::sleep_for(std::chrono::seconds(c.settings.retryInterval));
      continue;
    }
    Nhlampdrv_LogDebug("Failed to a receive responce. (rc:%d=%s)", rc, Nhlampdrv_ErrorName(rc));
    return rc;
  }
  return rc;
}

// Builds "XX", the kind, two zero bytes, a length byte and the data. Kind 'S' with six states
// gives 12 bytes, 'C' without data gives 6. The zeros are part of the message, so it must be
// handled by size and never as a C string.
std::string Message(char kind, const uint8_t* data) {
  std::string m = "XX";
  m += kind;
  m += '\0';
  m += '\0';
  m += static_cast<char>(data ? 6 : 0);
  if (data) m.append(reinterpret_cast<const char*>(data), 6);
  return m;
}

// Settings come first because Connect needs the timeout from them. Any nonzero result means that
// no exchange may follow.
int Prepare(Connection& c, const char* host, const char* service, const char* noMemoryText) {
  int rc = LoadSettings(c.settings);
  if (rc != 0) {
    Nhlampdrv_LogDebug("Failed to load comminication parameter. (rc:%d=%s)", rc, Nhlampdrv_ErrorName(rc));
    (void)noMemoryText;
    return rc;
  }
  rc = Connect(c, host, service);
  if (rc != 0) Nhlampdrv_LogDebug("Failed to connect.(rc:%d=%s)", rc, Nhlampdrv_ErrorName(rc));
  return rc;
}

}  // namespace

extern "C" {

// Returns string literals, so the result is never null and needs no freeing. Codes outside the
// table get the placeholder text.
const char* Nhlampdrv_ErrorName(int code) {
  switch (code) {
    case 0: return "E_OK";
    case 1: return "E_EOF";
    case 2: return "E_TRUNCATED";
    case 3: return "E_DATA_BROKEN";
    case 1000: return "E_UNEXPECTED_ERROR";
    case 1001: return "E_NOMEMORY";
    case 1002: return "E_BUF_NOT_ENOUGH";
    case 1003: return "E_NOT_FOUND";
    case 1004: return "E_BAD_FORMAT";
    case 1005: return "E_FILE_NOT_FOUND";
    case 1006: return "E_TIMEOUT";
    case 1007: return "E_BAD_ENV";
    case 1008: return "E_NOT_SUPPORTED";
    case 1009: return "E_IOERROR";
    case 1010: return "E_PATH_TOO_LONG";
    case 1011: return "E_ACCESS_DENIED";
    case 1012: return "E_ADDRESS_IN_USE";
    case 1013: return "E_HOST_NOT_REACHABLE";
    case 1014: return "E_PORT_NOT_REACHABLE";
    case 1015: return "E_OUT_OF_RANGE";
    case 1016: return "E_TERMINATED";
    case 1017: return "E_BAD_DATA";
    case 1018: return "E_BAD_ARGS";
    case 1019: return "E_NO_DATA";
    case 1020: return "E_NAK";
    case 1021: return "E_DISCONNECT";
    case 1022: return "E_NAME_RESOLVE";
    case 9000: return "E_INTERNAL_ERROR";
    case 9001: return "E_NULL_ARGS";
    case 9002: return "E_INVALID_ARGS";
    case 9003: return "E_INVALID_OPERATION";
    case 9004: return "E_INVALID_ADDRESS";
    default: return "(UNKNOWN_CODE)";
  }
}

// Sends six states and, when seconds is above 0, a second message later that turns off what the
// first turned on. states must hold at least six entries. The call blocks for the whole delay.
int Nhlampdrv_Action(const char* host, const char* service, int seconds, const int32_t* states) {
  if (!host || !states) return 9001;
  if (seconds < 0) return 9002;
  uint8_t first[6];
  for (int i = 0; i < 6; ++i) {
    int v = states[i];
    // The sixth entry also accepts 4, the others stop at 3. Anything out of range is sent as 9
    // instead of failing the call.
    bool ok = i < 5 ? (v >= 0 && v <= 3) || v == 9 : (v >= 0 && v <= 4) || v == 9;
    first[i] = static_cast<uint8_t>(ok ? v : 9);
  }
  // Lives until the function returns, so the switch-off goes out on the same connection, with the
  // lock object kept through the sleep.
  Connection c;
  if (int rc = Prepare(c, host, service, "No memory to create a socket.")) return rc;
  int rc = Exchange(c, Message('S', first));
  if (rc != 0) {
    Nhlampdrv_LogDebug("Failed to control patlamp.(rc:%d=%s)", rc, Nhlampdrv_ErrorName(rc));
    return rc;
  }
  bool switched = false;
  // Entries of 0 or 9 switch nothing on; if all six are such, there is neither a sleep nor a
  // second message.
  for (int i = 0; i < 6; ++i) switched = switched || (first[i] != 0 && first[i] != 9);
  if (seconds > 0 && switched) {
    Nhlampdrv_LogDebug("Sleeping %d seconds for autooff...", seconds);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    uint8_t second[6];
    // Only entries switched on above go to 0 and the rest are sent as 9. A first message of
    // 1,9,9,9,9,2 is followed by 0,9,9,9,9,0.
    for (int i = 0; i < 6; ++i) second[i] = first[i] != 0 && first[i] != 9 ? 0 : 9;
    rc = Exchange(c, Message('S', second));
    if (rc != 0) {
      Nhlampdrv_LogDebug("Failed to control patlamp.(rc:%d=%s)", rc, Nhlampdrv_ErrorName(rc));
      return rc;
    }
  }
  return 0;
}

// Same path as Action, but with the data-less 'C' message and no delayed step.
int Nhlampdrv_AllClear(const char* host, const char* service) {
  if (!host) return 9001;
  Connection c;
  if (int rc = Prepare(c, host, service, "No memory to socket.")) return rc;
  int rc = Exchange(c, Message('C', nullptr));
  if (rc != 0) Nhlampdrv_LogDebug("Failed to control patlamp.(rc:%d=%s)", rc, Nhlampdrv_ErrorName(rc));
  return rc;
}

// Calling it again while the log is open does nothing and returns 0.
int Nhlampdrv_LogInit(void) {
  std::lock_guard lk(g_logMu);
  if (g_log) return 0;
  g_logMutex = KorvXPCreateMutex(nullptr, 0, "Korvane_nhlampdrv_DebugLog");
  if (!g_logMutex) return 1000;
  g_log = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantora soft\\Korvane\\Korvane", "System",
                    "nhlampdrvdbg.log");
  // The mutex is given back when the log cannot be opened, so both handles are null again and a
  // later call starts afresh.
  if (!g_log) {
    KorvCloseHandle(g_logMutex);
    g_logMutex = nullptr;
    return 1007;
  }
  LogOutPID(g_log);
  LogOutTID(g_log);
  return 0;
}

// Clearing the handles makes a second close harmless, turns later LogDebug calls into no-ops and
// lets LogInit open the log again.
void Nhlampdrv_LogClose(void) {
  std::lock_guard lk(g_logMu);
  if (g_log) LogClose(g_log);
  if (g_logMutex) KorvCloseHandle(g_logMutex);
  g_log = nullptr;
  g_logMutex = nullptr;
}

// Writes nothing until LogInit has succeeded, so the driver also runs without a debug log. Formats
// that start with '#' are dropped.
void Nhlampdrv_LogDebug(const char* format, ...) {
  if (!format || format[0] == '#') return;
  std::lock_guard lk(g_logMu);
  if (!g_log) return;
  va_list args;
  va_start(args, format);
  std::string line = korv::dev::VFormat(4095, format, args);
  va_end(args);
  // g_logMu only orders the threads of this process; the named mutex also covers other processes
  // that open it by the same name.
  korv::kobj::MutexLock lock(g_logMutex);
  LogPut_For_Korcalme(g_log, line.c_str(), 1);
}

// Formats the catalogue text of the given number with the arguments, which must match that text's
// placeholders. A number without text writes nothing. It does not depend on LogInit.
void Nhlampdrv_LogRelayDrv(int number, ...) {
  char format[KOR_LOGMSG_MAX];
  if (KorGetLogMessage(number, format) <= 0) return;
  va_list args;
  va_start(args, number);
  std::string text = korv::dev::VFormat(4095, format, args);
  va_end(args);
  korv::dev::WriteRelayDrvLine(text, true);
}

void Nhlampdrv_LogPublic(int, ...) {}

}  // extern "C"
