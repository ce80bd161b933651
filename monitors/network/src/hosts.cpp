// Settings, the polled host list, states, the status file netwatch.dat,
// the statistics record and the reporting step of a cycle.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include "korv/filemode.h"
#include "korvrecords/monstatus.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korvrecords/textfield.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvstats/recordwriter.h"
#include "msglib.h"
#include "netmon/netmon.h"

namespace fs = std::filesystem;

namespace korv::netmon {
namespace {

// Turns settings and group definitions into the list of hosts to poll, and the states found by the
// checks into a status file, statistics records and notifications. Small tables translate a state
// into the code used by groups and the file, and into a message number. KorvNetWatchInitialize
// writes the file afresh and KorvNetWatchWriteData later updates lines already in it, both under
// one named mutex. ReportChanges ties this together after a check by comparing each host's state
// with prev.
constexpr const char* kNetWatchMutex = "KorvaneNetWatchMutex";
constexpr const char* kNetWatchFile = "netwatch.dat";

std::string Msg(int number) {
  const char* t = KorvMsgText(number);
  return t ? t : "";
}

bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The text of one field of the IRB in the records' stored form, cut at a
// character, zero-terminated.
void PutField(char* field, size_t size, const std::string& utf8) { (void)records::SetArrayText(field, size, utf8); }

// ---- netwatch.dat as lines ----------------------------------------------------

struct NetWatchFile {
  // Keys of section netwatch in file order, and their values.
  std::vector<std::string> keys;
  std::map<std::string, std::string> values;  // by the key as written
  bool totalCount = false;

  // Keeps keys and values in step, so at() in Text finds each key. A repeated key keeps its first
  // place in the file and takes the last value.
  void Set(const std::string& key, const std::string& value) {
    auto it = values.find(key);
    if (it == values.end()) keys.push_back(key);
    values[key] = value;
  }
  std::string Text() const {
    std::string out;
    if (totalCount) out += "[TotalCount]\r\n";
    out += "[netwatch]\r\n";
    for (const auto& k : keys) out += k + "=" + values.at(k) + "\r\n";
    return codec::StoredText(out);
  }
};

// A file that does not exist gives true and an empty nw. Only the TotalCount header and the lines
// of section netwatch are kept, so other content is lost when nw is written back.
bool ReadNetWatch(const fs::path& file, NetWatchFile& nw) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::istringstream in(codec::StoredTextToUtf8(bytes));
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Without a closing bracket the rest of the line becomes the section name, because npos less
      // one still reaches past the end.
      section = line.substr(1, line.find(']') - 1);
      if (SameNoCase(section, "TotalCount")) nw.totalCount = true;
      continue;
    }
    if (!SameNoCase(section, "netwatch")) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The split is at the first equals sign, so a value may contain more of them.
    nw.Set(line.substr(0, eq), line.substr(eq + 1));
  }
  return true;
}

