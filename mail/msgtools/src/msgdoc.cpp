#include "korv/filemode.h"
#include "msgtools/msgdoc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "korv/codec.h"

namespace korv::msgtools {

namespace {

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view l = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

bool Starts(std::string_view l, std::string_view p) { return l.substr(0, p.size()) == p; }

}  // namespace

std::string Trim(std::string_view t) {
  size_t a = 0, b = t.size();
  while (a < b && t[a] == ' ') ++a;
  while (b > a && t[b - 1] == ' ') --b;
  return std::string(t.substr(a, b - a));
}

std::string TrimLower(std::string_view t) {
  std::string s = Trim(t);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string ToCrLf(std::string_view t) {
  std::string out;
  out.reserve(t.size() + t.size() / 16);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r') {
      out += "\r\n";
      if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    } else if (t[i] == '\n') {
      out += "\r\n";
    } else {
      out += t[i];
    }
  }
  return out;
}

std::string_view RequestHeader::Name() const {
  switch (kind) {
    case ForwardTo: return "_$To: ";
    case InternetFax: return "_$InternetFAX";
    case CommandExecution: return "_$Command_Execution";
    case RelaySwitching: return "_$Relay_Switching";
  }
  return "";
}

std::string RequestHeader::Format() const {
  if (kind == ForwardTo) return std::string(Name()) + " " + value;
  return std::string(Name()) + "[" + value + "]";
}

void RequestHeader::Parse(std::string_view line) {
  std::string_view rest = line.size() >= Name().size() ? line.substr(Name().size()) : std::string_view();
  if (kind == ForwardTo) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    value = std::string(rest);
    return;
  }
  if (rest.size() >= 2 && rest.front() == '[' && rest.back() == ']')
    value = Trim(rest.substr(1, rest.size() - 2));
  else
    value.clear();
}

void MessageDoc::ClearContents() {
  recipient.clear();
  subject.clear();
  body.clear();
  schedule.Clear();
}

std::string MessageFileText(const MessageDoc& d) {
  std::string out;
  if (!d.recipient.empty()) out += "To: " + d.recipient + "\r\n";
  if (!d.subject.empty()) out += "Subject: " + d.subject + "\r\n";
  if (!d.sender.empty()) out += "From: " + d.sender + "\r\n";
  out += "\r\n";
  if (d.forwardTo.enabled) out += d.forwardTo.Format() + "\r\n";
  const std::string sched = d.schedule.Format();
  if (!sched.empty()) out += sched + "\r\n";
  if (d.command.enabled) out += d.command.Format() + "\r\n";
  if (d.lamp.enabled) out += d.lamp.Format() + "\r\n";
  if (d.fax.enabled) out += d.fax.Format() + "\r\n";
  out += "\r\n";
  const std::string body = ToCrLf(d.body);
  out += body;
  if (d.fax.enabled) {
    if (!body.empty() && body.back() != '\n') out += "\r\n";
    out += "_$InternetFAX_end\r\n";
  }
  return out;
}

void ReadMessageText(std::string_view text, MessageDoc& d) {
  const auto lines = Lines(text);
  size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    const std::string_view l = lines[i];
    if (Starts(l, "To: "))
      d.recipient = TrimLower(l.substr(4));
    else if (Starts(l, "Subject: "))
      d.subject = std::string(l.substr(9));
    else if (Starts(l, "From: "))
      d.sender = TrimLower(l.substr(6));
  }
  ++i;
  bool faxEnd = false;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    const std::string_view l = lines[i];
    RequestHeader* h = nullptr;
    if (Starts(l, "_$WaitingForSchedule")) {
      d.schedule.Parse(l);
      continue;
    }
    if (Starts(l, "_$To: "))
      h = &d.forwardTo;
    else if (Starts(l, "_$Command_Execution"))
      h = &d.command;
    else if (Starts(l, "_$Relay_Switching"))
      h = &d.lamp;
    else if (Starts(l, "_$InternetFAX")) {
      h = &d.fax;
      faxEnd = true;
    }
    if (h) {
      h->Parse(l);
      h->enabled = true;
    }
  }
  ++i;
  std::string body;
  for (; i < lines.size(); ++i) {
    if (faxEnd && lines[i] == "_$InternetFAX_end") break;
    body += std::string(lines[i]) + "\r\n";
  }
  d.body = body;
}

int WriteMessageFile(const std::string& path, const MessageDoc& doc) {
  // CP932 while it holds the whole text, else UTF-8: every character kept.
  const std::string bytes = codec::MessageFileText(MessageFileText(doc));
  const std::string tmp = path + ".tmp~";
  {
    (void)korv::files::EnsureFile(tmp, korv::files::Kind::File);  // by the rule, not the umask
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return errno ? errno : EIO;
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.flush();
    if (!f) {
      int e = errno ? errno : EIO;
      std::remove(tmp.c_str());
      return e;
    }
  }
  int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    std::remove(tmp.c_str());
    return e;
  }
  return 0;
}

int ReadMessageFile(const std::string& path, MessageDoc& doc) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return errno ? errno : ENOENT;
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return EIO;
  ReadMessageText(codec::TextFileToUtf8(ss.str()), doc);  // UTF-8 or CP932
  return 0;
}

}  // namespace korv::msgtools
