// Send conditions, the schedule file schedule.dat, the send-wait watcher and
// the schedule thread.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <filesystem>

#include "korv/filemode.h"
#include "agent/agent.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/folderwatch.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"
#include "korvmail/msgfile.h"
#include "korvmail/tempfile.h"
#include "mailnamelib.h"

namespace korv::agent {

namespace fs = std::filesystem;

namespace {

const char* const kSchedMutex = "KorAgent SendWait ManagementDataFile Mutex";
const char* const kKinds[] = {"Only", "Week", "Day", "Month", "Interval", "Retry"};

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

long Key(const TimeRec& t) {
  return ((((static_cast<long>(t.year) * 13 + t.mon) * 32 + t.day) * 24 + t.hour) * 60) + t.min;
}

int Weekday(int y, int m, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = 12;
  std::mktime(&tm);
  return tm.tm_wday;
}

TimeRec AddDays(TimeRec t, int days) {
  t.day += days;
  while (t.day > DaysInMonth(t.year, t.mon)) {
    t.day -= DaysInMonth(t.year, t.mon);
    if (++t.mon > 12) {
      t.mon = 1;
      ++t.year;
    }
  }
  t.wday = Weekday(t.year, t.mon, t.day);
  return t;
}

void Put32(std::string& s, size_t off, int32_t v) {
  for (int i = 0; i < 4; ++i) s[off + i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}
int32_t Get32(const std::string& s, size_t off) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[off + i])) << (8 * i);
  return static_cast<int32_t>(v);
}
void PutTime(std::string& s, size_t off, const TimeRec& t) {
  const int32_t v[6] = {t.wday, t.year, t.mon, t.day, t.hour, t.min};
  for (int i = 0; i < 6; ++i) Put32(s, off + 4 * i, v[i]);
}
TimeRec GetTime(const std::string& s, size_t off) {
  return {Get32(s, off), Get32(s, off + 4), Get32(s, off + 8), Get32(s, off + 12), Get32(s, off + 16), Get32(s, off + 20)};
}

std::optional<std::string> ReadSched(const std::string& sched, bool* missing) {
  *missing = false;
  auto all = mail::ReadWholeFile(sched);
  if (!all) *missing = errno == ENOENT;
  return all;
}

bool WriteSched(const std::string& sched, const std::string& bytes) { return mail::WriteFileDurable(sched, bytes); }

std::string Header(const TimeRec& t) {
  std::string h(kSchedHeadSize, '\0');
  PutTime(h, 0, t);
  return h;
}

std::string CondText(const SchedRecord& r) {
  char b[64];
  const TimeRec& c = r.cond;
  switch (r.kind) {
    case 0: std::snprintf(b, sizeof b, "Only[%04d/%02d/%02d/%02d/%02d]", c.year, c.mon, c.day, c.hour, c.min); break;
    case 1: std::snprintf(b, sizeof b, "Week[%d/%02d/%02d]", c.wday, c.hour, c.min); break;
    case 2: std::snprintf(b, sizeof b, "Day[%02d/%02d]", c.hour, c.min); break;
    case 3: std::snprintf(b, sizeof b, "Month[%02d/%02d/%02d]", c.day, c.hour, c.min); break;
    case 4: std::snprintf(b, sizeof b, "Interval[%02d/%02d]", c.hour, c.min); break;
    default: std::snprintf(b, sizeof b, "Retry[%04d/%02d/%02d/%02d/%02d]", c.year, c.mon, c.day, c.hour, c.min); break;
  }
  return b;
}

std::string NoneIfEmpty(const std::string& s) { return s.empty() ? "*** NONE ***" : U8(s); }

void ToTrashWith(const std::string& path, const std::string& trash, const char* note) {
  std::string moved;
  if (note) AppendNote(path, note);
  MoveInto(path, trash, true, &moved);
}

}  // namespace

int DaysInMonth(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 31;
  return m == 2 && Leap(y) ? 29 : d[m - 1];
}

