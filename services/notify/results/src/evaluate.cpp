// Evaluation of a result for a net entry: the result line, finished marks,
// dial errors against their limit, the look-ahead in the net, and the end
// of a net (re-stack for a later confirmation, or deletion).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "internal.h"
#include "korvnotify/mrb.h"
#include "korvnotify/notifyrecord.h"

namespace korv::notify {

using namespace results_detail;

namespace {

bool OneOf(int v, std::initializer_list<int> list) {
  for (int x : list)
    if (x == v) return true;
  return false;
}

// Wider than the list in getm_mail_dial: it also takes 117, 120 and the IP telephony results. A
// result counts only together with mrb_dialerr and a voice type.
bool IsDialErrorResult(int r) {
  return OneOf(r, {2, 3, 4, 9, 60, 65, 66, 117, 120, 203, KORV_MRB_RES_IPTEL_UNAVAILABLE,
                   KORV_MRB_RES_IPTEL_AUTH_FAILED, KORV_MRB_RES_IPTEL_TIMED_OUT, KORV_MRB_RES_IPTEL_NOT_FOUND,
                   KORV_MRB_RES_IPTEL_UNUSABLE_ANSWER, KORV_MRB_RES_IPTEL_TRANSPORT_ERROR,
                   KORV_MRB_RES_IPTEL_UNRESOLVED});
}
bool IsVoiceType(int t) { return OneOf(t, {1, 2, 31, 34, 43}); }

// Removes one entry of the main chain for good (stack files and record);
// the caller has already lowered its counter.
void DeleteStored(DmState& st, NSTK* e, const char* fn) {
  // A failure is only logged. The callers go on to free the entry, so the record can outlive it.
  if (!KORDeleteNotifyInfo(e->NSTKID, e->ns_seq))
    LogPrintf(st.dm_log, "%s:KORDeleteNotifyInfo(%d) error. Code=%d", fn, e->NSTKID, errno);
}

// Takes the entry out of the chain that holds it and lowers that chain's
// count (a net entry normally sits in the main chain; one that was already
// re-stacked must not be chained twice).
void Detach(DmState& st, NSTK* e) {
  // Goes by real membership, not by ns_status, so the counter that is lowered belongs to the chain
  // the entry was in. The entry stays allocated; the caller frees it or puts it into another
  // chain.
  if (InChain(&st.dm_stack, e)) {
    NstkUnlink(e, &st.dm_stack);
    if (st.dm_nstkcnt > 0) --st.dm_nstkcnt;
  } else if (InChain(&st.dm_restack, e)) {
    NstkUnlink(e, &st.dm_restack);
    if (st.dm_rnstkcnt > 0) --st.dm_rnstkcnt;
  }
}

// A child of a parallel notification leaves its parent's list.
void UnlinkSibling(NSTK* e) {
  // Kept because the links are cleared before the neighbour is told. For the first child this
  // neighbour is the head itself, whose ns_sibnext starts the list of children.
  NSTK* before = e->ns_sibprev;
  if (e->ns_sibprev) e->ns_sibprev->ns_sibnext = e->ns_sibnext;
  if (e->ns_sibnext) e->ns_sibnext->ns_sibprev = e->ns_sibprev;
  e->ns_sibnext = e->ns_sibprev = nullptr;
  // The head may have lost its last child.
  if (before) NstkSendableChanged(before);
  if (e->ns_parent) NstkSendableChanged(e->ns_parent);
}

// Call UnlinkSibling first, or the neighbours keep links to freed memory. The contents are not
// deleted here; they go with the head.
void RemoveChild(DmState& st, NSTK* c, const char* fn) {
  Detach(st, c);
  DeleteStored(st, c, fn);
  bel_NSTK_free(c);
}

bool TpLinesExist(DmState& st) {
  for (auto* p = static_cast<pattr*>(ChainFirst(&st.dm_ports)); p;
       p = static_cast<pattr*>(ChainNext(&st.dm_ports)))
    if (p->pa_port != 0 && (p->PortType == 1 || p->PortType == 2) &&
        (p->ModemType == 2 || p->ModemType == 4))
      return true;
  return false;
}

}  // namespace

// In getm_mail_dial such a result ends the whole entry. In getm_notify_error1 it only marks one
// group entry as finished, and the net goes on with its next one.
bool getm_is_entry_ending(int r) {
  return OneOf(r, {105, 121, 217, 220, 221, 223, 227, 232, 308, 314, KORV_MRB_RES_NO_SMS_TEXT});
}

int getm_error_result(DmState& st) {
  KorvMrb& m = st.dm_mrb;
  const int r = m.mrb_result;
  // The lookup must see the flag as the daemon left it, so it comes before the changes below.
  const int n = RecordErrorResultMessage(r, m.mrb_dialerr);  // the one table, shared with the records
  // The block keeps what the message chose of the dial-error flag.
  if (r == 117)
    m.mrb_dialerr = 1;
  else if (OneOf(r, {222, 231, 300, 301}))
    m.mrb_dialerr = 0;
  return n;
}

// The text comes back through out, and the return value is 0 in each case. A result without a text
// clears out, so callers add their notes after this call.
int getm_error_result2(DmState& st, std::string& out) {
  KorvMrb& m = st.dm_mrb;
  int n = 0;
  switch (m.mrb_result) {
    case 217: n = 2016; break;
    case 219: n = 2021; break;
    case 220: n = 2022; break;
    case 221: n = 2019; break;
    case 223: n = 2024; break;
    // The flag is dropped for 231 and 232, so neither is counted as a dial error later.
    case 231: n = 2032; m.mrb_dialerr = 0; break;
    case 232: n = 2042; m.mrb_dialerr = 0; break;
    default: out.clear(); return 0;
  }
  out = MessageText(n) + MessageText(2027);
  return 0;
}

int getm_notify_error2(DmState& st) {
  static const char* const fn = "getm_notify_error2";
  KorvMrb& m = st.dm_mrb;
  LogPrintf(st.dm_log, "%s:mrb_result=%d", fn, m.mrb_result);
  int n = 0;
  // Several results share one text, for example 3 and 107 both give 2003. A result not listed
  // leaves n at 0 and goes to the debug log instead of the operation log.
  switch (m.mrb_result) {
    case 3: case 107: n = 2003; break;
    case 4: case 8: case 109: n = 2002; break;
    case 6: case 106: n = 2001; break;
    case 7: case 108: n = 2000; break;
    case 101: n = 2004; break;
    case 102: n = 2005; break;
    case 103: n = 2008; break;
    case 104: n = 2007; break;
    case 105: n = 2006; break;
    default: break;
  }
  if (n) dmain_msg(st, 552, MrbText(m).c_str(), MessageText(n).c_str());
  else LogPrintf(st.dm_log, "%s:mrb_result(%d) no output sys-message", fn, m.mrb_result);
  return 0;
}

// Takes the current line out of service only if another running line of the same kind is left to
// carry on. With LineBlockade off, no current port, or no such line, nothing is stopped.
int getm_lineblockage(DmState& st) {
  static const char* const fn = "getm_lineblockage";
  LogPrintf(st.dm_log, "%s: start.", fn);
  pattr* cur = getm_current_port();
  if (st.setting && st.setting->LineBlockade != 0 && cur && cur->pa_port != 0) {
    auto sameKind = [](int a, int b) {
      // Modem types 2 and 4 count as the same kind, so a line of type 4 can stand in for one of
      // type 2; other types must match exactly.
      auto norm = [](int t) { return t == 4 ? 2 : t; };
      return norm(a) == norm(b);
    };
    for (auto* p = static_cast<pattr*>(ChainFirst(&st.dm_ports)); p;
         p = static_cast<pattr*>(ChainNext(&st.dm_ports))) {
      if (p == cur || p->pa_port == 0) continue;
      if (!sameKind(p->ModemType, cur->ModemType)) continue;
      if (p->PortType != 1 && p->PortType != 2) continue;
      if (p->pa_stop != 0) continue;
      LogPrintf(st.dm_log, "%s: kormdmn[%d] Line Blockage.", fn, cur->pa_number - 1);
      // The port record behind cur may be freed by this call, so the number is logged before it
      // and the loop ends right after it.
      StopCurrentDaemon(st, 3);
      break;
    }
  }
  LogPrintf(st.dm_log, "%s: ended.", fn);
  return 0;
}

// Logs the result of one group entry, counts dial errors, then looks ahead in the net. If the net
// has more to do, e stays where it is; otherwise a child is removed, and a head or single entry
// waits, is re-stacked or is deleted. It returns 0 on all paths, and e may have been freed by
// then. Failed reads of the group data are reported through dm_fatal.
int getm_notify_error1(DmState& st, NSTK* e) {
  static const char* const fn = "getm_notify_error1";
  KorvMrb& m = st.dm_mrb;
  ResultHooks& h = getm_hooks();
  LogPrintf(st.dm_log, "%s:nstkp=%08X, mrb_result=%d", fn,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(e)), m.mrb_result);
  const std::string netId = NetIdOf(e);
  const std::string idText = MakeNotifyIdText(st, e);
  const int own = e->NSTKID;
  // Finished marks go to the parent's number. Of the log lines, some use this number and the
  // device and command types use the entry's own.
  const int logged = (e->ns_parallel && e->ns_parent) ? e->ns_parent->NSTKID : own;
  const std::string group = GroupOf(st, e);

