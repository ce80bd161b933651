/*
 * Offers one mail file to the configured SMTP servers in turn until one takes it.
 * Korv_SMTP_MailSend finds network.dat under the installation folder, loads the server entries
 * through ReadEntry, and fills an SMTP_INFO per usable entry for SMTP_Open, SMTP_Send and
 * SMTP_Close. The outcome goes back twice: as the return value, 1 or 0, and in the request's
 * result1 and result2. Func_SMTP_MailSend is a second exported name for the same call.
 */
#include "smtpsendlib.h"

#include <string>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvmail/boxes.h"
#include "korvmail/dbglog.h"
#include "maillib.h"

namespace {

const korv::mail::DbgLog& Log() {
  static const korv::mail::DbgLog log("smtpsend.log");
  return log;
}

struct Entry {
  std::string server, from, address, pop3Server, pop3User, pop3Pass, account, password;
  int port = 25, protocol = 1, needAuth = 0, authType = 1, pop3Port = 110;
  int mechLogin = 0, mechPlain = 0, mechCram = 0;
};

std::string Trim(std::string s) {
  // For text of blanks alone both searches give npos, so b is tested before the length is computed
  // from e.
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

Entry ReadEntry(const std::string& file, const std::string& sec) {
  namespace p = korv::profile;
  Entry e;
  // Texts stay in the stored code page: the mail file and the wire use it.
  auto text = [&](const char* key) { return korv::codec::Utf8ToCp932(p::ReadString(file, sec, key, "")); };
  e.server = Trim(text("SMTPServer"));
  e.port = p::ReadInt(file, sec, "SMTPPort", 25);
  e.from = Trim(text("From"));
  e.address = Trim(text("Address"));
  e.protocol = p::ReadInt(file, sec, "SMTPProtocol", 0);
  e.needAuth = p::ReadInt(file, sec, "NeedSMTPAuth", 0);
  e.authType = p::ReadInt(file, sec, "SMTPAuthType", 1);
  // Protocol 0 or a missing key means the mode is derived from the authentication keys.
  // NeedSMTPAuth 1, SMTPAuthType 2 and SMTPStarttls 1 give 3; changing one of them, say
  // SMTPStarttls to 0, gives 1.
  if (e.protocol == 0) {
    e.protocol = (e.needAuth == 1 && e.authType == 2 && p::ReadInt(file, sec, "SMTPStarttls", 0) == 1) ? 3 : 1;
  }
  e.pop3Server = text("POP3Server");
  e.pop3Port = p::ReadInt(file, sec, "POP3Port", 110);
  e.pop3User = text("Pop3User");
  e.pop3Pass = p::ReadString(file, sec, "Pop3Pass", "");
  e.account = text("SMTPAccount");
  e.password = p::ReadString(file, sec, "SMTPPassword", "");
  e.mechLogin = p::ReadInt(file, sec, "SMTPAuthMechLOGIN", 0);
  e.mechPlain = p::ReadInt(file, sec, "SMTPAuthMechPLAIN", 0);
  e.mechCram = p::ReadInt(file, sec, "SMTPAuthMechCMD5", 0);
  return e;
}

}  // namespace

extern "C" int Korv_SMTP_MailSend(SmtpSendRequest* req) {
  static const char* fn = "Korv_SMTP_MailSend";
  if (!req || !req->request || !req->request->mailFile) return 0;
  // These values stay when no server is tried: unknown folder, Use 0, or incomplete entries only.
  req->result1 = 223;
  req->result2 = 0;
  auto inst = korv::mail::InstallFolder();
  if (!inst) {
    Log().Printf("%s: installation folder unknown.", fn);
    return 0;
  }
  const std::string file = korv::path::Join(*inst, "service/lib/Network/network.dat");
  if (korv::profile::ReadInt(file, "MailServer", "Use", 0) == 0) {
    Log().Printf("%s: SMTP Configuration NotUse.", fn);
    return 0;
  }
  const int count = korv::profile::ReadInt(file, "MailServer", "MServCount", 0);
  std::vector<Entry> entries;
  // Without a positive MServCount the MailServer section itself serves as the single entry; a
  // count of 2 reads MServEntry_0 and MServEntry_1 instead.
  if (count < 1) entries.push_back(ReadEntry(file, "MailServer"));
  for (int i = 0; i < count; ++i) entries.push_back(ReadEntry(file, "MServEntry_" + std::to_string(i)));
  for (const Entry& e : entries) {
    if (e.server.empty() || e.from.empty() || e.address.empty()) continue;
    // The structure borrows c_str() pointers from e, so the entries must stay unchanged until
    // SMTP_Close has returned.
    SMTP_INFO s{};
    s.server = e.server.c_str();
    s.port = e.port;
    s.mailFile = req->request->mailFile;
    s.envelopeFrom = e.address.c_str();
    s.connectMode = e.needAuth == 1 ? e.authType : 0;
    s.pop3Server = e.pop3Server.c_str();
    s.pop3Port = e.pop3Port;
    s.pop3User = e.pop3User.c_str();
    s.pop3Password = e.pop3Pass.c_str();
    s.smtpUser = e.account.c_str();
    s.smtpPassword = e.password.c_str();
    s.recipientHeaders = 7;
    s.recipients = req->request->recipients;
    s.allowLogin = e.mechLogin;
    s.allowPlain = e.mechPlain;
    s.allowCramMd5 = e.mechCram;
    s.tlsMode = e.protocol;
    s.lineLimit = 4095;
    int r = SMTP_Open(&s);
    // Only a successful open is paired with a close; r then carries the result of the send.
    if (r == 1) {
      r = SMTP_Send(&s);
      SMTP_Close(&s);
    }
    if (r == 1) {
      Log().Printf("%s: sent through %s:%d. File[%s]", fn, e.server.c_str(), e.port, req->request->mailFile);
      req->result1 = 0;
      req->result2 = 0;
      return 1;
    }
    // Each failure overwrites the one before, so after a fruitless run the caller sees the codes
    // of the last server tried.
    req->result1 = r;
    req->result2 = s.error;
    Log().Printf("%s: Error through %s:%d. (%d-0x%08x) File[%s]", fn, e.server.c_str(), e.port, r, s.error,
                 req->request->mailFile);
  }
  return 0;
}

extern "C" int Func_SMTP_MailSend(SmtpSendRequest* req) { return Korv_SMTP_MailSend(req); }
