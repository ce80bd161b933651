/*
 * Measures the load of the local computer and returns it as percentages and byte counts through a
 * session. A caller opens a session, connects it and may then query in any order; a query refuses
 * a session whose connected flag is not set. Connecting opens nothing: it decides whether the host
 * is this machine and sets that flag. Each query reads fresh figures and writes just its own
 * fields, after its checks have passed, so one KORWMI_COMINFO can collect all three.
 */
#include "wmilib.h"

#include "korv/diskspace.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kobjlib.h"

struct KorWmiSession {
  KorvLogHandle log = nullptr;
  bool connected = false;
};

namespace {

constexpr uint32_t kNullArgs = 9001;
constexpr uint32_t kNotConnected = 9003;
constexpr uint32_t kNotFound = 1003;
constexpr uint32_t kIoError = 1009;

int Fail(uint32_t code) {
  KorvSetLastError(code);
  return 0;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether the address text names one of this machine's interfaces.
bool IsOwnAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  int family = 0;
  if (inet_pton(AF_INET, host.c_str(), buf) == 1)
    family = AF_INET;
  else if (inet_pton(AF_INET6, host.c_str(), buf) == 1)
    family = AF_INET6;
  else
    return false;
  // inet_pton stores network byte order, so buf[0] is the first number of a dotted address. The
  // whole 127 block is loopback and needs no interface search.
  if (family == AF_INET && buf[0] == 127) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool own = false;
  for (ifaddrs* a = list; a && !own; a = a->ifa_next) {
    // An interface may carry no address, and the casts below hold only for the matching family.
    if (!a->ifa_addr || a->ifa_addr->sa_family != family) continue;
    if (family == AF_INET)
      own = std::memcmp(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, 4) == 0;
    else
      own = std::memcmp(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, 16) == 0;
  }
  freeifaddrs(list);
  return own;
}

bool IsLocalHost(const char* host) {
  if (!host || !*host) return true;
  const std::string h = Lower(host);
  if (h == "localhost" || h == "." || h == "::1") return true;
  char name[256] = {};
  // The spare zero byte keeps a cut name terminated. On a machine called pc1.lan both pc1.lan and
  // pc1 match; a name without a dot is compared whole.
  if (gethostname(name, sizeof name - 1) == 0) {
    const std::string own = Lower(name);
    if (h == own || h == own.substr(0, own.find('.'))) return true;
  }
  return IsOwnAddress(h);
}

bool Given(const char* s) { return s && *s; }

struct CpuTimes {
  unsigned long long busy = 0, total = 0;
};

bool ReadCpu(CpuTimes& t) {
  std::ifstream in("/proc/stat");
  std::string word;
  if (!(in >> word) || word != "cpu") return false;
  unsigned long long v[10] = {};
  // Stops at the first column that is not a number; columns not reached count as 0.
  for (int i = 0; i < 10 && in >> v[i]; ++i) {
  }
  // user nice system idle iowait irq softirq steal (guest times are in user/nice)
  const unsigned long long idle = v[3] + v[4];
  t.total = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
  t.busy = t.total - idle;
  return t.total > 0;
}

bool ReadMeminfo(unsigned long long& memTotal, unsigned long long& memAvail, unsigned long long& swapTotal,
                 unsigned long long& swapFree) {
  std::ifstream in("/proc/meminfo");
  if (!in) return false;
  memTotal = memAvail = swapTotal = swapFree = 0;
  bool haveAvail = false;
  std::string key;
  unsigned long long value;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    if (!(ls >> key >> value)) continue;
    // The file counts in units of 1024 bytes: 8000 becomes 8192000.
    if (key == "MemTotal:") memTotal = value * 1024;
    else if (key == "MemAvailable:") memAvail = value * 1024, haveAvail = true;
    else if (key == "SwapTotal:") swapTotal = value * 1024;
    else if (key == "SwapFree:") swapFree = value * 1024;
  }
  // Missing swap lines count as no swap, but without MemAvailable there is no free figure to give.
  return memTotal > 0 && haveAvail;
}

int Percent(unsigned long long used, unsigned long long total) {
  if (total == 0) return 0;
  // Adding half the total rounds to the nearest percent: 2 of 3 gives (200 + 1) / 3 = 67. The
  // caller keeps used within total.
  return static_cast<int>((used * 100 + total / 2) / total);
}

