#include "dialreqlib.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kobjlib.h"
#include "logcore.h"
#include "strcipher.h"
#include "korv/codec.h"
#include "korv/pipe.h"
#include "korv/process.h"

namespace {

constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kSendTimeoutMs = 10000;
// How long the service may take to store a request it has taken.
constexpr uint32_t kReceiptTimeoutMs = 60000;

// Whether the files of the last refused request may be deleted: false once a
// record may have reached the service.
thread_local bool t_canDelete = true;

// With receipts deferred (KorvDialReqDeferReceipts), the connection of the last
// record sent whose receipt has not been read yet.
thread_local bool t_defer = false;
thread_local std::unique_ptr<korv::PipeConnection> t_pending;

// The connection this thread keeps to the service: made by its first record
// (or KorvDialReqConnectAhead) and used for the records after it. The
// service closes a connection that has carried no record for 10 s, so one
// idle for half that is not used again: it might be closed just as a record
// goes out. A forked child does not use its parent's.
thread_local std::unique_ptr<korv::PipeConnection> t_kept;
thread_local std::chrono::steady_clock::time_point t_keptAt;
thread_local pid_t t_keptPid = 0;
// The kept connection was found fit by KorvDialReqReadyAhead since it was
// kept: the send takes it without looking again. A service that closed it
// meanwhile fails the send with nothing taken, which connects anew.
thread_local bool t_keptReady = false;
constexpr auto kKeptFresh = std::chrono::seconds(5);
constexpr uint32_t kAheadConnectTimeoutMs = 1000;

void Keep(std::unique_ptr<korv::PipeConnection> conn) {
  t_keptReady = false;
  t_kept = std::move(conn);
  t_keptAt = std::chrono::steady_clock::now();
  t_keptPid = korv::OwnPid();
}

// The kept connection, if it is still fit to carry a record: young, of this
// process, and with nothing waiting on it (the service closes it when it
// goes away or drops it).
std::unique_ptr<korv::PipeConnection> TakeKept() {
  std::unique_ptr<korv::PipeConnection> conn = std::move(t_kept);
  const bool ready = t_keptReady;
  t_keptReady = false;
  if (!conn || t_keptPid != korv::OwnPid() || std::chrono::steady_clock::now() - t_keptAt >= kKeptFresh) return nullptr;
  if (ready) return conn;
  size_t size = 0;
  if (conn->PeekRecordSize(&size, 0) != korv::PipeStatus::Timeout) return nullptr;
  return conn;
}

// Reads the receipt of a record sent over conn: 0 once the service has it on disk.
uint32_t AwaitReceipt(korv::PipeConnection& conn, int32_t* number = nullptr) {
  KorvReqReceipt receipt{};
  size_t got = 0;
  korv::PipeStatus st = conn.Recv(&receipt, sizeof receipt, &got, kReceiptTimeoutMs);
  if (st != korv::PipeStatus::Ok || got != sizeof receipt) return KORV_DIALREQ_E_WRITE;
  if (std::memcmp(receipt.magic, KORV_REQ_REFUSED_MAGIC, 4) == 0) return KORV_DIALREQ_E_REFUSED;
  if (std::memcmp(receipt.magic, KORV_REQ_NOTREADY_MAGIC, 4) == 0) return KORV_DIALREQ_E_NOTREADY;
  if (std::memcmp(receipt.magic, KORV_REQ_NONET_MAGIC, 4) == 0) {
    if (number) *number = receipt.nstkid;
    return KORV_DIALREQ_E_NONET;
  }
  if (std::memcmp(receipt.magic, KORV_REQ_RECEIPT_MAGIC, 4) != 0) return KORV_DIALREQ_E_WRITE;
  if (number) *number = receipt.nstkid;
  return 0;
}

// The fields of the record being built whose text was cut to its field
// (or was no UTF-8, read as CP932); named in
// Message.log once the service has the request, under the number it is
// stored with.
struct Noted {
  std::string field;
  size_t limit = 0;  // 0: read as CP932, not cut
};
thread_local std::vector<Noted> t_noted;
// The same for the record whose receipt is still owed.
thread_local std::vector<Noted> t_pendingNoted;
thread_local int32_t t_pendingNumber = 0;
// The group and net of that record, and the records of this thread the
// service stored without holding their net (said by a deferred receipt).
thread_local std::string t_pendingGroup;
thread_local int32_t t_pendingNet = 0;
thread_local std::vector<std::pair<std::string, int32_t>> t_notHeld;

void LogNoted(int32_t number, const std::vector<Noted>& fields) {
  if (fields.empty()) return;
  KorvLogHandle log = LogOpen("Message", nullptr);
  if (!log) return;
  for (const Noted& f : fields)
    LogPut(log, (f.limit == 0 ? korv::records::FieldReadAsCp932Notice(number, f.field)
                              : korv::records::FieldCutNotice(number, f.field, f.limit))
                    .c_str());
  LogClose(log);
}

// The receipt still owed for an earlier record comes first; its connection
// is kept once the receipt is read.
uint32_t SettlePending() {
  if (!t_pending) return 0;
  std::unique_ptr<korv::PipeConnection> conn = std::move(t_pending);
  int32_t number = t_pendingNumber;
  const uint32_t err = AwaitReceipt(*conn, &number);
  if (err == 0 || err == KORV_DIALREQ_E_REFUSED || err == KORV_DIALREQ_E_NONET || err == KORV_DIALREQ_E_NOTREADY)
    Keep(std::move(conn));
  if (err == 0 || err == KORV_DIALREQ_E_NONET) LogNoted(number, t_pendingNoted);
  t_pendingNoted.clear();
  // Stored all the same: the next record goes; the caller asks for these.
  if (err == KORV_DIALREQ_E_NONET) {
    t_notHeld.emplace_back(t_pendingGroup, t_pendingNet);
    return 0;
  }
  return err;
}

// A text of the request (a message, user information ...) into its field:
// one longer than the field is cut at a character and named in Message.log
// once the service has the request.
template <size_t N, size_t L>
bool SetText(korv::records::TextField<N, L>& field, const char* utf8, const char* name, size_t limit = L) {
  const korv::records::FieldPut put = korv::records::SetFieldText(field, utf8 ? utf8 : "", limit);
  if (put.readAsCp932) t_noted.push_back({name, 0});
  if (put.cut) t_noted.push_back({name, std::min(limit, L)});
  return true;
}

// A name (a file, an address, a number, a user ...) whole into its field:
// false (the request is refused) when its stored form does not fit; a name
// is never cut or changed.
template <size_t N, size_t L>
bool SetName(korv::records::TextField<N, L>& field, const char* utf8, size_t limit = L) {
  return korv::records::SetFieldName(field, utf8 ? utf8 : "", limit);
}

bool Is(const char* key, const char* name) { return std::strcmp(key, name) == 0; }

// The texts whose field holds either a text or file names, by the type the
// request gives it (which may come after the text): written once the types
// are known.
struct TypedTexts {
  const char* bell = nullptr;
  const char* voice = nullptr;
  const char* userInfo = nullptr;
  const char* webImage = nullptr;
  const char* board1 = nullptr;
  const char* board2 = nullptr;
  const char* im = nullptr;
};

// Fills one named value into the record.
bool ApplyPair(KorvNrb& nrb, const KorvRequestPair& p, bool& contents, TypedTexts& typed) {
  if (!p.key) return false;
  KorNotifyContents& c = nrb.nrb_contents;
  const char* t = p.text;
  const int32_t n = p.number;
  auto later = [&](const char*& slot) {
    contents = true;
    slot = t ? t : "";
    return true;
  };
  auto name = [&](auto& field) {
    contents = true;
    return SetName(field, t);
  };
  const char* k = p.key;
  if (Is(k, "NotifyNumber")) { nrb.nrb_nstkid = n; return true; }
  if (Is(k, "DelFile")) { nrb.nrb_delfiles = n; return true; }
  if (Is(k, "NetParallel")) { nrb.nrb_parallel = n; return true; }
  if (Is(k, "NetRandom")) { nrb.nrb_value8 = n; return true; }
  if (Is(k, "MaxNotifyToTel")) { nrb.nrb_parcount = n; return true; }
  if (Is(k, "NetGrpId")) return SetName(nrb.nrb_groupid, t, 3);
  if (Is(k, "NotifySpecifyTime")) { nrb.nrb_spectime = n; return true; }
  if (Is(k, "NotifyPriorty")) { nrb.nrb_ap = n; return true; }
  if (Is(k, "SendOnly")) { nrb.nrb_value4 = n; return true; }
  if (Is(k, "BellMessage")) return later(typed.bell);
  if (Is(k, "BellMessageType")) { c.BellMessageType = n; return true; }
  if (Is(k, "Voice")) return later(typed.voice);
  if (Is(k, "VoiceType")) { c.VoiceType = n; return true; }
  if (Is(k, "MailFile")) return name(c.MailFile);
  if (Is(k, "MailAtach")) return name(c.MailAtach);
  if (Is(k, "FaxFile")) return name(c.FaxFile);
  if (Is(k, "NotifyId")) return name(c.NotifyId);
  if (Is(k, "NodeName")) return name(c.NodeName);
  if (Is(k, "UserInfoType")) { c.UserInfoType = n; return true; }
  if (Is(k, "UserInfo")) return later(typed.userInfo);
  if (Is(k, "WebFile")) return name(c.WebFile);
  if (Is(k, "WebImageType")) { c.WebImageType = n; return true; }
  if (Is(k, "WebImageInfo")) return later(typed.webImage);
  if (Is(k, "WebAutoRead")) { c.WebAutoRead = n; return true; }
  if (Is(k, "WebImageLocate")) { c.WebImageLocate = n; return true; }
  if (Is(k, "AffixFile")) return name(c.AffixFile);
  if (Is(k, "BoardMsgType1")) { c.BoardMsgType1 = n; return true; }
  if (Is(k, "BoardMsg1")) return later(typed.board1);
  if (Is(k, "BoardMsgType2")) { c.BoardMsgType2 = n; return true; }
  if (Is(k, "BoardMsg2")) return later(typed.board2);
  if (Is(k, "DesktopMessengerFile")) return name(c.DesktopMessengerFile);
  if (Is(k, "DesktopWAVFile")) return name(c.DesktopWavFile);
  if (Is(k, "DesktopTalkMsgFile")) return name(c.DesktopTalkFile);
  if (Is(k, "DesktopCaptureFile")) return name(c.DesktopCaptureFile);
  if (Is(k, "DesktopPlampMsgFile")) return name(c.DesktopPlampMsgFile);
  if (std::strncmp(k, "DesktopFrameFile", 16) == 0 && k[16] >= '1' && k[16] <= '8' && k[17] == '\0')
    return name(c.DesktopFrameFile[k[16] - '1']);
  if (Is(k, "MailConfirm")) { c.MailConfirm = n; contents = true; return true; }
  if (Is(k, "MailConfirmWeb")) { c.MailConfirmWeb = n; contents = true; return true; }
  if (Is(k, "MailConfirmAddr")) return name(c.MailConfirmAddr);
  if (Is(k, "MailPriority")) { c.MailPriority = n; contents = true; return true; }
  if (Is(k, "NoToAddrMailHead")) { c.NoToAddrMailHead = n; contents = true; return true; }
  if (Is(k, "NotUseSch")) { c.NotUseSch = n; contents = true; return true; }
  if (Is(k, "UseDialcmdEnv")) { c.UseDialcmdEnv = n; contents = true; return true; }
  if (Is(k, "DialcmdEnvFile")) return name(c.DialcmdEnvFile);
  if (Is(k, "ImMessageType")) { c.ImMsgType = n; contents = true; return true; }
  if (Is(k, "ImMessage")) return later(typed.im);
  if (Is(k, "ArbitraryVarFile")) return name(c.ArbitraryVarFile);
  if (Is(k, "SpeakLang")) return name(c.SpeakLang);
  return false;
}

// A field that names files (by its type) takes them whole or refuses the
// request; a text is cut to the field.
template <size_t N, size_t L>
bool PutTyped(korv::records::TextField<N, L>& field, const char* value, bool namesFiles, const char* key) {
  if (!value) return true;
  return namesFiles ? SetName(field, value) : SetText(field, value, key);
}

bool ApplyTyped(KorNotifyContents& c, const TypedTexts& t) {
  return PutTyped(c.BellMessage, t.bell, c.BellMessageType == 0, "BellMessage") &&
         PutTyped(c.Voice, t.voice, c.VoiceType == 0, "Voice") &&
         PutTyped(c.UserInfo, t.userInfo, c.UserInfoType == 1, "UserInfo") &&
         PutTyped(c.WebImageInfo, t.webImage, c.WebImageType == 1 || c.WebImageType == 2, "WebImageInfo") &&
         PutTyped(c.BoardMsg1, t.board1, c.BoardMsgType1 == 1, "BoardMsg1") &&
         PutTyped(c.BoardMsg2, t.board2, c.BoardMsgType2 == 1, "BoardMsg2") &&
         PutTyped(c.ImMessage, t.im, c.ImMsgType == 0, "ImMessage");
}

struct Fail {
  uint32_t code;
};

int Finish(uint32_t err) {
  KorvSetLastError(err);
  return err == 0 ? 1 : 0;
}

// Sends the record; for a parallel request of kind 2 waits for the answer.
uint32_t DeliverRecord(KorvNrb& nrb, int32_t& number, bool& taken);

// Sends the record; once the service has it, Message.log names each field
// whose text was cut to the field.
uint32_t Deliver(KorvNrb& nrb) {
  std::vector<Noted> noted = std::move(t_noted);
  t_noted.clear();
  int32_t number = nrb.nrb_nstkid;
  bool taken = false;  // the service has it (a parallel request's answer may still fail)
  const uint32_t err = DeliverRecord(nrb, number, taken);
  if (!taken || noted.empty()) return err;
  if (err == 0 && t_pending) {
    // Its receipt, with the number it is stored under, is still owed.
    t_pendingNoted = std::move(noted);
    t_pendingNumber = number;
  } else {
    LogNoted(number, noted);
  }
  return err;
}

uint32_t DeliverRecord(KorvNrb& nrb, int32_t& number, bool& taken) {
  if (uint32_t err = SettlePending(); err != 0) return err;
  t_canDelete = true;
  std::unique_ptr<korv::PipeServer> reply;
  if (nrb.nrb_parallel == 2) {
    nrb.nrb_reqid = static_cast<int32_t>(korv::OwnPid());
    std::string name = KORV_NRB_REPLY_PIPE_PREFIX + std::to_string(nrb.nrb_reqid);
    reply = korv::PipeServer::Create(name, KORV_NRB_SIZE);
    if (!reply) return KORV_DIALREQ_E_REPLY;
  }
  korv::PipeError perr;
  auto conn = TakeKept();
  const bool kept = conn != nullptr;
  if (!conn) conn = korv::PipeConnect(KORV_NRB_PIPE_NAME, kConnectTimeoutMs, &perr, KORV_NRB_SIZE);
  if (!conn) return KORV_DIALREQ_E_NOSERVICE;
  t_canDelete = false;
  korv::PipeStatus st = conn->Send(&nrb, sizeof nrb, kSendTimeoutMs);
  if (kept && st == korv::PipeStatus::BrokenPipe) {
    // The service closed the kept connection since (it restarted, say):
    // nothing of the record went over it; connect again as usual.
    conn = korv::PipeConnect(KORV_NRB_PIPE_NAME, kConnectTimeoutMs, &perr, KORV_NRB_SIZE);
    if (!conn) {
      t_canDelete = true;
      return KORV_DIALREQ_E_NOSERVICE;
    }
    st = conn->Send(&nrb, sizeof nrb, kSendTimeoutMs);
  }
  if (st == korv::PipeStatus::Timeout || st == korv::PipeStatus::BrokenPipe) {
    // Nothing of the record was taken.
    t_canDelete = true;
    return KORV_DIALREQ_E_NOSERVICE;
  }
  if (st != korv::PipeStatus::Ok) return KORV_DIALREQ_E_WRITE;
  // Success means stored: a service that sends receipts sends one once the
  // request is synced to disk (it may wait while the service is busy).
  if (conn->PeerSendsReceipts()) {
    if (t_defer && !reply) {
      t_pending = std::move(conn);
      t_pendingGroup = korv::records::FieldText(nrb.nrb_groupid);
      t_pendingNet = nrb.nrb_netid;
      taken = true;  // named once its receipt comes
      return 0;
    }
    const uint32_t err = AwaitReceipt(*conn, &number);
    // A refusal is the service's answer too: the connection serves on.
    if (err == 0 || err == KORV_DIALREQ_E_REFUSED || err == KORV_DIALREQ_E_NONET || err == KORV_DIALREQ_E_NOTREADY)
    Keep(std::move(conn));
    if (err == KORV_DIALREQ_E_NONET) taken = true;  // stored all the same
    if (err != 0) return err;
  }
  conn.reset();
  taken = true;
  if (!reply) return 0;

  // The answer comes when the parallel request ends; it may take long, so
  // wait as long as the service is there.
  for (;;) {
    korv::PipeError aerr;
    auto in = reply->Accept(1000, &aerr);
    if (!in) {
      if (aerr.status == korv::PipeStatus::Timeout) {
        if (!korv::PipeExists(KORV_NRB_PIPE_NAME)) return KORV_DIALREQ_E_REPLY;
        continue;
      }
      return KORV_DIALREQ_E_REPLY;
    }
    KorvNrbAnswer answer{};
    size_t got = 0;
    korv::PipeStatus rs = in->Recv(&answer, sizeof answer, &got, 10000);
    if (rs != korv::PipeStatus::Ok || got != sizeof answer) return KORV_DIALREQ_E_REPLY;
    switch (answer.code) {
      case KORV_NRB_ANSWER_DONE:
      case KORV_NRB_ANSWER_CANCELLED_DONE:
        return 0;
      case KORV_NRB_ANSWER_SHORT_MODEMS:
      case KORV_NRB_ANSWER_SHORT:
        return KORV_DIALREQ_E_SHORT;
      default:
        return KORV_DIALREQ_E_CANCELLED;
    }
  }
}

int Send(int kind, const char* dest, const char* dest2, int32_t n1, int32_t n2, int count,
         const KorvRequestPair* pairs) {
  auto nrb = std::make_unique<KorvNrb>();
  uint32_t err = KorvDialReqBuild(nrb.get(), kind, dest, dest2, n1, n2, count, pairs);
  if (err != 0) {
    t_canDelete = true;
    return Finish(err);
  }
  return Finish(Deliver(*nrb));
}

}  // namespace

