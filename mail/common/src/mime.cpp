#include "korvmail/mime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base64lib.h"
#include "korv/codec.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"

namespace korv::mail {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}

std::string MimeParameter(std::string_view name, std::string_view value) {
  bool plain = true;
  for (unsigned char c : value)
    if (c < 0x20 || c > 0x7E) plain = false;
  std::string out(name);
  if (plain) {
    out += "=\"";
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
    return out;
  }
  out += korv::codec::IsValidUtf8(value) ? "*=UTF-8''" : "*=Shift_JIS''";
  for (unsigned char c : value) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string QuotedPrintableLine(std::string_view line) {
  std::string out;
  size_t col = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    const bool literal = (c >= 0x21 && c <= 0x7E && c != '=') || ((c == ' ' || c == '\t') && !last);
    const size_t width = literal ? 1 : 3;
    // room for the soft break's "=" on a line of 76
    if (col + width > 75) {
      out += "=\r\n";
      col = 0;
    }
    if (literal) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    col += width;
  }
  return out;
}

std::string DisplayName(std::string_view name) {
  bool ascii = true, special = false;
  for (unsigned char c : name) {
    if (c >= 0x80) ascii = false;
    if (std::strchr("()<>[]:;@\\,.\"", c)) special = true;
  }
  if (!ascii || !special || (name.size() >= 2 && name.front() == '"' && name.back() == '"')) return std::string(name);
  std::string q = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + '"';
}

std::optional<std::string> Base64FileLines(const std::string& file, const std::string& tempFolder,
                                           std::string_view prefix, Base64Failure* failure) {
  auto fail = [&](Base64Failure why) -> std::optional<std::string> {
    if (failure) *failure = why;
    return std::nullopt;
  };
  if (failure) *failure = Base64Failure::None;
  const auto enc = CreateUniqueFile(tempFolder, prefix);
  if (!enc) return fail(Base64Failure::TempFile);
  struct stat st {};
  // An empty file has no lines; the encoder is not asked.
  const bool empty = ::stat(file.c_str(), &st) == 0 && st.st_size == 0;
  std::optional<std::string> data;
  if (empty || FileEncodeBase64(file.c_str(), enc->c_str())) data = ReadWholeFile(*enc);
  const int err = errno;
  ::unlink(enc->c_str());
  if (!data) {
    errno = err;
    return fail(Base64Failure::Read);
  }
  std::string out;
  for (const auto& l : SplitLines(*data)) out += l + "\r\n";
  return out;
}

std::string AttachmentHeaders(std::string_view contentType, std::string_view filenameParameter) {
  std::string out = "Content-Type: ";
  out += contentType;
  out += "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; ";
  out += filenameParameter;
  out += "\r\n\r\n";
  return out;
}

}  // namespace korv::mail
