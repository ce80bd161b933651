// Events a line daemon (or the IP telephone service) reports on its own.
#include <cerrno>
#include "korvrecords/textfield.h"
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "internal.h"
#include "korv/codec.h"
#include "korvnotify/lineside.h"
#include "korvnotify/mrb.h"
#include "notifystacklib.h"

namespace korv::notify {

using namespace lineside_detail;

namespace {

bool CanSend(const pattr* pa) { return pa->PortType == 1 || pa->PortType == 2; }

// Block type of a telephone result by the line that carried it.
int TelTypeOfLine(const pattr* pa) {
  if (!pa) return 43;
  return (pa->ModemType == 2 || pa->ModemType == 4) ? 34 : 1;
}

// Message of a reason the network gave instead of a number.
int ReasonMessage(const std::string& reason) {
  if (reason[0] == 'M') return 5026;
  switch (reason.size() > 1 ? reason[1] : '\0') {
    case 'C': return 5024;
    case 'O': return 5023;
    case 'P': return 5022;
    case 'S': return 5025;
    default: return 5026;
  }
}

}  // namespace

namespace lineside_detail {

void CancelEntry(DmState& st, NSTK* e, KorvChain* chain) {
  NstkUnlink(e, chain);
  if (getm_hooks().cancelSub) {
    getm_hooks().cancelSub(st, e, 2);
    return;
  }
  // Until the cancel handling is plugged in: remove the entry for good.
  if (e->ns_status == kNsNet) {
    if (st.dm_nstkcnt > 0) --st.dm_nstkcnt;
  } else if (e->ns_status == kNsRestack) {
    if (st.dm_rnstkcnt > 0) --st.dm_rnstkcnt;
  } else if (st.dm_mnstkcnt > 0) {
    --st.dm_mnstkcnt;
  }
  if (!e->ns_parent) bel_NSTK_delete_contents(st, e);
  KORDeleteNotifyInfo(e->NSTKID, e->ns_seq);
  bel_NSTK_free(e);
}

NSTK* FindPending(DmState& st, int nstkid, KorvChain** chain) {
  for (KorvChain* c : {&st.dm_stack, &st.dm_restack}) {
    if (NSTK* e = bel_NSTK_search(nstkid, c)) {
      *chain = c;
      return e;
    }
  }
  return nullptr;
}

std::string Field(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }
// A request record's text field, in either stored form (the size given is its own).
template <size_t N, size_t L>
std::string Field(const ::korv::records::TextField<N, L>& f, size_t = N) {
  return ::korv::records::FieldText(f);
}

}  // namespace lineside_detail

std::string CallinCallerText(const KorvMrb& m) {
  const std::string number = MrbCallerNumber(m);
  const std::string reason = MrbCallinReason(m);
  char t[600];
  if (!number.empty()) {
    std::snprintf(t, sizeof t, " %s(%s)", number.c_str(), reason.c_str());
    return t;
  }
  if (reason.empty()) return "";
  if (reason[0] == 'H' || reason[0] == 'M') {
    const std::string text = MessageText(ReasonMessage(reason));
    std::snprintf(t, sizeof t, " (%s)", text.c_str());
    return t;
  }
  std::snprintf(t, sizeof t, " (%s)", reason.c_str());
  return t;
}

int getm_script_end(DmState& st) {
  static const char* const fn = "getm_script_end";
  KorvMrb& m = st.dm_mrb;
  pattr* pa = getm_current_port();
  LogPrintf(st.dm_log, "%s:started.", fn);

  if (!pa) {
    --st.ipptel_notifycnt;
  } else {
    if (CanSend(pa)) {
      if (pa->pa_port != 0) {
        --st.dm_psndcnt;
        LogPrintf(st.dm_log, "%s: dm_psndcnt = %d", fn, st.dm_psndcnt);
      } else {
        --st.notifycnt;
      }
    }
    if (pa->pa_port != 0) {
      pa->pa_busy = 0;
      pa->pa_sendtime = 0;
      getm_dialoff(st);
    }
    if (getm_nstk_cntput(st) != 0) return -1;
  }

  if (m.mrb_outcall == 1 && m.mrb_direct != 0) {
    m.mrb_type = TelTypeOfLine(pa);
    const int r = getm_mail_dial(st);
    m.mrb_direct = 0;
    return r;
  }

  NSTK* e = nullptr;
  KorvChain* chain = &st.dm_stack;
  if (m.mrb_result == 0) {
    if (m.mrb_outcall != 1) return 0;
    e = bel_NSTK_search(m.mrb_nstkid, &st.dm_stack);
    // Already confirmed or ended: nothing is left to evaluate.
    if (!e) return 0;
  } else {
    if (m.mrb_outcall != 1) {
      getm_notify_error2(st);
      return 0;
    }
    e = FindPending(st, m.mrb_nstkid, &chain);
    if (!e) {
      LogPrintf(st.dm_log, "%s:NSTK not found.", fn);
      return -1;
    }
  }

  e->ns_port = 0;
  NstkSendableChanged(e);
  if (e->ns_cancelled) {
    CancelEntry(st, e, chain);
    return 0;
  }
  m.mrb_type = TelTypeOfLine(pa);
  getm_notify_error1(st, e);
  return 0;
}

int getm_ring_receive(DmState& st) {
  static const char* const fn = "getm_ring_receive";
  KorvMrb& m = st.dm_mrb;
  pattr* pa = getm_current_port();
  if (!pa) return 0;
  if (m.mrb_type == 11) {
    pa->pa_busy = 1;
    pa->pa_sendtime = std::time(nullptr);
    if (CanSend(pa)) {
      ++st.dm_psndcnt;
      LogPrintf(st.dm_log, "%s: dm_psndcnt = %d", fn, st.dm_psndcnt);
    }
    return 0;
  }
  if (m.mrb_type == 38 && m.mrb_rcode < 2) {
    const std::string call = MessageText(m.mrb_rcode == 0 ? 5020 : 5021);
    const std::string caller = CallinCallerText(m);
    const std::string lineName = Field(pa->pa_linename, sizeof pa->pa_linename);
    const std::string name = lineName.empty() ? Field(pa->pa_device, sizeof pa->pa_device) : lineName;
    const std::string number = Field(pa->pa_linenumber, sizeof pa->pa_linenumber);
    dmain_msg(st, 580, number.c_str(), name.c_str(), call.c_str(), caller.c_str());
  }
  return 0;
}

int getm_ring_end(DmState& st) {
  static const char* const fn = "getm_ring_end";
  pattr* pa = getm_current_port();
  LogPrintf(st.dm_log, "%s:started.", fn);
  if (!pa) return 0;
  pa->pa_busy = 0;
  pa->pa_sendtime = 0;
  if (CanSend(pa)) {
    --st.dm_psndcnt;
    LogPrintf(st.dm_log, "%s: dm_psndcnt = %d", fn, st.dm_psndcnt);
  }
  return 0;
}

void getm_nstk_delete_all_sub(DmState& st, KorvChain* chain) {
  auto eligible = [](const NSTK* e) {
    return e->ns_status != kNsVoiceMail && e->ns_status != kNsDirect && e->ns_parent == nullptr &&
           e->ns_groupno == 0;
  };
  // The confirmation may remove entries and move the chain's cursor: take
  // the numbers first and find each entry again before it is confirmed.
  std::vector<int> ids;
  for (auto* e = static_cast<NSTK*>(ChainFirst(chain)); e; e = static_cast<NSTK*>(ChainNext(chain)))
    if (eligible(e)) ids.push_back(e->NSTKID);
  for (int id : ids) {
    NSTK* e = bel_NSTK_search(id, chain);
    if (!e || !eligible(e)) continue;
    st.dm_mrb.mrb_nstktime = e->ns_time;
    st.dm_mrb.mrb_nstkid = e->NSTKID;
    getm_nstk_delete(st);
  }
}

int getm_nstk_delete_all(DmState& st) {
  for (KorvChain* c : {&st.dm_stack, &st.dm_restack, &st.dm_nonotify, &st.dm_linewait})
    getm_nstk_delete_all_sub(st, c);
  return 0;
}

int getm_fax_stack(DmState& st) {
  static const char* const fn = "getm_fax_stack";
  KorvMrb& m = st.dm_mrb;
  const KorNotifyDirect& dest = m.mrb_dest.direct;
  const std::string faxNumber = Field(dest.u.Fax.Number, sizeof dest.u.Fax.Number);
  if (dest.Media == KOR_MEDIA_FAX) {
    const std::string file = Field(m.mrb_notifyinfo.FaxFile, sizeof m.mrb_notifyinfo.FaxFile);
    LogPrintf(st.dm_log, "%s:dialno=[%s], file=[%s]", fn, faxNumber.c_str(), file.c_str());
  } else {
    LogPrintf(st.dm_log, "%s:dwMedia=%d Unknown MediaType.", fn, dest.Media);
  }

  NSTK* e = bel_NSTK_alloc(st, false);
  if (!e) {
    dmain_msg(st, 515, faxNumber.c_str());
    return -1;
  }
  e->ns_status = kNsDirect;
  e->ns_contents = m.mrb_addinfo;
  e->DirecNotify = m.mrb_direct;
  e->ns_value3 = m.mrb_value3;
  e->ns_value4 = m.mrb_value4;
  e->ns_delfiles = 0;
  e->ns_netno = 0;
  e->ns_notifyid = -1;
  e->ns_spectime = -1;
  e->ap = 3;

  // A request that cannot be stored whole is taken back out of the store
  // and its record freed: no half entry is left for the next start.
  auto giveUp = [&](const char* what) {
    const int err = errno;
    dmain_msg(st, 515, faxNumber.c_str());
    LogPrintf(st.dm_log, "%s:%s() error.%d", fn, what, err);
    if (e->ns_seq != 0) KORDeleteNotifyInfo(e->NSTKID, e->ns_seq);
    bel_NSTK_free(e);
    return -1;
  };
  if (!KORSaveNotifyCoreInfo(e->NSTKID, &e->ns_seq, &e->nstktime, e->ns_contents, e->DirecNotify,
                             e->ns_value3, e->ns_value4, 0, kNsDirect, e->ns_parallel, e->ns_value8,
                             e->ns_parcount, nullptr, 0, 3))
    return giveUp("KORSaveNotifyCoreInfo");
  if (!KORSaveNotifyDirectNumber(e->NSTKID, &dest)) return giveUp("KORSaveNotifyDirectNumber");
  if (m.mrb_addinfo != 0 && !KORSaveNotifyAddInfo(e->NSTKID, &m.mrb_notifyinfo))
    return giveUp("KORSaveNotifyAddInfo");

  InsertRequestByPriority(e, &st.dm_stack);
  ++st.dm_mnstkcnt;
  return 0;
}

void lineside_plug_result_hooks(ResultHooks& h) {
  h.scriptEnd = getm_script_end;
  h.ringReceive = getm_ring_receive;
  h.faxStack = getm_fax_stack;
  h.ringEnd = getm_ring_end;
  h.confirmAll = getm_nstk_delete_all;
  h.mailConfirm = getm_sysmlconf;
}

}  // namespace korv::notify