TimeRec FromTm(const std::tm& tm) {
  return {tm.tm_wday, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

TimeRec Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return FromTm(tm);
}

TimeRec AddMinutes(TimeRec t, int minutes) {
  t.min += minutes;
  int carryH = t.min / 60;
  t.min %= 60;
  t.hour += carryH;
  const int carryD = t.hour / 24;
  t.hour %= 24;
  return carryD ? AddDays(t, carryD) : t;
}

int AnalyzeSendCondition(const std::string& line, SchedRecord& rec) {
  const std::string pre = "_$WaitingForSchedule_";
  std::string rest = line.substr(pre.size());
  int kind = -1;
  for (int k = 0; k < 6 && kind < 0; ++k)
    if (rest.compare(0, std::strlen(kKinds[k]), kKinds[k]) == 0) kind = k;
  if (kind < 0) return 2;
  rest = rest.substr(std::strlen(kKinds[kind]));
  if (rest.empty() || rest[0] != '[') return 2;
  std::vector<std::string> f;
  size_t pos = 1;
  bool closed = false;
  while (pos <= rest.size()) {
    const size_t e = rest.find_first_of("/]", pos);
    if (e == std::string::npos) break;
    f.push_back(rest.substr(pos, e - pos));
    if (rest[e] == ']') {
      closed = true;
      break;
    }
    pos = e + 1;
  }
  if (!closed) return 2;
  auto num = [](const std::string& s) { return std::atoi(s.c_str()); };
  const size_t want[] = {5, 3, 2, 3, 2, 5};
  if (f.size() < want[kind]) return 2;
  TimeRec c{};
  auto hm = [&](size_t i) {
    c.hour = num(f[i]);
    c.min = num(f[i + 1]);
    return c.hour >= 0 && c.hour <= 23 && c.min >= 0 && c.min <= 59;
  };
  bool ok = true;
  switch (kind) {
    case 0:
    case 5:
      c.year = num(f[0]);
      c.mon = num(f[1]);
      c.day = num(f[2]);
      ok = c.year >= 1998 && c.mon >= 1 && c.mon <= 12 && !(c.year == 1998 && c.mon < 9) && c.day >= 1 &&
           c.day <= DaysInMonth(c.year, c.mon) && hm(3);
      break;
    case 1: {
      static const char* const days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
      c.wday = -1;
      for (int i = 0; i < 7; ++i)
        if (f[0] == days[i]) c.wday = i;
      ok = c.wday >= 0 && hm(1);
      break;
    }
    case 2: ok = hm(0); break;
    case 3:
      c.day = num(f[0]);
      ok = c.day >= 1 && c.day <= 31 && hm(1);
      break;
    case 4: ok = hm(0); break;
  }
  if (!ok) return 2;
  rec.kind = kind;
  rec.cond = c;
  return 0;
}

int GetSendCondition(const std::string& path, SchedRecord& rec) {
  auto all = mail::ReadWholeFile(path);
  if (!all) {
    Dbg("%s: MF_OpenMailFile() failed. (LE:%d, file:%s)", "GetSendCondition", errno, path.c_str());
    return -1;
  }
  for (const auto& l : mail::SplitLines(*all)) {
    if (l.size() < 21) continue;
    bool match = true;
    const char* pre = "_$waitingforschedule_";
    for (size_t i = 0; i < 21 && match; ++i) match = std::tolower(static_cast<unsigned char>(l[i])) == pre[i];
    if (!match) continue;
    const int rc = AnalyzeSendCondition(l, rec);
    if (rc) Dbg("%s: AnalyzeSendCondition() failed. (rc:%d, LE:%d)", "GetSendCondition", rc, errno);
    rec.ref = Now();
    return rc;
  }
  return 1;
}

TimeRec DueTime(const SchedRecord& r) {
  const TimeRec& ref = r.ref;
  TimeRec d = ref;
  d.hour = r.cond.hour;
  d.min = r.cond.min;
  const bool laterToday = r.cond.hour * 60 + r.cond.min > ref.hour * 60 + ref.min;
  switch (r.kind) {
    case 0:
    case 5: return r.cond;
    case 1: {
      int days = r.cond.wday - ref.wday;
      if (days < 0) days += 7;
      if (days == 0 && !laterToday) days = 7;
      return AddDays(d, days);
    }
    case 2: return laterToday ? d : AddDays(d, 1);
    case 3: {
      TimeRec m = ref;
      m.day = r.cond.day;
      m.hour = r.cond.hour;
      m.min = r.cond.min;
      // In the reference month when that moment is after the reference time.
      const bool after = Key(m) > Key(ref);
      if (!after) {
        if (++m.mon > 12) {
          m.mon = 1;
          ++m.year;
        }
      }
      if (r.cond.day > DaysInMonth(m.year, m.mon)) {
        m.day = 1;
        if (++m.mon > 12) {
          m.mon = 1;
          ++m.year;
        }
      }
      return m;
    }
    default: return AddMinutes(ref, r.cond.hour * 60 + r.cond.min);
  }
}

bool IsDue(const TimeRec& now, const SchedRecord& rec) { return Key(now) >= Key(DueTime(rec)); }

std::string EncodeRecord(const SchedRecord& r) {
  std::string s(kSchedRecordSize, '\0');
  std::memcpy(s.data(), r.name.data(), std::min<size_t>(r.name.size(), 259));
  Put32(s, 260, r.kind);
  PutTime(s, 264, r.cond);
  PutTime(s, 288, r.ref);
  return s;
}

std::optional<SchedRecord> DecodeRecord(const std::string& b) {
  if (b.size() != kSchedRecordSize) return std::nullopt;
  SchedRecord r;
  r.name = std::string(b.data(), strnlen(b.data(), 260));
  r.kind = Get32(b, 260);
  r.cond = GetTime(b, 264);
  r.ref = GetTime(b, 288);
  return r;
}

int AddManegeRecord(const std::string& sched, const SchedRecord& r, bool lock) {
  kobj::UniqueHandle m;
  std::unique_ptr<kobj::MutexLock> held;
  if (lock) {
    m = kobj::CreateMutex(kSchedMutex);
    if (!m) return -1;
    held = std::make_unique<kobj::MutexLock>(m.get());
  }
  bool missing = false;
  auto all = ReadSched(sched, &missing);
  if (!all && !missing) return -1;
  std::string bytes = all ? *all : Header(Now());
  bytes += EncodeRecord(r);
  if (!WriteSched(sched, bytes)) {
    Dbg("%s: Invalid Write Size. File[%s]", "AddManegeRecord", sched.c_str());
    return -1;
  }
  Dbg("%s: Record Add Success! [%s]", "AddManegeRecord", r.name.c_str());
  return 0;
}

namespace {

int Find(const std::string& sched, const std::string& name, SchedRecord* out) {
  bool missing = false;
  auto all = ReadSched(sched, &missing);
  if (!all) return missing ? 0 : -1;
  if (all->size() < kSchedHeadSize) return -1;
  int n = 1;
  for (size_t off = kSchedHeadSize; off + kSchedRecordSize <= all->size(); off += kSchedRecordSize, ++n) {
    auto r = DecodeRecord(all->substr(off, kSchedRecordSize));
    if (r && r->name == name) {
      if (out) *out = *r;
      return n;
    }
  }
  return 0;
}

}  // namespace

int GetAndExistCheckManData(const std::string& sched, const std::string& name, SchedRecord* out) {
  const int n = Find(sched, name, out);
  return n < 0 ? -1 : n > 0 ? 1 : 0;
}

int ExistManegeFileEntryCheck(const std::string& sched, const std::string& name) { return Find(sched, name, nullptr); }

int MakeMoveSendBoxFile(const std::string& waiting, const std::string& name, int kind, std::string& made,
                        std::string& dest, std::string& subject) {
  const std::string src = (fs::path(waiting) / name).string();
  if (!fs::exists(src)) return 0;
  auto h = ReadHeaders(src);
  if (!h) return -1;
  dest = h->to;
  subject = h->subject;
  auto outbox = mail::BoxFolder("OutBox");
  if (!outbox) return -1;
  if (kind == 5) {
    made = (fs::path(*outbox) / fs::path(name).replace_extension(".tmp")).string();
  } else {
    char buf[521];
    const char* type = dest.find('#') != std::string::npos ? "O5" : dest.find('*') != std::string::npos ? "O4" : "O6";
    if (LF_CreateMailFileName(buf, sizeof buf, type, outbox->c_str()) != 0) return -1;
    made = buf;
    ::unlink(made.c_str());
  }
  auto all = mail::ReadWholeFile(src);
  std::string out;
  if (all)
    for (const auto& l : mail::SplitLines(*all))
      if (l.rfind("_$WaitingForSchedule_", 0) != 0) out += l + "\r\n";
  const int fd = all ? korv::files::Create(made.c_str(), korv::files::Kind::File, O_WRONLY) : -1;
  const bool ok = fd >= 0 && ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()) && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    ::unlink(made.c_str());
    Pub("815-E : %s 宛送信待機メッセージから送信メッセージ作成に失敗しました。(Subject:%s)", NoneIfEmpty(dest).c_str(),
        NoneIfEmpty(subject).c_str());
    return -1;
  }
  Pub("814-I : %s 宛送信待機メッセージから送信メッセージを作成しました。(Subject:%s)", NoneIfEmpty(dest).c_str(),
      NoneIfEmpty(subject).c_str());
  return 1;
}

