// The returned-mail report (multipart/report, delivery-status) sent to the
// sender of a mail that could not be delivered.
#include <cerrno>
#include <cstdio>

#include "korv/codec.h"
#include "korv/jis.h"
#include "korvmail/jis.h"
#include "korvmail/msgfile.h"
#include "korvmail/mime.h"
#include "mailxfer/boxfile.h"
#include "mailxfer/sender.h"
#include "mailxfer/texts.h"

namespace korv::mxfer::send {

namespace {

const char* const kMe = "SMTP_SendRtn";

std::string Chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The text of a "Subject:" line: after its first space, or after the colon.
std::string SubjectText(const std::string& line) {
  size_t sp = line.find(' ');
  size_t from = sp != std::string::npos ? sp + 1 : line.find(':') + 1;
  return line.substr(std::min(from, line.size()));
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// The status of a failed address from the transcript.
std::string StatusOf(const std::string& addr, const StringList& transcript) {
  std::string lastOther;
  for (const std::string& t : transcript) {
    if (StartsWith(t, addr)) {
      size_t comma = t.find(',');
      if (comma != std::string::npos && t.size() >= comma + 1 + 4 + 5) return t.substr(comma + 1 + 4, 5);
      break;
    }
    if (t.size() < 1024) lastOther = t;
  }
  if (lastOther.find("Init Failed.") != std::string::npos ||
      lastOther.find("Connectting Smtp Server Failed.") != std::string::npos ||
      lastOther.find("WSAStartup, WinSockVersionCheck Failed.") != std::string::npos)
    return "4.0.0";
  if (lastOther.size() > 9 && lastOther[3] == ' ' && lastOther[5] == '.' && lastOther[7] == '.')
    return std::string() + lastOther[4] + "." + lastOther[6] + "." + lastOther[8];
  return "4.0.0";
}

}  // namespace

int SMTP_SendRtn(WorkerRecord& w, const std::string& recipient, const std::string& msgId, const StringList& failed,
                 const StringList& transcript) {
  const MailTransferSettings& set = *w.settings;
  if (!w.session || recipient.empty() || msgId.empty()) return 0;
  SocketBlock& s = *w.session;
  const LogTarget* log = s.log;
  const std::string domain = set.SmtpServerName.empty() ? std::string("localhost") : set.SmtpServerName;
  // Without a sender of its own the report goes as delivery reports do,
  // from the null reverse path, so that no report is ever sent about it.
  const bool nullPath = set.ErrMailFromAddr.empty();
  const std::string reversePath = set.ErrMailFromAddr;

  // the subject: the template's, or the standard one
  std::string subject = "Returned mail: Cannot send message";
  std::vector<std::string> templateBody;
  bool haveTemplate = false;
  if (!set.ErrMailFile.empty()) {
    // The operator's template: UTF-8 or CP932, its lines whole.
    if (auto bytes = mail::ReadWholeFile(set.ErrMailFile)) {
      haveTemplate = true;
      bool header = true;
      for (const std::string& line : mail::SplitLines(codec::TextFileToUtf8(*bytes))) {
        if (header) {
          if (line.empty()) header = false;
          else if (StartsNoCase(line, "Subject:")) subject = SubjectText(line);
          continue;
        }
        templateBody.push_back(line);
      }
    }
  }
  // Every text through the one mail encoder: ISO-2022-JP where it has that
  // form, else UTF-8.
  const std::string subjectOut = codec::EncodeHeaderLine(subject);
  std::string fromLine = nullPath ? "From: Mail Delivery Subsystem <MAILER-DAEMON@" + domain + ">"
                                  : "From: <" + set.ErrMailFromAddr + ">";
  if (!nullPath && !set.ErrMailFromName.empty()) {
    // an encoded word stands alone; a plain name is quoted
    bool ascii = true;
    for (unsigned char c : set.ErrMailFromName) ascii = ascii && c >= 0x20 && c < 0x7F;
    if (ascii) {
      std::string q;
      for (char c : set.ErrMailFromName) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
      }
      fromLine = "From: \"" + q + "\" <" + set.ErrMailFromAddr + ">";
    } else {
      fromLine = "From: " + codec::EncodeHeaderLine(set.ErrMailFromName) + " <" + set.ErrMailFromAddr + ">";
    }
  }

  // the attachment name: the mail's first Subject line
  std::string attachName = "ErrMail";
  {
    FILE* f = std::fopen(w.mailFile.c_str(), "rb");
    if (f) {
      PieceReader r(f);
      std::string piece;
      while (r.Next(piece, 1023)) {
        if (r.AtLineStart() && StartsNoCase(piece, "Subject:")) {
          attachName = Chomp(SubjectText(Chomp(piece)));
          break;
        }
      }
      std::fclose(f);
    }
  }
  w.openMail.reset(std::fopen(w.mailFile.c_str(), "rb"));
  if (!w.openMail) {
    LogPrintf(log, "%s :fopen() Failed. ErrCode=%d. [%s]", kMe, errno, w.mailFile.c_str());
    return 0;
  }
  struct Close {
    WorkerRecord& w;
    ~Close() { w.openMail.reset(); }
  } close{w};

