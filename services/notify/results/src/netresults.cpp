// Results of net-entry notifications: one shape for every medium, with the
// success line, the finished mark of the destination and the statistics
// record of each; then the result evaluation.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "korvnotify/mrb.h"

namespace korv::notify {

using namespace results_detail;

namespace {

// One value per result handler. Desktop covers two item kinds, told apart by entry.Kind, while Tel
// and Tp write no success line here.
enum class Kind { Tel, Tp, Bell, Fax, Email, Catch, Ranp, Comd, Agent, Web, Board, Desktop, MailGroup };

// The success line, mark and record of one medium.
void Success(DmState& st, const char* fn, Kind k, NSTK* e, const KorGroupEntry& entry) {
  KorvMrb& m = st.dm_mrb;
  const std::string desc = MakeNotifyIdText(st, e);
  const std::string dest = Bounded(entry.Dest, sizeof entry.Dest);
  std::string markText;
  // The pager case alone clears this, so a pager gets its line and mark but no statistics record.
  bool record = true;
  switch (k) {
    case Kind::Bell:
      dmain_msg(st, 501, e->NSTKID, desc.c_str(), dest.c_str());
      markText = dest;
      record = false;
      break;
    case Kind::Fax:
      dmain_msg(st, 535, e->NSTKID, desc.c_str(), dest.c_str());
      markText = dest;
      break;
    // Returns by itself: it has already marked the destination and written the record, and the
    // shared tail would do both again.
    case Kind::Email: {
      // The destination is marked before the line is written.
      KORSetNotifyend(e->NSTKID, dest.c_str(), entry.EntryNo, entry.Kind, 0);
      std::string fmt = MessageText(533);
      // The number is passed to MsgFormat even when it is 0; without this added text no
      // placeholder uses it, and a surplus printf argument is ignored.
      if (m.mrb_mdnid != 0) fmt += MessageText(2030);
      fmt += MissingAttachmentNote(m);
      MsgFormat(st, 533, fmt, e->NSTKID, desc.c_str(), dest.c_str(), m.mrb_mdnid);
      NetRecord(st, e, nullptr, nullptr, 1);
      return;
    }
    case Kind::Catch:
      dmain_msg(st, 522, e->NSTKID, desc.c_str(), dest.c_str());
      markText = dest;
      break;
    case Kind::Ranp:
    case Kind::Board: {
      // Not waited for: handed over, not known to have lit.
      const bool lamp = k == Kind::Ranp;
      const std::string medium = lamp ? "パトライト" : "電光掲示板";
      const std::string unknown = lamp ? "点灯は確かめていません" : "表示は確かめていません";
      if (m.mrb_detail == KORV_MRB_NOT_WAITED_QUEUED)
        MsgFormat(st, lamp ? 524 : 547,
                  "通知番号[%d] %s " + medium + "への通知をコマンドキューに渡しました。(動作の完了を待たない設定のため、" +
                      unknown + ")",
                  e->NSTKID, desc.c_str());
      else if (m.mrb_detail == KORV_MRB_NOT_WAITED_STARTED)
        MsgFormat(st, lamp ? 524 : 547,
                  "通知番号[%d] %s " + medium + "への通知のコマンドを起動しました。(動作の完了を待たない設定のため、" +
                      unknown + ")",
                  e->NSTKID, desc.c_str());
      else
        dmain_msg(st, lamp ? 524 : 547, e->NSTKID, desc.c_str());
      break;
    }
    case Kind::Comd: {
      std::string base = MessageText(537);
      char fmt[LOGCORE_MAX_LINE];
      // The return value is shown only for a command waited for that ended in time, e.g. " 戻り値=3".
      // One that timed out shows it as unknown, and one not waited for gets no suffix.
      if (m.mrb_cmdwait == 1 && m.mrb_cmdtimeout == 0) {
        std::string wrapped = "%s 戻り値=" + std::to_string(m.mrb_cmdretval);
        // The message text goes in through %s so that its own placeholders survive into fmt;
        // MsgFormat fills them afterwards with the number and the description.
        std::snprintf(fmt, sizeof fmt, wrapped.c_str(), base.c_str());
      } else if (m.mrb_cmdwait == 1) {
        std::snprintf(fmt, sizeof fmt, "%s 戻り値=不明(TIMEOUT)", base.c_str());
      } else {
        std::snprintf(fmt, sizeof fmt, "%s", base.c_str());
      }
      MsgFormat(st, 537, fmt, e->NSTKID, desc.c_str());
      break;
    }
    case Kind::Agent:
      dmain_msg(st, 533, e->NSTKID, desc.c_str(), dest.c_str());
      markText = dest;
      break;
    case Kind::Web:
      dmain_msg(st, 542, e->NSTKID, desc.c_str());
      break;
    case Kind::Desktop:
      if (entry.Kind == KOR_GRPKIND_DESKTOP) {
        dmain_msg(st, 558, e->NSTKID, desc.c_str());
      } else if (entry.Kind == KOR_GRPKIND_NEWDESKTOP) {
        dmain_msg(st, 589, e->NSTKID, desc.c_str(), dest.c_str());
        markText = dest;
      } else {
        // An item of another kind leaves without mark or record, but NetResult still evaluates the
        // result.
        LogPrintf(st.dm_log, "%s: Impossible case. MediaID unmatched...(mrb_type:%d)", fn,
                  entry.Kind);
        return;
      }
      break;
    case Kind::MailGroup: {
      std::string fmt = MessageText(586) + MissingAttachmentNote(m);
      MsgFormat(st, 586, fmt, e->NSTKID, desc.c_str(), MessageText(4012).c_str());
      break;
    }
    case Kind::Tel:
    case Kind::Tp:
      return;
  }
  // Media that set no markText are marked with it empty; the item number and kind are passed as
  // well.
  KORSetNotifyend(e->NSTKID, markText.c_str(), entry.EntryNo, entry.Kind, 0);
  if (record) NetRecord(st, e, nullptr, nullptr, 1);
}

// Returns -1 when the count cannot be sent, the entry is in neither chain or its item cannot be
// read, and 0 otherwise, also for a cancelled entry. The send counters are already lowered by
// then.
int NetResult(DmState& st, const char* fn, Kind k) {
  KorvMrb& m = st.dm_mrb;
  LogPrintf(st.dm_log, "%s:started.id=<%d>", fn, m.mrb_nstkid);
  pattr* pa = getm_current_port();
  const bool com = ComPort();
  if (com) {
    --st.dm_psndcnt;
    // A command that was waited for is not in notifycnt, so its result must not lower it: a count
    // of 1 stays 1.
    LogPrintf(st.dm_log, "%s: dm_psndcnt = %d", fn, st.dm_psndcnt);
  } else if (pa && (k != Kind::Comd || m.mrb_cmdwait == 0)) {
    --st.notifycnt;
  }
  // A cancelled dial leaves the line busy with its send time; any other result frees it. pa needs
  // no null test because com implies a current port.
  if (!(m.mrb_rcode == -1 && m.mrb_result == KORV_MRB_RES_CANCELLED) && com) {
    pa->pa_busy = 0;
    pa->pa_sendtime = 0;
    getm_dialoff(st);
  }
  if (com && getm_nstk_cntput(st) != 0) return -1;

  // chain has to end up naming the chain that holds the entry, since the unlinking of a cancelled
  // entry below uses it.
  KorvChain* chain = &st.dm_stack;
  NSTK* e = bel_NSTK_search(m.mrb_nstkid, chain);
  if (!e) {
    chain = &st.dm_restack;
    e = bel_NSTK_search(m.mrb_nstkid, chain);
  }
  if (!e) {
    LogPrintf(st.dm_log, "%s:NSTK not found.", fn);
    return -1;
  }
  // Runs ahead of the cancel check, so the return-value actions are started for a cancelled entry
  // too. A failure in them does not stop the evaluation.
  if (k == Kind::Comd && m.mrb_cmdwait == 1) getm_syscomd_rtn_action(st, e);
  e->ns_port = 0;
  // Has to follow the change of ns_port, which bears on whether the entry can be sent again.
  NstkSendableChanged(e);
  if (e->ns_cancelled) {
    // CancelSub in mode 2 expects an entry already unlinked, so this order matters.
    NstkUnlink(e, chain);
    CancelSub(st, e, 2);
    return 0;
  }
  // A direct entry has no net item to read; getm_mail_dial evaluates it from the block in st.
  if (e->DirecNotify) {
    getm_mail_dial(st);
    return 0;
  }
  if (k == Kind::Tel) {
    getm_notify_error1(st, e);
    return 0;
  }
  EntryGuard g;
  if (!g.Read(GroupOf(st, e), MrbNetId(m), m.mrb_entryno)) {
    LogPrintf(st.dm_log, "%s:KORGetGroupEntryN() error.%d", fn, errno);
    return -1;
  }
  if (m.mrb_rcode == 0) {
    if (k == Kind::Tp) {
      // A Tp success counts as a confirmation, and the block's text names who confirmed for
      // getm_nstk_delete.
      MrbSetText(m, Bounded(g.entry->Dest, sizeof g.entry->Dest));
      // Unless the answer is 1 the entry may be gone, so e must not be touched again. A net that
      // notifies all destinations gives 1.
      if (getm_nstk_delete(st) != 1) return 0;
      // The entry stays for further notification: evaluate it like any result.
    } else {
      Success(st, fn, k, e, *g.entry);
    }
  }
  getm_notify_error1(st, e);
  return 0;
}

}  // namespace

int getm_tel(DmState& st) { return NetResult(st, "getm_tel", Kind::Tel); }
int getm_tp(DmState& st) { return NetResult(st, "getm_tp", Kind::Tp); }
int getm_bell(DmState& st) { return NetResult(st, "getm_bell", Kind::Bell); }
int getm_fax(DmState& st) { return NetResult(st, "getm_fax", Kind::Fax); }
int getm_email(DmState& st) { return NetResult(st, "getm_email", Kind::Email); }
int getm_catch(DmState& st) { return NetResult(st, "getm_catch", Kind::Catch); }
int getm_sysranp(DmState& st) { return NetResult(st, "getm_sysranp", Kind::Ranp); }
int getm_syscomd(DmState& st) { return NetResult(st, "getm_syscomd", Kind::Comd); }
int getm_sendagent(DmState& st) { return NetResult(st, "getm_sendagent", Kind::Agent); }
int getm_sysweb(DmState& st) { return NetResult(st, "getm_sysweb", Kind::Web); }
int getm_sysboard(DmState& st) { return NetResult(st, "getm_sysboard", Kind::Board); }
int getm_sysdesktop(DmState& st) { return NetResult(st, "getm_sysdesktop", Kind::Desktop); }
int getm_sysmailgroup(DmState& st) { return NetResult(st, "getm_sysmailgroup", Kind::MailGroup); }

// Runs the follow-up commands of a command item whose condition fits the return value. Gives -1
// when the net or item cannot be read or is no command, and 0 otherwise, even if nothing ran.
int getm_syscomd_rtn_action(DmState& st, NSTK* e) {
  static const char* const fn = "getm_syscomd_rtn_action";
  KorvMrb& m = st.dm_mrb;
  ResultHooks& h = getm_hooks();
  const std::string group = MrbGroupId(m);
  const std::string netId = MrbNetId(m);
  auto prop = std::make_unique<KorGroupProperty>();
  if (!KORGetGroupProperty(group.c_str(), netId.c_str(), prop.get())) {
    LogPrintf(st.dm_log, "%s:KORGetGroupProperty() error.%d", fn, errno);
    return -1;
  }
  auto entry = std::make_unique<KorGroupEntry>();
  if (!KORGetGroupEntryN_Full(group.c_str(), netId.c_str(), m.mrb_entryno, entry.get())) {
    LogPrintf(st.dm_log, "%s:KORGetGroupEntryN() error.%d", fn, errno);
    return -1;
  }
  // Declared after entry, so it is destroyed first and frees the item's contents while the record
  // still exists.
  struct Free {
    KorGroupEntry* p;
    ~Free() { KORFreeGroupEntryN(p); }
  } freeEntry{entry.get()};
  if (entry->Kind != KOR_GRPKIND_COMMAND) {
    LogPrintf(st.dm_log, "%s:GrpEntryNo is Invalid. No=%d Media=%d", fn, entry->EntryNo,
              entry->Kind);
    return -1;
  }
  const bool timedOut = m.mrb_cmdtimeout == 1;
  const std::string retText = timedOut ? std::string() : std::to_string(m.mrb_cmdretval);
  const KorGrpCommand& cmd = entry->u.Command;
  const int r = m.mrb_cmdretval, a = cmd.RtnValueMin, b = cmd.RtnValueMax;
  const bool range = cmd.RtnValueType != 0;
  // The two actions are judged independently, so both may run for one result.
  for (int i = 0; i < 2; ++i) {
    const KorGrpCmdAction& act = cmd.Action[i];
    if (act.DoAction == 0) continue;
    bool run = false;
    // With the range 2 to 5, type 0 runs for 5 but not 6, and type 1 for 1 but not 3. Types 2 and
    // 3 compare with the minimum alone and never run for a range. After a timeout only type 4 can
    // run.
    switch (act.CommandType) {
      case 0: run = !timedOut && (range ? (a <= r && r <= b) : r == a); break;
      case 1: run = !timedOut && (range ? (r < a || r > b) : r != a); break;
      case 2: run = !timedOut && !range && r < a; break;
      case 3: run = !timedOut && !range && r > a; break;
      case 4: run = timedOut; break;
      default:
        LogPrintf(st.dm_log, "%s:CommandType Param is Invalid. ", fn);
        // Goes on with the next action, so one invalid kind does not block the other.
        continue;
    }
    if (!run) continue;
    const std::string text = Bounded(act.CommandLine, sizeof act.CommandLine);
    // The command line is handed over as stored, with the return value beside it; that value is
    // empty after a timeout.
    if (h.returnAction)
      h.returnAction(st, text, e, retText);
    else
      LogPrintf(st.dm_log, "%s:no command runner. [%s] ignored.", fn, text.c_str());
  }
  return 0;
}

}  // namespace korv::notify
