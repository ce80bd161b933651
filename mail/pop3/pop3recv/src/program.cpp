#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <cstdarg>
#include <vector>

#include "korv/front.h"
#include "korv/filemode.h"
#include "calschedlib.h"
#include "iplib.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"
#include "korvmon/frame.h"
#include "korvpop3/uidldb.h"
#include "logcore.h"
#include "mailconv/convert.h"
#include "pop3recv/mailsync.h"
#include "pop3recv/pop3recv.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using korv::pop3::CPop3Session;
using korv::pop3::MailEntry;
using korv::pop3::MailMap;
using korv::pop3::UidlDb;

namespace korv::pop3recv {

namespace {

// socklib's code for a server certificate it refused.
constexpr int kCertificateRefused = 1020;
// The POP3 core's codes of a name that does not resolve and a reply not whole in time.
constexpr int kUnresolved = 1201, kTimeout = 1006;

constexpr const char* kStopEventName = "KorvaneServiceStopEvent";
constexpr const char* kStatusFileName = "MlMon_Status.dat";
constexpr const char* kMessageMutex = "Korvane_MailMonitor_MessageLog_Mutex";
constexpr int kMaxThreads = 64;

void Dbg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Dbg(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  P().debugLog.Put(buf);
}

std::string Own(const std::string& file, const char* key, const char* def = "", uint32_t size = 1024) {
  return korv::profile::GetString(file, std::string_view("Own"), std::string_view(key), def, size).text;
}

// GetPrivateProfileInt: leading blanks, an optional sign and digits; the default otherwise.
int OwnInt(const std::string& file, const char* key, int def) {
  const std::string v = Own(file, key, "", 64);
  const char* p = v.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(p, &end, 10);
  if (end == p) return def;
  return static_cast<int>(std::clamp<long>(n, INT32_MIN, INT32_MAX));
}

void MsgLogLine(const std::string& line);

// The public mail-monitor log "MailAction": 1831 to 1833.
void MsgLogPut(int number, const std::string& account, const std::string& cause = {}) {
  static const char* const kTexts[] = {"1831-I : [%s] 抑止時間帯に入ったことを検出しました。以後は監視を行いません。",
                                      "1832-I : [%s] 抑止時間帯でなくなったことを検出しました。監視を再開します。",
                                      "1833-W : [%s] メール監視に失敗しました。(%s)"};
  char line[4096];
  std::snprintf(line, sizeof line, kTexts[number - 1831], account.c_str(), cause.c_str());
  MsgLogLine(line);
}

// 1834: a mail over the size bound, taken as handled without being kept.
void MsgLogTooLarge(const std::string& account, const korv::pop3::RecvInfo& info) {
  // decoded as the mail monitor decodes the mail it takes
  std::string subject = korv::mailconv::ConvHeaderData(info.subject);
  for (char& c : subject)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  char line[4096];
  std::snprintf(line, sizeof line, "1834-W : [%s] 大きすぎるメールは受け取りませんでした。サイズ[%llu] 件名[%s]",
                account.c_str(), static_cast<unsigned long long>(info.bytes), subject.c_str());
  MsgLogLine(line);
}

void MsgLogLine(const std::string& line) {
  auto mutex = korv::NamedMutex::Create(kMessageMutex);
  if (!mutex) return;
  const auto w = mutex->Lock();
  if (w != korv::WaitResult::Signaled && w != korv::WaitResult::Abandoned) return;
  if (KorvLogHandle log = LogOpen("MailAction", nullptr)) {
    LogPut(log, line.c_str());
    LogClose(log);
  }
  mutex->Unlock();
}

bool FileReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

std::string InDefFolder(const std::string& name) {
  return korv::path::Join(P().defFolder, korv::path::MapWindowsPath(name));
}

void WriteStatus(const MailMonParm& m) {
  std::lock_guard<std::mutex> lk(P().statusMutex);
  korv::profile::WriteString(P().statusFile, m.fileKey, std::string_view("LastMonitoringTime"),
                             std::to_string(m.lastMonitoringTime));
}

int64_t ReadStatus(const MailMonParm& m) {
  std::lock_guard<std::mutex> lk(P().statusMutex);
  const std::string v = korv::profile::GetString(P().statusFile, std::string_view(m.fileKey),
                                                 std::string_view("LastMonitoringTime"), "", 32)
                            .text;
  return v.empty() ? 0 : std::strtoll(v.c_str(), nullptr, 10);
}

std::string MakeRecvMailFile(const MailMonParm& m) {
  int n;
  {
    std::lock_guard<std::mutex> lk(P().counterMutex);
    if (++P().counter > 99999) P().counter = 1;
    n = P().counter;
  }
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char name[600];
  std::snprintf(name, sizeof name, "MP_%s_%04d%02d%02d_%02d%02d%02d%03d_%05d.tmp", m.account.c_str(),
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, n);
  std::string path = korv::path::Join(P().recvFolder, name);
  Dbg("[%s]: Create Recv Mail File. [%s]", "Make_RecvMailFile", path.c_str());
  return path;
}

// Mails are added to the history only once their files are on disk, so a
// crash can fetch a mail twice but never lose one; a sync starts every
// kSyncBatch mails and runs beside the fetching of the next ones.
constexpr size_t kSyncBatch = 100;

// 1 received into a file, 2 handled without a file (over the size bound:
// recorded, so that it is fetched once), 0 not received.
int Recv_Mail(int number, CPop3Session& s, MailMonParm& m, int next, bool* deleted) {
  const char* me = "Recv_Mail";
  Dbg("%s: Start. Account[%s], MailNo[%d]", me, m.user.c_str(), number);
  const std::string tmp = MakeRecvMailFile(m);
  korv::pop3::RecvInfo info;
  const int rc = s.RecvData(number, tmp, m.deleteServerMail != 0, next, deleted, &info);
  if (rc == korv::pop3::kMailTooLarge) {
    std::error_code ec;
    fs::remove(tmp, ec);
    MsgLogTooLarge(m.account, info);
    Dbg("%s: End. Not kept, too large. Account[%s], MailNo[%d]", me, m.user.c_str(), number);
    return 2;
  }
  if (rc != 0) {
    Dbg("%s: Fail in Receive Mail. Account[%s], MailNo[%d]", me, m.user.c_str(), number);
    std::error_code ec;
    fs::remove(tmp, ec);
    return 0;
  }
  const std::string txt = tmp.substr(0, tmp.size() - 4) + ".txt";
  if (::rename(tmp.c_str(), txt.c_str()) == 0) {
    Dbg("%s: Rename Mail File Ext Success. [%s] => [%s]", me, tmp.c_str(), txt.c_str());
  } else {
    // Only .txt files are taken up, and a .tmp goes at the next start: the
    // mail is not received and is fetched again next round.
    Dbg("%s: Fail in Rename Mail File Ext. Code[%d] [%s] => [%s]", me, errno, tmp.c_str(), txt.c_str());
    std::error_code ec;
    fs::remove(tmp, ec);
    return 0;
  }
  Dbg("%s: End. Account[%s], MailNo[%d]", me, m.user.c_str(), number);
  return 1;
}

// A mail file still named .tmp at start was cut off by a crash: its mail was
// never recorded, so it is fetched again. Only this program writes MP_ files.
void RemoveStaleMailFiles(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("MP_", 0) != 0 || e.path().extension() != ".tmp" || !e.is_regular_file(ec)) continue;
    if (fs::remove(e.path(), ec)) Dbg("%s: Stale Mail File Removed. [%s]", "main", e.path().c_str());
    else Dbg("%s: Fail in Remove Stale Mail File. Code[%d] [%s]", "main", ec.value(), e.path().c_str());
  }
}

}  // namespace