bool RecvWaitBoxMailExistCheck(const std::string& waiting, const std::string& outbox, const std::string& trash,
                               const std::string& sched) {
  auto m = kobj::CreateMutex(kSchedMutex);
  if (!m) return false;
  kobj::MutexLock lock(m.get());
  for (const auto& path : TxtFiles(waiting, false)) {
    if (TerminateRequested()) break;
    const std::string name = fs::path(path).filename().string();
    const int known = ExistManegeFileEntryCheck(sched, name);
    if (known < 0) return false;
    if (known > 0) continue;
    auto h = ReadHeaders(path);
    const std::string to = h ? NoneIfEmpty(h->to) : "*** NONE ***", subj = h ? NoneIfEmpty(h->subject) : "*** NONE ***";
    auto fail820 = [&] {
      ToTrashWith(path, trash, "送信メッセージへのアクセスでエラーが発生しました。\r\n");
      Pub("820-E : メッセージファイルアクセスでエラーが発生しました。メッセージファイルを%sへ移動させました。(Subject:%s,宛先:%s)",
          "ごみ箱", subj.c_str(), to.c_str());
      return false;
    };
    auto gone = [&] { return MessageGone(path, "Waiting"); };
    if (!h) {
      if (gone()) continue;
      return fail820();
    }
    SchedRecord rec;
    rec.name = name;
    const int rc = GetSendCondition(path, rec);
    if (rc == -1) {
      if (gone()) continue;
      return fail820();
    }
    if (rc == 1 || rc == 2) {
      if (rc == 1) Pub("809-E : %s 宛送信待機メッセージ中に送信条件指定がありません。(Subject:%s))", to.c_str(), subj.c_str());
      else Pub("808-E : %s 宛送信待機メッセージ中の送信条件指定が不正です。(Subject:%s)", to.c_str(), subj.c_str());
      ToTrashWith(path, trash,
                  rc == 1 ? "送信待機箱に入れられましたが、送信条件指定がありません。\r\n" : "送信条件指定に誤りがありました。\r\n");
      Pub("811-I : %s 宛送信待機メッセージをごみ箱へ移動しました。(Subject:%s))", to.c_str(), subj.c_str());
      return false;
    }
    if ((rec.kind == 0 || rec.kind == 5) && IsDue(rec.ref, rec)) {
      std::string made, dest, subject;
      const int mr = MakeMoveSendBoxFile(waiting, name, rec.kind, made, dest, subject);
      if (mr == -1) return fail820();
      if (mr == 0) {
        Dbg("Held-back message gone. [%s]", name.c_str());
        continue;
      }
      if (::rename(made.c_str(), mail::ReplaceExtension(made, ".txt").c_str()) != 0) {
        ToTrashWith(path, trash, "送信待機メッセージへのアクセスでエラーが発生しました。\r\n");
        Pub("825-E : メッセージファイルアクセスでエラーが発生しました。メッセージファイルを%sへ移動させました。(宛先:%s,Subject:%s)",
            "ごみ箱", to.c_str(), subj.c_str());
        return false;
      }
      Pub("812-I : %s 宛送信待機メッセージが送信条件を満たしているため、登録せずに送信箱へ移動しました。(Subject:%s)", to.c_str(),
          subj.c_str());
      ::unlink(path.c_str());
      continue;
    }
    if (AddManegeRecord(sched, rec, false) != 0) return fail820();
    if (auto ev = kobj::CreateEvent("KOR-Agent-Schedule-Update-Event", false, false)) KorvSetEvent(ev.get());
    if (rec.kind == 5) Dbg("%s: Complete Entry Send-Retry File : File[%s]", "RecvWaitBoxMailExistCheck", name.c_str());
    else Pub("810-I : %s 宛送信待機メッセージを登録しました。(Subject:%s)", to.c_str(), subj.c_str());
  }
  (void)outbox;
  return true;
}

