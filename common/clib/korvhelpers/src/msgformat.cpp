#include "korvhelpers/msgformat.h"

#include <cstdio>
#include <cstring>

#include "korv/codec.h"

namespace korv::helpers {

namespace {
bool Digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int HighestInsertNumber(std::string_view t) {
  int high = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') continue;
    if (i + 1 < t.size() && t[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    int n = 0;
    while (j < t.size() && Digit(t[j]) && j - i <= 2) n = n * 10 + (t[j++] - '0');
    if (j > i + 1 && n > high) high = n;
  }
  return high;
}

std::string FormatInserts(std::string_view t, const std::vector<std::string>& inserts) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%' || i + 1 >= t.size()) {
      out += t[i];
      continue;
    }
    const char c = t[i + 1];
    if (c == '%') {
      out += '%';
      ++i;
    } else if (c == 'n') {
      out += "\r\n";
      ++i;
    } else if (c == 'r') {
      out += '\r';
      ++i;
    } else if (c == '0') {
      break;
    } else if (Digit(c)) {
      size_t j = i + 1;
      int n = 0;
      while (j < t.size() && Digit(t[j]) && j - i <= 2) n = n * 10 + (t[j++] - '0');
      if (n >= 1 && static_cast<size_t>(n) <= inserts.size())
        out += inserts[static_cast<size_t>(n) - 1];
      else
        out.append(t.substr(i, j - i));
      i = j - 1;
    } else {
      out += t[i];
    }
  }
  return out;
}

std::string FormatText(const char* format, va_list args) {
  char buf[4096];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(buf, sizeof buf, format, copy);
  va_end(copy);
  if (n < 0) return {};
  std::string text(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
  text.resize(korv::codec::CutUtf8(text, sizeof buf - 1));
  return text;
}

bool GetSystemErrorText(int code, std::string& text) {
  char buf[256];
  const char* s = ::strerror_r(code, buf, sizeof buf);
  text = s ? s : "";
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  text = clean;
  return !text.empty();
}

}  // namespace korv::helpers
