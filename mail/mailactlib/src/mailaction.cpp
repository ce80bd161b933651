// MailAction: the received mail, control mails, filters and the order of
// the notifications; the account list.
#include <dirent.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KvNotify.h"
#include "dialreqlib.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korvrecords/textfield.h"
#include "korv/codecreplace.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/text.h"
#include "korvmail/boxes.h"
#include "korvmail/msgfile.h"
#include "logcore.h"
#include "mact.h"
#include "mailactlib.h"
#include "strcipher.h"

#define MACT_EXPORT extern "C" __attribute__((visibility("default")))

namespace korv::mact {

const mail::DbgLog& Dbg() {
  static const mail::DbgLog log("mlactdbg.log");
  return log;
}

void Pub(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  korv::logcore::Log log("MailAction", nullptr);
  log.Put(buf);
}

bool HasKey(const std::string& file, const std::string& sec, std::string_view key) {
  const char* sentinel = "\x01\x02missing";
  return profile::ReadString(file, sec, key, sentinel) != sentinel;
}
std::string Str(const std::string& file, const std::string& sec, std::string_view key, const char* def) {
  return profile::ReadString(file, sec, key, def);
}
int Int(const std::string& file, const std::string& sec, std::string_view key, int def) {
  return profile::ReadInt(file, sec, key, def);
}

namespace {

// Reads and parses the mail; false when it has no header end.
bool ParseMail(const std::string& file, Mail& m) {
  auto text = mail::ReadWholeFile(file);
  if (!text) return false;
  if (text->size() < 2 || text->compare(text->size() - 2, 2, "\r\n") != 0) *text += "\r\n";
  auto lines = mail::SplitLines(*text);
  for (auto& l : lines) l = codec::TextFileToUtf8(l);
  size_t i = 0;
  bool ended = false;
  std::string* cont = nullptr;
  size_t contLimit = 0;
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty()) {
      ended = true;
      ++i;
      break;
    }
    m.headerLines.push_back(l);
    if ((l[0] == ' ' || l[0] == '\t') && cont) {
      size_t b = l.find_first_not_of(" \t");
      if (b != std::string::npos) *cont += l.substr(b);
    } else if (text::StartsNoCase(l, "Subject: ")) {
      m.subject = l.substr(9), cont = &m.subject, contLimit = 512;
    } else if (text::StartsNoCase(l, "From: ")) {
      m.from = l.substr(6), cont = &m.from, contLimit = 256;
    } else if (text::StartsNoCase(l, "Reply-To: ")) {
      m.replyTo = l.substr(10), cont = &m.replyTo, contLimit = 256;
    } else if (text::StartsNoCase(l, "Content-Type: ")) {
      m.contentType = l.substr(14), cont = &m.contentType, contLimit = 4096;
    } else {
      cont = nullptr;
    }
    if (cont && cont->size() > contLimit) cont->resize(codec::CutUtf8(*cont, contLimit));
  }
  if (!ended) return false;
  m.bodyLines.assign(lines.begin() + static_cast<long>(i), lines.end());
  if (text::StartsNoCase(m.contentType, "MultiPart")) {
    size_t semi = m.contentType.find(';');
    if (semi != std::string::npos) {
      std::string rest = m.contentType.substr(semi + 1);
      size_t b = rest.find_first_not_of(" \t");
      rest = b == std::string::npos ? std::string() : rest.substr(b);
      if (text::StartsNoCase(rest, "Boundary=\"")) {
        size_t e = rest.find('"', 10);
        if (e != std::string::npos) {
          m.boundary = rest.substr(10, e - 10);
          m.multipart = true;
        }
      }
    }
  }
  return true;
}

// The sender address of the From value.
std::string SenderAddress(const std::string& from) {
  size_t lt = from.find('<');
  if (lt == std::string::npos) return from;
  size_t gt = from.find('>', lt);
  return from.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
}

std::vector<std::string> AccountFiles(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 7 && n.compare(0, 3, "MMN") == 0 && text::EqualNoCase(n.substr(n.size() - 4), ".dat"))
      out.push_back(path::Join(folder, n));
  }
  ::closedir(d);
  return out;
}