extern "C" uint32_t KorvDialReqBuild(KorvNrb* nrb, int kind, const char* dest, const char* dest2,
                                     int32_t number1, int32_t number2, int count,
                                     const KorvRequestPair* pairs) {
  if (!nrb || count < 0 || (count > 0 && !pairs)) return KORV_DIALREQ_E_BADARG;
  std::memset(nrb, 0, sizeof *nrb);
  t_noted.clear();
  nrb->nrb_type = KORV_NRB_TYPE_NOTIFY;
  nrb->nrb_netid = -1;
  nrb->nrb_spectime = -1;
  KorNotifyContents& c = nrb->nrb_contents;
  c.VMailBox = -1;
  bool contents = false;
  TypedTexts typed;
  for (int i = 0; i < count; ++i)
    if (!ApplyPair(*nrb, pairs[i], contents, typed)) return KORV_DIALREQ_E_BADARG;
  if (!ApplyTyped(c, typed)) return KORV_DIALREQ_E_BADARG;
  if (nrb->nrb_delfiles) {
    c.BellMessageTemp = c.VoiceTemp = c.MailFileTemp = c.MailAtachTemp = c.FaxFileTemp = 1;
  }
  nrb->nrb_hascontents = contents ? 1 : 0;

  KorNotifyDirect& d = nrb->nrb_dest.direct;
  bool ok = true;
  switch (kind) {
    case 1:
      if (number1 < 1 || number1 > 9998) return KORV_DIALREQ_E_BADARG;
      nrb->nrb_netid = number1;
      break;
    case 2:
      nrb->nrb_direct = 1;
      d.Media = KOR_MEDIA_BELL;
      ok = SetName(d.u.Bell.Number, dest) && SetName(d.u.Bell.Corp, dest2);
      break;
    case 3:
    case 4:
      nrb->nrb_direct = 1;
      d.Media = KOR_MEDIA_MSGHARBOR;
      ok = kind == 3 ? SetName(d.u.MsgHarbor.NAddr, dest) : SetName(d.u.MsgHarbor.LineNum, dest);
      break;
    case 5:
    case 17:
      nrb->nrb_direct = 1;
      d.Media = KOR_MEDIA_TEL;
      d.u.Tel.TelType = kind == 5 ? 1 : number1;
      ok = SetName(d.u.Tel.Number, dest);
      break;
    case 6:
      nrb->nrb_direct = 1;
      d.Media = KOR_MEDIA_MAIL;
      ok = SetName(d.u.Mail.Addr, dest);
      break;
    case 7:
    case 9:
      (kind == 7 ? nrb->nrb_byhost : nrb->nrb_byaddr) = 1;
      nrb->nrb_netid = number1;
      ok = SetName(nrb->nrb_hostname, dest) && SetName(nrb->nrb_filter, dest2);
      break;
    case 8:
      nrb->nrb_direct = 1;
      d.Media = KOR_MEDIA_FAX;
      ok = SetName(d.u.Fax.Number, dest);
      break;
    case 15:
      nrb->nrb_type = KORV_NRB_TYPE_INDIRECT;
      nrb->nrb_direct = 1;
      nrb->nrb_dest.indirect.Media = number1;
      nrb->nrb_dest.indirect.MediaIndex = number2;
      ok = dest && *dest && SetName(nrb->nrb_dest.indirect.UserId, dest);
      break;
    case 16:
      nrb->nrb_type = KORV_NRB_TYPE_FILE;
      ok = dest && *dest && SetName(nrb->nrb_dest.path, dest);
      break;
    case 19:
      nrb->nrb_direct = 1;
      d.Media = KOR_MEDIA_WEB;
      break;
    case 18:
      nrb->nrb_direct = 1;
      d.Media = KOR_MEDIA_IPTEL;
      ok = SetName(d.u.IpTel.List, dest);
      break;
    default:
      return KORV_DIALREQ_E_BADARG;
  }
  return ok ? 0 : KORV_DIALREQ_E_BADARG;
}