void Log(const KorWmiSession* s, const char* text) {
  // The text can hold a caller's host name, so it is passed as an argument and a percent sign in
  // it is not read as a format.
  if (s && s->log) LogPrintfDbg(s->log, "%s", text);
}

}  // namespace

extern "C" {

int KorWMI_Init(KorvLogHandle log, KorWmiSession** session) {
  if (!session) return Fail(kNullArgs);
  *session = new (std::nothrow) KorWmiSession;
  if (!*session) return Fail(1001);
  (*session)->log = log;
  KorvSetLastError(0);
  return 1;
}

void KorWMI_Term(KorWmiSession* session) { delete session; }

int KorWMI_ConnectServer(KorWmiSession* s, const char* host, const char* user, const char* password,
                         const char* domain) {
  if (!s) return Fail(kNullArgs);
  // Cleared first, so a failed reconnect leaves the session unconnected.
  s->connected = false;
  (void)domain;
  if (!IsLocalHost(host)) {
    const std::string line = std::string("wmilib> ") + host + ": another computer cannot be asked from this system.";
    Log(s, line.c_str());
    return Fail(KORWMI_E_REMOTE_UNSUPPORTED);
  }
  // Tested after the host, so another computer reports KORWMI_E_REMOTE_UNSUPPORTED with or without
  // credentials.
  if (Given(user) || Given(password)) return Fail(KORWMI_E_LOCAL_HOST);
  s->connected = true;
  KorvSetLastError(0);
  return 1;
}

int KorWMI_GetCpuUsage(KorWmiSession* s, KORWMI_COMINFO* info) {
  if (!s || !info) return Fail(kNullArgs);
  if (!s->connected) return Fail(kNotConnected);
  CpuTimes a, b;
  if (!ReadCpu(a)) return Fail(kIoError);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (!ReadCpu(b)) return Fail(kIoError);
  // The counters accumulate, so the load is the difference of the readings: 30 busy ticks of 200
  // passed give 15. Unless the total grew there is no interval to divide by, and the load is 0.
  info->cpuUsage = b.total > a.total ? Percent(b.busy - a.busy, b.total - a.total) : 0;
  return 1;
}

int KorWMI_GetMemoryInfo(KorWmiSession* s, KORWMI_COMINFO* info) {
  if (!s || !info) return Fail(kNullArgs);
  if (!s->connected) return Fail(kNotConnected);
  unsigned long long memTotal, memAvail, swapTotal, swapFree;
  if (!ReadMeminfo(memTotal, memAvail, swapTotal, swapFree)) return Fail(kIoError);
  info->physTotal = memTotal;
  info->physFree = memAvail;
  info->physMemUsage = Percent(memTotal - memAvail, memTotal);
  // Virtual memory: what RAM and swap hold together.
  info->virtTotal = memTotal + swapTotal;
  info->virtFree = memAvail + swapFree;
  // With 8 GB of RAM, 6 available, and 2 GB of swap, all free, 2 of 10 GB are used: 20 percent.
  info->virtMemUsage = Percent(info->virtTotal - info->virtFree, info->virtTotal);
  return 1;
}

int KorWMI_GetDiskInfo(KorWmiSession* s, const char* drive, KORWMI_COMINFO* info) {
  if (!s || !drive || !info) return Fail(kNullArgs);
  if (!s->connected) return Fail(kNotConnected);
  std::string d = drive;
  std::string path;
  if (!d.empty() && d[0] == '/') {
    // Drops one trailing colon, so "/var:" becomes "/var" and "/:" becomes "/".
    if (d.size() > 1 && d.back() == ':') d.pop_back();
    path = d;
  } else if (Lower(d) == "c:" || Lower(d) == "c") {
    path = "/";
  } else {
    return Fail(kNotFound);
  }
  korv::disk::Space space;
  int err = 0;
  // A path that does not exist is reported like an unknown drive letter; other failures count as
  // read errors.
  if (!korv::disk::Measure(path, space, err)) return Fail(err == ENOENT ? kNotFound : kIoError);
  info->diskTotal = space.totalBytes;
  info->diskFree = space.freeBytes;
  // The disk monitor's figure, as df shows it.
  info->diskUsage = korv::disk::UsedPercent(space);
  return 1;
}

}  // extern "C"
