#include "cgi.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/text.h"
#include "korvmail/boxes.h"
#include "korvmail/dbglog.h"
#include "korvmail/msgfile.h"
#include "korvrecords/textfield.h"
#include "mailconflib.h"
#include "mdnlib.h"

namespace korv::mdncgi {

namespace {

constexpr size_t kMaxBody = 4096;

const mail::DbgLog& Dbg() {
  static const mail::DbgLog log("MdnCgiDbg.log");
  return log;
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
      out += static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Sjis(const char* utf8) { return codec::TextToCp932(utf8); }

std::string LocalTime(uint32_t t) {
  std::time_t tt = t;
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y年%m月%d日-%H時%M分%S秒", &tm);
  return Sjis(buf);
}

void ShortPage(const char* utf8Text) {
  std::printf("Content-Type: text/html\n\n");
  std::printf("<HTML><HEAD><TITLE>From Korvane</TITLE></HEAD><BODY><H1>%s</H1></BODY></HTML>\n", Sjis(utf8Text).c_str());
}

}  // namespace

std::map<std::string, std::string> ParseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= q.size()) {
    size_t amp = q.find('&', pos);
    std::string_view piece = q.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    std::string decoded = Decode(piece);
    size_t eq = decoded.find('=');
    std::string name = decoded.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : decoded.substr(eq + 1);
    if (!name.empty()) out.emplace(std::move(name), std::move(value));  // emplace keeps the first
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return out;
}

std::optional<uint32_t> Decimal(std::string_view v, uint32_t max) {
  if (v.empty() || v.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > max) return std::nullopt;
  return static_cast<uint32_t>(n);
}

std::string HtmlEscape(std::string_view t) {
  // Two-byte characters of CP932 never carry these bytes (all below 0x40).
  std::string out;
  for (char c : t) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string TemplateFor(const char* ua) {
  if (!ua) return "$mdnconfirmcgi_MailConfirm.html";
  std::string_view u(ua);
  if (u.compare(0, 6, "DoCoMo") == 0) return "$mdnconfirmcgi_MailConfirm_DoCoMo.html";
  size_t up = u.find("UP.Browser");
  if (up == 0) return "$mdnconfirmcgi_MailConfirm_au_HDML.html";
  if (up != std::string_view::npos) return "$mdnconfirmcgi_MailConfirm_au_WAP20.html";
  if (u.compare(0, 7, "J-PHONE") == 0) return "$mdnconfirmcgi_MailConfirm_vodafone.html";
  return "$mdnconfirmcgi_MailConfirm.html";
}

std::vector<std::string> FillTemplate(const std::vector<std::string>& templ, const Tags& tags) {
  std::vector<std::string> out;
  for (const auto& line : templ) {
    if (line.empty()) continue;
    std::string cur;
    std::vector<std::string> pending;  // line-list values split the line
    size_t i = 0;
    while (i < line.size()) {
      size_t open = line.find("<#", i);
      if (open == std::string::npos) {
        cur += line.substr(i);
        break;
      }
      size_t close = line.find('>', open + 2);
      if (close == std::string::npos) {
        cur += line.substr(i);
        break;
      }
      cur += line.substr(i, open - i);
      const std::string name = line.substr(open + 2, close - open - 2);
      if (auto t = tags.text.find(name); t != tags.text.end()) {
        cur += t->second;
      } else if (auto l = tags.lines.find(name); l != tags.lines.end()) {
        for (const auto& v : l->second) {
          if (!cur.empty()) out.push_back(cur);
          cur.clear();
          if (!v.empty()) out.push_back(v);
        }
      }
      i = close + 1;
    }
    if (!cur.empty()) out.push_back(cur);
  }
  return out;
}

Request ReadRequest(const std::map<std::string, std::string>& p) {
  Request r;
  if (auto it = p.find("mdnid"); it != p.end() && !it->second.empty()) {
    auto v = Decimal(it->second, MLCF_ID_MASK);
    if (v) r.mdnid = *v;
    else r.valid = false;
  }
  if (auto it = p.find("accept"); it != p.end() && !it->second.empty()) {
    auto v = Decimal(it->second, 0x7FFFFFFF);
    if (v) r.accept = static_cast<int32_t>(*v);
    else r.valid = false;
  }
  if (auto it = p.find("key"); it != p.end()) r.key = it->second;
  if (auto it = p.find("request"); it != p.end()) {
    if (text::EqualNoCase(it->second, "disply")) r.request = 1;
    else if (text::EqualNoCase(it->second, "delete")) r.request = 2;
  }
  return r;
}

int Run() {
  static const char* fn = "mdnconfirmcgi";
  Dbg().Printf("%s: ******************** Start mdnconfirmcgi.cgi ********************", fn);
  auto inst = mail::InstallFolder();
  if (!inst) {
    Dbg().Printf("%s: Fail in Get InstallPath.", fn);
    ShortPage("開封確認できませんでした");
    return 0;
  }
  std::string query;
  const char* method = std::getenv("REQUEST_METHOD");
  if (!method || std::strcmp(method, "GET") == 0) {
    const char* q = std::getenv("QUERY_STRING");
    query = q ? q : "";
    if (query.size() > kMaxBody) {
      Dbg().Printf("%s: Query too long. (%zu)", fn, query.size());
      ShortPage("開封確認できませんでした");
      return 0;
    }
  } else {
    const char* cl = std::getenv("CONTENT_LENGTH");
    if (!cl) {
      Dbg().Printf("%s: CONTENT_LENGTH missing.", fn);
      ShortPage("開封確認できませんでした");
      return 0;
    }
    long len = std::strtol(cl, nullptr, 10);
    if (len > static_cast<long>(kMaxBody)) {
      Dbg().Printf("%s: Body too long. (%ld)", fn, len);
      ShortPage("開封確認できませんでした");
      return 0;
    }
    if (len > 0) {
      query.resize(static_cast<size_t>(len));
      size_t got = std::fread(query.data(), 1, query.size(), stdin);
      query.resize(got);
    }
  }
  const Request req = ReadRequest(ParseQuery(query));
  const char* ua = std::getenv("HTTP_USER_AGENT");
  Dbg().Printf("%s: Ended. Request[%d], MdnID[%u], AcceptID[%d]", "GetParam", req.request, req.mdnid, req.accept);
  Dbg().Printf("%s: UserAgent[%s]", "GetParam", ua ? ua : "");

  Tags tags;
  bool confirmed = false, alreadyConfirmed = false;
  if ((req.mdnid != 0 || req.accept != 0) && req.valid) {
    static const char* cf = "ConfirmMail";
    MailStatusRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.ID = req.mdnid;
    void* lock = LockMailConfRecFile();
    bool checked = false;
    uint32_t lastConfirm = 0;
    if (!lock) {
      Dbg().Printf("%s: Fail in Lock Mail Status File. Code = %u", cf, KorvGetLastError());
    } else if (!GetMailStatus(&rec)) {
      Dbg().Printf("%s: Fail in Get Mail Status Record. Code = %u, ID = %u", cf, KorvGetLastError(), req.mdnid);
    } else if ((rec.ID & MLCF_ID_MASK) != req.mdnid || req.mdnid == 0) {
      Dbg().Printf("%s: Mail Status Record Not Found. ID = %u", cf, req.mdnid);
    } else if (rec.AcceptID != req.accept) {
      Dbg().Printf("%s: Mail Accept ID Invalid. REC[%d] FORM[%d]", cf, rec.AcceptID, req.accept);
    } else if (!CheckMailStatusKey(req.mdnid, req.key.c_str())) {
      // No key, no confirmation.
      Dbg().Printf("%s: Mail Confirm Key Invalid. ID = %u Code = 0x%08x", cf, req.mdnid, KorvGetLastError());
    } else if (rec.OpenStatus == 1) {
      // A replayed link: the record stays as the first confirmation left it,
      // and nothing is written or told again.
      checked = true;
      alreadyConfirmed = true;
      lastConfirm = rec.ConfirmTime;
      Dbg().Printf("%s: Mail Already Confirmed. ID = %u", cf, req.mdnid);
    } else {
      checked = true;
      lastConfirm = rec.ConfirmTime;
      rec.SendStatus = MLCF_SEND_SENT;
      rec.OpenStatus = 1;
      rec.OpenMeans = MLCF_OPEN_BY_WEB;
      rec.ConfirmTime = static_cast<uint32_t>(std::time(nullptr));
      if (!SetMailStatus(&rec)) {
        Dbg().Printf("%s: Fail in Set Mail Status Record. Code = %u, ID = %u", cf, KorvGetLastError(), req.mdnid);
      } else {
        confirmed = true;
      }
    }
    UnLockMailConfRecFile(lock);
    if (confirmed) {
      MDNREC_WriteMDNRecord(&rec);
      char* subject = MDNREC_GetMailSubject(&rec);
      const std::string user = korv::records::ArrayText(rec.UserName[0] ? rec.UserName : rec.ToAddr,
                                                        rec.UserName[0] ? sizeof rec.UserName : sizeof rec.ToAddr);
      char sent[32];
      std::time_t st = rec.SendTime;
      std::tm tm{};
      localtime_r(&st, &tm);
      std::strftime(sent, sizeof sent, "%Y/%m/%d-%H:%M:%S", &tm);
      MDNMSG_MsgLogPut(1501, user.c_str(), rec.AcceptID, static_cast<int>(rec.ID & MLCF_ID_MASK), sent,
                       subject ? subject : "");
      MDNINF_Inform_Service(rec.ID & MLCF_ID_MASK);
      MDNINF_Inform_Viewer(rec.ID & MLCF_ID_MASK);
      std::free(subject);
    }
    if (checked) {
      char* subject = MDNREC_GetMailSubject(&rec);
      const std::string to = Sjis(korv::records::ArrayText(rec.ToAddr).c_str());
      size_t comma = to.find(',');
      // The page is Shift_JIS: the record's texts marked here, at the page.
      tags.text["MAIL_SUBJECT"] = HtmlEscape(Sjis(subject ? subject : ""));
      std::free(subject);
      tags.text["MAIL_SEND"] = HtmlEscape(comma == std::string::npos ? to : to.substr(0, comma + 1) + "...");
      tags.text["MAIL_USER"] = HtmlEscape(rec.UserName[0] ? Sjis(korv::records::ArrayText(rec.UserName).c_str()) : to);
      tags.text["MAIL_FROM"] = HtmlEscape(Sjis(korv::records::ArrayText(rec.ReplyAddr).c_str()));
      tags.text["MAIL_CONFIRM"] = HtmlEscape(Sjis(korv::records::ArrayText(rec.ConfirmAddr).c_str()));
      tags.text["MAIL_ID"] = std::to_string(rec.ID & MLCF_ID_MASK);
      tags.text["MAIL_ACCEPT_ID"] = std::to_string(rec.AcceptID);
      tags.text["MAIL_SENDTIME"] = LocalTime(rec.SendTime);
      tags.text["MAIL_CONFIRMTIME"] = LocalTime(rec.ConfirmTime);
      tags.text["MAIL_LASTCONFIRMTIME"] = LocalTime(lastConfirm ? lastConfirm : rec.ConfirmTime);
      // The saved text of the record's mail, when one was kept.
      const std::string saved = path::Join(path::Join(*inst, "SaveMail"), std::to_string(rec.ID & MLCF_ID_MASK) + ".txt");
      auto text = mail::ReadWholeFile(saved);
      std::vector<std::string> body;
      if (text) {
        mail::MessageFile m = mail::ParseMessage(*text);
        for (auto& l : mail::SplitLines(m.body)) body.push_back(HtmlEscape(l));
      } else {
        body.push_back(Sjis("メール本文の読み込みに失敗しました"));
      }
      tags.lines["MAIL_MESSAGE_DATA"] = std::move(body);
    }
  } else if (!req.valid) {
    Dbg().Printf("%s: Invalid Parameter.", fn);
  }
  tags.text["MCONF_MESSAGE"] = Sjis(confirmed || alreadyConfirmed ? "メールの開封を確認しました。" : "メールの開封を確認できませんでした");
  tags.text["AGENT_INFO"] = HtmlEscape(ua ? ua : "");
  tags.text["REQUEST_ID"] = std::to_string(req.mdnid);
  char acc[16];
  std::snprintf(acc, sizeof acc, "%08x", static_cast<uint32_t>(req.accept));
  tags.text["REQUEST_ACCEPT"] = acc;

  const std::string templ = TemplateFor(ua);
  if (req.request == 0) Dbg().Printf("%s: Template[%s]", fn, templ.c_str());
  const std::string file = path::Join(path::Join(*inst, "data/Template"), templ);
  std::vector<std::string> lines;
  if (auto t = mail::ReadWholeFile(file)) lines = mail::SplitLines(*t);
  else Dbg().Printf("%s: Template Not Found. [%s]", fn, file.c_str());
  std::printf("Content-Type:text/html\n\n");
  for (const auto& l : FillTemplate(lines, tags)) std::printf("%s\n", l.c_str());
  std::fflush(stdout);
  Dbg().Printf("%s: ********************* End mdnconfirmcgi.cgi *********************", fn);
  return 0;
}

}  // namespace korv::mdncgi
