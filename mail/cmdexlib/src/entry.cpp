// The command file entry, the command password, the message-box header and
// the received-mail actions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "korv/filemode.h"
#include "clibutil/errcode.h"
#include "cmdex.h"
#include "cmdexlib.h"
#include "kobjlib.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvmail/boxes.h"
#include "korvmail/dbglog.h"
#include "korvmail/msgfile.h"
#include "netmessenger.h"
#include "strcipher.h"
#include "wavplaylib.h"

namespace korv::cmdex {

namespace fs = std::filesystem;

namespace {

bool StartsNoCase(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Lines of a file without their ends (LF, CR LF).
std::vector<std::string> FileLines(const std::string& all) {
  std::vector<std::string> v;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t lf = all.find('\n', pos);
    std::string l = all.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    v.push_back(l);
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  return v;
}

// The same lines read into UTF-8.
std::vector<std::string> TextLines(const std::string& all) {
  std::vector<std::string> v = FileLines(all);
  for (auto& l : v) l = LineText(l);
  return v;
}

struct Boundary {
  std::string delim;  // "--" + boundary, empty when not multipart
};

Boundary FindBoundary(const std::vector<std::string>& lines) {
  std::string ctype;
  bool in = false;
  for (const auto& l : lines) {
    if (l.empty()) break;
    if (StartsNoCase(l, "Content-Type: ")) {
      ctype = l.substr(14);
      in = true;
    } else if (in && (l[0] == ' ' || l[0] == '\t')) {
      std::string_view r(l);
      const char c = r.front();
      while (!r.empty() && r.front() == c) r.remove_prefix(1);
      ctype += r;
    } else {
      in = false;
    }
  }
  bool multi = false;
  std::string b;
  for (size_t pos = 0; pos <= ctype.size();) {
    const size_t semi = ctype.find(';', pos);
    std::string_view p = SkipBlanks(std::string_view(ctype).substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
    if (StartsNoCase(p, "MultiPart")) multi = true;
    if (StartsNoCase(p, "Boundary=")) {
      p.remove_prefix(9);
      if (!p.empty() && p.front() == '"') {
        p.remove_prefix(1);
        const size_t q = p.rfind('"');
        b = std::string(q == std::string_view::npos ? p : p.substr(0, q));
      } else {
        b = std::string(p);
      }
    }
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  return {multi && !b.empty() ? "--" + b : std::string()};
}

// Constant time over the password's length.
bool BeginsWith(std::string_view line, std::string_view pw) {
  if (pw.empty() || line.size() < pw.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < pw.size(); ++i) diff |= static_cast<unsigned char>(line[i] ^ pw[i]);
  return diff == 0;
}

std::optional<std::string> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<std::string> ReadIntoMemory(const std::string& path, int watchKind) {
  auto all = ReadAll(path);
  if (!all) {
    Report(5, {"ﾌｧｲﾙ名：", path});
    return std::nullopt;
  }
  const auto lines = FileLines(*all);
  const auto texts = TextLines(*all);
  const Boundary b = FindBoundary(texts);
  std::string copy;
  int seen = 0;
  bool header = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = texts[i];
    copy += lines[i];
    copy += "\r\n";
    if (header) {
      if (l.empty()) header = false;
      continue;
    }
    if (!b.delim.empty() && l == b.delim && ++seen >= (watchKind ? 2 : 1)) break;
  }
  return copy;
}

int CheckCmdPassword(const std::string& file, bool strip) {
  auto stored = mail::RegString("Setting\\MailChk", "CmdPassword");
  if (!stored || stored->empty()) return -1;
  std::string pw;
  if (strcipher::Decode(*stored, pw) != 0 || pw.empty()) return -1;
  auto all = ReadAll(file);
  if (!all) {
    Debug("CmdPassword Check : File Read Error.Code[%d] File[%s]", errno, file.c_str());
    return -2;
  }
  // The header and the first text part, as the entry reads a mail.
  auto copy = ReadIntoMemory(file, 1);
  if (!copy) return -2;
  bool found = false;
  for (size_t pos = 0; pos < copy->size() && !found;) {
    size_t e = copy->find("\r\n", pos);
    std::string_view l(copy->data() + pos, (e == std::string::npos ? copy->size() : e) - pos);
    found = BeginsWith(LineText(l), pw);
    if (e == std::string::npos) break;
    pos = e + 2;
  }
  if (!found) return 0;
  if (strip) {
    // The first line of the file beginning with the password goes.
    size_t pos = 0;
    while (pos < all->size()) {
      const size_t lf = all->find('\n', pos);
      const size_t end = lf == std::string::npos ? all->size() : lf + 1;
      if (BeginsWith(LineText(std::string_view(all->data() + pos, end - pos)), pw)) {
        all->erase(pos, end - pos);
        break;
      }
      pos = end;
    }
    if (!mail::WriteFileDurable(file, *all)) return -2;
  }
  return 1;
}

// ---- message-box header ----

namespace {

// A quoted field from s[pos]; pos moves past the closing quote.
int QuotedField(std::string_view s, size_t& pos, std::string& out) {
  out.clear();
  if (pos >= s.size() || s[pos] != '"') return 1017;
  ++pos;
  while (pos < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c == '\r' || c == '\n') return 1017;
    if (c == '"') {
      ++pos;
      return 0;
    }
    if (c == '\\' && pos + 1 < s.size()) {
      const char n = s[pos + 1];
      if (n == '"' || n == '\\') {
        out.push_back(n);
        pos += 2;
        continue;
      }
      if (n == 'n' || n == 'r') {
        out.push_back(n == 'n' ? '\n' : '\r');
        pos += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
    ++pos;
  }
  return 1017;
}

}  // namespace

int ParseMsgBoxLine(std::string_view line, MsgBoxFields& f) {
  if (line.substr(0, 8) != "_$MsgBox") return 1017;
  size_t pos = 9;  // the name and one separator
  int rc;
  if ((rc = QuotedField(line, pos, f.user))) return rc;
  ++pos;
  if ((rc = QuotedField(line, pos, f.title))) return rc;
  ++pos;
  if ((rc = QuotedField(line, pos, f.text))) return rc;
  ++pos;
  f.seconds = 0;
  if (pos < line.size()) {
    const size_t end = line.find_first_of(",]\r\n", pos);
    const std::string_view d = line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    bool digits = !d.empty() && d.size() <= 9 && end != std::string_view::npos;
    for (char c : d) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) f.seconds = std::atoi(std::string(d).c_str());
  }
  return 0;
}

std::vector<std::string> PopupArgs(const MsgBoxFields& f) {
  std::vector<std::string> a;
  if (f.seconds > 0) a.insert(a.end(), {"-s", std::to_string(f.seconds)});
  a.insert(a.end(), {"-u", f.user, "-t", f.title});
  return a;
}

int ExecPopupcmd(time_t created, const std::string& sender, const MsgBoxFields& f) {
  static const char* const kMe = "ExecPopupcmd";
  std::tm tm{};
  if (!::localtime_r(&created, &tm)) return 1000;
  auto inst = InstallPath();
  if (!inst) {
    Debug("%s: KORGetInstallPath() failed. (rc:%d, LE:%d)", kMe, 1005, errno);
    return 1000;
  }
  std::string head;
  if (!sender.empty()) {
    char when[64];
    std::snprintf(when, sizeof when, "（%04d/%02d/%02d %02d:%02d:%02d）", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    head = sender + " からのメッセージ" + when + "\n\n";
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    Debug("%s: CreatePipe() failed. (LE:%d)", kMe, errno);
    return 1000;
  }
  std::vector<std::string> argv{*inst + "/program/popupcmd"};
  const auto args = PopupArgs(f);
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions o;
  o.stdinSpec = StdioSpec::FromFd(fds[0]);
  o.stdoutSpec = StdioSpec::Null();
  o.stderrSpec = StdioSpec::Null();
  SpawnError se;
  auto p = Process::Spawn(argv, o, &se);
  ::close(fds[0]);
  if (!p) {
    ::close(fds[1]);
    Debug("%s: CreateProcess() failed. (LE:%d)", kMe, se.code);
    return 1000;
  }
  // The text is the pop-up's input up to the byte 0x1A.
  const std::string data = head + f.text + "\x1a";
  ::signal(SIGPIPE, SIG_IGN);
  const ssize_t w = ::write(fds[1], data.data(), data.size());
  const int werr = errno;
  ::close(fds[1]);
  int rc = 0;
  if (w != static_cast<ssize_t>(data.size())) {
    Debug("%s: WriteFile() failed. (LE:%d)", kMe, werr);
    rc = 1009;
  }
  if (!p->Wait(60000)) {
    Debug("%s: popupcmd hanged. Terminating...", kMe);
    if (p->Terminate(2000, SIGKILL)) Debug("%s: Terminated popupcmd.", kMe);
    else Debug("%s: WARNING! Failed to terminal popupcmd. (LE:%d)", kMe, errno);
    return 1000;
  }
  return rc;
}

int ExecPcmd_MsgBox(const std::string& file) {
  struct stat st {};
  auto all = ReadAll(file);
  if (::stat(file.c_str(), &st) != 0 || !all) return 1009;
  const auto lines = TextLines(*all);
  std::string sender;
  for (const auto& l : lines)
    if (StartsNoCase(l, "From:")) {
      sender = std::string(SkipBlanks(std::string_view(l).substr(5)));
      break;
    }
  for (const auto& l : lines) {
    if (l.compare(0, 8, "_$MsgBox") != 0) continue;
    MsgBoxFields f;
    int rc = ParseMsgBoxLine(l, f);
    if (rc) return rc;
    rc = ExecPopupcmd(st.st_mtime, sender, f);
    if (rc == 0) {
      Debug("_$MsgBox[%s] succeeded.", f.user.c_str());
    } else {
      Debug("_$MsgBox[%s] failed. (MPC:%d=%s)", f.user.c_str(), rc, QU_GetErrorName(rc));
      return rc;
    }
  }
  return 0;
}

// ---- received-mail actions ----

bool ReadSubjectSender(const std::string& file, std::string& subject, std::string& sender) {
  subject.clear();
  sender.clear();
  auto all = ReadAll(file);
  if (!all) {
    Debug("ファイルのオープンに失敗(%d) [%s]", errno, file.c_str());
    return false;
  }
  int last = 0;
  for (auto l : TextLines(*all)) {
    if (l.size() > 1023) l.resize(codec::CutUtf8(l, 1023));
    if (l.empty()) break;
    if (StartsNoCase(l, "Subject:")) {
      subject = std::string(SkipBlanks(std::string_view(l).substr(8)));
      last = 1;
    } else if (StartsNoCase(l, "From:")) {
      sender = std::string(SkipBlanks(std::string_view(l).substr(5)));
      last = 2;
    } else if ((l[0] == ' ' || l[0] == '\t') && last) {
      std::string_view r(l);
      const char c = r.front();
      while (!r.empty() && r.front() == c) r.remove_prefix(1);
      (last == 1 ? subject : sender) += r;
    } else {
      last = 0;
    }
  }
  return true;
}

bool RecvActionGate(const std::string& dat, const std::string& file, bool* bang) {
  auto all = ReadAll(file);
  if (!all) {
    Debug("受信アクション不可 : 処理中にエラー発生 (MPC:%d=%s)", 1009, QU_GetErrorName(1009));
    return false;
  }
  for (const auto& l : TextLines(*all))
    if (l.compare(0, 21, "_$SuppressRecvActions") == 0) {
      Debug("受信アクション不可 : %s指定あり", "_$SuppressRecvActions");
      return false;
    }
  std::string subject, sender;
  ReadSubjectSender(file, subject, sender);
  if (bang) *bang = subject.compare(0, 2, "_!") == 0;
  const int type = profile::ReadInt(dat, "Own", "RecvMsg_FilterType", 1);
  struct Entry {
    int kind = -1;
    std::string text;
  } e[5];
  bool any = false;
  for (int i = 0; i < 5; ++i) {
    const std::string v = profile::ReadString(dat, "Own", "FilterEntry" + std::to_string(i), "");
    if (v.empty()) continue;
    const size_t c = v.find(',');
    e[i].text = v.substr(0, c);
    e[i].kind = c == std::string::npos ? 0 : std::atoi(v.c_str() + c + 1);
    any = true;
  }
  if (!any) return true;
  const int def = type == 1 ? 1 : 0;
  int yes = 0, total = 0;
  for (const auto& en : e) {
    int r = def;
    if (en.kind == 1) {
      r = subject.compare(0, en.text.size(), en.text) == 0;
      Debug("%s : [TOP] [%s]", r ? "フィルタリング条件一致" : "フィルタリング条件不一致", en.text.c_str());
    } else if (en.kind == 2) {
      r = subject.find(en.text) != std::string::npos;
      Debug("%s : [MID] [%s]", r ? "フィルタリング条件一致" : "フィルタリング条件不一致", en.text.c_str());
    }
    yes += r;
    ++total;
    if ((type == 1 && !r) || ((type == 2 || type == 3) && r)) break;  // decided
  }
  if (type == 1) {
    const bool ok = yes == total && total == 5;
    Debug("%s : 全てのフィルタリング条件に一致", ok ? "実行可能" : "実行不可");
    return ok;
  }
  if (type == 2) {
    Debug("%s : いずれかのフィルタリング条件に一致", yes ? "実行可能" : "実行不可");
    return yes > 0;
  }
  if (type == 3) {
    Debug("%s : 全てのフィルタリング条件に一致しない", yes ? "実行不可" : "実行可能");
    return yes == 0;
  }
  return false;
}

namespace {

// Subject, sender and body of a received message (agent reading mode).
struct Received {
  std::string subject, sender, body;
};

std::optional<Received> ReadReceived(const std::string& file) {
  auto copy = ReadIntoMemory(file, 0);
  if (!copy) return std::nullopt;
  Received r;
  const auto lines = TextLines(*copy);
  const Boundary b = FindBoundary(lines);
  size_t i = 0;
  int last = 0;
  for (; i < lines.size(); ++i) {
    const auto& l = lines[i];
    if (l.empty()) {
      ++i;
      break;
    }
    if (StartsNoCase(l, "Subject:")) r.subject = std::string(SkipBlanks(std::string_view(l).substr(8))), last = 1;
    else if (StartsNoCase(l, "From:")) r.sender = std::string(SkipBlanks(std::string_view(l).substr(5))), last = 2;
    else if ((l[0] == ' ' || l[0] == '\t') && last == 1) r.subject += std::string(SkipBlanks(l));
    else if ((l[0] == ' ' || l[0] == '\t') && last == 2) r.sender += std::string(SkipBlanks(l));
    else last = 0;
  }
  for (; i < lines.size(); ++i) {
    if (!b.delim.empty() && lines[i] == b.delim) break;
    r.body += lines[i] + "\r\n";
  }
  if (r.subject.size() > 1023) r.subject.resize(codec::CutUtf8(r.subject, 1023));
  if (r.sender.size() > 255) r.sender.resize(codec::CutUtf8(r.sender, 255));
  return r;
}

std::string ReplaceVars(const std::string& tmpl, const Received& r) {
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '~') {
      if (tmpl.compare(i, 16, "~MailSenderName~") == 0) {
        out += r.sender;
        i += 15;
        continue;
      }
      if (tmpl.compare(i, 14, "~RecievedMail~") == 0 || tmpl.compare(i, 14, "~ReceivedMail~") == 0) {
        out += "\r\n" + r.body;
        i += 13;
        continue;
      }
      if (tmpl.compare(i, 13, "~MailSubject~") == 0) {
        out += r.subject;
        i += 12;
        continue;
      }
    }
    out.push_back(tmpl[i]);
  }
  return out;
}

bool WriteFile(const std::string& path, const std::string& data) {
  (void)korv::files::EnsureFile(path, korv::files::Kind::File);  // by the rule, not the umask
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out.flush());
}

// A new temporary file holding the body (mode 1: ".tp", else ".txt").
std::optional<std::string> BodyFile(const std::string& file, int mode) {
  auto r = ReadReceived(file);
  if (!r) {
    Report(12, {" 原因： ", "ファイル(" + file + ")オープンエラー(" + std::to_string(errno) + ")"});
    return std::nullopt;
  }
  auto t = MakeTempFile(mode == 1 ? ".tp" : ".txt");
  if (!t) return std::nullopt;
  if (!WriteFile(*t, codec::MessageFileText(r->body))) Report(12, {" 原因： ", "一時ファイル(" + *t + ")出力エラー(" + std::to_string(errno) + ")"});
  return t;
}

}  // namespace

int NotifyMessenger(const std::string& dat, const std::string& file) {
  if (profile::ReadInt(dat, "Own", "UseRecvNotify", 0) == 0) return 1;
  const char* const kName = "Messengerサービスで通知";
  auto fail = [&](const std::vector<std::string>& d) {
    Report(29, d);
    RecvNotify("832-E : %s ができませんでした", kName);
    return 0;
  };
  auto r = ReadReceived(file);
  if (!r) return fail({" 原因： ", "ファイル(" + file + ")オープンエラー(" + std::to_string(errno) + ")"});
  auto custom = mail::RegString("Setting\\CustomFile\\MessageService", "CustomFileName");
  if (!custom) return fail({"原因： ", "レジストリオープン失敗"});
  auto inst = InstallPath();
  if (!inst) {
    Report(10);
    RecvNotify("832-E : %s ができませんでした", kName);
    return 0;
  }
  const std::string tmplPath = *inst + "/" + path::MapWindowsPath(*custom);
  auto tmpl = ReadAll(tmplPath);
  if (!tmpl) return fail({" 原因： ", "ファイル(" + tmplPath + ")オープンエラー(" + std::to_string(errno) + ")"});
  auto t = MakeTempFile(".txt");
  if (!t) {
    RecvNotify("832-E : %s ができませんでした", kName);
    return 0;
  }
  if (!WriteFile(*t, codec::MessageFileText(ReplaceVars(codec::TextFileToUtf8(*tmpl), *r))))
    return fail({" 原因： ", "ファイル(" + *t + ")オープンエラー(" + std::to_string(errno) + ")"});
  const std::string addr = profile::ReadString(dat, "Own", "AddrRecvNotify", "");
  if (!NetMsgSend(addr.c_str(), 1, t->c_str())) return fail({" 原因： ", "NetMsgSend処理エラー"});
  std::error_code ec;
  fs::remove(*t, ec);
  Report(28);
  RecvNotify("831-I : %s を行いました", kName);
  return 1;
}

void NotifySound(const std::string& dat, const std::string&) {
  if (profile::ReadInt(dat, "Own", "UseSound", 0) == 0) return;
  const char* const kName = "Wavファイルの再生";
  const std::string sound = path::MapWindowsPath(profile::ReadString(dat, "Own", "DataSound", ""));
  bool ok = false;
  if (sound.empty()) {
    Report(11, {"原因： ", "サウンドファイル指定なし"});
  } else {
    const int rc = LampSend_PlayFile(sound.c_str(), 0);
    if (rc == 0) {
      Report(13, {"ファイル名： ", sound});
      ok = true;
    } else {
      const char* why = rc == 40 ? "サウンドボードなし" : rc == 41 ? "再生エラー" : rc == 42 ? "サウンドファイルなし"
                        : rc == 21 ? "システムエラー" : rc == 43 ? "WAVファイルではない" : nullptr;
      if (why) Report(11, {"原因： ", why});
    }
  }
  if (ok) RecvNotify("831-I : %s を行いました", kName);
  else RecvNotify("832-E : %s ができませんでした", kName);
}

void NotifyCommand(const std::string& dat, const std::string& file) {
  if (profile::ReadInt(dat, "Own", "UseCommand", 0) == 0) return;
  const char* const kName = "コマンドの実行";
  auto done = [&](bool ok) {
    if (ok) RecvNotify("831-I : %s を行いました", kName);
    else RecvNotify("832-E : %s ができませんでした", kName);
  };
  const std::string command = profile::ReadString(dat, "Own", "DataCommand", "");
  if (command.empty()) {
    Report(12, {"原因： ", "実行コマンド指定なし"});
    return done(false);
  }
  std::string subject, sender;
  if (!ReadSubjectSender(file, subject, sender)) {
    Report(12, {"原因： ", "メッセージヘッダー情報の取得に失敗"});
    return done(false);
  }
  // Words first; each variable is put inside its word.
  std::vector<std::string> argv;
  std::optional<std::string> body1, body0, copy;
  for (auto w : SplitCommandWords(command)) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
      auto take = [&](const char* var, std::optional<std::string>& slot, auto make) {
        const size_t n = std::strlen(var);
        if (w.compare(i, n, var) != 0) return false;
        if (!slot) slot = make();
        if (!slot) return false;
        out += *slot;
        i += n - 1;
        return true;
      };
      if (w[i] == '~') {
        if (take("~ReceivedMail1~", body1, [&] { return BodyFile(file, 1); })) continue;
        if (take("~RecievedMail~", body0, [&] { return BodyFile(file, 0); })) continue;
        if (take("~ReceivedMail~", body0, [&] { return BodyFile(file, 0); })) continue;
        if (take("~ReceivedFile~", copy, [&]() -> std::optional<std::string> {
              auto t = MakeTempFile(".txt");
              std::error_code ec;
              if (t) fs::copy_file(file, *t, fs::copy_options::overwrite_existing, ec);
              if (t && ec) {
                Report(12, {"原因： ", "ファイルコピーに失敗(" + std::to_string(ec.value()) + ")"});
                return std::nullopt;
              }
              return t;
            }))
          continue;
        if (w.compare(i, 16, "~MailSenderName~") == 0) {
          out += sender;
          i += 15;
          continue;
        }
        if (w.compare(i, 13, "~MailSubject~") == 0) {
          out += subject;
          i += 12;
          continue;
        }
        if (w.compare(i, 15, "~ReceivedMail1~") == 0 || w.compare(i, 14, "~ReceivedMail~") == 0 ||
            w.compare(i, 14, "~RecievedMail~") == 0 || w.compare(i, 14, "~ReceivedFile~") == 0) {
          Report(12, {"原因： ", "一時ファイルの作成失敗"});
          return done(false);
        }
      }
      out.push_back(w[i]);
    }
    argv.push_back(out);
  }
  if (argv.empty()) {
    Report(12, {"原因： ", "実行コマンド指定なし"});
    return done(false);
  }
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  Debug("実行コマンド : %s", line.c_str());
  if (Queue("CommandExecution", argv, 1)) {
    Report(14, {"実行コマンド： ", line});
    return done(true);
  }
  Report(12, {"原因： ", "実行エラー(" + std::to_string(errno) + ")"});
  done(false);
}

