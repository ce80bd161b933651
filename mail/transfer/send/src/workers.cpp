// The workers of the boxes: send, resend and return.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <unordered_map>

#include "korv/filemode.h"
#include "mailxfer/boxfile.h"
#include "mailxfer/dnsresolve.h"
#include "mailxfer/sender.h"
#include "mailxfer/texts.h"

namespace korv::mxfer::send {

namespace fs = std::filesystem;

std::string BoxNameOf(const std::string& path) { return FileName(FolderOf(path)); }

namespace {

bool Exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

void DeleteLogged(const std::string& path, const LogTarget* log, const char* tag) {
  if (::unlink(path.c_str()) == 0) LogPrintf(log, "%s :DeleteFile() Success.[%s]", tag, path.c_str());
  else LogPrintf(log, "%s :DeleteFile() Failed. ErrCode=%d. [%s]", tag, errno, path.c_str());
}

// The per-file lock, taken by the worker's own thread and released by it.
class FileLock {
 public:
  FileLock(WorkerRecord& w, const char* tag) : w_(w), tag_(tag) {}
  ~FileLock() { Release(); }
  // 1 made and taken; 0 not made (logged); -1 held by another worker.
  int Take() {
    w_.lock = CreateGlobalMutex(false, w_.lockName);
    if (!w_.lock) {
      LogPrintf(w_.debugLog, "%s :CreateMutex() Failed. ErrCode=%d. [%s]", tag_, static_cast<int>(KorvGetLastError()),
                w_.lockName.c_str());
      return 0;
    }
    uint32_t r = KorvWaitForSingleObject(w_.lock.get(), static_cast<uint32_t>(w_.settings->SendWaitTimeSockMutex));
    if (r != KORV_WAIT_OBJECT_0 && r != KORV_WAIT_ABANDONED) {
      w_.lock.reset();
      return -1;
    }
    w_.lockHeld = true;
    return 1;
  }
  void Release() {
    if (w_.lock && w_.lockHeld) KorvReleaseMutex(w_.lock.get());
    w_.lockHeld = false;
    w_.lock.reset();
  }

