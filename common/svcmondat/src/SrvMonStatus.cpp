// The service monitor's status file and its suppressed services, as the
// operation console shows and changes them.
#include <atomic>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "SrvMonDat.h"
#include "kobjlib.h"

namespace {

// Loads the monitor's status file into a list and separates the services whose monitoring is
// suppressed, whose names are stored as values of one registry key. LoadStatusFile runs first, and
// its result goes to SplitSuppressedServices as statusRead, because only a list that was really
// read may prove that a suppression is obsolete. The functions that open the key take the same
// kSrvHoldRecord turn, so a split and a change do not interleave. The status file has a separate
// named mutex, waited for at most g_statusWaitMs milliseconds.
std::atomic<uint32_t> g_statusWaitMs{30000};

// Text without a leading digit gives 0. Values above 2147483647 wrap to negative: 3000000000 is
// returned as -1294967296, which TimeText casts back to unsigned.
int32_t LeadingNumber(const std::string& s) {
  int64_t v = 0;
  size_t i = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > 0xFFFFFFFFLL) break;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string InhibitKeyPath() { return std::string(kKorvRootKey) + "\\" + std::string(kSrvMonInhibitKey); }

}  // namespace

void SetSrvMonStatusWaitForTest(uint32_t milliseconds) { g_statusWaitMs = milliseconds; }

std::string SrvMonStatusFilePath() {
  return KorvJoinPath(TKorvRegDat::GetInstallDir(), "service/lib/SrvcMon/SrvcMon_Status.dat");
}

void TKorvSrvmonMonSrv::FromStatusText(std::string_view value) {
  const std::vector<std::string> f = KorvSplitCommaText(value);
  // Short lines are accepted: "3,3" sets State and StartType and leaves the other members as they
  // were.
  if (f.size() > 0) State = LeadingNumber(f[0]);
  if (f.size() > 1) StartType = LeadingNumber(f[1]);
  if (f.size() > 3) DisplayName = f[3];
  if (f.size() > 6) StateTime = LeadingNumber(f[6]);
}

std::string TKorvSrvmonMonSrv::StateText() const {
  // The start type outranks the state, so "4,4,100,d" reads as 無効 although its state is 4.
  if (StartType == 4) return "無効";
  switch (State) {
    case 1: return "停止状態";
    case 2: return "開始途中";
    case 3: return "停止途中";
    case 4: return "開始状態";
    default: return "";
  }
}

std::string TKorvSrvmonMonSrv::TimeText() const {
  const std::time_t t = static_cast<std::time_t>(static_cast<uint32_t>(StateTime));
  std::tm lt{};
  if (!localtime_r(&t, &lt)) return "";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min, lt.tm_sec);
  return buf;
}

// Appends to whatever the list already holds, so a repeated load needs a fresh list. False means
// no mutex, a timeout, no file or a failed read; entries added before an exception stay in the
// list.
bool TKorvSrvmonMonSrvList::LoadStatusFile(const std::string& path) {
  KorvHandle m = KorvXPCreateMutex(nullptr, 0, "KorvaneSrvMonMutex_ForStatusFile");
  if (!m) return false;
  const uint32_t w = KorvWaitForSingleObject(m, g_statusWaitMs.load());
  // An abandoned mutex is still acquired by this wait, so it counts as success. After any other
  // result it is not owned and is closed without a release.
  if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) {
    KorvCloseHandle(m);
    return false;
  }
  bool ok = KorvFileExists(path);
  if (ok) {
    try {
      TKorvMemIniFile ini(path);
      ini.LoadFile();
      std::vector<std::string> keys;
      ini.ReadSection("SrvcMon", keys);
      for (const std::string& k : keys) {
        auto e = std::make_unique<TKorvSrvmonMonSrv>();
        e->ServiceName = k;
        e->FromStatusText(ini.ReadString("SrvcMon", k, ""));
        Add(std::move(e));
      }
    } catch (...) {
      // Swallowing every exception here lets control reach the release below, so a bad file cannot
      // leave the mutex held.
      ok = false;
    }
  }
  KorvReleaseMutex(m);
  KorvCloseHandle(m);
  return ok;
}

// The result points into this list and ends with its entry.
TKorvSrvmonMonSrv* TKorvSrvmonMonSrvList::Find(const TKorvSrvmonMonSrv& entry, bool withCase) const {
  for (const auto& e : *this) {
    if (!e) continue;
    const bool same = withCase ? std::strcoll(e->ServiceName.c_str(), entry.ServiceName.c_str()) == 0
                               : std::strcoll(Lower(e->ServiceName).c_str(), Lower(entry.ServiceName).c_str()) == 0;
    if (same) return e.get();
  }
  return nullptr;
}

// The suppressed services' list changes in one turn at a time.
constexpr TKorvRecordKind kSrvHoldRecord{95, "SrvMonHold", "サービス監視の保留", "", ""};

void SplitSuppressedServices(TKorvSrvmonMonSrvList& status, bool statusRead, TKorvSrvmonMonSrvList& suppressed) {
  TKorvStoreTurn turn(kSrvHoldRecord);
  TKorvRegistry reg;
  reg.OpenKey(InhibitKeyPath(), true);
  for (const std::string& name : reg.Registry->GetValueNames()) {
    auto e = std::make_unique<TKorvSrvmonMonSrv>();
    e->ServiceName = name;
    try {
      e->DisplayName = reg.Registry->ReadString(name);
    } catch (const std::exception&) {
      e->DisplayName.clear();
    }
    // With an unread status list every value is kept; otherwise an empty list would delete them
    // all.
    if (!statusRead || status.Find(*e, true)) {
      suppressed.Add(std::move(e));
    } else {
      // the service is no longer watched
      reg.Registry->DeleteValue(name);
    }
  }
  reg.CloseKey();
  // Runs from the end because Delete moves the later entries down.
  for (int i = status.Count() - 1; i >= 0; --i) {
    TKorvSrvmonMonSrv* s = status.Get(i);
    if (!s) continue;
    if (TKorvSrvmonMonSrv* held = suppressed.Find(*s, true)) {
      // The copy must precede the deletion, which destroys the entry s points to.
      held->Assign(*s);
      status.Delete(i);
    }
  }
}

bool SuppressMonitoredService(const TKorvSrvmonMonSrv& entry) {
  try {
    TKorvStoreTurn turn(kSrvHoldRecord);
    TKorvRegistry reg;
    reg.OpenKey(InhibitKeyPath(), true);
    // The service name is the value's name, so suppressing it twice leaves one value with the
    // latest display name.
    reg.Registry->WriteStringValue(entry.ServiceName, entry.DisplayName);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ResumeSuppressedService(std::string_view serviceName) {
  try {
    TKorvStoreTurn turn(kSrvHoldRecord);
    TKorvRegistry reg;
    reg.OpenKey(InhibitKeyPath(), true);
    reg.Registry->DeleteValue(serviceName);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ResumeAllSuppressedServices() {
  try {
    TKorvStoreTurn turn(kSrvHoldRecord);
    TKorvRegistry reg;
    reg.OpenKey(InhibitKeyPath(), true);
    for (const std::string& name : reg.Registry->GetValueNames()) reg.Registry->DeleteValue(name);
  } catch (const std::exception&) {
  }
}