  auto prop = std::make_unique<KorGroupProperty>();
  prop->Size = sizeof(KorGroupProperty);
  if (!KORGetGroupProperty(group.c_str(), netId.c_str(), prop.get())) {
    LogPrintf(st.dm_log, "%s:KORGetGroupProperty() error.%d", fn, errno);
    m.mrb_dialerr = 0;
    st.dm_fatal = 1;
    return 0;
  }
  EntryGuard g;
  // item below refers into g, so the guard has to live until the function is done with the entry.
  if (!g.Read(group, netId, m.mrb_entryno)) {
    LogPrintf(st.dm_log, "%s:KORGetGroupEntryN() error.%d", fn, errno);
    st.dm_fatal = 1;
    return 0;
  }
  const KorGroupEntry& item = *g.entry;
  // Dest names a user only for the user kinds; for others the name stays empty in lines and marks.
  const std::string userText =
      IsUserKind(item.Kind) ? Bounded(item.Dest, sizeof item.Dest) : std::string();
  const int r = m.mrb_result;
  const int t = m.mrb_type;
  // Answered again from the line daemon's record after a restart: a start
  // before wrote this failure's line and record; one attempt, one line.
  const bool before = m.mrb_rcode != KORV_MRB_RC_OK && m.mrb_detail == KORV_MRB_ANSWERED_BEFORE;

