// mdnmonsvc: watches the mailboxes that answers and delivery reports of the
// notification mails come back to; confirms notifications answered from a
// recorded address with the record's key, files delivery reports and sends
// failed notifications again.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvpop3/session.h"
#include "mailconflib.h"

namespace korv::mdnmon {

using korv::pop3::ProgramLog;

// One mailbox entry (MailAddrEntry_<i>).
struct MailMonParm {
  std::string address, server, user, password;
  int port = 110;
  int deleteHandled = 1, interval = 30, resend = 0, resendNoRecord = 0, resendLimit = 3, resendDelay = 60;
  int protocol = 1, verify = 1, authKind = 0;
  std::string tenant, clientId, clientSecret;
};

struct Process {
  std::string instPath, msgBoxPath, errFolder, networkDat;
  ProgramLog debugLog{"MdnMonDbg.log"};
  ProgramLog pop3Log{"MdnMon_Pop3.log"};
  bool ipv6 = false;
};
Process& P();

// Parses an entry value; nullptr (logged) when it lacks the server, the user
// or (basic login) the password.
std::unique_ptr<MailMonParm> ParseEntry(const std::string& value);
// 2 delivery report, 1 disposition notification, 0 other, -1 report without type.
int Check_ContentType(const std::string& contentType);
// The address of a From or Reply-To value: within <...>, else the whole value, trimmed.
std::string Get_FromMailAddr(const std::string& value);
// True when address equals one of the record's destinations (a bare address,
// without regard to case); an empty address matches nothing.
bool IsRecordedDestination(const MailStatusRec& rec, const std::string& address);
// A bare address (local@domain, no blanks, quotes, brackets or control bytes).
bool IsAddrSpec(const std::string& address);
int Check_NoticeMail(MailMonParm& m, korv::pop3::CPop3Session& s);
int Run();

}  // namespace korv::mdnmon
