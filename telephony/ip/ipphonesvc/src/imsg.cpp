// One instant message: the instant-message thread.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "ipphonesvc/message.h"
#include "ipphonesvc/mrbfields.h"
#include "ipphonesvc/notify.h"
#include "ipphonesvc/reqblk.h"
#include "groupinfolib.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "mediatext/mediatext.h"
#include "sipimlib.h"

namespace korv::ipphone {

namespace fs = std::filesystem;

static_assert(KORV_GRP_SIPIM_MESSAGE_MAX <= KORV_SIPIM_BODY_MAX, "a group's message fits one MESSAGE");

namespace {
// How Message.log names the text of an instant message.
constexpr std::string_view kImField = "SIPインスタントメッセージ";
}  // namespace

bool IpmnGetToIMAddr(ThreadEntry& e, std::string& address) {
  static const char* const me = "IpmnGetToIMAddr";
  KorvMrb& m = e.req;
  m.mrb_rcode = KORV_MRB_RC_FAIL;
  address.clear();
  KorUserProperty& u = *e.prop;
  std::memset(&u, 0, sizeof u);
  if (!MrbDestGiven(m) || m.mrb_ns_status != kDestUser) {
    m.mrb_result = 8;
    return false;
  }
  // The member's name whole: the block's field holds 20 bytes of it.
  const std::string user = e.user.empty() ? MrbUserName(m) : e.user;
  if (!KORGetUserTelProperty(user.c_str(), &u)) {
    Log("%s:KORGetUserTelProperty() error.%d", me, errno);
    m.mrb_result = 8;
    std::snprintf(u.UserName, sizeof u.UserName, "%s", user.c_str());
    return false;
  }
  int index = MrbTelIndex(m);
  if (index < 0 || index > 3) {
    index = 3;
    for (int i = 0; i < 4; ++i)
      if (u.Telephone[i][0]) {
        index = i;
        break;
      }
    MrbTelIndex(m) = index;
  }
  address = u.Telephone[index];
  if (address.empty()) {
    m.mrb_result = 8;
    return false;
  }
  m.mrb_rcode = KORV_MRB_RC_OK;
  return true;
}

int GetSipImCharType() {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA", k) !=
      korv::reg::Status::Ok)
    return KORV_SIPIM_TEXT_ANSI;
  uint32_t v = 0;
  const korv::reg::Status st = k->GetDword("SipImCharType", v);
  if (st != korv::reg::Status::Ok) {
    if (st != korv::reg::Status::NotFound) Log("ReqQueryValueEx(IMCHARTYPE) error. (LE:%d)", static_cast<int>(st));
    return KORV_SIPIM_TEXT_ANSI;
  }
  return v == 1 ? 0 : KORV_SIPIM_TEXT_ANSI;
}

int ConvSipIMError(int code) {
  switch (code) {
    case 1000: return 7;
    case 1001: return 1;
    case 1006: return 6;
    case 1007: return kImResultNoServer;
    default: return code;
  }
}

void SaveImMessageForDebug(const ThreadEntry& e, const std::string& text) {
  std::unique_ptr<korv::reg::Key> k;
  uint32_t on = 0;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Config\\DebugSettings", k) !=
          korv::reg::Status::Ok ||
      k->GetDword("~SaveImMessage", on) != korv::reg::Status::Ok || on == 0)
    return;
  std::string templ = (fs::path(InstFile("temp")) / "ImdXXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) return;
  const time_t now = time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char head[512];
  std::snprintf(head, sizeof head, "[%04d/%02d/%02d %02d:%02d:%02d] [%lu] ID=<%d> ADDR=[%s]\r\n", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, e.threadId,
                e.group ? e.group->req.mrb_nstkid : e.req.mrb_nstkid, e.dest.c_str());
  const std::string out = korv::codec::StoredText(std::string(head) + "----- 送信メッセージ -----\r\n" + text);
  const bool ok = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
  ::close(fd);
  if (!ok) {
    ::unlink(buf.data());
    return;
  }
  Log("Save IM Message Information for Debugging. File=[%s]", buf.data());
}

int IpmnIMsgThreadMain(ThreadEntry& e) {
  static const char* const me = "IpmnIMsgThreadMain";
  int result = -1;
  e.req.mrb_rcode = KORV_MRB_RC_FAIL;
  Log("%s: start. ID=<%d> szTelNo=[%s]", me, e.req.mrb_nstkid, e.dest.c_str());
  auto info = std::unique_ptr<NotifyInfo>(new (std::nothrow) NotifyInfo);
  e.info = info.get();
  int err = 0;
  if (!info) {
    Log("%s:calloc(IPMNNOTIFYINFO) error. errno=%d", me, errno);
    result = 1;
  } else if (IpmnMakeNstk(e), !IpmnIMsgLetterConvert(e, &err)) {
    result = err;
  } else {
    const int kind = GetSipImCharType();
    SipAddress addr{};
    if (const int rc = Korv_SipIM_StringToAddr(e.dest.c_str(), 0, &addr); rc != 0) {
      Log("%s: Korv_SipIM_StringToAddr(%s) error. Ret=%d", me, e.dest.c_str(), rc);
      result = rc == 1004 ? 5 : 4;
    } else {
      SaveImMessageForDebug(e, info->imText);
      // SIP IM carries UTF-8: the text goes whole. Only a site that set the
      // Shift_JIS charset gets CP932, a character it lacks as the mark. A
      // text its variables or file made longer than a MESSAGE carries is
      // cut here, at a character; Message.log says either.
      const int32_t number = e.group ? e.group->req.mrb_nstkid : e.req.mrb_nstkid;
      std::string text = info->imText;
      int sendKind = KORV_SIPIM_TEXT_UTF8;
      if (kind != KORV_SIPIM_TEXT_ANSI) {
        text = korv::mediatext::ToCp932(info->imText, number, kImField);
        sendKind = kind;
      }
      text = korv::mediatext::CutToBytes(text, sendKind == KORV_SIPIM_TEXT_UTF8, KORV_GRP_SIPIM_MESSAGE_MAX, number,
                                         kImField);
      const int sent = Korv_SipIM_SendMessage(Svc().im, &addr, nullptr, text.c_str(), sendKind);
      if (sent != 0) {
        Log("%s: Korv_SipIM_SendMessage(%s) error. Ret=%d", me, e.dest.c_str(), sent);
        result = ConvSipIMError(sent);
      } else {
        Log("%s: Korv_SipIM_SendMessage(%s) successful.", me, e.dest.c_str());
        result = 0;
        e.req.mrb_rcode = KORV_MRB_RC_OK;
      }
    }
  }
  e.req.mrb_result = result;
  e.info = nullptr;
  info.reset();
  Log("%s: ended. ID=<%d> szTelNo=[%s]", me, e.req.mrb_nstkid, e.dest.c_str());
  IpmnReplyEndNotify(e);
  return result;
}

}  // namespace korv::ipphone