void NotifyReadAloud(const std::string& dat, const std::string& file) {
  if (profile::ReadInt(dat, "Own", "DataRead", 0) == 0) return;
  const char* const kName = "メッセージの読み上げ";
  auto t = MakeTempFile(".txt");
  if (!t) return;
  auto r = ReadReceived(file);
  if (!r) {
    Report(27, {" 原因： ", "ファイル(" + file + ")オープンエラー(" + std::to_string(errno) + ")"});
    return;
  }
  auto all = ReadAll(file);
  const Boundary b = all ? FindBoundary(FileLines(*all)) : Boundary{};
  if (!b.delim.empty()) {
    if (!WriteFile(*t, codec::MessageFileText(r->body))) {
      Report(27, {" 原因： ", "ファイル書き込みエラー(" + std::to_string(errno) + ") : " + *t});
      return;
    }
  } else {
    std::error_code ec;
    fs::copy_file(file, *t, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      Report(27, {" 原因： ", "ファイルコピーエラー(" + std::to_string(ec.value()) + ")"});
      return;
    }
  }
  auto inst = InstallPath();
  if (!inst) {
    Report(10);
    return;
  }
  std::vector<std::string> argv{*inst + "/program/speechcmd", "-f", *t, "-m", "speech", "--force-delete"};
  // One waited run at a time across processes.
  auto mutex = kobj::CreateMutex("Korvane/MsgHarbor_Create_Process_Mutex_1");
  kobj::MutexLock lock(mutex.get());
  SpawnOptions o;
  o.stdoutSpec = StdioSpec::Null();
  o.stderrSpec = StdioSpec::Null();
  SpawnError se;
  auto p = Process::Spawn(argv, o, &se);
  int code = se.code;
  if (p) {
    auto st = p->Wait(kInfinite);
    code = st ? st->ShellCode() : -1;
  }
  if (p && code == 0) {
    Report(26);
    RecvNotify("831-I : %s を行いました", kName);
  } else {
    Report(27, {" 原因： ", "実行エラー(" + std::to_string(code) + ")"});
    RecvNotify("832-E : %s ができませんでした", kName);
  }
}

}  // namespace korv::cmdex

