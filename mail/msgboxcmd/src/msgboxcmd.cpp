// msgboxcmd: makes one mail file in a mail box the registry configures.
//   msgboxcmd [-t to] [-r from] [-s subject] [-f file] [-c command] [-h text]
//             -b box [-d] [-a attachment]
// -f names a message in the send form (optional schedule line, header lines,
// an empty line, the body); -t, -r and -s replace its To, From and Subject
// lines or, without -f, make them. -c puts a command request line in front
// of the body, -h adds a line of text after it, -d removes the -f file once
// the mail is in the box. -a makes the mail multipart/mixed: the text, then
// the file as a base64 attachment under its own final name.
// Exit code 0, or 1 with the reason on stderr.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "korv/front.h"
#include "korv/codec.h"
#include "korv/jis.h"
#include "korv/text.h"
#include "korv/path.h"
#include "korv/filemode.h"
#include "korv/storeguard.h"
#include "korvfilewrite.h"
#include "korvmail/boxes.h"
#include "korvmail/mime.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"
#include "mailnamelib.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "usage: msgboxcmd [-t to] [-r from] [-s subject] [-f file] [-c command] [-h text] -b box [-d] "
    "[-a attachment]\n";

int Fail(const std::string& text) {
  std::fprintf(stderr, "msgboxcmd: %s\n", text.c_str());
  korv::front::Told();
  return 1;
}

void Usage() {
  std::fputs(kUsage, stderr);
  korv::front::Told();
}

bool Starts(const std::string& l, const char* p) { return l.compare(0, std::strlen(p), p) == 0; }

bool HasBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// A boundary no base64 line and no text line of ours can hold.
std::string Boundary() {
  char b[64];
  std::snprintf(b, sizeof b, "=_korvmsgbox_%d_%lld", static_cast<int>(::getpid()), static_cast<long long>(std::time(nullptr)));
  return b;
}