  // Success of these types writes nothing here. It goes straight on to the time stamp and the
  // look-ahead, because being sent is not yet being confirmed.
  const bool plainSuccess =
      r == 0 && OneOf(t, {1, 2, 28, 29, 30, 31, 32, 34, 37, 39, 40, 42, 43, 44, 46, 49});
  if (!plainSuccess && before) {
    LogPrintf(st.dm_log, "%s:id=<%d> result %d answered again after a restart; its line was written before.", fn, own, r);
    // The finished mark is set again after a restart, but the line and the record are not
    // repeated.
    if (getm_is_entry_ending(r)) KORSetNotifyend(logged, userText.c_str(), item.EntryNo, item.Kind, 5);
  } else if (!plainSuccess) {
    if (r == 110 || r == 112) {
      dmain_msg(st, 517, logged, idText.c_str(), userText.c_str());
      // 110 and 112 share the message but get different marks, 3 and 0, and only 112 writes a
      // final record here.
      KORSetNotifyend(logged, userText.c_str(), item.EntryNo, item.Kind, r == 110 ? 3 : 0);
      if (r == 112) NetRecord(st, e, nullptr, nullptr, 1);
    } else if (r == 303 || r == 304) {
      const std::string medium = MessageText(4008);
      dmain_msg(st, r == 303 ? 519 : 572, logged, idText.c_str(), userText.c_str(),
                medium.c_str());
      KORSetNotifyend(logged, userText.c_str(), item.EntryNo, item.Kind, r == 303 ? 2 : 4);
    } else if (r != 305) {
      // Result 305 comes past this branch without a line, a mark or a record.
      std::string r2;
      switch (t) {
        case 1: case 34: case 43: case 2: case 31: {
          const int msg = t == 2 ? 502 : t == 31 ? 536 : 508;
          // Also adjusts mrb_dialerr, which the dial-error check below reads: 117 sets it, while
          // 222, 231, 300 and 301 clear it.
          const int n = getm_error_result(st);
          // An SMS sent by mail: the mail's own note says why it failed.
          const std::string text =
              (n ? MessageText(n) : std::string()) + MissingScriptNote(m) + (t == 2 ? MailSendNote(m) : std::string());
          dmain_msg(st, msg, logged, idText.c_str(), userText.c_str(), text.c_str());
          break;
        }
        case 28: case 30: case 49:
          getm_error_result2(st, r2);
          if (t == 30) r2 += MailSendNote(m);
          dmain_msg(st, t == 28 ? 523 : t == 30 ? 534 : 590, own, idText.c_str(),
                    userText.c_str(), r2.c_str());
          break;
        case 29: case 39:
          getm_error_result2(st, r2);
          // The lamp or board not reached and why, as the daemon wrote it.
          r2 += MailSendNote(m);
          dmain_msg(st, t == 29 ? 525 : 548, own, idText.c_str(), r2.c_str());
          break;
        case 32: case 37: case 40:
          // A reason found for these types is joined to the format, hence MsgFormat: for type 40
          // two results have a reason, for type 37 the error table gives it, and for type 32 it is
          // the command's note. Without one the plain message is written.
          if (t == 40 && (r == KORV_MRB_RES_TEXT_TOO_LONG || r == KORV_MRB_RES_NO_RECEIVER))
            MsgFormat(st, 559, MessageText(559) + MessageText(r == KORV_MRB_RES_NO_RECEIVER ? 2087 : 2063), own,
                      idText.c_str());
          else if (const int n = t == 37 ? getm_error_result(st) : 0; n != 0)
            MsgFormat(st, 543, MessageText(543) + MessageText(n), own, idText.c_str());  // what the Web item lacked
          else if (t == 32)
            MsgFormat(st, 538, MessageText(538) + CommandNote(m), own, idText.c_str());
          else
            dmain_msg(st, t == 37 ? 543 : 559, own, idText.c_str());
          break;
        case 42: case 44: case 46: {
          const std::string medium = MessageText(t == 42 ? 4012 : t == 44 ? 4014 : 4015);
          if (t == 42) {
            getm_error_result2(st, r2);
            r2 += MailSendNote(m);
          } else {
            const int n = getm_error_result(st);
            r2 = n ? MessageText(n) : std::string();
          }
          dmain_msg(st, 587, own, idText.c_str(), medium.c_str(), r2.c_str());
          break;
        }
        default:
          break;
      }
      // The daemon is stopped only after its result line is out. The stop can move the stack's
      // position, so it is put back on e.
      if (r == 222 || r == 231) {
        if (getm_current_port()) StopCurrentDaemon(st, r == 222 ? 1 : 5);
        SeekIfIn(&st.dm_stack, e);
      }
      if (getm_is_entry_ending(r)) {
        KORSetNotifyend(logged, userText.c_str(), item.EntryNo, item.Kind, 5);
        NetRecord(st, e, nullptr, nullptr, 1);
      }
    }
  }

