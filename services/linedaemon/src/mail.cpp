// The mail worker and the notification mail composer.
#include "korv/filemode.h"
#include "linedaemon/mail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>

#include "base64lib.h"
#include "calschedlib.h"
#include "envdata/mailconf.h"
#include "groupinfolib.h"
#include "kobjlib.h"
#include "maillib.h"
#include "korv/codec.h"
#include "korv/jis.h"
#include "korv/mailslot.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/text.h"
#include "korv/profile.h"
#include "korvmail/mime.h"
#include "korvmail/msgfile.h"
#include "korvrecords/textfield.h"
#include "logcore.h"
#include "linedaemon/answered.h"
#include "linedaemon/daemon.h"
#include "linedaemon/nifty.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "mailconflib.h"
#include "notifystacklib.h"
#include "regreadlib.h"
#include "smtpsendlib.h"
#include "userinfolib.h"
#include "varconvlib.h"

namespace korv::linedaemon {

namespace {

namespace fs = std::filesystem;

bool StartsNoCase(const std::string& line, const char* word) {
  const size_t n = std::strlen(word);
  return line.size() >= n && strncasecmp(line.c_str(), word, n) == 0;
}

// The text after a header keyword ("Subject:" or "Sub:"), or nullopt.
bool SubjectValue(const std::string& line, std::string& value) {
  if (StartsNoCase(line, "Subject:")) {
    value = line.substr(8);
    return true;
  }
  if (StartsNoCase(line, "Sub:")) {
    value = line.substr(4);
    return true;
  }
  return false;
}

std::string Trimmed(std::string s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// A text people read into a confirmation record's fixed field, in the
// record library's one form (CP932 while CP932 holds it, else UTF-8 after
// EF BB BF): every reader of the record reads it so. A text longer than the
// field is cut at a character, and Message.log names the field.
void PutText(char* field, size_t size, const std::string& utf8, int32_t number, const char* name) {
  if (!korv::records::SetArrayText(field, size, utf8).cut) return;
  if (KorvLogHandle log = LogOpen("Message", nullptr)) {
    LogPut(log, korv::records::FieldCutNotice(number, name, size - 1).c_str());
    LogClose(log);
  }
}

// An address into a record's field in the request fields' form, whole;
// false when it does not fit (an address is never cut).
bool PutExact(char* field, size_t size, const std::string& utf8) {
  if (korv::records::FieldStoredSize(utf8) > size - 1) return false;
  korv::records::SetArrayText(field, size, utf8);
  return true;
}

// The text ("\n" line ends, UTF-8) with CR LF line ends.
std::string CrLf(const std::string& text) {
  // Every line break ends its line with CR LF: a text's own CR LF stays one
  // break, and a CR of its own (a request's text) is one too, never bare.
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      crlf += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      crlf += "\r\n";
    } else {
      crlf += c;
    }
  }
  return crlf;
}

// A mail (UTF-8) as the mail sender reads it, in a file or from memory:
// every character kept (what CP932 lacks in its wire form).
std::string MailTextBytes(const std::string& text) { return korv::codec::MailFileBytes(CrLf(text)); }

bool WriteMailText(FILE* f, const std::string& text) {
  const std::string bytes = MailTextBytes(text);
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

std::string Expand(const std::string& text, const LetterTransContext& ctx, korv::varconv::VarSet* set,
                   int mode) {
  set->SetMode(mode);
  std::string out;
  // The mail sender encodes a long line with soft breaks: it stays whole.
  if (bel_letter_trans2(text, out, ctx, set, false) != 0) out = text;
  set->SetMode(KORV_VARMODE_BODY);
  return out;
}

std::string JoinAddrs(const std::vector<std::string>& list, size_t maxBytes) {
  std::string out;
  for (const auto& a : list) {
    const size_t add = a.size() + (out.empty() ? 0 : 1);
    if (out.size() + add > maxBytes) continue;  // an entry that does not fit is skipped
    if (!out.empty()) out += ',';
    out += a;
  }
  return out;
}

void PutAddrs(std::string& out, const char* name, const std::vector<std::string>& list) {
  if (list.empty()) return;
  out += name;
  out += ": ";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ",\n ";
    out += list[i];
  }
  out += '\n';
}

std::string ConfirmFolder() { return InstFile("MCONF"); }

// The subject of a long subject goes to MCONF/SUBJECT/SUB_<nstkid>_<mdnID>.txt.
std::string MailSubjectCnv(const MailConfirmRequest& conf, const std::string& subject) {
  static const char* fn = "MailSubjectCnv";
  const std::string dir = korv::path::Join(ConfirmFolder(), "SUBJECT");
  std::error_code ec;
  ec = korv::files::MakeFolder(dir) ? std::error_code() : std::error_code(errno, std::generic_category());
  const std::string name = Fmt("SUB_%d_%d.txt", conf.nstkid, conf.mdnID);
  const std::string path = korv::path::Join(dir, name);
  FILE* f = korv::files::OpenStream(path.c_str(), korv::files::Kind::File, "wb");
  if (!f) {
    Log("%s:fopen(%s) error. errno=%d", fn, path.c_str(), errno);
    return name;
  }
  // The whole subject in the installation's stored form (CP932, else UTF-8
  // after a byte-order mark), as the record's readers take it.
  const std::string bytes = korv::codec::StoredText(CrLf(subject + "\n"));
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) Log("%s:fwrite(%s) error. errno=%d", fn, path.c_str(), errno);
  std::fclose(f);
  return name;
}

