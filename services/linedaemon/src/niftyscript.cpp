// The dialogue with the pager-mail service: a small line-oriented script
// language (commands to send, texts to wait for, the letter to send, jumps
// on what the service answers), its line routines and the settings check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "korv/filemode.h"
#include "commiolib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "linedaemon/letter.h"
#include "linedaemon/modem.h"
#include "linedaemon/nifty.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "logcore.h"

namespace korv::linedaemon {

namespace {

constexpr size_t kRcBuf = 4096;

bool PowerOff(int ch, const char* fn) {
  if (bel_modem_powerchk(ch)) return false;
  Log("%s:ModemPower-OFF", fn);
  Dm().dm_mderr = 231;
  return true;
}

std::string CutAtLineEnd(const std::string& s, size_t max = 1023) {
  std::string out = s.substr(0, s.find_first_of("\r\n"));
  if (out.size() > max) out.resize(max);
  return out;
}

}  // namespace

// ---- line routines ------------------------------------------------------------------

int bel_nifty_getrc(int ch, std::string& out, int seconds, const std::string& lookFor) {
  static const char* fn = "bel_nifty_getrc";
  out.clear();
  if (PowerOff(ch, fn)) return -1;
  const std::string wanted = korv::codec::TextToCp932(lookFor);
  std::string line;
  for (;;) {
    const int s = SelectLine(ch, seconds * 1000L, fn, true);
    if (s < 0) return -1;
    if (s == 0) {
      Log("%s:select timeout ocurred.", fn);
      out = korv::codec::TextFromCp932(line);
      return -2;
    }
    unsigned char b = 0;
    const int r = ReadLineByte(ch, b);
    if (r != 1) {
      Log("%s:READ(%s) error.[%d][%s][%d]", fn, KORGetIOErrorName(ch), r, KORGetIOErrorFunc(ch),
          KORGetIOErrorCode(ch));
      return -1;
    }
    if (b == '\r') {
      out = korv::codec::TextFromCp932(line);
      if (out == "NO CARRIER") {
        Log("%s:NO CARRIER recved.", fn);
        return -3;
      }
      return 0;
    }
    if (b == '\t' || b == '\b' || b >= 28) line += static_cast<char>(b);
    if (!wanted.empty() && line.find(wanted) != std::string::npos) {
      out = korv::codec::TextFromCp932(line);
      return 0;
    }
    if (line.size() > kRcBuf - 3) line.clear();
  }
}

int bel_nifty_getrc_2(int ch, std::string& out, int kind) {
  static const char* fn = "bel_nifty_getrc_2";
  out.clear();
  if (PowerOff(ch, fn)) return -1;
  const long ms = WaitSeconds(kind) * 1000L;
  std::string line;
  bool cr = false;
  for (;;) {
    const int s = SelectLine(ch, ms, fn, true);
    if (s < 0) return -1;
    if (s == 0) {
      if (kind != 5) Log("%s:select timeout ocurred.", fn);
      return -1;
    }
    unsigned char b = 0;
    const int r = ReadLineByte(ch, b);
    if (r != 1) {
      Log("%s:READ(%s) error.[%d][%s][%d]", fn, KORGetIOErrorName(ch), r, KORGetIOErrorFunc(ch),
          KORGetIOErrorCode(ch));
      return -1;
    }
    if (b == '\n') {
      if (!cr) {
        line.clear();
        continue;
      }
      cr = false;
      if (line.empty()) continue;
      out = korv::codec::TextFromCp932(line);
      Log("[%s]", out.c_str());
      if (out.rfind("CONNECT", 0) == 0) out = "CONNECT";
      return 0;
    }
    if (b == '\r') {
      cr = true;
      continue;
    }
    cr = false;
    line += static_cast<char>(b);
    if (line.size() >= 63) line.clear();
  }
}

// ---- settings ---------------------------------------------------------------------

NiftySettings& Nifty() {
  static NiftySettings s;
  return s;
}

namespace {

std::string ScriptPath() {
  const NiftySettings& n = Nifty();
  if (n.road.empty()) return {};
  const std::string name = IniString(n.road, "NIFTYscript", "", 520);
  return name.empty() ? std::string() : InstFile("service/" + name);
}

}  // namespace

int belniftytst() {
  static const char* fn = "belniftytst";
  LdState& d = Dm();
  if (!Cfg().nifty_uid[0]) {
    Log("%s:userid(nifty) is not found.\n", fn);
    d.dm_mderr = 221;
    return -1;
  }
  if (Nifty().password.empty()) {
    Log("%s:passwd(nifty) is not found.\n", fn);
    d.dm_mderr = 221;
    return -1;
  }
  const std::string path = ScriptPath();
  FILE* f = path.empty() ? nullptr : OpenNoFollow(path);
  if (!f) {
    Log("%s:file open error:%s\n", fn, path.c_str());
    d.dm_mderr = 204;
    return -1;
  }
  std::fclose(f);
  return 0;
}

// ---- script interpreter -----------------------------------------------------------

namespace {

struct Run {
  int ch = -1;
  std::string destination, letter, apNumber, apName;
  int apId = 4;
  std::string label;  // the service's name in messages
  std::vector<std::string> lines;
  size_t next = 0;  // index of the line after the current one
  std::string lineEnd = "\r\n";
  std::string stopChars = "行数を越えました";
  std::string errorExit;
  int flag = 0;  // 0 no failure, 1 a command failed, 2 the error exit was taken
  bool checkpoint = false;
  time_t start = 0;
  KorvLogHandle faxLog = nullptr;
  FILE* dlog = nullptr;
  std::string dlogPath;
  std::string replyFile;