 private:
  WorkerRecord& w_;
  const char* tag_;
};

// Steps every worker begins with; 0 to go on, else the state to end with.
int CommonStart(WorkerRecord& w, FileLock& lock, const char* tag, uint32_t& start) {
  if (!Exists(w.mailFile)) {
    LogPrintf(w.debugLog, "%s :Start.", tag);
    LogPrintf(w.debugLog, "%s :PathFileExists() Failed. ErrCode=%d. [%s]", tag, ENOENT, w.mailFile.c_str());
    return 1;
  }
  start = NowSeconds();
  const int taken = lock.Take();
  if (taken != 1) return 1;
  LogPrintf(w.debugLog, "%s :Start.", tag);
  LogPrintf(w.debugLog, "%s :CreateMutex() Success. [%s]", tag, w.lockName.c_str());
  if (!Exists(w.mailFile)) {
    LogPrintf(w.debugLog, "%s :PathFileExists() Failed. ErrCode=%d. [%s]", tag, ENOENT, w.mailFile.c_str());
    return 1;
  }
  return 0;
}

// The first entry of each recipient in a sent or refused list.
std::unordered_map<std::string, const std::string*> EntryIndex(const StringList& list) {
  std::unordered_map<std::string, const std::string*> out;
  out.reserve(list.size());
  for (const std::string& e : list) out.emplace(EntryRecipient(e), &e);
  return out;
}

const std::string* FindEntry(const std::unordered_map<std::string, const std::string*>& index, const std::string& rcpt) {
  auto it = index.find(rcpt);
  return it == index.end() ? nullptr : it->second;
}

// One public line per recipient: sent, refused, or neither.
void RecipientLines(const WorkerRecord& w, const RelayLists& l, const std::string& senderAddr,
                    const std::string& msgId, uint32_t start, const char* okId, const char* refusedId,
                    const char* otherId) {
  const int secs = static_cast<int>(NowSeconds() - start);
  const auto sentIndex = EntryIndex(l.sent), refusedIndex = EntryIndex(l.refused);
  for (const std::string& r : l.recipients) {
    auto fields = [](const std::string& e) {
      std::vector<std::string> f;
      size_t s = 0;
      for (size_t c = e.find(','); c != std::string::npos; c = e.find(',', s)) {
        f.push_back(e.substr(s, c - s));
        s = c + 1;
      }
      f.push_back(e.substr(s));
      while (f.size() < 3) f.emplace_back();
      return f;
    };
    if (const std::string* e = FindEntry(sentIndex, r)) {
      auto f = fields(*e);
      LogPrintf(w.publicLog, "%s ○,%s,%s,%s,%s,%d,%s", okId, r.c_str(), senderAddr.c_str(), f[1].c_str(),
                f[2].c_str(), secs, msgId.c_str());
    } else if (const std::string* e = FindEntry(refusedIndex, r)) {
      auto f = fields(*e);
      LogPrintf(w.publicLog, "%s ×,%s,%s,%s,%s,%d,%s", refusedId, r.c_str(), senderAddr.c_str(), f[1].c_str(),
                f[2].c_str(), secs, msgId.c_str());
    } else {
      // neither sent nor refused: why, in words (the server may hold it, its
      // name does not resolve, no connection, no answer)
      std::string why = l.cause;
      for (const std::string& d : l.doubt)
        if (EntryRecipient(d) == r) why = d.substr(d.find(',') + 1);
      LogPrintf(w.publicLog, "%s ×,%s,%s,%d,%s,%s", otherId, r.c_str(), senderAddr.c_str(), secs, msgId.c_str(),
                why.c_str());
    }
  }
}

// Moves a mail with open recipients on to the next box: 2 moved (or left
// in place when the copy failed; the state stays 2).
void MoveOn(WorkerRecord& w, const RelayLists& l, const std::string& topFolder, const char* tag) {
  const std::string folder = JoinPath(topFolder, BoxNameOf(w.mailFile));
  std::error_code ec;
  ec = korv::files::MakeFolder(folder) ? std::error_code() : std::error_code(errno, std::generic_category());
  const std::string target = JoinPath(folder, FileName(w.mailFile) + ".tmp");
  if (CopyToNextBox(w, w.mailFile, target, l.sent, l.transcript, w.debugLog)) {
    LogPrintf(w.debugLog, "%s :CopyFile() Success. [%s]", tag, target.c_str());
    DeleteLogged(w.mailFile, w.debugLog, tag);
  } else {
    LogPrintf(w.debugLog, "%s :CopyFile() Failed. ErrCode=%d. [%s]", tag, errno, target.c_str());
  }
}

// Every recipient still open was refused for good (a 5xx reply to its RCPT
// on record): no resend pass can change that.
bool OpenRefusedForGood(const RelayLists& l) {
  const auto sentIndex = EntryIndex(l.sent);
  bool any = false;
  for (const std::string& r : l.recipients) {
    if (FindEntry(sentIndex, r)) continue;
    bool permanent = false;
    for (const std::string& t : l.transcript)
      if (t.size() > r.size() + 1 && t.compare(0, r.size(), r) == 0 && t[r.size()] == ',' && t[r.size() + 1] == '5')
        permanent = true;
    if (!permanent) return false;
    any = true;
  }
  return any;
}

bool ReadEnvelope(WorkerRecord& w, std::string& sender, StringList& list, std::string& msgId, int mlMode) {
  return IsMlMailFile(w.mailFile) ? ReadMlMailInfo(w, sender, list, msgId, mlMode)
                                  : ReadMailInfo(w, sender, list, msgId, 1);
}

}  // namespace

int TSend(WorkerRecord& w) {
  static const char* const kTag = "TSend";
  const MailTransferSettings& s = *w.settings;
  FileLock lock(w, kTag);
  uint32_t start = 0;
  std::error_code ec;
  if (Exists(w.mailFile)) (void)korv::files::MakeFolder(JoinPath(s.BackupFolder, BoxNameOf(w.mailFile)));
  if (int st = CommonStart(w, lock, kTag, start); st != 0) return st;
  auto end = [&](int state) {
    lock.Release();
    LogPrintf(w.debugLog, "%s :End. RtnCode=%d.", kTag, state);
    return state;
  };
  const std::string backup = JoinPath(s.BackupFolder, BoxNameOf(w.mailFile));
  bool mwFlag = false;
  if (!CheckReturnFromMw(w.mailFile, s.Context, s.BackupByMWatch, backup, mwFlag, w.publicLog, w.debugLog)) {
    LogPrintf(w.debugLog, "%s :CheckReturnFromMw() Failed.", kTag);
    return end(3);
  }
  StringList own;
  CheckOwnServers(w, own, w.debugLog);
  RelayLists l;
  std::string sender, msgId;
  if (!HaveUsableServer(w, own) && !s.DNSUseWayType) {
    ReadEnvelope(w, sender, l.recipients, msgId, 1);
    FinishMailFile(w.mailFile, s.Context, s.BackupBySmtp, mwFlag, backup, w.debugLog);
    const std::string senderAddr = ExtractMailAddress(sender);
    for (const std::string& r : l.recipients)
      LogPrintf(w.publicLog, s.BackupBySmtp ? "1953-I B,%s,%s,%s" : "1954-I D,%s,%s,%s", r.c_str(),
                senderAddr.c_str(), msgId.c_str());
    if (mwFlag) MwRecordEndSending(w.mailFile, s.Context, w.debugLog);
    return end(4);
  }
  LogPrintf(w.debugLog, "%s :SMTP_Send Start.", kTag);
  int state = 0;
  if (!ReadEnvelope(w, sender, l.recipients, msgId, 1)) {
    state = 3;
  } else if (!l.recipients.empty()) {
    const bool all = RelayServerStage(w, l, own);
    if (!all && s.DNSUseWayType) {
      if (RelayMxStage(w, l) != 0) state = 2;
    } else if (!all) {
      state = 2;
    }
  }
  w.openMail.reset();
  const std::string senderAddr = ExtractMailAddress(sender);
  if (state != 3) RecipientLines(w, l, senderAddr, msgId, start, "1947-I", "1948-E", "1949-E");
  if (state == 3) DeleteLogged(w.mailFile, w.debugLog, kTag);
  if (mwFlag) MwRecordEndSending(w.mailFile, s.Context, w.debugLog);
  if (state == 0) {
    if (IsAllRcptSent(l.recipients, l.sent)) DeleteLogged(w.mailFile, w.debugLog, kTag);
    else state = 2;
  }
  if (state == 2 && OpenRefusedForGood(l)) {
    LogPrintf(w.debugLog, "%s :Every open recipient refused for good: returned without resend passes.", kTag);
    MoveOn(w, l, s.ReturnFolder, kTag);
  } else if (state == 2) {
    MoveOn(w, l, s.ResendFolder, kTag);
  }
  return end(state);
}

int TRsnd(WorkerRecord& w) {
  static const char* const kTag = "TRsnd";
  const MailTransferSettings& s = *w.settings;
  FileLock lock(w, kTag);
  uint32_t start = 0;
  if (int st = CommonStart(w, lock, kTag, start); st != 0) return st;
  auto end = [&](int state) {
    lock.Release();
    LogPrintf(w.debugLog, "%s :End. RtnCode=%d.", kTag, state);
    return state;
  };
  StringList own;
  CheckOwnServers(w, own, w.debugLog);
  LogPrintf(w.debugLog, "%s :SMTP_Send Start.", kTag);
  RelayLists l;
  std::string sender, msgId;
  if (!ReadEnvelope(w, sender, l.recipients, msgId, 0)) return end(2);
  int state = 2;
  for (int pass = 0; pass < s.AllSendRetryCnt; ++pass) {
    LogPrintf(w.debugLog, "%s :Resend Cnt=%d.Interval=%d.", kTag, pass, s.AllSendRetryInterval);
    // a pause between passes; only the program's end cuts it short
    const uint32_t pause = static_cast<uint32_t>(std::max(s.AllSendRetryInterval, 0));
    StopSignal none;
    if ((w.run ? w.run->abort : none).SleepFor(pause)) {
      state = 2;
      break;
    }
    state = 0;
    if (RelayServerStage(w, l, own)) break;
    if (s.DNSUseWayType) {
      if (RelayMxStage(w, l) != 0) state = 2;
      if (IsAllRcptSent(l.recipients, l.sent)) {
        state = 0;
        break;
      }
    } else {
      state = 2;
    }
  }
  w.openMail.reset();
  RecipientLines(w, l, ExtractMailAddress(sender), msgId, start, "1955-I", "1956-E", "1957-E");
  if (state == 0) {
    if (IsAllRcptSent(l.recipients, l.sent)) DeleteLogged(w.mailFile, w.debugLog, kTag);
    else state = 2;
  }
  if (state == 2) MoveOn(w, l, s.ReturnFolder, kTag);
  return end(state);
}

int TRtrn(WorkerRecord& w) {
  static const char* const kTag = "TRtrn";
  const MailTransferSettings& s = *w.settings;
  FileLock lock(w, kTag);
  uint32_t start = 0;
  if (int st = CommonStart(w, lock, kTag, start); st != 0) return st;
  auto end = [&](int state) {
    lock.Release();
    LogPrintf(w.debugLog, "%s :End. RtnCode=%d.", kTag, state);
    return state;
  };
  StringList own;
  CheckOwnServers(w, own, w.debugLog);
  LogPrintf(w.debugLog, "%s :SMTP_Send Start.", kTag);
  RelayLists l;
  StringList errors;
  std::string sender, msgId, senderAddr;
  int state = 2;
  std::string serverAddr;
  int port = 0;
  bool done = false;
  const bool haveEnvelope = ReadEnvelope(w, sender, l.recipients, msgId, 0);
  senderAddr = ExtractMailAddress(sender);
  if (haveEnvelope && senderAddr.find('@') != std::string::npos) {
    // the error lines collected so far
    FILE* f = std::fopen(w.mailFile.c_str(), "rb");
    if (f) {
      PieceReader r(f);
      std::string piece;
      bool in = false;
      while (r.Next(piece, 1022)) {
        std::string line = piece;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!in) {
          if (r.AtLineStart() && StartsNoCase(line, kMtaErrorStart)) in = true;
          continue;
        }
        if (r.AtLineStart() && StartsNoCase(line, kMtaErrorEnd)) break;
        LogPrintf(w.debugLog, "%s :★[%s]", kTag, line.c_str());
        errors.push_back(line);
      }
      std::fclose(f);
      const std::string senderDomain = senderAddr.substr(senderAddr.find('@') + 1);
      auto attempt = [&]() {
        for (int counter = 0; counter <= s.SendRetryCnt && !done; ) {
          if (w.run && w.run->abort.IsSet()) break;
          int c = KorSmtp_Sock_Connect(w, nullptr);
          if (c != 1) {
            LogPrintf(w.debugLog, "%s :KorSmtp_Sock_Connect() Failed. RtnCode=%d.", kTag, c);
            ++counter;
            continue;
          }
          int rc = SMTP_SendRtn(w, senderAddr, msgId, l.recipients, errors);
          if (rc == 1) {
            serverAddr = w.session->peerAddr;
            port = w.port;
            done = true;
          } else {
            LogPrintf(w.debugLog, "%s :SMTP_Send() Failed. RetCode=%d.", kTag, rc);
            ++counter;
          }
          SmtpCloseSession(w, done, nullptr);
        }
      };
      for (const ListEntry& e : s.SmtpServers->Snapshot()) {
        if (done) break;
        if (e.text1.empty() && e.text2.empty()) continue;
        LogPrintf(w.debugLog, "%s :SMTP SERVER[%s, %s, %s, %d]", kTag, e.text1.c_str(), e.text2.c_str(),
                  e.text3.c_str(), e.number);
        if (IsOwnServer(own, e.text1)) {
          LogPrintf(w.debugLog, "%s :This SMTP Server is Own Machine. [%s]", kTag, e.text1.c_str());
          continue;
        }
        if (!e.text3.empty() && e.text3 != senderDomain) continue;
        w.server = e.text2.empty() ? e.text1 : e.text2;
        w.serverAddr = e.text2;
        w.port = e.number;
        attempt();
      }
      if (!done && s.DNSUseWayType) {
        LogPrintf(w.debugLog, "%s :SMTP_SendByDomain Start.", kTag);
        const std::string query = senderDomain + ".";
        LogPrintf(w.debugLog, "%s :Domain[%s][%zu]", kTag, query.c_str(), query.size());
        DnsCacheNode node;
        const int rc = Dns_GetSmtp(s, query, query.size(), node, w.cache, &s.DnsLog, w.run ? &w.run->abort : nullptr);
        LogPrintf(w.debugLog, "%s :CKorSmtp_Dns_GetSmtpSvrInfo(). RtnCode=%d", kTag, rc);
        if (rc == 0 || rc == 11) {
          if (!KorSmtp_Sock_Startup(w.debugLog)) {
            LogPrintf(w.debugLog, "%s :KorSmtp_Sock_Startup() Failed.", kTag);
          } else {
            for (const DnsMxRecord& mx : node.records) {
              if (done) break;
              w.server = mx.SvrAddr;
              w.serverAddr = mx.SvrAddr.substr(0, 31);
              w.port = 25;
              attempt();
              if (!done) DNS_CacheList_DeleteByDomain(w.cache, &node);
            }
            KorSmtp_Sock_Cleanup();
          }
        }
      }
      if (done) state = 0;
    }
  }
  w.openMail.reset();
  const int secs = static_cast<int>(NowSeconds() - start);
  if (state == 0) {
    LogPrintf(w.publicLog, "1951-I ○,%s,%s,%s,%d,%d,%s", senderAddr.c_str(), s.ErrMailFromAddr.c_str(),
              serverAddr.c_str(), port, secs, msgId.c_str());
    DeleteLogged(w.mailFile, w.debugLog, kTag);
  } else {
    LogPrintf(w.publicLog, "1952-E ×,%s,%s,%d,%s", senderAddr.c_str(), s.ErrMailFromAddr.c_str(), secs,
              msgId.c_str());
    const std::string folder = JoinPath(s.SendErrFolder, BoxNameOf(w.mailFile));
    std::error_code ec;
    ec = korv::files::MakeFolder(folder) ? std::error_code() : std::error_code(errno, std::generic_category());
    const std::string target = JoinPath(folder, ReceivedMailName(w.mailFile));
    if (fs::exists(target, ec)) {
      LogPrintf(w.debugLog, "%s :Already Exists.[%s]", kTag, target.c_str());
    } else {
      CopyUpToMarkers(w.mailFile, target, kTag, w.debugLog);
    }
    DeleteLogged(w.mailFile, w.debugLog, kTag);
  }
  return end(state);
}

}  // namespace korv::mxfer::send
