// Results of mail confirmation and of the IP telephone service, and the
// reading of the IP telephone service's pipe.
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "commiolib.h"
#include "internal.h"
#include "korvnotify/children.h"
#include "korvnotify/mrb.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/notifyrecord.h"

namespace korv::notify {

using namespace lineside_detail;

namespace {

enum class Handler { MailConfirm, IpTel, IpTelGroup, ImGroup };

// The net item of a result, freed with the guard.
struct ItemGuard {
  std::unique_ptr<KorGroupEntry> entry = std::make_unique<KorGroupEntry>();
  bool read = false;
  ~ItemGuard() {
    if (read) KORFreeGroupEntryN(entry.get());
  }
};

std::string GroupOfEntry(const DmState& st, const NSTK* e) {
  std::string g = Field(e->ns_group, sizeof e->ns_group);
  return g.empty() ? Field(st.dm_groupid, sizeof st.dm_groupid) : g;
}

int Evaluate(DmState& st, const char* fn, Handler which) {
  KorvMrb& m = st.dm_mrb;
  LogPrintf(st.dm_log, "%s:started.id=<%d>", fn, m.mrb_nstkid);
  if (which != Handler::MailConfirm) --st.ipptel_notifycnt;

  KorvChain* chain = nullptr;
  NSTK* e = FindPending(st, m.mrb_nstkid, &chain);
  if (!e) {
    LogPrintf(st.dm_log, "%s:NSTK not found.", fn);
    return -1;
  }
  e->ns_port = 0;
  NstkSendableChanged(e);
  if (e->ns_cancelled) {
    CancelEntry(st, e, chain);
    return 0;
  }
  if ((which == Handler::IpTel && e->DirecNotify) ||
      (which == Handler::IpTelGroup && m.mrb_type == 45)) {
    getm_mail_dial(st);
    return 0;
  }

  ItemGuard item;
  const std::string group = GroupOfEntry(st, e);
  const std::string netId = MrbNetId(m);
  item.read = KORGetGroupEntryN(group.c_str(), netId.c_str(), m.mrb_entryno, item.entry.get()) != 0;
  if (!item.read) {
    LogPrintf(st.dm_log, "%s:KORGetGroupEntryN() error.%d", fn, errno);
    return -1;
  }

  switch (which) {
    case Handler::MailConfirm: {
      const std::string idText = MakeNotifyIdText(st, e);
      if (m.mrb_rcode != 0) {
        dmain_msg(st, 583, e->NSTKID, idText.c_str());
      } else if (m.mrb_result != 0) {
        const std::string why = MessageText(2029);
        dmain_msg(st, 584, e->NSTKID, idText.c_str(), why.c_str());
      } else {
        dmain_msg(st, 582, e->NSTKID, idText.c_str(), MrbMailConfirmSender(m).c_str());
      }
      break;
    }
    case Handler::IpTel:
      break;
    case Handler::IpTelGroup:
    case Handler::ImGroup:
      if (m.mrb_rcode == 0) {
        const std::string idText = MakeNotifyIdText(st, e);
        const std::string medium = MessageText(which == Handler::IpTelGroup ? 4014 : 4015);
        dmain_msg(st, 586, e->NSTKID, idText.c_str(), medium.c_str());
        KORSetNotifyend(e->NSTKID, "", item.entry->EntryNo, item.entry->Kind, 0);
        ResultHooks& h = getm_hooks();
        if (h.netRecord) {
          h.netRecord(st, e, item.entry.get(), nullptr, nullptr, 1);
        } else {
          const RecordLine none;
          getm_net_notify_record(st, e, item.entry.get(), std::atoi(netId.c_str()), nullptr, 1, &none);
        }
      }
      break;
  }
  getm_notify_error1(st, e);
  return 0;
}

}  // namespace

int getm_sysmlconf(DmState& st) { return Evaluate(st, "getm_sysmlconf", Handler::MailConfirm); }
int getm_iptel(DmState& st) { return Evaluate(st, "getm_iptel", Handler::IpTel); }
int getm_sysiptelgroup(DmState& st) { return Evaluate(st, "getm_sysiptelgroup", Handler::IpTelGroup); }
int getm_sysimgroup(DmState& st) { return Evaluate(st, "getm_sysimgroup", Handler::ImGroup); }

void getm_iptel_status_msg(DmState& st, int type, int rcode) {
  int number = 0;
  switch (type) {
    case 50: number = rcode == 0 ? 691 : 693; break;
    case 51: number = 692; break;
    case 52: number = 690; break;
    default: return;
  }
  const std::string text = MessageText(number);
  if (!text.empty()) LogPrintf(st.dm_msglog, "%s", text.c_str());
}

namespace {

int RouteIpTel(DmState& st) {
  static const char* const fn = "beldgetiptel";
  KorvMrb& m = st.dm_mrb;
  switch (m.mrb_type) {
    case 4:
      m.mrb_type = 43;
      return getm_nstk_delete(st) == -1 ? -1 : 0;
    case 25:
      m.mrb_type = 43;
      return getm_nstk_delete_all(st);
    case 10: return getm_script_end(st);
    case 43: return getm_iptel(st);
    case 44:
    case 45: return getm_sysiptelgroup(st);
    case 46: return getm_sysimgroup(st);
    case 50:
    case 51:
    case 52:
      getm_iptel_status_msg(st, m.mrb_type, m.mrb_rcode);
      return 0;
    default:
      // The echo of a block the IP telephone service did not know.
      if (m.mrb_result == KORV_MRB_RES_UNKNOWN_TYPE) return 0;
      LogPrintf(st.dm_log, "%s:Invalid mrb_type. type=%d", fn, m.mrb_type);
      st.dm_fatal = 1;
      return -1;
  }
}

}  // namespace

int beldselfresults(DmState& st) {
  int rc = 0;
  // A handler may queue further results (the net walks on to another
  // item for the same service): take them in turns.
  while (!st.dm_selfresults.empty()) {
    std::vector<KorvMrb> now;
    now.swap(st.dm_selfresults);
    for (const KorvMrb& m : now) {
      st.dm_mrb = m;
      getm_set_current_port(nullptr);
      rc = RouteIpTel(st);
    }
  }
  getm_set_current_port(nullptr);
  return rc;
}

int beldgetiptel(DmState& st) {
  static const char* const fn = "beldgetiptel";
  KorvMrb& m = st.dm_mrb;
  getm_set_current_port(nullptr);
  const int ch = st.dm_pipe_iptel;
  int rc = 0;
  int n = KOR_SIM_READ(ch, &m, KORV_MRB_SIZE);
  for (;;) {
    if (n != KORV_MRB_SIZE) {
      LogPrintf(st.dm_log, "%s:READ(MRBforIPTEL) error. [%d][%s][%d] (%d)", fn, n, KORGetIOErrorFunc(ch),
                KORGetIOErrorCode(ch), KORV_MRB_SIZE);
      // The pipe ends before the process's end is seen: the public log
      // names the service and how it ended all the same.
      children::dmain_child_pipe_lost(st, children::Child::IpPhoneSvc, 1000);
      st.dm_fatal = 1;
      return -1;
    }
    rc = RouteIpTel(st);
    getm_set_current_port(nullptr);
    if (st.ipptel_notifycnt <= 0) break;

    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    if (st.dm_ev_stop >= 0) KOR_SIM_FD_SET(st.dm_ev_stop, &set);
    KOR_SIM_FD_SET(ch, &set);
    timeval tv{0, 0};
    const int r = KOR_SIM_SELECT(2, &set, nullptr, nullptr, &tv);
    if (r < 0) {
      LogPrintf(st.dm_log, "%s:SELECT() error. [%s][%s][%d]", fn, KORGetSELECTErrorName(&set),
                KORGetSELECTErrorFunc(&set), KORGetSELECTErrorCode(&set));
      dmain_set_errinfo(st, "select", 24, r);
      if (getm_hooks().errp) getm_hooks().errp(st);
      st.dm_fatal = 1;
      return -1;
    }
    if (r > 0 && st.dm_ev_stop >= 0 && KOR_SIM_FD_ISSET(st.dm_ev_stop, &set)) {
      if (getm_hooks().stop) getm_hooks().stop(st);
      else st.dm_fatal = 1;
      return rc;
    }
    if (r == 0 || !KOR_SIM_FD_ISSET(ch, &set)) break;
    n = KOR_SIM_READ(ch, &m, KORV_MRB_SIZE);
  }
  LogPrintf(st.dm_log, "%s: ipptel notifycnt=%d", fn, st.ipptel_notifycnt);
  return rc;
}

}  // namespace korv::notify
