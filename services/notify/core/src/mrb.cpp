/*
 * Builds and moves the KorvMrb blocks that carry work between the service and its daemons, and
 * makes up results for items the IP telephone service cannot take. The functions that start a new
 * block clear all of it first, so a field they do not set reads as zero. MrbBuildRequest takes its
 * destination through MrbSetNet or one of the ToWire copies and clears the block again when a part
 * is refused. MrbWrite and MrbRead pass a block as one memory image of KORV_MRB_SIZE bytes.
 * IpTelUnavailableResult uses no channel: it appends its result to dm_selfresults.
 */
#include "korvnotify/mrb.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "logcore.h"

namespace korv::notify {

// No field is byte-swapped on its way through a pipe, so a big-endian build would send different
// bytes; it stops here instead.
static_assert(std::endian::native == std::endian::little,
              "request blocks are moved as little-endian memory images");

namespace {

// An empty text passes, so a caller that needs digits must check the length as well, as MrbSetNet
// does.
bool AllDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// The media numbers have gaps: 4 and 8 to 255 belong to no type and give -1, which a caller must
// catch before it stores the result in mrb_type.
int MrbTypeForMedia(int media) {
  switch (media) {
    case 0: return KORV_MRB_TEL;
    case 1: return KORV_MRB_BELL;
    case 2: return KORV_MRB_MAIL;
    case 3: return KORV_MRB_FAX;
    case 5: return KORV_MRB_MSGCATCHER;
    case 6: return KORV_MRB_NEWDESKTOP;
    case 7: return KORV_MRB_AGENT;
    case 256: return KORV_MRB_COMMAND;
    case 257: return KORV_MRB_LAMP;
    case 258: return KORV_MRB_WEB;
    case 259: return KORV_MRB_BOARD;
    case 260: return KORV_MRB_DESKTOP;
    case 261: return KORV_MRB_MAILCONFIRM;
    case 262: return KORV_MRB_MAILGROUP;
    case 263: return KORV_MRB_IPTELGROUP;
    case 264: return KORV_MRB_SIPIMGROUP;
    default: return -1;
  }
}

bool MrbTypeKnown(int type) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 10: case 11: case 12: case 13: case 15:
    case 21: case 22: case 24: case 25: case 26: case 27: case 28: case 29: case 30:
    case 31: case 32: case 34: case 35: case 36: case 37: case 38: case 39: case 40:
    case 41: case 42: case 43: case 44: case 45: case 46: case 47: case 48: case 49:
    case 50: case 51: case 52: case 98: case 99:
      return true;
    default:
      return false;
  }
}

// Two single types and one range with three exceptions. A new type number inside the range counts
// as a request unless it is excluded here too.
bool MrbIsRequestType(int type) {
  return type == KORV_MRB_TEL || type == KORV_MRB_BELL ||
         (type >= KORV_MRB_MSGCATCHER && type <= KORV_MRB_NEWDESKTOP && type != 33 &&
          type != KORV_MRB_MODEM_BADRESULTS && type != KORV_MRB_CALLIN);
}

// Stores the entry number twice, as four-digit text and as a number: 42 becomes "0042" in
// mrb_netid and 42 in mrb_id. The group must be exactly three digits. When the second text is
// refused the first is already in the block, which is why MrbBuildRequest clears everything on
// false.
bool MrbSetNet(KorvMrb& m, std::string_view groupId, int netId) {
  if (groupId.size() != 3 || !AllDigits(groupId) || netId < 1 || netId > 9998) return false;
  char net[8];
  std::snprintf(net, sizeof net, "%04d", netId);
  if (!records::SetFieldName(m.mrb_groupid, groupId) || !records::SetFieldName(m.mrb_netid, net)) return false;
  m.mrb_id = netId;
  return true;
}

// Packs both retry counts into one value: the upper half is netRetry + 1, the lower half is retry.
// With netRetry 2 and retry 3 this gives 0x00030003. The added 1 keeps the stamp from being zero
// even for a first attempt, where 0 and 0 give 0x00010000. The masks keep either count from
// spilling into the other half, and the unsigned shift stays defined when it reaches the top bit.
int MrbAttemptStamp(int netRetry, int retry) {
  return static_cast<int>(((static_cast<uint32_t>(netRetry) & 0x7fffu) + 1u) << 16 | (static_cast<uint32_t>(retry) & 0xffffu));
}