int SendConditionCheckAndSetMail(const std::string& sched, const std::string& waiting) {
  auto m = kobj::CreateMutex(kSchedMutex);
  if (!m) return -1;
  kobj::MutexLock lock(m.get());
  const TimeRec now = Now();
  bool missing = false;
  auto all = ReadSched(sched, &missing);
  if (!all) return missing ? 0 : -1;
  if (all->size() < kSchedHeadSize || (all->size() - kSchedHeadSize) % kSchedRecordSize != 0) {
    Dbg("MngrFile Format Error");
    return -1;
  }
  std::string out = all->substr(0, kSchedHeadSize);
  bool changed = false;
  for (size_t off = kSchedHeadSize; off < all->size(); off += kSchedRecordSize) {
    auto r = DecodeRecord(all->substr(off, kSchedRecordSize));
    if (!r) return -1;
    if (!IsDue(now, *r)) {
      out += EncodeRecord(*r);
      continue;
    }
    Dbg("Find Send Mail Cond.[%s] File[%s]", CondText(*r).c_str(), r->name.c_str());
    std::string made, dest, subject;
    const int mr = MakeMoveSendBoxFile(waiting, r->name, r->kind, made, dest, subject);
    if (mr == -1) return -1;
    if (mr == 0) {
      out += EncodeRecord(*r);
      continue;
    }
    r->ref = now;
    const std::string txt = mail::ReplaceExtension(made, ".txt");
    if (::rename(made.c_str(), txt.c_str()) != 0) return -1;
    Dbg("MoveFile Complete. : [%s] => [%s]", made.c_str(), txt.c_str());
    changed = true;
    const bool once = r->kind == 0 || r->kind == 5;
    if (once) {
      ::unlink((fs::path(waiting) / r->name).c_str());
      Dbg("Delete One Time File. : [%s]", r->name.c_str());
    } else {
      out += EncodeRecord(*r);
    }
    Pub("816-I : %s 宛の送信メッセージを送信箱へ%sしました。(Subject:%s)", NoneIfEmpty(dest).c_str(), once ? "移動" : "コピー",
        NoneIfEmpty(subject).c_str());
  }
  if (changed && !WriteSched(sched, out)) return -1;
  return 0;
}

