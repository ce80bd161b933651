/* The text fields of the request records (NRB, MRB and the contents and
 * destination records inside them).
 *
 * A field holds its text in one of two forms: CP932 while CP932 holds the
 * text exactly (what every earlier build wrote, read byte for byte as
 * before), else the three bytes EF BB BF and the text in UTF-8 (EF BB BF
 * begins no CP932 text). Either form ends at the first zero byte or at the
 * field's end. Each field has a text limit in bytes of that stored form
 * (its size less the zero, or less where the record says so); a text past
 * it is cut at a character boundary, a name past it is refused.
 *
 * In C++ a field is a TextField, reached only through FieldText (read) and
 * SetFieldText / SetFieldName (write): no pointer to its bytes can be taken,
 * so no program reads or writes the stored form by a conversion of its own.
 * C sees plain char arrays of the same size. */
#ifndef KORVRECORDS_TEXTFIELD_H
#define KORVRECORDS_TEXTFIELD_H

#include <stddef.h>

#ifdef __cplusplus
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "korv/codec.h"

namespace korv::records {

template <size_t N, size_t Limit>
class TextField;

// How a text went into its field.
struct FieldPut {
  bool cut = false;          // the text was longer than the field: cut at a character
  bool readAsCp932 = false;  // the bytes were no UTF-8: read as CP932
  size_t bytes = 0;          // stored bytes (without the zero)
  explicit operator bool() const { return !cut; }
};

namespace detail {

// The text of bytes handed in as UTF-8: as they are when they are UTF-8, else
// read as CP932 (what a caller of an earlier form hands in).
inline std::string AsText(std::string_view bytes, bool* wasCp932) {
  if (korv::codec::IsValidUtf8(bytes)) return std::string(bytes);
  if (wasCp932) *wasCp932 = true;
  return korv::codec::TextFileToUtf8(bytes);
}

// The stored form of a whole text: CP932 when it reads back exactly, else
// the mark and UTF-8.
inline std::string StoredForm(std::string_view utf8) {
  std::string cp;
  if (korv::codec::ExactToCp932(utf8, cp)) return cp;
  std::string out(korv::codec::kUtf8Bom);
  out.append(utf8);
  return out;
}

// The stored form of the longest head of the text that fits in limit bytes,
// cut at a character: the longer of its CP932 head (up to the first
// character CP932 lacks) and its UTF-8 head after the mark.
inline std::string StoredHead(std::string_view utf8, size_t limit) {
  std::string cpHead;
  size_t cpChars = 0;  // UTF-8 bytes the CP932 head covers
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = std::max<size_t>(1, korv::codec::Utf8SequenceLength(utf8, i));
    std::string one;
    if (!korv::codec::ExactToCp932(utf8.substr(i, n), one) || cpHead.size() + one.size() > limit) break;
    cpHead += one;
    cpChars = i += n;
  }
  const size_t room = limit >= korv::codec::kUtf8Bom.size() ? limit - korv::codec::kUtf8Bom.size() : 0;
  const size_t utfChars = room ? korv::codec::CutUtf8(utf8, room) : 0;
  if (cpChars >= utfChars) return cpHead;
  std::string out(korv::codec::kUtf8Bom);
  out.append(utf8.substr(0, utfChars));
  return out;
}

// Either form, through the codec's one reader: after the byte-order mark
// UTF-8, else CP932. No writer puts bytes that are no character in a field;
// those of a damaged or foreign record read as U+FFFD, counted in the
// program's log, so a field's text is UTF-8.
inline std::string Read(const char* bytes, size_t size) {
  return korv::codec::StoredTextToUtf8(std::string_view(bytes, ::strnlen(bytes, size)));
}

inline void Store(char* bytes, size_t size, std::string_view stored) {
  std::memcpy(bytes, stored.data(), stored.size());
  std::memset(bytes + stored.size(), 0, size - stored.size());
}

inline FieldPut Write(char* bytes, size_t size, size_t limit, std::string_view utf8) {
  FieldPut put;
  // A text ends at its first zero, as the field's reader sees it.
  if (const size_t zero = utf8.find('\0'); zero != std::string_view::npos) {
    utf8 = utf8.substr(0, zero);
    put.cut = true;
  }
  const std::string text = AsText(utf8, &put.readAsCp932);
  std::string stored = StoredForm(text);
  if (stored.size() > limit) {
    stored = StoredHead(text, limit);
    put.cut = true;
  }
  Store(bytes, size, stored);
  put.bytes = stored.size();
  return put;
}

inline bool WriteName(char* bytes, size_t size, size_t limit, std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos || !korv::codec::IsValidUtf8(utf8)) return false;
  const std::string stored = StoredForm(utf8);
  if (stored.size() > limit) return false;
  Store(bytes, size, stored);
  return true;
}

}  // namespace detail

