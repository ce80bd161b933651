// mailsendcmd: builds one mail from its command line, message files and
// attachments, sends it through smtpsendlib with retries and reports.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "korv/front.h"
#include "korv/filemode.h"
#include "cablib.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/jis.h"
#include "korv/mailslot.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "korv/text.h"
#include "korvmail/boxes.h"
#include "korvmail/mime.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"
#include "logcore.h"
#include "maillib.h"
#include "mailconflib.h"
#include "msglib.h"
#include "smtpsendlib.h"

namespace {

namespace fs = std::filesystem;

// The process's exit codes as the usage text lists them. Callers depend on the numbers, so they
// are fixed here. kFail also covers a run in which only some recipients got the mail.
enum Exit { kOk = 0, kArgs = 1, kFail = 2, kMemory = 3 };

// The usage text, also the docs page's: a test runs each form.
constexpr const char* kUsage =
    "usage: mailsendcmd [-t <to>[,<to>...]] [options]\n"
    "Builds one mail and sends it through the installation's mail servers, with the\n"
    "retries of its settings. Its recipients: the -t addresses, else the first\n"
    "message file's To: line.\n"
    "  -t <to>[,<to>...]      the To: addresses (the mail's recipients)\n"
    "  -r <from>              the From: address\n"
    "  -s <subject>           the subject\n"
    "  -f <file>[+<file>...]  message files (the first five), their texts the body in\n"
    "                         order; the first may begin with To:, From: and Subject: lines\n"
    "  -a <file>[+<file>...]  attachments; one that cannot be read is named in an\n"
    "                         attached note\n"
    "  -b                     the attachments packed into one cabinet\n"
    "  -c <command>           a command line for a receiving agent, first in the body\n"
    "  -h <text>              lines for a receiving agent after it, ';' between lines\n"
    "  -l                     the first message file's header lines go into the mail;\n"
    "                         with -m and -n the confirmation record is updated\n"
    "  -m <number>            the mail confirmation record's number\n"
    "  -n <number>            the record's acceptance number\n"
    "  -d                     the message files and attachments deleted afterwards\n"
    "  -z                     ~date1~ and ~time1~ zero-padded\n"
    "  -e                     the last retry's line in the debug log says so\n"
    "Exit codes: 0 every recipient has the mail; 1 bad command line, nothing sent;\n"
    "2 not every recipient has it: each one refused, not reached or in doubt (a\n"
    "server took the whole mail and never answered its end, so it may hold it) is\n"
    "named on standard error, or the settings, a file or the mail failed;\n"
    "3 out of memory.";

// Set once in main from the Language setting and read by Text. Until then Text answers in
// Japanese.
bool g_english = false;

// ---- logs --------------------------------------------------------------------------

void Dbg(const std::string& text) {
  // Several runs may write this log at the same time. The named mutex is shared between processes
  // and keeps their lines apart; if it cannot be created, the line is written without it.
  auto m = korv::NamedMutex::Create("Mailsendcmd_Mutex_For_Debug_Log", false);
  if (m) m->Lock(korv::kInfinite);
  korv::logcore::Log log("System", "smaildbg.log");
  // The process id in front lets the lines of runs that overlap be told apart.
  char head[64];
  std::snprintf(head, sizeof head, "[PID=%u][TID=%u] ", static_cast<unsigned>(getpid()),
                static_cast<unsigned>(::syscall(SYS_gettid)));
  log.Put(head + text);
  if (m) m->Unlock();
}

// The attribute lets the compiler check literal formats against their arguments. Formats that come
// from Text or KorvMsgText are not literal, so there the caller has to match them by hand.
std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* f, ...) {
  // Output longer than 8191 bytes is cut, not rejected. Mail text is therefore joined with
  // strings, and this is used for short lines.
  char buf[8192];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// The numbered texts of the run (UTF-8).
std::string Text(int n) {
  struct T {
    int n;
    const char *ja, *en;
  };
  // Most entries are printf formats, and the callers pass the same arguments whichever language is
  // chosen. Both texts of an entry must therefore take the same conversions in the same order:
  // number 5 needs a string, then an int, in Japanese and in English.
  static const T table[] = {
      {1, "パラメタ不正です", "Bad Paramator."},
      {2, "レジストリオープン失敗 (コード[%d])", "Failure of opening RegKey. (Code[%d])"},
      {3, "レジストリ読込み失敗 (コード[%d])", "Failure of reading RegKey. (Code[%d])"},
      {4, "送信ファイル作成失敗 (コード[%d])", "Failure of making name for the sending temp file. (Code[%d])"},
      {5, "%sのオープン失敗 (コード[%d])", "Failure of opening %s. (Code[%d])"},
      {7, "%sの読込み失敗 (コード[%d])", "Failure of reading %s. (Code[%d])"},
      {8, "%sの書込み失敗 (コード[%d])", "Faiure of writting %s. (Code[%d])"},
      {9, "アタッチファイルの定義誤り", "Bad Format For AttachFile."},
      {90, "アタッチファイル%sのオープン失敗 (コード[%d])", "Cannot open %s. (Code[%d])"},
      {91, "アタッチファイル%sの読込み失敗 (コード[%d])", "Cannot read %s. (Code[%d])"},
      {108, "圧縮ファイルの生成に失敗(コード%d)", "Failure in making compressed file(Code%d)"},
      {109, "次のファイルは、存在しないか、他アプリケーションが使用中のため添付できませんでした\r\n\r\n",
       "These files don't exist or were used. So we didn't attach.\r\n\r\n"},
  };
  for (const auto& t : table)
    if (t.n == n) return g_english ? t.en : t.ja;
  // Reached for a number the table lacks. It holds no conversion, so a caller may still use it as
  // a format with arguments.
  return "対応するメッセージが見つかりません";
}

// Formats a run message with the process id first and then up to three strings. An unknown number
// gives an empty text.
std::string RunMsg(int n, unsigned pid, const std::vector<std::string>& args) {
  const char* f = KorvMsgText(n);
  if (!f) return "";
  // Three strings are handed over in any case: missing ones are empty and a fourth is dropped. For
  // {error} the format receives the pid, the error and two empty strings, so it may use fewer
  // conversions than that but not more.
  std::string a[3];
  for (size_t i = 0; i < args.size() && i < 3; ++i) a[i] = args[i];
  return Fmt(f, pid, a[0].c_str(), a[1].c_str(), a[2].c_str());
}

// What kept a recipient from the mail, for the terminal.
std::string CauseWords(korv::smtpsend::Cause c, const std::string& messageId) {
  using korv::smtpsend::Cause;
  switch (c) {
    case Cause::Refused: return "refused by the mail server";
    case Cause::Unreachable: return "no mail server reached";
    case Cause::OurRule: return "not sent by this product's rule";
    case Cause::Utf8Address: return "not sent: the mail server does not take UTF-8 addresses";
    // The Message-ID is named because it is what one would search for at the server to find out
    // whether the mail is there.
    case Cause::InDoubt: return "in doubt, the server may hold the mail (Message-ID " + messageId + ")";
    default: return "the session with the mail server failed";
  }
}

// ---- command line ---------------------------------------------------------------------

struct Options {
  // Optional, because "not given" and "given but empty" differ: an empty subject on the command
  // line still writes a Subject: line and still overrides the one in the message file.
  std::optional<std::string> to, from, subject, command, head, files, attach, m, n;
  bool b = false, l = false, d = false, z = false, e = false;
};

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Fills the options from the command line. False means a bad command line; the fields may then be
// partly filled and are not used for building a mail.
bool Parse(int argc, char** argv, Options& o) {
  if (argc < 2) return false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.size() != 2 || a[0] != '-') return false;
    // Options work in either case, which is why main looks for both -h and -H when it masks the
    // logged command line.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(a[1])));
    std::optional<std::string>* value = nullptr;
    switch (c) {
      case 't': value = &o.to; break;
      case 'r': value = &o.from; break;
      case 's': value = &o.subject; break;
      case 'f': value = &o.files; break;
      case 'a': value = &o.attach; break;
      case 'c': value = &o.command; break;
      case 'h': value = &o.head; break;
      case 'm': value = &o.m; break;
      case 'n': value = &o.n; break;
      // The switches take no value, so continue goes straight on to the next argument and skips
      // the value handling below.
      case 'b': o.b = true; continue;
      case 'l': o.l = true; continue;
      case 'd': o.d = true; continue;
      case 'z': o.z = true; continue;
      case 'e': o.e = true; continue;
      default: return false;
    }
    // A value option may be given once, needs a following argument, and that argument may not
    // start with '-'. So "-s -b" is an error and does not become a subject "-b"; an empty argument
    // passes.
    if (value->has_value() || i + 1 >= argc || argv[i + 1][0] == '-') return false;
    *value = std::string(argv[++i]);
  }
  // Header values stay one line each.
  for (const auto* v : {&o.to, &o.from, &o.subject})
    if (*v && HasLineBreak(**v)) return false;
  // Digits only, so main can convert both numbers without meeting text. The strings themselves
  // also become part of file names there, which is why nothing else, such as a path separator, may
  // get through.
  for (const auto* v : {&o.m, &o.n}) {
    if (!*v) continue;
    if ((*v)->empty() || (*v)->size() > 10 || (*v)->find_first_not_of("0123456789") != std::string::npos) return false;
  }
  return true;
}