using namespace korv::cmdex;

namespace {

int Entry(const char* File, int Yomiage, int ComEx, int WatchKind, int ReqWeb, const int* verdict) {
  const std::string file = File ? File : "";
  Debug("********** ExFileCommand Start. ********** File[%s] Yomiage[%d] ComEx[%d] WatchKind[%d] ReqWeb[%d]",
        file.c_str(), Yomiage, ComEx, WatchKind, ReqWeb);
  if (WatchKind != 0) {
    if (!korv::reg::Key::Exists(std::string(korv::reg::kProductRoot) + "\\Setting\\MailChk")) {
      Report(8);
      return 0;
    }
    auto allow = korv::mail::RegDword("Setting\\MailChk", "AllowCommand");
    if (!allow || *allow == 0) {
      Report(7);
      return 0;
    }
    ComEx = 1;
  } else if (ReqWeb == 0) {
    const std::string dat = NetworkDatPath();
    if (!dat.empty()) {
      bool bang = false;
      if (RecvActionGate(dat, file, &bang)) {
        NotifyMessenger(dat, file);
        NotifySound(dat, file);
        NotifyCommand(dat, file);
        if (!bang) NotifyReadAloud(dat, file);
      }
    }
    if (ComEx == 0) {
      Report(7);
      return 0;
    }
  } else if (ComEx == 0) {
    Report(7);
    return 0;
  }
  if (file.empty()) {
    Report(1);
    return 0;
  }
  if (file.size() < 4 || file.compare(file.size() - 4, 4, ".txt") != 0) return 0;
  if (WatchKind == 1) {
    const int v = verdict ? *verdict : CheckCmdPassword(file, true);
    if (v != 1) {
      Report(30, {"パスワード＝", korv::mail::kSecretMask});
      return 0;
    }
  }
  auto copy = ReadIntoMemory(file, WatchKind);
  if (!copy) return 0;
  const int mb = ExecPcmd_MsgBox(file);
  if (mb) Debug("ExecPcmd_MsgBox() Failed. (MPC:%d=%s)", mb, QU_GetErrorName(mb));
  const int result = CommExe_Start(file, *copy, Yomiage, ComEx, WatchKind);
  Debug("********** ExFileCommand End.(%d) ********** File[%s] Yomiage[%d] ComEx[%d] WatchKind[%d] ReqWeb[%d]", result,
        file.c_str(), Yomiage, ComEx, WatchKind, ReqWeb);
  return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ExFileCommand(const char* File, int Yomiage, int ComEx, int WatchKind, int ReqWeb) {
  return Entry(File, Yomiage, ComEx, WatchKind, ReqWeb, nullptr);
}

extern "C" __attribute__((visibility("default"))) int ExFileCommandChecked(const char* File, int Yomiage, int ComEx, int WatchKind, int ReqWeb, int verdict) {
  return Entry(File, Yomiage, ComEx, WatchKind, ReqWeb, &verdict);
}

extern "C" __attribute__((visibility("default"))) int CmdexCheckCmdPassword(const char* File, int strip) {
  if (!File) return -2;
  return CheckCmdPassword(File, strip != 0);
}