// A text field of N bytes holding at most Limit bytes of its stored form.
template <size_t N, size_t Limit = N - 1>
class TextField {
 public:
  static_assert(N > 0 && Limit < N, "a field keeps room for its zero");
  static constexpr size_t kSize = N;
  static constexpr size_t kLimit = Limit;

  // Its bytes are the record's: no pointer to them leaves the record.
  TextField* operator&() = delete;
  const TextField* operator&() const = delete;

  bool empty() const { return bytes_[0] == '\0'; }
  void clear() { std::memset(bytes_, 0, N); }

 private:
  char bytes_[N];

  template <size_t M, size_t L>
  friend std::string FieldText(const TextField<M, L>& field);
  template <size_t M, size_t L>
  friend FieldPut SetFieldText(TextField<M, L>& field, std::string_view utf8, size_t limit);
  template <size_t M, size_t L>
  friend bool SetFieldName(TextField<M, L>& field, std::string_view utf8, size_t limit);
  template <size_t M, size_t L>
  friend std::string_view StoredFieldBytes(const TextField<M, L>& field);
  template <size_t M, size_t L>
  friend void SetStoredFieldBytes(TextField<M, L>& field, std::string_view stored);
};

// The text a field holds, in UTF-8 (either form; a byte CP932 has no
// character for reads as the codec's mark).
template <size_t N, size_t L>
std::string FieldText(const TextField<N, L>& field) {
  return detail::Read(field.bytes_, N);
}

// Stores a text (UTF-8) in its field, in the field's stored form, at most
// limit bytes (never more than the field's own limit): a longer text is cut
// at a character boundary, and the answer says so, for the writer's
// Message.log line naming the field (FieldCutNotice). Bytes that are no
// UTF-8 are read as CP932, and the answer says so.
template <size_t N, size_t L>
FieldPut SetFieldText(TextField<N, L>& field, std::string_view utf8, size_t limit = L) {
  return detail::Write(field.bytes_, N, limit < L ? limit : L, utf8);
}

// Stores a name (a path, an address, a number, a user ...) whole in its
// field: false, the field untouched, when its stored form is longer than
// limit (and the field's own limit), or it is not UTF-8 or holds a zero.
// A name is never cut.
template <size_t N, size_t L>
bool SetFieldName(TextField<N, L>& field, std::string_view utf8, size_t limit = L) {
  return detail::WriteName(field.bytes_, N, limit < L ? limit : L, utf8);
}

// The bytes of a field as stored, up to its zero: for code that carries
// fields between records unread (a copy into another record's field, a
// comparison of two records) and for tests.
template <size_t N, size_t L>
std::string_view StoredFieldBytes(const TextField<N, L>& field) {
  return std::string_view(field.bytes_, ::strnlen(field.bytes_, N));
}
// Puts bytes of a stored form (StoredFieldBytes of another field) into a
// field: cut to the field's size at a character of the form they are in.
template <size_t N, size_t L>
void SetStoredFieldBytes(TextField<N, L>& field, std::string_view stored) {
  stored = stored.substr(0, stored.find('\0'));
  if (stored.size() > L) {
    if (stored.substr(0, korv::codec::kUtf8Bom.size()) == korv::codec::kUtf8Bom) {
      const std::string_view body = stored.substr(korv::codec::kUtf8Bom.size());
      const size_t room = L >= korv::codec::kUtf8Bom.size() ? L - korv::codec::kUtf8Bom.size() : 0;
      stored = stored.substr(0, room ? korv::codec::kUtf8Bom.size() + korv::codec::CutUtf8(body, room) : 0);
    } else {
      stored = stored.substr(0, korv::codec::CutCp932(stored, L));
    }
  }
  detail::Store(field.bytes_, N, stored);
}

