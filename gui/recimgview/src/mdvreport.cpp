/*
 * Builds the script lines of an HTML picture list and keeps the list's layout and browser choice
 * in the registry. Text goes through LogListJsString into the array assignments of
 * MakeLogListEntry, and FillLogListTemplate puts those lines where a template holds its marker
 * lines. Apart from that path, LoadCameraLogListValues and SaveCameraLogListValues read and write
 * the same five values under one key, so a change of name or type in one needs the same change in
 * the other. Files and browsers are left to the caller.
 */
#include "korv/recimgview/mdvreport.h"

#include <cstdio>
#include <memory>

#include "korv/registry.h"

namespace {

// The escape is six characters and a terminator, which fits buf because the mask keeps v to four
// hex digits.
void Hex4(std::string& out, unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFF);
  out += buf;
}

// The code point at i of well-formed UTF-8 (a stray byte stands for itself as U+FFFD).
unsigned NextCodePoint(const std::string& s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (c >= 0x80 && extra == 0) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // following bytes. E9 96 80 gives 9, then 0x256, then 0x9580.
  unsigned cp = extra == 0 ? c : c & (0x3F >> extra);
  size_t j = i + 1;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
      // A broken or cut sequence uses up its lead byte alone, so the next call starts at the byte
      // after it and a good character there is not lost.
      i += 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  i = j;
  return cp;
}

}  // namespace

std::string LogListJsString(const std::string& utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      ++i;
      // Quotes and backslash would end or alter the string literal, and the markup characters
      // could end the script element around it.
      if (c == '\\' || c == '"' || c == '<' || c == '>' || c == '&' || c == '\'' || c < 0x20 || c == 0x7F)
        Hex4(out, c);
      else
        out += char(c);
      continue;
    }
    const unsigned cp = NextCodePoint(utf8, i);
    // Everything else as escapes too: the page reads the same in any encoding.
    if (cp >= 0x10000) {
      // Script strings hold UTF-16, so this takes two escapes: U+1F600 leaves 0xF600, whose upper
      // bits 0x3D give d83d and lower bits 0x200 give de00.
      Hex4(out, 0xD800 + ((cp - 0x10000) >> 10));
      Hex4(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      Hex4(out, cp);
    }
  }
  return out + "\"";
}

// The index k is written as given. The total in FillLogListTemplate is just the number of entries,
// so callers have to number them from 0 without gaps.
std::string MakeLogListEntry(int k, const std::string& address, const std::string& position, const std::string& date,
                             const std::string& time) {
  return "aMsgList[" + std::to_string(k) + "] = new Array(" + LogListJsString(address) + "," +
         LogListJsString(position) + "," + LogListJsString(date) + "," + LogListJsString(time) + ");";
}

std::vector<std::string> FillLogListTemplate(const std::vector<std::string>& templateLines,
                                             const std::vector<std::string>& entries, const TKorvLogListLayout& layout) {
  std::vector<std::string> out;
  for (const std::string& line : templateLines) {
    // The whole line must equal the marker; one with a blank or a carriage return beside it is
    // copied as ordinary text.
    if (line == "<#AMSGLIST>") {
      out.push_back("var aMsgList = new Array();");
      for (const std::string& e : entries) out.push_back(e);
      out.push_back("var nTotalCnt = " + std::to_string(entries.size()) + ";");
      out.push_back("var nStartNo = 0;");
    } else if (line == "<#LISTENV>") {
      out.push_back("var nWidth = " + std::to_string(layout.width) + ";");
      out.push_back("var nRectCnt = " + std::to_string(layout.rectCnt) + ";");
      out.push_back("var nDispCnt = " + std::to_string(layout.dispCnt) + ";");
    } else {
      out.push_back(line);
    }
  }
  return out;
}

namespace {
std::string LogListKey() { return std::string(korv::reg::kProductRoot) + "\\" + kLogListSettingKey; }
}  // namespace

TKorvLogListValues LoadCameraLogListValues() {
  TKorvLogListValues v;
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(LogListKey(), k) != korv::reg::Status::Ok || !k) return v;
  uint32_t n = 0;
  auto number = [&](const char* name, int& out) {
    if (k->GetDword(name, n) != korv::reg::Status::Ok) return false;
    out = static_cast<int>(n);
    return true;
  };
  std::string exe;
  // Reading stops at the first value that fails: the ones before it are kept, and the rest stay at
  // the defaults of TKorvLogListValues.
  if (number("LogListWidth", v.layout.width) && number("LogListRectCnt", v.layout.rectCnt) &&
      number("LogListDispCnt", v.layout.dispCnt) && number("LogListBrowser", v.browser) &&
      k->GetString("LogListBrowserExe", exe) == korv::reg::Status::Ok)
    v.browserExe = exe;
  return v;
}

bool SaveCameraLogListValues(const TKorvLogListValues& v) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Create(LogListKey(), k) != korv::reg::Status::Ok || !k) return false;
  using korv::reg::Status;
  // Writing stops at the first failure and takes nothing back, so false can also mean that some of
  // the values are already stored.
  return k->SetDword("LogListWidth", static_cast<uint32_t>(v.layout.width)) == Status::Ok &&
         k->SetDword("LogListRectCnt", static_cast<uint32_t>(v.layout.rectCnt)) == Status::Ok &&
         k->SetDword("LogListDispCnt", static_cast<uint32_t>(v.layout.dispCnt)) == Status::Ok &&
         k->SetDword("LogListBrowser", static_cast<uint32_t>(v.browser)) == Status::Ok &&
         k->SetString("LogListBrowserExe", v.browserExe) == Status::Ok;
}