// Splits at '+' and drops empty parts: "a.txt++b.txt+" gives a.txt and b.txt. The '+' is a
// separator wherever it stands, so a file name cannot contain one.
std::vector<std::string> SplitPlus(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t p = s.find('+', pos);
    std::string part = s.substr(pos, p == std::string::npos ? std::string::npos : p - pos);
    if (!part.empty()) out.push_back(part);
    if (p == std::string::npos) break;
    pos = p + 1;
  }
  return out;
}

// ---- variables -----------------------------------------------------------------------

struct Vars {
  // Variable names without their tildes, mapped to the text put in their place. inst is the
  // installation folder, which bounds the files that attachfile may read.
  std::map<std::string, std::string> values;
  std::string inst;
};

// Always yields something to print: a key or value that cannot be read becomes a row of asterisks,
// so a mail shows that the value was unavailable.
std::string RegValue(const std::string& key, const char* value) {
  std::unique_ptr<korv::reg::Key> k;
  std::string out;
  if (korv::reg::Key::Open(key, k) == korv::reg::Status::Ok && k->GetString(value, out) == korv::reg::Status::Ok)
    return out;
  return "**********";
}

Vars CollectVars(bool z, const std::string& inst) {
  Vars v;
  v.inst = inst;
  // The clock is read once, so the four date and time variables agree even when the run crosses
  // midnight.
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const int y = t.tm_year + 1900, mo = t.tm_mon + 1;
  // With z the fifth of March 2024 becomes "2024年03月05日", without it "2024年3月5日". Only date1 and
  // time1 follow the switch; date and time are padded in either case.
  v.values["date1"] = z ? Fmt("%04d年%02d月%02d日", y, mo, t.tm_mday) : Fmt("%d年%d月%d日", y, mo, t.tm_mday);
  v.values["time1"] =
      z ? Fmt("%02d時%02d分%02d秒", t.tm_hour, t.tm_min, t.tm_sec) : Fmt("%d時%d分%d秒", t.tm_hour, t.tm_min, t.tm_sec);
  v.values["date"] = Fmt("%04d/%02d/%02d", y, mo, t.tm_mday);
  v.values["time"] = Fmt("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  char host[256] = "";
  // The buffer starts zeroed and gethostname gets one byte less, so the name is terminated even if
  // it was cut. At most its first 15 characters are used.
  std::string name = ::gethostname(host, sizeof host - 1) == 0 && host[0] ? std::string(host).substr(0, 15) : "**********";
  v.values["myComputerName"] = v.values["ComputerName"] = name;
  std::string ip = korv::profile::ReadString(korv::mail::NetworkSettingsFile().value_or(""), "Own", "Addr", "");
  if (ip.empty()) ip = "***.***.***.***";
  v.values["myIPaddress"] = v.values["IPaddress"] = ip;
  const std::string nt = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  v.values["RegisteredOrganization"] = RegValue(nt, "RegisteredOrganization");
  v.values["RegisteredOwner"] = RegValue(nt, "RegisteredOwner");
  v.values["CurrentVersion"] = "**********";
  return v;
}

// Expands the variables of a text; false when an attachfile has no closing '~'.
bool Expand(const std::string& in, const Vars& v, std::string& out) {
  // One pass from left to right. Replaced text goes directly to the output and is not scanned
  // again, so a '~' inside a value or an included file is left as it is.
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    size_t t = in.find('~', i);
    if (t == std::string::npos) {
      out += in.substr(i);
      break;
    }
    out += in.substr(i, t - i);
    // "attachfile:" has 11 characters, so the path starts 12 places after the opening tilde. A
    // tilde at the very end is fine here: comparing at the end position sees an empty text.
    if (in.compare(t + 1, 11, "attachfile:") == 0) {
      size_t end = in.find('~', t + 12);
      // The one hard error: Build turns it into message 9 and no mail is sent. Other failures of
      // an attachfile become a sentence in the body.
      if (end == std::string::npos) return false;
      const std::string path = in.substr(t + 12, end - t - 12);
      const std::string fsPath = korv::path::MapWindowsPath(path);
      // Only files of the installation may be put into a mail.
      if (!korv::path::IsInside(v.inst, fsPath)) {
        out += Fmt(Text(90).c_str(), path.c_str(), EACCES);
      } else {
        // Opened once just to tell the two failures apart: a file that cannot be opened gives text
        // 90, one that opens but cannot be read gives text 91.
        int fd = ::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          out += Fmt(Text(90).c_str(), path.c_str(), errno);
        } else {
          ::close(fd);
          auto content = korv::mail::ReadWholeFile(fsPath);
          if (!content) out += Fmt(Text(91).c_str(), path.c_str(), errno);
          else out += korv::codec::TextFileToUtf8(*content);  // UTF-8 or CP932
        }
      }
      i = end + 1;
      continue;
    }
    size_t end = in.find('~', t + 1);
    if (end != std::string::npos) {
      auto it = v.values.find(in.substr(t + 1, end - t - 1));
      if (it != v.values.end()) {
        out += it->second;
        i = end + 1;
        continue;
      }
    }
    // Not a known variable: only this tilde is copied and the scan resumes right after it, so the
    // next tilde may open a variable. In "~x~date~" the name x is unknown, "~x" is kept, and
    // "~date~" is then replaced.
    out += '~';
    i = t + 1;
  }
  return true;
}

