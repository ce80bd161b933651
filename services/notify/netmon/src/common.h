// Small helpers shared by the parts of this library.
#pragma once
#include <cstring>
#include <string>
#include <string_view>

#include "korv/codec.h"
#include "korvnotify/state.h"
#include "korvrecords/textfield.h"

namespace korv::notify::netmon {

// A fixed text field of a record (either stored form, maybe without its zero) as UTF-8.
inline std::string FieldUtf8(const char* f, size_t size) { return records::ArrayText(f, size); }
inline std::string FieldRaw(const char* f, size_t size) { return std::string(f, strnlen(f, size)); }

// Stores bytes (already CP932) into a record field, cut at a character
// boundary to `limit` bytes and never past the field.
inline void PutRaw(char* field, size_t fieldSize, std::string_view bytes, size_t limit = 0) {
  size_t room = fieldSize - 1;
  if (limit != 0 && limit < room) room = limit;
  size_t n = codec::CutCp932(bytes, room);
  std::memset(field, 0, fieldSize);
  std::memcpy(field, bytes.data(), n);
}
// The same for a UTF-8 text, in the records' stored form (every character kept).
inline void PutUtf8(char* field, size_t fieldSize, std::string_view utf8, size_t limit = 0) {
  const size_t room = limit != 0 && limit < fieldSize ? limit + 1 : fieldSize;
  (void)records::SetArrayText(field, room, utf8);
  if (room < fieldSize) std::memset(field + room, 0, fieldSize - room);
}
// A destination (number, address, command, password) exactly: false, the
// field left empty, when CP932 cannot hold it or it does not fit.
inline bool PutExact(char* field, size_t fieldSize, std::string_view utf8) {
  std::memset(field, 0, fieldSize);
  std::string stored;
  if (!codec::ExactToCp932(utf8, stored) || stored.size() > fieldSize - 1) return false;
  std::memcpy(field, stored.data(), stored.size());
  return true;
}

// The same for the request records' text fields, in their stored form.
// (A size given with a field is its own.)
template <size_t N, size_t L>
std::string FieldUtf8(const records::TextField<N, L>& f, size_t = N) {
  return records::FieldText(f);
}
template <size_t N, size_t L>
std::string FieldRaw(const records::TextField<N, L>& f, size_t = N) {
  return records::FieldText(f);
}
template <size_t N, size_t L>
void PutUtf8(records::TextField<N, L>& field, size_t, std::string_view utf8, size_t limit = 0) {
  (void)records::SetFieldText(field, utf8, limit ? limit : L);
}
// Bytes of a file or another record into a field: read as UTF-8 when they
// are, else as CP932 (what such files and records held before).
template <size_t N, size_t L>
void PutRaw(records::TextField<N, L>& field, size_t, std::string_view bytes, size_t limit = 0) {
  (void)records::SetFieldText(field, bytes, limit ? limit : L);
}
template <size_t N, size_t L>
bool PutExact(records::TextField<N, L>& field, size_t, std::string_view utf8) {
  field.clear();
  return records::SetFieldName(field, utf8);
}

// Outside text for a log line: control characters would break the line.
inline std::string Printable(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

// Message text n formatted with two texts (the description formats).
std::string FormatMessage2(int number, const std::string& a, const std::string& b);

// The installation folder: the state's, else the registry's.
std::string InstallFolder(const DmState& st);

}  // namespace korv::notify::netmon
