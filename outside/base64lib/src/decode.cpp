// Entries 4 and 5: Base64 files decoded, and mails split into a body file
// and their attachments.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base64lib.h"
#include "korv/filemode.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/jis.h"

namespace {

namespace fs = std::filesystem;

int Val(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 with white space ignored; nullopt for a bad character or length.
std::optional<std::string> DecodeLenient(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0, pad = 0, n = 0;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      ++n;
      continue;
    }
    if (pad) return std::nullopt;  // data after padding
    const int v = Val(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    ++n;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (n % 4 != 0 || pad > 2) return std::nullopt;
  return out;
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=' && i + 1 < text.size()) {
      if (text[i + 1] == '\n') {
        ++i;
        continue;
      }
      if (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') {
        i += 2;
        continue;
      }
      if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

bool ReadAll(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteAll(const std::string& path, std::string_view data, int extraFlags) {
  const int fd = korv::files::OpenOrCreate(path, korv::files::Kind::File, O_WRONLY | O_NOFOLLOW | extraFlags);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return ::close(fd) == 0;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Line {
  std::string text;  // without its end
  size_t number;     // 1-based
};

std::vector<Line> Lines(const std::string& all) {
  std::vector<Line> v;
  size_t pos = 0, n = 1;
  while (pos < all.size()) {
    size_t lf = all.find('\n', pos);
    std::string l = all.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    v.push_back({l, n++});
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  return v;
}

struct Headers {
  std::vector<std::pair<std::string, std::string>> list;  // lower-case name, value
  std::string Get(const std::string& name) const {
    for (const auto& [k, v] : list)
      if (k == name) return v;
    return {};
  }
};

// Header block from lines[begin]; returns the index after its empty line.
size_t ParseHeaders(const std::vector<Line>& lines, size_t begin, size_t end, Headers& h) {
  size_t i = begin;
  for (; i < end; ++i) {
    const std::string& t = lines[i].text;
    if (t.empty()) return i + 1;
    if ((t[0] == ' ' || t[0] == '\t') && !h.list.empty()) {
      h.list.back().second += t;
      continue;
    }
    const size_t colon = t.find(':');
    if (colon == std::string::npos) continue;
    std::string v = t.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    h.list.push_back({Lower(t.substr(0, colon)), v});
  }
  return i;
}

// A parameter of a structured header value ("a/b; name=\"x\""); RFC 2231
// "name*=charset''text" percent-decoded.
std::optional<std::string> Param(const std::string& value, const std::string& name) {
  std::string lv = Lower(value);
  for (const std::string& key : {name + "*=", name + "="}) {
    size_t pos = 0;
    while ((pos = lv.find(key, pos)) != std::string::npos) {
      if (pos > 0 && lv[pos - 1] != ';' && lv[pos - 1] != ' ' && lv[pos - 1] != '\t') {
        pos += key.size();
        continue;
      }
      size_t start = pos + key.size();
      std::string v;
      if (start < value.size() && value[start] == '"') {
        size_t q = value.find('"', start + 1);
        v = value.substr(start + 1, q == std::string::npos ? std::string::npos : q - start - 1);
      } else {
        size_t semi = value.find(';', start);
        v = value.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
      }
      if (key.back() == '=' && key[key.size() - 2] == '*') {
        const size_t tick = v.find("''");
        std::string charset = tick == std::string::npos ? "" : Lower(v.substr(0, tick));
        std::string enc = tick == std::string::npos ? v : v.substr(tick + 2), dec;
        for (size_t i = 0; i < enc.size(); ++i) {
          if (enc[i] == '%' && i + 2 < enc.size() && std::isxdigit(static_cast<unsigned char>(enc[i + 1])) &&
              std::isxdigit(static_cast<unsigned char>(enc[i + 2]))) {
            dec.push_back(static_cast<char>(std::stoi(enc.substr(i + 1, 2), nullptr, 16)));
            i += 2;
          } else {
            dec.push_back(enc[i]);
          }
        }
        if (charset == "utf-8") return korv::codec::TextFileToUtf8(dec);  // UTF-8, else what Japanese mailers meant
        if (charset == "iso-2022-jp") return korv::codec::TextFromMailJis(dec);
        return korv::codec::TextFromDeclared(dec, korv::codec::Codepage::Cp932);
      }
      return korv::codec::DecodeEncodedWordsUtf8(v);
    }
  }
  return std::nullopt;
}

// A plain final name: the text after the last '/' or '\', control
// characters dropped.
std::string PlainName(std::string name) {
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  std::string out;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ':') continue;
    out.push_back(c);
  }
  while (!out.empty() && (out.front() == ' ' || out.front() == '.')) out.erase(0, 1);
  if (out.size() > 200) out = out.substr(out.size() - 200);
  if (out.empty() || out == "." || out == "..") out = "attachment";
  return out;
}

}  // namespace

extern "C" int FileDecodeBase64(const char* source, const char* destination) {
  if (!source || !destination) {
    errno = EINVAL;
    return 0;
  }
  std::string text;
  if (!ReadAll(source, text)) return 0;
  auto bytes = DecodeLenient(text);
  if (!bytes) {
    errno = EILSEQ;
    return 0;
  }
  return WriteAll(destination, *bytes, O_TRUNC) ? 1 : 0;
}

extern "C" int FileSplitMail(const char* mail, const char* body, const char* tempFolder, int* count, int* firstLine) {
  if (!mail || !body || !tempFolder || !count || !firstLine) return 9001;
  *count = 0;
  *firstLine = 0;
  std::string all;
  if (!ReadAll(mail, all)) return 1009;
  const auto lines = Lines(all);
  Headers top;
  const size_t bodyStart = ParseHeaders(lines, 0, lines.size(), top);
  const std::string ctype = top.Get("content-type");
  std::optional<std::string> boundary;
  if (Lower(ctype).rfind("multipart/", 0) == 0) {
    // The boundary as written (the parameter reader converts names to UTF-8).
    std::string lv = Lower(ctype);
    size_t b = lv.find("boundary=");
    if (b != std::string::npos) {
      size_t s = b + 9;
      std::string v;
      if (s < ctype.size() && ctype[s] == '"') {
        size_t q = ctype.find('"', s + 1);
        v = ctype.substr(s + 1, q == std::string::npos ? std::string::npos : q - s - 1);
      } else {
        size_t e = ctype.find_first_of("; \t", s);
        v = ctype.substr(s, e == std::string::npos ? std::string::npos : e - s);
      }
      if (!v.empty()) boundary = v;
    }
  }
  struct Att {
    std::string name, data;
    size_t delimLine;
  };
  std::vector<Att> atts;
  if (boundary) {
    const std::string delim = "--" + *boundary, close = delim + "--";
    std::vector<size_t> marks;  // indexes of delimiter lines
    size_t closeAt = lines.size();
    for (size_t i = bodyStart; i < lines.size(); ++i) {
      if (lines[i].text == close) {
        closeAt = i;
        break;
      }
      if (lines[i].text == delim) marks.push_back(i);
    }
    for (size_t k = 0; k < marks.size(); ++k) {
      const size_t begin = marks[k] + 1, end = k + 1 < marks.size() ? marks[k + 1] : closeAt;
      Headers ph;
      const size_t content = ParseHeaders(lines, begin, end, ph);
      const std::string disp = ph.Get("content-disposition");
      std::optional<std::string> name = Param(disp, "filename");
      if (!name) name = Param(ph.Get("content-type"), "name");
      const bool isAtt = Lower(disp).rfind("attachment", 0) == 0 || name.has_value();
      if (!isAtt) continue;
      std::string raw;
      for (size_t i = content; i < end; ++i) {
        raw += lines[i].text;
        raw += "\r\n";
      }
      if (end > content && end == closeAt) {
        // nothing: the part ends at the closing delimiter
      }
      const std::string cte = Lower(ph.Get("content-transfer-encoding"));
      std::string data;
      if (cte.rfind("base64", 0) == 0) {
        auto d = DecodeLenient(raw);
        data = d ? *d : std::string();
      } else if (cte.rfind("quoted-printable", 0) == 0) {
        data = DecodeQuotedPrintable(raw);
      } else {
        // The line end before the next delimiter belongs to the delimiter.
        if (raw.size() >= 2) raw.resize(raw.size() - 2);
        data = raw;
      }
      atts.push_back({PlainName(name.value_or("attachment")), std::move(data), marks[k]});
    }
  }
  std::string bodyText;
  const size_t stop = atts.empty() ? lines.size() : atts.front().delimLine;
  for (size_t i = 0; i < stop; ++i) bodyText += lines[i].text + "\r\n";
  std::string dir;
  if (!atts.empty()) {
    std::string base = fs::path(mail).stem().string();
    if (base.empty() || base.size() > 100) base = "mail";
    std::string tmpl = (fs::path(tempFolder) / (base + "_ATTXXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return 1009;
    dir = buf.data();
    (void)korv::files::AdoptFolder(dir);
    std::set<std::string> used;
    for (auto& a : atts) {
      std::string name = a.name;
      for (int n = 2; used.count(name); ++n) {
        const size_t dot = a.name.find_last_of('.');
        name = dot == std::string::npos || dot == 0
                   ? a.name + "(" + std::to_string(n) + ")"
                   : a.name.substr(0, dot) + "(" + std::to_string(n) + ")" + a.name.substr(dot);
      }
      used.insert(name);
      const std::string path = dir + "/" + name;
      if (!WriteAll(path, a.data, O_EXCL)) return 1009;
      bodyText += "attachment; filename=\"" + path + "\"\r\n";
    }
    *firstLine = static_cast<int>(lines[atts.front().delimLine].number);
  }
  if (!WriteAll(body, bodyText, O_TRUNC)) return 1009;
  *count = static_cast<int>(atts.size());
  return 0;
}
