// Small helpers shared by the parts of this library.
#pragma once
#include <cstring>
#include <string>
#include <string_view>

#include "korv/codec.h"
#include "korvnotify/state.h"

namespace korv::notify::netmon {

// A fixed text field of a record (CP932, maybe without its zero) as UTF-8.
inline std::string FieldUtf8(const char* f, size_t size) {
  return codec::TextFromCp932(std::string_view(f, strnlen(f, size)));
}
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
// The same for a UTF-8 text people read: a character CP932 lacks as the mark.
inline void PutUtf8(char* field, size_t fieldSize, std::string_view utf8, size_t limit = 0) {
  PutRaw(field, fieldSize, codec::TextToCp932(utf8), limit);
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