  ~Run() {
    if (faxLog) LogClose(faxLog);
    if (dlog) std::fclose(dlog);
  }

  bool IsFax() const {
    return destination.size() >= 2 && destination[0] == 'F' && destination[1] >= '0' && destination[1] <= '9';
  }

  // One line of the dialogue log (with the debug keyword).
  void DLog(const std::string& text) {
    if (!dlog) return;
    const std::string line = korv::codec::TextToCp932(CutAtLineEnd(text));
    std::fwrite(line.data(), 1, line.size(), dlog);
    std::fwrite("\r\n", 1, 2, dlog);
    std::fflush(dlog);
  }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // A numbered message into the "Fax" log.
  void Msg(int number, ...) {
    const std::string format = MsgText(number);
    if (format.empty() || !faxLog) return;
    char buf[2048];
    va_list ap;
    va_start(ap, number);
    std::vsnprintf(buf, sizeof buf, format.c_str(), ap);
    va_end(ap);
    LogPut(faxLog, buf);
  }
#pragma GCC diagnostic pop
};

// Splits a script line into words: separators are blanks, commas and tabs;
// a text in double quotation marks is one word.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, have = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
      continue;
    }
    if (!quoted && (c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n')) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
      continue;
    }
    cur += c;
    have = true;
  }
  if (have) out.push_back(cur);
  return out;
}

// The first word of a line (blanks and tabs separate).
std::string FirstWord(const std::string& line, std::string* second) {
  std::vector<std::string> w;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!cur.empty()) w.push_back(cur);
      cur.clear();
      if (w.size() == 2) break;
    } else {
      cur += c;
    }
  }
  if (!cur.empty() && w.size() < 2) w.push_back(cur);
  if (second) *second = w.size() > 1 ? w[1] : "";
  return w.empty() ? std::string() : w[0];
}

// The label of a label line, or empty.
std::string LabelOf(const std::string& line) {
  std::string second;
  const std::string first = FirstWord(line, &second);
  if (first.empty() || first[0] != ':') return {};
  return first == ":" ? second : first.substr(1);
}

enum class EscapeMode { Text, Find, LineEnd };

