// powerlib: processor load and storage table of a host over SNMP
// (HOST-RESOURCES-MIB), one session per call.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "powerlib/powerlib.h"

using powerlib::Dbg;
using powerlib::S;

namespace {

const oid kProcLoad[] = {1, 3, 6, 1, 2, 1, 25, 3, 3, 1, 2};
const oid kStorageEntry[] = {1, 3, 6, 1, 2, 1, 25, 2, 3, 1};
const oid kStorageIndex[] = {1, 3, 6, 1, 2, 1, 25, 2, 3, 1, 1};
const oid kStorageTypes[] = {1, 3, 6, 1, 2, 1, 25, 2, 1};

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Numeric identifiers only: no configuration files, MIB files or logs of
    // the SNMP library in the caller's process.
    ::setenv("MIBS", "", 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    snmp_disable_log();
    init_snmp("powerlib");
  });
}

bool Inside(const oid* name, size_t len, const oid* prefix, size_t plen) {
  return len > plen && std::memcmp(name, prefix, plen * sizeof(oid)) == 0;
}

std::string OidText(const oid* name, size_t len) {
  std::string s;
  for (size_t i = 0; i < len; ++i) s += "." + std::to_string(name[i]);
  return s;
}

void LogVar(const netsnmp_variable_list* v) {
  std::string t = OidText(v->name, v->name_length);
  char buf[320];
  switch (v->type) {
    case ASN_INTEGER: std::snprintf(buf, sizeof buf, " = (Integer32)%ld", *v->val.integer); break;
    case ASN_OCTET_STR: {
      std::string s(reinterpret_cast<const char*>(v->val.string), std::min<size_t>(v->val_len, 256));
      std::snprintf(buf, sizeof buf, " = (DisplayString)[%s]", s.c_str());
      break;
    }
    case ASN_COUNTER: std::snprintf(buf, sizeof buf, " = (Counter32)%lu", *v->val.integer & 0xFFFFFFFFul); break;
    case ASN_GAUGE: std::snprintf(buf, sizeof buf, " = (Gauge32)%lu", *v->val.integer & 0xFFFFFFFFul); break;
    case ASN_TIMETICKS: std::snprintf(buf, sizeof buf, " = (TimeTicks)%lu:", *v->val.integer & 0xFFFFFFFFul); break;
    default: std::snprintf(buf, sizeof buf, " = (unsupported)"); break;
  }
  Dbg("%s%s", t.c_str(), buf);
}

const char* StatusName(long s) {
  static const char* const names[] = {"",
                                      "too big",
                                      "no such name",
                                      "bad value",
                                      "read only",
                                      "general error",
                                      "no access right",
                                      "wrong type",
                                      "wrong length",
                                      "wrong encoding",
                                      "wrong value",
                                      "no creation",
                                      "inconsistent value",
                                      "resource unavailable",
                                      "commit failed",
                                      "undo failed",
                                      "authorization error",
                                      "not writable",
                                      "inconsistent name"};
  return s >= 1 && s <= 18 ? names[s] : "(unknown)";
}