Process& P() {
  static Process p;
  return p;
}

std::unique_ptr<MailMonParm> ReadDefinition(const std::string& f) {
  const char* me = "Execute_Thread";
  auto m = std::make_unique<MailMonParm>();
  m->defFile = f;
  m->account = Own(f, "Account", "", 63);
  m->fileKey = Own(f, "FileKey", "", 15);
  m->authMech = OwnInt(f, "AuthMech", 0);
  m->mailAddress = Own(f, "MailAddress", "", 512);
  m->server = Own(f, "POP3address", "", 512);
  m->user = Own(f, "POP3AccountName", "", 512);
  const std::string enc = Own(f, "Password", "", 513);
  if (m->mailAddress.empty()) {
    Dbg("%s: Monitoring Mail Addr Not Found. File[%s]", me, f.c_str());
    return nullptr;
  }
  if (m->server.empty()) {
    Dbg("%s: Monitoring Mail Server Addr Not Found. File[%s]", me, f.c_str());
    return nullptr;
  }
  if (m->user.empty()) {
    Dbg("%s: Monitoring Mail Account Not Found. File[%s]", me, f.c_str());
    return nullptr;
  }
  if (enc.empty() && m->authMech == 0) {
    Dbg("%s: Monitoring Mail Password Not Found. File[%s]", me, f.c_str());
    return nullptr;
  }
  if (!enc.empty() && korv::strcipher::Decode(enc, m->password) != 0) {
    Dbg("%s: Fail in DecodeStr(Password). File[%s]", me, f.c_str());
    return nullptr;
  }
  // The account names the mail files: it must stay one plain name in the receive folder.
  if (!m->account.empty() && !korv::path::IsSafeFileName("MP_" + m->account)) {
    Dbg("%s: Invalid Account[%s]. File[%s]", me, m->account.c_str(), f.c_str());
    return nullptr;
  }
  // The session holds a user name of 63 bytes and a password of 127.
  if (m->user.size() > 63) m->user.resize(63);
  if (m->password.size() > 127) m->password.resize(127);
  m->port = OwnInt(f, "POP3PortNumber", 110);
  m->protocol = OwnInt(f, "Protocol", 0);
  // Certificates are verified unless the account says otherwise.
  m->verify = OwnInt(f, "VerifySeverCert", 1);
  m->tenant = Own(f, "ExChangeTenantID", "", 128);
  m->clientId = Own(f, "ExChangeClientID", "", 128);
  m->clientSecret.clear();
  if (const std::string secret = Own(f, "ExChangeClientSecret", "", 1024); !secret.empty()) {
    if (korv::strcipher::Decode(secret, m->clientSecret) != 0) {
      Dbg("%s: Fail in DecodeStr(ExChangeClientSecret). File[%s]", me, f.c_str());
      return nullptr;
    }
  }
  m->deleteServerMail = OwnInt(f, "DeleteServerMail", 0);
  m->deleteServerMailDay = OwnInt(f, "DeleteServerMailDay", 3);
  m->apop = OwnInt(f, "Login_APOP", 0);
  m->interval = OwnInt(f, "MailReceiveInterval", 30);
  m->intervalType = OwnInt(f, "MailReceiveIntervalType", 0);
  m->useCalendar = OwnInt(f, "MMonCal", 0);
  m->calendarFile = Own(f, "MMonCalFile", "", 521);
  m->useSchedule = OwnInt(f, "MMonSch", 0);
  m->scheduleFile = Own(f, "MMonSchFile", "", 521);
  m->lastMonitoringTime = ReadStatus(*m);
  return m;
}