// Gives each line a CRLF ending, whatever ending it came with, the last line included.
std::string CrLf(const std::string& text) {
  std::string out;
  for (const auto& l : korv::mail::SplitLines(text)) out += l + "\r\n";
  return out;
}

// ---- building ------------------------------------------------------------------------------

struct Built {
  // Belongs to main, which deletes the file after the run unless a debug setting keeps it. It is
  // held apart from cleanup because those files go in any case.
  std::string mailFile;
  std::vector<std::string> cleanup;  // temporary files to delete after the run
};

std::string ContentType(const std::string& file) {
  // The extension with its dot is the registry key, such as ".pdf". Without an extension, or with
  // a missing or empty entry, the general binary type is used.
  std::string ext = fs::path(file).extension().string();
  if (!ext.empty()) {
    std::unique_ptr<korv::reg::Key> k;
    std::string v;
    if (korv::reg::Key::Open("HKEY_CLASSES_ROOT\\" + ext, k) == korv::reg::Status::Ok &&
        k->GetString("Content Type", v) == korv::reg::Status::Ok && !v.empty())
      return v;
  }
  return "Application/octet-stream";
}

bool AttachPart(const std::string& file, const std::string& boundary, const std::string& temp, std::string& out,
                int* err) {
  // The file is encoded before anything is appended to out. A failure therefore leaves the mail as
  // it was, and Build relies on that when it falls back from the cabinet to single attachments.
  auto lines = korv::mail::Base64FileLines(file, temp, "mxa");
  if (!lines) {
    *err = errno;
    return false;
  }
  out += "--" + boundary + "\r\n";
  // The header encoder would turn a raw Japanese name into an encoded word that swallows "filename=":
  // such names go in the RFC 2231 form, plain ones stay quoted.
  out += korv::mail::AttachmentHeaders(ContentType(file), korv::mail::MimeParameter("filename", fs::path(file).filename().string()));
  out += *lines;
  out += "\r\n";
  return true;
}