bool ManegeFileRemakeCheck(const std::string& sched, const std::string& waiting, const std::string& outbox,
                           const std::string& trash) {
  auto m = kobj::CreateMutex(kSchedMutex);
  if (!m) return false;
  kobj::MutexLock lock(m.get());
  bool missing = false;
  auto all = ReadSched(sched, &missing);
  if (!all) return missing;
  if (all->size() < kSchedHeadSize) return false;
  const TimeRec made = GetTime(*all, 0), today = Now();
  if (!(made.year < today.year || made.mon < today.mon || made.day < today.day)) return true;
  const std::string bak = mail::ReplaceExtension(sched, ".bak");
  if (::rename(sched.c_str(), bak.c_str()) != 0) return false;
  auto restore = [&] {
    ::rename(bak.c_str(), sched.c_str());
    return false;
  };
  for (const auto& path : TxtFiles(waiting, false)) {
    const std::string name = fs::path(path).filename().string();
    SchedRecord rec;
    const int found = GetAndExistCheckManData(bak, name, &rec);
    if (found < 0) return restore();
    if (found == 1) {
      if (AddManegeRecord(sched, rec, false) != 0) return restore();
      continue;
    }
    auto h = ReadHeaders(path);
    const std::string to = h ? NoneIfEmpty(h->to) : "*** NONE ***", subj = h ? NoneIfEmpty(h->subject) : "*** NONE ***";
    rec = SchedRecord{};
    rec.name = name;
    const int rc = h ? GetSendCondition(path, rec) : -1;
    if (rc == -1) {
      ToTrashWith(path, trash, "送信メッセージへのアクセスでエラーが発生しました。\r\n");
      Pub("820-E : メッセージファイルアクセスでエラーが発生しました。メッセージファイルを%sへ移動させました。(Subject:%s,宛先:%s)",
          "ごみ箱", subj.c_str(), to.c_str());
      return restore();
    }
    if (rc == 1 || rc == 2) {
      if (rc == 1) Pub("809-E : %s 宛送信待機メッセージ中に送信条件指定がありません。(Subject:%s))", to.c_str(), subj.c_str());
      else Pub("808-E : %s 宛送信待機メッセージ中の送信条件指定が不正です。(Subject:%s)", to.c_str(), subj.c_str());
      ToTrashWith(path, trash,
                  rc == 1 ? "送信待機箱に入れられましたが、送信条件指定がありません。\r\n" : "送信条件指定に誤りがありました。\r\n");
      Pub("811-I : %s 宛送信待機メッセージをごみ箱へ移動しました。(Subject:%s))", to.c_str(), subj.c_str());
      return restore();
    }
    if (rec.kind == 0 && IsDue(rec.ref, rec)) {
      if (!MoveInto(path, outbox, false)) {
        ToTrashWith(path, trash, "送信待機メッセージへのアクセスでエラーが発生しました。\r\n");
        Pub("825-E : メッセージファイルアクセスでエラーが発生しました。メッセージファイルを%sへ移動させました。(宛先:%s,Subject:%s)",
            "ごみ箱", to.c_str(), subj.c_str());
        return restore();
      }
      Pub("812-I : %s 宛送信待機メッセージが送信条件を満たしているため、登録せずに送信箱へ移動しました。(Subject:%s)", to.c_str(),
          subj.c_str());
      continue;
    }
    Pub("810-I : %s 宛送信待機メッセージを登録しました。(Subject:%s)", to.c_str(), subj.c_str());
    if (AddManegeRecord(sched, rec, false) != 0) {
      ToTrashWith(path, trash, "送信メッセージへのアクセスでエラーが発生しました。\r\n");
      return restore();
    }
  }
  Pub("813-I : 送信待機メッセージ管理データファイルを更新しました。");
  ::unlink(bak.c_str());
  return true;
}