int EntryMailConfirmRec(MailConfirmRequest& conf, const std::string& replyAddr, const std::string& toText,
                        const std::string& subject) {
  static const char* fn = "EntryMailConfirmRec";
  Log("%s:start mdnID=%d nstkid=<%d>", fn, conf.mdnID, conf.nstkid);
  MailStatusRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.AcceptID = conf.nstkid;
  rec.SendTime = static_cast<uint32_t>(std::time(nullptr));
  if (!conf.groupId.empty()) rec.GroupID = static_cast<int16_t>(std::atoi(conf.groupId.c_str()));
  if (!conf.netId.empty()) rec.NetID = static_cast<int16_t>(std::atoi(conf.netId.c_str()));
  rec.NotifyID = conf.notifyIdText.empty() ? -1 : static_cast<int16_t>(std::atoi(conf.notifyIdText.c_str()));
  PutText(rec.UserName, sizeof rec.UserName, conf.userName, conf.nstkid, "UserName");
  // The addresses are what replies are matched by: exact, or no record.
  if (!PutExact(rec.ReplyAddr, sizeof rec.ReplyAddr, replyAddr) || !PutExact(rec.ToAddr, sizeof rec.ToAddr, toText)) {
    Log("%s:an address longer than its field: no confirmation record. Reply[%s] To[%s]", fn, replyAddr.c_str(),
        toText.c_str());
    Log("%s:ended. return=%s", fn, "ERROR");
    return 0;
  }
  const bool update = conf.mdnID != 0;
  int ok;
  if (update) {
    ok = UpdMailStatus(static_cast<uint32_t>(conf.mdnID), conf.nstkid, MLCF_SEND_SENDING, MLCF_KEEP, 0, nullptr);
  } else {
    // The field holds 100 bytes of the subject's stored form: a longer one
    // goes to the subject file whole, never cut.
    std::string stored = subject;
    if (korv::records::FieldStoredSize(subject) > 100) {
      rec.SubjectKind = 1;
      stored = MailSubjectCnv(conf, subject);
    }
    PutText(rec.Subject, sizeof rec.Subject, stored, conf.nstkid, "Subject");
    ok = SetMailStatus(&rec);
    if (ok) conf.mdnID = static_cast<int>(rec.ID & MLCF_ID_MASK);
  }
  if (!ok) {
    Log("%s:SetMailStatus(mdnid=[%d]) error. Code=%d", fn, conf.mdnID, errno);
    Log("%s:ended. return=%s", fn, "ERROR");
    return 0;
  }
  KORSetMailInfo(conf.nstkid, conf.userName.c_str(), conf.mdnID);
  NoticeUpdateMailStatus(update ? 1 : 0, conf.mdnID);
  Log("%s:mail confirm options...ID[%d] Reply[%d] Mdn[%d]", fn, conf.mdnID, conf.ConfirmReply, conf.Request_MDN);
  Log("%s:ReplyAddr[%s] Web[%d]", fn, conf.ReplyAddr.c_str(), conf.ConfirmWeb);
  Log("%s:ended. return=%s", fn, "OK");
  return 1;
}

std::string SendErrCopy(const MailConfirmRequest& conf) {
  const std::string box = IniString("ROOT\\Mail\\Path", "MsgBoxPath", "", 520);
  if (box.empty()) return {};
  const std::string folder = IniString("ROOT\\Mail\\Path\\MsgBoxFile\\SendErrMail", "FolderName", "SendErrMail", 260);
  const std::string dir = korv::path::MailBoxFolder(box, folder, korv::reg::InstallPath());
  if (dir.empty()) return {};
  return korv::path::Join(dir, Fmt("MSER_%d_%d.txt", conf.nstkid, conf.mdnID));
}

void SaveSendErrMailFile(bool failed, const std::string& mailFile, const MailConfirmRequest& conf) {
  static const char* fn = "SaveSendErrMailFile";
  const std::string copy = SendErrCopy(conf);
  if (copy.empty()) return;
  std::error_code ec;
  if (!failed) {
    fs::remove(copy, ec);
    return;
  }
  // A copy already there is kept. A new one goes in whole under its name
  // (aside, then renamed): a crash mid-copy would otherwise leave a cut
  // copy that every later copy of the same mail skips.
  if (fs::exists(copy, ec)) return;
  int code = korv::files::MakeFolder(fs::path(copy).parent_path()) ? 0 : (errno ? errno : EIO);
  std::string bytes;
  if (code == 0) {
    const int fd = ::open(mailFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || !korv::path::ReadWholeFd(fd, bytes)) code = errno ? errno : EIO;
    if (fd >= 0) ::close(fd);
  }
  if (code == 0) code = korv::files::Replace(copy, bytes, korv::files::Kind::File);
  if (code != 0) Log("%s:CopyFile(%s->%s) error. Code=%d", fn, mailFile.c_str(), copy.c_str(), code);
}

// Copies the lines of a text file into the mail: 1, or 0 when it does not open.
int mdmn_email_conf_putmsg(std::string& out, const std::string& path) {
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines, 1 << 20)) return 0;
  for (const auto& l : lines) out += l + "\n";
  return 1;
}

void mdmn_email_conf_block(std::string& out, const MailConfirmRequest& conf) {
  static const char* fn = "mdmn_email_conf_block";
  const std::string dat = NetworkDat();
  auto dflt = [&](bool web) {
    return web ? std::string("!!下記のURLから通知内容を確認してください!!")
               : std::string("!!メールの内容を確認したら、必ず返信してください!!");
  };
  std::string text;
  int type = 0;
  bool web = false;
  if (conf.ConfirmWeb) {
    text = conf.WebRequestMsg;
    type = conf.WebRequestMsgType;
    web = true;
  }
  if (text.empty() && conf.ConfirmReply) {
    text = conf.ReplyRequestMsg;
    type = conf.ReplyRequestMsgType;
    web = false;
  }
  auto fromDat = [&](const char* typeKey, const char* msgKey) {
    type = korv::profile::ReadInt(dat, "Mail_Confirm", typeKey, 0);
    text = korv::profile::GetString(dat, "Mail_Confirm", msgKey, "", 521).text;
  };
  if (text.empty() && conf.ConfirmWeb) {
    fromDat("WebRequestMsgType", "WebRequestMsg");
    web = true;
  }
  if (text.empty() && conf.ConfirmReply) {
    fromDat("ReplyRequestMsgType", "ReplyRequestMsg");
    web = false;
  }
  if (text.empty()) {
    web = conf.ConfirmWeb != 0;
    text = dflt(web);
    type = 0;
  }
  const std::string domain = korv::profile::GetString(dat, "Mail_Confirm", "Web_DomainName", "", 513).text;
  if (conf.ConfirmWeb) out += "!!{Korvane_MConf_Skip_Start_1007}!!\n";
  if (type == 1) {
    if (!mdmn_email_conf_putmsg(out, text)) {
      Log("%s:fopen(%s) error. errno=%d", fn, text.c_str(), errno);
      out += dflt(web) + "\n";
    }
  } else {
    out += text + "\n";
  }
  if (conf.ConfirmWeb) {
    // The record's key makes the link unguessable.
    char key[MLCF_KEY_HEX_SIZE] = {};
    GetMailStatusKey(static_cast<uint32_t>(conf.mdnID), key, sizeof key);
    const bool v6 = !domain.empty() && domain[0] != '[' && domain.find(':') != std::string::npos;
    out += Fmt(v6 ? "http://[%s]/korvane-mdn/mdnconfirmcgi.cgi?mdnid=%d&accept=%d&key=%s\n\n"
                  : "http://%s/korvane-mdn/mdnconfirmcgi.cgi?mdnid=%d&accept=%d&key=%s\n\n",
               domain.c_str(), conf.mdnID, conf.nstkid, key);
    out += "!!{Korvane_MConf_Skip_End_1007}!!\n";
  }
}