// Copies one field into another (the same text; cut when the target is
// smaller): true when whole.
template <size_t N, size_t L, size_t M, size_t K>
bool CopyStoredField(TextField<N, L>& to, const TextField<M, K>& from) {
  const std::string_view stored = StoredFieldBytes(from);
  SetStoredFieldBytes(to, stored);
  return StoredFieldBytes(to).size() == stored.size();
}

// Other fixed records that carry the request's texts on (the stack's
// listing records for the consoles) hold them in the same form, in plain
// char arrays: the same pair for an array of size bytes (the zero included).
inline std::string ArrayText(const char* bytes, size_t size) { return detail::Read(bytes, size); }
inline FieldPut SetArrayText(char* bytes, size_t size, std::string_view utf8) {
  return detail::Write(bytes, size, size - 1, utf8);
}
template <size_t N>
std::string ArrayText(const char (&bytes)[N]) {
  return detail::Read(bytes, N);
}
template <size_t N>
FieldPut SetArrayText(char (&bytes)[N], std::string_view utf8) {
  return detail::Write(bytes, N, N - 1, utf8);
}

// A name (a host, a key) in a plain char array, whole in the same form:
// false, the array untouched, when it does not fit (or is no UTF-8, or holds
// a zero); and read back strictly: false when the bytes are no text of
// either form (a name is never read with a mark in it).
inline bool SetArrayName(char* bytes, size_t size, std::string_view utf8) {
  return detail::WriteName(bytes, size, size - 1, utf8);
}
inline bool ArrayName(const char* bytes, size_t size, std::string& out) {
  const std::string_view stored(bytes, ::strnlen(bytes, size));
  out.clear();
  if (korv::codec::IsUtf8Stored(stored)) {
    const std::string_view body = stored.substr(korv::codec::kUtf8Bom.size());
    if (!korv::codec::IsValidUtf8(body)) return false;
    out.assign(body);
    return true;
  }
  return korv::codec::ExactFromCp932(stored, out);
}

// Bytes the text takes in a field (its stored form, without the zero): what
// an editor and a checker count against the field's limit.
inline size_t FieldStoredSize(std::string_view utf8) { return detail::StoredForm(utf8).size(); }

// The text with the longest head whose stored form fits in limit bytes
// (UTF-8): what a field of that limit keeps of it.
inline std::string FieldHead(std::string_view utf8, size_t limit) {
  std::string stored = detail::StoredForm(utf8);
  if (stored.size() > limit) stored = detail::StoredHead(utf8, limit);
  return detail::Read(stored.c_str(), stored.size() + 1);
}

// The Message.log line for a text cut to its field: the request's number
// (0 when it has none yet) and the field's name.
inline std::string FieldCutNotice(int32_t number, std::string_view field, size_t limit) {
  return "通知要求(通知番号=" + std::to_string(number) + ")の" + std::string(field) + "は" +
         std::to_string(limit) + "バイトを超えるため、文字の切れ目で切って受け付けました。";
}

// The Message.log line for a text that was no UTF-8 and was read as CP932.
inline std::string FieldReadAsCp932Notice(int32_t number, std::string_view field) {
  return "通知要求(通知番号=" + std::to_string(number) + ")の" + std::string(field) +
         "はUTF-8のテキストでないため、CP932のテキストとして受け付けました。";
}

}  // namespace korv::records

#define KORV_TEXT_FIELD(decl, size) ::korv::records::TextField<(size)> decl
#define KORV_TEXT_FIELD_LIMIT(decl, size, limit) ::korv::records::TextField<(size), (limit)> decl
#else
#define KORV_TEXT_FIELD(decl, size) char decl[size]
#define KORV_TEXT_FIELD_LIMIT(decl, size, limit) char decl[size]
#endif

#endif /* KORVRECORDS_TEXTFIELD_H */
