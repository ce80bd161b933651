/*
 * Converts text between numbered encodings into a new QU_STR, going through UTF-8 in the middle.
 * Codes 0, 1 and 7 are all handled as CP932, 4 is UTF-8, and 2 is ISO-2022-JP, accepted only as a
 * source. On failure the result is null and the reason goes to error, which may be null.
 */
#include "clibutil/qu.h"

#include <string>

#include "korv/codec.h"

namespace {

constexpr int kOk = 0, kUnexpected = 1000, kNoMemory = 1001, kNotSupported = 1008, kNullArgs = 9001;

bool Ansi(int code) { return code == 0 || code == 1 || code == 7; }

}  // namespace

extern "C" QU_STR* QU_Str_ConvertEncoding(const char* text, int from, int to, int* error) {
  int dummy = 0;
  int& err = error ? *error : dummy;
  if (!text) {
    err = kNullArgs;
    return nullptr;
  }
  // Equal codes copy the text unchecked, even for a code refused below or an empty text. 0 to 1 is
  // not equal here and takes the full conversion.
  if (from == to) {
    QU_STR* s = QU_Str_CreateFromString(text);
    err = s ? kOk : kNoMemory;
    return s;
  }
  korv::codec::Codepage src, dst = korv::codec::Codepage::Utf8;
  if (Ansi(from)) src = korv::codec::Codepage::Cp932;
  else if (from == 2) src = korv::codec::Codepage::Iso2022Jp;
  else if (from == 4) src = korv::codec::Codepage::Utf8;
  else {
    err = kNotSupported;
    return nullptr;
  }
  if (Ansi(to)) dst = korv::codec::Codepage::Cp932;
  else if (to == 4) dst = korv::codec::Codepage::Utf8;
  else {
    err = kNotSupported;
    return nullptr;
  }
  const std::string in(text);
  // The system measure of an empty text is 0: a failure, as there.
  if (in.empty()) {
    err = kUnexpected;
    return nullptr;
  }
  std::string utf8, out;
  if (src == korv::codec::Codepage::Utf8) {
    // UTF-8 input has no decoding step that could fail, so it is checked here.
    if (!korv::codec::IsValidUtf8(in)) {
      err = kUnexpected;
      return nullptr;
    }
    utf8 = in;
  } else if (!korv::codec::TryToUtf8(in, src, utf8)) {
    err = kUnexpected;
    return nullptr;
  }
  if (dst == korv::codec::Codepage::Utf8) {
    out = utf8;
  } else if (!korv::codec::TryFromUtf8(utf8, dst, out)) {
    err = kUnexpected;
    return nullptr;
  }
  QU_STR* s = QU_Str_CreateFromString(out.c_str());
  if (!s) {
    err = kNoMemory;
    return nullptr;
  }
  err = kOk;
  return s;
}
