// Pager company table and pager code conversion.
#include "linedaemon/pager.h"
#include "korv/startcheck.h"

#include <cstring>
#include <fstream>

#include "kanjibellconv.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {

namespace {

constexpr const char* kPrefix = "ROOT\\Setting\\PokeBell\\";

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// strtok over one line.
class Tokens {
 public:
  explicit Tokens(std::string line) : s_(std::move(line)) {}
  bool Next(const char* delims, std::string& out) {
    while (pos_ < s_.size() && std::strchr(delims, s_[pos_])) ++pos_;
    if (pos_ >= s_.size()) return false;
    size_t end = pos_;
    while (end < s_.size() && !std::strchr(delims, s_[end])) ++end;
    out = s_.substr(pos_, end - pos_);
    pos_ = end < s_.size() ? end + 1 : end;
    return true;
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

struct Converter {
  const BellCorpEntry& e;
  std::string& text;
  std::string& out;
  size_t bufSize;
  int counted = 0;
  size_t cont = std::string::npos;
  bool stop = false;  // a length over ended the conversion
  // kind 1, 3, 5
  bool freeword = false;
  std::string last;

  static constexpr const char* fn = "bellfreewd";

  bool Room(size_t len) const { return bufSize == 0 || out.size() + len < bufSize; }

  // Counts a code; false (and the continuation set) when it goes over.
  bool Count(int add, const char* msg, size_t at, bool log = true) {
    counted += add;
    if (counted > e.MaxMessageLength) {
      if (log) Log(msg, fn, counted, e.MaxMessageLength);
      cont = at;
      stop = true;
      return false;
    }
    return true;
  }
  int CharUnits(size_t len) const { return e.MaxMsgLenType == 0 ? static_cast<int>(len) : 1; }

  // A mode code: counts its length with type 0, else one unit taken back.
  // 0 written, 3 no room, 2 length over.
  int Mode(const std::string& code, const char* msg, size_t at) {
    if (!Room(code.size())) return 3;
    const int add = e.MaxMsgLenType == 0 ? static_cast<int>(code.size()) : 1;
    if (!Count(add, msg, at)) return 2;
    out += code;
    if (e.MaxMsgLenType != 0) counted -= 1;
    return 0;
  }
  // A code standing for characters. 0, 3 or 2 as above.
  int Code(const std::string& code, int units, const char* msg, size_t at, bool log = true) {
    if (!Room(code.size())) return 3;
    if (!Count(units, msg, at, log)) return 2;
    out += code;
    return 0;
  }
  bool Matrix(char c, std::string& digits) const {
    for (int r = 0; r < 10; ++r)
      for (int col = 0; col < 10; ++col)
        if (e.matrix[r][col] == c && c != 0) {
          digits = {static_cast<char>('0' + r), static_cast<char>('0' + col)};
          return true;
        }
    return false;
  }
  bool InCodes(char c) const {
    for (const auto& [ch, code] : e.codes)
      if (ch == c) return true;
    return false;
  }

  // One character at i; 0 converted (i advanced), 1 unconvertible, 3, or
  // -1 when it could not be converted (the caller replaces it).
  int One(size_t& i) {
    const char c = text[i];
    std::string digits;
    switch (e.PokebellType) {
      case 0: {
        if (!InCodes(c)) return -1;
        for (const auto& [ch, code] : e.codes) {
          if (ch != c) continue;
          int r = Code(code, CharUnits(code.size()), "%s:length over! %d > max:%d", i);
          if (r) return r == 2 ? 0 : 3;
        }
        ++i;
        return 0;
      }
      case 2: {
        if (!Matrix(c, digits)) return -1;
        int r = Code(digits, e.MaxMsgLenType == 0 ? 2 : 1, "%s:length over! %d > max:%d", i);
        if (r) return r == 2 ? 0 : 3;
        ++i;
        return 0;
      }
      case 3: {
        char code[8];
        if (IsLead(static_cast<unsigned char>(c)) && i + 1 < text.size() && kanjitobellcode(&text[i], code)) {
          const int units = e.MaxMsgLenType == 0 ? static_cast<int>(std::strlen(code)) : e.MaxMsgLenType == 1 ? 1 : 2;
          int r = Code(code, units, "%s:length over! %d > max:%d", i);
          if (r) return r == 2 ? 0 : 3;
          i += 2;
          freeword = false;
          return 0;
        }
        [[fallthrough]];
      }
      case 1: {
        const bool digit = c >= '0' && c <= '9';
        auto byCodes = [&]() -> int {
          if (!InCodes(c)) return -1;
          for (const auto& [ch, code] : e.codes) {
            if (ch != c) continue;
            if (freeword && digit) {
              int r = Mode(e.WE, "%s:length over! %d > max:%d", i);
              if (r) return r == 2 ? 0 : 3;
              last = e.WE;
              freeword = false;
            }
            if ((code == "*2" && last == "*2") || (code == "*4" && last == "*4")) {
              Log("%s:detect function char=%s", fn, code.c_str());
              return 1;
            }
            int r = Code(code, CharUnits(code.size()), "%s:length over(2)! %d > max:%d", i);
            if (r) return r == 2 ? 0 : 3;
            last = code;
            freeword = false;
          }
          ++i;
          return 0;
        };
        auto byMatrix = [&]() -> int {
          if (!Matrix(c, digits)) return -1;
          if (!freeword) {
            const std::string start = last == "*2" ? std::string("*269") : e.WS;
            if (!Room(start.size())) return 3;
            const int add = e.MaxMsgLenType == 0 ? static_cast<int>(e.WS.size()) : 1;
            if (!Count(add, "%s:length over(3)! %d > max:%d", i)) return 0;
            out += start;
            if (e.MaxMsgLenType != 0) counted -= 1;
            last = start;
            freeword = true;
          }
          int r = Code(digits, e.MaxMsgLenType == 0 ? 2 : 1, "%s:length over(4)! %d > (max:%d)", i);
          if (r) return r == 2 ? 0 : 3;
          last = digits;
          ++i;
          return 0;
        };
        int r = freeword ? byMatrix() : byCodes();
        if (r == -1) r = freeword ? byCodes() : byMatrix();
        return r;
      }
      case 5: {
        bool wrote = false;
        if (!freeword || (c >= '0' && c <= '9')) {
          bool first = true;
          for (const auto& [ch, code] : e.codes) {
            if (ch != c) continue;
            if (freeword && first) {
              int r = Mode(e.WE, "%s:length over! %d > max:%d", i);
              if (r) return r == 2 ? 0 : 3;
              freeword = false;
            }
            first = false;
            int r = Code(code, CharUnits(code.size()), "", i, false);
            if (r) return r == 2 ? 0 : 3;
            wrote = true;
          }
        }
        if (wrote) {
          ++i;
          return 0;
        }
        if (!Matrix(c, digits)) return -1;
        if (!freeword) {
          int r = Mode(e.WS, "%s:length over(2)! %d > max:%d", i);
          if (r) return r == 2 ? 0 : 3;
          freeword = true;
        }
        int r = Code(digits, e.MaxMsgLenType == 0 ? 2 : 1, "%s:length over(3)! %d > max:%d", i);
        if (r) return r == 2 ? 0 : 3;
        ++i;
        return 0;
      }
    }
    return -1;
  }
};

}  // namespace

BellCorpTable& BellCorps() {
  static BellCorpTable t;
  return t;
}

int fwdtbl_analize(BellCorpEntry& entry) {
  static const char* fn = "fwdtbl_analize";
  Log("%s:start.[%s]", fn, entry.BellCorp.c_str());
  // Read as the start check looks at it: a folder or a file of no text is
  // no table (a stream opens a folder and reads nothing from it).
  if (const auto f = korv::startcheck::Examine(entry.FreeWordCodeFile, korv::startcheck::Form::Text)) {
    Log("%s:%s%s", fn, entry.FreeWordCodeFile.c_str(), f.What().c_str());
    return -1;
  }
  std::ifstream in(entry.FreeWordCodeFile, std::ios::binary);
  if (!in) {
    Log("%s:fopen(%s) error. errno=%d", fn, entry.FreeWordCodeFile.c_str(), errno);
    return -1;
  }
  char empty = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 255) line.resize(255);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    Tokens t(line);
    std::string first, value;
    if (!t.Next("={}\t\r\n", first)) continue;
    if (first == "WS" || first == "WE") {
      if (!t.Next("{}\r\n", value)) {
        Log("%s:%s parm invalid", fn, first.c_str());
        return -1;
      }
      if (value.size() > 9) {
        Log("%s:%s parm length over.len=%d", fn, first.c_str(), static_cast<int>(value.size()));
        return -1;
      }
      (first == "WS" ? entry.WS : entry.WE) = value;
    } else if (first == "WN") {
      if (!t.Next("{}\r\n", value)) {
        Log("%s:WN parm invalid", fn);
        return -1;
      }
      empty = value[0];
    } else if (first[0] == 'F') {
      if (first.size() < 2 || first[1] < '0' || first[1] > '9' || !t.Next("{}\r\n", value)) {
        Log("%s:F parm value invalid", fn);
        return -1;
      }
      const int row = first[1] - '0';
      for (int k = 0; k < 10; ++k) {
        const int col = (k + 1) % 10;  // keypad order 1 .. 9, 0
        const char c = k < static_cast<int>(value.size()) ? value[static_cast<size_t>(k)] : 0;
        entry.matrix[row][col] = (c == empty && empty != 0) ? 0 : c;
      }
    } else if (first == "N") {
      if (entry.codes.size() >= 30) {
        Log("%s:N parm invalid", fn);
        return -1;
      }
      if (!t.Next("{}\r\n", value)) {
        Log("%s:N parm value invalid", fn);
        return -1;
      }
      if (value.size() >= 10) {
        Log("%s:N parm value len over.", fn);
        return -1;
      }
      std::string ch;
      if (!t.Next("{}=\r\n", ch)) {
        Log("%s:N parm value invalid(2)", fn);
        return -1;
      }
      entry.codes.push_back({ch[0], value});
    }
  }
  return 0;
}