// Made from the local time in milliseconds and the host name, for example
// "_20240305.140709042_myhost". Build calls it once per mail, since all parts and the header must
// carry the same text.
std::string Boundary() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char host[256] = "";
  std::string h = ::gethostname(host, sizeof host - 1) == 0 && host[0] ? host : "KORVANE";
  return Fmt("_%04d%02d%02d.%02d%02d%02d%03d_%s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
             tm.tm_sec, ms, h.c_str());
}

// Message number of the failure (0 = none).
int Build(const Options& o, const Vars& vars, const std::string& temp, Built& b, std::string* detail) {
  auto mf = korv::mail::CreateUniqueFile(temp, "tal");
  if (!mf) {
    *detail = Fmt(Text(4).c_str(), errno);
    return 4;
  }
  // Stored at once, before any further step can fail, so that main can delete the file after a
  // failed build.
  b.mailFile = *mf;
  // The mail is made in UTF-8 and stored whole: the sender carries every
  // character (ISO-2022-JP where the text has that form, else UTF-8).
  std::optional<std::string> to = o.to, from = o.from, subject = o.subject;
  std::vector<std::string> extra;
  std::vector<std::string> texts;
  const auto files = o.files ? SplitPlus(*o.files) : std::vector<std::string>{};
  for (size_t i = 0; i < files.size() && i < 5; ++i) {
    auto t = korv::mail::ReadWholeFile(files[i]);
    if (!t) {
      *detail = Fmt(Text(errno == ENOENT || errno == EACCES ? 5 : 7).c_str(), files[i].c_str(), errno);
      // A missing or forbidden file is reported as an open failure (5), anything else as a read
      // failure (7). A message file that fails ends the build, unlike an attachment that cannot be
      // opened.
      return errno == ENOENT || errno == EACCES ? 5 : 7;
    }
    std::string text = korv::codec::TextFileToUtf8(*t);  // a body file: UTF-8 or CP932
    if (i == 0) {
      // Without -l the file counts as headed only if its very first characters are one of these
      // names with colon and space. A plain text that mentions "To: " further down stays body.
      const bool headed = korv::text::StartsNoCase(text, "To: ") || korv::text::StartsNoCase(text, "From: ") ||
                          korv::text::StartsNoCase(text, "Subject: ");
      if (o.l || headed) {
        korv::mail::MessageFile m = korv::mail::ParseMessage(text);
        for (const auto& h : m.headers) {
          std::optional<std::string>* field = nullptr;
          if (korv::text::EqualNoCase(h.name, "To")) field = &to;
          else if (korv::text::EqualNoCase(h.name, "From")) field = &from;
          else if (korv::text::EqualNoCase(h.name, "Subject")) field = &subject;
          // True when this header is one that the command line has set; the option then wins and
          // the file's line is dropped.
          const bool givenByOption = (field == &to && o.to) || (field == &from && o.from) || (field == &subject && o.subject);
          // With -l the raw lines are copied, folded ones included, and to, from and subject stay
          // unset for them. That keeps a header from being written twice. Without -l only the
          // three known fields are taken, the first of each, and other headers are dropped.
          if (o.l) {
            if (!givenByOption)
              for (const auto& r : h.raw) extra.push_back(r);
          } else if (field && !givenByOption && !field->has_value()) {
            *field = h.value;
          }
        }
        // The headers have been dealt with, so only the part after them goes into the body.
        text = m.body;
      }
    }
    texts.push_back(text);
  }
  std::vector<std::string> attach = o.attach ? SplitPlus(*o.attach) : std::vector<std::string>{};
  std::vector<std::string> present, missing;
  for (const auto& a : attach) {
    // Opening decides early which attachments exist. Those that cannot be opened do not stop the
    // mail; their names go into a note.
    int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) missing.push_back(a);
    else {
      ::close(fd);
      present.push_back(a);
    }
  }
  // Depends on what was asked for, not on what was found: if all attachments are missing, the mail
  // is still multipart and carries the note.
  const bool multipart = !attach.empty();
  const std::string boundary = multipart ? Boundary() : std::string();

  std::string mail;
  bool anyHeader = false;
  // The comma joins both assignments into the one statement of the if, so anyHeader is set only
  // when the line is written.
  if (to) mail += "To: " + *to + "\r\n", anyHeader = true;
  if (from) mail += "From: " + *from + "\r\n", anyHeader = true;
  if (subject) mail += "Subject: " + *subject + "\r\n", anyHeader = true;
  for (const auto& e : extra) mail += e + "\r\n", anyHeader = true;
  if (multipart) {
    mail += "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n";
    anyHeader = true;
  }
  // The blank line ends the headers. With no header at all it is left out, and the file begins
  // directly with the body.
  if (anyHeader) mail += "\r\n";
  if (multipart) mail += "--" + boundary + "\r\nContent-Type: text/plain; charset=iso-2022-jp\r\n\r\n";
  if (o.command || o.head) {
    if (o.command) mail += "_$Command_Execution[" + *o.command + "]\r\n";
    if (o.head) {
      std::string h = *o.head;
      // The receiving agent expects one entry a line: "a;b" becomes two lines, each with CRLF.
      for (char& c : h) if (c == ';') c = '\n';
      mail += CrLf(h);
    }
    // Separates the agent's lines from the text of the message files.
    mail += "\r\n";
  }
  for (const auto& t : texts) {
    std::string expanded;
    if (!Expand(t, vars, expanded)) {
      *detail = Text(9);
      return 9;
    }
    mail += CrLf(expanded);
  }
  if (multipart) {
    std::string note;
    if (!missing.empty()) {
      auto eaf = korv::mail::CreateUniqueFile(temp, "eaf");
      if (eaf) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
        // The unique file reserves a name; the note takes that name with a time stamp and .txt
        // added. The extension matters, as ContentType looks it up.
        note = korv::mail::ReplaceExtension(*eaf, "") + stamp + ".txt";
        std::string body = Text(109);
        for (const auto& m : missing) body += m + "\r\n";
        // The note travels as an attached text file: whole, CP932 while it
        // holds it.
        if (::rename(eaf->c_str(), note.c_str()) != 0 ||
            !korv::mail::WriteFileDurable(note, korv::codec::StoredText(body))) {
          ::unlink(eaf->c_str());
          // An empty name means there is no note. The checks below skip it and the mail goes out
          // without one.
          note.clear();
        } else {
          b.cleanup.push_back(note);
        }
      }
    }
    // Stays false if any step of making the cabinet fails, and the files are then attached one by
    // one. A failed cabinet thus costs the packing, not the mail.
    bool packed = false;
    if (o.b) {
      auto list = korv::mail::CreateUniqueFile(temp, "tal");
      std::string cab;
      if (list) {
        b.cleanup.push_back(*list);
        // The cabinet is made from a list file with one path a line. The note goes in with the
        // files, so in the packed form the cabinet is the only attachment.
        std::string lines;
        for (const auto& p : present) lines += p + "\r\n";
        if (!note.empty()) lines += note + "\r\n";
        korv::mail::WriteFileDurable(*list, lines);
        static std::mt19937 rng(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        // Looks for a free name made of the time and a random number, at most 100 times. The file
        // is created right away, which reserves the name. If no attempt succeeds, cab stays empty
        // and the fallback applies.
        for (int attempt = 0; attempt < 100 && cab.empty(); ++attempt) {
          auto now = std::chrono::system_clock::now();
          std::time_t t = std::chrono::system_clock::to_time_t(now);
          int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
          std::tm tm{};
          localtime_r(&t, &tm);
          const std::string name = Fmt("%04d%02d%02d%02d%02d%02d%03d_%u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                       tm.tm_hour, tm.tm_min, tm.tm_sec, ms, static_cast<unsigned>(rng() % 100000));
          // The mutex carries the candidate's name, so only runs that picked the same name wait
          // for each other, and just until the file has been created.
          auto m = korv::NamedMutex::Create("Mailsendcmd_Mutex_For_CompFileName_" + name, false);
          if (m) m->Lock(korv::kInfinite);
          const std::string candidate = korv::path::Join(temp, name + ".cab");
          int fd = korv::files::Create(candidate.c_str(), korv::files::Kind::File, O_WRONLY);
          if (fd >= 0) {
            ::close(fd);
            cab = candidate;
          }
          if (m) m->Unlock();
        }
        if (!cab.empty()) {
          b.cleanup.push_back(cab);
          if (CAB_Compress(cab.c_str(), cab.c_str(), list->c_str(), 0)) {
            int err = 0;
            if (AttachPart(cab, boundary, temp, mail, &err)) packed = true;
          } else {
            Dbg(Fmt(Text(108).c_str(), errno));
          }
        }
      }
    }
    if (!packed) {
      for (const auto& p : present) {
        int err = 0;
        // These files could be opened a moment ago. One that fails now ends the build with message
        // 7, because the list of missing files has already been written.
        if (!AttachPart(p, boundary, temp, mail, &err)) {
          *detail = Fmt(Text(7).c_str(), p.c_str(), err);
          return 7;
        }
      }
      int err = 0;
      if (!note.empty() && !AttachPart(note, boundary, temp, mail, &err)) {
        *detail = Fmt(Text(7).c_str(), note.c_str(), err);
        return 7;
      }
    }
    // The delimiter with two more hyphens closes the multipart body; without it a reader cannot
    // tell a complete mail from a cut one.
    mail += "--" + boundary + "--\r\n";
  }
  if (!korv::mail::WriteFileDurable(b.mailFile, korv::codec::MailFileBytes(mail))) {
    *detail = Fmt(Text(8).c_str(), b.mailFile.c_str(), errno);
    return 8;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A value here means the call has already been dealt with, and it becomes the exit code before
  // anything is logged.
  if (auto end = korv::front::Begin(argc, argv, {"mailsendcmd", kUsage, kFail})) return *end;
  const unsigned pid = static_cast<unsigned>(getpid());
  std::string cmdline;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // The head text carries the command mail's password: never into the log.
    if (i > 1 && (std::string(argv[i - 1]) == "-h" || std::string(argv[i - 1]) == "-H")) a = "********";
    if (i) cmdline += ' ';
    // Arguments with a blank are put in quotes, so the logged line shows where each one begins and
    // ends.
    cmdline += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
  }
  Dbg("----- mailsendcmd start -----");
  Dbg(cmdline);
  Dbg(RunMsg(44, pid, {cmdline}));
  int code = kOk;
  std::string error;  // text of the failure
  int kind = 0;       // 0 none, 1 command line, 2 failure, 3 memory
  Options o;
  {
    // Has to come before the first use of Text below. Any setting that starts with E or e selects
    // English.
    std::string lang;
    if (auto v = korv::mail::RegString("Config", "Language")) lang = *v;
    g_english = !lang.empty() && (lang[0] == 'E' || lang[0] == 'e');
  }
  auto inst = korv::mail::InstallFolder();
  Built built;
  std::vector<korv::smtpsend::Recipient> refused;  // recipients without the mail, with the cause
  std::vector<std::string> againLines;  // public lines of mails sent again after a doubt
  bool anySent = false;
  std::string finalId;
  // Checked before the command line is parsed, so without an installation the exit code is 2 even
  // if the options are wrong as well.
  if (!inst) {
    error = Fmt(Text(3).c_str(), ENOENT);
    code = kFail;
    kind = 2;
  } else if (!Parse(argc, argv, o)) {
    error = Text(1);
    code = kArgs;
    kind = 1;
  } else {
    const std::string temp = korv::path::Join(*inst, "temp");
    korv::EnsureDir(temp);
    Vars vars = CollectVars(o.z, *inst);
    std::string detail;
    int m = Build(o, vars, temp, built, &detail);
    if (m != 0) {
      error = detail;
      code = kFail;
      kind = 2;
      // There is nothing to send, so the file goes at once. The other temporary files are removed
      // further down, on this path too.
      if (!built.mailFile.empty()) ::unlink(built.mailFile.c_str());
      built.mailFile.clear();
    } else {
      // Sending with retries.
      auto interval = korv::mail::RegDword("Setting", "RepeatTimeDirect");
      auto repeat = korv::mail::RegDword("Setting", "RepeatMail");
      // Both values must exist, even where the Mail\Config values below replace them.
      if (!interval || !repeat) {
        error = Fmt(Text(2).c_str(), ENOENT);
        code = kFail;
        kind = 2;
      } else {
        // The setting counts steps of 15 seconds: 2 gives 30000 ms. It is widened before the
        // multiplication, as a large value would overflow 32 bits.
        uint64_t waitMs = uint64_t(*interval) * 15000;
        uint32_t retries = *repeat;
        // This interval is in seconds and takes precedence. The retry number beside it is looked
        // at only if the interval exists.
        if (auto ri = korv::mail::RegDword("Mail\\Config", "MailRetryInterval")) {
          waitMs = uint64_t(*ri) * 1000;
          if (auto rn = korv::mail::RegDword("Mail\\Config", "MailRetryNumber")) retries = *rn;
        }
        const std::string to = o.to.value_or(""), subject = o.subject.value_or("");
        // Each recipient's last outcome: the mail goes to everyone a server
        // takes; an attempt again is only for those refused for now or not
        // reached, under the same Message-ID, never to those that have it.
        std::vector<korv::smtpsend::Recipient> outcome;
        std::string messageId;
        bool sent = false;
        // Recipients left in doubt by an attempt: sent again only under the
        // same Message-ID, and said so.
        std::vector<std::string> doubted;
        auto settled = [](const korv::smtpsend::Recipient& r) {
          return r.state == SMTP_RCPT_SENT || !korv::smtpsend::WorthRetry(r);
        };
        // The first attempt is not a retry, so the loop runs up to retries + 1 times: a setting of
        // 3 allows four attempts.
        for (uint32_t i = 0; i <= retries; ++i) {
          SmtpMailRequest req{};
          req.port = 25;
          req.mailFile = built.mailFile.c_str();
          SmtpSendRequest head{&req, 0, 0, 0};
          korv::smtpsend::EachSend each;
          // Empty at the first attempt. The id the sender reports is taken back after the call and
          // handed in again, which keeps one mail under one id across attempts.
          each.messageId = messageId;
          for (const auto& r : outcome)
            if (settled(r)) each.skip.push_back(r.address);
          korv::smtpsend::MailSendEach(&head, each);
          messageId = each.messageId;
          for (const auto& r : each.recipients) {
            // Passed over in this attempt, so the entry says nothing new. The outcome recorded
            // earlier must stand.
            if (r.already) continue;
            const bool again = std::find(doubted.begin(), doubted.end(), r.address) != doubted.end();
            if (again && r.state == SMTP_RCPT_SENT) {
              const std::string line = "sent again under the same Message-ID " + messageId +
                                       "; a server that did not answer its end before may hold it already";
              Dbg(Fmt("%s: <%s> %s", "SendMail", r.address.c_str(), line.c_str()));
              againLines.push_back("〇," + r.address + "," + line);
            }
            // Noted after the check above, so a doubt that arises in this attempt matters from the
            // next one on. An address is entered once.
            if (r.cause == korv::smtpsend::Cause::InDoubt && !again) doubted.push_back(r.address);
            // Here the doubt and the success fall into the same attempt: one server left it open
            // and a later one took the mail. The recipient may have it twice, and the public log
            // says so.
            if (r.state == SMTP_RCPT_SENT && !r.doubt.empty())
              againLines.push_back("〇," + r.address + ",sent through a later server; " + r.doubt +
                                   "; it may hold it too (Message-ID " + messageId + ")");
            // Replaces the earlier outcome of this address or adds a new one, so outcome holds one
            // entry per address with its latest state.
            auto it = std::find_if(outcome.begin(), outcome.end(), [&](const auto& x) { return x.address == r.address; });
            if (it == outcome.end()) outcome.push_back(r);
            else *it = r;
          }
          bool newlySent = false;
          for (const auto& r : each.recipients) newlySent = newlySent || (!r.already && r.state == SMTP_RCPT_SENT);
          // True once in a run, at the first attempt that reaches anyone. Later attempts for the
          // remaining recipients neither record the id again nor repeat the message.
          if (newlySent && !sent) {
            // The sender renews the Message-ID in the file: kept so that a
            // disposition notification can be matched to this mail.
            if (o.l && o.m && o.n && !RecordSentMessageID(static_cast<uint32_t>(std::stoul(*o.m)), built.mailFile.c_str()))
              Dbg(Fmt("%s: RecordSentMessageID Error. Code=%u", "SendMail", KorvGetLastError()));
            Dbg(RunMsg(47, pid, {to, subject, ""}));
          }
          sent = sent || newlySent;
          for (const auto& r : each.recipients)
            if (!r.already && r.state != SMTP_RCPT_SENT)
              Dbg(Fmt("%s: <%s> not sent: %s", "SendMail", r.address.c_str(), r.reply.c_str()));
          // An empty list means the attempt got as far as no recipient at all, which is worth
          // another try. It needs its own test, because all_of is true for an empty list.
          const bool open = outcome.empty() || !std::all_of(outcome.begin(), outcome.end(), settled);
          if (!open) break;
          const std::string hook = korv::path::Join(*inst, "program/mailsendcmd.bat");
          // An optional script of the installation, started after an attempt that leaves someone
          // open. It is detached, so the retries do not wait for it.
          if (::access(hook.c_str(), X_OK) == 0) {
            korv::SpawnOptions so;
            so.stdoutSpec = korv::StdioSpec::Null();
            so.stderrSpec = korv::StdioSpec::Null();
            if (auto p = korv::Process::Spawn({hook}, so)) p->Detach();
          }
          Dbg(Fmt("%s: Func_SMTP_MailSend Error", "SendMail"));
          if (i < retries) Dbg(RunMsg(46, pid, {to, subject, Fmt("%d-0x%08x", head.result1, head.result2)}));
          else if (o.e) Dbg("SendMail: last retry failed.");
          std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        }
        // Whoever has no confirmed mail is listed, whether refused for good, still open after the
        // last attempt or in doubt.
        for (const auto& r : outcome)
          if (r.state != SMTP_RCPT_SENT) refused.push_back(r);
        anySent = sent;
        finalId = messageId;
        if (outcome.empty()) {
          code = kFail;
          kind = 2;
          error = "Func_SMTP_MailSend Error";
        } else if (!refused.empty()) {
          // Every recipient without a confirmed mail ends the run non-zero,
          // one that has it or not.
          code = kFail;
          kind = 2;
          // With two of five left the text reads "2 of 5 recipients have no mail confirmed". If
          // nobody got it, the general error is used.
          error = sent ? Fmt("%zu of %zu recipients have no mail confirmed", refused.size(), outcome.size())
                       : std::string("Func_SMTP_MailSend Error");
        }
      }
      // The value 2 keeps the finished mail file for inspection; a missing setting counts as 0 and
      // the file is deleted.
      uint32_t keep = korv::mail::RegDword("Config\\DebugSettings", "~korcalme").value_or(0);
      if (keep != 2 && !built.mailFile.empty()) ::unlink(built.mailFile.c_str());
    }
    for (const auto& f : built.cleanup) ::unlink(f.c_str());
    // Does not look at the result: with -d the sources are deleted after a failed send as well,
    // unless LeaveFile is 2.
    if (o.d && korv::mail::RegDword("Config\\DebugSettings", "LeaveFile").value_or(0) != 2) {
      for (const auto& f : o.files ? SplitPlus(*o.files) : std::vector<std::string>{}) ::unlink(f.c_str());
      for (const auto& f : o.attach ? SplitPlus(*o.attach) : std::vector<std::string>{}) ::unlink(f.c_str());
    }
    if (o.l && o.m && o.n) {
      const uint32_t id = static_cast<uint32_t>(std::stoul(*o.m));
      const int32_t accept = static_cast<int32_t>(std::stol(*o.n));
      // The open state is left as it is: a confirmation that came meanwhile stays.
      // The record follows the mail: sent once a server took it for anyone.
      const bool recSent = code == kOk || anySent;
      if (UpdMailStatus(id, accept, recSent ? MLCF_SEND_SENT : MLCF_SEND_ERROR, MLCF_KEEP, 0, nullptr)) {
        // Tells the confirmation viewer that a record has changed, and only after the update
        // succeeded. The mutex lets one run write its notice at a time.
        auto m = korv::NamedMutex::Create("Mailsendcmd_Mutex_For_Mailconfview", false);
        if (m) m->Lock(korv::kInfinite);
        MailConfNotice n{1, static_cast<int32_t>(id)};
        // The structure travels as raw bytes, so the reading side must use the same layout.
        korv::MailslotWrite(MLCF_SENDCMD_MAILSLOT, std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
        if (m) m->Unlock();
      }
      if (recSent) {
        if (auto box = korv::mail::BoxFolder("SendErrMail")) {
          // Error files left for this record are outdated once the mail went out. The name has the
          // acceptance number first: -m 12 -n 7 gives DSNM_7_12.txt. The digits are used as typed,
          // so leading zeros count.
          for (const char* p : {"DSNM_", "MSER_"})
            ::unlink(korv::path::Join(*box, std::string(p) + *o.n + "_" + *o.m + ".txt").c_str());
        }
      }
    }
  }
  // The terminal hears each recipient without the mail and why.
  for (const auto& r : refused)
    std::fprintf(stderr, "mailsendcmd: %s: %s: %s\n", r.address.c_str(), CauseWords(r.cause, finalId).c_str(),
                 r.reply.c_str());
  if (kind != 0) korv::front::Because(error);  // the terminal hears the detail, not the mark
  // kind selects the closing message of the run and is kept apart from the exit code. It stays 0
  // on success, and then none of these lines is written.
  if (kind == 2) Dbg(RunMsg(45, pid, {error}));
  else if (kind == 1) Dbg(RunMsg(48, pid, {error}));
  else if (kind == 3) Dbg(RunMsg(49, pid, {error}));
  {
    // A mutex of its own for the public log, held over all lines below, so the block of one run is
    // not mixed with another's.
    auto m = korv::NamedMutex::Create("KorvaneMutexForMailsendcmdPublicLog", false);
    if (m) m->Lock(korv::kInfinite);
    korv::logcore::Log log("SendMail", nullptr);
    // The mark stands for the whole run: one recipient without the mail is enough for "×". The
    // lines after it name those addresses, and last come the mails that may have arrived twice.
    log.Put((code == kOk ? "〇," : "×,") + o.to.value_or(""));
    // Each address that has no mail, with what the sender saw.
    for (const auto& r : refused)
      log.Put("×," + r.address + "," + r.reply);
    for (const auto& l : againLines) log.Put(l);
    if (m) m->Unlock();
  }
  Dbg(Fmt("----- mailsendcmd end. returncode=%u -----", static_cast<unsigned>(code)));
  return code;
}