class Session {
 public:
  int Open(const char* host, const char* community) {
    if (int rc = powerlib::NameCheck(host ? host : "")) return rc;
    InitOnce();
    netsnmp_session s;
    snmp_sess_init(&s);
    std::string comm = community ? community : "public";
    s.peername = const_cast<char*>(host);
    s.version = SNMP_VERSION_1;
    s.community = reinterpret_cast<u_char*>(comm.data());
    s.community_len = comm.size();
    s.timeout = static_cast<long>(S().ioTimeoutMs) * 1000L;
    s.retries = 0;
    handle_ = snmp_sess_open(&s);
    if (!handle_) {
      int lib = 0, sys = 0;
      char* text = nullptr;
      snmp_error(&s, &sys, &lib, &text);
      Dbg("failed to open SNMP manager. (SnmpCode:%d)", lib);
      std::free(text);
      return lib == SNMPERR_MALLOC ? 1001 : 2000;
    }
    Dbg("opened a SNMP session.");
    return 0;
  }
  ~Session() {
    if (handle_) {
      snmp_sess_close(handle_);
      Dbg("closed a SNMP session.");
    }
  }
  // One GetNext: 0 with *resp (the caller frees it), or a code.
  int GetNext(const oid* name, size_t len, netsnmp_pdu** resp) {
    *resp = nullptr;
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GETNEXT);
    if (!pdu || !snmp_add_null_var(pdu, name, len)) {
      if (pdu) snmp_free_pdu(pdu);
      Dbg("memory exhausted.");
      return 1001;
    }
    int st = snmp_sess_synch_response(handle_, pdu, resp);
    if (st == STAT_TIMEOUT) {
      Dbg("GetNext request timed out. (SnmpCode:%d)", 40);
      return 1006;
    }
    if (st != STAT_SUCCESS || !*resp) {
      int lib = snmp_sess_session(handle_) ? snmp_sess_session(handle_)->s_snmp_errno : 0;
      Dbg("failed in GetNext request. (SnmpCode:%d)", lib);
      if (*resp) snmp_free_pdu(*resp);
      *resp = nullptr;
      return 2001;
    }
    if ((*resp)->errstat != SNMP_ERR_NOERROR) {
      Dbg("got an error status. (status:%ld=%s)", (*resp)->errstat, StatusName((*resp)->errstat));
      snmp_free_pdu(*resp);
      *resp = nullptr;
      return 2002;
    }
    return 0;
  }

 private:
  void* handle_ = nullptr;
};

}  // namespace