// The control password check: a line of the mail that begins with it.
bool ControlPasswordGiven(const Mail& m) {
  auto stored = mail::RegString("Setting\\MailChk", "CmdPassword");
  if (!stored || stored->empty()) {
    Dbg().Put("Control mail refused: no control password is set.");
    return false;
  }
  std::string plain;
  if (strcipher::Decode(*stored, plain) != 0 || plain.empty()) {
    Dbg().Put("Control mail refused: the control password cannot be read.");
    return false;
  }
  const std::string pw = plain;
  std::fill(plain.begin(), plain.end(), '\0');
  bool found = false;
  for (const auto& l : m.bodyLines) {
    if (l.size() < pw.size()) continue;
    unsigned char diff = 0;
    for (size_t i = 0; i < pw.size(); ++i) diff |= static_cast<unsigned char>(l[i] ^ pw[i]);
    found |= diff == 0;
  }
  return found;
}

enum class ControlResult { Handled, Failed, NotControl };

ControlResult ControlStep(Ctx& c) {
  const std::string& subj = c.mail.subject;
  std::string value;
  const char* text = nullptr;
  std::vector<std::string> keys;
  bool notice = false;
  if (subj == "_$MailNotice_restraint" || subj == "_$MailNotice_Schedule") {
    value = "0", text = "847-I : メール受信監視の通知を抑止します。アカウント名 = [%s]", notice = true;
  } else if (subj == "_$MailNotice_begins" || subj == "_$MailNotice_Always") {
    value = "1", text = "848-I : メール受信監視の通知抑止を解除します。アカウント名 = [%s]", notice = true;
  } else if (subj == "_$MailNotice_All") {
    value = "2", text = "875-I : 全ての通知先に通知します。", notice = true;
  } else {
    const char* kw = nullptr;
    if (subj.compare(0, 19, "_$MailAssist_Always") == 0) kw = "_$MailAssist_Always", value = "1";
    else if (subj.compare(0, 21, "_$MailAssist_Schedule") == 0) kw = "_$MailAssist_Schedule", value = "0";
    if (!kw) return ControlResult::NotControl;
    std::string rest = subj.substr(std::strlen(kw));
    if (rest.empty()) {
      keys = {"Forward", "Reply", "Sound", "Reading"};
    } else if (rest[0] == '[' && rest.find(']') != std::string::npos) {
      std::string list = rest.substr(1, rest.find(']') - 1);
      size_t pos = 0;
      while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        keys.push_back(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    } else {
      return ControlResult::NotControl;  // an ordinary mail
    }
    text = value == "1" ? "848-I : メール受信アシストの抑止を解除します。アカウント名 = [%s]"
                        : "847-I : メール受信アシストを抑止します。アカウント名 = [%s]";
  }
  if (!ControlPasswordGiven(c.mail)) return ControlResult::Failed;
  const std::string sender = SenderAddress(c.mail.from);
  std::string account;
  for (const auto& f : AccountFiles(c.mailchk)) {
    if (Str(f, "Own", "MailAddress") == sender && !sender.empty()) {
      account = Str(f, "Own", "Account");
      break;
    }
  }
  std::string reply;
  if (account.empty()) {
    reply = notice ? Fmt("849-E : メール受信監視通知抑止の設定／解除は行えません。アカウント名 = [%s]", sender)
                   : Fmt("849-E : メール受信アシスト抑止の設定／解除は行えません。アカウント名 = [%s]", sender);
  } else if (notice) {
    if (!profile::WriteString(c.noticeIni, account, "MailNotice", value)) {
      Dbg().Printf("%s Error Return. Code = %d", "WritePrivateProfileString", errno);
      return ControlResult::Failed;
    }
    reply = Fmt(text, account);
    Pub("%s", reply.c_str());
    Pub("Warning: control mail from [%s] set MailNotice=%s. Account[%s]", sender.c_str(), value.c_str(), account.c_str());
  } else {
    for (const auto& k : keys) {
      if (k != "Forward" && k != "Reply" && k != "Sound" && k != "Reading") {
        Dbg().Printf("Invalid Keyword Key[%s]", k.c_str());
        continue;
      }
      if (!profile::WriteString(c.noticeIni, account, k, value)) {
        Dbg().Printf("%s Error Return. Code = %d", "WritePrivateProfileString", errno);
        return ControlResult::Failed;
      }
      Pub("Warning: control mail from [%s] set %s=%s. Account[%s]", sender.c_str(), k.c_str(), value.c_str(),
          account.c_str());
    }
    reply = Fmt(text, account);
  }
  // The reply goes back to the sender through the notification service.
  std::string file = TempFile(c, "MAR", ".txt");
  if (file.empty()) return ControlResult::Failed;
  // A message file the service mails: every character kept.
  const std::string body =
      codec::MessageFileText("Subject: Re: " + c.mail.subject + "\r\n\r\n" + reply + "\r\n");
  if (!mail::WriteFileDurable(file, body)) {
    std::remove(file.c_str());
    return ControlResult::Failed;
  }
  const std::string to = c.mail.replyTo.empty() ? c.mail.from : c.mail.replyTo;
  KorvRequestPair pairs[] = {{"MailFile", 0, file.c_str()}, {"DelFile", 1, nullptr}};
  if (!KorvDialReqMail(to.c_str(), 2, pairs)) {
    Dbg().Printf("%s Error Return. Code = %u", "KORDialToMail", KorvGetLastError());
    if (KorvDialReqCanDeleteFiles()) std::remove(file.c_str());
    return ControlResult::Failed;
  }
  return ControlResult::Handled;
}

// One filter condition.
bool Condition(const Ctx& c, const std::string& cond) {
  std::vector<std::string> pieces;
  size_t pos = 0;
  while (pos <= cond.size() && pieces.size() < 3) {
    size_t comma = pieces.size() < 2 ? cond.find(',', pos) : std::string::npos;
    pieces.push_back(cond.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (pieces.size() < 3) return false;  // malformed: fails
  const int type = std::atoi(pieces[0].c_str());
  const int posn = std::atoi(pieces[2].c_str());
  const std::string& data = pieces[1];  // the mail's text and the setting alike in UTF-8
  static const char* types[] = {"SUBJECT", "FROM", "MAIL-DATA", "MAIL-HEADER"};
  Dbg().Printf("[%s] Filtering Info Type[%s],Pos[%s],Data[%s]", c.account.c_str(),
               type >= 0 && type <= 3 ? types[type] : "?", posn == 0 ? "START" : posn == 1 ? "MID" : "?",
               pieces[1].c_str());
  bool ok = false;
  if (posn == 0 || posn == 1) {
    if (type == 0 || type == 1 || type == 2) {
      std::string text;
      if (type == 0) text = c.mail.subject;
      else if (type == 1) text = c.mail.from;
      else for (const auto& l : c.mail.bodyLines) text += l + "\r\n";
      ok = posn == 0 ? text.compare(0, data.size(), data) == 0 : text.find(data) != std::string::npos;
    } else if (type == 3) {
      if (posn == 0) ok = !c.mail.headerLines.empty() && c.mail.headerLines[0].compare(0, data.size(), data) == 0;
      else
        for (const auto& l : c.mail.headerLines) ok = ok || (l + "\r\n").find(data) != std::string::npos;
    }
  }
  Dbg().Put(ok ? "Filtering OK!" : "Filtering NG!");
  return ok;
}

void AddCodes(const std::string& list, Choice& ch) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string item = text::TrimControls(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (!item.empty() && item.find_first_not_of("0123456789") == std::string::npos) {
      int code = std::atoi(item.c_str());
      if (code == 0) {
        ch = Choice{};
        return;
      }
      if (code >= 1 && code <= 11) ch.on[code] = true;
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
}

Choice ChooseNotifications(Ctx& c) {
  Choice ch;
  bool anyFilter = false, matched = false;
  for (const auto& sec : profile::SectionNames(c.accountFile)) {
    if (sec.compare(0, 6, "Filter") != 0) continue;
    anyFilter = true;
    if (Int(c.accountFile, sec, "UseFilter", 0) != 1) continue;
    const int andOr = Int(c.accountFile, sec, "FilterAndOr", 0);
    if (andOr != 0 && andOr != 1) continue;
    bool all = true, any = false;
    for (int i = 0; i < 5; ++i) {
      const std::string key = "FlCondition" + std::to_string(i);
      std::string cond = Str(c.accountFile, sec, key.c_str());
      const bool empty = cond.empty() || std::atoi(cond.c_str()) == -1;
      if (empty) {
        Dbg().Put("Filtering Data None.");
        continue;  // holds under AND, not under OR
      }
      const bool ok = Condition(c, cond);
      all = all && ok;
      any = any || ok;
    }
    if (andOr == 0 ? !all : !any) continue;
    matched = true;
    AddCodes(Str(c.accountFile, sec, "FilterNotify"), ch);
    if (Int(c.accountFile, sec, "MailForward", 0) == 1) Forward(c, sec);
    if (Int(c.accountFile, sec, "MailReturn", 0) == 1) Reply(c, sec);
    if (Int(c.accountFile, sec, "UseSound", 0) == 1) Sound(c, sec);
    if (Int(c.accountFile, sec, KorvNotifyKey(&TKorvNotifyCmn::UsePLamp), 0) == 1) PatrolLamp(c, sec);
    if (Int(c.accountFile, sec, KorvNotifyKey(&TKorvNotifyCmn::UseCommand), 0) == 1) Command(c, sec);
    if (Int(c.accountFile, sec, "ReadMail", 0) == 1) ReadAloud(c, sec);
  }
  if (matched) return ch;
  if (anyFilter) {
    Dbg().Put("Filtering Unmatch!");
    AddCodes(Str(c.accountFile, "Notify", "UnFilterNotify", "0"), ch);
    return ch;
  }
  Dbg().Put("Filtering Info Nothing! Set All Notify.");
  for (int i = 1; i <= 11; ++i) ch.on[i] = true;
  return ch;
}

}  // namespace

std::string Fmt(const char* f, const std::string& a) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, f, a.c_str());
  return buf;
}

}  // namespace korv::mact

