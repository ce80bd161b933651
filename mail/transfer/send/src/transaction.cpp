// The SMTP mail transaction of one transfer mail file.
#include <cerrno>

#include "mailxfer/boxfile.h"
#include "mailxfer/sender.h"
#include "mailxfer/texts.h"

namespace korv::mxfer::send {

namespace {

std::string Chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

int Transaction(WorkerRecord& w, const std::string* domain, StringList& sent, StringList& refused,
                const StringList& targets, StringList& transcript, StringList* doubt) {
  const char* const me = domain ? "SMTP_SendBy" : "SMTP_Send";
  if (!w.session) return 0;
  SocketBlock& s = *w.session;
  StringList accepted, refusedNow;
  w.openMail.reset(std::fopen(w.mailFile.c_str(), "rb"));
  if (!w.openMail) {
    LogPrintf(s.log, "%s :fopen() Failed. ErrCode=%d. [%s]", me, errno, w.mailFile.c_str());
    return 0;
  }
  int result = 0;
  std::string fromDomain, fromIp, msgId, lastAccepted;
  bool mailSent = false, blockEnded = false, haveFirst = false, full = false;
  std::string first;
  PieceReader r(w.openMail.get());
  std::string piece;
  const auto sentAlready = EntryRecipients(sent);
  const std::unordered_set<std::string> targetSet(targets.begin(), targets.end());
  auto finish = [&](int rc) {
    w.openMail.reset();
    if (rc == 1)
      for (const auto& a : accepted) sent.push_back(a + "," + s.peerAddr + "," + std::to_string(w.port));
    for (const auto& a : refusedNow) refused.push_back(a + "," + s.peerAddr + "," + std::to_string(w.port));
    return rc;
  };
  // the envelope
  while (r.Next(piece, 4095)) {
    const std::string line = Chomp(piece);
    const bool start = r.AtLineStart();
    if (start && StartsNoCase(line, kMailFrom)) {
      if (!accepted.empty()) {
        LogPrintf(s.log, "%s :Smtp CmdOrder Error. RCPT->MAIL.", me);
        return finish(0);
      }
      if (mailSent) {
        LogPrintf(s.log, "%s :Smtp CmdOrder Error. MAIL->MAIL.", me);
        return finish(0);
      }
      int rc = SmtpMailFrom(s, ExtractMailAddress(line), smtpcore::PathForm::Spaced, &transcript);
      if (rc != 1) {
        LogPrintf(s.log, "%s :Fali in Send [MAIL FROM].", me);
        return finish(rc);
      }
      mailSent = true;
    } else if (start && StartsNoCase(line, kRcptTo)) {
      const std::string a = ExtractMailAddress(line);
      if (!domain && !mailSent) {
        LogPrintf(s.log, "%s :Smtp CmdOrder Error. Not Sent MAIL.", me);
        return finish(0);
      }
      if (sentAlready.count(a) || !targetSet.count(a)) continue;
      if (domain && DomainOf(a) != *domain) continue;
      if (domain && !mailSent) {
        LogPrintf(s.log, "%s :Smtp CmdOrder Error. Not Sent MAIL.", me);
        return finish(0);
      }
      // The server takes no more recipients in this transaction: the
      // ones still open wait for a later pass.
      if (full) continue;
      std::string reply;
      int rc = SmtpRcptTo(s, a, smtpcore::PathForm::Spaced, &transcript, &reply);
      if (rc == 1) {
        accepted.push_back(a);
        lastAccepted = a;
      } else if (s.fd < 0) {
        // the session is gone: nothing of this transaction reached anyone
        LogPrintf(s.log, "%s :Fali in Send [RCPT].", me);
        return finish(rc);
      } else if (reply.compare(0, 3, "452") == 0) {
        LogPrintf(s.log, "%s :Too many recipients. Accepted[%zu], the rest in a later pass.", me, accepted.size());
        full = true;
      } else {
        LogPrintf(s.log, "%s :Fali in Send [RCPT].", me);
        refusedNow.push_back(a);
      }
    } else if (start && StartsNoCase(line, kFromDomain)) {
      fromDomain = line.substr(kFromDomain.size(), 1024);
    } else if (start && StartsNoCase(line, kFromIpAddr)) {
      fromIp = line.substr(kFromIpAddr.size(), 1024);
    } else if (start && StartsNoCase(line, kMsgIdKey)) {
      msgId = line.substr(kMsgIdKey.size(), 255);
    } else if (start && (StartsNoCase(line, kDateKey) || StartsNoCase(line, kMtaStart))) {
      // nothing
    } else if (start && StartsNoCase(line, kMtaEnd)) {
      blockEnded = true;
    } else if (blockEnded) {
      first = piece;
      haveFirst = true;
      break;
    }
  }
  if (!mailSent || accepted.empty()) {
    LogPrintf(s.log, "%s :Smtp CmdOrder Error. Not Sent MAIL or RCPT.", me);
    return finish(0);
  }
  if (!haveFirst) return finish(0);
  result = SmtpData(s, &transcript);
  if (result != 1) {
    LogPrintf(s.log, "%s :Fali in Send [DATA].", me);
    return finish(result);
  }
  MailVars v;
  v.FromHostName = fromDomain;
  v.FromIPAddress = fromIp;
  v.MessageID = msgId;
  v.SmtpType = "SMTP";
  v.MailAddress = accepted.size() == 1 ? lastAccepted : std::string();
  v.HostName = w.settings->SmtpServerName;
  v.IPAddress = w.settings->Context.OwnIPAddrs.empty() ? std::string() : w.settings->Context.OwnIPAddrs.front();
  v.AppName = w.settings->ProductName;
  v.AppVersion = w.settings->ProductVer;
  const std::string received = ExpandMailVars(w.settings->RecvHeaderMsg, v);
  SmtpDataOut data(s);
  result = data.Line(received);
  if (result != 1) return finish(result);
  LogPrintf(s.log, "[S]: %s", received.c_str());
  // the message as stored (its dots already doubled)
  std::string line = first;
  bool lineStart = true;
  for (;;) {
    if (lineStart && IsTrailerMarkerLine(line)) break;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line += "\r\n";
    }
    if ((result = data.Raw(line)) != 1) return finish(result);
    if (!r.Next(line, 4095)) break;
    lineStart = r.AtLineStart();
  }
  bool inDoubt = false;
  result = data.Finish(&transcript, &inDoubt);
  if (result != 1) {
    LogPrintf(s.log, "%s :Fali in Send [.].", me);
    if (inDoubt) {
      // The server may hold the mail: a later pass sends it again as it
      // stands, under its own Message-ID, and its lines say so.
      const std::string why = "メールの終わりに応答がなく、サーバーがメールを持っている可能性があります(" + s.cause + ")";
      LogPrintf(s.log, "%s :No reply to the end of the mail: the server may hold it. [%s] Message-ID[%s]", me,
                s.cause.c_str(), msgId.c_str());
      if (doubt)
        for (const auto& a : accepted) doubt->push_back(a + "," + why);
    }
    return finish(result);
  }
  return finish(1);
}

}  // namespace

int SMTP_Send(WorkerRecord& w, StringList& sent, StringList& refused, const StringList& targets,
              StringList& transcript, StringList* doubt) {
  return Transaction(w, nullptr, sent, refused, targets, transcript, doubt);
}

int SMTP_SendBy(WorkerRecord& w, const std::string& domain, StringList& sent, StringList& refused,
                const StringList& targets, StringList& transcript, StringList* doubt) {
  return Transaction(w, &domain, sent, refused, targets, transcript, doubt);
}

}  // namespace korv::mxfer::send
