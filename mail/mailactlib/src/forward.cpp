// Forward (into the OutBox, sent by the agent) and reply (through the
// notification service), by the account calendar and schedules.
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "calschedlib.h"
#include "dialreqlib.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/jis.h"
#include "korv/path.h"
#include "korv/text.h"
#include "korvmail/boxes.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"
#include "mact.h"
#include "mailnamelib.h"

namespace korv::mact {

namespace {


// Day kind of the account calendar: 1 working day, 0 holiday, -1 failure.
int DayKind(const Ctx& c, std::tm& now) {
  std::time_t t = std::time(nullptr);
  localtime_r(&t, &now);
  int k = isKORMmonWeekDay(c.accountFile.c_str(), "Own", c.accountFile.c_str(), &now);
  if (k != 0 && k != 1) Dbg().Printf("%s Error Return. Code = %d", "isKORMmonWeekDay", errno);
  return k;
}

// false: held back outside the schedule (*failed on errors).
bool InSchedule(const Ctx& c, const std::string& sec, const char* useKey, const char* fileKey, const char* noticeKey,
                int day, const std::tm& now, bool* failed) {
  *failed = false;
  if (Int(c.accountFile, sec, useKey, 0) != 1 || Int(c.noticeIni, c.account, noticeKey, 0) != 0) return true;
  const std::string name = Str(c.accountFile, sec, fileKey);
  if (name.empty() || !path::IsSafeFileName(name)) {
    Dbg().Put("Schedule File None");
    *failed = true;
    return false;
  }
  int in = 0;
  if (!isKORTimeOfMmonByFName(path::Join(c.mailchk, name).c_str(), &now, day, &in)) {
    Dbg().Printf("%s Error Return. Code = %d", "isKORTimeOfMmonByFName", errno);
    *failed = true;
    return false;
  }
  return in == 1;
}

// The forward mail for one group of destinations (UTF-8 lines).
std::string ForwardMail(const Ctx& c, const std::vector<std::string>& dests, bool toInformation) {
  const Mail& m = c.mail;
  std::string toLine = "To: ";
  for (size_t i = 0; i < dests.size(); ++i) toLine += (i ? ",\r\n\t" : "") + dests[i];
  std::string out, info;
  bool wroteTo = false, dropCont = false;
  for (const auto& l : m.headerLines) {
    const bool cont = l[0] == ' ' || l[0] == '\t';
    if (cont) {
      if (!dropCont) out += l + "\r\n";
      continue;
    }
    dropCont = false;
    if (text::StartsNoCase(l, "To: ") || text::StartsNoCase(l, "Cc: ")) info += "";
    if (text::StartsNoCase(l, "Subject: ")) {
      out += "Subject: Fw: " + m.subject + "\r\n";
      dropCont = true;
    } else if (text::StartsNoCase(l, "To: ")) {
      if (!wroteTo) out += toLine + "\r\n";
      wroteTo = true;
      dropCont = true;
    } else if (text::StartsNoCase(l, "Cc: ") || text::StartsNoCase(l, "Bcc: ")) {
      dropCont = true;
    } else if (text::StartsNoCase(l, "From: ")) {
      out += "From: " + m.from + "\r\n";
      dropCont = true;
    } else {
      out += l + "\r\n";
    }
  }
  if (!wroteTo) out += toLine + "\r\n";
  out += "\r\n";
  if (toInformation) {
    info = "---------------- Original Mail Information ----------------\r\n";
    bool inAddr = false;
    for (const auto& l : m.headerLines) {
      const bool cont = l[0] == ' ' || l[0] == '\t';
      if (!cont) inAddr = text::StartsNoCase(l, "To: ") || text::StartsNoCase(l, "Cc: ");
      if (inAddr) info += l + "\r\n";
    }
    info += "-----------------------------------------------------------\r\n\r\n";
  }
  if (!m.multipart) {
    out += info;
    for (const auto& l : m.bodyLines) out += l + "\r\n";
    return out;
  }
  // Multipart: the block right after the header of the first text/plain part.
  const std::string delim = "--" + m.boundary;
  bool placed = !toInformation, inPart = false, textPart = false;
  for (const auto& l : m.bodyLines) {
    if (l == delim) {
      inPart = true;
      textPart = false;
    } else if (inPart && text::StartsNoCase(l, "Content-Type: text/plain;")) {
      textPart = true;
    } else if (inPart && l.empty()) {
      inPart = false;
      out += "\r\n";
      if (textPart && !placed) {
        out += info;
        placed = true;
      }
      continue;
    }
    out += l + "\r\n";
  }
  if (!placed) Dbg().Printf("Invalid Mail File %s", "Mail-Text Not Found");
  return out;
}

}  // namespace

bool Forward(Ctx& c, const std::string& sec) {
  const std::string& f = c.accountFile;
  if (Int(f, sec, "MailForward", 0) == 0) {
    Dbg().Printf("[%s] %s Not Use", c.account.c_str(), "Forward");
    return true;
  }
  std::tm now{};
  const int day = DayKind(c, now);
  if (day != 0 && day != 1) return false;
  bool failed = false;
  if (!InSchedule(c, sec, "MailFwSchedule", "MailFwSchFile", "Forward", day, now, &failed)) {
    if (failed) return false;
    Pub("873-I : [%s] のメール転送抑止時間帯です。", c.account.c_str());
    return true;
  }
  const char* key = nullptr;
  if (day == 1 && Int(f, sec, "MailFwWeek", 0) == 1) key = "MailFwAddr";
  else if (day == 0 && Int(f, sec, "MailFwHoliday", 0) == 1) key = "FwAddrHoliday";
  if (!key) {
    Dbg().Put("Forward Addr Not Found");
    return true;
  }
  const std::string list = Str(f, sec, key);
  if (list.empty()) {
    Dbg().Put("Forward Mail Address None");
    return false;
  }
  const std::string own = Str(f, "Own", "MailAddress");
  if (own.empty()) return false;
  std::vector<std::string> groups[3];
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string d = text::TrimControls(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (!d.empty()) {
      if (d.find('@') != std::string::npos) {
        if (d.find(own) != std::string::npos) Dbg().Printf("Same %s Mail Addr.[%s]", "Forward", d.c_str());
        else groups[0].push_back(d);
      } else if (d.find('#') != std::string::npos) {
        groups[1].push_back(d);
      } else if (d.find('*') != std::string::npos) {
        groups[2].push_back(d);
      } else {
        Dbg().Printf("Forward Mail Address Invalid %s", d.c_str());
        return false;
      }
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  auto outbox = mail::BoxFolder("OutBox");
  if (!outbox) return false;
  const bool info = Int(f, sec, "ToInformation", 1) == 1;
  for (const auto& g : groups) {
    if (g.empty()) continue;
    char name[521];
    if (LF_CreateMailFileName(name, sizeof name, "O8", outbox->c_str()) != 0) {
      Dbg().Put("Forward Mail Create Error");
      return false;
    }
    // Stored as mail files are: every character kept (korv/jis.h).
    if (!mail::WriteFileDurable(name, codec::MailFileBytes(ForwardMail(c, g, info)))) {
      std::remove(name);
      Dbg().Put("Forward Mail Create Error");
      return false;
    }
    const std::string txt = mail::ReplaceExtension(name, ".txt");
    if (std::rename(name, txt.c_str()) != 0) Dbg().Printf("%s Error Return. Code = %d", "MoveFile", errno);
  }
  Pub("866-I : [%s] のメールを転送しました。", c.account.c_str());
  return true;
}

bool Reply(Ctx& c, const std::string& sec) {
  const std::string& f = c.accountFile;
  if (Int(f, sec, "MailReturn", 0) == 0) return true;
  std::tm now{};
  const int day = DayKind(c, now);
  if (day != 0 && day != 1) return false;
  bool failed = false;
  if (!InSchedule(c, sec, "MailRetSchedule", "MailRetSchFile", "Reply", day, now, &failed)) {
    if (failed) return false;
    Pub("874-I : [%s] のメール返信抑止時間帯です。", c.account.c_str());
    return true;
  }
  const std::string to = c.mail.replyTo.empty() ? c.mail.from : c.mail.replyTo;
  if (to.empty()) {
    Pub("872-E : [%s] のメールに返信先が指定されていません。", c.account.c_str());
    return false;
  }
  const std::string own = Str(f, "Own", "MailAddress");
  if (own.empty()) return false;
  if (to.find(own) != std::string::npos) {
    Dbg().Printf("Same %s Mail Addr.[%s]", "Reply", to.c_str());
    return false;
  }
  const char* key = nullptr;
  if (day == 1 && Int(f, sec, "MailRetWeek", 0) == 1) key = "MailRetFile";
  else if (day == 0 && Int(f, sec, "MailRetHoliday", 0) == 1) key = "RetFileHoliday";
  const std::string textFile = key ? Str(f, sec, key) : std::string();
  if (textFile.empty()) {
    Dbg().Put("Reply Mail File None");
    return true;
  }
  std::string from = Str(f, sec, "ReplyToAddress");
  if (from.empty()) from = own;
  std::string src = path::MapWindowsPath(textFile);
  if (src[0] != '/') src = path::Join(c.inst, src);
  auto body = mail::ReadWholeFile(src);
  if (!body) {
    Dbg().Printf("%s Error Return. Code = %d", "ReadFile", errno);
    return false;
  }
  const std::string mailText = "From: " + from + "\r\nReply-To: " + from + "\r\nSubject: Re: " + c.mail.subject +
                               "\r\n\r\n" + codec::TextFileToUtf8(*body);
  std::string file = TempFile(c, "MAR", ".txt");
  if (file.empty()) return false;
  // The reply text takes the received mail's variables as the message files do.
  std::string converted = file;
  {
    std::string out;
    std::string name = c.mail.from.substr(0, c.mail.from.find('<'));
    std::string addr = c.mail.from;
    if (size_t lt = addr.find('<'); lt != std::string::npos) {
      size_t gt = addr.find('>', lt);
      addr = addr.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
      if (addr.empty()) addr = "MailAddr_None";
    }
    for (const auto& l : mail::SplitLines(mailText)) {
      std::string r = l;
      for (auto [var, val] : {std::pair<std::string, std::string>{"~MailSenderName~", name},
                              {"~MailSenderAddr~", addr}, {"~MailSubject~", c.mail.subject}}) {
        for (size_t at = r.find(var); at != std::string::npos; at = r.find(var, at + val.size())) r.replace(at, var.size(), val);
      }
      out += r + "\r\n";
    }
    // A message file the service mails: every character kept.
    if (!mail::WriteFileDurable(file, codec::MessageFileText(out))) {
      std::remove(file.c_str());
      return false;
    }
  }
  KorvRequestPair pairs[] = {{"MailFile", 0, converted.c_str()}, {"DelFile", 1, nullptr}};
  if (!KorvDialReqMail(to.c_str(), 2, pairs)) {
    Dbg().Printf("%s Error Return. Code = %u", "KORDialToMail", KorvGetLastError());
    std::remove(file.c_str());
    return false;
  }
  Pub("864-I : [%s] のメールを返信しました。", c.account.c_str());
  return true;
}

}  // namespace korv::mact