int bellfreewdtbl(BellCorpTable& table, std::string* failed) {
  static const char* fn = "bellfreewdtbl";
  Log("%s:company tabel get start!", fn);
  table.clear();
  auto names = korv::profile::GetNames(Dm().iniPath, std::nullopt, 1u << 24);
  if (names.error != 0 && names.error != ENOENT) {
    Log("%s:GlobalAlloc(enum regkey) error.%d", fn, names.error);
    return -2;
  }
  const std::string prefix = kPrefix;
  for (const std::string& s : names.names) {
    if (s.size() <= prefix.size() || s.compare(0, prefix.size(), prefix) != 0) continue;
    if (s.find('\\', prefix.size()) != std::string::npos) continue;
    BellCorpEntry e;
    e.BellCorp = s.substr(prefix.size());
    if (e.BellCorp.size() > 67) e.BellCorp.resize(67);
    e.MailMessage = IniString(s, "MailMessage", "", 256);
    e.MaxMessageLength = IniInt(s, "MaxMessageLength", 0);
    e.MaxMsgLenType = static_cast<int16_t>(IniInt(s, "MaxMsgLenType", 0));
    e.PokebellType = IniInt(s, "PokebellType", 0);
    e.Suffix = IniString(s, "Suffix", "", 31);
    e.WaitTime = IniInt(s, "WaitTime", 30);
    e.MediaType = IniInt(s, "MediaType", 1);
    e.PrefixDialNo = IniString(s, "PrefixDialNo", "", 10);
    e.PrefixDialWaitTime = IniInt(s, "PrefixDialWaitTime", 5);
    if (e.MediaType == 2) {
      e.WaitNo = IniInt(s, "WaitNo", 30);
      e.CenterNumber = IniString(s, "CenterNumber", "", 256);
    }
    if (e.MediaType == 3 || e.MediaType == 4) {
      e.CenterAddr = IniString(s, "CenterAddr", "", 512);
    } else {
      e.WaitPass = IniInt(s, "WaitPass", 5);
      e.FreeWordCodeFile = InstFile(IniString(s, "FreeWordCodeFile", "", 520));
      if (fwdtbl_analize(e) != 0) {
        if (failed) *failed = e.FreeWordCodeFile;
        table.clear();
        return -1;
      }
    }
    table.push_back(std::move(e));
  }
  return 0;
}