namespace {

struct Folders {
  std::string waiting, outbox, trash, sched;
};

std::optional<Folders> ReadFolders() {
  auto w = mail::BoxFolder("OutWaiting"), o = mail::BoxFolder("OutBox"), t = mail::BoxFolder("TrashBox");
  auto root = mail::MsgBoxPath();
  if (!w || !o || !t || !root) return std::nullopt;
  return Folders{*w, *o, *t, *root + "/schedule.dat"};
}

}  // namespace

bool SendWaitWatcher() {
  auto transfer = NamedEvent::Create("KOR-Agent-FileTransfer-Term-Event", false, false);
  auto waitSec = RegInt("mail\\Config", "WaitTimeForOutWaitingBox");
  auto number = RegInt("mail\\Config", "OutWaitingBoxLookUpNumber");
  auto f = ReadFolders();
  if (!transfer || !waitSec || !number || !f) return false;
  auto scan = [&](int n) {
    if (!RecvWaitBoxMailExistCheck(f->waiting, f->outbox, f->trash, f->sched))
      Dbg("RecvWaitBoxMailExistCheck(%d) Error.", n);
  };
  FolderWaiter waiter(f->waiting);
  for (;;) {
    scan(1);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const Wake w = waiter.Wait(*waitSec, transfer.get());
      if (w == Wake::Stop) return true;
      if (w == Wake::Gone) return false;
      if (w == Wake::Change) scan(2);
      if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(static_cast<long>(*waitSec) * *number)) break;
    }
  }
}

bool ScheduleThread() {
  auto update = NamedEvent::Create("KOR-Agent-Schedule-Update-Event", false, false);
  auto times = RegInt("mail\\Config", "OutWaitingBoxLookUpTimes");
  auto number = RegInt("mail\\Config", "OutWaitingBoxLookUpNumber");
  auto f = ReadFolders();
  if (!update || !times || !number || !f) return false;
  for (;;) {
    if (!ManegeFileRemakeCheck(f->sched, f->waiting, f->outbox, f->trash)) Dbg("ManegeFileRemakeCheck Error.");
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      // Up to 30 seconds for the stop broadcast or a new registration.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < until) {
        if (TerminateRequested()) return true;
        if (update->TryAcquire() == WaitResult::Signaled) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      if (SendConditionCheckAndSetMail(f->sched, f->waiting) != 0) Dbg("SendConditionCheckAndSetMail Error.");
      if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(static_cast<long>(*times) * *number)) break;
    }
  }
}

}  // namespace korv::agent