extern "C" int KorvDialReqNet(int32_t netId, int count, const KorvRequestPair* pairs) {
  return Send(1, nullptr, nullptr, netId, 0, count, pairs);
}
extern "C" int KorvDialReqPager(const char* number, const char* company, int count,
                                const KorvRequestPair* pairs) {
  return Send(2, number, company, 0, 0, count, pairs);
}
extern "C" int KorvDialReqAgentNet(const char* address, int count, const KorvRequestPair* pairs) {
  return Send(3, address, nullptr, 0, 0, count, pairs);
}
extern "C" int KorvDialReqAgent(const char* address, int count, const KorvRequestPair* pairs) {
  return Send(4, address, nullptr, 0, 0, count, pairs);
}
extern "C" int KorvDialReqTel(const char* number, int count, const KorvRequestPair* pairs) {
  return Send(5, number, nullptr, 0, 0, count, pairs);
}
extern "C" int KorvDialReqMail(const char* address, int count, const KorvRequestPair* pairs) {
  return Send(6, address, nullptr, 0, 0, count, pairs);
}
extern "C" int KorvDialReqHost(const char* host, int count, const KorvRequestPair* pairs,
                               int32_t netId, const char* extra) {
  return Send(7, host, extra, netId, 0, count, pairs);
}
extern "C" int KorvDialReqFax(const char* number, int count, const KorvRequestPair* pairs) {
  return Send(8, number, nullptr, 0, 0, count, pairs);
}
extern "C" int KorvDialReqHostAddr(const char* addr, int count, const KorvRequestPair* pairs,
                                   int32_t netId, const char* extra) {
  return Send(9, addr, extra, netId, 0, count, pairs);
}
extern "C" int KORDialToWeb(int count, const KorvRequestPair* pairs) {
  return Send(19, nullptr, nullptr, 0, 0, count, pairs);
}
extern "C" int KorvDialReqCanDeleteFiles(void) { return t_canDelete ? 1 : 0; }
extern "C" void KorvDialReqDeferReceipts(int on) { t_defer = on != 0; }
extern "C" int KorvDialReqTakeNotHeld(char* group, size_t size, int32_t* netId) {
  if (t_notHeld.empty()) return 0;
  const auto [g, n] = t_notHeld.front();
  t_notHeld.erase(t_notHeld.begin());
  if (group && size > 0) {
    const size_t len = std::min(g.size(), size - 1);
    std::memcpy(group, g.data(), len);
    group[len] = '\0';
  }
  if (netId) *netId = n;
  return 1;
}
extern "C" int KorvDialReqAwaitReceipts(void) { return Finish(SettlePending()); }
extern "C" int KorvDialReqConnectAhead(void) {
  // A receipt still owed: its connection is kept once it is read.
  if (t_pending) return 1;
  if (auto conn = TakeKept()) {
    // Still fit: kept as it is, its time unchanged.
    const auto at = t_keptAt;
    Keep(std::move(conn));
    t_keptAt = at;
    return 1;
  }
  // The service's answer is read when the record goes: the caller's work
  // until then overlaps the service's.
  auto conn = korv::PipeConnectAhead(KORV_NRB_PIPE_NAME, kAheadConnectTimeoutMs, nullptr, KORV_NRB_SIZE);
  if (!conn) return 0;
  Keep(std::move(conn));
  return 1;
}
extern "C" int KorvDialReqReadyAhead(void) {
  if (t_pending) return 1;
  const auto at = t_keptAt;
  auto conn = TakeKept();
  if (!conn) return 0;
  Keep(std::move(conn));
  t_keptAt = at;
  t_keptReady = true;
  return 1;
}
extern "C" int KorvDialReqName(const char* name, int medium, int slot, int count,
                               const KorvRequestPair* pairs) {
  return Send(15, name, nullptr, medium, slot, count, pairs);
}
extern "C" int KorvDialReqNif(const char* path, int count, const KorvRequestPair* pairs) {
  return Send(16, path, nullptr, 0, 0, count, pairs);
}
extern "C" int KorvDialReqIpTel(const char* number, int telType, int count,
                                const KorvRequestPair* pairs) {
  return Send(17, number, nullptr, telType, 0, count, pairs);
}
extern "C" int KorvDialReqIpTelList(const char* text, int count, const KorvRequestPair* pairs) {
  return Send(18, text, nullptr, 0, 0, count, pairs);
}

