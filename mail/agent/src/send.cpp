// The OutBox: routes, header completion, send-error retries.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "korv/filemode.h"
#include "agent/agent.h"
#include "dialreqlib.h"
#include "envdata/network.h"
#include "iplib.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/folderwatch.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"
#include "maillib.h"
#include "sendnotify.h"
#include "smtpsendlib.h"

namespace korv::agent {

namespace fs = std::filesystem;

namespace {

bool StartsNoCase(const std::string& s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

bool WebSubject(const std::string& s) {
  return s == "_%Korvane_WEBCONSOLE_Message" || s == "Re: _%Korvane_WEBCONSOLE_Message" ||
         s == "_%Korvane_WEBCONSOLE_ReportMessage" || s == "_%Korvane_WEBCONSOLE_ExeCommandMessage" ||
         s == "_%Korvane_WEBCONSOLE_NoticeMonMessage" || s == "_%Korvane_FGCREQUEST_Message";
}
bool Silent(const std::string& s) { return WebSubject(s) && s != "_%Korvane_FGCREQUEST_Message"; }

const char* kMail = "Ｅ－Ｍａｉｌ";
const char* kNet = "ネットワーク";
const char* kLine = "回線";

void Sent(bool ok, const std::string& to, const char* label, const std::string& subject) {
  if (ok && Silent(subject)) return;
  if (ok) Pub("806-I : %s 宛メッセージを%sで送信しました。(Subject:%s)", ShortDest(to).c_str(), label, U8(subject).c_str());
  else Pub("807-E : %s 宛メッセージの%sでの送信でエラーが発生しました。(Subject:%s)", ShortDest(to).c_str(), label, U8(subject).c_str());
}

bool RelayNet(std::string* addr, std::string* port) {
  if (IniInt("Inter", "InterType", 0) != 0) return false;
  const std::string a = IniText("Inter", "Addr");
  if (a.empty()) return false;
  std::string first = a.substr(0, a.find_first_of("+, "));
  if (addr) *addr = first;
  if (port) {
    const size_t c = first.rfind(':');
    if (c != std::string::npos && first.find(':') == c) {
      *port = first.substr(c + 1);
      if (addr) *addr = first.substr(0, c);
    }
  }
  return true;
}

bool RelayLine(std::string* number) {
  if (IniInt("Inter", "InterType", 0) == 0) return false;
  const std::string a = IniText("Inter", "Addr");
  if (a.empty()) return false;
  if (number) *number = a;
  return true;
}

// What kept one recipient from the mail, for the public log.
const char* CauseText(korv::smtpsend::Cause c) {
  using korv::smtpsend::Cause;
  switch (c) {
    case Cause::Refused: return "メールサーバーが受け付けませんでした";
    case Cause::Unreachable: return "メールサーバーに接続できませんでした";
    case Cause::OurRule: return "暗号化されていない接続ではパスワードを送らない規則により送信しませんでした";
    case Cause::Utf8Address: return "UTF-8のアドレスを受け付けないメールサーバーには送れません";
    default: return "メールサーバーとの通信に失敗しました";
  }
}

// 0 when at least one recipient has the mail, 1 when none does and some
// may take it later, 4 when every one was refused for good. keepId: the
// Message-ID of a mail a server may hold from an earlier try (it goes
// again only under it); doubtId gets the mail's when a server may hold it
// now.
int SendWithSMTP(const std::string& path, const std::string& to, const std::string& subject,
                 const std::string& keepId, std::string* doubtId) {
  SmtpMailRequest prm{};
  SmtpSendRequest head{};
  prm.port = 25;
  prm.mailFile = path.c_str();
  head.request = &prm;
  korv::smtpsend::EachSend each;
  each.messageId = keepId;
  const int ok = korv::smtpsend::MailSendEach(&head, each);
  if (!ok) Dbg("Korv_SMTP_MailSend Error. (%d-%u)", head.result1, head.result2);
  Sent(ok != 0, to, kMail, subject);
  bool later = each.recipients.empty();
  for (const auto& r : each.recipients) {
    if (r.state == SMTP_RCPT_SENT) {
      if (!keepId.empty() || !r.doubt.empty())
        Pub("830-W : %s 宛メッセージを同じMessage-ID %s で宛先[%s]へ送りました。メールサーバーが前の送信を既に受け取って"
            "いる可能性があります。(%s)(Subject:%s)",
            ShortDest(to).c_str(), each.messageId.c_str(), U8(r.address).c_str(), U8(r.doubt).c_str(),
            U8(subject).c_str());
      continue;
    }
    later = later || korv::smtpsend::WorthRetry(r);
    if (r.cause == korv::smtpsend::Cause::InDoubt) {
      if (doubtId) *doubtId = each.messageId;
      Pub("828-W : %s 宛メッセージは宛先[%s]に届いたか確かめられませんでした。メールサーバーがメールの終わりに答えず、"
          "メールを持っている可能性があります。再送は同じMessage-ID %s でだけ行います。(%s)(Subject:%s)",
          ShortDest(to).c_str(), U8(r.address).c_str(), each.messageId.c_str(), U8(r.reply).c_str(),
          U8(subject).c_str());
      continue;
    }
    Pub("826-E : %s 宛メッセージは宛先[%s]に届きませんでした。%s。(%s)(Subject:%s)", ShortDest(to).c_str(),
        U8(r.address).c_str(), CauseText(r.cause), U8(r.reply).c_str(), U8(subject).c_str());
  }
  if (ok) return 0;
  return later ? 1 : 4;
}

int SendWithNetwork(const std::string& path, const std::string& to, const std::string& subject, bool relay) {
  std::string addrs, port;
  int deliver = 1;
  if (!relay) {
    if (to.rfind("anywhere#", 0) == 0) deliver = 0;
    const size_t h = to.find('#');
    std::string rest = h == std::string::npos ? "" : to.substr(h + 1);
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    // Addresses joined by "+", each host or host:port.
    size_t pos = 0;
    while (pos <= rest.size() && !rest.empty()) {
      const size_t plus = rest.find('+', pos);
      std::string a = rest.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos);
      const size_t c = a.rfind(':');
      if (c != std::string::npos && a.find(':') == c) {
        port = a.substr(c + 1);
        a = a.substr(0, c);
      }
      if (!a.empty()) addrs += (addrs.empty() ? "" : "+") + a;
      if (plus == std::string::npos) break;
      pos = plus + 1;
    }
    if (addrs.empty()) return 1;
  } else {
    if (!RelayNet(&addrs, &port)) {
      Sent(false, to, kNet, subject);
      return 1;
    }
    if (port.empty() && IniInt("Common", "PortService", 1) == 0) port = IniText("Common", "PortNo");
  }
  const std::string copy = mail::ReplaceExtension(path, ".bak");
  if (!EditSendMailFile(path, copy, relay ? "" : "To: ", true)) {
    Sent(false, to, kNet, subject);
    return 1;
  }
  if (port.empty()) port = std::to_string(KorvAgentPort(NetworkDat()));
  // Every agent of the list (or the first that takes it); each one not
  // reached is named with what the sender saw.
  struct Missed {
    std::string dest, cause;
  };
  std::vector<Missed> missed;
  auto each = [](void* c, const char* dest, int outcome, const char* reply) {
    if (outcome != KORMSENDN_DELIVERED)
      static_cast<std::vector<Missed>*>(c)->push_back({dest, KormSendn_Cause(outcome, reply)});
  };
  const int rc = KormSendn_To_Each(addrs.c_str(), copy.c_str(), deliver, port.c_str(), 0, each, &missed);
  ::unlink(copy.c_str());
  Sent(rc == 0, to, kNet, subject);
  for (const auto& m : missed)
    Pub("827-E : %s 宛メッセージはエージェント[%s]に届きませんでした。%s。(Subject:%s)", ShortDest(to).c_str(),
        m.dest.c_str(), m.cause.c_str(), U8(subject).c_str());
  return rc == 0 ? 0 : 1;
}

int SendWithDial(const std::string& path, const std::string& to, const std::string& subject, bool relay) {
  std::string number;
  if (!relay) {
    const size_t s = to.find('*');
    number = s == std::string::npos ? "" : to.substr(s + 1);
    while (!number.empty() && number.front() == ' ') number.erase(0, 1);
  } else if (!RelayLine(&number)) {
    Dbg("Inter Dial No None");
    Sent(false, to, kLine, subject);
    return 1;
  }
  const std::string copy = mail::ReplaceExtension(path, ".bak");
  if (!EditSendMailFile(path, copy, relay ? "" : "To: ", true)) {
    Sent(false, to, kLine, subject);
    return 1;
  }
  KorvRequestPair pairs[2] = {{"MailAtach", 0, copy.c_str()}, {"DelFile", 1, nullptr}};
  const int ok = KorvDialReqAgent(number.c_str(), 2, pairs);
  Sent(ok != 0, to, kLine, subject);
  return ok ? 0 : 1;
}

}  // namespace

std::string DateHeaderValue(std::time_t t) {
  std::tm lt{};
  ::localtime_r(&t, &lt);
  char b[64];
  // The real local offset (the fixed "+0900" of old was wrong elsewhere).
  std::strftime(b, sizeof b, "%a, %d %b %Y %H:%M:%S ", &lt);
  const long off = lt.tm_gmtoff;
  char z[32];
  std::snprintf(z, sizeof z, "%c%02d%02d", off < 0 ? '-' : '+', static_cast<int>(std::labs(off) / 3600 % 100),
                static_cast<int>((std::labs(off) % 3600) / 60));
  // C-locale names: strftime under the "C" locale gives them.
  return std::string(b) + z;
}

bool EditSendMailFile(const std::string& src, const std::string& dst, const std::string& leaveOut, bool addPassword) {
  auto all = mail::ReadWholeFile(src);
  if (!all) return false;
  const int fd = korv::files::Create(dst.c_str(), korv::files::Kind::File, O_WRONLY);
  if (fd < 0) return false;
  const std::string pw = addPassword ? AgentPassword() : std::string();
  std::string out;
  bool left = leaveOut.empty(), mailer = false, date = false, id = false, body = false;
  // No Message-ID (its number could not be stored, say while a restore is
  // pending): the mail is not sent with an empty one, its sender is told.
  bool idFailed = false;
  auto newId = [&idFailed] {
    char b[300] = {};
    if (!SMTP_CreateMessageID(b)) idFailed = true;
    return std::string(b);
  };
  const auto lines = mail::SplitLines(*all);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!body && !left && StartsNoCase(l, leaveOut)) {
      left = true;
      continue;
    }
    if (!body && l.empty()) {
      if (!mailer) out += "X-Mailer: Korvane Mail Client\r\n";
      if (!date) out += "Date: " + DateHeaderValue(std::time(nullptr)) + "\r\n";
      if (!id) out += "Message-ID: " + newId() + "\r\n";
      out += "\r\n";
      body = true;
      // Agent routes carry the agent password once, right after the header.
      if (!pw.empty() && !(i + 1 < lines.size() && lines[i + 1] == pw)) out += pw + "\r\n";
      continue;
    }
    if (!body) {
      if (l.rfind("X-Mailer: Korvane Mail Client", 0) == 0) mailer = true;
      if (l.rfind("Date: ", 0) == 0) date = true;
      if (StartsNoCase(l, "Message-ID: ")) {
        id = true;
        out += "Message-ID: " + newId() + "\r\n";
        continue;
      }
    }
    out += l + "\r\n";
  }
  if (idFailed) {
    Dbg("Write_HeaderLine : no Message-ID could be made. File[%s]", dst.c_str());
    ::close(fd);
    ::unlink(dst.c_str());
    return false;
  }
  const bool ok = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    Dbg("Write_HeaderLine : WriteFile Error. Code[%d] File[%s]", errno, dst.c_str());
    ::unlink(dst.c_str());
  }
  return ok;
}

