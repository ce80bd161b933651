#include "smtpsendlib.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvmail/boxes.h"
#include "korvmail/dbglog.h"
#include "korvmail/mime.h"
#include "korvmail/msgfile.h"
#include "maillib.h"

namespace {

const korv::mail::DbgLog& Log() {
  static const korv::mail::DbgLog log("smtpsend.log");
  return log;
}

std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

struct Entry {
  std::string server, from, address, pop3Server, pop3User, pop3Pass, account, password;
  std::string portText;  // SMTPPort as stored when it is no port number
  int port = 25, protocol = 1, needAuth = 0, authType = 1, pop3Port = 110;
  int mechLogin = 0, mechPlain = 0, mechCram = 0;
  bool verify = true;
};

// A port number 1-65535 of the settings; nullopt for anything else.
std::optional<int> PortOf(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty() || t.size() > 5) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return std::nullopt;
  return v;
}


Entry ReadEntry(const std::string& file, const std::string& sec) {
  namespace p = korv::profile;
  Entry e;
  // Texts stay in the stored code page: the mail file and the wire use it.
  auto text = [&](const char* key) { return korv::codec::Utf8ToCp932(p::ReadString(file, sec, key, "")); };
  e.server = Trim(text("SMTPServer"));
  const std::string portText = p::ReadString(file, sec, "SMTPPort", "25");
  if (auto port = PortOf(portText)) e.port = *port;
  else {
    e.port = 0;
    e.portText = portText;
  }
  // verification stays on unless the operator stored 0
  e.verify = Trim(p::ReadString(file, sec, "SMTPVerifyServerCert", "1")) != "0";
  e.from = Trim(text("From"));
  e.address = Trim(text("Address"));
  e.protocol = p::ReadInt(file, sec, "SMTPProtocol", 0);
  e.needAuth = p::ReadInt(file, sec, "NeedSMTPAuth", 0);
  e.authType = p::ReadInt(file, sec, "SMTPAuthType", 1);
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

// The header part of the mail file gets "From:" from the entry's From and
// Address unless it has one (a reply confirmation writes its own). The file
// is CP932 like the entry; the SMTP client encodes the display name.
bool AddFromHeader(const char* mailFile, const Entry& e) {
  static const char* fn = "AddFromHeader";
  auto text = korv::mail::ReadWholeFile(mailFile);
  if (!text) {
    Log().Printf("%s: Fail in Read Mail File. Code = %d File[%s]", fn, errno, mailFile);
    return false;
  }
  const korv::mail::MessageFile m = korv::mail::ParseMessage(*text);
  if (!m.hasBody || m.Find("From")) return true;
  std::string name = Trim(e.from);
  for (unsigned char c : name)
    if (c < 0x20) name.clear();
  std::string line = "From: ";
  if (!name.empty() && name != e.address) line += korv::mail::DisplayName(name) + " ";
  line += "<" + e.address + ">\r\n";
  if (!korv::mail::WriteFileDurable(mailFile, line + *text)) {
    Log().Printf("%s: Fail in Write Mail File. Code = %d File[%s]", fn, errno, mailFile);
    return false;
  }
  return true;
}

}  // namespace

namespace {
thread_local KorvSmtpAcceptedHook t_accepted = nullptr;
thread_local void* t_acceptedArg = nullptr;
}  // namespace

extern "C" void Korv_SMTP_SetAcceptedHook(KorvSmtpAcceptedHook hook, void* arg) {
  t_accepted = hook;
  t_acceptedArg = hook ? arg : nullptr;
}

extern "C" int Korv_SMTP_MailSend(SmtpSendRequest* req) {
  static const char* fn = "Korv_SMTP_MailSend";
  if (!req || !req->request || !req->request->mailFile) return 0;
  req->result1 = 223;
  req->result2 = 0;
  auto net = korv::mail::NetworkSettingsFile();
  if (!net) {
    Log().Printf("%s: installation folder unknown.", fn);
    return 0;
  }
  const std::string file = *net;
  if (korv::profile::ReadInt(file, "MailServer", "Use", 0) == 0) {
    Log().Printf("%s: SMTP Configuration NotUse.", fn);
    return 0;
  }
  const int count = korv::profile::ReadInt(file, "MailServer", "MServCount", 0);
  std::vector<Entry> entries;
  if (count < 1) entries.push_back(ReadEntry(file, "MailServer"));
  for (int i = 0; i < count; ++i) entries.push_back(ReadEntry(file, "MServEntry_" + std::to_string(i)));
  for (const Entry& e : entries) {
    if (e.server.empty() || e.from.empty() || e.address.empty()) continue;
    if (e.port == 0) {
      Log().Printf("%s: Invalid SMTP port [%s] of %s. File[%s]", fn, e.portText.c_str(), e.server.c_str(),
                   req->request->mailFile);
      req->result1 = -1;
      req->result2 = ML_E_OTHER;
      continue;
    }
    if (!AddFromHeader(req->request->mailFile, e)) {
      req->result1 = -1;
      req->result2 = ML_E_OTHER;
      continue;
    }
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
    s.tlsOption = e.verify ? 1 : 0;
    s.lineLimit = 4095;
    int r = SMTP_Open(&s);
    if (r == 1) {
      r = SMTP_Send(&s);
      if (r == 1 && t_accepted) t_accepted(t_acceptedArg);
      SMTP_Close(&s);
    }
    if (r == 1) {
      Log().Printf("%s: sent through %s:%d. File[%s]", fn, e.server.c_str(), e.port, req->request->mailFile);
      req->result1 = 0;
      req->result2 = 0;
      return 1;
    }
    req->result1 = r;
    req->result2 = s.error;
    Log().Printf("%s: Error through %s:%d. (%d-0x%08x) File[%s]", fn, e.server.c_str(), e.port, r, s.error,
                 req->request->mailFile);
  }
  return 0;
}

extern "C" int Func_SMTP_MailSend(SmtpSendRequest* req) { return Korv_SMTP_MailSend(req); }