int64_t IntervalSeconds(const MailMonParm& m) {
  const int64_t mult = m.intervalType == 1 ? 3600 : m.intervalType == 2 ? 1 : 60;
  return static_cast<int64_t>(m.interval) * mult;
}

int64_t FirstWait(int64_t now, int64_t last, int64_t interval) {
  const uint32_t diff = static_cast<uint32_t>(now) - static_cast<uint32_t>(last);
  return static_cast<int64_t>(diff) < interval ? interval - diff : 0;
}

int Check_Notify_Schedule(const MailMonParm& m, const std::tm& local) {
  const char* me = "Check_Notify_Schedule";
  if (m.useSchedule == 0) return 1;
  const std::string sch = InDefFolder(m.scheduleFile);
  if (m.scheduleFile.empty() || !FileReadable(sch)) return 1;
  std::string cal = m.useCalendar ? InDefFolder(m.calendarFile) : std::string();
  if (cal.empty() || m.calendarFile.empty() || !FileReadable(cal)) cal = korv::path::Join(P().calendarFolder, "calgrp.000");
  int dayKind = 1;
  if (!isKORWeekDayByFName(cal.c_str(), &local, &dayKind)) {
    Dbg("%s: Fail in isKORWeekDayByFName(). CAL[%s]", me, cal.c_str());
    return 0;
  }
  int in = 1;
  if (!isKORTimeOfMmonByFName(sch.c_str(), &local, dayKind, &in)) {
    Dbg("%s: Fail in isKORTimeOfMmonByFName(). SCH[%s]", me, sch.c_str());
    return 0;
  }
  return in;
}