  // Set before the look-ahead, because the time of the next try is reckoned from this moment.
  e->ns_lasttime = static_cast<int32_t>(std::time(nullptr));

  bool escalate = false;
  // All three conditions are needed: the same result without the flag, or from another type, is
  // treated as an ordinary try.
  if (IsVoiceType(t) && m.mrb_dialerr == 1 && IsDialErrorResult(r)) {
    ++e->ns_dialerr;
    LogPrintf(st.dm_log, "%s:dialerr.ns_dialerr=%d", fn, e->ns_dialerr);
    const int limit = st.setting ? (t == 34 ? st.setting->TpRedaial : st.setting->ReDialMax) : 0;
    // With a limit of 3, errors one and two return here and the same group entry is dialled again.
    // The third resets the counter and falls through, so the net moves on.
    if (limit == 0 || e->ns_dialerr < limit) {
      // Dialled again later; a dial error does not use up a repetition.
      e->ns_stage = 5;
      KorNotifyNetStatus ns{};
      if (KORGetNotifyNetStatus(own, &ns)) {
        // Takes back the repetition counted for this try, but not below 0. When the status cannot
        // be read, nothing is saved and the entry still waits for its redial.
        if (ns.Retry > 0) --ns.Retry;
        KORSaveNotifyNetStatus(own, &ns);
      }
      m.mrb_dialerr = 0;
      return 0;
    }
    e->ns_dialerr = 0;
    escalate = true;
  }

  // Asks for the port again because a stop above may have cleared it.
  if (getm_current_port() && r == KORV_MRB_RES_LINE_BLOCKED) {
    getm_lineblockage(st);
    SeekIfIn(&st.dm_stack, e);
  }

  int next = -1;
  const int gr = notify_GRD_get(st, e, 2, &next, nullptr, nullptr, nullptr, nullptr);
  // An error in the look-ahead leaves the entry in its chain. It must not be taken for the end of
  // the net, which would re-stack or delete the notification.
  if (gr <= 0) {
    LogPrintf(st.dm_log, "%s:notify_GRD_get() error.%d", fn, errno);
    m.mrb_dialerr = 0;
    return 0;
  }
  m.mrb_dialerr = 0;
  // Any value other than -1 means the net still has an entry to notify, so e stays for the next
  // try.
  if (next != -1) {
    // A net that moved on because the redial limit was reached keeps stage 5 in place of 1.
    if (escalate && e->ns_stage == 1) e->ns_stage = 5;
    // Since no failure line was written this time, a line with the expected time of the next try
    // is given instead: the time stamp set above plus the wait in seconds.
    if (before) {
      const time_t when = static_cast<time_t>(e->ns_lasttime) + dispatch_wait_seconds(st, e);
      struct tm tm {};
      localtime_r(&when, &tm);
      char at[32];
      std::snprintf(at, sizeof at, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour, tm.tm_min, tm.tm_sec);
      dmain_msg(st, 614, logged, idText.c_str(), userText.c_str(), at);
    }
    return 0;
  }