// A message text with each %s replaced by the next of args in turn.
std::string Filled(int number, std::initializer_list<std::string> args) {
  std::string text = MsgText(number);
  size_t at = 0;
  for (const std::string& a : args) {
    at = text.find("%s", at);
    if (at == std::string::npos) break;
    text.replace(at, 2, a);
    at += a.size();
  }
  return text;
}

// The words naming a recipient without the mail, by what the sender saw:
// each cause its own text; one in doubt names the Message-ID it goes again
// under.
std::string NotSentText(korv::smtpsend::Cause cause, const std::string& address, const std::string& reply,
                        const std::string& messageId) {
  using korv::smtpsend::Cause;
  switch (cause) {
    case Cause::Refused: return Filled(2055, {address, reply});
    case Cause::Unreachable: return Filled(2070, {address, reply});
    case Cause::OurRule: return Filled(2071, {address, reply});
    case Cause::Utf8Address: return Filled(2059, {address, reply});
    case Cause::InDoubt: return Filled(2057, {address, reply, messageId});
    case Cause::Broken:
    case Cause::None: break;
  }
  return Filled(2072, {address, reply});
}

// Sends the mail file to every recipient a server takes. For a stamped
// block each transaction is on record before its final dot and after the
// server's 250; the last 250 puts the block's answer on record. A block
// that comes again goes on from its record: the recipients that have the
// mail are left out, and the mail goes under the Message-ID on record.
bool SendOnRecord(SmtpSendRequest& sreq, const KorvMrb* block, const MailConfirmRequest* tracked, std::string* note,
                  const std::string* text, bool* abandoned) {
  static const char* fn = "mdmn_email_sub";
  korv::smtpsend::EachSend each;
  each.text = text;
  MailOnRecord earlier;
  if (block) earlier = AnswerBookMailOnRecord(*block);
  if (!earlier.messageId.empty()) {
    Log("%s:NSTKID=%d goes on from its record: %zu recipients have the mail, %zu may have it. Message-ID %s", fn,
        block->mrb_nstkid, earlier.sent.size(), earlier.inDoubt.size(), earlier.messageId.c_str());
    each.messageId = earlier.messageId;
    each.skip = earlier.sent;
  }
  // The file is this send's own: made from the block, made again after a
  // crash. How many mails are out at once is the service's relay bound.
  each.scratch = true;
  each.ownBound = true;
  // The daemon sends on: one connection to the relay carries mail after mail.
  each.keepOpen = true;
  // The recipients of the transaction at its end; whether the mail was
  // given up there.
  std::vector<std::string> ending;
  bool given = false;
  each.beforeEnd = [&](const std::vector<std::string>& rcpts, const std::string& id) {
    ending = rcpts;
    if (block && !AnswerBookMailSending(*block, rcpts, id))
      Log("%s:the mail of NSTKID=%d is not on record as sending; a restart may send it again under another "
          "Message-ID.", fn, block->mrb_nstkid);
  };
  if (block) {
    // No mail waits for another's answer: each ends its data on its own
    // connection at once. Only a daemon that gave its mails up (the service
    // is gone) writes no dot: the server never has it, the next start sends it.
    each.endWith = [&](const std::function<bool()>& write) {
      if (!Abandoning()) return write();
      given = true;
      if (!AnswerBookMailWithdrawn(*block, ending, each.messageId))
        Log("%s:the mail of NSTKID=%d given up before its end is still on record as sending.", fn,
            block->mrb_nstkid);
      return false;
    };
    each.taken = [&](const std::vector<std::string>& rcpts, const std::string& id, bool last) {
      const auto taken = std::chrono::steady_clock::now();
      bool kept;
      if (last) {
        // Every recipient is settled: the block's answer is this one.
        KorvMrb answer = *block;
        answer.mrb_rcode = KORV_MRB_RC_OK;
        answer.mrb_result = 0;
        answer.mrb_mdnid = tracked ? tracked->mdnID : 0;
        kept = AnswerBookKeep(answer);
      } else {
        kept = AnswerBookMailSent(*block, rcpts, id);
      }
      if (!kept) {
        Log("%s:the mail of NSTKID=%d is not on record as sent; a restart may send it again.", fn, block->mrb_nstkid);
        return;
      }
      // The time a kill could fall between the server's 250 and the record.
      const auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - taken).count();
      Log("%s:NSTKID=%d on record %lld us after the server took the mail.", "AcceptedAnswer", block->mrb_nstkid,
          static_cast<long long>(us));
    };
  }
  const bool sent = korv::smtpsend::MailSendEach(&sreq, each) != 0;
  if (!sent && given && abandoned) *abandoned = true;
  auto among = [](const std::vector<std::string>& list, const std::string& a) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& x) { return korv::text::EqualNoCase(x, a); });
  };
  std::string refused, again, servers;
  std::vector<std::string> doubtful;
  // A server entry that failed before a later one took the mail, once each.
  std::vector<std::pair<std::string, std::string>> failedEntries;
  for (const auto& r : each.recipients) {
    for (const auto& f : r.failedBefore) {
      const std::pair<std::string, std::string> key{f.server, f.why};
      if (std::find(failedEntries.begin(), failedEntries.end(), key) != failedEntries.end()) continue;
      failedEntries.push_back(key);
      servers += Filled(2058, {f.server, f.why});
    }
    if (r.state != SMTP_RCPT_SENT) {
      // Its end went out now, or in an attempt before and no server said
      // either way since: the relay may hold it.
      const bool doubt = r.cause == korv::smtpsend::Cause::InDoubt ||
                         (r.cause != korv::smtpsend::Cause::Refused && among(earlier.inDoubt, r.address));
      if (doubt) doubtful.push_back(r.address);
      refused += NotSentText(doubt ? korv::smtpsend::Cause::InDoubt : r.cause, r.address, r.reply, each.messageId);
      // Its end went out again now under the Message-ID of an end before
      // that got no answer either: the relay may hold it twice, said as
      // for a resend that went.
      if (r.cause == korv::smtpsend::Cause::InDoubt && !r.already &&
          (among(earlier.inDoubt, r.address) || !r.doubt.empty()))
        again += (again.empty() ? "" : ",") + r.address;
      continue;
    }
    // Sent now after an attempt, or a server before, that may have left
    // it at the relay already.
    if (!r.already && (among(earlier.inDoubt, r.address) || !r.doubt.empty()))
      again += (again.empty() ? "" : ",") + r.address;
  }
  if (!again.empty()) {
    Log("%s:NSTKID=%d sent again to [%s] under Message-ID %s: the server may hold it already.", fn,
        block->mrb_nstkid, again.c_str(), each.messageId.c_str());
    again = Filled(2056, {again, each.messageId});
  }
  // A failed attempt keeps the mail in doubt on record: the next one, a
  // retry or a start, sends it under this Message-ID and says so.
  if (!sent && block && !doubtful.empty()) {
    if (AnswerBookMailInDoubt(*block, doubtful, each.messageId))
      Log("%s:NSTKID=%d in doubt at [%s]: the next attempt goes under Message-ID %s.", fn, block->mrb_nstkid,
          doubtful.front().c_str(), each.messageId.c_str());
    else
      Log("%s:the mail of NSTKID=%d is not on record as in doubt; its next attempt may go under another Message-ID.",
          fn, block->mrb_nstkid);
  }
  if (note) *note = refused + again + servers;
  return sent;
}

}  // namespace