// On false the block is all zero, so no half-built request is left in it. The pointers in r are
// only read during the call.
bool MrbBuildRequest(KorvMrb& m, const MrbRequest& r) {
  std::memset(&m, 0, sizeof m);
  auto fail = [&] {
    std::memset(&m, 0, sizeof m);
    return false;
  };
  m.mrb_type = r.type;
  m.mrb_ns_status = r.nsStatus;
  // Tells the reader whether mrb_notifyinfo was filled; without contents that part stays zero.
  m.mrb_addinfo = r.contents ? 1 : 0;
  m.mrb_direct = r.direct;
  m.mrb_value3 = r.value3;
  m.mrb_value4 = r.value4;
  if (r.contents && !ContentsToWire(*r.contents, m.mrb_notifyinfo)) return fail();
  m.mrb_nstkid = r.nstkid;
  m.mrb_nsseq = r.nsseq;
  m.mrb_ap = r.ap;
  m.mrb_nstktime = static_cast<int32_t>(r.nstktime);  // 32-bit on the wire
  m.mrb_nstkrealcnt = r.nstkrealcnt;
  m.mrb_dialerr = 0;
  m.mrb_arg = r.attempt;
  // mrb_dest holds a direct or an indirect destination, and nsStatus tells the reader which one. A
  // missing destination pointer or any other status makes the build fail.
  switch (r.nsStatus) {
    case KORV_MRB_DEST_NET:
      if (!MrbSetNet(m, r.groupId, r.netId)) return fail();
      m.mrb_entryno = r.entryNo;
      m.mrb_mediaindex = r.mediaIndex;
      break;
    case KORV_MRB_DEST_DIRECT:
      if (!r.directDest || !DirectToWire(*r.directDest, m.mrb_dest.direct)) return fail();
      break;
    case KORV_MRB_DEST_INDIRECT:
      if (!r.indirectDest || !IndirectToWire(*r.indirectDest, m.mrb_dest.indirect)) return fail();
      break;
    default:
      return fail();
  }
  return true;
}

// The count in a filled notice is a fixed 1, not the number of entries; the empty notice leaves it
// at 0.
void MrbBuildStackNotice(KorvMrb& m, bool filled) {
  std::memset(&m, 0, sizeof m);
  m.mrb_type = filled ? KORV_MRB_STACK_FILLED : KORV_MRB_STACK_EMPTY;
  if (filled) m.mrb_nstkrealcnt = 1;
}

void MrbBuildVoiceStart(KorvMrb& m) {
  std::memset(&m, 0, sizeof m);
  m.mrb_type = KORV_MRB_VOICE_START;
}

// The id of the request travels in mrb_arg, beside the command text.
void MrbBuildAtCommand(KorvMrb& m, const KorvCrb& crb) {
  std::memset(&m, 0, sizeof m);
  m.mrb_type = KORV_MRB_ATCOMMAND;
  m.mrb_arg = crb.crb_reqid;
  (void)records::SetFieldText(m.mrb_text.text, records::ArrayText(crb.crb_attext));
}

// Does not clear the block, unlike the builders above: fields not named here keep what they held,
// so a request block can be turned into its own answer.
void MrbAnswerStackRequest(KorvMrb& m, int written, int nstkrealcnt) {
  m.mrb_type = KORV_MRB_STACKREQ;
  m.mrb_rcode = written;
  m.mrb_nstkrealcnt = nstkrealcnt;
  m.mrb_dialerr = 0;
}

void MrbSetText(KorvMrb& m, std::string_view utf8) { (void)records::SetFieldText(m.mrb_text.text, utf8); }
std::string MrbText(const KorvMrb& m) { return records::FieldText(m.mrb_text.text); }
std::string MrbCallerNumber(const KorvMrb& m) { return records::FieldText(m.mrb_text.callin.caller); }
std::string MrbCallinReason(const KorvMrb& m) { return records::FieldText(m.mrb_text.callin.reason); }
std::string MrbMailConfirmSender(const KorvMrb& m) {
  // A message text that stands whole fills the user field to its end and
  // runs on into the second text.
  const auto& c = m.mrb_text.callin;
  // A caller field without a terminating zero means one long text lies across both fields. This
  // has to be tested before the two are read apart, or that text would be split by a "/".
  if (records::StoredFieldBytes(c.caller).size() == sizeof c.caller) return MrbText(m);
  // Two separate texts "abc" and "def" give "abc/def"; with an empty second text the result is
  // just "abc".
  const std::string first = MrbCallerNumber(m), second = MrbCallinReason(m);
  return second.empty() ? first : first + "/" + second;
}
std::string MrbGroupId(const KorvMrb& m) { return records::FieldText(m.mrb_groupid); }
std::string MrbNetId(const KorvMrb& m) { return records::FieldText(m.mrb_netid); }

std::array<uint8_t, KORV_MRB_SIZE> MrbToBytes(const KorvMrb& m) {
  std::array<uint8_t, KORV_MRB_SIZE> out;
  std::memcpy(out.data(), &m, KORV_MRB_SIZE);
  return out;
}

// Only an exact block length is taken, and m is left untouched otherwise. The type inside is not
// looked at here; MrbTypeKnown answers that.
bool MrbFromBytes(std::span<const uint8_t> bytes, KorvMrb& m) {
  if (bytes.size() != KORV_MRB_SIZE) return false;
  std::memcpy(&m, bytes.data(), KORV_MRB_SIZE);
  return true;
}

