// Dispatch of direct and indirect entries: the destination comes from the
// entry's stored direct destination or from its user, one request block
// carries the whole notification, and an entry that may not or cannot be
// sent for a reason that will not pass is deleted instead of kept.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "calschedlib.h"
#include "chainlib.h"
#include "commiolib.h"
#include "internal.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvnotify/mrb.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/nothold.h"
#include "logcore.h"
#include "regreadlib.h"

namespace korv::notify {

using direct_detail::Bounded;

namespace {

constexpr const char* kMe = "notify_mail";
constexpr int kSipImGroupMedium = 264;

// The pager device letter read at start: anything but "M" is the TP device.
bool PagerOnTpDevice(const DmState& st) { return st.dm_pagerdevice != 'M'; }

// A missing key, a missing value and an empty value all count as not configured. Trailing zero
// characters are cut off first, so a value made only of them is empty too.
bool WebServerConfigured() {
  std::unique_ptr<korv::reg::Key> key;
  const std::string path = std::string(korv::reg::kProductRoot) + "\\Setting\\WebSvrPosition";
  if (korv::reg::Key::Open(path, key) != korv::reg::Status::Ok || !key) return false;
  std::string v;
  if (key->GetString("WebSvrPosition", v) != korv::reg::Status::Ok) return false;
  while (!v.empty() && v.back() == '\0') v.pop_back();
  return !v.empty();
}

// Chooses between the operation messages that name the receiver (520, 521) and those that name the
// medium alone (529, 530). Medium 4 belongs to neither range and gets the latter.
bool IsUserMedium(int media) { return (media >= 0 && media <= 3) || (media >= 5 && media <= 7); }

// Medium names of the notification messages.
int MediumNameNumber(int media) {
  switch (media) {
    case 0: return 4008;
    case 1: return 4001;
    case 2:
    case 7: return 4002;
    case 3: return 4003;
    case 5: return 4004;
    case 6: return 4017;
    case 256: return 4005;
    case 257: return 4006;
    case 258: return 4009;
    case 263: return 4014;
    default: return 0;
  }
}

// The schedule knows no column for some media of direct notifications: the
// agent by mail is asked as the agent, the newer desktop as the desktop and
// the IP telephone list as the telephone.
int ScheduleKind(int media) {
  switch (media) {
    case 6: return 260;
    case 7: return 5;
    case 263: return 0;
    default: return media;
  }
}

// Media outside this list, 6 and 263 among them, are still dropped when the main installation
// answers, but without an operation message.
bool StandbyMessageMedium(int media) {
  return media == 0 || media == 1 || media == 2 || media == 3 || media == 5 || media == 7 ||
         (media >= 256 && media <= 260);
}

// Where the entry goes: block type, destination, line need.
struct Target {
  int type = -1;           // -1 none
  bool hasDest = false;
  std::string dest;        // UTF-8
  bool needsLine = false;
  bool ipTel = false;      // to the IP telephone service
};

// Works from the stored destination alone, without a user lookup. An unknown medium leaves type at
// -1, and an empty address leaves hasDest false; notify_mail deletes the entry in both cases.
Target DirectTarget(DmState& st, const KorNotifyDirect& d) {
  Target t;
  auto set = [&](int type, std::string dest, bool line) {
    t.type = type;
    t.dest = std::move(dest);
    t.hasDest = !t.dest.empty();
    t.needsLine = line;
  };
  switch (d.Media) {
    case 0:
      set(KORV_MRB_TEL, Bounded(d.u.Tel.Number, sizeof d.u.Tel.Number), true);
      // TelType 2 turns the telephone call into an IP telephone block: it needs no line and later
      // goes to the IP telephone pipe instead of a line's pipe.
      if (d.u.Tel.TelType == 2) {
        t.ipTel = true;
        t.needsLine = false;
        t.type = KORV_MRB_IPTEL;
      }
      break;
    case 1: set(KORV_MRB_BELL, Bounded(d.u.Bell.Number, sizeof d.u.Bell.Number), true); break;
    case 2: set(KORV_MRB_MAIL, Bounded(d.u.Mail.Addr, sizeof d.u.Mail.Addr), UseSendMail()); break;
    case 3: set(KORV_MRB_FAX, Bounded(d.u.Fax.Number, sizeof d.u.Fax.Number), true); break;
    case 5: {
      std::string num = Bounded(d.u.MsgHarbor.LineNum, sizeof d.u.MsgHarbor.LineNum);
      // The address wins over the number as destination, yet a stored number alone decides whether
      // a line is needed. With both set, the block goes to the address and still asks for a line.
      std::string addr = Bounded(d.u.MsgHarbor.NAddr, sizeof d.u.MsgHarbor.NAddr);
      set(KORV_MRB_MSGCATCHER, !addr.empty() ? addr : num, !num.empty());
      break;
    }
    // Media without an address get a fixed word as destination, so that hasDest is true and the
    // missing-destination check lets them pass.
    case 6: set(KORV_MRB_NEWDESKTOP, "NEWDESKTOP", false); break;
    case 7: set(KORV_MRB_AGENT, Bounded(d.u.Mail.Addr, sizeof d.u.Mail.Addr), false); break;
    case 256: set(KORV_MRB_COMMAND, "COMMAND", false); break;
    case 257: {
      // Only a remote relay with ConvType 1 is dialled, with its stored address as destination.
      // Every other relay gets the fixed word and no line.
      const bool line = d.u.Relay.Remote && d.u.Relay.ConvType == 1;
      set(KORV_MRB_LAMP, line ? Bounded(d.u.Relay.Addr, sizeof d.u.Relay.Addr) : std::string("PRAMP"), line);
      break;
    }
    case 258: set(KORV_MRB_WEB, "Web", false); break;
    case 263:
      set(KORV_MRB_IPTEL_LIST, "IpTelLst", false);
      t.ipTel = true;
      break;
    default: break;
  }
  (void)st;
  return t;
}

// Takes the destination from the user's properties. For telephones, index is also an output: an
// open choice is replaced by the number picked here, so the schedule check in notify_mail asks
// about that same number.
Target IndirectTarget(const KorNotifyIndirect& in, const NetUser& u, int* index) {
  Target t;
  auto set = [&](int type, std::string dest, bool line) {
    t.type = type;
    t.dest = std::move(dest);
    t.hasDest = !t.dest.empty();
    t.needsLine = line;
  };
  switch (in.Media) {
    case 0: {
      int i = *index;
      // An index outside 0 to 3 means no fixed choice: the first filled number among 0 to 2 is
      // taken, else number 3. With index -1, number 0 empty and number 1 filled, the result is 1.
      if (i < 0 || i > 3) {
        i = 3;
        for (int k = 0; k < 3; ++k)
          if (!u.Telephone[static_cast<size_t>(k)].empty()) {
            i = k;
            break;
          }
        *index = i;
      }
      set(KORV_MRB_TEL, u.Telephone[static_cast<size_t>(i)], true);
      if (isIPPhoneNumber(u, i)) {
        t.ipTel = true;
        t.needsLine = false;
        t.type = KORV_MRB_IPTEL;
      }
      break;
    }
    case 1: set(KORV_MRB_BELL, u.PokebellNumber, true); break;
    case 2: {
      std::string dest;
      // Index 0 to 2 selects one address; any other value joins all filled addresses with commas.
      // If only the first and third are filled, the result is "first,third". Unlike the telephone
      // case, index stays as it was.
      if (*index >= 0 && *index <= 2) {
        dest = u.MailAddress[static_cast<size_t>(*index)];
      } else {
        for (const auto& a : u.MailAddress)
          if (!a.empty()) dest += (dest.empty() ? "" : ",") + a;
      }
      set(KORV_MRB_MAIL, dest, UseSendMail());
      break;
    }
    case 3: set(KORV_MRB_FAX, u.FaxNumber, true); break;
    case 5: {
      // Number and address are joined with "+" when both are present; one alone stands without the
      // sign. Only the number makes a line necessary.
      std::string dest = u.MsgHarborLineNum;
      if (!u.MsgHarborNAddr.empty()) dest += (dest.empty() ? "" : "+") + u.MsgHarborNAddr;
      set(KORV_MRB_MSGCATCHER, dest, !u.MsgHarborLineNum.empty());
      break;
    }
    case 6: set(KORV_MRB_NEWDESKTOP, "NEWDESKTOP", false); break;
    case 7:
      // The block's indirect information names the user.
      set(KORV_MRB_AGENT, "", false);
      // Set by hand because the destination text is empty here, and the missing-destination check
      // would otherwise delete the entry.
      t.hasDest = true;
      break;
    case 256: set(KORV_MRB_COMMAND, "COMMAND", false); break;
    case 257: set(KORV_MRB_LAMP, "PRAMP", false); break;
    case 258: set(KORV_MRB_WEB, "Web", false); break;
    case 263:
      set(KORV_MRB_IPTEL_LIST, "IpTelLst", false);
      t.ipTel = true;
      break;
    default: break;
  }
  return t;
}

// Deletes the entry with its files (step of every "cannot be sent" case).
int DeleteEntry(DmState& st, NSTK* e) {
  LogPrintf(st.dm_log, "%s:delete mail NSTK ID[%d] DATE=[%02d/%02d/%02d.%02d:%02d:%02d]", kMe, e->NSTKID,
            e->nstktime.wYear - 1900, e->nstktime.wMonth, e->nstktime.wDay, e->nstktime.wHour,
            e->nstktime.wMinute, e->nstktime.wSecond);
  // Contents and stored data go first, as both calls still read the entry; then it leaves the
  // chain and is freed. The caller must not touch e afterwards, which is why each caller returns
  // this result at once.
  bel_NSTK_delete_contents(st, e);
  if (!KORDeleteNotifyInfo(e->NSTKID, e->ns_seq))
    LogPrintf(st.dm_log, "%s:KORDeleteNotifyInfo(%d) error. Code=%d", kMe, e->NSTKID, errno);
  NstkUnlink(e, &st.dm_stack);
  bel_NSTK_free(e);
  if (st.dm_mnstkcnt > 0) --st.dm_mnstkcnt;
  return 1;
}

}  // namespace

// The checks that can delete the entry come before the search for a line, so a notification that
// may not go out never takes a place in the line-wait chain. An entry that passes them is moved to
// that chain, or its block is built and written.
int notify_mail(DmState& st, NSTK* e) {
  LogPrintf(st.dm_log, "%s:start. id=<%d> ap=[%d]", kMe, e->NSTKID, e->ap);
  const time_t now = direct_detail::Now();

  auto contents = std::make_unique<KorNotifyContents>();
  if (e->ns_contents) {
    if (!KORGetNotifyAddInfo(e->NSTKID, contents.get())) {
      const int err = errno;
      LogPrintf(st.dm_log, "%s:KORGetNotifyAddInfo() error.%d", kMe, err);
      // Said, never notified with the net's texts in place of the request's.
      dmain_msg(st, 605, e->NSTKID, "****", err == ENOENT ? "が保存されていない" : "を読めない");
      DeleteInvalidNSTK(st, e);
      return -1;
    }
    e->ns_nocal = contents->NotUseSch ? 1 : 0;
    // A notify id of -2 means not looked up yet. It is settled here once, with -1 for none, before
    // the entry is handed to the hold check below.
    if (e->ns_notifyid == -2)
      e->ns_notifyid = !contents->NotifyId.empty() ? std::atoi(Bounded(contents->NotifyId, sizeof contents->NotifyId).c_str()) : -1;
  } else if (e->ns_notifyid == -2) {
    e->ns_notifyid = -1;
  }
  // Entries with DirecNotify 0 are net entries, as the recovery treats them too, and have no
  // destination this function could use.
  if (e->DirecNotify == 0) {
    LogPrintf(st.dm_log, "%s:Invalid NSTK. DirecNotify=%d ns_status=%d", kMe, e->DirecNotify, e->ns_status);
    DeleteInvalidNSTK(st, e);
    return -1;
  }

  // Every status other than kNsDirect, voice mail included, takes its destination from the stored
  // user. The property, user hold and schedule checks below apply to kNsIndirect alone.
  const bool direct = e->ns_status == kNsDirect;
  auto directDest = std::make_unique<KorNotifyDirect>();
  KorNotifyIndirect indirect{};
  NetUser user;
  int media = -1;
  int index = 0;
  Target t;
  if (direct) {
    if (!KORGetNotifyDirectNumber(e->NSTKID, directDest.get())) {
      LogPrintf(st.dm_log, "%s:KORGetNotifyDirectNumber() error.%d", kMe, errno);
      DeleteInvalidNSTK(st, e);
      return -1;
    }
    media = directDest->Media;
    LogPrintf(st.dm_log, "%s:DirectNumber Media=%d", kMe, media);
    t = DirectTarget(st, *directDest);
  } else {
    if (!KORGetNotifyIndirectInfo(e->NSTKID, &indirect)) {
      LogPrintf(st.dm_log, "%s:KORGetNotifyIndirectInfo(%d) error.%d", kMe, e->NSTKID, errno);
      DeleteInvalidNSTK(st, e);
      return -1;
    }
    const std::string userId = Bounded(indirect.UserId, sizeof indirect.UserId);
    LogPrintf(st.dm_log, "%s:Indirect User=[%s]", kMe, userId.c_str());
    if (!GetNetUserProperty(userId, user)) {
      LogPrintf(st.dm_log, "%s:KORGetUserProperty(%s) error.%d", kMe, userId.c_str(), errno);
      DeleteInvalidNSTK(st, e);
      return -1;
    }
    media = indirect.Media;
    index = indirect.MediaIndex;
    LogPrintf(st.dm_log, "%s:Indirect UserMedia=%d", kMe, media);
    t = IndirectTarget(indirect, user, &index);
  }
  // Who the notification is for in the operation messages.
  const std::string who = direct ? t.dest : user.UserId;

  // A SIP-IM group is a net's item: its members and text live in the group
  // file the net item names, which a direct or indirect entry does not carry.
  if (media == kSipImGroupMedium) {
    const std::string line = "通知番号[" + std::to_string(e->NSTKID) +
                             "] SIP-IM グループ(種別 264)は通知ネットの項目としてのみ送れます。" +
                             (direct ? "直接" : "ユーザ指定の") + "通知としては送れないため、通知を削除しました";
    if (st.dm_msglog) LogPut(st.dm_msglog, line.c_str());
    LogPrintf(st.dm_log, "%s:SIP-IM group is not a direct medium. Media=%d", kMe, media);
    return DeleteEntry(st, e);
  }

  if (e->ns_status == kNsIndirect && !isUserMediaSet(st, media, user, st.dm_groupid, e, indirect.MediaIndex)) {
    LogPrintf(st.dm_log, "%s:isValidProperty(%d,%d) empty.", kMe, media, indirect.MediaIndex);
    return DeleteEntry(st, e);
  }

  // The test of ns_notified stands first because the alive check sends over the network and can
  // block the main loop. An entry already announced by this service is therefore carried on
  // without asking the main installation again.
  if (e->ns_notified == 0 && isActiveMainKorvane(st)) {
    if (StandbyMessageMedium(media)) LogStandbyMessage(st, media, e, who);
    return DeleteEntry(st, e);
  }

  // A hold drops the notification for good, with a message; it is not kept until the hold ends.
  // The user's own hold is looked up only for indirect entries.
  if (GetMediaHold(media) || isHoldthisNotifyId(st, e) ||
      (e->ns_status == kNsIndirect && isHoldUser(user.UserId))) {
    LogHoldMessage(st, media, e, who);
    LogPrintf(st.dm_log, "%s:Media[%d] is hold.", kMe, media);
    return DeleteEntry(st, e);
  }

  // ns_nocal was set above from the request's contents and switches the schedule off. When one of
  // the calendar calls fails, the entry stays in the chain untouched, so a later cycle can ask
  // again.
  if (e->ns_status == kNsIndirect && !e->ns_nocal) {
    struct tm lt {};
    localtime_r(&now, &lt);
    int day = 0;
    if (!isKORWeekDay("", "", user.UserId.c_str(), &lt, &day)) {
      LogPrintf(st.dm_log, "%s:isKORWeekDay() error. Code=%d", kMe, errno);
      return -1;
    }
    int notify = 0;
    if (!isKORNotifyOfTime("", "", user.UserId.c_str(), &lt, day, ScheduleKind(media), index, &notify)) {
      LogPrintf(st.dm_log, "%s:isKORTimeOfNotify() error. Code=%d", kMe, errno);
      return -1;
    }
    // Outside the user's notification times the entry is deleted with message 549, not postponed
    // to the next permitted time.
    if (!notify) {
      dmain_msg(st, 549, e->NSTKID, user.UserId.c_str(), MediaName(media, -1).c_str());
      return DeleteEntry(st, e);
    }
  }

  if (t.type < 0 || !t.hasDest) {
    dmain_msg(st, 545, e->NSTKID, e->nstktime.wYear, e->nstktime.wMonth, e->nstktime.wDay, e->nstktime.wHour,
              e->nstktime.wMinute, e->nstktime.wSecond);
    return DeleteEntry(st, e);
  }

  // Only a direct web notification is tested for a configured web server; an indirect one passes
  // on without this check.
  if (direct && media == 258) {
    LogPrintf(st.dm_log, "%s:web:Info[%s] Type[%d] Locate[%d]", kMe,
              Bounded(contents->WebImageInfo, sizeof contents->WebImageInfo).c_str(), contents->WebImageType,
              contents->WebImageLocate);
    if (!WebServerConfigured()) {
      dmain_msg(st, 546, e->NSTKID);
      return DeleteEntry(st, e);
    }
  }

  LogPrintf(st.dm_log, "%s:ns_mailno=%d, dialno =[%s]", kMe, 0, t.dest.c_str());
  if (t.type < 0) {
    LogPrintf(st.dm_log, "%s:Not Support Media No.=%d", kMe, media);
    st.dm_fatal = 1;
    return -1;
  }

  // The line kind, as for net items.
  int type = t.type;
  // Working copies: type and needsLine may change below, while t keeps the original choice. The
  // send time at the end relies on t.type still being KORV_MRB_TEL for a call that goes out as
  // KORV_MRB_TPTEL.
  bool needsLine = t.needsLine;
  int lineKind = kLineNone;
  if (!t.ipTel) {
    if (media == 0) {
      bool tp = false;
      if (!isUseTP(st, true, st.dm_groupid, "0000", e->ns_contents ? contents.get() : nullptr, &tp)) return -1;
      // Being allowed to use TP is not enough, there must be TP lines as well. Otherwise the call
      // falls back to a voice line, and to a modem when there are no voice lines either.
      if (tp && st.dm_tplines > 0) {
        lineKind = kLineTp;
        type = KORV_MRB_TPTEL;
      } else {
        lineKind = st.dm_voicelines > 0 ? kLineVoice : kLineModem;
      }
    } else if (media == 1) {
      lineKind = (PagerOnTpDevice(st) && st.dm_tpbelllines > 0) ? kLineTpPager : kLineModem;
    } else if (needsLine) {
      lineKind = kLineModem;
    }
    // Only TP lines can call out: what needs a modem goes without a line.
    if (needsLine && (lineKind == kLineVoice || lineKind == kLineModem) && st.dm_psndmax <= st.dm_tplines) {
      // With dm_psndmax 4 and dm_tplines 4, a fax that wanted a modem goes on with kLineNone; with
      // dm_psndmax 5 it keeps kLineModem.
      needsLine = false;
      lineKind = kLineNone;
    }
    const bool relayMail = IsRelayMail(type, needsLine);
    const int chk = relayMail ? mail_check(st) : notify_check(st, now, e, needsLine, lineKind);
    // Asked only when the check before it succeeded and a line is needed, so that two calls to one
    // number do not run at the same time on different lines.
    const bool inUse = chk == 0 && needsLine && isNumberInUse(st, dispatch_current_line(), lineKind, t.dest) == 1;
    if (chk != 0 || inUse) {
      // The entry has to leave the main stack chain before it enters the line-wait chain. Its wait
      // kind and destination are recorded with it; relay mail waits under kLineMail, everything
      // else under the line kind found above.
      NstkUnlink(e, &st.dm_stack);
      InsertRequestByPriority(e, &st.dm_linewait);
      e->ns_waitkind = relayMail ? kLineMail : lineKind;
      NstkSetWaitAddr(e, t.dest);
      return 1;
    }
  }

  // The request only points to the contents and destination records held by this function, so
  // these must live until MrbBuildRequest has filled the block.
  MrbRequest req;
  req.type = type;
  req.contents = e->ns_contents ? contents.get() : nullptr;
  req.direct = e->DirecNotify;
  req.value3 = e->ns_value3;
  req.value4 = e->ns_value4;
  req.nstkid = e->NSTKID;
  req.nsseq = e->ns_seq;
  req.ap = e->ap;
  req.nstktime = e->ns_time;
  req.nstkrealcnt = st.dm_rnstkcnt + st.dm_nstkcnt;
  // The stored attempt count moves on only when an answer was handled: a
  // block sent again after a restart keeps its stamp.
  KorNotifyDirectStatus attempt{};
  if (KORGetNotifyDirectStatus(e->NSTKID, &attempt)) req.attempt = MrbAttemptStamp(0, attempt.Retry);
  if (direct) {
    req.nsStatus = KORV_MRB_DEST_DIRECT;
    req.directDest = directDest.get();
  } else {
    req.nsStatus = KORV_MRB_DEST_INDIRECT;
    req.indirectDest = &indirect;
  }
  KorvMrb& m = st.dm_mrb;
  if (!MrbBuildRequest(m, req)) {
    LogPrintf(st.dm_log, "%s:MrbBuildRequest() error. id=<%d>", kMe, e->NSTKID);
    DeleteInvalidNSTK(st, e);
    return -1;
  }

  // The first block of an entry gets the lower message number of each pair and repeats get the
  // higher one, for example 520 and then 521. The message is written before the block, so it marks
  // the attempt, not its success.
  const bool first = e->ns_notified == 0;
  const std::string medium = MessageText(MediumNameNumber(media));
  if (e->ns_status == kNsVoiceMail)
    dmain_msg(st, first ? 512 : 513, e->NSTKID);
  else if (IsUserMedium(media))
    dmain_msg(st, first ? 520 : 521, e->NSTKID, who.c_str(), medium.c_str());
  else
    dmain_msg(st, first ? 529 : 530, e->NSTKID, medium.c_str());
  if (first) e->ns_notified = 1;

  pattr* line = t.ipTel ? nullptr : dispatch_current_line();
  LogPrintf(st.dm_log, "%s:write(mrb) started.", kMe);
  // A missing line or a number outside 1 to kMaxLineDaemons gives channel -1. The default writer
  // answers that with -1, which ends in the failure branch below.
  const int channel = t.ipTel ? st.dm_pipe_iptel
                              : (line && line->pa_number >= 1 && line->pa_number <= kMaxLineDaemons
                                     ? st.dm_pipe_modem[static_cast<size_t>(line->pa_number)]
                                     : -1);
  // With the IP telephone service down, nothing is written: IpTelUnavailableResult takes the block
  // instead, and the entry is booked just as after a real write.
  if (t.ipTel && !st.dm_iptel_up) {
    IpTelUnavailableResult(st, m, kMe);
    // A non-zero ns_port marks a block as out and unanswered, and dmain_save_inflight lists
    // entries by it. 99 stands for the IP telephone, which has no line number.
    e->ns_port = 99;
    NstkSendableChanged(e);
    ++st.ipptel_notifycnt;
    return 0;
  }
  const int written = direct_detail::WriteBlock(channel, m);
  // A partly written block counts as a failure too. The entry keeps its place in the chain and its
  // ns_port is not set.
  if (written != KORV_MRB_SIZE) {
    if (t.ipTel)
      LogPrintf(st.dm_log, "%s:WRITE(MRBforIpTel) error. [%d][%s][%d]", kMe, written,
                channel >= 0 ? KORGetIOErrorFunc(channel) : "", channel >= 0 ? KORGetIOErrorCode(channel) : 0);
    else
      LogPrintf(st.dm_log, "%s:WRITE(MRB[%d]) error. [%d][%s][%d]", kMe, line ? line->pa_number - 1 : -1, written,
                channel >= 0 ? KORGetIOErrorFunc(channel) : "", channel >= 0 ? KORGetIOErrorCode(channel) : 0);
    st.dm_fatal = 1;
    return -1;
  }
  LogPrintf(st.dm_log, "%s:write(mrb) ended.", kMe);
  if (t.ipTel) {
    e->ns_port = 99;
    NstkSendableChanged(e);
    ++st.ipptel_notifycnt;
    return 0;
  }
  // A line with a port is taken by this one notification, so it is marked busy and counted in
  // dm_psndcnt. One with pa_port 0 is not marked busy; its blocks are counted in notifycnt, and
  // relay mail is also registered by entry number.
  if (line->pa_port != 0) {
    line->pa_busy = 1;
    ++st.dm_psndcnt;
    line->pa_lastnstkid = e->NSTKID;
    line->pa_lasttime = now;
  } else {
    ++st.notifycnt;
    if (IsRelayMail(type, needsLine)) st.MailOut(e->NSTKID);
  }
  // Never 0 after a write by the default writer, as the channel choice above accepts only numbers
  // from 1. NstkSendableChanged follows each change of ns_port here.
  e->ns_port = line->pa_number;
  NstkSendableChanged(e);
  // Calls and pager messages record when they were sent; other media clear the time, so that none
  // is left from an earlier call on this line.
  line->pa_sendtime = (t.type == KORV_MRB_TEL || t.type == KORV_MRB_BELL) ? now : 0;
  return 0;
}

}  // namespace korv::notify