// A text with its escapes resolved; masked gets the password as "*".
std::string Escapes(const std::string& text, EscapeMode mode, std::string* masked = nullptr) {
  std::string out, mask;
  auto put = [&](const std::string& s, const std::string& shown) {
    out += s;
    mask += shown;
  };
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\') {
      const std::string rest = text.substr(i + 1);
      auto is = [&](const char* w) { return rest.compare(0, std::strlen(w), w) == 0; };
      if (mode != EscapeMode::LineEnd && is("SP")) {
        put(" ", " ");
        i += 3;
        continue;
      }
      if (is("CR")) {
        put("\r", "\r");
        i += 3;
        continue;
      }
      if (is("LF")) {
        put("\n", "\n");
        i += 3;
        continue;
      }
      if (mode != EscapeMode::Find && is("NP")) {
        i += 3;
        continue;
      }
      if (mode != EscapeMode::LineEnd) {
        if (is("uid")) {
          put(Cfg().nifty_uid, Cfg().nifty_uid);
          i += 4;
          continue;
        }
        if (is("pwd")) {
          const std::string& p = Nifty().password;
          size_t chars = 0;
          for (char ch : p) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
          put(p, std::string(chars, '*'));
          i += 4;
          continue;
        }
        if (is("load")) {
          const std::string id = std::to_string(IniInt(Nifty().road, "ID", 4));
          put(id, id);
          i += 5;
          continue;
        }
      }
    }
    put(std::string(1, text[i]), std::string(1, text[i]));
    ++i;
  }
  if (masked) *masked = mask;
  return out;
}

bool HasLevel1(std::vector<std::string>& args) {
  if (args.size() > 1 && args.back() == "LEVEL1") {
    args.pop_back();
    return true;
  }
  return false;
}

int Int(const std::string& s) { return std::atoi(s.c_str()); }

// Searches forward from the current line for a label; true with the run
// placed after it.
bool GoTo(Run& r, const std::string& label) {
  for (size_t i = r.next; i < r.lines.size(); ++i) {
    if (LabelOf(r.lines[i]) == label) {
      r.next = i + 1;
      return true;
    }
  }
  r.next = r.lines.size();
  return false;
}

// ---- commands ------------------------------------------------------------------------

