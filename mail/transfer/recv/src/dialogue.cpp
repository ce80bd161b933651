// The SMTP dialogue of one connection: replies, the mail file with its
// envelope block, copies for the mail-monitor accounts, public log lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "korv/filemode.h"
#include "korv/path.h"
#include "mailxfer/boxfile.h"
#include "mailxfer/texts.h"
#include "smtprecv/receiver.h"

namespace korv::mxfer::recv {

namespace fs = std::filesystem;

namespace {

// Serves one SMTP connection and stores each accepted mail as a file that starts with its envelope
// block. TRecv hands the connection to a Session, whose Run locks and opens a temporary file,
// sends the banner and then reads line by line: outside data a line goes to Command, inside data
// it is checked and written. The closing dot leads to EndOfData and then NextFile, or to
// RefuseData, which reuses the same file. A result_ other than kOk stops the loop, and End then
// cleans up, answers and logs.
constexpr size_t kLineMax = 8200;
// A command line with its CR LF is at most 1,029 octets: "HELO ", the
// longest domain kept, CR LF.
constexpr size_t kCommandMax = 1027;
// "HELO " and 1022 octets make 5 + 1022 = 1027, which is kCommandMax; the two limits have to
// change together.
constexpr size_t kHeloMax = 1022;
constexpr size_t kSenderMax = 255;
constexpr size_t kRecipientMax = 511;

// Result codes of a connection.
enum Result {
  // These numbers leave the program: TRecv returns them and the 1931-E lines of the public log end
  // with them, so existing values must keep their meaning.
  kOk = 0,
  kNoRecord = 1,
  kMutexFailed = 2,
  kOpenFailed = 3,
  kSendFailed = 4,
  kSendShort = 5,
  kNoMemory = 6,
  kReadFailed = 7,
  kWriteFailed = 8,
  // a mail refused at its end, the session going on
  kTooLarge = 9,
  kNulInData = 10,
  kLineTooLong = 11,
};

// RFC 5321 4.5.3.1.6: a text line of at most 1,000 octets with its CR LF.
// A relay that holds to it refuses a longer one at the end of the mail,
// when the sender here has long been told 250: such a mail is refused
// here, where the sender still hears it.
constexpr size_t kDataLineMax = 998;

const char* const kMe = "TRecv";

// The temporary name stays in the folder of the final one, so Finish can publish the mail by a
// rename within one folder.
std::string TempPathOf(const std::string& path) {
  return path.substr(0, path.size() - FileName(path).size()) + BaseName(path) + ".tmp";
}

// Owns the connection record. The settings, socket and log references point to things reached
// through it, so the record is released as the very last step of Run.
class Session {
 public:
  // Members are initialised in the order of their declaration, not of this list: c_ must stay
  // declared before s_ and sock_, which are read through it.
  explicit Session(std::unique_ptr<ConnectionRecord> c)
      : c_(std::move(c)), s_(*c_->settings), sock_(*c_->sock), dbg_(&s_.DebugLog), cmd_(&s_.CommandLog) {}

  int Run();