using namespace korv::mact;

MACT_EXPORT int MailAction(const char* accountName, const char* accountKey, const char* mailFile) {
  const std::string name = accountName ? korv::codec::TextFileToUtf8(accountName) : "";
  Pub("840-I : メール受信監視の通知を開始します。アカウント名 = [%s]", name.c_str());
  Dbg().Printf("----------- [%s] Mail Action Start ------------", name.c_str());
  auto end = [&](int r) {
    Pub("843-I : メール受信監視の通知が完了しました。アカウント名 = [%s]", name.c_str());
    Dbg().Printf("----------- [%s] Mail Action End   ------------", name.c_str());
    return r;
  };
  Ctx c;
  c.account = name;
  c.key = accountKey ? accountKey : "";
  auto inst = korv::mail::InstallFolder();
  if (!inst || !mailFile || !korv::path::IsSafeFileName("MMN" + c.key + ".dat")) {
    Pub("844-E : メール受信監視の通知が失敗しました。アカウント名 = [%s]", name.c_str());
    return end(0);
  }
  c.inst = *inst;
  c.mailchk = korv::path::Join(c.inst, "service/lib/mailchk");
  c.accountFile = korv::path::Join(c.mailchk, "MMN" + c.key + ".dat");
  c.noticeIni = korv::path::Join(c.inst, "service/mailnotice.ini");
  if (!korv::mail::ReadWholeFile(mailFile)) {
    Pub("844-E : メール受信監視の通知が失敗しました。アカウント名 = [%s]", name.c_str());
    return end(0);
  }
  if (!ParseMail(mailFile, c.mail)) {
    Dbg().Put("Mail Header Information Error");
    return end(0);
  }
  Pub("841-I : 受信メール情報：標題[%s],差出人[%s]", c.mail.subject.c_str(), c.mail.from.c_str());
  const std::string& subj = c.mail.subject;
  if (subj == "Re: _$MailNotice_restraint" || subj == "Re: _$MailNotice_begins" || subj == "Re: _$MailNotice_Schedule" ||
      subj == "Re: _$MailNotice_Always" || subj.compare(0, 25, "Re: _$MailAssist_Schedule") == 0 ||
      subj.compare(0, 23, "Re: _$MailAssist_Always") == 0)
    return end(1);
  ControlResult cr = [&] {
    // The control step only for control subjects (its own decision).
    return ControlStep(c);
  }();
  if (cr == ControlResult::Handled) {
    Pub("842-I : メール受信監視の通知をスキップしました。アカウント名 = [%s]", name.c_str());
    return end(1);
  }
  if (cr == ControlResult::Failed) {
    Pub("844-E : メール受信監視の通知が失敗しました。アカウント名 = [%s]", name.c_str());
    return end(1);
  }
  c.mode = Int(c.noticeIni, name, "MailNotice", 1);
  if (c.mode == 0) Pub("846-I : メール受信監視の通知が抑止されています。アカウント名 = [%s]", name.c_str());
  Choice ch = ChooseNotifications(c);
  struct Step {
    int code;
    bool (*run)(Ctx&, const std::string&);
    bool notInMode0, notInMode1;
    const char* failure;
  };
  static const Step steps[] = {
      {5, Telephone, true, false, "851-E : [%s] の電話への発信に失敗しました。"},
      {6, Sms, true, false, "853-E : [%s] のSMSへの発信に失敗しました。"},
      {7, Agent, true, false, "855-E : [%s] のエージェントへの発信に失敗しました。"},
      {2, Forward, false, false, "867-E : [%s] のメールの転送に失敗しました。"},
      {1, Reply, false, false, "865-E : [%s] のメールの返信に失敗しました。"},
      {4, ReadAloud, false, false, "869-E : [%s] のメールの読み上げに失敗しました。"},
      {10, Fax, true, false, "857-E : [%s] のＦＡＸへの発信に失敗しました。"},
      {8, Net, false, true, "863-E : [%s] の連絡網への発信に失敗しました。"},
      {9, PatrolLamp, true, false, "861-E : [%s] のパトランプへの発信に失敗しました。"},
      {11, Command, true, false, "859-E : [%s] のコマンドの実行に失敗しました。"},
      {3, Sound, false, false, "871-E : [%s] のＷＡＶファイルの再生に失敗しました。"},
  };
  for (const auto& s : steps) {
    if (!ch.on[s.code]) continue;
    if ((s.notInMode0 && c.mode == 0) || (s.notInMode1 && c.mode == 1)) continue;
    if (!s.run(c, "Notify")) Pub(s.failure, name.c_str());
  }
  return end(1);
}

