// The file of a forwarded or relayed mail, built from the parsed mail.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "korv/filemode.h"
#include "korv/jis.h"
#include "korvmailmon/logs.h"
#include "korvmailmon/parsedmail.h"

namespace korv::mailmon {

namespace {

std::string PriorityLines(int level) {
  switch (level) {
    case 1: return "X-Priority: 1\nX-MSMail-Priority: High\n";
    case 2: return "X-Priority: 2\nX-MSMail-Priority: High\n";
    case 3: return "X-Priority: 3\nX-MSMail-Priority: Normal\n";
    case 4: return "X-Priority: 4\nX-MSMail-Priority: Low\n";
    case 5: return "X-Priority: 5\nX-MSMail-Priority: Low\n";
    default: return {};
  }
}

// Collects the file's text; "\n" inside a piece is a line break. The file
// is stored as every mail file is: every character kept.
class Out {
 public:
  void Line(std::string_view text) {
    buf_ += text;
    buf_ += "\r\n";
  }
  // Text that holds its own "\n" line ends.
  void Lines(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string_view::npos) nl = text.size();
      Line(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
  }
  std::string Bytes() const { return korv::codec::MailFileBytes(buf_); }

 private:
  std::string buf_;
};

enum Kind { kFrom, kSubject, kTo, kCc, kBcc, kReplyTo, kXPriority, kXMsPriority, kOther };

Kind KindOf(const std::string& line) {
  static constexpr std::string_view names[] = {"From:", "Subject:", "To:", "Cc:", "Bcc:", "Reply-To:",
                                               "X-Priority:", "X-MSMail-Priority:"};
  for (int k = 0; k < kOther; ++k)
    if (StartsNoCase(line, names[k])) return static_cast<Kind>(k);
  return kOther;
}

bool IsContinuation(const std::string& line) { return !line.empty() && IsBlankChar(line[0]); }

std::string ToList(const std::vector<std::string>& addresses) {
  std::string s = "To: ";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i) s += ",\n\t";
    s += addresses[i];
  }
  s += "\n";
  return s;
}

bool WriteAll(const std::string& path, const std::string& bytes, int& err) {
  const int fd = korv::files::OpenOrCreate(path.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Handed to the request command: on disk before anyone is told.
  if (::fsync(fd) != 0) {
    err = errno;
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    err = errno;
    return false;
  }
  return true;
}

}  // namespace

bool CKorvMlMnMail::CreateForwardMail(const ForwardMailOptions& o) const {
  const size_t headerEnd = HeaderEnd();
  const bool hasBody = headerEnd < Lines.size();
  const bool haveList = o.addresses && !o.addresses->empty();
  std::string p;
  if (o.priorityMode != 0) p = PriorityLines(o.priorityMode == 1 ? Priority : o.priorityLevel);

  // The block of the received addresses.
  std::vector<std::string> info;
  if (o.informationBlock) {
    info.emplace_back(kInfoStartLine);
    bool copying = false;
    for (size_t i = 0; i < headerEnd; ++i) {
      const std::string& l = Lines[i];
      if (IsContinuation(l)) {
        if (copying) info.push_back(l);
        continue;
      }
      copying = StartsNoCase(l, "From:") || StartsNoCase(l, "Reply-To:") || StartsNoCase(l, "To:") ||
                StartsNoCase(l, "Cc:");
      if (copying) info.push_back(l);
    }
    info.emplace_back(kInfoEndLine);
  }

  Out out;
  bool metTo = false, metFrom = false, metReplyTo = false, metPriority = false;
  bool keepContinuation = true;  // lines before any header line are copied
  for (size_t i = 0; i < headerEnd; ++i) {
    const std::string& l = Lines[i];
    if (IsContinuation(l)) {
      if (keepContinuation) out.Line(l);
      continue;
    }
    keepContinuation = false;
    switch (KindOf(l)) {
      case kFrom:
        metFrom = true;
        out.Line("From: " + (o.fromAddress.empty() ? From : o.fromAddress));
        break;
      case kSubject:
        out.Line(o.subjectPrefix.empty() ? "Subject: " + Subject : "Subject: " + o.subjectPrefix + " " + Subject);
        break;
      case kTo:
        metTo = true;
        if (o.keepAddresses) {
          out.Line(l);
          keepContinuation = true;
        } else if (haveList) {
          out.Lines(ToList(*o.addresses));
        }
        break;
      case kCc:
      case kBcc:
        if (o.keepAddresses) {
          out.Line(l);
          keepContinuation = true;
        }
        break;
      case kReplyTo:
        metReplyTo = true;
        if (!o.replyToAddress.empty()) {
          out.Line("Reply-To: " + o.replyToAddress);
        } else {
          // The received line stays whole, its folded addresses with it.
          out.Line(l);
          keepContinuation = true;
        }
        break;
      case kXPriority:
      case kXMsPriority:
        if (o.priorityMode == 1) {
          out.Line(l);
          keepContinuation = true;
        } else if (!metPriority) {
          out.Lines(p);
        }
        metPriority = true;
        break;
      case kOther:
        out.Line(l);
        keepContinuation = true;
        break;
    }
  }
  if (hasBody) {
    if (!o.keepAddresses && haveList && !metTo) out.Lines(ToList(*o.addresses));
    if (!metFrom && !o.fromAddress.empty()) out.Line("From: " + o.fromAddress);
    if (!metReplyTo && !o.replyToAddress.empty()) out.Line("Reply-To: " + o.replyToAddress);
    if (!metPriority && o.priorityMode != 1 && !p.empty()) out.Lines(p);
    out.Line("");

    const size_t bodyStart = headerEnd + 1;
    size_t insertAt = bodyStart;
    if (o.informationBlock && !Boundary.empty()) {
      const std::string open = "--" + Boundary, close = open + "--";
      size_t i = bodyStart;
      while (i < Lines.size()) {
        if (Lines[i] == close) break;
        if (Lines[i] == open) {
          size_t next = 0;
          std::string ct = PartContentType(Lines, i, &next);
          for (char& c : ct)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          if (ct.find("text/plain") != std::string::npos) {
            insertAt = next;
            break;
          }
          i = next;
          continue;
        }
        ++i;
      }
    }
    for (size_t i = bodyStart; i < Lines.size(); ++i) {
      if (o.informationBlock && i == insertAt) {
        for (const auto& l : info) out.Line(l);
        out.Line("");
      }
      out.Line(Lines[i]);
    }
    if (o.informationBlock && insertAt >= Lines.size()) {
      for (const auto& l : info) out.Line(l);
      out.Line("");
    }
  }
  int err = 0;
  if (!WriteAll(o.targetPath, out.Bytes(), err)) {
    Dbg("%s: Fail in Create Forward Mail. Exception[%s]", "CreateForwardMail", std::strerror(err));
    return false;
  }
  return true;
}

}  // namespace korv::mailmon