extern "C" {

int Powerlib_WinGetCpuUsage(const char* host, const char* community, int* percent) {
  if (!host || !percent) return 9001;
  if (!S().initialised) return 9003;
  *percent = -1;
  Session ss;
  if (int rc = ss.Open(host, community)) return rc;
  std::vector<oid> cur(std::begin(kProcLoad), std::end(kProcLoad));
  std::vector<long> values;
  for (int i = 0; i < 65535; ++i) {
    netsnmp_pdu* resp = nullptr;
    if (int rc = ss.GetNext(cur.data(), cur.size(), &resp)) return rc;
    netsnmp_variable_list* v = resp->variables;
    if (!v) {
      Dbg("received an empty response...??");
      snmp_free_pdu(resp);
      return 2003;
    }
    if (!Inside(v->name, v->name_length, kProcLoad, std::size(kProcLoad))) {
      snmp_free_pdu(resp);
      break;
    }
    LogVar(v);
    if (v->type != ASN_INTEGER && v->type != ASN_GAUGE) {
      snmp_free_pdu(resp);
      return 1000;
    }
    // hrProcessorLoad is a percentage: a value outside 0..100 is no load.
    const long load = *v->val.integer;
    if (load < 0 || load > 100) Dbg("ignored a processor load out of range. (%ld)", load);
    else if (values.size() < 1024) values.push_back(load);
    cur.assign(v->name, v->name + v->name_length);
    snmp_free_pdu(resp);
  }
  if (values.empty()) {
    Dbg("no CPU usage value found.");
    return 2003;
  }
  long long sum = 0;
  for (long x : values) sum += x;
  *percent = static_cast<int>(sum / static_cast<long long>(values.size()));
  Dbg("average CPU Usage: %d%%", *percent);
  return 0;
}

PowerStorageEntry* Powerlib_SnmpQueryStorageInfo(const char* host, const char* community, int* count, int* code) {
  int dummy = 0;
  if (!code) code = &dummy;
  if (!host || !count) {
    *code = 9001;
    return nullptr;
  }
  if (!S().initialised) {
    *code = 9003;
    return nullptr;
  }
  *count = 0;
  Session ss;
  if ((*code = ss.Open(host, community)) != 0) return nullptr;
  // Counting pass over the index column.
  std::vector<oid> cur(std::begin(kStorageEntry), std::end(kStorageEntry));
  int rows = 0;
  netsnmp_pdu* first = nullptr;
  for (int i = 0; i < 65535; ++i) {
    netsnmp_pdu* resp = nullptr;
    if ((*code = ss.GetNext(cur.data(), cur.size(), &resp)) != 0) return nullptr;
    netsnmp_variable_list* v = resp->variables;
    if (!v || !Inside(v->name, v->name_length, kStorageIndex, std::size(kStorageIndex))) {
      first = resp;
      break;
    }
    ++rows;
    cur.assign(v->name, v->name + v->name_length);
    snmp_free_pdu(resp);
  }
  if (rows == 0) {
    if (first) snmp_free_pdu(first);
    Dbg("no storage info received.");
    *code = 2003;
    return nullptr;
  }
  auto* table = static_cast<PowerStorageEntry*>(std::calloc(static_cast<size_t>(rows), sizeof(PowerStorageEntry)));
  if (!table) {
    if (first) snmp_free_pdu(first);
    Dbg("memory exausted.");
    *code = 1001;
    return nullptr;
  }
  int filled[8] = {0};
  auto fail = [&](int rc) -> PowerStorageEntry* {
    Powerlib_SnmpFreeStorageInfo(table, rows);
    *code = rc;
    return nullptr;
  };
  netsnmp_pdu* resp = first;
  for (int i = 0; i <= 65535 && resp; ++i) {
    netsnmp_variable_list* v = resp->variables;
    if (!v || !Inside(v->name, v->name_length, kStorageEntry, std::size(kStorageEntry))) break;
    if (v->name_length != 12) {
      Dbg("ignored an object shown below; length of OID is not valid as descendent object of hrStorageEntry.");
      LogVar(v);
    } else {
      int column = static_cast<int>(v->name[10]);
      int n = column >= 2 && column <= 7 ? filled[column] : rows;
      bool stored = true;
      if (n < rows) {
        PowerStorageEntry& e = table[n];
        if (column == 2 && v->type == ASN_OBJECT_ID) {
          size_t tl = std::size(kStorageTypes);
          bool std_ = v->val_len / sizeof(oid) == tl + 1 &&
                      std::memcmp(v->val.objid, kStorageTypes, tl * sizeof(oid)) == 0 &&
                      v->val.objid[tl] >= 2 && v->val.objid[tl] <= 10;
          e.type = std_ ? static_cast<int32_t>(v->val.objid[tl]) : 1;
        } else if (column == 3 && v->type == ASN_OCTET_STR) {
          e.description = static_cast<char*>(std::malloc(v->val_len + 1));
          if (!e.description) {
            snmp_free_pdu(resp);
            return fail(1001);
          }
          std::memcpy(e.description, v->val.string, v->val_len);
          e.description[v->val_len] = '\0';
        } else if (column >= 4 && column <= 6 && v->type == ASN_INTEGER) {
          int32_t val = static_cast<int32_t>(*v->val.integer);
          (column == 4 ? e.allocationUnit : column == 5 ? e.size : e.used) = val;
        } else if (column == 7 && v->type == ASN_COUNTER) {
          e.allocationFailures = static_cast<int32_t>(*v->val.integer);
        } else {
          stored = false;
        }
      }
      if (stored && column >= 2 && column <= 7) ++filled[column];
    }
    cur.assign(v->name, v->name + v->name_length);
    snmp_free_pdu(resp);
    resp = nullptr;
    if (i == 65535) break;
    if (int rc = ss.GetNext(cur.data(), cur.size(), &resp)) return fail(rc);
  }
  if (resp) snmp_free_pdu(resp);
  for (int c = 3; c <= 7; ++c)
    if (filled[c] != filled[2]) {
      Dbg("WARNING: The host's SNMP data seems to be corrupted. Continuing anyway.");
      break;
    }
  Dbg("successfully got information of %d storage(s).", rows);
  *count = rows;
  *code = 0;
  return table;
}

void Powerlib_SnmpFreeStorageInfo(PowerStorageEntry* table, int count) {
  if (!table) return;
  for (int i = 0; i < count; ++i) std::free(table[i].description);
  std::free(table);
}

int Powerlib_SnmpCalcStorageUsage(const PowerStorageEntry* table, int index, int* percent) {
  if (!table || !percent) return 9001;
  if (index < 0) return 9002;
  const PowerStorageEntry& e = table[index];
  // An agent may report more used than there is, or less than nothing: the
  // share stays a percentage.
  const double share = e.size <= 0 ? 0.0 : std::floor(static_cast<double>(e.used) / e.size * 100.0 + 0.5);
  *percent = static_cast<int>(std::clamp(share, 0.0, 100.0));
  return 0;
}

}  // extern "C"
