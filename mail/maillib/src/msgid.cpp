// The Message-ID history msgidman.dat: which messages were received before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "korv/filemode.h"
#include "internal.h"
#include "korv/path.h"
#include "korv/sync.h"
#include "pop3.h"

#define ML_EXPORT extern "C" __attribute__((visibility("default")))

namespace korv::maillib {

namespace {

constexpr const char* kHistoryMutex = "Korvane Agent MsgID Management Mutex ";
constexpr size_t kDateSize = 24;
constexpr size_t kIdSize = 260;
constexpr size_t kUserSize = 100;
constexpr size_t kRecSize = kIdSize + kUserSize + kDateSize;  // 384

struct Rec {
  std::string id, user;
  DateRec date{};
};

void PutDate(unsigned char* p, const DateRec& d) {
  const int32_t v[6] = {d.wday, d.year, d.month, d.day, d.hour, d.minute};
  for (int i = 0; i < 6; ++i)
    for (int b = 0; b < 4; ++b) p[i * 4 + b] = static_cast<unsigned char>(static_cast<uint32_t>(v[i]) >> (8 * b));
}

DateRec GetDate(const unsigned char* p) {
  int32_t v[6];
  for (int i = 0; i < 6; ++i) {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b) w |= uint32_t(p[i * 4 + b]) << (8 * b);
    v[i] = static_cast<int32_t>(w);
  }
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

std::string EncodeRec(const Rec& r) {
  std::string b(kRecSize, '\0');
  std::memcpy(&b[0], r.id.data(), std::min(r.id.size(), kIdSize - 1));
  std::memcpy(&b[kIdSize], r.user.data(), std::min(r.user.size(), kUserSize - 1));
  PutDate(reinterpret_cast<unsigned char*>(&b[kIdSize + kUserSize]), r.date);
  return b;
}

Rec DecodeRec(const unsigned char* p) {
  Rec r;
  r.id.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), kIdSize));
  r.user.assign(reinterpret_cast<const char*>(p + kIdSize), strnlen(reinterpret_cast<const char*>(p + kIdSize), kUserSize));
  r.date = GetDate(p + kIdSize + kUserSize);
  return r;
}

bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The whole file: header date and records.
bool ReadAllRecords(int fd, DateRec* header, std::vector<Rec>& recs, bool* tooShort) {
  std::string data;
  char buf[65536];
  if (::lseek(fd, 0, SEEK_SET) < 0) return false;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (tooShort) *tooShort = data.size() < kDateSize;
  if (data.size() < kDateSize) return true;
  if (header) *header = GetDate(reinterpret_cast<const unsigned char*>(data.data()));
  for (size_t off = kDateSize; off + kRecSize <= data.size(); off += kRecSize)
    recs.push_back(DecodeRec(reinterpret_cast<const unsigned char*>(data.data() + off)));
  return true;
}

std::string HistoryPath(const Pop3Settings& s) { return path::Join(s.msgBoxPath, "msgidman.dat"); }
std::string BackupPath(const Pop3Settings& s) { return path::Join(s.msgBoxPath, "msgidman.BAK"); }