 private:
  // ---- the mail file --------------------------------------------------------
  bool TakeMutex() {
    std::string name;
    if (!MailMutexName(c_->path, name)) return false;
    c_->mailMutex = CreateGlobalMutex(false, name);
    if (!c_->mailMutex) return false;
    // The wait is bounded by the settings, so a mail name held elsewhere fails the session instead
    // of blocking it for good.
    uint32_t w = KorvWaitForSingleObject(c_->mailMutex.get(), static_cast<uint32_t>(s_.RecvWaitTimeSockMutex));
    // An abandoned mutex counts as taken: its holder ended without releasing it, and OpenFile
    // empties the file anyway.
    if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) {
      c_->mailMutex.reset();
      return false;
    }
    c_->mutexHeld = true;
    return true;
  }
  // Can be called again without harm: the flag and the handle are cleared, and a mutex that was
  // not obtained is not released.
  void ReleaseMutex() {
    if (c_->mailMutex && c_->mutexHeld) KorvReleaseMutex(c_->mailMutex.get());
    c_->mutexHeld = false;
    c_->mailMutex.reset();
  }
  // Opens the current mail file (its temporary name) empty.
  bool OpenFile() {
    CloseFile();
    c_->mailFd = korv::files::OpenOrCreate(TempPathOf(c_->path).c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
    // Text of a reset or refused mail may still be buffered; left here, it would become the start
    // of the next mail.
    buffer_.clear();
    written_ = 0;
    return c_->mailFd >= 0;
  }
  void CloseFile() {
    if (c_->mailFd >= 0) ::close(c_->mailFd);
    c_->mailFd = -1;
  }
  // True may mean no more than buffered: below 65536 bytes nothing reaches the file, so a disk
  // error can surface at a later line or in Finish.
  bool Write(std::string_view data) {
    buffer_.append(data);
    written_ += data.size();
    return buffer_.size() < 65536 || Flush();
  }
  // A write may take just a part, so the loop goes on from the offset; an interrupted one is
  // repeated. Zero bytes written counts as failure, which also keeps the loop from running
  // forever.
  bool Flush() {
    size_t off = 0;
    while (off < buffer_.size()) {
      ssize_t n = ::write(c_->mailFd, buffer_.data() + off, buffer_.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        LogPrintf(dbg_, "%s :WriteFile() Failed. ErrCode=%d. [%s]", kMe, errno, c_->path.c_str());
        return false;
      }
      off += static_cast<size_t>(n);
    }
    buffer_.clear();
    return true;
  }
  // The finished mail: synced, named ".eml", its folder synced.
  bool Finish() {
    // The order matters: contents are written and synced before the rename, so a crash cannot
    // leave an ".eml" name on a mail whose data never reached the disk.
    if (!Flush()) return false;
    if (!SyncFile(c_->mailFd)) {
      LogPrintf(dbg_, "%s :FlushFileBuffers() Failed. ErrCode=%d. [%s]", kMe, errno, c_->path.c_str());
      return false;
    }
    CloseFile();
    if (!DurableRename(TempPathOf(c_->path), c_->path)) {
      LogPrintf(dbg_, "%s :MoveFile() Failed. ErrCode=%d. [%s]", kMe, errno, c_->path.c_str());
      return false;
    }
    return true;
  }
  // Names the next mail file and takes it: 0 or a result code.
  int NextFile() {
    // The finished mail's mutex is held until here, past its 250 reply, and must go before the
    // name changes, since the record has room for one mutex.
    ReleaseMutex();
    // Once the session has stored a fragment, the following files are named after the first one
    // and the count so far, even if the next mail turns out to be no fragment.
    if (partialCount_ > 0) {
      MakePartialFileName(c_->folder, c_->path, c_->name, firstFragment_, partialCount_);
    } else if (!MakeMailFileName(c_->folder, c_->path, c_->name)) {
      return kMutexFailed;
    }
    if (!TakeMutex()) return kMutexFailed;
    if (!OpenFile()) return kOpenFailed;
    return kOk;
  }

  // ---- replies --------------------------------------------------------------
  int Send(const std::string& reply) {
    std::string line = reply + "\r\n";
    size_t sent = 0;
    int r = SOCK_SendData(sock_, line.data(), line.size(), sent);
    // Logged before the result is looked at, so the command log also shows a reply that could not
    // be sent.
    LogPrintf(cmd_, "[S]%s", reply.c_str());
    if (r != 1) return kSendFailed;
    if (sent != line.size()) return kSendShort;
    return kOk;
  }

  // Clears what belongs to one mail. The HELO name, the fragment count and the start time belong
  // to the session and stay. The file is not touched: a caller that drops a mail must also call
  // OpenFile.
  void ResetMail() {
    sender_.clear();
    recipients_.clear();
    lastRecipient_.clear();
    msgIdLine_.clear();
    partialMail_ = false;
    dataBytes_ = 0;
    tooLarge_ = nulInData_ = lineTooLong_ = false;
    lineBytes_ = 0;
  }
  int RefuseData();

  std::string Command(const std::string& line);
  int EndOfData();
  void CopyToMailMonitors();
  void CopyFragmentToMailMonitors();
  bool WriteCopy(const std::string& target, const std::string& recipient);
  void End();

  std::unique_ptr<ConnectionRecord> c_;
  const MailTransferSettings& s_;
  SocketBlock& sock_;
  const LogTarget* dbg_;
  const LogTarget* cmd_;
  std::string buffer_;
  size_t written_ = 0;

  std::string helo_, sender_, lastRecipient_;
  StringList recipients_;
  bool dataMode_ = false;
  bool lineComplete_ = true;  // the previous data line was complete
  bool afterCrLf_ = true;     // ... and ended with CR LF
  bool noop_ = false, quit_ = false;
  bool partialMail_ = false;
  // Fragments taken in this session, less refused ones; it names the next file, and End records it
  // as the total.
  int partialCount_ = 0;
  std::string firstFragment_;     // path of the first fragment
  StringList publishAtEnd_;       // copies of the first fragment, ".tmp"
  std::string msgIdLine_;
  // Set once for the session, so the seconds in the public log count from its start, not from the
  // mail's.
  uint32_t start_ = NowSeconds();
  // The loop runs while this is kOk. End may still replace the code if its own 451 reply cannot be
  // sent.
  int result_ = kOk;
  bool storedSinceCommand_ = false;
  long long dataBytes_ = 0;  // of the mail's data as sent, line ends counted
  bool tooLarge_ = false, nulInData_ = false, lineTooLong_ = false;
  size_t lineBytes_ = 0;  // of the data line being read, its end excluded
};

// Returns the reply without sending it; Run sends it before the next read. When a write fails here
// result_ is set, the loop ends, and the client gets End's 451 instead of the reply returned.
std::string Session::Command(const std::string& line) {
  // Four characters in any case decide, so "quit now" is a QUIT, while a shorter word matches
  // nothing and ends at the 500 reply.
  const std::string verb = LowerAscii(line.substr(0, 4));
  if (verb == "ehlo") return "502 Command not implemented.";
  if (verb == "helo") {
    size_t sp = line.find(' ');
    helo_ = sp == std::string::npos ? std::string() : line.substr(sp + 1, kHeloMax);
    return "250 OK.";
  }
  if (verb == "mail") {
    if (!sender_.empty()) return "503 Bad sequence of commands. MAIL already received.";
    if (!StartsNoCase(line, "MAIL FROM:")) return "501 Syntax error in parameter. \"MAIL\"";
    // "MAIL FROM:" is 10 characters long, so a line of that length carries no address; for "RCPT
    // TO:" the figure is 8.
    if (line.size() <= 10) return "501 Syntax error in parameter. \"FROM\"";
    std::string addr = ExtractMailAddress(line);
    if (addr.size() > kSenderMax) return "501 Syntax error in parameter.";
    // The test for a missing "@" comes first and also catches an empty address, so front() and
    // back() are not called on an empty string. It also keeps sender_ non-empty after MAIL, which
    // the sequence checks rely on.
    if (addr.find('@') == std::string::npos || addr.front() == '@' || addr.back() == '@')
      return "553 Requested action not taken ";
    sender_ = addr;
    recipients_.clear();
    // Opens the envelope block in the file. RCPT appends its lines to it and DATA closes it with
    // kMtaEnd; CopyToMailMonitors later reads the recipients from between these markers.
    std::string head;
    head += std::string(kMtaStart) + "\n";
    head += std::string(kFromDomain) + helo_ + "\n";
    head += std::string(kFromIpAddr) + sock_.peerAddr + "\n";
    msgIdLine_ = MakeMsgIdLine(c_->path, c_->port);
    head += msgIdLine_;
    head += std::string(kDateKey) + FormatMailDate() + "\n";
    head += line + "\n";
    if (!Write(head)) result_ = kWriteFailed;
    return "250 OK. Sender received!!";
  }
  if (verb == "rcpt") {
    if (sender_.empty()) return "503 Bad sequence of commands. Need MAIL before RCPT.";
    if (!StartsNoCase(line, "RCPT TO:")) return "501 Syntax error in parameter. \"RCPT\"";
    if (line.size() <= 8) return "501 Syntax error in parameter. \"TO\"";
    std::string addr = ExtractMailAddress(line);
    if (addr.size() > kRecipientMax) return "501 Syntax error in parameter.";
    size_t at = addr.rfind('@');
    if (at == std::string::npos || at + 1 >= addr.size() || (at > 0 && (addr[at - 1] == ':' || addr[at - 1] == ',')))
      return "550 Requested action not taken: incorrect mail address ";
    // Checked before adding: with a limit of 100, the 101st recipient gets the 452, while the
    // first 100 stay valid and DATA can follow.
    if (recipients_.size() >= static_cast<size_t>(s_.MaxRecipients)) {
      LogPrintf(dbg_, "%s :Too many recipients (%d at most). Client[%s] From[%s] To[%s]", kMe, s_.MaxRecipients,
                sock_.peerAddr.c_str(), sender_.c_str(), addr.c_str());
      return "452 4.5.3 Too many recipients";
    }
    // The dialogue offers no authentication, so the sender is passed as not authenticated and the
    // client's address or the recipient has to decide.
    if (c_->portRecord->relay && !c_->portRecord->relay->Allowed(sock_.peerAddr, false, addr)) {
      LogPrintf(dbg_, "%s :Relaying denied. Client[%s] From[%s] To[%s]", kMe, sock_.peerAddr.c_str(),
                sender_.c_str(), addr.c_str());
      return "550 Requested action not taken: relaying denied";
    }
    recipients_.push_back(addr);
    lastRecipient_ = addr;
    if (!Write(line + "\n")) result_ = kWriteFailed;
    return "250 OK. Recipient received!!";
  }
  if (verb == "data") {
    if (sender_.empty()) return "503 Bad sequence of commands. Need MAIL before DATA.";
    if (recipients_.empty()) return "503 Bad sequence of commands. Need RCPT before DATA.";
    if (!Write(std::string(kMtaEnd) + "\n")) result_ = kWriteFailed;
    dataMode_ = true;
    // The state starts as if a full line with CR LF had just passed, so a lone dot as the first
    // data line ends an empty mail.
    lineComplete_ = true;
    afterCrLf_ = true;
    return "354 Start mail input; end with <CRLF>.<CRLF>";
  }
  if (verb == "rset") {
    ResetMail();
    // MAIL and RCPT have already written to the file, so it has to start empty again; its name and
    // mutex are kept.
    if (!OpenFile()) result_ = kOpenFailed;
    return "250 OK.";
  }
  if (verb == "noop") {
    noop_ = true;
    return "250 OK.";
  }
  if (verb == "quit") {
    quit_ = true;
    return "221 Service closing transmission channel.";
  }
  if (verb == "vrfy") return "550 Requested action not taken: incorrect mail address";
  for (const char* v : {"expn", "help", "send", "soml", "saml", "turn"})
    if (verb == v) return "502 Command not implemented.";
  return "500 Syntax error, command unrecognized.";
}

// Reads the mail under its final name, so Finish must have run. The copy is the whole mail plus a
// block naming the one recipient it is for; a copy that fails on the way is removed.
bool Session::WriteCopy(const std::string& target, const std::string& recipient) {
  std::string data;
  {
    std::ifstream in(c_->path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), {});
  }
  data += std::string(kAddrBlockOpen) + "\n";
  data += std::string(kMailAddrKey) + "=" + recipient + "\n";
  data += std::string(kAddrBlockClose) + "\n";
  int fd = korv::files::OpenOrCreate(target.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  // The call stands before "&& ok", so the file is still synced, and closed below, after a failed
  // write.
  ok = SyncFile(fd) && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(target.c_str());
  return ok;
}

// Makes one copy for each pair of a stored recipient and a monitor entry that matches it. Copies
// are written as ".tmp" and recorded with the mail first, and renamed to ".txt" after that, so a
// reader of ".txt" files meets no half-made set. Copies of a first fragment wait in publishAtEnd_
// until End.
void Session::CopyToMailMonitors() {
  static const char* const kTag = "TChek";
  const MailTransferContext& ctx = s_.Context;
  if (ctx.SaveMail.empty() || ctx.MailMonAccounts.empty()) return;
  const bool fragment = partialMail_;
  // the recipients as stored
  StringList rcpts;
  {
    std::ifstream in(c_->path, std::ios::binary);
    std::string line;
    bool inBlock = false;
    while (std::getline(in, line)) {
      if (line.size() > 4095) line.resize(4095);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == kMtaStart) inBlock = true;
      else if (line == kMtaEnd) break;
      else if (inBlock && StartsNoCase(line, kRcptTo)) rcpts.push_back(ExtractMailAddress(line));
    }
  }
  const std::string base = BaseName(c_->path);
  int total = 0;
  StringList made;
  for (const std::string& entry : ctx.MailMonAccounts) {
    size_t sp = entry.find(' ');
    // An entry is an account, a space and an address pattern; one without a space is passed over.
    if (sp == std::string::npos) continue;
    std::string account = entry.substr(0, sp);
    std::string pattern = entry.substr(sp + 1);
    // The account becomes part of a file name, so one that does not fit there is skipped.
    if (!path::IsSafeFileName(account)) continue;
    int k = 0;
    for (const std::string& r : rcpts) {
      if (!EqualNoCase(r, pattern) && !TAddr(r, pattern, dbg_)) continue;
      // k counts the matches of this entry: account "mon" on port 25 gives "ML_mon_25_0", then
      // "ML_mon_25_1".
      const std::string stem = "ML_" + account + "_" + std::to_string(c_->port) + "_" + std::to_string(k);
      const std::string tmp = JoinPath(ctx.SaveMail, stem + "_" + base + (fragment ? "_00.tmp" : "_0.tmp"));
      if (!WriteCopy(tmp, r)) {
        LogPrintf(dbg_, "%s :Copy Failed. ErrCode=%d. [%s]", kTag, errno, tmp.c_str());
        continue;
      }
      // The number rises only after a successful copy, so the records run from 0 to total - 1
      // without gaps, as CopyFragmentToMailMonitors reads them.
      MwRecordWriteString(c_->path, "CopyNwInfo_" + std::to_string(total), stem + "," + r, ctx);
      ++total;
      ++k;
      made.push_back(tmp);
    }
  }
  if (total == 0) return;
  MwRecordWriteInt(c_->path, "CopyNwTotalCnt", total, ctx);
  if (s_.BackupMailByMw) {
    CopyThenRename(c_->path, JoinPath(JoinPath(s_.BackupFolder, std::to_string(c_->port)), c_->name), kTag, dbg_);
  }
  for (const std::string& tmp : made) {
    if (fragment) {
      publishAtEnd_.push_back(tmp);
      continue;
    }
    // Exactly the four characters of ".tmp" are replaced, so the names built above must keep that
    // ending.
    const std::string txt = tmp.substr(0, tmp.size() - 4) + ".txt";
    if (!DurableRename(tmp, txt)) {
      LogPrintf(dbg_, "%s :rename() Failed. ErrCode=%d. [%s]", kTag, errno, tmp.c_str());
      ::unlink(tmp.c_str());
    }
  }
}

// A later fragment is not matched against the accounts again: it repeats the copies recorded for
// the first fragment, with the same stems and recipients. If that one had none, the total is 0 and
// nothing happens.
void Session::CopyFragmentToMailMonitors() {
  static const char* const kTag = "TChek";
  const MailTransferContext& ctx = s_.Context;
  const int total = MwRecordReadInt(firstFragment_, "CopyNwTotalCnt", 0, ctx);
  const std::string base = BaseName(c_->path);
  int made = 0;
  for (int i = 0; i < total; ++i) {
    std::string info = MwRecordReadString(firstFragment_, "CopyNwInfo_" + std::to_string(i), "", 1024, ctx);
    size_t comma = info.find(',');
    // Split at the first comma, so a comma inside the recipient stays in the recipient.
    if (comma == std::string::npos) continue;
    const std::string stem = info.substr(0, comma);
    const std::string rcpt = info.substr(comma + 1);
    if (!path::IsSafeFileName(stem)) continue;
    const std::string tmp = JoinPath(c_->folder, stem + "_" + base + "_00.tmp");
    if (!WriteCopy(tmp, rcpt)) {
      LogPrintf(dbg_, "%s :Copy Failed. ErrCode=%d. [%s]", kTag, errno, tmp.c_str());
      continue;
    }
    MwRecordWriteString(c_->path, "CopyNwInfo_" + std::to_string(i), info, ctx);
    ++made;
  }
  if (made > 0) MwRecordWriteInt(c_->path, "CopyNwTotalCnt", made, ctx);
}

// The end of a mail that is not taken: its file starts again empty, the
// client is told why, and each recipient gets its public line.
int Session::RefuseData() {
  // Taken before ResetMail clears the flags. If several apply, size wins over NUL and NUL over
  // line length; the log line, the code and the reply follow the same order.
  const int why = tooLarge_ ? kTooLarge : nulInData_ ? kNulInData : kLineTooLong;
  // Drops the first six characters and the last one: a line of 20 gives an id of 13, and one of 7
  // or fewer gives an empty id.
  const std::string msgId = msgIdLine_.size() > 7 ? msgIdLine_.substr(6, msgIdLine_.size() - 7) : std::string();
  const int secs = static_cast<int>(NowSeconds() - start_);
  if (tooLarge_)
    LogPrintf(dbg_, "%s :Mail refused: over %lld bytes. Client[%s] From[%s]", kMe, s_.MaxMailSize,
              sock_.peerAddr.c_str(), sender_.c_str());
  else if (nulInData_)
    LogPrintf(dbg_, "%s :Mail refused: NUL character in its data. Client[%s] From[%s]", kMe, sock_.peerAddr.c_str(),
              sender_.c_str());
  else
    LogPrintf(dbg_, "%s :Mail refused: a data line over %zu octets with its line end. Client[%s] From[%s]", kMe,
              kDataLineMax + 2, sock_.peerAddr.c_str(), sender_.c_str());
  for (const std::string& r : recipients_)
    LogPrintf(&s_.PublicLog, "1931-E ×,%s,%s,%s,%d,%d,%s,%d", r.c_str(), sender_.c_str(), sock_.peerAddr.c_str(),
              c_->port, secs, msgId.c_str(), why);
  // Takes the refused fragment out of the count. From 2 to 1 the first fragment stays known; from
  // 1 to 0 its path is forgotten too, so later mails are not named after a file that was never
  // stored.
  if (partialMail_ && partialCount_ > 0 && --partialCount_ == 0) firstFragment_.clear();
  ResetMail();
  dataMode_ = false;
  if (!OpenFile()) return kOpenFailed;
  return Send(why == kTooLarge     ? "552 5.3.4 Message size exceeds fixed maximum message size"
              : why == kNulInData ? "554 5.6.0 Message refused: NUL character in its data"
                                  : "554 5.6.0 Message refused: a line of its data is longer than 1000 octets");
}

// Stores the mail before anything else, since the copies and the backup read it under its final
// name. If that fails, the state is left as it is and End reports the recipients as failed.
int Session::EndOfData() {
  if (!Finish()) return kWriteFailed;
  storedSinceCommand_ = true;
  // The first fragment has count 1 and takes the full matching, whose records the later ones need.
  if (partialMail_ && partialCount_ > 1) {
    CopyFragmentToMailMonitors();
  } else {
    CopyToMailMonitors();
  }
  const std::string msgId = msgIdLine_.size() > 7 ? msgIdLine_.substr(6, msgIdLine_.size() - 7) : std::string();
  const int secs = static_cast<int>(NowSeconds() - start_);
  for (const std::string& r : recipients_)
    LogPrintf(&s_.PublicLog, "1930-I ○,%s,%s,%s,%d,%d,%s", r.c_str(), sender_.c_str(), sock_.peerAddr.c_str(),
              c_->port, secs, msgId.c_str());
  if (s_.BackupMailFile) {
    CopyThenRename(c_->path, JoinPath(JoinPath(s_.BackupFolder, std::to_string(c_->port)), c_->name), kMe, dbg_);
  }
  // Has to follow the log lines, which still use the recipients, the sender and the id.
  ResetMail();
  dataMode_ = false;
  return kOk;
}

void Session::End() {
  // the trash copy below must hold what was buffered too
  if (result_ != kOk && c_->mailFd >= 0) Flush();
  CloseFile();
  const std::string tmp = TempPathOf(c_->path);
  struct stat st {};
  // False when the mail has been renamed to its final name, or when no file could be opened.
  const bool haveFile = ::stat(tmp.c_str(), &st) == 0;
  if (result_ != kOk) {
    LogPrintf(dbg_, "%s :Session Failed. RtnCode=%d. Client[%s]", kMe, result_, sock_.peerAddr.c_str());
    if (sock_.fd >= 0) {
      // Tried even after a failed read or send, as long as the socket is open; if this fails too,
      // its code is the one reported.
      int r = Send("451 Requested action aborted: error in processing");
      if (r != kOk) result_ = r;
    }
    if (haveFile) {
      if (s_.NotDelErrMailFile && !s_.TrashFolder.empty()) {
        const std::string trash = JoinPath(s_.TrashFolder, std::to_string(c_->port));
        std::error_code ec;
        ec = korv::files::MakeFolder(trash) ? std::error_code() : std::error_code(errno, std::generic_category());
        CopyThenRename(tmp, JoinPath(trash, c_->name), kMe, dbg_);
      }
      ::unlink(tmp.c_str());
    }
    const std::string msgId = msgIdLine_.size() > 7 ? msgIdLine_.substr(6, msgIdLine_.size() - 7) : std::string();
    const int secs = static_cast<int>(NowSeconds() - start_);
    // A session that failed without recipients still leaves one public line, with sender and
    // recipient empty.
    if (recipients_.empty()) {
      LogPrintf(&s_.PublicLog, "1931-E ×,%s,%s,%s,%d,%d,%s,%d", "", "", sock_.peerAddr.c_str(), c_->port, secs,
                msgId.c_str(), result_);
    }
    for (const std::string& r : recipients_)
      LogPrintf(&s_.PublicLog, "1931-E ×,%s,%s,%s,%d,%d,%s,%d", r.c_str(), sender_.c_str(), sock_.peerAddr.c_str(),
                c_->port, secs, msgId.c_str(), result_);
  } else {
    // After a normal end this is the file taken in advance for a next mail, or a mail begun but
    // never sent, so it is dropped.
    if (haveFile) ::unlink(tmp.c_str());
    const int secs = static_cast<int>(NowSeconds() - start_);
    if (noop_) LogPrintf(cmd_, "NOOP Received. Client[%s] Port[%d] Time[%d]", sock_.peerAddr.c_str(), c_->port, secs);
    if (quit_ && sender_.empty()) LogPrintf(cmd_, "QUIT Received. No pending mail. Client[%s]", sock_.peerAddr.c_str());
  }
  ReleaseMutex();
  if (partialCount_ > 0) {
    // The total is known only now. It is recorded before the held copies get their ".txt" names,
    // so it is there when they appear.
    MwRecordWriteInt(firstFragment_, "PartialCnt", partialCount_, s_.Context);
    for (const std::string& tmpCopy : publishAtEnd_) {
      const std::string txt = tmpCopy.substr(0, tmpCopy.size() - 4) + ".txt";
      if (!DurableRename(tmpCopy, txt)) ::unlink(tmpCopy.c_str());
    }
  }
}

int Session::Run() {
  std::error_code ec;
  if (!MakeMailFileName(c_->folder, c_->path, c_->name)) {
    result_ = kMutexFailed;
  } else {
    if (!s_.BackupFolder.empty()) (void)korv::files::MakeFolder(JoinPath(s_.BackupFolder, std::to_string(c_->port)));
    // The mutex comes before the open, because opening empties the file.
    if (!TakeMutex()) result_ = kMutexFailed;
    else if (!OpenFile()) result_ = kOpenFailed;
  }
  std::string pending;
  if (result_ == kOk) {
    MailVars v;
    v.SmtpType = "SMTP";
    v.HostName = s_.SmtpServerName;
    v.IPAddress = s_.Context.OwnIPAddrs.empty() ? std::string() : s_.Context.OwnIPAddrs.front();
    v.AppName = s_.ProductName;
    v.AppVersion = s_.ProductVer;
    std::string banner = ExpandMailVars(s_.BannarMsg, v);
    // At the limit the reply has 4 + 1018 + 1 = 1023 characters before its CR LF; a longer banner
    // is replaced whole, not cut.
    pending = banner.size() <= 1018 ? "220 " + banner + " " : "220 Ready.";
  }
  std::string line;
  while (result_ == kOk) {
    // Replies from commands go out here, ahead of the next read. The test for quit_ stands below
    // it so that the 221 is sent before the loop ends.
    if (!pending.empty()) {
      int r = Send(pending);
      pending.clear();
      if (r != kOk) {
        result_ = r;
        break;
      }
    }
    if (quit_) break;
    // A negative result is a failed read, 1 a whole line, and 0 a piece whose line goes on in the
    // next read.
    int got = KorSmtp_Sock_ReceiveLine(sock_, line, kLineMax);
    if (got < 0) {
      result_ = kReadFailed;
      break;
    }
    if (!dataMode_) {
      // For a command that comes in pieces, line keeps the first piece while length adds up all of
      // them, so the limit is tested on the full size.
      size_t length = line.size();
      if (got == 0) {
        // a command longer than a read: the rest is read and ignored
        std::string rest;
        while ((got = KorSmtp_Sock_ReceiveLine(sock_, rest, kLineMax)) == 0) length += rest.size();
        if (got < 0) {
          result_ = kReadFailed;
          break;
        }
        length += rest.size();
      }
      if (sock_.door) sock_.door->Working();
      // Longer than any command the dialogue keeps (HELO with its longest
      // domain): refused whole, the session reads on.
      if (length > kCommandMax) {
        LogPrintf(cmd_, "[R]%s... (%zu bytes)", line.substr(0, 64).c_str(), length);
        LogPrintf(dbg_, "%s :Command line too long refused. Client[%s] Length[%zu]", kMe, sock_.peerAddr.c_str(),
                  length);
        pending = "500 Line too long";
        continue;
      }
      LogPrintf(cmd_, "[R]%s", line.c_str());
      // CR and LF only as the line's end: a bare one would part the
      // command differently here and at the next hop.
      if (line.find('\r') != std::string::npos || !sock_.lineEndCrLf) {
        LogPrintf(dbg_, "%s :Bare CR or LF in a command refused. Client[%s]", kMe, sock_.peerAddr.c_str());
        pending = "500 5.5.2 Syntax error: CR and LF only as CR LF";
        continue;
      }
      // No NUL in a command: the rest of it would be cut off where C
      // strings end (the log, the envelope readers) and read otherwise.
      if (line.find('\0') != std::string::npos) {
        LogPrintf(dbg_, "%s :NUL in a command refused. Client[%s]", kMe, sock_.peerAddr.c_str());
        pending = "501 5.5.2 Syntax error in parameters: NUL character in command";
        continue;
      }
      pending = Command(line);
      continue;
    }
    const bool complete = got == 1;
    // Only CR LF "." CR LF ends the data: a line end that was a bare LF is
    // data, so a second mail cannot hide in this one and reach the relay.
    const bool endsCrLf = complete && sock_.lineEndCrLf;
    // The dot must be a line of its own after a CR LF line, not the tail of a long one. For "a" LF
    // "." CR LF, afterCrLf_ is false: the dot is data and is stored as "..".
    if (endsCrLf && lineComplete_ && afterCrLf_ && line == ".") {
      if (sock_.door) sock_.door->Working();
      if (tooLarge_ || nulInData_ || lineTooLong_) {
        const int r = RefuseData();
        if (r != kOk) result_ = r;
        continue;
      }
      int r = EndOfData();
      if (r != kOk) {
        result_ = r;
        break;
      }
      // the mail is stored: say so before anything else can go wrong
      r = Send("250 OK. Data received!!");
      // A failure here ends the session but not the mail: it already has its final name, so End
      // finds no temporary file to remove.
      if (r != kOk) {
        result_ = r;
        break;
      }
      r = NextFile();
      if (r != kOk) result_ = r;
      continue;
    }
    // A line end counts as 2 whichever form it had, so "abc" with its end adds 5. A mail of
    // exactly MaxMailSize is still taken.
    dataBytes_ += static_cast<long long>(line.size()) + (complete ? 2 : 0);
    if (dataBytes_ > s_.MaxMailSize) tooLarge_ = true;
    if (line.find('\0') != std::string::npos) nulInData_ = true;
    // Pieces of one line add up, and a new line starts from 0. A line of 998 octets passes, 999
    // does not.
    lineBytes_ = (lineComplete_ ? 0 : lineBytes_) + line.size();
    if (lineBytes_ > kDataLineMax) lineTooLong_ = true;
    // A refused mail is read to its end and no more of it kept.
    if (tooLarge_ || nulInData_ || lineTooLong_) {
      // The line state is kept up in a refused mail too; without it the closing dot would not be
      // recognised.
      lineComplete_ = complete;
      if (complete) afterCrLf_ = endsCrLf;
      continue;
    }
    if (lineComplete_) {
      // A line after a bare LF was never dot-stuffed by the client, and a
      // lone dot that did not end the data must not end it at the relay:
      // the file holds the stuffed form either way.
      if ((!afterCrLf_ && !line.empty() && line[0] == '.') || (line == "." && !endsCrLf)) {
        if (!Write(".")) result_ = kWriteFailed;
      }
      if (StartsNoCase(line, "Content-Type:") && LowerAscii(line).find("message/partial") != std::string::npos) {
        LogPrintf(cmd_, "[R]%s", line.c_str());
        if (!partialMail_) {
          partialMail_ = true;
          // Counted once per mail, and only the session's first fragment sets the path that later
          // names and records refer to.
          ++partialCount_;
          if (partialCount_ == 1) firstFragment_ = c_->path;
        }
      }
      // content must not pass for the transfer's own envelope or marker lines
      if (IsTransferKeywordLine(line) && !Write(".")) result_ = kWriteFailed;
    }
    if (!Write(line)) result_ = kWriteFailed;
    // The file gets a plain LF for either kind of line end. A piece without an end gets none, so
    // the next piece continues the same line.
    if (complete && !Write("\n")) result_ = kWriteFailed;
    lineComplete_ = complete;
    if (complete) afterCrLf_ = endsCrLf;
  }
  // Must run before the record is released, since it may still send a reply and it uses the file
  // and the mutex.
  End();
  const int result = result_;
  c_.reset();  // closes the socket
  return result;
}

}  // namespace

// Takes over the connection, so its socket is closed when this returns; without a record no
// dialogue takes place.
int TRecv(std::unique_ptr<ConnectionRecord> conn) {
  if (!conn) return kNoRecord;
  Session session(std::move(conn));
  return session.Run();
}

}  // namespace korv::mxfer::recv