int IsConfirmMailbox(const std::string& address) { return KorvIsConfirmMailbox(NetworkDat(), address) ? 1 : 0; }

void NoticeUpdateMailStatus(int request, int id) {
  static const char* fn = "NoticeUpdateMailStatus";
  static std::mutex lock;
  Log("%s:start.", fn);
  {
    std::lock_guard<std::mutex> hold(lock);
    MailConfNotice n{request, id};
    korv::PipeError err;
    // A viewer that is not running must not hold the mail up.
    const auto st = korv::MailslotWrite(MLCF_VIEWER_MAILSLOT,
                                        std::string_view(reinterpret_cast<const char*>(&n), sizeof n), &err, 200);
    if (st == korv::PipeStatus::Ok)
      Log("%s:WriteFile(srv->mailvw mailslot) dwRequest=%d dwID=%d", fn, request, id);
    else if (st == korv::PipeStatus::NotFound)
      Log("%s:CreateFile(srv->mailvw mailslot) error. Code=%d", fn, err.code);
    else
      Log("%s:WriteFile(srv->mailvw mailslot) error. Code=%d", fn, err.code);
  }
  Log("%s:end.", fn);
}

bool IsHeaderField(const std::string& line) {
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) return true;
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return c > ' ' && c < 0x7f; });
}

int mdmn_chk_mailhead(const std::string& path, MailHead& head, int* err) {
  head = MailHead{};
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines, std::string::npos)) {
    if (err) *err = errno;
    return -1;
  }
  for (const auto& l : lines) {
    if (l.empty()) break;
    std::string v;
    if (!head.subject && SubjectValue(l, v)) {
      head.subject = true;
      head.subjectText = Trimmed(v);
    } else if (StartsNoCase(l, "To:")) {
      head.to = true;
    } else if (StartsNoCase(l, "From:")) {
      head.from = true;
      head.fromText = Trimmed(l.substr(5));
    } else if (StartsNoCase(l, "Reply-To:")) {
      head.replyTo = true;
      head.replyToText = Trimmed(l.substr(9));
    }
  }
  return 0;
}

int mdmn_email_affixfile(std::string& out, const std::string& boundary, const std::string& attachments) {
  return mdmn_email_affixfile(out, boundary, SplitPlus(attachments));
}

namespace {
bool WholeFile(const std::string& path, std::string& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}
}  // namespace

bool SameTextFile(const std::string& a0, const std::string& b0) {
  const auto local = [](const std::string& p) {
    return p.find('\\') != std::string::npos ? korv::path::MapWindowsPath(p) : p;
  };
  const std::string a = local(a0), b = local(b0);
  if (a == b) return true;
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  // A copy made for the request (dialcmd -d) holds the same bytes.
  constexpr off_t kMostCompared = 4 << 20;
  if (sa.st_size != sb.st_size || sa.st_size > kMostCompared) return false;
  std::string ta, tb;
  return WholeFile(a, ta) && WholeFile(b, tb) && ta == tb;
}

std::vector<std::string> MailAttachments(const KorNotifyContents& c, const std::string& mailText) {
  static const char* fn = "MailAttachments";
  std::vector<std::string> out;
  const std::vector<std::string> texts = SplitPlus(mailText);
  for (const std::string& f : SplitPlus(MRB_STR(c.MailAtach))) {
    // A monitor that hands its mail text as the agent message too would
    // else send the text a second time.
    if (std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return SameTextFile(f, t); })) {
      Log("%s: %s is the mail text: not attached.", fn, f.c_str());
      continue;
    }
    out.push_back(f);
  }
  const std::string affix = MRB_STR(c.AffixFile);
  if (!affix.empty()) out.push_back(affix);
  return out;
}

int mdmn_email_affixfile(std::string& out, const std::string& boundary, const std::vector<std::string>& attachments,
                         std::vector<std::string>* missing) {
  static const char* fn = "mdmn_email_affixfile";
  const std::string tmp = MakeTempFile("EMP");
  if (tmp.empty()) {
    Log("%s: GetTempFileName() error. %d", fn, errno);
    return -1;
  }
  for (const std::string& path0 : attachments) {
    const std::string path = path0.find('\\') != std::string::npos ? korv::path::MapWindowsPath(path0) : path0;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Log("%s: stat(%s) error. errno=%d", fn, path.c_str(), errno ? errno : EACCES);
      if (missing) missing->push_back(path0);
      continue;
    }
    const size_t sep = path0.find_last_of("\\/");
    const std::string name = sep == std::string::npos ? path0 : path0.substr(sep + 1);
    char type[256] = "application/octet-stream";
    KORGetContentType(name.c_str(), type, sizeof type);
    if (!FileEncodeBase64(path.c_str(), tmp.c_str())) {
      Log("%s: FileEncodeBase64(%s) error. %d %d", fn, path.c_str(), errno, 0);
      if (missing) missing->push_back(path0);
      continue;
    }
    std::vector<std::string> lines;
    if (!ReadTextLines(tmp, lines, 1 << 20)) {
      Log("%s: fopen(%s) error. errno=%d", fn, tmp.c_str(), errno);
      if (missing) missing->push_back(path0);
      continue;
    }
    out += "--" + boundary + "\n";
    std::string ctype = type;
    if (StartsNoCase(ctype, "text/") && ctype.find(';') == std::string::npos) {
      // a text part names its code page, or the reader cannot show it
      std::string bytes;
      if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
      }
      bool ascii = true;
      for (unsigned char c : bytes) ascii = ascii && c < 0x80;
      ctype += ascii ? "; charset=us-ascii" : korv::codec::IsValidUtf8(bytes) ? "; charset=utf-8" : "; charset=Shift_JIS";
    }
    out += Fmt("Content-Type: %s\n", ctype.c_str());
    out += "Content-Transfer-Encoding: base64\n";
    // Header safety: control characters never end the line; a name beyond
    // ASCII goes as an RFC 2231 parameter.
    std::string safe;
    for (char c : name) safe += (c == '\r' || c == '\n' || c == '\t') ? '_' : c;
    out += "Content-Disposition: attachment; " + korv::mail::MimeParameter("filename", safe) + "\n\n";
    for (const auto& l : lines) out += l + "\n";
  }
  out += "--" + boundary + "--\n";
  ::unlink(tmp.c_str());
  return 0;
}