int64_t Calculate_WaitEndEventTime(std::time_t now) {
  const char* me = "Calculate_WaitEndEventTime";
  std::tm tm{};
  ::localtime_r(&now, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  std::time_t at = 0;
  for (int i = 0; i < 3; ++i) {
    tm.tm_mday += 1;
    std::tm probe = tm;
    at = ::mktime(&probe);
    if (at == static_cast<std::time_t>(-1)) {
      Dbg("%s: Fail in mktime(). errno[%d] tm[%04d/%02d/%02d %02d:%02d:%02d]", me, errno, tm.tm_year + 1900,
          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      return -1;
    }
    if (at - now > 600) {
      tm = probe;
      break;
    }
  }
  const int64_t ms = static_cast<int64_t>(at - now) * 1000;
  Dbg("%s: End Event Wait Time = %lld[msec]. tm[%04d/%02d/%02d %02d:%02d:%02d]", me, static_cast<long long>(ms),
      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return ms;
}

int Check_Mail(MailMonParm& m, CPop3Session& s, UidlDb& db, std::string* cause) {
  const char* me = "Check_Mail";
  std::string dummy;
  std::string& why = cause ? *cause : dummy;
  why.clear();
  // What the operator can act on: the certificate, the login or the connection.
  const auto tlsWhy = [&](int code, const char* other) {
    why = code == kCertificateRefused ? "サーバ証明書を検証できませんでした"
                                      : std::string(other) + "(" + std::to_string(code) + ")";
  };
  auto mutex = korv::NamedMutex::Create(korv::pop3::ServerAccessMutexName(m.server, m.user));
  const auto w = mutex ? mutex->Lock() : korv::WaitResult::Failed;
  if (w != korv::WaitResult::Signaled && w != korv::WaitResult::Abandoned) {
    Dbg("%s: Fail in getting Mutex.ErrCode = %d", me, errno);
    return -1;
  }
  const std::string where = "メールサーバ[" + m.server + ":" + std::to_string(m.port) + "]";
  // What a step that failed met, for its line: the reply that never came or
  // never ended, the connection that closed.
  const auto met = [&] { return s.Cause().empty() ? std::string() : "(" + s.Cause() + ")"; };
  if (const int rc = s.Connect(); rc != 0) {
    const int code = s.LastSockCode() ? s.LastSockCode() : rc;
    Dbg("%s: Fail in Connect Mail Server. (%d) %s", me, code, s.Cause().c_str());
    if (code == kUnresolved) why = where + "は名前解決できません";
    else if (code == kTimeout && s.Cause().find("greeting") != std::string::npos)
      why = where + "の応答が時間内に終わりませんでした" + met();
    else tlsWhy(code, (where + "に接続できませんでした").c_str());
    mutex->Unlock();
    return -2;
  }
  int result = 0;
  MailSyncer syncer(P().recvFolder);  // puts the mail files on disk while the round goes on
  bool durable = true;                // every mail file of the round is on disk
  std::set<std::string> deletedUids;  // mails whose DELE the server accepted
  auto round = [&]() -> int {
    if (m.protocol == 2) {
      if (const int rc = s.StartTLS(); rc != 0) {
        Dbg("%s: Fail in TLS Command.", me);
        tlsWhy(s.LastSockCode() ? s.LastSockCode() : rc, "STLSで暗号化を始められませんでした");
        return -2;
      }
    }
    if (m.apop) {
      if (s.ApopLogin() != 0) {
        Dbg("%s: Fail in APOP Login Server. Account[%s]", me, m.user.c_str());
        why = "ログインできませんでした(APOP、アカウント[" + m.user + "])" + met();
        return -2;
      }
    } else if ((m.authMech != 0 ? s.OAuth2Login() : s.UserLogin()) != 0) {
      Dbg("%s: Fail in Login Server. Account[%s]", me, m.user.c_str());
      why = "ログインできませんでした(アカウント[" + m.user + "])" + met();
      return -2;
    }
    long count = 0, size = 0;
    if (s.Stat(&count, &size) != 0) {
      Dbg("%s: Fail in Get MailBox Status.", me);
      why = "メールボックスの状態を読めませんでした" + met();
      return -2;
    }
    if (count == 0) {
      db.DeleteAllRecords(m.account, false);
      return 0;
    }
    MailMap server;
    if (s.Uidl(&server) != 0) {
      Dbg("%s: Fail in Get Mail List.", me);
      why = "メールの一覧を読めませんでした" + met();
      return -2;
    }
    auto history = db.GetRecords(m.account);
    if (!history) {
      Dbg("%s: Fail in Get Mail List.", me);
      why = "受信履歴を読めませんでした";
      return -2;
    }
    for (auto& [uid, h] : *history) h.vanished = server.find(uid) == server.end();
    db.DelRecords(*history);
    for (auto& [uid, e] : server) {
      auto it = history->find(uid);
      if (it != history->end() && !it->second.vanished) {
        e.recordId = it->second.recordId;
        e.recvTime = it->second.recvTime;
      } else {
        e.isNew = true;
      }
    }
    std::vector<MailEntry> list;
    list.reserve(server.size());
    for (auto& [uid, e] : server) list.push_back(e);
    std::sort(list.begin(), list.end(), [](const MailEntry& a, const MailEntry& b) { return a.number < b.number; });
    const int64_t roundTime = std::time(nullptr);
    // Mails fetched, by the sync that covers their files: recorded once it is done.
    // A mail deleted at once is recorded too: DELE takes effect only at a QUIT
    // that succeeds, and a round cut off before it must not fetch it again.
    std::vector<std::pair<uint64_t, std::vector<std::string>>> batches;
    std::vector<std::string> pending;
    size_t unsynced = 0;  // files written since the last sync started
    auto recordSynced = [&](bool wait) {
      while (!batches.empty() && (wait || syncer.Done(batches.front().first))) {
        if (!syncer.Wait(batches.front().first)) {
          // Not recorded: fetched again rather than lost.
          if (durable) Dbg("%s: Fail in sync of the mail files. Code = %d", me, errno);
          durable = false;
        }
        if (durable) db.AddRecords(m.account, batches.front().second, roundTime);
        batches.erase(batches.begin());
      }
    };
    auto startSync = [&] {
      if (pending.empty()) return;
      batches.emplace_back(syncer.Start(), std::move(pending));
      pending.clear();
      unsynced = 0;
    };
    struct AtEnd {
      std::function<void()> f;
      ~AtEnd() { f(); }
    } atEnd{[&] {
      startSync();
      recordSynced(true);
    }};
    for (size_t i = 0; i < list.size(); ++i) {
      const MailEntry& e = list[i];
      if (s.RecvError()) {
        // The connection is gone: every later command of the round would be
        // refused. The next round fetches what is left.
        Dbg("%s: Connection lost. Round ends before MailNo[%d], Left[%zu]", me, e.number, list.size() - i);
        break;
      }
      if (korv::mon::ProcessStop().IsSet()) {
        Dbg("%s: Terminate Event Signaled.", me);
        break;
      }
      if (e.isNew) {
        // The next new mail is asked for while this one is written out.
        const int next = i + 1 < list.size() && list[i + 1].isNew ? list[i + 1].number : 0;
        bool deleted = false;
        if (const int got = Recv_Mail(e.number, s, m, next, &deleted); got != 0) {
          if (got == 1) ++unsynced;
          pending.push_back(e.uid);
          if (deleted) deletedUids.insert(e.uid);
        } else if (deleted) {
          // Its file is not kept, so its DELE is taken back (with the others
          // of the round: those are in the history and are deleted next round).
          if (s.Rset() == 0) {
            deletedUids.clear();
          } else {
            Dbg("%s: Fail in RSET; the server keeps its mails.", me);
            durable = false;
          }
        }
        if (unsynced >= kSyncBatch) startSync();
        recordSynced(false);
        continue;
      }
      const int64_t now = std::time(nullptr);
      const bool expired = m.deleteServerMailDay > 0 && now >= e.recvTime + int64_t{m.deleteServerMailDay} * 86400;
      if (m.deleteServerMail != 0 || expired) {
        if (s.Dele(e.number) == 0) deletedUids.insert(e.uid);
      }
    }
    return 0;
  };
  // The round ends with its mail files on disk, before the server forgets any
  // of them (DELE takes effect at QUIT).
  result = round();
  if (durable) {
    // Only now has the server forgotten the deleted mails: their records go.
    if (s.Quit() == 0 && !deletedUids.empty()) {
      if (auto history = db.GetRecords(m.account)) {
        for (auto& [uid, h] : *history) h.vanished = deletedUids.count(uid) != 0;
        db.DelRecords(*history);
      }
    }
  } else {
    // Without QUIT the server deletes nothing (a session that ends otherwise never commits DELE).
    Dbg("%s: Mail files not on disk; the server keeps its mails.", me);
    if (why.empty()) why = "受信したメールを保存できませんでした";
    result = -2;
  }
  s.Disconnect();
  mutex->Unlock();
  if (s.RecvError()) {
    s.ClearRecvError();
    if (why.empty()) why = "メールサーバとの接続が切れました" + met();
    result = -2;
  }
  return result;
}

int AccountThread(MailMonParm& m) {
  const char* me = "MailMonitor";
  Dbg("%s: Start Recv Mail Monitor. Addr[%s] Server[%s] Interval[%d] IntervalType[%d]", me, m.mailAddress.c_str(),
      m.server.c_str(), m.interval, m.intervalType);
  korv::pop3::SessionOptions so;
  so.build = korv::pop3::Build::Recv;
  so.host = m.server;
  so.port = m.port;
  so.user = m.user;
  so.password = m.password;
  so.mailAddress = m.mailAddress;
  so.termFd = korv::mon::ProcessStop().Fd();
  so.tls = m.protocol != 0;
  so.verify = m.verify != 0;
  so.implicitTls = m.protocol == 1;
  so.ipv6 = P().ipv6;
  so.authKind = m.authMech;
  so.tenant = m.tenant;
  so.clientId = m.clientId;
  so.clientSecret = m.clientSecret;
  so.debugLog = &P().debugLog;
  so.pop3Log = &P().pop3Log;
  // A larger mail is not kept (1834): read once and recorded as handled.
  if (const uint32_t max = korv::mail::RegDword("Setting\\Other\\MlMon", "MaxMailSize").value_or(0); max > 0)
    so.maxMailBytes = max;
  CPop3Session session(so);
  int rc = 0;
  auto db = UidlDb::Open(P().dbPath, &P().debugLog, &rc);
  if (!db) {
    Dbg("%s: Fail to open UidlDb. rc=%d", me, rc);
    return -1;
  }
  const int64_t interval = IntervalSeconds(m);
  const int64_t now = std::time(nullptr);
  Dbg("lCurTime=%lld, lLastMonTime=%lld, SettingInterval=%lld", static_cast<long long>(now),
      static_cast<long long>(m.lastMonitoringTime), static_cast<long long>(interval));
  int64_t wait = FirstWait(now, m.lastMonitoringTime, interval);
  Dbg("%s: FirstMonInterval = %lld", me, static_cast<long long>(wait));
  int result = 0;
  for (;;) {
    if (korv::mon::ProcessStop().Sleep(std::chrono::milliseconds(wait * 1000))) {
      Dbg("%s: Terminate Event Signaled.", me);
      break;
    }
    wait = IntervalSeconds(m);
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    if (Check_Notify_Schedule(m, local) == 0) {
      if (!m.suppressed) {
        Dbg("%s: Monitoring suspended by schedule.", me);
        MsgLogPut(1831, m.account);
        m.suppressed = true;
      }
    } else {
      if (m.suppressed) {
        Dbg("%s: Monitoring resumed.", me);
        MsgLogPut(1832, m.account);
        m.suppressed = false;
      }
      std::string cause;
      const int r = Check_Mail(m, session, *db, &cause);
      if (r == -2) {
        MsgLogPut(1833, m.account, cause.empty() ? "原因不明" : cause);
      } else if (r != 0) {
        result = -1;
        break;
      }
    }
    m.lastMonitoringTime = std::time(nullptr);
    WriteStatus(m);
  }
  session.Disconnect();
  db.reset();
  Dbg("%s: End", me);
  return result;
}

int Run() {
  const char* me = "main";
  Process& p = P();
  p.debugLog.Put("********************** pop3recv start **********************");
  int exitCode = -1;
  std::unique_ptr<korv::NamedEvent> stop;
  std::unique_ptr<UidlDb> db;
  bool sockStarted = false;
  std::vector<std::unique_ptr<MailMonParm>> parms;
  std::vector<std::thread> threads;
  auto setup = [&]() -> bool {
    auto inst = korv::mail::InstallFolder();
    if (!inst) {
      Dbg("%s: Get Install Path Error. Code = %d", "GetKorvInstPath", 2);
      return false;
    }
    auto box = korv::mail::MsgBoxPath();
    if (!box) {
      Dbg("%s: Get MsgBox Path Error. Code = %d", "GetKorvInstPath", 2);
      return false;
    }
    p.instPath = *inst;
    p.msgBoxPath = *box;
    auto tempName = korv::mail::BoxFolderName("TempMail");
    p.recvFolder = korv::path::Join(p.msgBoxPath, korv::path::MapWindowsPath(tempName ? *tempName : "一時受信\\MAIL"));
    p.defFolder = korv::path::Join(p.instPath, "service/lib/mailchk");
    p.calendarFolder = korv::path::Join(p.instPath, "service/lib/calender");
    p.statusFile = korv::path::Join(p.defFolder, kStatusFileName);
    p.dbPath = korv::path::Join(p.msgBoxPath, "MlMonUidl.db");
    Dbg("Status File = %s", p.statusFile.c_str());
    std::error_code ec;
    ec = korv::files::MakeFolder(p.recvFolder) ? std::error_code() : std::error_code(errno, std::generic_category());
    RemoveStaleMailFiles(p.recvFolder);
    stop = korv::NamedEvent::Create(kStopEventName, true, false);
    if (!stop) {
      Dbg("%s: Fail in Create End Event(%s). Code = %d", me, kStopEventName, errno);
      return false;
    }
    Dbg("%s: Start MAKEWORD", "WinSock_StartUp");
    Dbg("%s: Start KorvIP_SOCK_Startup", "WinSock_StartUp");
    if (KorvIP_SOCK_Startup(0, nullptr) != 1) {
      Dbg("%s: Fail in KorvIP_SOCK_Startup", "WinSock_StartUp");
      return false;
    }
    sockStarted = true;
    Dbg("%s Succeed in KorvIP_SOCK_Startup", "WinSock_StartUp");
    p.ipv6 = KorvIP_IsIPvSix() != 0;
    Dbg("%s: Definition dir = %s", me, p.defFolder.c_str());
    int rc = 0;
    db = UidlDb::Open(p.dbPath, &p.debugLog, &rc);
    if (!db) {
      Dbg("%s: Fail to open UidlDb. rc=%d", me, rc);
      return false;
    }
    if (!db->Create()) return false;
    auto accounts = db->GetAccountList();
    if (!accounts) {
      Dbg("%s: No Memory.", me);
      return false;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(p.defFolder, ec)) {
      if (e.path().extension() == ".dat" && e.is_regular_file()) files.push_back(e.path());
    }
    if (ec) {
      Dbg("%s: Fail in FindFirstFile( %s ). Code = %d", me, (p.defFolder + "/*.dat").c_str(), ec.value());
    }
    for (const auto& f : files) {
      const std::string name = f.filename().string();
      Dbg("%s: FileName is %s", me, name.c_str());
      if (strcasecmp(name.c_str(), kStatusFileName) == 0) {
        Dbg("%s: This is a status file(%s).", me, name.c_str());
        continue;
      }
      if (OwnInt(f.string(), "MonitorType", 0) == 0) {
        Dbg("%s: This group is for realtime monitor(%s).", me, name.c_str());
        continue;
      }
      Dbg("%s: This group is for POP3 monitor(%s).", me, name.c_str());
      const std::string account = Own(f.string(), "Account", "", 63);
      for (auto& a : *accounts)
        if (a.key == account) a.present = true;
      if (threads.size() >= kMaxThreads) {
        Dbg("%s: Too many POP3 accounts; %s is not monitored (at most %d).", me, name.c_str(), kMaxThreads);
        continue;
      }
      auto parm = ReadDefinition(f.string());
      if (!parm) return false;
      MailMonParm* raw = parm.get();
      parms.push_back(std::move(parm));
      threads.emplace_back([raw] {
        AccountThread(*raw);
        raw->ended = true;
      });
      Dbg("%s: Begin Monitoring Mail Receive Thread. ID[%zu]", "Execute_Thread", threads.size());
      Dbg("%s: hThread[%zu] = %zu", me, threads.size() - 1, threads.size());
    }
    db->DeleteAccounts(*accounts);
    return true;
  };
  bool gaveUp = false;
  if (!setup()) {
    // Threads already started end with the process.
    korv::mon::ProcessStop().Set();
    gaveUp = !threads.empty();
  } else {
    const int64_t waitMs = Calculate_WaitEndEventTime(std::time(nullptr));
    const auto w = korv::WaitOne(*stop, waitMs < 0 ? korv::kInfinite : static_cast<uint32_t>(waitMs));
    if (w == korv::WaitResult::Signaled) {
      Dbg("%s: End Event Signaled.", me);
      exitCode = 0;
    } else if (w == korv::WaitResult::Timeout) {
      Dbg("%s: Wait End Event Timeout. Restart!", me);
      exitCode = 1;
    } else {
      Dbg("%s: Fail in Wait End Event(%s). Code = %d", me, kStopEventName, errno);
    }
    korv::mon::ProcessStop().Set();
    // MailmonThreadEnd
    const char* te = "MailmonThreadEnd";
    const auto began = std::chrono::steady_clock::now();
    Dbg("%s: Start(GroupCount = %zu)", te, threads.size());
    for (size_t i = 0; i < threads.size(); ++i) Dbg("%s: %zuth ThreadHandle = %zu", te, i, i + 1);
    int64_t left = korv::mail::RegDword("Setting\\Other\\MlMon", "TerminationWaitTime").value_or(60000);
    Dbg("%s: dwWaitSecond = %lld", te, static_cast<long long>(left));
    std::vector<bool> seen(threads.size(), false);
    size_t ended = 0;
    for (;;) {
      for (size_t i = 0; i < threads.size(); ++i) {
        if (seen[i]) continue;
        if (!parms[i]->ended) break;
        seen[i] = true;
        ++ended;
        threads[i].join();
        Dbg("%s: %zuth thread has ended.ThreadID  %zu", te, i, i + 1);
      }
      if (ended == threads.size()) {
        Dbg("%s: All Thread's  ended", te);
        break;
      }
      left -= 1000;
      if (left <= 0) {
        Dbg("%s: Waiting time is running out.(dwSignalCount=%zu)(dwEntryCnt=%zu)", te, ended, threads.size());
        gaveUp = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    Dbg("%s: End(expended time = %lld(ms))", te,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - began)
                                   .count()));
  }
  if (gaveUp) {
    // Threads still running are cut off with the process; none may be inside a log line.
    p.debugLog.Lock().lock();
    for (size_t i = 0; i < threads.size(); ++i)
      if (threads[i].joinable()) threads[i].detach();
  } else {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
  if (sockStarted) KorvIP_SOCK_Cleanup();
  db.reset();
  if (exitCode != 1) {
    std::error_code ec;
    fs::remove(p.statusFile, ec);
  }
  Dbg("********************** pop3recv ended(Exit Code = %d) **********************", exitCode);
  if (gaveUp) {
    std::fflush(nullptr);
    korv::front::Ended(exitCode & 0xFF);
    ::_exit(exitCode & 0xFF);
  }
  return exitCode;
}

}  // namespace korv::pop3recv