int SendErrorRetry(const std::string& path, const std::string& sendErr, const std::string& waiting,
                   const std::string& doubtId) {
  const std::string dat = NetworkDat();
  const int max = IniInt("Common", "SendErrorRetryNum", 0);
  const int interval = IniInt("Common", "SendErrRetryInterval", 0);
  const int minutes = (interval + 59) / 60;
  const std::string name = fs::path(path).filename().string();
  const std::string counter = (fs::path(sendErr) / name).string();
  const int count = profile::ReadInt(counter, "Common", "SendErrorRetryNum", 0);
  if (count >= max) {
    ::unlink(counter.c_str());
    return 1;
  }
  TimeRec due = AddMinutes(Now(), minutes);
  if (!profile::WriteString(counter, "Common", "SendErrorRetryNum", std::to_string(count + 1))) return 1;
  // A server may hold the mail: the retry goes under the same Message-ID.
  if (!doubtId.empty() && !profile::WriteString(counter, "Common", "InDoubtMessageID", doubtId)) return 1;
  auto body = mail::ReadWholeFile(path);
  char head[64];
  std::snprintf(head, sizeof head, "_$WaitingForSchedule_Retry[%d/%02d/%02d/%02d/%02d]\r\n", due.year, due.mon, due.day,
                due.hour, due.min);
  const std::string tmp = (fs::path(waiting) / fs::path(name).replace_extension(".tmp")).string();
  const std::string txt = mail::ReplaceExtension(tmp, ".txt");
  bool ok = body && mail::WriteFileDurable(tmp, head + *body);
  if (ok) {
    auto m = kobj::CreateMutex(path::ObjectNameFromPath(txt).c_str());
    kobj::MutexLock lock(m.get());
    ok = ::rename(tmp.c_str(), txt.c_str()) == 0;
    if (ok) Dbg("MoveFile(%s -> %s) Success!", tmp.c_str(), txt.c_str());
  }
  if (!ok) {
    ::unlink(counter.c_str());
    ::unlink(tmp.c_str());
    return 1;
  }
  if (auto ev = kobj::CreateEvent("KOR-Agent-FileTransfer-Term-Event", false, false)) KorvSetEvent(ev.get());
  ::unlink(path.c_str());
  return 2;
}