  // The net has ended without a confirmation.
  if (e->ns_parallel != 0 && e->ns_parent) {
    // Read before UnlinkSibling, which clears the link.
    NSTK* following = e->ns_sibnext;
    UnlinkSibling(e);
    // For parallel kind 2 the first sibling still on hold is released and the loop stops, so one
    // ended child lets one waiting child start.
    if (e->ns_parallel == 2)
      for (NSTK* s = following; s; s = s->ns_sibnext)
        if (s->ns_hold) {
          s->ns_hold = 0;
          NstkSendableChanged(s);
          break;
        }
    RemoveChild(st, e, fn);
    return 0;
  }
  bool deleteNow = false;
  if (e->ns_parallel != 0) {
    // Enough confirmations make the remaining children needless. With ns_parcount 2 and two
    // confirmed, a third child is still linked and is removed here.
    if (e->ns_parpos >= e->ns_parcount && e->ns_sibnext) {
      // Ends because UnlinkSibling moves the head's ns_sibnext on to the next child each time.
      while (NSTK* c = e->ns_sibnext) {
        UnlinkSibling(c);
        RemoveChild(st, c, fn);
      }
      SeekIfIn(&st.dm_stack, e);
    }
    // Confirmations are short but children are still under way, so the head waits.
    // getm_nstk_delete clears ns_parwait once the count is reached.
    if (e->ns_parpos < e->ns_parcount && e->ns_sibnext) {
      e->ns_parwait = 1;
      NstkSendableChanged(e);
      return 0;
    }
    if (e->ns_parallel == 2 && !e->ns_sibnext) {
      // 0 means enough confirmations. With too few, 1 says that a suitable line exists and 2 that
      // none does.
      const int reply = e->ns_parpos >= e->ns_parcount ? 0 : TpLinesExist(st) ? 1 : 2;
      if (h.nrbRes) h.nrbRes(st, reply, e->ns_requester);
      // A fully confirmed notification is deleted at once, without the end message and CmdEnd,
      // unless the group has AllNotify set.
      if (reply == 0 && prop->AllNotify == 0) {
        Detach(st, e);
        deleteNow = true;
      }
    }
  }
  if (!deleteNow) {
    dmain_msg(st, 554, own, idText.c_str());
    LogPrintf(st.dm_log, "%s:goto renotify stack.", fn);
    if (h.netCommand) h.netCommand(st, group, netId, "CmdEnd", e, nullptr);
    // The entry must leave its chain before it can enter dm_restack, or it would be linked twice.
    Detach(st, e);
    const std::string web = h.webSvrPosition ? h.webSvrPosition(st) : std::string();
    const bool noRing = !st.config || (st.config->ring1 == 0 && st.config->ring2 == 0 &&
                                       st.config->ring3 == 0);
    const bool noCallIn = st.dm_callin == 0 || noRing;
    // Re-stacking makes sense only if someone can still confirm, by calling in or through the web
    // server. With dm_callin 0 and no web position the entry is deleted; with dm_callin 1 and
    // ring1 set to 2 it is kept, unless ns_value4 or NoConfirm is set.
    if (!(noCallIn && web.empty()) && e->ns_value4 == 0 && prop->NoConfirm == 0) {
      // The status changes in memory and in the stored record together. Later deletes choose the
      // counter by it, so it has to match the chain the entry is in.
      e->ns_status = kNsRestack;
      KORSetNotifyInfoCoreStatus(e->NSTKID, e->ns_seq, kNsRestack);
      InsertRequestByPriority(e, &st.dm_restack);
      ++st.dm_rnstkcnt;
      return 0;
    }
  }
  LogPrintf(st.dm_log, "%s:delete NSTK ID[%d] DATE[%s]", fn, e->NSTKID, DeleteDate(e).c_str());
  // The entry is already out of its chain and its counter lowered, so it is freed directly.
  // Contents and record go first because they need its fields.
  bel_NSTK_delete_contents(st, e);
  DeleteStored(st, e, fn);
  bel_NSTK_free(e);
  return 0;
}

}  // namespace korv::notify
