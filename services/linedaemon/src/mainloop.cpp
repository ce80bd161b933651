// The request-block main loop: ready report, the select over the request
// pipe and the line, the dispatch by block type, line events, the line
// check and the lost line.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "commiolib.h"
#include "korv/resident.h"
#include "linedaemon/answered.h"
#include "linedaemon/daemon.h"
#include "linedaemon/modem.h"
#include "linedaemon/pager.h"
#include "linedaemon/pkcmd.h"
#include "linedaemon/state.h"
#include "linedaemon/tpcallout.h"
#include "linedaemon/workers.h"

namespace korv::linedaemon {

namespace {

// How long a daemon whose service ended waits for its workers.
constexpr uint32_t kDrainMs = 300000;

// Request types of the media workers: carried out by the daemon's media
// roads, not by this one.
bool IsMediaType(int type) {
  // A type listed here is offered to mdmn_media_dispatch first; an unlisted one is refused
  // directly. Both refusals carry the same result code.
  switch (type) {
    case 2: case 28: case 29: case 30: case 31: case 32: case 34:
    case 36: case 37: case 39: case 40: case 41: case 42: case 49:
      return true;
    default:
      return false;
  }
}

// Reports the line as failed, by modem status and by a block to the service, then shuts the daemon
// down. It clears the shared dm_mrb, so a request held there is gone.
void LineLost() {
  static const char* fn = "mdmn_mainloop";
  LdState& d = Dm();
  mdmn_put_modem_status(2, 2, nullptr);
  std::memset(&d.dm_mrb, 0, sizeof d.dm_mrb);
  d.dm_mrb.mrb_type = KORV_MRB_LINE_FAILED;
  d.dm_mrb.mrb_rcode = 0;
  const int w = WriteMrb(d.dm_mrb);
  if (w != KORV_MRB_SIZE) {
    Log("%s:WRITE(MRB) error.[%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
    FatalError("write", 22, w);
  }
  mdmn_term();
}

}  // namespace

// Turns the request in dm_mrb into its own failure answer: only rcode and result change, so the
// service can match it to what it sent.
int mdmn_answer(int result, const char* fn) {
  LdState& d = Dm();
  d.dm_mrb.mrb_rcode = KORV_MRB_RC_FAIL;
  d.dm_mrb.mrb_result = result;
  (void)fn;
  WriteMrbFromMainLoop(d.dm_mrb);
  return 0;
}

// Carries out the request the main loop has just read into dm_mrb. The record of answers is asked
// before the switch, so a repeated request never reaches a handler.
void mdmn_dispatch() {
  static const char* fn = "mdmn_mainloop";
  LdState& d = Dm();
  const int type = d.dm_mrb.mrb_type;
  {
    // Sent again after a restart of the service: this daemon or an earlier
    // one already carried it out; the medium is not started again.
    KorvMrb stored;
    bool given = false;
    if (AnswerBookFind(d.dm_mrb, stored, &given)) {
      Log("%s:id=<%d> type=%d entry=%d answered from its record (rcode=%d result=%d%s).", fn, stored.mrb_nstkid,
          type, stored.mrb_entryno, stored.mrb_rcode, stored.mrb_result, given ? ", given before" : "");
      // A failure a service before was told already: its line was written then.
      if (given && stored.mrb_rcode != KORV_MRB_RC_OK) stored.mrb_detail = KORV_MRB_ANSWERED_BEFORE;
      WriteMrbFromMainLoop(stored);
      return;
    }
  }
  switch (type) {
    case KORV_MRB_TEL:
      mdmn_tel();
      return;
    case KORV_MRB_BELL:
      mdmn_bell();
      return;
    case KORV_MRB_TPTEL:
      mdmn_tp();
      return;
    case KORV_MRB_STACK_FILLED:
      mdmn_nstk_create();
      return;
    case KORV_MRB_STACK_EMPTY:
      mdmn_nstk_cancel();
      return;
    case KORV_MRB_VOICE_START:
      mdmn_start_voice();
      return;
    default:
      break;
  }
  if (IsMediaType(type)) {
    // True means the media road took the block; otherwise it is refused below.
    if (mdmn_media_dispatch(type)) return;
    // Answered at once: the block is not left without its answer.
    Log("%s:mrb_type=%d is not carried out by this daemon.", fn, type);
    mdmn_answer(KORV_MRB_RES_UNKNOWN_TYPE, fn);
    return;
  }
  Log("%s:Invalid mrb_type=%d", fn, type);
  mdmn_answer(KORV_MRB_RES_UNKNOWN_TYPE, fn);
}

// Tries once to bring a lost TP line back. The main loop calls it on each pass while dm_mdfd is
// negative, so a failure just means another try on a later pass.
int mdmn_tp_reopen() {
  static const char* fn = "mdmn_tp_reopen";
  LdState& d = Dm();
  const int ch = bel_modem_open(Cfg().comport, Cfg().dtespeed, d.dm_connecttype);
  if (ch < 0) return -1;
  if (bel_tp_init(ch, 1) != 0 || bel_tp_init2(d.dm_mdfd, 1) != 0) {
    Log("%s:re-open failed.", fn);
    bel_modem_close(d.dm_mdfd);
    // The negative handle keeps the line out of the select and makes the main loop try again.
    d.dm_mdfd = -1;
    return -1;
  }
  // The line is reported as working only after both initialisations succeeded.
  d.dm_modem_status = 0;
  mdmn_put_modem_status(0, 0, nullptr);
  d.dm_line_lost = 0;
  return 0;
}

// Reports the daemon ready, then loops: choose a waiting time, select on pipe and line, carry out
// a request, handle a line event. Requests and line events share dm_mrb and the ring flags, and
// within a pass the request goes first.
void mdmn_mainloop() {
  static const char* fn = "mdmn_mainloop";
  LdState& d = Dm();
  d.dm_modem_status = 0;
  mdmn_put_modem_status(0, 0, nullptr);
  {
    KorvMrb& m = d.dm_mrb;
    m.mrb_type = KORV_MRB_SETUP;
    m.mrb_rcode = 0;
    if (IsTpLine()) m.mrb_lineinfo = d.dm_tp_model;
    // The service tells the operator that the voice modem runs without voice.
    if (d.dm_voicemodem && d.ModemType != kVoiceModem) m.mrb_detail = KORV_MRB_SETUP_NOVOICE;
    const std::string text = Fmt("%s setup completed.", d.dm_progname.c_str());
    SetMrbText(m, text);
    Log("%s", text.c_str());
    const int w = WriteMrb(m);
    if (w != KORV_MRB_SIZE) {
      Log("%s:WRITE(MRB) error.[%d][%s][%d] (%d)", fn, w, KORGetIOErrorFunc(d.dm_mifd),
          KORGetIOErrorCode(d.dm_mifd), KORV_MRB_SIZE);
      // A service that did not get the ready report cannot use this daemon, so a short write is
      // fatal here.
      FatalError("write", 22, w);
    }
  }
  // Port 0 is a daemon without a line: it serves the pipe only and skips the ring, line check and
  // reopen steps.
  const bool hasLine = d.dm_portno != 0;
  if (hasLine && d.ModemType == kPagerReceiver) PkCmd_Init(d.dm_portno);
  // noRearm stops the ring setting from being repeated after an idle check and is cleared by the
  // next request or line event. lineMuted, once set, stays set for the life of the loop.
  bool noRearm = false, lineMuted = false;
  int readErrors = 0;
  bool drained = false;
  // The service ended: the blocks in hand are finished and their answers
  // kept for the next service; the lost pipe then ends the daemon as
  // before. Its end shows as a failed read, or as a failed wait on the
  // pipe once a worker's answer found it gone.
  auto drainOnLostService = [&](int code) {
    // Runs once at most, and only for codes that mean the other end is gone. Failed reads can
    // repeat many times, and each would otherwise wait for the workers again.
    if (drained || (code != EPIPE && code != ENOTCONN && code != ECONNRESET)) return;
    drained = true;
    if (!hasLine) {
      // The next start waits for this daemon: its mails are given up
      // unless their dot went out, and those get a moment for their answer.
      StartAbandoning();
      if (!WaitWorkersDone(kAbandonGraceMs))
        Log("%s:%d blocks left unanswered for the next start.", fn, WorkersInFlight());
      return;
    }
    Log("%s:the service's pipe is closed; %d blocks in hand are finished first.", fn, WorkersInFlight());
    if (!WaitWorkersDone(kDrainMs)) Log("%s:%d blocks still in hand at the end.", fn, WorkersInFlight());
  };
  time_t errorSecond = -1;
  int errorCount = 0;
  korv::resident::Settle();
  for (;;) {
    if (hasLine && d.dm_mdfd < 0 && IsTpLine()) mdmn_tp_reopen();
    // Select overwrites the set with its result, so it is built anew on each pass.
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(d.dm_mifd, &set);
    // A serial TP line is watched only when its model is 2; the other line kinds need just an open
    // handle.
    const bool watchLine = hasLine && d.dm_mdfd >= 0 && !lineMuted &&
                           !(d.ModemType == kTpSerial && d.dm_tp_model != 2);
    if (watchLine) KOR_SIM_FD_SET(d.dm_mdfd, &set);
    // Ring detection is set up again only while the modem is idle, neither calling nor in a ring.
    if (IsModemLine() && hasLine && !d.dm_calling && !d.dm_ringset_no && !noRearm) {
      d.dm_dialing = 0;
      bel_modem_ring_set(RingCount());
    }
    // A running ring timer decides the wait. Without one, a line waits for the rest of its check
    // interval: with 60 seconds and 45 gone, 15 are left; with 70 gone, a full 60 are taken again.
    long timeout = mdmn_tp_ringchk();
    if (timeout == 0 && hasLine) {
      const long since = static_cast<long>(std::time(nullptr) - d.dm_lastcheck);
      timeout = d.dm_check_interval - since > 0 ? d.dm_check_interval - since : d.dm_check_interval;
      // At least one second, because 0 would be passed on as no time limit at all.
      if (timeout < 1) timeout = 1;
    }
    timeval tv{timeout, 0};
    // A null pointer waits without limit, as a daemon without a line does when no ring timer runs.
    const timeval* wait = timeout > 0 ? &tv : nullptr;
    const int r = watchLine ? SelectWithLine(&set, wait) : KOR_SIM_SELECT(2, &set, nullptr, nullptr, wait);
    if (r < 0) {
      // The failed handle's name tells the pipe from the line; a null name becomes an empty string
      // so it can be compared.
      const std::string name = KORGetSELECTErrorName(&set) ? KORGetSELECTErrorName(&set) : "";
      Log("%s:SELECT() error.[%s][%s][%d]", fn, KORGetSELECTErrorFunc(&set), name.c_str(),
          KORGetSELECTErrorCode(&set));
      // A network TP line gets a chance to recover first; if that works, the loop goes on as if
      // nothing had happened.
      if (name.rfind("IP4_", 0) == 0 && bel_tp_recovery(d.dm_mdfd) == 0) continue;
      if (name.rfind("IP4_", 0) == 0 || name.rfind("\\\\.\\COM", 0) == 0) LineLost();
      else if (name == Fmt(KORV_MRB_PIPE_FORMAT, d.dm_no)) drainOnLostService(KORGetSELECTErrorCode(&set));
      FatalError("select", 24, r);
    }
    // Nothing came in time. During a ring the wait belonged to the ring timer, so the line is not
    // checked.
    if (r == 0) {
      if (d.dm_ringset_no) continue;
      mdmn_check_modem_status(1);
      noRearm = true;
      continue;
    }
    const bool pipeReady = KOR_SIM_FD_ISSET(d.dm_mifd, &set);
    // Noted before the request is carried out; the handle is tested again further down, since a
    // handler may have closed the line meanwhile.
    const bool lineReady = watchLine && KOR_SIM_FD_ISSET(d.dm_mdfd, &set);
    if (pipeReady) {
      noRearm = false;
      const int n = ReadMrb(d.dm_mrb);
      if (n != KORV_MRB_SIZE) {
        const int code = KORGetIOErrorCode(d.dm_mifd);
        Log("%s:READ(MRB) error.[%d][%s][%d] (%d)", fn, n, KORGetIOErrorFunc(d.dm_mifd), code, KORV_MRB_SIZE);
        // On a lost pipe the blocks in hand are finished first; the reads that keep failing
        // afterwards then bring the count to its limit.
        drainOnLostService(code);
        // Fifty failed reads in a row are tolerated and the 51st is fatal; one good read sets the
        // count back to 0.
        if (++readErrors > 50) {
          d.dm_fatal = 1;
          Log("%s:Faital error ocurred.", fn);
          FatalError("read", 21, n);
        }
        continue;
      }
      readErrors = 0;
      if (hasLine && d.ModemType != kTpSerial) bel_modem_ringchk();
      // Kept in a local because dm_mrb is shared and may hold something else after the dispatch.
      const int type = d.dm_mrb.mrb_type;
      mdmn_dispatch();
      // The line is not checked during a ring, nor after the two stack notices.
      if (hasLine && !d.dm_ringset_no && type != KORV_MRB_STACK_FILLED && type != KORV_MRB_STACK_EMPTY)
        mdmn_check_modem_status(0);
    }
    if (lineReady && d.dm_mdfd >= 0) {
      noRearm = false;
      Log("modem ready");
      // A copy, because dm_mdfd may be set to -1 below while this handle is still needed.
      const int ch = d.dm_mdfd;
      std::string rc;
      if (d.ModemType == kPagerReceiver) {
        if (bel_modem_getrc_pokemsg(ch, 1) == 0) PkCmd_Data_Recv(d.linebuf);
      } else if (IsTpLine()) {
        if (bel_tp_getrc(ch, rc, 9) != 0) {
          Log("%s:bel_tp_getrc error. rcode=%d", fn, -1);
          // Only a real disconnect closes the line; other read errors are just logged. With the
          // handle at -1, the next pass tries to reopen it.
          if (isTPDisconnected(ch) || d.dm_line_lost) {
            mdmn_put_modem_status(2, 2, nullptr);
            bel_modem_close(ch);
            d.dm_line_lost = 1;
            d.dm_mdfd = -1;
          }
        } else {
          const int code = bel_modem_rcode(rc);
          if (code == kRcRing1) {
            mdmn_tp_ring1();
            // dm_ringset_no lets one call be reported once, whichever of the two ring codes comes
            // first and however often they repeat.
            if (!d.dm_ringset_no) {
              d.dm_ringset_no = 1;
              mdmn_tp_ring_report();
            }
          } else if (code == kRcRing2) {
            if (!d.dm_ringset_no) {
              d.dm_ringset_no = 1;
              mdmn_tp_ring_report();
            }
            mdmn_tp_ring2();
          } else if (code == kRcRingLost) {
            // The end of the ring is handled while the flag still shows that one was running.
            if (d.dm_ringset_no) mdmn_ring_end();
            d.dm_ringset_no = 0;
            d.dm_dialing = 0;
            d.dm_calling = 0;
          } else if (code == kRcConnect && d.dm_ringset_no) {
            mdmn_tp_ring_start(0);
          }
        }
      } else {
        const int g = bel_modem_getrc_receiver(ch, rc, d.ModemType == kVoiceModem ? 1 : 6);
        if (g == 1) {
          noRearm = true;
        } else if (g != 0) {
          Log("%s:bel_modem_getrc error", fn);
          const time_t now = std::time(nullptr);
          // Errors are counted within one clock second. The first sets the count to 0, so the
          // twelfth in the same second brings it to 11 and mutes the line. Errors spread over
          // several seconds start again from 0.
          if (now != errorSecond) {
            errorSecond = now;
            errorCount = 0;
          } else if (++errorCount > 10) {
            // The line gives nothing but errors: it is no longer watched.
            Log("%s:bel_modem_getrc error count over!!", fn);
            std::memset(&d.dm_mrb, 0, sizeof d.dm_mrb);
            d.dm_mrb.mrb_type = KORV_MRB_MODEM_BADRESULTS;
            WriteMrb(d.dm_mrb);
            // Requests on the pipe are still served; only the line is left out of the select.
            lineMuted = true;
          }
        } else {
          CONFIG& c = Cfg();
          const int code = bel_modem_rcode(rc);
          // An OK after ringtime seconds without a ring starts a new call's count; this has to
          // come before the count is read below.
          if (code == kRcOk && std::time(nullptr) - d.dm_lastring >= c.ringtime) d.dm_ringcnt = 0;
          const int count = d.dm_ringcnt;
          // The call already stands by the modem's own result: for a data modem CONNECT when
          // pc_inputtime is set, or OK after more than one ring when it is 0; for a voice modem
          // VCON.
          bool answer = (d.ModemType == kDataModem && c.pc_inputtime != 0 && code == kRcConnect) ||
                        (d.ModemType == kDataModem && c.pc_inputtime == 0 && code == kRcOk && count > 1) ||
                        (d.ModemType == kVoiceModem && code == kRcVcon);
          if (!answer && code == kRcRing) {
            // The limits differ: ring3 = 3 picks up at the third ring, while ring1 = 2 also picks
            // up at the third, as the count must exceed it. With all three at 0, a superid that is
            // set picks up at the first ring.
            const bool byCount = (c.ring1 == 0 && c.ring2 == 0 && c.ring3 > 0 && count >= c.ring3) ||
                                 (c.ringtime != 0 && c.ring1 > 0 && count > c.ring1) ||
                                 (c.ring1 == 0 && c.ring2 == 0 && c.ring3 == 0 && c.superid[0] && count >= 1);
            if (byCount) {
              // ATA returning 0 means the call was taken; otherwise the line is checked and the
              // call is not treated as answered.
              if (bel_modem_ata(ch) != 0)
                mdmn_check_modem_status(0);
              else
                answer = true;
            }
          }
          if (answer) {
            d.dm_ringset_no = 0;
            mdmn_ring();
            // A voice start that had to wait for the line is carried out after the ring has been
            // handled.
            if (d.dm_pending_voice) mdmn_start_voice();
          }
          // The caller is gone, or the connection is of the wrong kind: voice on a data modem or
          // data on a voice modem. The modem hangs up and the line is checked.
          if (rc == "NO CARRIER" || (d.ModemType == kDataModem && rc == "VCON") ||
              (d.ModemType == kVoiceModem && rc == "CONNECT")) {
            bel_modem_ath(ch);
            mdmn_check_modem_status(0);
          }
        }
      }
    }
    // Handlers called during this pass can set dm_fatal; it ends the daemon here, after their
    // work.
    if (d.dm_fatal) {
      Log("%s:Faital error ocurred.", fn);
      FatalError("read", 21, 0);
    }
  }
}

}  // namespace korv::linedaemon