  int rc = SmtpMailFrom(s, reversePath, smtpcore::PathForm::Rfc, nullptr);
  if (rc != 1) {
    LogPrintf(log, "%s :Fali in Send [MAIL FROM].", kMe);
    return rc;
  }
  rc = SmtpRcptTo(s, recipient, smtpcore::PathForm::Rfc, nullptr);
  if (rc != 1) {
    LogPrintf(log, "%s :Fali in Send [RCPT TO].", kMe);
    return rc;
  }
  // the envelope of the mail
  std::string fromDomain, fromIp, date, first, piece;
  bool blockEnded = false, haveFirst = false;
  PieceReader r(w.openMail.get());
  while (r.Next(piece, 4095)) {
    const std::string line = Chomp(piece);
    const bool start = r.AtLineStart();
    if (start && StartsNoCase(line, kFromDomain)) fromDomain = line.substr(kFromDomain.size(), 1024);
    else if (start && StartsNoCase(line, kFromIpAddr)) fromIp = line.substr(kFromIpAddr.size(), 1024);
    else if (start && StartsNoCase(line, kDateKey)) date = line.substr(kDateKey.size());
    else if (start && StartsNoCase(line, kMtaEnd)) blockEnded = true;
    else if (start && (StartsNoCase(line, kMtaStart) || StartsNoCase(line, kMsgIdKey) ||
                       StartsNoCase(line, kMailFrom) || StartsNoCase(line, kRcptTo))) {
    } else if (blockEnded) {
      first = piece;
      haveFirst = true;
      break;
    }
  }
  if (!haveFirst) return 0;
  rc = SmtpData(s, nullptr);
  if (rc != 1) {
    LogPrintf(log, "%s :Fali in Send [DATA].", kMe);
    return rc;
  }

  // Lines made here are dot-stuffed (a template line "." must not end the data).
  SmtpDataOut data(s);
  auto line = [&](const std::string& text) {
    if (rc == 1) rc = data.Line(text);
    LogPrintf(log, "[S]: %s", text.c_str());
  };
  MailVars v;
  v.FromHostName = fromDomain;
  v.FromIPAddress = fromIp;
  v.MessageID = msgId;
  v.SmtpType = "SMTP";
  v.MailAddress = recipient;
  v.HostName = set.SmtpServerName;
  v.IPAddress = set.Context.OwnIPAddrs.empty() ? std::string() : set.Context.OwnIPAddrs.front();
  v.AppName = set.ProductName;
  v.AppVersion = set.ProductVer;
  line(ExpandMailVars(set.RecvHeaderMsg, v));
  const std::string boundary = "------_=" + msgId + "_MULTIPART_MIXED_";
  line("Message-ID: <" + msgId + "@" + domain + ">");
  line(fromLine);
  line("To: <" + recipient + ">");
  line("Subject: " + subjectOut);
  line("Date: " + FormatMailDate());
  line("MIME-Version: 1.0");
  line("Content-Type: multipart/report; report-type=delivery-status;");
  line("  boundary=\"" + boundary + "\"");
  line("Content-Transfer-Encoding: 7bit");
  line("");
  line("--" + boundary);
  codec::MailBlock text{{"Content-Type: text/plain;\tcharset=\"iso-2022-jp\"", "Content-Transfer-Encoding: 7bit"}, {}};
  auto& body = text.body;
  if (haveTemplate) {
    body = templateBody;
  } else {
    body.push_back("The original message was received at " + date + " from " + fromDomain);
    body.push_back("");
  }
  if (!failed.empty()) {
    body.push_back("----- The following addresses had delivery problems -----");
    body.push_back("");
    for (const std::string& f : failed) body.push_back(f);
    body.push_back("");
  }
  if (!transcript.empty()) {
    body.push_back("----- Transcript of session follows -----");
    body.push_back("");
    for (const std::string& t : transcript) {
      bool ofFailed = false;
      for (const std::string& f : failed) ofFailed = ofFailed || StartsWith(t, f);
      size_t comma = t.find(',');
      body.push_back(ofFailed && comma != std::string::npos ? t.substr(comma + 1) : t);
    }
  }
  body.push_back("");
  codec::EncodeMailBlock(text);
  for (const std::string& h : text.header) line(h);
  line("");
  for (const std::string& b : text.body) line(b);
  line("--" + boundary);
  line("Content-Type: message/delivery-status");
  line("");
  // the per-message fields, then one block per recipient
  line("Reporting-MTA: dns; " + domain);
  if (!date.empty()) line("Arrival-Date: " + date);
  line("");
  for (const std::string& f : failed) {
    line("Final-Recipient: RFC822; " + f);
    line("Action: failed");
    line("Status: " + StatusOf(f, transcript));
    line("");
  }
  line("--" + boundary);
  // the name is the subject as a reader shows it, as a parameter any
  // reader takes (quoted, or RFC 2231 beyond ASCII)
  std::string shown = codec::DecodeEncodedWordsUtf8(attachName);
  for (char& c : shown)
    if (c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '\\') c = '_';
  const std::string fileName = shown + "." + set.ErrMailExit;
  line("Content-Type: message/rfc822;");
  line("   " + mail::MimeParameter("name", fileName));
  line("Content-Transfer-Encoding: 7bit");
  line("Content-Disposition: attachment;");
  line("   " + mail::MimeParameter("filename", fileName));
  line("");
  if (rc != 1) return rc;
  // the undeliverable message itself, up to the trailer blocks
  std::string msgLine = first;
  bool lineStart = true, lineEnded = true;
  for (;;) {
    if (lineStart && IsTrailerMarkerLine(msgLine)) break;
    lineEnded = !msgLine.empty() && msgLine.back() == '\n';
    if ((rc = data.Raw(lineEnded ? Chomp(msgLine) + "\r\n" : msgLine)) != 1) return rc;
    if (!r.Next(msgLine, 4095)) break;
    lineStart = r.AtLineStart();
  }
  // a last line without its end gets one before the closing delimiter
  line("");
  line("--" + boundary + "--");
  if (rc != 1) return rc;
  rc = data.Finish(nullptr);
  if (rc != 1) LogPrintf(log, "%s :Fali in Send [.].", kMe);
  return rc;
}

}  // namespace korv::mxfer::send