int bellfreewd(std::string& text, std::string& out, size_t bufSize, size_t* size, bool endCode,
               const std::string& corp, const BellCorpTable& table, bool header, size_t* continuation) {
  static const char* fn = "bellfreewd";
  const BellCorpEntry* e = nullptr;
  for (const auto& c : table)
    if (c.BellCorp == corp) e = &c;
  if (!e) {
    Log("%s:[%s] Matrix Table Not Found.", fn, corp.c_str());
    return 5;
  }
  if (continuation) *continuation = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsLead(c) && i + 1 < text.size() && IsTrail(static_cast<unsigned char>(text[i + 1]))) {
      ++i;
      continue;
    }
    if (c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - 'a' + 'A');
  }
  out.clear();
  Converter cv{*e, text, out, bufSize};
  if (e->PokebellType == 4 || e->PokebellType > 5 || e->PokebellType < 0) {
    Log("%s:BellType Invalid. [%s]=%d", fn, corp.c_str(), e->PokebellType);
    return 6;
  }
  if (header) {
    if (e->PokebellType == 2) {
      if (!cv.Room(2)) return 3;
      out = "06";
      cv.counted = e->MaxMsgLenType == 0 ? 6 : 4;
    } else {
      cv.counted = 4;
    }
  }
  int result = 0;
  bool retried = false;  // the character at i became a space once already
  size_t i = 0;
  while (i < text.size() && !cv.stop) {
    const size_t at = i;
    int r = cv.One(i);
    if (r == 3) return 3;
    if (r == 1) return 1;
    if (r == 0) {
      retried = false;
      continue;
    }
    // Unconvertible: the character becomes a space and is tried again.
    if (retried) return 1;
    Log("%s:detect invalid char=%c ", fn, text[at]);
    const bool dbcs = IsLead(static_cast<unsigned char>(text[at])) && at + 1 < text.size();
    text[at] = ' ';
    if (dbcs) text[at + 1] = ' ';
    retried = true;
    i = at;
  }
  if (endCode) {
    if (bufSize != 0 && out.size() + e->Suffix.size() >= bufSize) {
      Log("%s:length over(can't add end_code).len=%d", fn, static_cast<int>(out.size() + e->Suffix.size()));
      return 3;
    }
    out += e->Suffix;
  }
  if (size) *size = out.size() + 1;
  if (continuation) {
    *continuation = cv.cont;
    if (IniInt("ROOT\\Setting\\PokeBell", "Separation", 1) == 0) *continuation = std::string::npos;
  }
  return result;
}

}  // namespace korv::linedaemon
