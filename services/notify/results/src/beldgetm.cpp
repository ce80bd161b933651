// Reception of the blocks the line daemons write back, and their routing by
// block type.
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "commiolib.h"
#include "internal.h"
#include "korvnotify/belconf.h"
#include "korvnotify/mrb.h"

namespace korv::notify {

using namespace results_detail;

namespace {

// A result made by the service for a line it gave up: its daemon is being
// stopped and gets no echo.
bool g_abandoning = false;

int Unplugged(DmState& st, const char* what) {
  LogPrintf(st.dm_log, "%s:type=%d handled without %s.", "beldgetm", st.dm_mrb.mrb_type, what);
  return 0;
}

int Run(DmState& st, const std::function<int(DmState&)>& h, const char* what) {
  return h ? h(st) : Unplugged(st, what);
}

}  // namespace

void getm_dialoff(DmState& st) {
  pattr* pa = getm_current_port();
  if (!pa) return;
  pa->pa_numberinuse[0] = '\0';
  // A call the line daemon refused before it dialled (no recordings, no
  // script) reached nobody who could call back: the line is not held for it.
  const KorvMrb& m = st.dm_mrb;
  const bool undialled = m.mrb_rcode != 0 && (m.mrb_result == 118 || m.mrb_result == 306);
  pa->pa_lastnstkid = undialled ? 0 : m.mrb_nstkid;
  pa->pa_lasttime = std::time(nullptr);
}

int getm_nstk_cntput(DmState& st) {
  static const char* const fn = "getm_nstk_cntput";
  pattr* pa = getm_current_port();
  if (!pa || pa->pa_port == 0 || g_abandoning) return 0;  // the daemon without a line gets no echo
  st.dm_mrb.mrb_nstkrealcnt = st.NstkRealCount();
  const int ch = st.dm_pipe_modem[static_cast<size_t>(pa->pa_number)];
  const int w = KOR_SIM_WRITE(ch, &st.dm_mrb, KORV_MRB_SIZE);
  if (w != KORV_MRB_SIZE) {
    LogPrintf(st.dm_log, "%s:WRITE(MRB[%d]) error. [%d][%s][%d]", fn, pa->pa_number - 1, w,
              KORGetIOErrorFunc(ch), KORGetIOErrorCode(ch));
    st.dm_fatal = 1;
    return -1;
  }
  return 0;
}

int getm_nstk_get(DmState& st) {
  static const char* const fn = "getm_nstk_get";
  KorvMrb& m = st.dm_mrb;
  pattr* pa = getm_current_port();
  if (!pa) return -1;
  int written = 0;
  if (st.dm_rnstkcnt + st.dm_nstkcnt > 0) {
    char file[kProductPathMax + 16];
    std::snprintf(file, sizeof file, InstallPathOf(ProductPath::ReportFormat).c_str(),
                  pa->pa_number);
    ::unlink(file);
    const std::string section = Bounded(m.mrb_flushsect, sizeof m.mrb_flushsect);
    const std::string userId = MrbText(m);
    int r1 = bel_NSTK_flush(st, file, &st.dm_stack, &st.dm_restack, m.mrb_flushmode, section,
                            userId);
    LogPrintf(st.dm_log, "%s:bel_NSTK_flush rcode=%d", fn, r1);
    int r2 = bel_NSTK_flush(st, file, &st.dm_nonotify, &st.dm_linewait, m.mrb_flushmode, section,
                            userId);
    LogPrintf(st.dm_log, "%s:bel_NSTK_flush rcode=%d", fn, r2);
    // A failed flush wrote nothing the daemon may count on.
    written = (r1 > 0 ? r1 : 0) + (r2 > 0 ? r2 : 0);
  }
  m.mrb_type = KORV_MRB_STACKREQ;
  m.mrb_rcode = written;
  m.mrb_nstkrealcnt = st.dm_rnstkcnt + st.dm_nstkcnt;
  m.mrb_dialerr = 0;
  const int ch = st.dm_pipe_modem[static_cast<size_t>(pa->pa_number)];
  const int w = KOR_SIM_WRITE(ch, &m, KORV_MRB_SIZE);
  if (w != KORV_MRB_SIZE) {
    LogPrintf(st.dm_log, "%s:WRITE(MRB[%d]) error. [%d][%s][%d]", fn, pa->pa_number - 1, w,
              KORGetIOErrorFunc(ch), KORGetIOErrorCode(ch));
    st.dm_fatal = 1;
    return -1;
  }
  LogPrintf(st.dm_log, "%s:write_mrb", fn);
  return 0;
}

int getm_dispatch(DmState& st) {
  static const char* const fn = "beldgetm";
  KorvMrb& m = st.dm_mrb;
  ResultHooks& h = getm_hooks();
  pattr* pa = getm_current_port();
  switch (m.mrb_type) {
    case 1: return getm_tel(st);
    case 2: return getm_bell(st);
    case 3: return getm_nstk_get(st);
    case 4: {
      int r = getm_nstk_delete(st);
      return r == -1 ? -1 : 0;
    }
    case 10: return Run(st, h.scriptEnd, "getm_script_end");
    case 11:
    case 38: return Run(st, h.ringReceive, "getm_ring_receive");
    case 15: return Run(st, h.faxStack, "getm_fax_stack");
    case 21: return Run(st, h.ringEnd, "getm_ring_end");
    case 22:
    case 35:
      if (!pa) return 0;
      LogPrintf(st.dm_log, "%s: kormdmn[%d] ATH retry out.", fn, pa->pa_number - 1);
      StopCurrentDaemon(st, 1);
      return 0;
    case 24:
      if (!pa) return 0;
      if (m.mrb_rcode == 0) {
        LogPrintf(st.dm_log, "%s:%s", fn, MrbText(m).c_str());
        pa->pa_ready = 1;
        pa->pa_stop = 0;
        pa->pa_busy = 0;
        pa->pa_sendtime = 0;
        pa->pa_lastnstkid = 0;
        pa->pa_lasttime = 0;
        pa->pa_numberinuse[0] = '\0';
        return 0;
      } else {
        LogPrintf(st.dm_log, "%s:func=%s[%d] number=%d error=%d", fn, "kormdmn",
                  pa->pa_number - 1, pa->pa_number, m.mrb_rcode);
        const int number = pa->pa_number;
        if (h.mclos) h.mclos(st, pa);
        if (st.dm_pipe_modem[static_cast<size_t>(number)] < 0) getm_set_current_port(nullptr);
        return 0;
      }
    case 25: return Run(st, h.confirmAll, "getm_nstk_delete_all");
    case 27: {
      std::string fmt = MessageText(564);
      MsgFormat(st, 564, fmt, MrbText(m).c_str());
      if (pa && pa->ModemType != 2 && pa->ModemType != 4 && h.eventCommand)
        h.eventCommand(st, "Phone");
      return 0;
    }
    case 28: return getm_catch(st);
    case 29: return getm_sysranp(st);
    case 30: return getm_email(st);
    case 31: return getm_fax(st);
    case 32: return getm_syscomd(st);
    case 34: return getm_tp(st);
    case 36: return getm_sendagent(st);
    case 37: return getm_sysweb(st);
    case 39: return getm_sysboard(st);
    case 40:
    case 49: return getm_sysdesktop(st);
    case 41: return Run(st, h.mailConfirm, "getm_sysmlconf");
    case 42: return getm_sysmailgroup(st);
    case 98:
      if (!pa) return 0;
      pa->pa_stop = 4;
      LogPrintf(st.dm_log, "%s: kormdmn[%d] COM%d unrecverble error.", fn, pa->pa_number - 1,
                pa->pa_port);
      {
        const int number = pa->pa_number;
        if (h.mclos) h.mclos(st, pa);
        if (st.dm_pipe_modem[static_cast<size_t>(number)] < 0) getm_set_current_port(nullptr);
      }
      return 0;
    default:
      LogPrintf(st.dm_log, "%s:Invalid mrb_type. type=%d", fn, m.mrb_type);
      st.dm_fatal = 1;
      return -1;
  }
}

int getm_line_abandoned(DmState& st, pattr* pa, const KorvMrb& sent) {
  static const char* const fn = "getm_line_abandoned";
  const KorvMrb kept = st.dm_mrb;
  pattr* const port = getm_current_port();
  getm_set_current_port(pa);
  KorvMrb& m = st.dm_mrb;
  m = sent;
  m.mrb_rcode = KORV_MRB_RC_FAIL;
  m.mrb_result = KORV_MRB_RES_LINE_ABANDONED;
  m.mrb_dialerr = 0;
  LogPrintf(st.dm_log, "%s:kormdmn[%d] id=<%d> type=%d: the line stopped answering; the call ends failed.", fn,
            pa->pa_number - 1, m.mrb_nstkid, m.mrb_type);
  g_abandoning = true;
  const int r = getm_dispatch(st);
  g_abandoning = false;
  st.dm_mrb = kept;
  getm_set_current_port(port);
  return r;
}

int beldgetm(DmState& st, pattr* pa, bool handBack) {
  static const char* const fn = "beldgetm";
  KorvMrb& m = st.dm_mrb;
  getm_set_current_port(pa);
  const int number = pa->pa_number;
  const bool com = pa->pa_port != 0;
  const int ch = st.dm_pipe_modem[static_cast<size_t>(number)];
  int rc = 0;
  int n = KOR_SIM_READ(ch, &m, KORV_MRB_SIZE);
  for (;;) {
    if (n != KORV_MRB_SIZE) {
      LogPrintf(st.dm_log, "%s:READ(MRB[%d]) error. [%d][%s][%d] (%d)", fn, number - 1, n,
                KORGetIOErrorFunc(ch), KORGetIOErrorCode(ch), KORV_MRB_SIZE);
      st.dm_fatal = 1;
      return -1;
    }
    // A mail's answer frees its place at the relay (it still counts in
    // notifycnt, which its handler lowers as for any line-less block).
    const bool roomFreed = !com && st.MailAnswered(m.mrb_nstkid);
    if (m.mrb_result == KORV_MRB_RES_UNKNOWN_TYPE) {
      // The echo of a block the daemon did not know. An AT command block
      // was never counted as outstanding, so its echo leaves the counts.
      if (m.mrb_type == KORV_MRB_ATCOMMAND) {
        LogPrintf(st.dm_log, "%s: AT command answered. kormdmn[%d]", fn, number - 1);
      } else if (com) {
        --st.dm_psndcnt;
        LogPrintf(st.dm_log, "%s: dm_psndcnt = %d", fn, st.dm_psndcnt);
        pa->pa_busy = 0;
        pa->pa_sendtime = 0;
        getm_dialoff(st);
      } else {
        --st.notifycnt;
      }
      return n;
    }
    rc = getm_dispatch(st);
    // The handler may have taken the daemon out of service.
    if (st.dm_pipe_modem[static_cast<size_t>(number)] < 0 || st.dm_fatal) break;
    // One mail's answer at a time gives its place back: the relay's line of
    // mails must not run dry while a burst of answers is handled (one
    // recipient's mails end their data in turn, each needing the next in hand).
    if (roomFreed && handBack && getm_hooks().relayRoom) {
      getm_hooks().relayRoom(st);
      if (st.dm_pipe_modem[static_cast<size_t>(number)] < 0 || st.dm_fatal) break;
    }
    if (com || st.notifycnt <= 0) break;

    // The daemon without a line answers in bursts: drain it while
    // notifications are outstanding, but let a stop request through, and
    // requests that came meanwhile are served before further answers (the
    // answers of mails handed back above come as long as mails wait).
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    if (st.dm_ev_stop >= 0) KOR_SIM_FD_SET(st.dm_ev_stop, &set);
    KOR_SIM_FD_SET(ch, &set);
    const bool requests = handBack && st.dm_ev_reqq >= 0;
    if (requests) KOR_SIM_FD_SET(st.dm_ev_reqq, &set);
    timeval tv{0, 0};
    const int r = KOR_SIM_SELECT(set.count, &set, nullptr, nullptr, &tv);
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
    if (r == 0 || !KOR_SIM_FD_ISSET(ch, &set) || (requests && KOR_SIM_FD_ISSET(st.dm_ev_reqq, &set))) break;
    n = KOR_SIM_READ(ch, &m, KORV_MRB_SIZE);
  }
  LogPrintf(st.dm_log, "%s:nstkcnt=%d mnstkcnt=%d notifycnt=%d psndcnt=%d", fn, st.dm_nstkcnt,
            st.dm_mnstkcnt, st.notifycnt, st.dm_psndcnt);
  return rc;
}

}  // namespace korv::notify
