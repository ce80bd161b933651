#include "korvmail/mime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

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

bool IsUnstructuredField(std::string_view name) {
  auto is = [&](std::string_view w) {
    if (name.size() != w.size()) return false;
    for (size_t i = 0; i < w.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(w[i])))
        return false;
    return true;
  };
  if (is("Subject") || is("Comments")) return true;
  return name.size() > 2 && (name[0] == 'X' || name[0] == 'x') && name[1] == '-';
}

namespace {

constexpr size_t kWireLine = 998;
// Where a long line is folded: below the bound, as the costs are estimates.
constexpr size_t kFoldAt = 900;

bool Ascii(std::string_view w) {
  for (unsigned char c : w)
    if (c >= 0x80) return false;
  return true;
}

// What a word costs on its line on the wire: an ASCII word itself; one
// beyond ASCII at most a line's encoded word (the client folds between its
// encoded words), more than its Base64 with the word's frame.
size_t Cost(std::string_view w) { return Ascii(w) ? w.size() : std::min<size_t>(76, 16 + 2 * w.size()); }

// One character of an ASCII word in an encoded word's Q form (RFC 2047 4.2).
std::string QChar(unsigned char c) {
  if (c > 0x20 && c < 0x7F && c != '=' && c != '?' && c != '_') return std::string(1, static_cast<char>(c));
  return std::string{'=', kHex[c >> 4], kHex[c & 15]};
}

}  // namespace

std::string FoldHeaderLine(std::string_view line, bool unstructured, std::string_view eol) {
  size_t whole = 0;
  for (size_t i = 0; i < line.size();) {
    const size_t blank = line.find_first_of(" \t", i);
    const size_t end = blank == std::string_view::npos ? line.size() : blank;
    whole += Cost(line.substr(i, end - i)) + (end < line.size() ? 1 : 0);
    i = end + 1;
  }
  if (whole <= kWireLine) return std::string(line);
  // The field's name and colon stand apart from its first word.
  size_t at = 0;
  if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
    const size_t colon = line.find(':');
    at = colon == std::string_view::npos ? 0 : colon + 1;
  }
  std::string out(line.substr(0, at));
  size_t col = at;
  while (at < line.size()) {
    // The blanks before the next word, then the word.
    const size_t word = std::min(line.find_first_not_of(" \t", at), line.size());
    const size_t end = std::min(line.find_first_of(" \t", word), line.size());
    const std::string_view blanks = line.substr(at, word - at), w = line.substr(word, end - word);
    at = end;
    const size_t cost = blanks.size() + Cost(w);
    if (unstructured && Ascii(w) && w.size() > kFoldAt) {
      // Too long for any line: ASCII encoded words, each line holding
      // them within 76 characters (RFC 2047 2); the blanks before the
      // first one stay text before it.
      constexpr std::string_view kOpen = "=?US-ASCII?Q?", kClose = "?=";
      constexpr size_t kLine = 76, kFrame = kOpen.size() + kClose.size();
      size_t i = 0;
      bool first = true;
      while (i < w.size()) {
        const std::string gap = first && !blanks.empty() ? std::string(blanks) : std::string(" ");
        if (col + gap.size() + kFrame + 3 > kLine) {
          out += eol;
          col = 0;
        }
        const size_t room = std::min<size_t>(75, kLine - col - gap.size()) - kFrame;
        std::string text;
        while (i < w.size()) {
          const std::string q = QChar(static_cast<unsigned char>(w[i]));
          if (text.size() + q.size() > room) break;
          text += q;
          ++i;
        }
        out += gap;
        out += kOpen;
        out += text;
        out += kClose;
        col += gap.size() + kFrame + text.size();
        first = false;
      }
      // The text after them begins a line of its own.
      col = kFoldAt + 1;
      continue;
    }
    // A word no line holds stays where it is: a fold would not shorten it.
    if (col > 0 && col + cost > kFoldAt && !blanks.empty() && cost <= kFoldAt) {
      out += eol;
      col = 0;
    }
    out += blanks;
    out += w;
    col += cost;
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
