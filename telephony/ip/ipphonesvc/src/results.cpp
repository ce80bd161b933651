// Answers to the notification service and the public log of group members.
#include "ipphonesvc/results.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "commiolib.h"
#include "ipphonesvc/mrbfields.h"
#include "ipphonesvc/service.h"
#include "sipimlib.h"

namespace korv::ipphone {

namespace {

// A write that returns anything but KORV_MRB_SIZE is logged and not repeated, and the caller is
// not told. The pipe's error text and code are read just when the service holds a pipe, that is,
// when the handle is 0 or above.
void Write(const KorvMrb& m) {
  const int n = WriteToMain(m);
  if (n != KORV_MRB_SIZE) {
    const int pipe = Svc().pipe;
    Log("%s:WRITE(MRB_IPTEL) error.[%d][%s][%d]", "IpmnSchReplyMrb", n, pipe >= 0 ? KORGetIOErrorFunc(pipe) : "",
        pipe >= 0 ? KORGetIOErrorCode(pipe) : 0);
  }
}

const char* const kTelLabels[4] = {"電話1", "電話2", "電話3", "電話4"};

}  // namespace

// Works on a copy of the request, so the answer carries the request's own numbers back and req
// stays as it was. A result of 0 becomes KORV_MRB_RC_OK, anything else KORV_MRB_RC_FAIL.
void IpmnReplyBlock(const KorvMrb& req, int result, const char* tag) {
  auto m = std::make_unique<KorvMrb>(req);
  // Group requests keep their type, so the service hands the answer to
  // the group's result handler; every other one answers as a call.
  if (m->mrb_type != KORV_MRB_IPTELGROUP && m->mrb_type != KORV_MRB_IPTEL_LIST &&
      m->mrb_type != KORV_MRB_SIPIMGROUP)
    m->mrb_type = KORV_MRB_IPTEL;
  m->mrb_rcode = result == 0 ? KORV_MRB_RC_OK : KORV_MRB_RC_FAIL;
  m->mrb_result = result;
  m->mrb_outcall = 1;
  m->mrb_dialerr = 0;
  MrbSetTextOf(*m, std::string(tag) + ":ATD abnormal ended.");
  Write(*m);
}

void IpmnSchReplyMrb(const ThreadEntry& e, int result) {
  Log("%s:This dial canceled. code=%d", "IpmnSchReplyMrb", result);
  IpmnReplyBlock(e.req, result, "IpmnSchReplyMrb");
}

void IpmnNotifyDialError(ThreadEntry& e, int result) {
  Log("%s:This dial canceled. code=%d", "IpmnNotifyDialError", result);
  KorvMrb m = e.req;
  m.mrb_type = KORV_MRB_IPTEL;
  m.mrb_rcode = KORV_MRB_RC_FAIL;
  m.mrb_result = result;
  // A call that reached no one who answered it as a person: the service
  // tries the item again later without using up a repetition. A callee
  // who was busy or declined is not called again for it.
  switch (result) {
    case 117: case 120:
    case KORV_MRB_RES_IPTEL_UNAVAILABLE: case KORV_MRB_RES_IPTEL_AUTH_FAILED: case KORV_MRB_RES_IPTEL_TIMED_OUT:
    case KORV_MRB_RES_IPTEL_NOT_FOUND: case KORV_MRB_RES_IPTEL_UNUSABLE_ANSWER: case KORV_MRB_RES_IPTEL_TRANSPORT_ERROR:
    case KORV_MRB_RES_IPTEL_UNRESOLVED:
      m.mrb_dialerr = 1;
      break;
    default:
      m.mrb_dialerr = 0;
      break;
  }
  m.mrb_outcall = 1;
  MrbSetTextOf(m, "IpmnNotifyDialError:ATD abnormal ended.");
  // A group member is not answered on its own: the result goes back into e.req, where
  // AcceptEndNotifyEvent reads it for the public log and the group's counters. A single call is
  // written at once.
  if (e.group)
    e.req = m;
  else
    Write(m);
}

// Answers for the whole group once finished has reached memberCount: with 3 members and 2 finished
// it returns false and nothing is sent. After true the group is freed, so the caller must not use
// g again.
bool IpmnSchReplyGroupMrb(IpTelGroup* g) {
  static const char* const me = "IpmnSchReplyGroupMrb";
  if (!g || g->finished < g->memberCount) return false;
  auto m = std::make_unique<KorvMrb>(g->req);
  // One success is enough for an OK answer, so 1 of 3 passes. An empty group also takes the OK
  // branch, as 0 finished of 0 members is complete.
  if (g->memberCount != 0 && g->succeeded <= 0) {
    Log("%s: This Group is all failed.", me);
    m->mrb_rcode = KORV_MRB_RC_FAIL;
    // Every member failed for want of a SIP server: the group's line says so.
    m->mrb_result = m->mrb_type == KORV_MRB_SIPIMGROUP && g->noServer == g->memberCount ? KORV_MRB_RES_IM_NO_SERVER : 307;
  } else {
    Log("%s: This Group notify completed. (%d/%d)", me, g->succeeded, g->memberCount);
    m->mrb_rcode = KORV_MRB_RC_OK;
    m->mrb_result = 0;
  }
  m->mrb_outcall = 1;
  m->mrb_dialerr = 0;
  MrbSetTextOf(*m, "IpmnSchReplyMrb:ATD abnormal ended.");
  Write(*m);
  FreeGroup(g);
  return true;
}

std::string GetIMResultText(int code) {
  switch (code) {
    case 305: return "発信取消";
    case 304: return "抑止";
    case 303: return "スケジュール抑止";
    case 1: return "メモリ不足";
    case 2: return "通知文ファイルなし";
    case 3: return "I/Oエラー";
    case 4: return "環境不正";
    case 5: return "宛先書式不正";
    case 6: return "タイムアウト";
    case 8: return "宛先指定なし";
    case kImResultNoServer: return "SIPサーバー未設定";
    case 300: return "ガイダンス使用不可";
    case 213: return "宛先不明";
    default: break;
  }
  char buf[64];
  // The two ranges print differently: 10060 shows the whole number, while 20404 is reduced by
  // 20000 and shows 404.
  if (code >= 10000 && code <= 19999) {
    std::snprintf(buf, sizeof buf, "通信エラー(%d)", code);
    return buf;
  }
  if (code >= 20000 && code <= 20999) {
    std::snprintf(buf, sizeof buf, "応答エラー(%d)", code - 20000);
    return buf;
  }
  return "エラー";
}

std::string IMPublicLogLine(ThreadEntry& e, unsigned long pid, unsigned long tid) {
  KorvMrb& m = e.req;
  int index = MrbTelIndex(m);
  // An index outside 0 to 3 is replaced by the first filled telephone entry, or by 3 when all four
  // are empty, and stored back in e.req. kTelLabels and Telephone are indexed with it below, so
  // this must come first.
  if (index < 0 || index > 3) {
    index = 3;
    for (int i = 0; i < 4; ++i)
      if (e.prop->Telephone[i][0]) {
        index = i;
        break;
      }
    MrbTelIndex(m) = index;
  }
  // Number, group and net come from the group's request when there is one; result and destination
  // stay those of the member.
  const KorvMrb& g = e.group ? e.group->req : m;
  std::string user = UserOf(e);
  std::string dest = e.dest;
  if (dest.empty()) dest = m.mrb_ns_status == kDestNumber ? MrbNumber(m) : std::string(e.prop->Telephone[index]);
  if (m.mrb_ns_status == kDestNumber) user.clear();
  std::string reason;
  const char* format;
  if (m.mrb_rcode == 0) {
    format = "2021-I [%lu:%lu] ○,%d,%s,%s,%s,%s,%s";
  } else if (m.mrb_result == 303 || m.mrb_result == 304 || m.mrb_result == 305) {
    format = "2022-I [%lu:%lu] △,%d,%s,%s,%s,%s,%s,%s";
    reason = GetIMResultText(m.mrb_result);
  } else {
    format = "2023-E [%lu:%lu] ×,%d,%s,%s,%s,%s,%s,%s";
    reason = GetIMResultText(m.mrb_result);
  }
  const std::string group = MrbGroup(g), net = MrbNet(g);
  std::vector<char> line(1024);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The success format has one %s fewer than the other two; reason is then a surplus argument,
  // which snprintf ignores. Text beyond 1023 bytes is cut.
  std::snprintf(line.data(), line.size(), format, pid, tid, g.mrb_nstkid, group.c_str(), net.c_str(), user.c_str(),
                kTelLabels[index], dest.c_str(), reason.c_str());
#pragma GCC diagnostic pop
  return std::string(line.data());
}

void PutIMPublicLog(ThreadEntry& e) {
  const std::string line =
      IMPublicLogLine(e, static_cast<unsigned long>(::getpid()), static_cast<unsigned long>(::gettid()));
  Log("%s", line.c_str());
  if (Svc().im) Korv_SipIM_LogPublic(Svc().im, "%s", line.c_str());
}

}  // namespace korv::ipphone