namespace {

int32_t Num(const char* t) { return t ? static_cast<int32_t>(std::strtol(t, nullptr, 10)) : 0; }

int SendDirect(KorvNrb& nrb) {
  nrb.nrb_type = KORV_NRB_TYPE_NOTIFY;
  nrb.nrb_netid = -1;
  nrb.nrb_spectime = -1;
  nrb.nrb_contents.VMailBox = -1;
  nrb.nrb_direct = 1;
  return Finish(Deliver(nrb));
}

}  // namespace

namespace {
int DialPLamp(const char* on, const char* autoOff, const char* interval, const char* relayNo, const char* comNo,
              const char* remote, const char* type, const char* addr, const char* pass, const char* channelNo,
              const char* relayCorp, const char* convType) {
  auto nrb = std::make_unique<KorvNrb>();
  std::memset(nrb.get(), 0, sizeof *nrb);
  t_noted.clear();
  KorNotifyDirect& d = nrb->nrb_dest.direct;
  d.Media = KOR_MEDIA_RELAY;
  auto& r = d.u.Relay;
  r.Action = Num(on);
  r.AutoOff = Num(autoOff);
  r.AutoOffInterval = Num(interval);
  r.ComNo = Num(comNo);
  r.Remote = Num(remote);
  r.LampType = Num(type);
  r.ChannelNo = Num(channelNo);
  r.Corp = Num(relayCorp);
  r.ConvType = Num(convType);
  bool ok = SetName(r.RelayNo, relayNo) && SetName(r.Addr, addr);
  if (ok && pass && *pass) {
    char plain[64] = {};
    ok = DecodeStrEx(pass, plain, sizeof plain) == 0 && SetName(r.Pass, plain);
    std::memset(plain, 0, sizeof plain);
  }
  if (!ok) {
    t_canDelete = true;
    return Finish(KORV_DIALREQ_E_BADARG);
  }
  int result = SendDirect(*nrb);
  r.Pass.clear();
  return result;
}
}  // namespace

