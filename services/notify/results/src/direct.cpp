// Results of direct notifications (a destination given in the request) and
// indirect ones (a medium of a registered user): result line, dial errors,
// repeats and the end of the entry.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "internal.h"
#include "korvnotify/mrb.h"

namespace korv::notify {

using namespace results_detail;

namespace {

bool OneOf(int v, std::initializer_list<int> list) {
  for (int x : list)
    if (x == v) return true;
  return false;
}

// A medium not listed, such as 4, gives an empty text and the result line then names no medium.
std::string MediumText(int media) {
  switch (media) {
    case 0: return MessageText(4008);
    case 1: return MessageText(4001);
    case 2: case 7: return MessageText(4002);
    case 3: return MessageText(4003);
    case 5: return MessageText(4004);
    case 6: return MessageText(4017);
    case 256: return MessageText(4005);
    case 257: return MessageText(4006);
    case 258: return MessageText(4009);
    case 263: return MessageText(4014);
    default: return std::string();
  }
}

// The number or address text of a direct destination.
std::string DirectText(const KorNotifyDirect& d) {
  // Media decides which part of u is read, so it must be set correctly before the call. Medium 6
  // has no text here and gives an empty string.
  switch (d.Media) {
    case 0: return Bounded(d.u.Tel.Number, sizeof d.u.Tel.Number);
    case 1: return Bounded(d.u.Bell.Number, sizeof d.u.Bell.Number);
    case 2: case 7: return Bounded(d.u.Mail.Addr, sizeof d.u.Mail.Addr);
    case 3: return Bounded(d.u.Fax.Number, sizeof d.u.Fax.Number);
    case 5: return Bounded(d.u.MsgHarbor.LineNum, sizeof d.u.MsgHarbor.LineNum);
    case 256: case 258: return Bounded(d.u.Command.Text, sizeof d.u.Command.Text);
    case 257: return Bounded(d.u.Relay.Addr, sizeof d.u.Relay.Addr);
    case 263: return Bounded(d.u.IpTel.List, sizeof d.u.IpTel.List);
    default: return std::string();
  }
}

// Message catcher destination of a direct entry: number text and second
// text joined by ";", either left out when empty.
std::string CatcherText(const KorNotifyDirect& d) {
  std::string a = Bounded(d.u.MsgHarbor.LineNum, sizeof d.u.MsgHarbor.LineNum);
  std::string b = Bounded(d.u.MsgHarbor.NAddr, sizeof d.u.MsgHarbor.NAddr);
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + ";" + b;
}

}  // namespace

// Works in three steps: read the stored data, write the operation-log line, then either keep the
// entry for another try or end it. A failed read returns -1 before any line is written and leaves
// the entry in the stack. Otherwise 0 is returned, whether the entry was kept or deleted.
int getm_mail_dial(DmState& st) {
  static const char* const fn = "getm_mail_dial";
  KorvMrb& m = st.dm_mrb;
  ResultHooks& h = getm_hooks();
  LogPrintf(st.dm_log, "%s:id=<%d> mrb_rcode=%d, mrb_result=%d", fn, m.mrb_nstkid, m.mrb_rcode,
            m.mrb_result);
  NSTK* e = bel_NSTK_search(m.mrb_nstkid, &st.dm_stack);
  if (!e) {
    LogPrintf(st.dm_log, "%s:NSTK(mail) not found.", fn);
    return -1;
  }
  // The port is released before the cancel check, and NstkSendableChanged is called after the
  // field has its new value.
  e->ns_port = 0;
  NstkSendableChanged(e);
  if (e->ns_cancelled) {
    NstkUnlink(e, &st.dm_stack);
    CancelSub(st, e, 2);
    return 0;
  }

  auto contents = std::make_unique<KorNotifyContents>();
  auto direct = std::make_unique<KorNotifyDirect>();
  KorNotifyIndirect indirect{};
  KorNotifyDirectStatus ds{};
  NetUser user;
  bool haveUser = false;
  const bool isDirect = e->ns_status == kNsDirect;
  // An entry without contents reads none.
  if (e->ns_contents && !KORGetNotifyAddInfo(e->NSTKID, contents.get())) {
    LogPrintf(st.dm_log, "%s:KORGetNotifyAddInfo() error.%d", fn, errno);
    return -1;
  }
  if (isDirect) {
    if (!KORGetNotifyDirectNumber(e->NSTKID, direct.get())) {
      LogPrintf(st.dm_log, "%s:KORGetNotifyDirectNumber() error.%d", fn, errno);
      return -1;
    }
  } else {
    if (!KORGetNotifyIndirectInfo(e->NSTKID, &indirect)) {
      LogPrintf(st.dm_log, "%s:KORGetNotifyIndirectInfo(%d) error. Code=%d", fn, e->NSTKID,
                errno);
      return -1;
    }
    // An indirect entry needs its user twice: as the destination in the log line and for the
    // repeat count of the medium.
    const std::string uid = Bounded(indirect.UserId, sizeof indirect.UserId);
    haveUser = h.userProperty ? h.userProperty(uid, user) : GetNetUserProperty(uid, user) != 0;
    if (!haveUser) {
      LogPrintf(st.dm_log, "%s:KORGetUserProperty(%s) error.%d", fn, uid.c_str(), errno);
      return -1;
    }
  }
  if (!KORGetNotifyDirectStatus(e->NSTKID, &ds)) {
    LogPrintf(st.dm_log, "%s:KORGetNotifyDirectStatus(%d) error.%d", fn, e->NSTKID, errno);
    return -1;
  }

  const int M = isDirect ? direct->Media : indirect.Media;
  const int r = m.mrb_result;
  const std::string medium = MediumText(M);
  const std::string userName = isDirect ? std::string() : user.UserId;
  const std::string dest = isDirect ? DirectText(*direct) : userName;
  // Works on a copy, so a record can carry another Retry than the status that is saved.
  auto writeRecord = [&](int retry, int final) {
    KorNotifyDirectStatus s = ds;
    s.Retry = retry;
    if (isDirect) DirectRecord(st, e, direct.get(), &s, final);
    else IndirectRecord(st, e, &indirect, &s, final);
  };

  // The operation-log line of the result.
  const bool success = r == 0 || r == 110 || r == 112;
  // These two results count neither as success nor as failure: they get their own message, no
  // statistics record and no repeat. For a direct entry 304 names the number, while 303 leaves the
  // name empty.
  if (r == 303 || r == 304) {
    std::string who;
    if (isDirect && r == 304) who = DirectText(*direct);
    else if (haveUser) who = user.UserId;
    dmain_msg(st, r == 303 ? 549 : 574, e->NSTKID, who.c_str(), MessageText(4008).c_str());
  } else if (success) {
    if (OneOf(M, {0, 1, 3, 6})) {
      dmain_msg(st, 526, e->NSTKID, dest.c_str(), medium.c_str());
    } else if (M == 5) {
      dmain_msg(st, 526, e->NSTKID, (isDirect ? CatcherText(*direct) : dest).c_str(),
                medium.c_str());
    } else if (M == 2) {
      // A mail entry with ns_value3 set gets no success line; its failures are logged under
      // message 540 instead of 528.
      if (!e->ns_value3) {
        // The pieces are joined into one format, so the attachment note has to arrive escaped.
        // mrb_mdnid is passed in either case; without text 2030 it is a surplus argument, which
        // vsnprintf ignores.
        std::string fmt = MessageText(526);
        if (m.mrb_mdnid != 0) fmt += MessageText(2030);
        fmt += MissingAttachmentNote(m);
        MsgFormat(st, 526, fmt, e->NSTKID, dest.c_str(), medium.c_str(), m.mrb_mdnid);
      }
    } else if (OneOf(M, {256, 257, 258, 263})) {
      dmain_msg(st, 531, e->NSTKID, medium.c_str());
    }
  } else {
    std::string T;
    if (OneOf(M, {0, 1, 3})) {
      // Besides the number, this call may change mrb_dialerr, which is tested further down. The
      // log line must therefore come before the dial-error check.
      const int n = getm_error_result(st);
      T = n ? MessageText(n) : std::string();
      if (M == 1) T += MailSendNote(m);
    } else if (OneOf(M, {2, 5, 6, 7}) || M >= 256) {
      // Overwrites T, so the worker's note can only be added after it. T is later passed as an
      // argument and needs no escaping.
      getm_error_result2(st, T);
      if (M == 2) T += MailSendNote(m);
      if (M == 256) T += CommandNote(m, false);
    }
    if (OneOf(M, {0, 1, 3})) {
      dmain_msg(st, 527, e->NSTKID, dest.c_str(), medium.c_str(), T.c_str());
    } else if (M == 2) {
      if (e->ns_value3) {
        dmain_msg(st, 540, e->NSTKID, dest.c_str(), medium.c_str(), T.c_str());
      } else {
        std::string fmt = MessageText(528);
        if (m.mrb_mdnid != 0) fmt += MessageText(2030);
        MsgFormat(st, 528, fmt, e->NSTKID, dest.c_str(), medium.c_str(), T.c_str(), m.mrb_mdnid);
      }
    } else if (M == 5) {
      // A direct message catcher entry shows both of its texts, joined by CatcherText, where
      // DirectText would give the first alone.
      dmain_msg(st, 528, e->NSTKID, (isDirect ? CatcherText(*direct) : dest).c_str(),
                medium.c_str(), T.c_str());
    } else if (M == 6) {
      dmain_msg(st, 528, e->NSTKID, userName.c_str(), medium.c_str(), T.c_str());
    } else if (M == 7) {
      // For an indirect entry of medium 7 the address stays empty in the line.
      const std::string addr = isDirect ? DirectText(*direct) : std::string();
      dmain_msg(st, e->ns_value3 ? 540 : 528, e->NSTKID, addr.c_str(), medium.c_str(), T.c_str());
    } else if (OneOf(M, {256, 257, 258, 263})) {
      dmain_msg(st, 532, e->NSTKID, medium.c_str(), T.c_str());
    }
  }

  bool end = false;
  // From here on, each path that keeps the entry returns 0. A path that runs through to the bottom
  // writes the final record and deletes the entry.
  if (r == 303 || r == 304) {
    end = true;
  } else if (!success) {
    // Failure bookkeeping.
    e->ns_lasttime = static_cast<int32_t>(std::time(nullptr));
    // Stopping the daemon runs a hook with the whole state, so the stack's position is put back on
    // e afterwards.
    if (getm_current_port() && (r == 222 || r == 231)) {
      StopCurrentDaemon(st, r == 222 ? 1 : 5);
      SeekIfIn(&st.dm_stack, e);
    }
    // The port is asked for again, since the stop above may have cleared it.
    if (getm_current_port() && r == KORV_MRB_RES_LINE_BLOCKED) {
      getm_lineblockage(st);
      SeekIfIn(&st.dm_stack, e);
    }
    // These results are final: neither the dial-error limit nor the repeat count is looked at.
    if (getm_is_entry_ending(r)) {
      end = true;
    } else {
      bool dialErr = false;
      // The flag is cleared as it is read, so one result cannot be counted as a dial error twice.
      if (m.mrb_dialerr == 1) {
        m.mrb_dialerr = 0;
        dialErr = OneOf(r, {2, 3, 4, 9, 60, 65, 66, 203});
      }
      if (dialErr) {
        // Dial errors have a counter of their own and leave ds.Retry alone, so a busy or
        // unanswered line does not use up a repeat. Any other failure that is to be repeated sets
        // this counter back to 0.
        ++e->ns_dialerr;
        LogPrintf(st.dm_log, "%s:dialerr.ns_dialerr=%d", fn, e->ns_dialerr);
        e->ns_stage = 5;
        // Type 34 has its own limit. A limit of 0, also used when there are no settings, means no
        // limit; with a limit of 3, errors one and two keep the entry and the third ends it.
        const int limit =
            st.setting ? (m.mrb_type == 34 ? st.setting->TpRedaial : st.setting->ReDialMax) : 0;
        if (limit != 0 && e->ns_dialerr >= limit) {
          end = true;
        } else {
          LogPrintf(st.dm_log, "%s:通報", fn);
          return 0;
        }
      } else {
        // Retry up to the repeat count of the medium.
        e->ns_dialerr = 0;
        e->ns_stage = 1;
        // With a repeat count of 3 and Retry starting at 0, the first two failures save 1 and 2
        // and keep the entry. The third reaches 3, is set back to 2 and ends it, so the final
        // record shows 2.
        ++ds.Retry;
        const int repeat = GetRepeatCount(st, M, false, isDirect ? nullptr : &user,
                                          isDirect ? -1 : indirect.MediaIndex);
        if (ds.Retry >= repeat) {
          --ds.Retry;
          end = true;
        } else {
          // The record carries the attempt just made, counted from 0, while the status saved below
          // already holds the next one.
          writeRecord(ds.Retry - 1, 0);
          LogPrintf(st.dm_log, "%s:通報", fn);
          KORSaveNotifyDirectStatus(e->NSTKID, &ds);
          return 0;
        }
      }
    }
  } else if (M == 1) {
    // A pager is sent again until BellRepeat sends have been made.
    ++ds.Retry;
    e->ns_dialerr = 0;
    // Without settings five sends are made: the first four save Retry 1 to 4 and keep the entry,
    // and the fifth ends it with 4 in the final record.
    const int bellRepeat = st.setting ? st.setting->BellRepeat : 5;
    if (ds.Retry >= bellRepeat) {
      --ds.Retry;
      end = true;
    } else {
      writeRecord(ds.Retry - 1, 0);
      e->ns_stage = 1;
      LogPrintf(st.dm_log, "%s:通報", fn);
      e->ns_lasttime = static_cast<int32_t>(std::time(nullptr));
      KORSaveNotifyDirectStatus(e->NSTKID, &ds);
      return 0;
    }
  } else {
    end = true;
  }
  (void)end;

  // End of the entry.
  if (r != 303 && r != 304) writeRecord(ds.Retry, 1);
  LogPrintf(st.dm_log, "%s:delete mail NSTK ID[%d] DATE[%s]", fn, e->NSTKID,
            DeleteDate(e).c_str());
  if (r != 0 && M == 0 && e->ns_value3 && contents->VoiceTemp != 0 && !contents->Voice.empty()) {
    const std::string voice = Bounded(contents->Voice, sizeof contents->Voice);
    LogPrintf(st.dm_log, "%s:delete mail-vf. name=[%s]", fn, voice.c_str());
    // Only a file inside the installation's temporary folders is deleted.
    bel_NSTK_delete_file_sub(st, voice);
  }
  // Contents and stored record are deleted while e still exists, since both calls need its fields.
  // A failed record delete is only logged, and the entry still leaves memory.
  bel_NSTK_delete_contents(st, e);
  if (!KORDeleteNotifyInfo(e->NSTKID, e->ns_seq))
    LogPrintf(st.dm_log, "%s:KORDeleteNotifyInfo(%d) error. Code=%d", fn, e->NSTKID, errno);
  // The position picks the entry that bel_NSTK_delete removes.
  ChainSeek(e, &st.dm_stack);
  bel_NSTK_delete(&st.dm_stack);
  // Direct and indirect entries share this counter, the same one CancelSub lowers for a status
  // that is neither net nor re-stacked.
  if (st.dm_mnstkcnt > 0) --st.dm_mnstkcnt;
  return 0;
}

}  // namespace korv::notify