// Writes header and records to a new file at p (synced).
bool WriteHistory(const std::string& p, const DateRec& header, const std::vector<Rec>& recs) {
  int fd = korv::files::OpenOrCreate(p.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char h[kDateSize];
  PutDate(h, header);
  std::string all(reinterpret_cast<char*>(h), kDateSize);
  for (const auto& r : recs) all += EncodeRec(r);
  bool ok = WriteAll(fd, all.data(), all.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

int DaysIn(int year, int month) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return d[(month - 1) % 12];
}

// Rewrites the history without every record of msgId: backup, new file, backup deleted.
bool RemakeWithout(const std::string& msgId, const Pop3Settings& s) {
  static const char* fn = "iPOP3_RemakeMsgIdManFile";
  const std::string file = HistoryPath(s), bak = BackupPath(s);
  if (::rename(file.c_str(), bak.c_str()) != 0) {
    ProtoLog().Printf("%s: Fail in Rename File. Code = %d [%s] => [%s]", fn, errno, file.c_str(), bak.c_str());
    return false;
  }
  auto restore = [&]() {
    ::unlink(file.c_str());
    ::rename(bak.c_str(), file.c_str());
  };
  int fd = ::open(bak.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ProtoLog().Printf("%s: Fail in Open File. Code = %d [%s]", fn, errno, bak.c_str());
    restore();
    return false;
  }
  DateRec header{};
  std::vector<Rec> recs;
  bool shortFile = false;
  bool ok = ReadAllRecords(fd, &header, recs, &shortFile);
  ::close(fd);
  if (!ok || shortFile) {
    ProtoLog().Printf("%s: Fail in Read File(Date).", fn);
    restore();
    return false;
  }
  std::vector<Rec> kept;
  for (auto& r : recs)
    if (r.id != msgId) kept.push_back(std::move(r));
  if (!kept.empty()) {
    if (!WriteHistory(file, header, kept)) {
      ProtoLog().Printf("%s: Fail in Write File(MsgIdRec).", fn);
      restore();
      return false;
    }
  }
  if (::unlink(bak.c_str()) != 0) ProtoLog().Printf("%s: Fail in Delete MsgID Backup File. Code = %d", fn, errno);
  return true;
}

}  // namespace

DateRec ToDateRec(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_wday, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}
DateRec NowDate() { return ToDateRec(std::time(nullptr)); }

bool PeriodPassed(const DateRec& start, uint32_t type, uint32_t count, const DateRec& now) {
  int y = start.year, m = start.month, d = start.day;
  switch (type) {
    case 0: return false;
    case 1:
    case 2: {
      long add = static_cast<long>(count) * (type == 2 ? 7 : 1);
      d += static_cast<int>(add > 1000000 ? 1000000 : add);
      while (d > DaysIn(y, m)) {
        d -= DaysIn(y, m);
        if (++m > 12) {
          m = 1;
          ++y;
        }
      }
      break;
    }
    case 3: {
      long months = static_cast<long>(m - 1) + static_cast<long>(count);
      y += static_cast<int>(months / 12);
      m = static_cast<int>(months % 12) + 1;
      if (d > DaysIn(y, m)) {
        d = 1;
        if (++m > 12) {
          m = 1;
          ++y;
        }
      }
      break;
    }
    case 4:
      y += static_cast<int>(count);
      if (d > DaysIn(y, m)) {
        d = 1;
        ++m;
      }
      break;
    default:
      ProtoLog().Printf("%s: Invalid Delete Cycle Type. [%d]", "iPOP3_PassageSaveCheck", static_cast<int>(type));
      return false;
  }
  const int due[5] = {y, m, d, start.hour, start.minute};
  const int cur[5] = {now.year, now.month, now.day, now.hour, now.minute};
  for (int i = 0; i < 5; ++i) {
    if (due[i] < cur[i]) return true;
    if (due[i] > cur[i]) return false;
  }
  return true;
}

int ExistMessageIdCheck(const std::string& msgId, const std::string& user, bool deleteFlag, const Pop3Settings& s,
                        const DateRec& now) {
  static const char* fn = "iPOP3_ExistMessageIdCheck";
  auto m = NamedMutex::Create(kHistoryMutex, false);
  if (!m) {
    ProtoLog().Printf("%s: Fail in Create Mutex. Code = %d, Mutex = %s", fn, errno, kHistoryMutex);
    return -1;
  }
  WaitResult wr = m->Lock(kInfinite);
  if (wr != WaitResult::Signaled && wr != WaitResult::Abandoned) {
    ProtoLog().Printf("%s: Fail in WaitForSingleObject(). Code = %d", fn, errno);
    return -1;
  }
  struct Unlock {
    NamedMutex* m;
    ~Unlock() { m->Unlock(); }
  } unlock{m.get()};
  const std::string file = HistoryPath(s);
  Rec mine{msgId, user, now};
  int fd = korv::files::Create(file.c_str(), korv::files::Kind::File, O_RDWR);
  if (fd >= 0) {
    // A new history.
    bool ok = true;
    if (!deleteFlag) {
      unsigned char h[kDateSize];
      PutDate(h, now);
      std::string rec = EncodeRec(mine);
      if (!WriteAll(fd, h, sizeof h)) {
        ProtoLog().Printf("%s: Fail in Write(Date) MsgIdMan.dat.", fn);
        ok = false;
      } else if (!WriteAll(fd, rec.data(), rec.size()) || ::fsync(fd) != 0) {
        ProtoLog().Printf("%s: Fail in Write(MsgID) MsgIdMan.dat.", fn);
        ok = false;
      }
    }
    ::close(fd);
    if (deleteFlag || !ok) ::unlink(file.c_str());
    return ok ? 0 : -1;
  }
  if (errno != EEXIST || (fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
    ProtoLog().Printf("%s: Fail in Open MsgIdMan.dat. Code = %d File[%s]", fn, errno, file.c_str());
    return -1;
  }
  std::vector<Rec> recs;
  bool shortFile = false;
  if (!ReadAllRecords(fd, nullptr, recs, &shortFile)) {
    ProtoLog().Printf("%s: Fail in Read(MsgID) MsgIdMan.dat.", fn);
    ::close(fd);
    return -1;
  }
  for (const auto& r : recs) {
    if (r.id == msgId && r.user == user) {
      ::close(fd);
      if (!PeriodPassed(r.date, s.deleteType, s.deleteTimes, now)) return 1;
      return RemakeWithout(msgId, s) ? 2 : 1;
    }
  }
  if (deleteFlag) {
    ::close(fd);
    return 0;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    // Append after the last whole record; a new file's header comes first.
    off_t end = st.st_size < static_cast<off_t>(kDateSize)
                    ? 0
                    : static_cast<off_t>(kDateSize + (static_cast<size_t>(st.st_size) - kDateSize) / kRecSize * kRecSize);
    std::string data;
    if (end == 0) {
      unsigned char h[kDateSize];
      PutDate(h, now);
      data.assign(reinterpret_cast<char*>(h), kDateSize);
    }
    data += EncodeRec(mine);
    ok = ::ftruncate(fd, end) == 0 && ::lseek(fd, end, SEEK_SET) == end && WriteAll(fd, data.data(), data.size()) &&
         ::fsync(fd) == 0;
  }
  ::close(fd);
  if (!ok) {
    ProtoLog().Printf("%s: Fail in Write(MsgID) MsgIdMan.dat.", fn);
    return -1;
  }
  return 0;
}

}  // namespace korv::maillib

using namespace korv::maillib;

// Defined in pop3.cpp: the Message-ID key of a receive file.
namespace korv::maillib {
std::string ReceiveFileMessageId(const std::string& file, size_t maxLen);
}

ML_EXPORT int POP3_MsgIDFileRemake(POP3_INFO* work, int count, const POP3_INFO* accounts) {
  static const char* fn = "POP3_MsgIDFileRemake";
  if (!work || count < 0 || (count > 0 && !accounts)) return 0;
  Pop3Settings s;
  if (!ReadPop3Settings(s, fn)) return 0;
  auto m = korv::NamedMutex::Create(kHistoryMutex, false);
  if (!m) return 0;
  korv::WaitResult wr = m->Lock(korv::kInfinite);
  if (wr != korv::WaitResult::Signaled && wr != korv::WaitResult::Abandoned) return 0;
  struct Unlock {
    korv::NamedMutex* m;
    ~Unlock() { m->Unlock(); }
  } unlock{m.get()};
  const std::string file = HistoryPath(s), bak = BackupPath(s);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ::unlink(bak.c_str());
    return errno == ENOENT ? 1 : 0;
  }
  DateRec header{};
  std::vector<Rec> old;
  bool shortFile = false;
  bool ok = ReadAllRecords(fd, &header, old, &shortFile);
  ::close(fd);
  if (!ok) return 0;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && st.st_size == 0) {
    ::unlink(file.c_str());
    ::unlink(bak.c_str());
    return 1;
  }
  if (shortFile) {
    ::unlink(file.c_str());
    return 0;
  }
  const DateRec now = NowDate();
  if (!PeriodPassed(header, s.refreshType, s.refreshTimes, now)) {
    ::unlink(bak.c_str());
    return 1;
  }
  ProtoLog().Printf("%s: Refresh MsgIdMan File. MsgIdMan[%04d/%02d/%02d %02d:%02d] Now[%04d/%02d/%02d %02d:%02d]", fn,
                    header.year, header.month, header.day, header.hour, header.minute, now.year, now.month, now.day,
                    now.hour, now.minute);
  if (::rename(file.c_str(), bak.c_str()) != 0) return 0;
  auto rollback = [&]() {
    ::unlink(file.c_str());
    ::rename(bak.c_str(), file.c_str());
    return 0;
  };
  std::vector<Rec> fresh;
  for (int i = 0; i < count; ++i) {
    const POP3_INFO& a = accounts[i];
    std::memset(work, 0, sizeof *work);
    work->server = a.server;
    work->port = a.port;
    work->user = a.user;
    work->password = a.password;
    work->accountKey = a.accountKey;
    work->accountName = a.accountName;
    ProtoLog().Printf("%s: Check Mail Count in POP3 Server. Account[%s] Server[%s]", fn, a.user ? a.user : "",
                      a.server ? a.server : "");
    if (!POP3_Open(work)) return rollback();
    std::unique_ptr<korv::NamedMutex> outer;
    if (s.processLock) {
      outer = korv::NamedMutex::Create("Korvane Agent OpenRecv-MailMutex 0", false);
      if (!outer) {
        POP3_Close(work);
        return rollback();
      }
      outer->Lock(korv::kInfinite);
    }
    bool checked = POP3_RecvCheck(work) != 0;
    ProtoLog().Printf("%s: Mail Count in POP3 Server = %d. Account[%s]", fn, work->msgCount, a.user ? a.user : "");
    std::vector<std::string> files;
    bool recvOk = checked;
    for (int n = 1; recvOk && n <= work->msgCount; ++n) {
      work->currentMsg = n;
      if (!POP3_Recv(work, 0, 1, 0, 1)) recvOk = false;
      else if (work->recvFile[0]) files.emplace_back(work->recvFile);
    }
    if (outer) outer->Unlock();
    POP3_Close(work);
    if (!recvOk) {
      for (const auto& f : files) ::unlink(f.c_str());
      return rollback();
    }
    for (const auto& f : files) {
      std::string id = ReceiveFileMessageId(f, 511);
      ::unlink(f.c_str());
      if (id.empty()) return rollback();
      for (const auto& r : old) {
        if (r.id == id && r.user == (a.user ? a.user : "")) {
          fresh.push_back(r);
          break;
        }
      }
    }
  }
  if (!fresh.empty()) {
    if (!WriteHistory(file, now, fresh)) return rollback();
    ProtoLog().Printf("%s: MsgIdMan File Refreshed. Entry = %d File[%s]", fn, static_cast<int>(fresh.size()), file.c_str());
  } else {
    ProtoLog().Printf("%s: MsgId Not Entry. Delete MsgIdMan File. [%s]", fn, file.c_str());
  }
  ::unlink(bak.c_str());
  return 1;
}