extern "C" int KorvDialReqPLamp(const char* on, const char* autoOff, const char* interval, const char* relayNo,
                                const char* comNo, const char* remote, const char* type, const char* addr,
                                const char* pass, const char* channelNo, const char* relayCorp) {
  return DialPLamp(on, autoOff, interval, relayNo, comNo, remote, type, addr, pass, channelNo, relayCorp, nullptr);
}

extern "C" int KorvDialReqPLampV2(const char* on, const char* autoOff, const char* interval, const char* relayNo,
                                  const char* comNo, const char* remote, const char* type, const char* addr,
                                  const char* pass, const char* channelNo, const char* relayCorp,
                                  const char* convType) {
  return DialPLamp(on, autoOff, interval, relayNo, comNo, remote, type, addr, pass, channelNo, relayCorp, convType);
}

extern "C" int KorvDialReqCommand(const char* const* argv) {
  if (!argv || !argv[0] || !*argv[0]) {
    t_canDelete = true;
    return Finish(KORV_DIALREQ_E_BADARG);
  }
  std::string line;
  for (const char* const* a = argv; *a; ++a) {
    if (a != argv) line += ' ';
    line += '"';
    for (const char* c = *a; *c; ++c) {
      if (*c == '"') line += '"';
      line += *c;
    }
    line += '"';
  }
  auto nrb = std::make_unique<KorvNrb>();
  std::memset(nrb.get(), 0, sizeof *nrb);
  t_noted.clear();
  KorNotifyDirect& d = nrb->nrb_dest.direct;
  d.Media = KOR_MEDIA_COMMAND;
  if (!SetName(d.u.Command.Text, line.c_str())) {
    t_canDelete = true;
    return Finish(KORV_DIALREQ_E_BADARG);
  }
  return SendDirect(*nrb);
}