MACT_EXPORT MACT_ACCOUNT* MactGetAccount(const char* folder) {
  if (!folder) return nullptr;
  MACT_ACCOUNT* first = nullptr;
  MACT_ACCOUNT* last = nullptr;
  for (const auto& f : AccountFiles(folder)) {
    auto* a = static_cast<MACT_ACCOUNT*>(std::calloc(1, sizeof(MACT_ACCOUNT)));
    if (!a) {
      MactFreeAllItem(first);
      return nullptr;
    }
    // The record's names, addresses and the password are CP932, exactly, or
    // the account is left out, named; the comment is a text, kept whole in
    // the records' stored form.
    bool exact = true;
    auto put = [&](char* dst, size_t size, const char* key) {
      std::string v;
      if (!korv::codec::ExactToCp932(Str(f, "Own", key), v) || v.size() > size - 1) {
        exact = false;
        v.clear();
      }
      std::memcpy(dst, v.data(), v.size());
      dst[v.size()] = '\0';
    };
    put(a->FileKey, sizeof a->FileKey, "FileKey");
    put(a->Account, sizeof a->Account, "Account");
    (void)korv::records::SetArrayText(a->Comment, Str(f, "Own", "Comment"));
    put(a->POP3AccountName, sizeof a->POP3AccountName, "POP3AccountName");
    put(a->POP3address, sizeof a->POP3address, "POP3address");
    put(a->MailAddress, sizeof a->MailAddress, "MailAddress");
    put(a->Password, sizeof a->Password, "Password");
    if (!exact) {
      Dbg().Printf("Account file [%s] left out: a name, address or password does not fit its CP932 field.", f.c_str());
      std::free(a);
      continue;
    }
    (last ? last->next : first) = a;
    last = a;
    a->POP3PortNumber = Int(f, "Own", "POP3PortNumber", 110);
    a->ReceivesMail = Int(f, "Own", "ReceivesMail", 0);
    a->SaveReceivedMail = Int(f, "Own", "SaveReceivedMail", 0);
    a->DeleteServerMail = Int(f, "Own", "DeleteServerMail", 0);
  }
  return first;
}

MACT_EXPORT int MactFreeAllItem(MACT_ACCOUNT* list) {
  while (list) {
    MACT_ACCOUNT* next = list->next;
    std::free(list);
    list = next;
  }
  return 1;
}