bool WriteScript(Run& r, const std::string& text) {
  static const char* fn = "bel_nifty_write_script";
  std::string masked;
  const std::string data = Escapes(text, EscapeMode::Text, &masked) + r.lineEnd;
  r.DLog(masked);
  if (bel_nifty_write(r.ch, data) != 0) {
    Log("%s:bel_nifty_write error.", fn);
    r.Msg(601, r.label.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Looks for a text in the reply file of the last letter (and removes it).
bool InReplyFile(Run& r, const std::string& text) {
  std::vector<std::string> lines;
  if (!ReadTextLines(r.replyFile, lines)) return false;
  ::unlink(r.replyFile.c_str());
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Waits for either text; 1 or 2 which came, 0 none within the wait, -1 a
// receive error, -3 the carrier was lost.
int WaitTexts(Run& r, int seconds, const std::string& t1, const std::string& t2) {
  static const char* fn = "bel_nifty_find_script";
  const time_t until = std::time(nullptr) + seconds;
  for (;;) {
    const long remain = static_cast<long>(until - std::time(nullptr));
    if (remain < 1) return 0;
    std::string got;
    // Only one text can be looked for inside a line; the other is found
    // once its line is complete.
    const int rc = bel_nifty_getrc(r.ch, got, static_cast<int>(remain), t2.empty() ? t1 : std::string());
    if (rc == -1) {
      Log("%s:bel_nifty_getrc error.", fn);
      r.Msg(600, r.label.c_str(), std::strerror(errno));
      return -1;
    }
    if (rc == -3) {
      Log("%s:get NO CARRIOR", fn);
      r.Msg(611, r.label.c_str());
      return -3;
    }
    if (rc == 0) {
      r.DLog(got);
      if (got.find(t1) != std::string::npos) return 1;
      if (!t2.empty() && got.find(t2) != std::string::npos) return 2;
    }
  }
}

bool FindScript(Run& r, int seconds, const std::string& textIn) {
  const std::string text = Escapes(textIn, EscapeMode::Find);
  if (seconds <= 0 || text.empty()) return true;
  if (::access(r.replyFile.c_str(), F_OK) == 0 && InReplyFile(r, text)) return true;
  const int w = WaitTexts(r, seconds, text, "");
  if (w == 1) return true;
  if (w == 0) {
    r.Msg(602, r.label.c_str(), text.c_str());
    r.DLog("Serch Out!!");
  }
  return false;
}

// 1 continue after the label, 0 failure.
bool Find1Script(Run& r, const std::vector<std::string>& a) {
  if (a.size() < 6) return true;
  const int seconds = Int(a[1]);
  const std::string t1 = Escapes(a[2], EscapeMode::Find), t2 = Escapes(a[4], EscapeMode::Find);
  if (seconds <= 0 || t1.empty() || t2.empty()) return true;
  int w = 0;
  if (::access(r.replyFile.c_str(), F_OK) == 0) {
    std::vector<std::string> lines;
    if (ReadTextLines(r.replyFile, lines)) {
      ::unlink(r.replyFile.c_str());
      for (const auto& l : lines) {
        if (l.find(t1) != std::string::npos) w = 1;
        else if (l.find(t2) != std::string::npos) w = 2;
        if (w) break;
      }
    }
  }
  if (!w) w = WaitTexts(r, seconds, t1, t2);
  if (w == -1) return false;
  if (w <= 0) {
    r.Msg(602, r.label.c_str(), t1.c_str());
    r.DLog("Serch Out!!");
    return false;
  }
  return GoTo(r, w == 1 ? a[3] : a[5]);
}

bool PutIntScript(Run& r, int seconds) {
  std::string text;
  if (r.apId == 1) text = ".00+";
  else if (r.apId == 2) text = " P";
  else return true;
  SleepMs(seconds * 1000L);
  r.DLog(text);
  if (bel_nifty_write(r.ch, text + r.lineEnd) != 0) {
    Log("%s:bel_nifty_write error.", "belniftyml");
    r.Msg(601, r.label.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool AtScript(Run& r, const std::vector<std::string>& a) {
  static const char* fn = "belniftyml";
  if (a.size() < 3) return true;
  std::string cmd = a[1];
  if (cmd == "&lcdon") cmd = std::string("AT") + Cfg().lcdon;
  else if (cmd == "&lcdoff") cmd = std::string("AT") + Cfg().lcdoff;
  r.DLog(cmd);
  if (bel_modem_write(r.ch, cmd) != 0) {
    Log("%s:bel_modem_write error.", fn);
    return false;
  }
  std::string reply;
  const int g = bel_nifty_getrc_2(r.ch, reply, 1);
  if (g != 0) {
    Log("%s:bel_nifty_getrc_2 error.%d", fn, g);
    return false;
  }
  r.DLog(reply);
  if (reply != a[2]) {
    if (reply == "NO CARRIER") Log("%s:NO CARRIER recved.", fn);
    return false;
  }
  return true;
}

bool SubScript(Run& r, int number, bool level1) {
  if (number <= 0) return false;
  std::vector<std::string> lines;
  const std::string path = InstFile("service/data/nifty/script/script" + std::to_string(number));
  if (!ReadTextLines(path, lines, 511)) {
    r.Msg(608, r.label.c_str(), path.c_str(), std::strerror(errno));
    return false;
  }
  for (int pass = 0; pass < 100; ++pass) {
    for (const auto& line : lines) {
      std::vector<std::string> a = Words(line);
      if (a.empty()) continue;
      const bool l1 = HasLevel1(a);
      bool ok = true;
      if (a[0] == "-write") {
        r.DLog(line);
        ok = a.size() < 2 || WriteScript(r, a[1]);
      } else if (a[0] == "-find") {
        r.DLog(line);
        ok = a.size() < 3 || FindScript(r, Int(a[1]), a[2]);
      } else {
        continue;
      }
      if (!ok && !l1 && !level1) return false;
    }
  }
  return false;
}

// Sends one line of the letter and reads the service's answer: 0 go on,
// 1 the service refused further lines, -1 failure.
int PutLine(Run& r, const std::string& text, FILE* reply) {
  static const char* fn = "bel_nifty_putmail_script";
  if (bel_nifty_write(r.ch, text + r.lineEnd) != 0) {
    Log("%s:bel_nifty_write error.", fn);
    return -1;
  }
  r.DLog(text);
  std::string got;
  const int rc = bel_nifty_getrc(r.ch, got, 1, "");
  if (rc == -1 || rc == -3) {
    if (rc == -1) {
      Log("%s:bel_nifty_getrc error.", fn);
      r.Msg(600, r.label.c_str(), std::strerror(errno));
    } else {
      Log("%s:get NO CARRIOR", fn);
      r.Msg(611, r.label.c_str());
    }
    Log("%s:bel_nifty_geterror.", fn);
    return -1;
  }
  if (rc == 0 || !got.empty()) {
    const std::string stored = korv::codec::TextToCp932(got) + "\r\n";
    std::fwrite(stored.data(), 1, stored.size(), reply);
    std::fflush(reply);
    r.DLog(got);
    if (got.find(r.stopChars) != std::string::npos) {
      Log("%s:Line Over Msg receved from Nifty.", fn);
      return 1;
    }
  }
  return 0;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool PutMailScript(Run& r, const std::vector<std::string>& a, bool& level1) {
  static const char* fn = "bel_nifty_putmail_script";
  LdState& d = Dm();
  level1 = a.size() > 2 && a[2] == "LEVEL1";
  const bool netFax = a.size() > 3 && a[3] == "fax";
  std::string file = a.size() > 1 ? a[1] : std::string("\\file");
  if (file == "\\file") {
    file = r.letter;
    if (file.empty()) {
      r.DLog("There is not the Mail File.");
      r.Msg(608, r.label.c_str(), "", std::strerror(ENOENT));
    }
  }
  // The reply file is the service's side of the letter (read by -find).
  const int rfd = korv::files::OpenOrCreate(r.replyFile.c_str(), korv::files::Kind::Secret, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (rfd < 0) {
    Log("%s:fopen(%s) error. errno=%d", fn, r.replyFile.c_str(), errno);
    return false;
  }
  FILE* reply = ::fdopen(rfd, "wb");
  if (!reply) {
    ::close(rfd);
    return false;
  }
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closeReply{reply};
  const CustomFiles custom = bel_letter_custom_files(r.destination);
  std::vector<std::string> letterLines;
  if (file.empty() || !ReadTextLines(file, letterLines, 1023)) {
    if (!file.empty()) {
      r.DLog("There is not the Mail File.");
      r.Msg(608, r.label.c_str(), file.c_str(), std::strerror(errno));
    }
    if (custom.letter.empty() || !ReadTextLines(custom.letter, letterLines, 1023)) {
      r.DLog("There is not the Default Mail File.");
      r.Msg(608, r.label.c_str(), custom.letter.c_str(), std::strerror(errno));
      return false;
    }
  }
  const KorvMrb& m = d.dm_mrb;
  bool fax = false, directFax = false;
  if (m.mrb_direct) {
    if (r.IsFax()) {
      fax = directFax = true;
      r.Msg(609, r.label.c_str(), file.c_str());
    } else {
      r.Msg(650, r.label.c_str(), m.mrb_id);
    }
  } else if (netFax) {
    fax = true;
    r.Msg(610, r.label.c_str(), m.mrb_id);
  } else {
    r.Msg(604, r.label.c_str(), m.mrb_id);
  }
  std::vector<std::string> coverLines;
  if (directFax && (custom.faxCover.empty() || !ReadTextLines(custom.faxCover, coverLines, 1023))) {
    r.DLog("There is not Fax Cover File.");
    r.Msg(608, r.label.c_str(), custom.faxCover.c_str(), std::strerror(errno));
    return false;
  }
  const int max = Cfg().FAX_max;
  int sent = 0;
  auto overLimit = [&]() {
    if (sent < max) return false;
    Log(fax ? "%s:FAX lines over the limit." : "%s:Mail lines over the limit.", fn);
    return true;
  };
  if (!r.destination.empty()) {
    if (r.faxLog) LogPrintf(r.faxLog, "%s:TO:%s", r.label.c_str(), r.destination.c_str());
    if (overLimit()) return true;
    const int p = PutLine(r, "TO:" + r.destination, reply);
    ++sent;
    if (p < 0) return false;
    if (p > 0) return true;
  }
  LetterTransContext& ctx = Letter();
  auto send = [&](const std::string& raw, bool cover) -> int {
    std::string line = CutAtLineEnd(raw, 1023);
    if (!cover && StartsWithNoCase(line, "Subject: ")) line = "SUB:" + line.substr(9);
    std::string expanded;
    bel_letter_trans(line, expanded, ctx);
    if (expanded.rfind("Subject:", 0) == 0) expanded = "SUB:" + expanded.substr(8);
    const int p = PutLine(r, expanded, reply);
    ++sent;
    return p;
  };
  if (directFax) {
    for (const auto& l : coverLines) {
      if (overLimit()) return true;
      const int p = send(l, true);
      if (p < 0) return false;
      if (p > 0) return true;
    }
  }
  for (const auto& l : letterLines) {
    if (overLimit()) return true;
    const int p = send(l, false);
    if (p < 0) return false;
    if (p > 0) return true;
  }
  return true;
}

bool Loging(Run& r, int number) {
  if (number == 603) {
    r.start = std::time(nullptr);
    struct tm tm {};
    localtime_r(&r.start, &tm);
    r.Msg(603, r.label.c_str(), r.apName.c_str(), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min, tm.tm_sec, r.apName.c_str());
  } else if (number == 606) {
    const long spent = static_cast<long>(std::time(nullptr) - r.start);
    r.Msg(606, r.label.c_str(), static_cast<int>(spent / 60), static_cast<int>(spent % 60), r.apName.c_str());
  }
  return true;
}

enum class Step { Next, Fail, End0, Bye0, EndFail };

// Carries out one script line.
Step Command(Run& r, const std::string& line, bool& level1) {
  std::vector<std::string> a = Words(line);
  level1 = false;
  if (a.empty()) return Step::Next;
  const std::string& c = a[0];
  if (c.empty() || c[0] != '-') return Step::Next;
  r.DLog(line);
  auto ok = [](bool b) { return b ? Step::Next : Step::Fail; };
  if (c == "-endline") {
    r.lineEnd = a.size() > 1 ? Escapes(a[1], EscapeMode::LineEnd) : std::string();
    return Step::Next;
  }
  if (c == "-sleep") {
    if (a.size() > 1) SleepMs(Int(a[1]) * 1000L);
    return Step::Next;
  }
  if (c == "-write") {
    level1 = HasLevel1(a);
    return ok(WriteScript(r, a.size() > 1 ? a[1] : ""));
  }
  if (c == "-find") {
    level1 = HasLevel1(a);
    if (a.size() < 3) return Step::Next;
    return ok(FindScript(r, Int(a[1]), a[2]));
  }
  if (c == "-find1") {
    level1 = HasLevel1(a);
    return ok(Find1Script(r, a));
  }
  if (c == "-putint") {
    level1 = HasLevel1(a);
    return ok(PutIntScript(r, a.size() > 1 ? Int(a[1]) : 0));
  }
  if (c == "-AT") {
    level1 = HasLevel1(a);
    const bool done = AtScript(r, a);
    if (!done && !level1) r.Msg(607, r.label.c_str(), a.size() > 1 ? a[1].c_str() : "");
    return ok(done);
  }
  if (c == "-atmode") {
    level1 = HasLevel1(a);
    if (bel_modem_put_escape2(r.ch) != 0) {
      Log("%s:bel_modem_put_escape error.", "belniftyml");
      return Step::Fail;
    }
    return Step::Next;
  }
  if (c == "-bye") return r.flag == 2 ? Step::EndFail : Step::Bye0;
  if (c == "-putmail") return ok(PutMailScript(r, a, level1));
  if (c == "-loging") {
    level1 = HasLevel1(a);
    return ok(Loging(r, a.size() > 1 ? Int(a[1]) : 0));
  }
  if (c == "-if") {
    if (a.size() < 3) return Step::Next;
    const bool jump = a[1] == "nofax" ? !r.IsFax() : r.IsFax();
    if (jump && !GoTo(r, a[2])) return Step::End0;
    return Step::Next;
  }
  if (c == "-goto") {
    if (a.size() < 2) return Step::Next;
    return GoTo(r, a[1]) ? Step::Next : Step::End0;
  }
  if (c == "-sendid_reset") return Step::Next;
  if (c == "-script" || c == "-script_fax") {
    level1 = HasLevel1(a);
    return ok(SubScript(r, a.size() > 1 ? Int(a[1]) : 0, level1));
  }
  if (c == "-error_exit") {
    r.errorExit = a.size() > 1 ? a[1].substr(0, 79) : std::string();
    return Step::Next;
  }
  if (c == "-checkpoint") {
    r.checkpoint = true;
    return Step::Next;
  }
  if (c == "-stop_chars") {
    r.stopChars = a.size() > 1 ? a[1].substr(0, 511) : std::string();
    return Step::Next;
  }
  return Step::Next;
}

}  // namespace

int belniftyml(const std::string& destination, const std::string& letter, const std::string& apNumber, int kind,
               const std::string& apName, bool& checkpoint) {
  static const char* fn = "belniftyml";
  (void)kind;
  LdState& d = Dm();
  checkpoint = false;
  Run r;
  r.ch = d.dm_mdfd;
  r.label = MsgText(3201);
  r.destination = destination;
  r.letter = letter;
  r.apNumber = apNumber;
  r.apName = apName;
  r.apId = IniInt(Nifty().road, "ID", 4);
  r.replyFile = korv::path::Join(TempFolder(), Fmt("sndfax%d.txt", d.dm_portno));
  r.faxLog = LogOpen("Fax", nullptr);
  if (!r.faxLog) {
    Log("%s:LogOpen(%s) error.%d", fn, "Fax", errno);
    return -1;
  }
  if (Cfg().debug[0] == '1') {
    const time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    r.dlogPath = korv::path::Join(TempFolder(), Fmt("nmail%02d%02d%02d_%d.log", tm.tm_mday, tm.tm_hour, tm.tm_min,
                                                   d.dm_portno));
    const int fd = korv::files::OpenOrCreate(r.dlogPath.c_str(), korv::files::Kind::Secret, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    r.dlog = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!r.dlog) {
      if (fd >= 0) ::close(fd);
      Log("%s:fopen(%s) error. errno=%d\n", fn, r.dlogPath.c_str(), errno);
      return -1;
    }
  }
  const std::string script = ScriptPath();
  if (script.empty() || !ReadTextLines(script, r.lines, 511)) {
    Log("%s:fopen(%s) error. errno=%d\n", fn, script.c_str(), errno);
    r.Msg(608, r.label.c_str(), script.c_str(), std::strerror(errno));
    return -1;
  }
  auto finish = [&](int result) {
    checkpoint = r.checkpoint;
    return result;
  };
  while (r.next < r.lines.size()) {
    const std::string line = r.lines[r.next++];
    bool level1 = false;
    const Step s = Command(r, line, level1);
    if (s == Step::End0) return finish(0);
    if (s == Step::Bye0) {
      // A clean dialogue leaves no dialogue log behind.
      if (r.flag == 0 && r.dlog) {
        std::fclose(r.dlog);
        r.dlog = nullptr;
        ::unlink(r.dlogPath.c_str());
      }
      return finish(0);
    }
    if (s == Step::EndFail) return finish(-1);
    if (s != Step::Fail) continue;
    if (level1) {
      Log("%s:command failed (ignored): %s", fn, CutAtLineEnd(line, 80).c_str());
      continue;
    }
    r.flag = 1;
    if (r.errorExit.empty() || !GoTo(r, r.errorExit)) {
      Log("%s:command failed: %s", fn, CutAtLineEnd(line, 80).c_str());
      return finish(-1);
    }
    r.flag = 2;
  }
  return finish(0);
}

}  // namespace korv::linedaemon
