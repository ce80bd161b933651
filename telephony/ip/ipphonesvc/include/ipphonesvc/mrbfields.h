// The request block fields the IP telephone service reads and writes, as
// accessors over the one block layout (korvrecords/mrb.h). Block texts are
// in the record fields' stored form (korvrecords/textfield.h: its
// FieldText and SetFieldText, found for the block's fields by their type);
// the accessors give and take UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "korvrecords/mrb.h"

namespace korv::ipphone {

// Destination kinds (mrb_ns_status) of a request.
inline constexpr int kDestNumber = KORV_MRB_DEST_DIRECT;  // 7
inline constexpr int kDestUser = KORV_MRB_DEST_INDIRECT;  // 8
// Media kind of a SIP-IM member.
inline constexpr int kMediaSipIm = 264;
// Type of a SIP-IM member block (made here only).
inline constexpr int kMrbImMember = 47;

// A field of n bytes of another record, in the records' stored form, as
// UTF-8 (up to its first zero).
std::string FieldText(const char* field, size_t n);
// UTF-8 into such a field of n bytes, cut at a character boundary; the rest zeroed.
void SetFieldText(char* field, size_t n, std::string_view utf8);
template <size_t N>
std::string FieldText(const char (&f)[N]) { return FieldText(f, N); }
template <size_t N>
void SetFieldText(char (&f)[N], std::string_view utf8) { SetFieldText(f, N, utf8); }

// 124: the request carries its own settings (own-settings flag).
inline int32_t& MrbOwnSettings(KorvMrb& m) { return m.mrb_addinfo; }
inline int32_t MrbOwnSettings(const KorvMrb& m) { return m.mrb_addinfo; }
// 128: the destination is given in the block.
inline int32_t& MrbDestGiven(KorvMrb& m) { return m.mrb_direct; }
inline int32_t MrbDestGiven(const KorvMrb& m) { return m.mrb_direct; }
// 15172: no calendar check.
inline int32_t& MrbNoCalendar(KorvMrb& m) { return m.mrb_notifyinfo.NotUseSch; }
inline int32_t MrbNoCalendar(const KorvMrb& m) { return m.mrb_notifyinfo.NotUseSch; }
// 15704 and 15708: SIP-IM message kind (0: the text names a file) and text.
inline int32_t& MrbImKind(KorvMrb& m) { return m.mrb_notifyinfo.ImMsgType; }
inline int32_t MrbImKind(const KorvMrb& m) { return m.mrb_notifyinfo.ImMsgType; }
inline std::string MrbImText(const KorvMrb& m) { return FieldText(m.mrb_notifyinfo.ImMessage); }
inline void MrbSetImText(KorvMrb& m, std::string_view t) { SetFieldText(m.mrb_notifyinfo.ImMessage, t); }
// 20376 and 20380: media kind and telephone index of a user destination.
inline int32_t& MrbMediaKind(KorvMrb& m) { return m.mrb_dest.indirect.Media; }
inline int32_t MrbMediaKind(const KorvMrb& m) { return m.mrb_dest.indirect.Media; }
inline int32_t& MrbTelIndex(KorvMrb& m) { return m.mrb_dest.indirect.MediaIndex; }
inline int32_t MrbTelIndex(const KorvMrb& m) { return m.mrb_dest.indirect.MediaIndex; }
// 20352: user name of a user destination (up to 20 bytes).
inline std::string MrbUserName(const KorvMrb& m) { return FieldText(m.mrb_dest.indirect.UserId); }
// 20356: the number of a number destination (up to 256 bytes), or for
// type 45 the list file path.
std::string MrbNumber(const KorvMrb& m);
// Kind 7: 32-bit 0 at 20352 and the number from 20356. False when it does
// not fit exactly.
bool MrbSetNumberDest(KorvMrb& m, std::string_view number);
// Kind 8: the user name, media kind and telephone index. False when the
// name does not fit exactly (CP932, 20 bytes): its field is then left
// empty, and the caller keeps the name whole beside the block.
bool MrbSetUserDest(KorvMrb& m, std::string_view user, int media, int telIndex);
// 2208: telephone message file list.
inline std::string MrbVoice(const KorvMrb& m) { return FieldText(m.mrb_notifyinfo.Voice); }
inline void MrbSetVoice(KorvMrb& m, std::string_view t) { SetFieldText(m.mrb_notifyinfo.Voice, t); }
// 20326: language code.
inline std::string MrbLang(const KorvMrb& m) { return FieldText(m.mrb_notifyinfo.SpeakLang); }
// 20336, 20340: group and net ID.
inline std::string MrbGroup(const KorvMrb& m) { return FieldText(m.mrb_groupid); }
inline std::string MrbNet(const KorvMrb& m) { return FieldText(m.mrb_netid); }
// 21412: the block's text.
inline std::string MrbTextOf(const KorvMrb& m) { return FieldText(m.mrb_text.text); }
inline void MrbSetTextOf(KorvMrb& m, std::string_view t) { SetFieldText(m.mrb_text.text, t); }

#define KORV_IPP_AT(field, off) \
  static_assert(offsetof(KorvMrb, mrb_notifyinfo) + offsetof(KorNotifyContents, field) == (off), #field)
KORV_IPP_AT(Voice, 2208);
KORV_IPP_AT(FaxFile, 3792);
KORV_IPP_AT(NotifyId, 4313);
KORV_IPP_AT(NodeName, 4318);
KORV_IPP_AT(UserInfoType, 4684);
KORV_IPP_AT(UserInfo, 4688);
KORV_IPP_AT(NotUseSch, 15172);
KORV_IPP_AT(DialcmdEnvFile, 15180);
KORV_IPP_AT(ImMsgType, 15704);
KORV_IPP_AT(ImMessage, 15708);
KORV_IPP_AT(ArbitraryVarFile, 19805);
KORV_IPP_AT(SpeakLang, 20326);
#undef KORV_IPP_AT
static_assert(offsetof(KorvMrb, mrb_dest) + offsetof(KorNotifyIndirect, Media) == 20376, "media kind");
static_assert(offsetof(KorvMrb, mrb_dest) + offsetof(KorNotifyIndirect, MediaIndex) == 20380, "telephone index");

}  // namespace korv::ipphone