bool SendMailExistCheckAndExec(const std::string& outbox, const std::string& sendOut, const std::string& sendErr,
                               const std::string& trash, const std::string& waiting, int keepAgent, int keepMail) {
  for (const auto& path : TxtFiles(outbox, true)) {
    if (TerminateRequested()) break;
    auto h = ReadHeaders(path);
    if (!h) {
      if (MessageGone(path, "Outgoing")) continue;
      return false;
    }
    const int kind = h->to.find('#') != std::string::npos ? 2 : h->to.find('*') != std::string::npos ? 3 : 1;
    const int keep = kind == 1 ? keepMail : keepAgent;
    const char* label = kind == 1 ? kMail : kind == 2 ? kNet : kLine;
    Dbg("Send To %s[%s]", label, U8(h->to).c_str());
    // A retry of a mail a server may hold keeps its Message-ID.
    const std::string counterFile = (fs::path(sendErr) / fs::path(path).filename()).string();
    const std::string keepId = profile::ReadString(counterFile, "Common", "InDoubtMessageID", "");
    std::string doubtId = keepId;
    int r;
    if (NetworkDat().empty()) {
      r = -1;
    } else {
      const int own = OwnKind();
      const bool useMail = IniInt("MailServer", "Use", 0) == 1;
      const bool relay = RelayNet(nullptr, nullptr) || RelayLine(nullptr);
      const bool netRelay = RelayNet(nullptr, nullptr);
      if (kind == 3) r = own != 0 ? SendWithDial(path, h->to, h->subject, false)
                              : netRelay ? SendWithNetwork(path, h->to, h->subject, true) : -2;
      else if (kind == 2) r = own == 1 ? (relay ? SendWithDial(path, h->to, h->subject, true) : -2)
                                   : SendWithNetwork(path, h->to, h->subject, false);
      else if (useMail) r = own != 1 ? SendWithSMTP(path, h->to, h->subject, keepId, &doubtId)
                                     : relay ? SendWithDial(path, h->to, h->subject, true) : -2;
      else if (!relay) r = -2;
      else r = own != 1 ? SendWithNetwork(path, h->to, h->subject, true) : SendWithDial(path, h->to, h->subject, true);
    }
    if (WebSubject(h->subject) && r >= 0) r = 3;
    // Deleted while it was being sent: nothing is left to keep, retry or note.
    if (MessageGone(path, "Outgoing")) continue;
    const std::string subj = U8(h->subject), dest = ShortDest(h->to);
    if (r == 1 && SendErrorRetry(path, sendErr, waiting, doubtId) == 2) r = 2;
    // Refused for good: sending it again changes nothing.
    if (r == 4) r = 1;
    if (r == 0) {
      const std::string counter = (fs::path(sendErr) / fs::path(path).filename()).string();
      if (profile::ReadInt(counter, "Common", "SendErrorRetryNum", -1) != -1) ::unlink(counter.c_str());
      if (keep == 2) {
        ::unlink(path.c_str());
        Pub("822-I : %s 宛メッセージファイルを削除しました。(Subject:%s)", dest.c_str(), subj.c_str());
      } else if (!MoveInto(path, keep == 1 ? sendOut : trash, false)) {
        if (MessageGone(path, "Outgoing")) continue;
        ::unlink(path.c_str());
        Pub("821-E : メッセージファイルアクセスでエラーが発生しました。メッセージファイルを削除しました。(Subject:%s,宛先:%s)",
            subj.c_str(), dest.c_str());
        return false;
      } else {
        Pub("822-I : %s 宛メッセージファイルの控えを%sへコピーしました。(Subject:%s)", dest.c_str(),
            keep == 1 ? "送信済み箱" : "ごみ箱", subj.c_str());
      }
    } else if (r == 1) {
      AppendNote(path, "送信モジュールでエラーが発生し、送信できませんでした。\r\n");
      if (!MoveInto(path, sendErr, true)) {
        if (MessageGone(path, "Outgoing")) continue;
        ::unlink(path.c_str());
        Pub("821-E : メッセージファイルアクセスでエラーが発生しました。メッセージファイルを削除しました。(Subject:%s,宛先:%s)",
            subj.c_str(), dest.c_str());
        return false;
      }
      Pub("822-I : %s 宛メッセージファイルの控えを%sへコピーしました。(Subject:%s)", dest.c_str(), "送信ｴﾗｰ箱", subj.c_str());
    } else if (r == -2) {
      AppendNote(path, "指定された送信の環境がありません。\r\n");
      MoveInto(path, trash, true);
      Pub("823-E : %sで%s可能な環境がありません。%s 宛メッセージファイルを%sへ移動しました。(Subject:%s)", label, "送信",
          dest.c_str(), "ごみ箱", subj.c_str());
    } else if (r == -1) {
      std::string moved;
      MoveInto(path, trash, true, &moved);
      Pub("820-E : メッセージファイルアクセスでエラーが発生しました。メッセージファイルを%sへ移動させました。(Subject:%s,宛先:%s)",
          "ごみ箱", subj.c_str(), dest.c_str());
      AppendNote(moved, "送信メッセージへのアクセスでエラーが発生しました。\r\n");
      return false;
    } else if (r == 3) {
      ::unlink(path.c_str());
    }
    Dbg("End Send Msg Proccess.[%s]", path.c_str());
  }
  return true;
}