// The reader is passed in, so the same rule works on any source of settings. It must return an
// empty text for a missing value. DevType "2" is enough alone; otherwise one non-empty server
// address decides.
bool IpPhoneSetUpIn(const std::function<std::string(const char* key, const char* value)>& read) {
  if (read("Setting\\IPPhone", "DevType") == "2") return true;
  for (const auto& [key, value] : {std::pair{"Setting\\IPPhone\\SipUA", "SipOwnServerAddr"},
                                   std::pair{"Setting\\IPPhone\\SipUA", "SipIcomServerAddr"},
                                   std::pair{"Setting\\IPPhone\\SipUA\\ServerInfo1", "ServerAddr"}})
    if (!read(key, value).empty()) return true;
  return false;
}

namespace {
// What the registry holds now (the service's settings file holds what it
// held at the start).
bool IpPhoneSetUpNow() {
  return IpPhoneSetUpIn([](const char* key, const char* value) {
    std::unique_ptr<korv::reg::Key> k;
    std::string text;
    if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\" + key, k) != korv::reg::Status::Ok) return text;
    uint32_t dword = 0;
    // A value stored as a number is turned into decimal text, so a DevType of 2 matches the "2"
    // that IpPhoneSetUpIn compares with, whichever way it is stored.
    if (k->GetString(value, text) != korv::reg::Status::Ok && k->GetDword(value, dword) == korv::reg::Status::Ok)
      text = std::to_string(dword);
    return text;
  });
}
}  // namespace

// The result starts as a copy of the request, so it keeps the entry's id, type and destination and
// can be matched to its entry like an answer from the pipe.
void IpTelUnavailableResult(DmState& st, const KorvMrb& m, const char* fn) {
  KorvMrb r = m;
  r.mrb_rcode = KORV_MRB_RC_FAIL;
  // Tested before the instant message case, so that once a server has been set up such an item
  // also reports the needed restart and not a missing server. The registry is read only when
  // dm_iptel_unset is set.
  if (st.dm_iptel_unset && IpPhoneSetUpNow()) {
    // Set up since the start, which alone decides whether the IP telephone
    // service runs: the item says so, and that a restart takes it.
    LogPrintf(st.dm_log, "%s:a SIP server was set up after the start; ipphonesvc.exe starts with the next start. "
                         "id=<%d> type=%d.", fn, m.mrb_nstkid, m.mrb_type);
    r.mrb_result = KORV_MRB_RES_IPTEL_NOT_STARTED;
    r.mrb_dialerr = 0;
  } else if (st.dm_iptel_unset && m.mrb_type == KORV_MRB_SIPIMGROUP) {
    // An instant message needs a SIP server, and none is set up: said as
    // the IP telephone service says it.
    LogPrintf(st.dm_log, "%s:no SIP server is set up. id=<%d> type=%d.", fn, m.mrb_nstkid, m.mrb_type);
    r.mrb_result = KORV_MRB_RES_IM_NO_SERVER;
    r.mrb_dialerr = 0;
  } else {
    // The only branch that sets mrb_dialerr; the two above clear it because they name a missing
    // set-up, not a failed dial.
    LogPrintf(st.dm_log, "%s:ipphonesvc.exe is not running. id=<%d> type=%d: dial error.", fn, m.mrb_nstkid,
              m.mrb_type);
    r.mrb_result = 203;  // sending failed
    r.mrb_dialerr = 1;
  }
  st.dm_selfresults.push_back(r);
}

// A short write counts as a failure, since the reader expects whole blocks.
int MrbWrite(int channel, const KorvMrb& m) {
  return KOR_SIM_WRITE(channel, &m, KORV_MRB_SIZE) == KORV_MRB_SIZE ? 0 : -1;
}

// Reads into a local block first, so m keeps its former content when the read fails or comes up
// short.
int MrbRead(int channel, KorvMrb& m) {
  KorvMrb tmp;
  if (KOR_SIM_READ(channel, &tmp, KORV_MRB_SIZE) != KORV_MRB_SIZE) return -1;
  std::memcpy(&m, &tmp, sizeof m);
  return 0;
}

// The structure in memory is already the wire form, so this copy cannot fail; the bool result lets
// MrbBuildRequest check all its parts in the same way. The same holds for the direct and indirect
// copies below. As memcpy is used, in and out must be different objects.
bool ContentsToWire(const KorNotifyContents& in, KorNotifyContents& out) {
  std::memcpy(&out, &in, sizeof out);
  return true;
}
void ContentsFromWire(const KorNotifyContents& in, KorNotifyContents& out) { std::memcpy(&out, &in, sizeof out); }
bool DirectToWire(const KorNotifyDirect& in, KorNotifyDirect& out) {
  std::memcpy(&out, &in, sizeof out);
  return true;
}
void DirectFromWire(const KorNotifyDirect& in, KorNotifyDirect& out) { std::memcpy(&out, &in, sizeof out); }
bool IndirectToWire(const KorNotifyIndirect& in, KorNotifyIndirect& out) {
  std::memcpy(&out, &in, sizeof out);
  return true;
}
void IndirectFromWire(const KorNotifyIndirect& in, KorNotifyIndirect& out) { std::memcpy(&out, &in, sizeof out); }

}  // namespace korv::notify
