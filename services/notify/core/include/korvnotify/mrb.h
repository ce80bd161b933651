// Building, moving and reading request blocks (KorvMrb) between the service
// and the line daemons. Their texts are in the record fields' stored form
// (korvrecords/textfield.h), read and written through its functions.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "korvrecords/crb.h"
#include "korvnotify/state.h"
#include "korvrecords/mrb.h"
#include "notifystacklib.h"

namespace korv::notify {

// Block type of a net or direct item by its media kind (telephone gives 1;
// the dispatch turns it into 34 or 43 by the chosen line); -1 when the media
// kind is not sent.
int MrbTypeForMedia(int media);
// True for every block type of the request block table.
bool MrbTypeKnown(int type);
// True for the notification request types (1, 2, 28 to 49 but 35 and 38).
bool MrbIsRequestType(int type);

// What a notification request carries. Texts are UTF-8.
struct MrbRequest {
  int type = 0;
  int nsStatus = KORV_MRB_DEST_NET;       // 1 net entry, 7 direct, 8 indirect
  const KorNotifyContents* contents = nullptr;  // null: mrb_addinfo 0
  int direct = 0;
  int value3 = 0;
  int value4 = 0;
  int nstkid = 0;
  int nsseq = 0;
  int ap = 3;
  int64_t nstktime = 0;
  int nstkrealcnt = 0;
  // The attempt on the destination (mrb_arg): the same for a block sent
  // again after a restart, another for every new attempt; 0 = none.
  int attempt = 0;
  // Net entry.
  std::string groupId;   // three digits
  int netId = 0;         // 1 to 9998
  int entryNo = 0;
  int mediaIndex = 0;
  // Direct (7) or indirect (8) destination.
  const KorNotifyDirect* directDest = nullptr;
  const KorNotifyIndirect* indirectDest = nullptr;
};

// The attempt stamp of a block from the walk position that chose it
// (circuits of the net done, attempts on the item); never 0.
int MrbAttemptStamp(int netRetry, int retry);

// Zeroes the block and fills the request fields. False (block zeroed) when
// a text cannot be held in its field, the group or net ID is malformed, or
// the destination of a kind 7/8 request is missing.
bool MrbBuildRequest(KorvMrb& m, const MrbRequest& r);

// Type 12 (the stack became non-empty, count 1) or 13 (it became empty).
void MrbBuildStackNotice(KorvMrb& m, bool filled);
// Type 26, start voice.
void MrbBuildVoiceStart(KorvMrb& m);
// Type 99: the AT command of a control record for every daemon.
void MrbBuildAtCommand(KorvMrb& m, const KorvCrb& crb);
// Type 3 answer to a stack request: mrb_rcode = entries written.
void MrbAnswerStackRequest(KorvMrb& m, int written, int nstkrealcnt);

// Group "001".."998" and net 1..9998 into mrb_groupid / mrb_netid / mrb_id.
bool MrbSetNet(KorvMrb& m, std::string_view groupId, int netId);
// mrb_text: UTF-8 in (cut at a character boundary to fit), UTF-8 out.
void MrbSetText(KorvMrb& m, std::string_view utf8);
std::string MrbText(const KorvMrb& m);
// Type 38: the caller's number and the reason text.
std::string MrbCallerNumber(const KorvMrb& m);
std::string MrbCallinReason(const KorvMrb& m);
// Type 41 confirmed: the user's name and the confirmation text as
// "name/text" (the name alone without a text), or a message text whole.
std::string MrbMailConfirmSender(const KorvMrb& m);
std::string MrbGroupId(const KorvMrb& m);
std::string MrbNetId(const KorvMrb& m);

// The whole block as the 21,948 bytes of the wire and back; FromBytes
// refuses any other length.
std::array<uint8_t, KORV_MRB_SIZE> MrbToBytes(const KorvMrb& m);
bool MrbFromBytes(std::span<const uint8_t> bytes, KorvMrb& m);

// One block on a channel of the communication I/O library: 0 when exactly
// 21,948 bytes moved, -1 otherwise (a short block is never used).
int MrbWrite(int channel, const KorvMrb& m);
int MrbRead(int channel, KorvMrb& m);

// A request block m for the IP telephone service while that service does
// not run (not installed, not configured, or not yet set up): logs one line
// (fn, the entry's number) and queues m's dial-error result (rcode -1,
// result 203) in st.dm_selfresults, to be handled as the service's answer.
// The caller then goes on as if the block had been written.
void IpTelUnavailableResult(DmState& st, const KorvMrb& m, const char* fn);
// Whether settings read through read(key below the product root, value)
// set up an IP telephone line: the CT box as the device, or a SIP server
// (the own server, the intercom server, or the first of the list).
bool IpPhoneSetUpIn(const std::function<std::string(const char* key, const char* value)>& read);

// The stack's records between the stack library and a block. Their text
// fields have the one stored form on both sides (korvrecords/textfield.h),
// so these copy; they stay the one place to change should that ever differ.
bool ContentsToWire(const KorNotifyContents& in, KorNotifyContents& out);
void ContentsFromWire(const KorNotifyContents& in, KorNotifyContents& out);
bool DirectToWire(const KorNotifyDirect& in, KorNotifyDirect& out);
void DirectFromWire(const KorNotifyDirect& in, KorNotifyDirect& out);
bool IndirectToWire(const KorNotifyIndirect& in, KorNotifyIndirect& out);
void IndirectFromWire(const KorNotifyIndirect& in, KorNotifyIndirect& out);

}  // namespace korv::notify
