// Pager message files: the expansion and conversion of message texts into
// pager code files, the sending of a code file in parts, the header check
// of mail message files, and the decoder of pager-style keys with its
// spoken read-back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "korv/filemode.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "linedaemon/letter.h"
#include "linedaemon/modem.h"
#include "linedaemon/pager.h"
#include "linedaemon/shell.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "mediatext/mediatext.h"

namespace korv::linedaemon {

namespace {

constexpr size_t kMaxLine = 1023;

std::vector<std::string> SplitPlusList(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t p = list.find('+', start);
    out.push_back(list.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// A message file name: absolute, or under the installation folder.
std::string MessagePath(const std::string& name) {
  return !name.empty() && name[0] == '/' ? name : InstFile(name);
}

// Opens a message file for reading; never follows a link at its end.
FILE* OpenMessage(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

// An empty private file "<prefix>XXXXXX" in service/Temp; empty on failure.
std::string TempFile(const char* prefix) {
  const std::string folder = TempFolder();
  (void)korv::files::MkDir(folder);  // the standard folder, when missing
  std::string templ = korv::path::Join(folder, std::string(prefix) + "XXXXXX");
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) return {};
  ::close(fd);
  return templ;
}

// One line of at most kMaxLine bytes without its line end; false at the end.
bool GetLine(FILE* f, std::string& line, bool& error) {
  char buf[kMaxLine + 2];
  error = false;
  if (!std::fgets(buf, sizeof buf, f)) {
    error = std::ferror(f) != 0;
    return false;
  }
  line = buf;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Characters of a CP932 text (a double-byte character counts once).
int CharCount(const std::string& s) {
  int n = 0;
  for (size_t i = 0; i < s.size(); ++i, ++n)
    if (IsLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ++i;
  return n;
}

// What a converted piece of text uses of the company's maximum.
int Used(const BellCorpEntry& e, const std::string& text, const std::string& code) {
  if (e.MaxMsgLenType == 0) return static_cast<int>(code.size());
  if (e.MaxMsgLenType == 1 && e.PokebellType == 3) return CharCount(text);
  return static_cast<int>(text.size());
}

}  // namespace

int FWordToSendText(const std::string& list, const std::string& outPath) {
  static const char* fn = "FWordToSendText";
  LdState& d = Dm();
  const auto names = SplitPlusList(list);
  FILE* out = korv::files::OpenStream(outPath.c_str(), korv::files::Kind::File, "wb");
  if (!out) {
    Log("%s:fopen(%s) error.errno=%d", fn, outPath.c_str(), errno);
    d.dm_mderr = 213;
    return 0;
  }
  int err = 0;
  auto set = bel_letter_trans_init(Letter());
  set->SetMode(KORV_VARMODE_BODY);
  for (const auto& name : names) {
    const std::string path = MessagePath(name);
    // A message file: UTF-8 or CP932. The pager's text is CP932: a
    // character it lacks goes as the mark, counted once for the file.
    std::vector<std::string> lines;
    if (!ReadTextLines(path, lines, kMaxLine)) {
      Log("%s:fopen(%s) error.errno=%d", fn, path.c_str(), errno);
      err = errno == ENOENT ? 220 : 219;
      break;
    }
    size_t marked = 0;
    for (const std::string& line : lines) {
      if (err) break;
      std::string text;
      if (!line.empty()) {
        std::string expanded;
        const int r = bel_letter_trans2(line, expanded, Letter(), set.get());
        size_t n = 0;
        text = korv::codec::TextToCp932((r != 0 || expanded.empty()) ? line : expanded, &n);
        marked += n;
      }
      text += "\n";
      if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) err = 213;
    }
    korv::mediatext::LogMarked(d.dm_mrb.mrb_nstkid, "BellMessage[" + name + "]", marked);
    if (err) break;
  }
  if (std::fclose(out) != 0 && !err) err = 213;
  if (err) d.dm_mderr = err;
  return err ? 0 : 1;
}

int FwordToBellFile(const std::string& list, std::string& path, bool& converted, BellCorpEntry& e, bool header) {
  static const char* fn = "FwordToBellFile";
  converted = false;
  const size_t dot = list.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : list.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".bel" && ext != ".txt" && ext != ".tp") {
    Log("%s:-fb[%s] is invalid. ingnore this file.", fn, list.c_str());
    return 0;
  }
  if (ext == ".bel") {
    path = MessagePath(list);
    return 1;
  }
  const std::string text = TempFile("FWD");
  if (text.empty()) {
    Log("%s:GetTempFileName() error.%d", fn, errno);
    return 0;
  }
  const std::string code = TempFile("FWD");
  if (code.empty()) {
    Log("%s:GetTempFileName()2 error.%d", fn, errno);
    ::unlink(text.c_str());
    return 0;
  }
  const int budget = e.MaxMessageLength;
  bool ok = FWordToSendText(list, text) == 1;
  FILE* in = ok ? std::fopen(text.c_str(), "rb") : nullptr;
  FILE* out = ok ? korv::files::OpenStream(code.c_str(), korv::files::Kind::File, "wb") : nullptr;
  if (ok && (!in || !out)) {
    Log("%s:fopen() error.errno=%d", fn, errno);
    ok = false;
  }
  std::string line;
  bool rerr = false;
  while (ok && GetLine(in, line, rerr)) {
    if (line.empty()) continue;
    std::string work = line;
    bool fresh = e.MaxMessageLength == budget;
    for (;;) {
      std::string digits;
      size_t size = 0, cont = std::string::npos;
      const int r = bellfreewd(work, digits, 0, &size, false, e.BellCorp, BellCorps(), header, &cont);
      if (r != 0) {
        Log("%s:bellfreewd() error.rtn=%d", fn, r);
        ok = false;
        break;
      }
      const bool stopped = cont != std::string::npos && cont < work.size();
      if (!digits.empty()) {
        e.MaxMessageLength -= Used(e, stopped ? work.substr(0, cont) : work, digits);
        digits += "\n";
        std::fputs(digits.c_str(), out);
      }
      if (!stopped) break;
      // Nothing fits even into a whole message: the rest is dropped
      // rather than split for ever.
      if (digits.empty() && cont == 0 && fresh) break;
      std::fputs(".\n", out);
      Log("pszContinue=[%s]", korv::codec::TextFromCp932(work.substr(cont)).c_str());
      e.MaxMessageLength = budget;
      header = false;
      work = work.substr(cont);
      fresh = true;
    }
  }
  if (ok && rerr) {
    Log("%s:fgets() error.errno=%d", fn, errno);
    ok = false;
  }
  e.MaxMessageLength = budget;
  if (in) std::fclose(in);
  if (out && std::fclose(out) != 0) ok = false;
  ::unlink(text.c_str());
  if (!ok) {
    ::unlink(code.c_str());
    return 0;
  }
  path = code;
  converted = true;
  Log("%s:Create Temp File=[%s]", fn, code.c_str());
  return 1;
}

int mdmn_bell_file(int ch, const BellCorpEntry& e, const std::string& headerIn, const std::string& path,
                   bool& cont, long& offset, bool converted) {
  static const char* fn = "mdmn_bell_file";
  (void)ch;
  LdState& d = Dm();
  const bool separation = IniInt("ROOT\\Setting\\PokeBell", "Separation", 1) != 0;
  const bool modem = !IsTpLine();
  const size_t partSize = modem ? 32 : 512;
  FILE* f = OpenMessage(path);
  if (!f) {
    Log("%s:fopen(%s) error.errno=%d", fn, path.c_str(), errno);
    d.dm_mderr = 219;
    mdmn_bell_errp(-1, 1);
    return -1;
  }
  if (offset > 0) std::fseek(f, offset, SEEK_SET);
  cont = false;
  std::string part = headerIn.substr(0, 19);
  int counted = 0;
  bool cut = false;
  auto send = [&]() -> int {
    if (part.empty()) return 0;
    const int r = mdmn_bell_sendmsg(modem, part);
    part.clear();
    return r;
  };
  std::string line;
  bool rerr = false;
  while (!cont && !cut && GetLine(f, line, rerr)) {
    if (line == "." || line.compare(0, 5, "sleep") == 0 || line.compare(0, 5, "SLEEP") == 0) {
      if (send() != 0) {
        std::fclose(f);
        return -1;
      }
      if (line == ".") {
        offset = std::ftell(f);
        cont = true;
      } else {
        int secs = 0;
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) secs = std::atoi(line.c_str() + blank);
        Log("%s:sleep keyword specified.sleep(%d)", fn, secs);
        SleepMs(secs * 1000L);
      }
      continue;
    }
    if (line[0] == ';') continue;
    for (char c : line) {
      if (!((c >= '0' && c <= '9') || c == '*' || c == '#')) continue;
      if (!converted && counted >= e.MaxMessageLength) {
        if (e.PokebellType == 3) {
          // An unfinished kanji code ("#" and fewer than four digits) is dropped.
          const size_t hash = part.rfind('#');
          if (hash != std::string::npos && part.size() - hash - 1 < 4) part.erase(hash);
        }
        cut = true;
        break;
      }
      part += c;
      if (!converted) ++counted;
      if (part.size() >= partSize && send() != 0) {
        std::fclose(f);
        return -1;
      }
    }
  }
  if (rerr) {
    std::fclose(f);
    d.dm_mderr = 219;
    mdmn_bell_errp(-1, 1);
    return -1;
  }
  std::fclose(f);
  if (send() != 0) return -1;
  if (cont && !separation) cont = false;
  return 0;
}

std::string BellReadBackFile() { return InstFile(Fmt("service/Temp/vmk%d.voi", Dm().dm_portno)); }

void bellcomvadd(int out, const std::string& voiceFile) {
  static const char* fn = "bellcomvadd";
  const int in = ::open(voiceFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    Log("%s:open error[%s]. errno=%d", fn, voiceFile.c_str(), errno);
    return;
  }
  char buf[2048];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Log("%s:read error. errno=%d", fn, errno);
      break;
    }
    if (n == 0) break;
    if (::write(out, buf, static_cast<size_t>(n)) != n) {
      Log("%s:write error. errno=%d", fn, errno);
      break;
    }
  }
  ::close(in);
}