// The whole file replaced: a temporary file synced, renamed over it.
bool WriteWhole(const fs::path& file, const std::string& bytes) {
  fs::path tmp = file;
  // The temporary file lies in the same folder because rename cannot cross file systems; the
  // process id keeps two processes from sharing one.
  tmp += ".tmp" + std::to_string(::getpid());
  int fd = korv::files::OpenOrCreate(tmp, korv::files::Kind::File, O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  bool ok = ::fsync(fd) == 0;
  // close stands first so that the descriptor is closed even when fsync has failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Hosts that share an address share one line of the file, whatever their names.
std::string HostKey(const std::string& name, const std::string& address) {
  return address.empty() ? name : address;
}

// Holds "KorvaneNetWatchMutex" while the file is written.
class NetWatchLock {
 public:
  NetWatchLock(const char* fn, KorvLogHandle dbg) {
    mutex_ = KorvXPCreateMutex(nullptr, 0, kNetWatchMutex);
    if (!mutex_) {
      LogPrintf(dbg, "%s:MutexError CODE=[%u]", fn, KorvGetLastError());
      return;
    }
    uint32_t r = KorvWaitForSingleObject(mutex_, KORV_INFINITE);
    // An abandoned wait counts as holding the mutex, so the destructor releases it in that case
    // too.
    if (r != KORV_WAIT_OBJECT_0 && r != KORV_WAIT_ABANDONED) {
      LogPrintf(dbg, "%s:WaitError CODE=[%u]", fn, KorvGetLastError());
      return;
    }
    locked_ = true;
  }
  ~NetWatchLock() {
    if (locked_) KorvReleaseMutex(mutex_);
    if (mutex_) KorvCloseHandle(mutex_);
  }
  bool Locked() const { return locked_; }

 private:
  KorvHandle mutex_ = nullptr;
  bool locked_ = false;
};

}  // namespace

Settings ReadSettings(const std::string& ini) {
  Settings s;
  const char* sec = "ROOT\\Setting\\NetMon";
  s.type = profile::ReadInt(ini, sec, "NetMonType", 0);
  s.action = profile::ReadInt(ini, sec, "NetMonAction", 0);
  s.interval = profile::ReadInt(ini, sec, "NetMonIvalTime", 180);
  s.timeout = profile::ReadInt(ini, sec, "NetMonTimeOut", 3);
  s.ovwPath = profile::GetString(ini, sec, "NetMonOVW_DLLpath", "", 521).text;
  s.logFolder = profile::GetString(ini, "ROOT\\Setting\\Log", "LogFolder", "", 521).text;
  if (s.type != 0) s.type = 1;
  // With an interval of 0, also the result of a negative one, the next cycle starts as soon as the
  // last has ended.
  if (s.interval < 0) s.interval = 0;
  if (s.timeout < 0) s.timeout = 0;
  return s;
}

// A host listed by several groups, or as both host and parent, is polled once per cycle; entries
// are equal only when name and address both match exactly. Parents are included because
// ReportChanges needs their states to hold back notifications.
std::vector<PolledHost> BuildPolledList(const NetMonGroupList& groups) {
  std::vector<PolledHost> out;
  auto add = [&](const korv::notify::NetMonHost& h) {
    for (const auto& p : out)
      if (p.name == h.name && p.address == h.address) return;
    out.push_back(PolledHost{h.name, h.address});
  };
  for (const auto& g : groups) {
    for (const auto& h : g->hosts) add(h);
    for (const auto& h : g->parents) add(h);
  }
  return out;
}

// Gives the code that is compared with a group's Zone. State 1, a ping reply, gives 4 and state 2,
// no reply, gives 0, while 0, 6 and 7 all fall to 5.
int StateCode(int state) {
  switch (state) {
    case 1: return 4;
    case 2: return 0;
    case 3: return 2;
    case 4: return 1;
    case 5: return 3;
    default: return 5;
  }
}

// The file tells an unresolved name apart, where StateCode would give the same 5 as for state 0.
int StatusFileCode(int state) { return state == 7 ? KORV_NETWATCH_UNRESOLVED : StateCode(state); }

int StateMessage(int state) {
  switch (state) {
    case 7: return 4105;
    case 1: return 4100;
    case 2: return 4104;
    case 3: return 4102;
    case 4: return 4103;
    case 5: return 4101;
    default: return 4110;
  }
}

// IP Status 4 becomes state 2, which StateCode turns into 0. Unlisted numbers give 6, never 0, so
// ReportChanges treats a move to or from them as a change.
int StateFromIpStatus(int32_t status) {
  switch (status) {
    case 2: return 1;
    case 4: return 2;
    case 3: return 3;
    case 7: return 4;
    case 6: return 5;
    default: return 6;
  }
}

bool KorvNetWatchInitialize(const NetMonGroupList& groups, const std::string& logFolder, KorvLogHandle dbg) {
  if (logFolder.empty()) {
    LogPrintf(dbg, "KorvNetWatchInitialize():FilePathError");
    return false;
  }
  NetWatchLock lock("KorvNetWatchInitialize()", dbg);
  if (!lock.Locked()) return false;
  const fs::path file = fs::path(path::MapWindowsPath(logFolder)) / kNetWatchFile;
  std::error_code ec;
  // Removed first, so that a failed write does not leave the states of an earlier run behind.
  fs::remove(file, ec);
  NetWatchFile nw;
  nw.totalCount = !groups.empty() && !groups.front()->hosts.empty();
  for (const auto& g : groups)
    for (const auto& h : g->hosts) {
      const std::string key = HostKey(h.name, h.address);
      // The fields are name, code, date, time and group. A host srv1 without an address in group
      // G1 gives srv1=,5,,,G1. For a host in several groups the last group stands.
      nw.Set(key, (h.address.empty() ? "" : h.name) + ",5,,," + g->ID);
    }
  if (!WriteWhole(file, nw.Text())) {
    LogPrintf(dbg, "KorvNetWatchInitialize():WriteError CODE=[%d]", errno);
    return false;
  }
  return true;
}

bool KorvNetWatchWriteData(const std::vector<const PolledHost*>& hosts, const std::string& logFolder,
                           KorvLogHandle dbg) {
  if (logFolder.empty()) {
    LogPrintf(dbg, "KorvNetWatchInitialize():FilePathError");
    return false;
  }
  const fs::path file = fs::path(path::MapWindowsPath(logFolder)) / kNetWatchFile;
  // The lock spans both the read and the write; otherwise a change made by another holder in
  // between would be lost.
  NetWatchLock lock("KorvNetWatchWriteData()", dbg);
  if (!lock.Locked()) return false;
  NetWatchFile nw;
  if (!ReadNetWatch(file, nw)) {
    LogPrintf(dbg, "KorvNetWatchWriteData():ReadError CODE=[%d]", errno);
    return false;
  }
  std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d,%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  bool changed = false;
  for (const PolledHost* h : hosts) {
    const std::string key = HostKey(h->name, h->address);
    auto it = nw.values.find(key);
    // A host without a line (a parent only) is not kept.
    if (it == nw.values.end() || it->second.find(',') == std::string::npos) continue;
    // The group is the text after the last comma and is carried over from the old line.
    const std::string group = it->second.substr(it->second.rfind(',') + 1);
    it->second = (h->address.empty() ? "" : h->name) + "," + std::to_string(StatusFileCode(h->state)) + "," + stamp +
                 "," + group;
    changed = true;
  }
  // No line matched, as when the file does not exist: the call succeeds and creates nothing.
  if (!changed) return true;
  if (!WriteWhole(file, nw.Text())) {
    LogPrintf(dbg, "KorvNetWatchWriteData():WriteError CODE=[%d]", errno);
    return false;
  }
  return true;
}

int WriteHostRecord(const PolledHost& host, const Settings& settings, KorvLogHandle dbg) {
  const char* kind = settings.type != 0 ? "PING" : settings.action != 0 ? "Action" : "Polling";
  const std::string fields[] = {host.name, host.address, Msg(StateMessage(host.state)), kind};
  korv::stats::RecordWriteOptions opt;
  opt.log = dbg;
  if (korv::stats::Korv_Add_Record("network", fields, opt) != 0) {
    LogPrintf(dbg, "%s: Korv_Add_Record() error. code=%d", "KorvNetWatchWriteRecord", errno);
    return -1;
  }
  return 0;
}

// Returns 0, or 1000 as soon as send fails, which leaves the later hosts unreported and makes
// RecordLoop end. The states must come from one finished check of the whole list, because parents
// are looked up in it as well.
int ReportChanges(std::vector<PolledHost>& hosts, const NetMonGroupList& groups, const Settings& settings,
                  const KeywordConfig& config, const Logs& logs, const IrbSender& send) {
  const char* mod = settings.type != 0 ? "idmn_stachk_ping" : "idmn_stachk_ovw";
  {
    std::vector<const PolledHost*> all;
    for (const auto& h : hosts) all.push_back(&h);
    if (!settings.action && !KorvNetWatchWriteData(all, settings.logFolder, logs.dbg))
      LogPrintf(logs.dbg, "%s:KorvNetWatchWriteData() error.", mod);
  }
  for (auto& h : hosts) {
    const int code = StateCode(h.state);
    const std::string stateText = Msg(StateMessage(h.state));
    const bool byName = config.ovwMonitoring == 1;
    const std::string hostText = byName || h.address.empty() ? h.name : h.address;
    auto publicLine = [&] {
      char line[4096];
      std::snprintf(line, sizeof line, Msg(702).c_str(), stateText.c_str(), hostText.c_str(), stateText.c_str());
      LogPut_For_Korcalme(logs.pub, line, 1);
    };
    // The first determined state and any passage through 0 are not changes;
    // a name that does not resolve is said when it begins, the first look
    // included, as nothing else tells it.
    if (h.prev == 0 || h.state == 0 || h.prev == h.state) {
      if (h.state == 7 && h.prev != 7) publicLine();
      continue;
    }
    publicLine();
    WriteHostRecord(h, settings, logs.dbg);

    for (const auto& g : groups) {
      bool lists = false;
      for (const auto& gh : g->hosts)
        if (byName ? SameNoCase(gh.name, h.name) : gh.address == h.address) {
          lists = true;
          break;
        }
      // A host that goes from 1 to 2 has code 0, so of the groups that list it only those with
      // Zone 0 go further.
      if (!lists || g->Zone != code) continue;
      bool suppressed = false;
      // Parents matter for the other codes alone: a reply (4) or an undetermined state (5) is
      // notified even when a parent is silent.
      if (code != 4 && code != 5) {
        for (const auto& p : g->parents) {
          int pcode = 5;
          for (const auto& ph : hosts)
            if (ph.name == p.name && ph.address == p.address) {
              pcode = StateCode(ph.state);
              break;
            }
          LogPrintf(logs.dbg, "%s: ParentHost=[%s,%s] is %d", mod, p.name.c_str(), p.address.c_str(), pcode);
          // Only code 0 holds the notification back; an undetermined parent (5) lets it through.
          if (pcode == 0) {
            suppressed = true;
            break;
          }
        }
      }
      if (suppressed) continue;
      KorvIrb irb{};
      irb.irb_type = KORV_IRB_HOST_NOTIFY;
      PutField(irb.Key, sizeof irb.Key, g->key);
      PutField(irb.HostName, sizeof irb.HostName, hostText);
      PutField(irb.IPHostName, sizeof irb.IPHostName, h.name);
      if (!send(irb)) return 1000;
    }
  }
  return 0;
}

}  // namespace korv::netmon
