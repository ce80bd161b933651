// netmonsvc, the network monitor: checks the hosts of the network-monitor
// groups by ping or through the node manager's database, keeps their states
// in netwatch.dat, and tells the notification service every change that a
// group notifies (IRB kind 1 on "korvane_tel_isd_in"), unless a parent node
// of the group is down. It also answers the service's status checks (kinds
// 2 and 3) for single hosts.
//
// Host states: 1 answers (ping) / normal, 2 no answer / critical, 3
// marginal, 4 major, 5 unmanaged, 6 other status, 7 the name does not
// resolve (ping), 0 not determined. The state code that groups (Zone), the
// IRB and parents use: 1->4, 2->0, 3->2, 4->1, 5->3, 6, 7 and 0 -> 5 (a name
// that does not resolve is never the danger zone); the status file keeps
// the code, but KORV_NETWATCH_UNRESOLVED for 7.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvnotify/netmongroups.h"
#include "korvrecords/irb.h"
#include "logcore.h"
#include "netmon/ovw.h"

namespace korv::netmon {

using korv::notify::NetMonGroup;
using korv::notify::NetMonGroupList;

// ROOT\Setting\NetMon and ROOT\Setting\Log of the settings mirror file.
struct Settings {
  int32_t type = 0;        // NetMonType: 0 node manager, else ping
  int32_t action = 0;      // NetMonAction: non-zero answers status checks only
  int32_t interval = 180;  // NetMonIvalTime, seconds between cycles
  int32_t timeout = 3;     // NetMonTimeOut, ping time-out in seconds
  std::string ovwPath;     // NetMonOVW_DLLpath
  std::string logFolder;   // LogFolder: folder of netwatch.dat
};
Settings ReadSettings(const std::string& serviceIni);

// The keyword configuration the monitor uses.
struct KeywordConfig {
  int32_t ovwMonitoring = 1;  // 1: hosts are known by name, 0: by address
  int32_t pingRetry = 3;
};

struct PolledHost {
  std::string name, address;  // UTF-8
  int state = 0, prev = 0;
  // What is pinged: the address, or the name when there is none.
  const std::string& Target() const { return address.empty() ? name : address; }
};
// Hosts and then parents of every group in order; a host whose name and
// address both equal an earlier entry's is left out.
std::vector<PolledHost> BuildPolledList(const NetMonGroupList& groups);

int StateCode(int state);
// The code the status file keeps for the state.
int StatusFileCode(int state);
// Number of the state's message (4100 ... 4110).
int StateMessage(int state);
// State from the node manager's "IP Status".
int StateFromIpStatus(int32_t status);

// ---- netwatch.dat --------------------------------------------------------------

// Creates the status file: every group's hosts with code 5 and no time.
// False (logged) when LogFolder is empty or the file cannot be written.
bool KorvNetWatchInitialize(const NetMonGroupList& groups, const std::string& logFolder, KorvLogHandle dbg);
// Updates the lines of the hosts that have one (one rewrite of the file).
// False (logged) on failure.
bool KorvNetWatchWriteData(const std::vector<const PolledHost*>& hosts, const std::string& logFolder,
                           KorvLogHandle dbg);

// ---- checks ----------------------------------------------------------------------

// Logs of a run: debug (vevova) and public (Netmon).
struct Logs {
  KorvLogHandle dbg = nullptr;
  KorvLogHandle pub = nullptr;
};

// Pings every host at once (time-out seconds, retries) and sets the states.
void PingCheck(std::vector<PolledHost>& hosts, int timeoutSec, int retries, const Logs& logs);
// Several states of one host.
void PingCheck(std::vector<PolledHost*>& hosts, int timeoutSec, int retries, const Logs& logs);

// The node manager's database plugin.
class NodeManager {
 public:
  enum class LoadResult { Ok, NoPath, LoadFailed, EntryMissing };
  NodeManager() = default;
  ~NodeManager();
  NodeManager(const NodeManager&) = delete;
  NodeManager& operator=(const NodeManager&) = delete;

  // Opens <folder>/OVW.DLL and finds every entry (logged as the monitor does).
  LoadResult Load(const std::string& folder, const char* progPath, const Logs& logs);
  bool Loaded() const { return lib_ != nullptr; }
  // Reads every host's state from the database.
  void Check(std::vector<PolledHost*>& hosts, int ovwMonitoring, const Logs& logs);

 private:
  void* lib_ = nullptr;
  bool initFailedShown_ = false;
  OVwDbInit_t init_ = nullptr;
  OVwDbDone_t done_ = nullptr;
  OVwError_t error_ = nullptr;
  OVwDbFieldNameToFieldId_t fieldId_ = nullptr;
  OVwDbListObjectsByFieldValue_t list_ = nullptr;
  OVwDbGetFieldValue_t value_ = nullptr;
  OVwDbFreeObjectIdList_t freeList_ = nullptr;
  OVwDbFreeFieldValue_t freeValue_ = nullptr;
};

// ---- reporting -----------------------------------------------------------------------

// Sends one record on the pipe; false when it could not be written.
using IrbSender = std::function<bool(const KorvIrb&)>;

// Statistics record of a host's state ("network": name, address, state
// text, check kind). -1 when it could not be written.
int WriteHostRecord(const PolledHost& host, const Settings& settings, KorvLogHandle dbg);

// The reporting step of a cycle: status file, then for every changed host
// the public line, the record and a kind-1 IRB per group that notifies on
// the new code and has no parent down. 0, or 1000 when an IRB could not be
// written (the step stops there).
int ReportChanges(std::vector<PolledHost>& hosts, const NetMonGroupList& groups, const Settings& settings,
                  const KeywordConfig& config, const Logs& logs, const IrbSender& send);

// The whole program; its exit code.
int Main(int argc, char** argv);

}  // namespace korv::netmon