// The attachment part after its delimiter line: headers, an empty line and
// the file in base64 lines; "" or the reason of the failure.
std::string AttachmentPart(const std::string& file, std::string& part) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return "\"" + file + "\" is no readable file";
  const auto temp = korv::mail::TempFolder();
  korv::mail::Base64Failure why = korv::mail::Base64Failure::TempFile;
  const auto lines = temp ? korv::mail::Base64FileLines(file, *temp, "mba", &why) : std::nullopt;
  if (!lines) {
    const std::string cause = std::strerror(errno);
    if (why == korv::mail::Base64Failure::TempFile) return "cannot make a temporary file: " + cause;
    return "cannot read \"" + file + "\": " + cause;
  }
  // The name in RFC 2231 form when it is beyond ASCII.
  part = korv::mail::AttachmentHeaders("application/octet-stream",
                                       korv::mail::MimeParameter("filename", fs::path(file).filename().string())) +
         *lines;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"msgboxcmd", kUsage, 1})) return *end;
  std::optional<std::string> to, from, subject, file, command, text, box, attach;
  bool remove = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::optional<std::string>& into) -> bool {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "-t") ok = value(to);
    else if (a == "-r") ok = value(from);
    else if (a == "-s") ok = value(subject);
    else if (a == "-f") ok = value(file);
    else if (a == "-c") ok = value(command);
    else if (a == "-h") ok = value(text);
    else if (a == "-b") ok = value(box);
    else if (a == "-a") ok = value(attach);
    else if (a == "-d") remove = true;
    else ok = false;
    if (!ok) {
      Usage();
      return Fail("bad argument \"" + a + "\"");
    }
  }
  if (!box || box->empty()) {
    Usage();
    return Fail("no mail box (-b)");
  }
  if (attach && attach->empty()) return Fail("no attachment file (-a)");
  // A box is a name the settings know, never a path.
  if (!korv::path::IsSafeFileName(*box) || !korv::mail::BoxFolderName(*box))
    return Fail("\"" + *box + "\" is no configured mail box");
  const auto folder = korv::mail::BoxFolder(*box);
  if (!folder) return Fail("the folder of mail box \"" + *box + "\" is not set");
  for (const auto* v : {&to, &from, &subject, &command})
    if (*v && HasBreak(**v)) return Fail("a header value holds a line break");

  // Lines in UTF-8 (the message file UTF-8 or CP932); the mail file keeps
  // every character (CP932, what it lacks in its wire form).
  std::vector<std::string> head, body;
  if (file) {
    std::ifstream in(*file, std::ios::binary);
    if (!in) return Fail("cannot read \"" + *file + "\": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    auto lines = korv::mail::SplitLines(korv::codec::TextFileToUtf8(ss.str()));
    size_t i = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i) head.push_back(lines[i]);
    if (i < lines.size()) ++i;
    body.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
  }
  auto setHeader = [&](const char* name, const std::optional<std::string>& v) {
    if (!v) return;
    const std::string line = std::string(name) + *v;
    for (auto& l : head)
      if (Starts(l, name)) {
        l = line;
        return;
      }
    head.push_back(line);
  };
  setHeader("To: ", to);
  setHeader("From: ", from);
  setHeader("Subject: ", subject);
  if (command) body.insert(body.begin(), "_$Command_Execution[" + *command + "]");
  if (text) body.push_back(*text);

  std::string dest;
  for (const auto& l : head)
    if (Starts(l, "To: ")) dest = l.substr(4);
  std::string part;
  if (attach) {
    // A second Content-Type would leave the mail with two readings.
    for (const auto& l : head)
      if (korv::text::StartsNoCase(l, "Content-Type:")) return Fail("the message has a Content-Type of its own; -a cannot add a part");
    const auto enc = AttachmentPart(*attach, part);
    if (!enc.empty()) return Fail(enc);
  }
  std::string out;
  for (const auto& l : head) out += l + "\r\n";
  const std::string boundary = attach ? Boundary() : std::string();
  if (attach) out += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n";
  out += "\r\n";
  if (attach) out += "--" + boundary + "\r\nContent-Type: text/plain; charset=iso-2022-jp\r\n\r\n";
  for (const auto& l : body) out += l + "\r\n";
  // The part's name is encoded for the header already, its data ASCII.
  if (attach) out += "--" + boundary + "\r\n" + part + "--" + boundary + "--\r\n";
  const std::string bytes = korv::codec::MailFileBytes(out);

  const char* kind = dest.find('#') != std::string::npos ? "O5" : dest.find('*') != std::string::npos ? "O4" : "O6";
  char made[1024];
  const int rc = LF_CreateMailFileName(made, sizeof made, kind, folder->c_str());
  if (rc != 0) return Fail("cannot make a mail file in \"" + *folder + "\" (code " + std::to_string(rc) + ")");
  std::string txt = made;
  txt = txt.substr(0, txt.size() - 4) + ".txt";
  // A box the restore puts back takes nothing while one is pending (the
  // guard says why on standard error).
  if (!korv::pending::RefuseFileStore(txt).empty()) {
    ::unlink(made);
    return 1;
  }
  if (const auto w = korv::files::WriteFileInPlace(made, {bytes}); !w) {
    ::unlink(made);
    return Fail(std::string("cannot write \"") + made + "\": " + std::strerror(w.err));
  }
  // Readers take only ".txt" files: the mail appears whole.
  if (const int e = korv::files::Rename(made, txt); e != 0) {
    ::unlink(made);
    return Fail("cannot place the mail: " + korv::pending::ErrorText(e));
  }
  if (remove && file)
    if (const int e = korv::files::Remove(*file); e != 0)
      std::fprintf(stderr, "msgboxcmd: cannot remove \"%s\": %s\n", file->c_str(), korv::pending::ErrorText(e).c_str());
  std::printf("%s\n", txt.c_str());
  return 0;
}