int mdmn_email_sub(const MailAddressSet& addrs, const std::string& files, bool headers,
                   const std::vector<std::string>* attachments, const LetterTransContext& ctx,
                   MailConfirmRequest* conf, KorvMrb* block, std::vector<std::string>* missing,
                   std::string* note) {
  static const char* fn = "mdmn_email_sub";
  Log("%s:start.", fn);
  if (korv::profile::ReadInt(NetworkDat(), "MailServer", "Use", 0) == 0) {
    Log("%s:SMTP Configuration NotUse.", fn);
    return 223;
  }
  // Only a mail with a confirmation has a file: its records read the
  // Message-ID from it and keep a copy of it when it fails. Any other mail
  // is built and sent from memory, with no file made, read, completed and
  // removed on the way of every mail.
  const bool keepFile = conf != nullptr;
  const std::string mailFile = keepFile ? MakeTempFile("EMP") : std::string();
  if (keepFile && mailFile.empty()) return 213;
  FILE* mf = keepFile ? korv::files::OpenStream(mailFile.c_str(), korv::files::Kind::File, "wb") : nullptr;
  if (keepFile && !mf) {
    ::unlink(mailFile.c_str());
    return 213;
  }
  auto dropFile = [&] {
    if (mf) std::fclose(mf);
    mf = nullptr;
    if (keepFile) ::unlink(mailFile.c_str());
  };
  VarSetPtr set = bel_letter_trans_init(ctx);
  if (!set) {
    dropFile();
    return 201;
  }
  if (conf) {
    // The record is made after the set: the value is read when met.
    set->Add("~MailConfirmID~", "", korv::varconv::kVarRoutine,
             [conf](const std::string&) { return std::to_string(conf->mdnID); });
  }
  const std::string toText = JoinAddrs(addrs.to, 1540);
  const bool attach = attachments && !attachments->empty();
  std::string boundary;
  if (attach) {
    const time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    boundary = Fmt("------=_%04d%02d%02d.%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min, tm.tm_sec);
  }
  const std::vector<std::string> list = SplitPlus(files);
  MailHead head;
  // The first file has a header part only when it begins with a header line
  // and an empty line ends the part; otherwise all of it is body text, and
  // the composer ends its own header lines.
  bool fileHasHeader = true;
  if (!list.empty()) {
    std::vector<std::string> first;
    if (ReadTextLines(list[0], first, std::string::npos))
      fileHasHeader = !first.empty() && IsHeaderField(first[0]) && first[0][0] != ' ' && first[0][0] != '\t' &&
                      std::find(first.begin(), first.end(), std::string()) != first.end();
    if (fileHasHeader) mdmn_chk_mailhead(list[0], head, nullptr);
  }
  const bool bccMail = block && block->mrb_type == KORV_MRB_MAIL && block->mrb_addinfo &&
                       block->mrb_notifyinfo.NoToAddrMailHead;
  std::string out;
  std::string fromText = head.fromText, replyToText = head.replyToText;
  // The mail's date is its request's time.
  const bool dated = headers && ctx.time > 0;
  if (headers) {
    if (conf && conf->ConfirmReply) {
      if (!head.from) {
        out += Fmt("From: %s\n", conf->ReplyAddr.c_str());
        fromText = conf->ReplyAddr;
      }
      if (!head.replyTo) {
        out += Fmt("Reply-To: %s\n", conf->ReplyAddr.c_str());
        replyToText = conf->ReplyAddr;
      }
    }
    if (conf && conf->Request_MDN && !Trimmed(conf->ReplyAddr).empty())
      out += Fmt("Disposition-Notification-To: %s\n", conf->ReplyAddr.c_str());
    if (!bccMail) {
      PutAddrs(out, "To", addrs.to);
      PutAddrs(out, "Cc", addrs.cc);
      PutAddrs(out, "Bcc", addrs.bcc);
      PutAddrs(out, "Reply-To", addrs.replyTo);
    }
    // Mails to one person go over several connections at once and reach
    // the mailbox in any order; a reader sorting by date sees them in the
    // order their requests were taken.
    if (dated) out += "Date: " + korv::mail::DateHeaderValue(ctx.time) + "\n";
    if (block && block->mrb_addinfo && block->mrb_notifyinfo.MailPriority != 0) {
      int& pr = block->mrb_notifyinfo.MailPriority;
      if (pr < 1 || pr > 5) pr = 3;
      out += Fmt("X-Priority: %d\n", pr);
      out += Fmt("X-MSMail-Priority: %s\n", pr <= 2 ? "High" : pr == 3 ? "Normal" : "Low");
    }
    if (attach) {
      out += "Content-Type: multipart/mixed;\n";
      out += " boundary=\"" + boundary + "\"\n";
    }
  }
  const std::string subject = Expand(head.subjectText, ctx, set.get(), KORV_VARMODE_HEADER);
  MailConfirmRequest* tracked = conf;
  if (conf && !EntryMailConfirmRec(*conf, replyToText, toText, subject)) tracked = nullptr;
  // The tag of a reply: the low byte of the number, the record and its key.
  std::string tag;
  if (tracked && tracked->ConfirmReply) {
    char key[MLCF_KEY_HEX_SIZE] = {};
    GetMailStatusKey(static_cast<uint32_t>(tracked->mdnID), key, sizeof key);
    tag = Fmt("%%%02x%d-%s%%", tracked->nstkid & 0xff, tracked->mdnID, key);
  }
  int result = 0;
  bool inHeader = true;
  auto endHeader = [&] {
    inHeader = false;
    if (attach) {
      out += "This is multi-part message.\n\n";
      out += "--" + boundary + "\n";
      out += "Content-Type: text/plain; charset=iso-2022-jp\n\n";
    }
    if (tracked && (tracked->ConfirmWeb || (tracked->ConfirmReply && !tracked->ReplyAddr.empty())))
      mdmn_email_conf_block(out, *tracked);
  };
  if (!fileHasHeader) {
    if (!tag.empty())
      out += korv::mail::FoldHeaderLine(Expand("Subject: " + tag, ctx, set.get(), KORV_VARMODE_HEADER), true, "\n") +
             "\n";
    out += "\n";
    endHeader();
  }
  // The mail's recipients are the request's: the address lines written
  // above stand for them, and a message file's own To, Cc or Bcc line
  // would name others (and give the mail a second To). Its own Date line
  // would give the mail a second date.
  const bool ownAddressLines = headers && !bccMail;
  auto ownField = [&](const std::string& line) {
    if (dated && StartsNoCase(line, "Date:")) return true;
    return ownAddressLines && (StartsNoCase(line, "To:") || StartsNoCase(line, "Cc:") || StartsNoCase(line, "Bcc:"));
  };
  bool dropping = false;
  std::string field;  // the header field a line belongs to
  // A header line as it goes: folded to what SMTP carries.
  auto putHeader = [&](const std::string& line) {
    out += korv::mail::FoldHeaderLine(line, korv::mail::IsUnstructuredField(field), "\n");
    out += '\n';
  };
  for (const std::string& file : list) {
    std::vector<std::string> lines;
    // A line is taken whole, however long: the mail folds or encodes it.
    if (!ReadTextLines(file, lines, std::string::npos)) {
      const int e = errno;
      Log("%s:fopen(%s) error.errno=%d", fn, file.c_str(), e);
      result = e == ENOENT ? 220 : 219;
      break;
    }
    for (const std::string& line : lines) {
      std::string v;
      if (inHeader && !line.empty() && line[0] != ' ' && line[0] != '\t') {
        field = line.substr(0, line.find(':'));
        dropping = ownField(line);
        if (dropping)
          Log("%s:the message file's own %s line is left out: the request gives the mail's %s.", fn, field.c_str(),
              StartsNoCase(line, "Date:") ? "date" : "recipients");
      }
      if (inHeader && dropping && !line.empty()) continue;
      if (inHeader && SubjectValue(line, v)) {
        // The file's own blank after the keyword is the header's one blank.
        if (tag.empty()) v.erase(0, std::min(v.find_first_not_of(" \t"), v.size()));
        const std::string text = tag.empty() ? "Subject: " + v : "Subject: " + tag + v;
        field = "Subject";
        putHeader(Expand(text, ctx, set.get(), KORV_VARMODE_HEADER));
        continue;
      }
      if (line.empty()) {
        out += "\n";
        if (inHeader) endHeader();
        continue;
      }
      if (inHeader) putHeader(Expand(line, ctx, set.get(), KORV_VARMODE_HEADER));
      else out += Expand(line, ctx, set.get(), KORV_VARMODE_BODY) + "\n";
    }
  }
  // No message file, or one of header lines only: the header still ends, or
  // the server is handed a mail without a body and the notice is lost.
  if (result == 0 && inHeader) {
    out += "\n";
    if (attach) out += "This is multi-part message.\n\n";
  }
  if (attach && result == 0) mdmn_email_affixfile(out, boundary, *attachments, missing);
  std::string text;
  if (result == 0 && keepFile && !WriteMailText(mf, out)) result = 219;
  if (result == 0 && !keepFile) text = MailTextBytes(out);
  if (mf && std::fclose(mf) != 0 && result == 0) result = 219;
  mf = nullptr;
  set.reset();
  if (result != 0) {
    if (tracked) {
      if (!UpdMailStatus(static_cast<uint32_t>(tracked->mdnID), tracked->nstkid, MLCF_SEND_ERROR, MLCF_KEEP, 0,
                         nullptr))
        Log("%s:UpdMailStatus(mdnid=[%d]) error. Code=%d", fn, tracked->mdnID, errno);
      SaveSendErrMailFile(false, mailFile, *tracked);
      NoticeUpdateMailStatus(1, tracked->mdnID);
    }
    dropFile();
    return result;
  }
  SmtpMailRequest mreq;
  std::memset(&mreq, 0, sizeof mreq);
  mreq.port = 25;
  mreq.mailFile = keepFile ? mailFile.c_str() : nullptr;
  mreq.replyConfirm = (tracked && tracked->ConfirmReply && !tracked->ReplyAddr.empty()) ? 1 : 0;
  // The recipients are the request's, never lines read back from the text;
  // a mail the daemon wrote whole itself (no header lines of ours: the
  // pager's mail) names its own in its To line.
  std::vector<std::string> all = addrs.to;
  if (!bccMail) {
    all.insert(all.end(), addrs.cc.begin(), addrs.cc.end());
    all.insert(all.end(), addrs.bcc.begin(), addrs.bcc.end());
  }
  std::string recipients;
  for (const auto& a : all) recipients += (recipients.empty() ? "" : ",") + a;
  mreq.recipients = headers ? recipients.c_str() : nullptr;
  SmtpSendRequest sreq{&mreq, static_cast<uint32_t>(tracked ? tracked->ConfirmWeb : 0), 0, 0};
  Log("%s:To=[%s] File=[%s]", fn, toText.c_str(), mailFile.c_str());
  bool givenUp = false;
  const bool sent = SendOnRecord(sreq, block, tracked, note, keepFile ? nullptr : &text, &givenUp);
  if (givenUp) {
    // Left, unanswered, to the next start of the service.
    Log("%s:NSTKID=%d given up before its end: the next start sends it.", fn, block ? block->mrb_nstkid : 0);
    dropFile();
    return kMailGivenUp;
  }
  if (!sent) {
    Log("%s:Korv_SMTP_MailSend() error.%d-%d", fn, sreq.result1, static_cast<int>(sreq.result2));
    result = 224;
  }
  if (tracked) {
    if (sent && !RecordSentMessageID(static_cast<uint32_t>(tracked->mdnID), mailFile.c_str()))
      Log("%s:RecordSentMessageID(mdnid=[%d]) error. Code=%u", fn, tracked->mdnID, KorvGetLastError());
    if (!UpdMailStatus(static_cast<uint32_t>(tracked->mdnID), tracked->nstkid,
                       sent ? MLCF_SEND_SENT : MLCF_SEND_ERROR, MLCF_KEEP, 0, nullptr))
      Log("%s:UpdMailStatus(mdnid=[%d]) error. Code=%d", fn, tracked->mdnID, errno);
    SaveSendErrMailFile(!sent, mailFile, *tracked);
    NoticeUpdateMailStatus(1, tracked->mdnID);
  }
  dropFile();
  return result;
}

namespace {

// The reply names the attachments that could not go, then (after a record
// separator) the note of the send; the service writes them beside the
// result. Otherwise its text is empty.
void SetMailNote(KorvMrb& m, const std::vector<std::string>& missing, const std::string& note) {
  std::string names;
  for (const auto& n : missing) names += (names.empty() ? "" : ", ") + n;
  SetMrbText(m, note.empty() ? names : names + '\x1e' + note);
}

// Fills the confirmation wishes of a net from its properties.
void ConfirmFromGroup(const KorGroupProperty& g, MailConfirmRequest& c) {
  c.ConfirmReply = g.ConfirmReply;
  c.ConfirmWeb = g.ConfirmWeb;
  if (g.ConfirmReply) {
    if (IsConfirmMailbox(g.ReplyAddr)) c.ReplyAddr = g.ReplyAddr;
    c.Request_MDN = g.Request_MDN;
    c.ReplyRequestMsgType = g.ReplyRequestMsgType;
    c.ReplyRequestMsg = g.ReplyRequestMsg;
  }
  if (g.ConfirmWeb) {
    c.WebRequestMsgType = g.WebRequestMsgType;
    c.WebRequestMsg = g.WebRequestMsg;
  }
}

int mdmn_thd_email(MrbPtr block) {
  static const char* fn = "mdmn_thd_email";
  KorvMrb& m = *block;
  Log("%s: start. NSTKID=<%d>", fn, m.mrb_nstkid);
  if (IniInt("ROOT\\Setting\\NIFTY", "UseSendMail", 0) != 0) {
    // Mail goes through the pager network's mail service, which needs a
    // line; with one, this worker runs inline on the request in dm_mrb.
    if (Dm().dm_portno != 0) return mdmn_nifty();
    m.mrb_dialerr = 0;
    mdmn_thd_tel_errp(0, m, 217);
    return -1;
  }
  MailAddressSet addrs;
  std::string files = CustomFile("LetterMail");
  std::vector<std::string> attachments;
  MailConfirmRequest conf;
  bool wanted = false;
  bool groupConfirm = false;
  bool haveUser = false;
  KorUserProperty user;
  std::memset(&user, 0, sizeof user);
  std::string userKey;
  std::string lookedUp;  // the name the user record was found by
  const bool direct = m.mrb_direct != 0;
  if (direct) {
    if (m.mrb_ns_status == KORV_MRB_DEST_INDIRECT) {
      const std::string name = MRB_STR(m.mrb_dest.indirect.UserId);
      lookedUp = name;
      if (!KORGetUserProperty(name.c_str(), &user)) {
        Log("%s:KORGetUserProperty() error.%d", fn, errno);
        mdmn_thd_tel_errp(0, m, 213);
        return -1;
      }
      haveUser = true;
      const int sel = m.mrb_dest.indirect.MediaIndex;
      for (int i = 0; i < 3; ++i) {
        if (sel >= 0 && sel <= 2 && i != sel) continue;
        if (user.MailAddress[i][0]) addrs.to.push_back(user.MailAddress[i]);
      }
    } else {
      const std::string addr = MRB_STR(m.mrb_dest.direct.u.Mail.Addr);
      if (!addr.empty()) addrs.to.push_back(addr);
    }
  } else {
    KorGroupProperty g;
    std::memset(&g, 0, sizeof g);
    const std::string gid = GroupIdOf(m), nid = NetIdOf(m);
    if (!KORGetGroupProperty(gid.c_str(), nid.c_str(), &g)) {
      Log("%s:KORGetGroupProperty() error.%d", fn, errno);
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    KorGroupEntry e;
    std::memset(&e, 0, sizeof e);
    if (!KORGetGroupEntryN(gid.c_str(), nid.c_str(), m.mrb_entryno, &e)) {
      Log("%s:KORGetGroupEntryN() error.%d", fn, errno);
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    if (e.Kind != KOR_GRPKIND_MAIL) {
      Log("%s:GrpEntryNo is Invalid. No=%d Media=%d", fn, m.mrb_entryno, e.Kind);
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    lookedUp = e.Dest;
    if (!KORGetUserProperty(e.Dest, &user)) {
      Log("%s:KORGetUserProperty() error.%d", fn, errno);
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    haveUser = true;
    userKey = user.UserName;
    for (int i = 0; i < 3; ++i)
      if (user.MailAddress[i][0]) addrs.to.push_back(user.MailAddress[i]);
    if (g.MailFile[0]) files = g.MailFile;
    if (g.UseMailConfirm) {
      wanted = groupConfirm = true;
      ConfirmFromGroup(g, conf);
    }
  }
  if (m.mrb_addinfo) {
    const KorNotifyContents& c = m.mrb_notifyinfo;
    const std::string mailFile = MRB_STR(c.MailFile);
    const std::string replyAddr = MRB_STR(c.MailConfirmAddr);
    if (!mailFile.empty()) files = mailFile;
    attachments = MailAttachments(c, files);
    if (c.MailConfirm == 1) {
      wanted = c.MailConfirmWeb || !replyAddr.empty();
      if (!replyAddr.empty()) {
        conf.ConfirmReply = 1;
        if (direct || !groupConfirm) conf.Request_MDN = 1;
      }
    } else if (c.MailConfirm == 2) {
      wanted = false;
    }
    // The address goes into header lines: one with a line break is no address.
    if (wanted && !replyAddr.empty() && replyAddr.find_first_of("\r\n") == std::string::npos &&
        IsConfirmMailbox(replyAddr))
      conf.ReplyAddr = replyAddr;
    if (c.MailConfirmWeb) conf.ConfirmWeb = 1;
    conf.notifyIdText = MRB_STR(c.NotifyId);
  }
  if (conf.ConfirmReply && conf.ReplyAddr.empty()) conf.ConfirmReply = 0;
  if (conf.ConfirmWeb &&
      korv::profile::GetString(NetworkDat(), "Mail_Confirm", "Web_DomainName", "", 513).text.empty())
    conf.ConfirmWeb = 0;
  if (!conf.ConfirmReply && !conf.ConfirmWeb) wanted = false;
  if (wanted) {
    conf.nstkid = m.mrb_nstkid;
    if (!direct) {
      conf.groupId = GroupIdOf(m);
      conf.netId = NetIdOf(m);
    }
    if (haveUser) conf.userName = user.UserName;
    int stored = 0;
    if (KORGetMailInfo(m.mrb_nstkid, direct ? "" : userKey.c_str(), &stored) && stored > 0) conf.mdnID = stored;
  }
  LetterTransContext ctx = ContextOf(m, "\n");
  if (haveUser) {
    ctx.userName = WholeUserName(user.UserName, lookedUp);
    ctx.userExplanation = user.Explanation;
  }
  int rc = 0;
  std::vector<std::string> missing;
  std::string note;
  if (!addrs.to.empty()) {
    rc = mdmn_email_sub(addrs, files, true, attachments.empty() ? nullptr : &attachments, ctx,
                        wanted ? &conf : nullptr, &m, &missing, &note);
    m.mrb_mdnid = wanted ? conf.mdnID : 0;
  }
  if (rc == kMailGivenUp) {
    Log("%s: ended unanswered. NSTKID=<%d>", fn, m.mrb_nstkid);
    return -1;
  }
  SetMailNote(m, missing, note);
  if (rc == 0) {
    m.mrb_rcode = KORV_MRB_RC_OK;
    m.mrb_result = 0;
  } else {
    m.mrb_rcode = KORV_MRB_RC_FAIL;
    m.mrb_result = (rc == 219 || rc == 220 || rc == 223) ? rc : 209;
  }
  WriteWorkerResult(m, fn);
  Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
  return rc == 0 ? 0 : -1;
}

// One list of a mail group: plain addresses and the addresses of users who
// are on duty now (when their calendar is checked).
std::vector<std::string> GetMailGroupAddrListSub(const KorGrpAddressList& list, const KorGroupEntry& e,
                                                 const struct tm& now, bool calCheck) {
  static const char* fn = "GetMailGroupAddrListSub";
  std::vector<std::string> out;
  for (int i = 0; i < list.Count; ++i) {
    const KorGrpAddressee& a = list.Items[i];
    if (a.Kind == 1) {
      if (a.Text[0]) out.push_back(a.Text);
      continue;
    }
    KorUserProperty user;
    std::memset(&user, 0, sizeof user);
    if (!KORGetUserProperty(a.Text, &user)) {
      Log("%s:KORGetUserProperty(%s) error.(%d)", fn, a.Text, errno);
      break;
    }
    if (calCheck && a.Index) {
      int dayKind = 0, notify = 0;
      if (!isKORWeekDay(e.GroupId, e.NetId, a.Text, &now, &dayKind)) {
        Log("%s:isKORWeekDay(%s) error.(%d)", fn, a.Text, errno);
        break;
      }
      if (!isKORNotifyOfTime(e.GroupId, e.NetId, a.Text, &now, dayKind, 2, 0, &notify)) {
        Log("%s:isKORTimeOfNotify(%s) error.(%d)", fn, a.Text, errno);
        break;
      }
      if (!notify) continue;
    }
    for (int k = 0; k < 3; ++k) {
      if (a.Number >= 1 && a.Number <= 3 && k != a.Number - 1) continue;
      if (user.MailAddress[k][0]) out.push_back(user.MailAddress[k]);
    }
  }
  return out;
}

int mdmn_thd_sysmailgrp(MrbPtr block) {
  static const char* fn = "mdmn_thd_sysmailgrp";
  KorvMrb& m = *block;
  Log("%s: start. NSTKID=<%d>", fn, m.mrb_nstkid);
  if (m.mrb_direct) {
    Log("%s: not support direct notify.", fn);
    m.mrb_dialerr = 0;
    mdmn_thd_tel_errp(0, m, 213);
    return -1;
  }
  const std::string gid = GroupIdOf(m), nid = NetIdOf(m);
  KorGroupProperty g;
  std::memset(&g, 0, sizeof g);
  if (!KORGetGroupProperty(gid.c_str(), nid.c_str(), &g)) {
    Log("%s:KORGetGroupProperty() error.%d", fn, errno);
    m.mrb_dialerr = 0;
    mdmn_thd_tel_errp(0, m, 213);
    return -1;
  }
  KorGroupEntry e;
  std::memset(&e, 0, sizeof e);
  if (!KORGetGroupEntryN_Full(gid.c_str(), nid.c_str(), m.mrb_entryno, &e)) {
    Log("%s:KORGetGroupEntryN_Full() error.%d", fn, errno);
    m.mrb_dialerr = 0;
    mdmn_thd_tel_errp(0, m, 213);
    return -1;
  }
  struct Free {
    KorGroupEntry* e;
    ~Free() { KORFreeGroupEntryN(e); }
  } release{&e};
  if (e.Kind != KOR_GRPKIND_MAILGROUP) {
    Log("%s:GrpEntryNo is Invalid. No=%d Media=%d", fn, m.mrb_entryno, e.Kind);
    m.mrb_dialerr = 0;
    mdmn_thd_tel_errp(0, m, 213);
    return -1;
  }
  const bool calCheck = !(m.mrb_addinfo && m.mrb_notifyinfo.NotUseSch);
  const time_t t = std::time(nullptr);
  struct tm now {};
  localtime_r(&t, &now);
  MailAddressSet addrs;
  const KorGrpMailGroup& mg = e.u.MailGroup;
  addrs.to = GetMailGroupAddrListSub(mg.To, e, now, calCheck);
  addrs.cc = GetMailGroupAddrListSub(mg.Cc, e, now, calCheck);
  addrs.bcc = GetMailGroupAddrListSub(mg.Bcc, e, now, calCheck);
  addrs.replyTo = GetMailGroupAddrListSub(mg.ReplyTo, e, now, calCheck);
  LetterTransContext ctx = ContextOf(m, "\n");
  std::string files = g.MailFile[0] ? std::string(g.MailFile) : CustomFile("LetterMail");
  std::vector<std::string> attachments;
  if (m.mrb_addinfo) {
    const std::string mailFile = MRB_STR(m.mrb_notifyinfo.MailFile);
    if (!mailFile.empty()) files = mailFile;
    attachments = MailAttachments(m.mrb_notifyinfo, files);
  }
  int rc = 0;
  std::vector<std::string> missing;
  std::string note;
  if (!addrs.to.empty() || !addrs.cc.empty() || !addrs.bcc.empty())
    rc = mdmn_email_sub(addrs, files, true, attachments.empty() ? nullptr : &attachments, ctx, nullptr, &m,
                        &missing, &note);
  if (rc == kMailGivenUp) {
    Log("%s: ended unanswered. NSTKID=<%d>", fn, m.mrb_nstkid);
    return 0;
  }
  SetMailNote(m, missing, note);
  m.mrb_rcode = rc == 0 ? KORV_MRB_RC_OK : KORV_MRB_RC_FAIL;
  m.mrb_result = rc == 0 ? 0 : 230;
  WriteWorkerResult(m, fn);
  Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
  return 0;
}

}  // namespace

int mdmn_sysmailgrp() {
  static const char* fn = "mdmn_sysmailgrp";
  if (Dm().dm_portno != 0) {
    // Mail groups are the daemon without a line's: answered, never lost.
    Log("%s:mail group on a daemon with a line.", fn);
    mdmn_answer(KORV_MRB_RES_UNKNOWN_TYPE, fn);
    return 0;
  }
  return StartWorker(fn, "mdmn_thd_sysmailgrp", mdmn_thd_sysmailgrp, false);
}

int mdmn_email() {
  return StartWorker("mdmn_email", "mdmn_thd_email", mdmn_thd_email, true);
}

}  // namespace korv::linedaemon