int bellcomch(const std::string& keyed, std::string& out) {
  static const char* fn = "bellcomch";
  static const char kSigns[] = "-_*/.<>()|!`'\"$&\\?@%#=";
  const std::string voicePath = BellReadBackFile();
  (void)korv::files::MkDir(TempFolder());  // the standard folder, when missing
  int vf = korv::files::OpenOrCreate(voicePath.c_str(), korv::files::Kind::Secret, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (vf < 0) Log("%s:open(out) error. errno=%d", fn, errno);
  int result = 0;
  std::string s = keyed;
  if (s.size() > 4096) {
    s.resize(4096);
    result = -1;
  }
  for (size_t p; (p = s.find("**")) != std::string::npos;) {
    if (p == 0) s.erase(0, 2);
    else s.erase(p - 1, 3);
  }
  out.clear();
  auto bad = [&] {
    if (result == 0) result = -1;
  };
  auto voice = [&](const std::string& rel) {
    if (vf >= 0) bellcomvadd(vf, InstFile(rel));
  };
  int mode = 2;  // 1 numeric, 2 lower case, 3 upper case
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '*') {
      if (i + 1 >= s.size()) {
        bad();
        break;
      }
      const char m = s[i + 1];
      if (m >= '1' && m <= '3') mode = m - '0';
      else bad();
      i += 2;
      continue;
    }
    if (out.size() >= 100) {
      bad();
      break;
    }
    if (mode == 1) {
      if (c >= '0' && c <= '9') {
        out += c;
        voice(Fmt("voice/#_%c.voi", c));
      } else {
        bad();
      }
      ++i;
      continue;
    }
    if (c < '0' || c > '9') {
      bad();
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) {
      bad();
      break;
    }
    const char c2 = s[i + 1];
    if (c2 == '*') {
      bad();
      ++i;
      continue;
    }
    const int v = (c - '0') * 10 + (c2 - '0');
    if (c2 < '0' || c2 > '9' || v > 48) {
      bad();
      i += 2;
      continue;
    }
    char ch;
    if (v == 0) ch = ' ';
    else if (v <= 26) ch = static_cast<char>((mode == 3 ? 'A' : 'a') + v - 1);
    else ch = kSigns[v - 27];
    out += ch;
    const std::string pair = Fmt("voice/char_%c%c", c, c2);
    if (::access(InstFile(pair).c_str(), R_OK) == 0) {
      voice(pair);
    } else {
      voice(Fmt("voice/#_%c.voi", c));
      voice(Fmt("voice/#_%c.voi", c2));
    }
    i += 2;
  }
  if (out.empty()) result = -2;
  if (vf >= 0) ::close(vf);
  if (result != 0) belvmake(keyed, voicePath, nullptr);
  return result;
}

}  // namespace korv::linedaemon