bool SendWatcher() {
  auto outbox = mail::BoxFolder("OutBox"), sendOut = mail::BoxFolder("SendOutBox"),
       sendErr = mail::BoxFolder("SendErrorBox"), trash = mail::BoxFolder("TrashBox"),
       waiting = mail::BoxFolder("OutWaiting");
  auto waitSec = RegInt("mail\\Config", "WaitingForBox"), cycle = RegInt("mail\\Config", "FindCycleNumber");
  const int keepAgent = static_cast<int>(mail::RegDword("Mail\\Setting", "CopySendOutBox").value_or(1));
  const int keepMail = static_cast<int>(mail::RegDword("Mail\\Setting", "SaveSendMail").value_or(1));
  if (!outbox || !sendOut || !sendErr || !trash || !waiting || !waitSec || !cycle) return false;
  for (const auto& f : {*outbox, *sendOut, *sendErr, *trash, *waiting})
    if (!fs::is_directory(f)) return false;
  auto scan = [&] { return SendMailExistCheckAndExec(*outbox, *sendOut, *sendErr, *trash, *waiting, keepAgent, keepMail); };
  if (!scan()) {
    Dbg("SendMailExistCheckAndExec Error(1)!");
    return false;
  }
  FolderWaiter waiter(*outbox);
  bool ok = true;
  uint32_t idle = 0;
  for (;;) {
    const Wake w = waiter.Wait(*waitSec);
    if (w == Wake::Stop) break;
    if (w == Wake::Gone) {
      ok = false;
      break;
    }
    if (w == Wake::Change) {
      idle = 0;
      if (!scan()) {
        Dbg("SendMailExistCheckAndExec Error(2)!");
        ok = false;
        break;
      }
    } else if (++idle >= *cycle) {
      idle = 0;
      if (!scan()) {
        Dbg("SendMailExistCheckAndExec Error(1)!");
        ok = false;
        break;
      }
    }
  }
  Dbg(ok ? "Mail Patorol Normal!" : "Mail Patorol AbNormal!");
  return ok;
}

}  // namespace korv::agent
