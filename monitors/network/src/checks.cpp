// Host checks: ping through pinglib, or the node manager's database plugin.
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "korv/trustedlib.h"
#include "korvmon/pingretry.h"
#include "msglib.h"
#include "netmon/netmon.h"
#include "pinglib.h"

namespace korv::netmon {
namespace {

// Determines a state for every host it is given, either by pinging the whole list in one session
// or by asking the functions of a library, OVW.DLL, loaded at run time. Both ways move the old
// state to prev and set state to 0 before they look, so a host whose lookup fails stays at 0,
// which ReportChanges takes as undetermined. NodeManager::Check does nothing until Load has
// succeeded. Results go back through the PolledHost objects, failures to the logs.
std::string Msg(int number) {
  const char* t = KorvMsgText(number);
  return t ? t : "";
}

}  // namespace

// One session serves the whole list: target i comes from hosts[i] and result i goes back to
// hosts[i], so the list must not change in between. If the session cannot be created, begun or
// waited for, the hosts keep state 0.
void PingCheck(std::vector<PolledHost*>& hosts, int timeoutSec, int retries, const Logs& logs) {
  if (hosts.empty()) return;
  std::vector<const char*> targets;
  try {
    targets.reserve(hosts.size());
  } catch (const std::bad_alloc&) {
    LogPrintf(logs.dbg, "calloc(%d-%d) error. errno=%d", static_cast<int>(hosts.size()),
              static_cast<int>(sizeof(char*)), ENOMEM);
    return;
  }
  for (PolledHost* h : hosts) {
    h->prev = h->state;
    h->state = 0;
    targets.push_back(h->Target().c_str());
  }
  LogPrintf(logs.dbg, "---------- START PING ----------");
  KS_PING_LOG log{};
  log.hLog = logs.dbg;
  // A timeout of 3 seconds is passed as 3000; a timeout of 0 would give 0, which max raises to 1.
  KS_PING* ping = KS_Ping_Create(targets.data(), static_cast<int>(targets.size()), 0, std::max(1, timeoutSec * 1000),
                                 mon::PingPasses(retries),
                                 nullptr, nullptr, &log);
  if (!ping) {
    LogPrintf(logs.dbg, "KS_Ping_Create error. Code=%d errno=%d", static_cast<int>(KorvGetLastError()), errno);
    return;
  }
  int r = KS_Ping_Begin(ping);
  if (r != 0) {
    LogPrintf(logs.dbg, "KS_Ping_Begin() error. Ret=%d Code=%d errno=%d", r, static_cast<int>(KorvGetLastError()),
              errno);
    KS_Ping_Free(ping);
    return;
  }
  r = KS_Ping_Wait(ping, -1);
  // Returns 0 and 1006 both go on to the results; any other gives up the session.
  if (r != 0 && r != 1006) {
    LogPrintf(logs.dbg, "KS_Ping_Wait() error. Ret=%d Code=%d errno=%d", r, static_cast<int>(KorvGetLastError()),
              errno);
    KS_Ping_Free(ping);
    return;
  }
  for (size_t i = 0; i < hosts.size(); ++i) {
    const KS_PING_RESULT* res = KS_Ping_GetResult(ping, static_cast<int>(i));
    // Without a result the state stays 0 and not 2, so the host is not reported as silent.
    if (!res) continue;
    hosts[i]->state = res->status == KS_PING_REPLIED ? 1 : res->status == KS_PING_UNRESOLVED ? 7 : 2;
  }
  KS_Ping_Free(ping);
  LogPrintf(logs.dbg, "---------- END PING ----------");
}

void PingCheck(std::vector<PolledHost>& hosts, int timeoutSec, int retries, const Logs& logs) {
  std::vector<PolledHost*> all;
  for (auto& h : hosts) all.push_back(&h);
  PingCheck(all, timeoutSec, retries, logs);
}

// ---- node manager ----------------------------------------------------------------

NodeManager::~NodeManager() {
  if (lib_) ::dlclose(lib_);
}

NodeManager::LoadResult NodeManager::Load(const std::string& folder, const char* progPath, const Logs& logs) {
  const char* mod = "idmn_ovwdll_load";
  if (folder.empty()) {
    LogPrintf(logs.dbg, "%s:No specified OVW.DLL path.", progPath);
    return LoadResult::NoPath;
  }
  std::string why;
  lib_ = korv::LoadTrustedLibrary(std::filesystem::path(folder) / "OVW.DLL", &why);
  if (!lib_) {
    LogPrintf(logs.dbg, "%s:LoadLibrary(OVW.DLL) error.%d", progPath, ENOENT);
    LogPrintf(logs.dbg, "%s:%s", mod, why.c_str());
    return LoadResult::LoadFailed;
  }
  auto sym = [&](const char* name) { return ::dlsym(lib_, name); };
  init_ = reinterpret_cast<OVwDbInit_t>(sym("OVwDbInit"));
  done_ = reinterpret_cast<OVwDbDone_t>(sym("OVwDbDone"));
  error_ = reinterpret_cast<OVwError_t>(sym("OVwError"));
  fieldId_ = reinterpret_cast<OVwDbFieldNameToFieldId_t>(sym("OVwDbFieldNameToFieldId"));
  list_ = reinterpret_cast<OVwDbListObjectsByFieldValue_t>(sym("OVwDbListObjectsByFieldValue"));
  value_ = reinterpret_cast<OVwDbGetFieldValue_t>(sym("OVwDbGetFieldValue"));
  freeList_ = reinterpret_cast<OVwDbFreeObjectIdList_t>(sym("OVwDbFreeObjectIdList"));
  freeValue_ = reinterpret_cast<OVwDbFreeFieldValue_t>(sym("OVwDbFreeFieldValue"));
  // Check calls these eight pointers without testing them, so one missing name fails the load.
  // lib_ is cleared after closing so that Check returns at once and the destructor does not close
  // the library again.
  if (!init_ || !done_ || !error_ || !fieldId_ || !list_ || !value_ || !freeList_ || !freeValue_) {
    LogPrintf(logs.dbg, "%s:GetProcAddress(OVW.DLL) error.%d", mod, ENOENT);
    ::dlclose(lib_);
    lib_ = nullptr;
    return LoadResult::EntryMissing;
  }
  return LoadResult::Ok;
}

// The database is opened once for the whole list. Inside the loop a failed lookup uses continue,
// not return, so that done_ is reached after each successful init_.
void NodeManager::Check(std::vector<PolledHost*>& hosts, int ovwMonitoring, const Logs& logs) {
  if (!lib_) return;
  if (init_() != 0) {
    // The public line appears once per outage: the flag stays set while init_ keeps failing and is
    // cleared by the next success.
    if (!initFailedShown_) {
      char line[1024];
      std::snprintf(line, sizeof line, Msg(700).c_str(), std::to_string(error_()).c_str());
      LogPut_For_Korcalme(logs.pub, line, 1);
      initFailedShown_ = true;
    }
    return;
  }
  initFailedShown_ = false;
  auto lookupFailed = [&](int which, const char* debugFormat) {
    const int code = error_();
    char line[1024];
    std::snprintf(line, sizeof line, Msg(716).c_str(), Msg(which).c_str(), code);
    LogPut_For_Korcalme(logs.pub, line, 1);
    LogPrintf(logs.dbg, debugFormat, code);
  };
  for (PolledHost* h : hosts) {
    h->prev = h->state;
    h->state = 0;
    const OVwFieldId ipField = fieldId_("IP Address");
    if (!ipField) {
      lookupFailed(7001, "OVwDbFieldNameToFieldId(IP Address) error.%d");
      continue;
    }
    OVwFieldId topField = 0;
    if (ovwMonitoring == 1) {
      topField = fieldId_("TopM Node ID");
      if (!topField) {
        lookupFailed(7001, "OVwDbFieldNameToFieldId(TopM Node ID) error.%d");
        continue;
      }
    }
    const OVwFieldId statusField = fieldId_("IP Status");
    if (!statusField) {
      lookupFailed(7001, "OVwDbFieldNameToFieldId(IP Address) error.%d");
      continue;
    }
    OVwFieldValue want{};
    want.kind = OVW_VALUE_TEXT;
    // The search value points into this copy, which must live through the list_ call.
    std::string address = h->address;
    want.u.text = address.data();
    OVwObjectIdList* objs = list_(ipField, &want);
    if (!objs) {
      lookupFailed(7002, "OVwDbListObjectsByFieldValue() error.%d");
      continue;
    }
    if (objs->count == 0 || !objs->ids) {
      LogPrintf(logs.dbg, "[%s] IP Address Not Found Object.", h->address.c_str());
      freeList_(objs);
      continue;
    }
    // Only the first match counts; its id is copied out before the list that holds it is freed.
    OVwObjectId obj = objs->ids[0];
    freeList_(objs);
    // With ovwMonitoring 1 the status is read from the object that the found one names in its TopM
    // Node ID, stored as an integer or as an object id.
    if (ovwMonitoring == 1) {
      OVwFieldValue* top = value_(obj, topField);
      if (!top) {
        lookupFailed(7002, "OVwDbGetFieldValue(TopM Node Id) error.%d");
        continue;
      }
      obj = top->kind == OVW_VALUE_INTEGER ? static_cast<OVwObjectId>(top->u.integer) : top->u.object;
      freeValue_(top);
    }
    OVwFieldValue* status = value_(obj, statusField);
    if (!status) {
      lookupFailed(7002, "OVwDbGetFieldIntegerValue() error.%d");
      continue;
    }
    // A value that is not an integer is passed as -1 and becomes state 6, so 0 remains the mark of
    // a failed lookup.
    h->state = StateFromIpStatus(status->kind == OVW_VALUE_INTEGER ? status->u.integer : -1);
    freeValue_(status);
  }
  done_();
}

}  // namespace korv::netmon
