// The worker of one group: waits its interval (or until the next deadline),
// searches its entries, reports and records every hit and notifies those
// that pass the gate. It ends at its next wait once the process stops.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "internal.h"
#include "korv/sync.h"
#include "korvmon/pathnotice.h"
#include "korvmon/frame.h"

namespace korv::filemon {

using helpers::CKorvRegException;
using helpers::CKorvRegKey;

namespace {

constexpr std::string_view kFileMonKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\FileMon";

std::string TimeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

int MessageOf(int type) {
  switch (type) {
    case kCreate: return 402;
    case kUpdate: return 403;
    case kDelete: return 404;
    case kDeadline: return 405;
    default: return 417;
  }
}

// Why the monitor cannot list a watched folder (as the searches open it),
// or empty when it can.
std::string FolderFault(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  return mon::FolderFault(folder, errno);
}

std::time_t Build(std::tm t) {
  t.tm_sec = 0;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

}  // namespace

std::string GetMonTypeName(const CKorvFMonGroup& group) {
  int id = 0;
  switch (group.m_nFileMonType) {
    case kCreate: id = 4200; break;
    case kUpdate: id = 4201; break;
    case kDelete: id = 4202; break;
    case kDeadline: id = 4203; break;
    case kCreateOrUpdate: id = 4204; break;
    default: return {};
  }
  return mon::LoadResString(FileMonTexts(), id);
}

std::time_t CalcNextCheckTime(const CKorvFMonGroup& g, std::time_t now) {
  std::tm t{};
  localtime_r(&now, &t);
  std::tm c = t;
  c.tm_min = g.m_nArriveMinute;
  switch (g.m_nArriveExpType) {
    case 0: {  // yearly
      c.tm_mon = g.m_nArriveMonth - 1;
      c.tm_mday = g.m_nArriveDay;
      c.tm_hour = g.m_nArriveHour;
      std::time_t r = Build(c);
      if (r <= now) {
        ++c.tm_year;
        r = Build(c);
      }
      return r;
    }
    case 1: {  // monthly
      c.tm_mday = g.m_nArriveDay;
      c.tm_hour = g.m_nArriveHour;
      std::time_t r = Build(c);
      if (r <= now) {
        c = t;
        c.tm_min = g.m_nArriveMinute;
        c.tm_hour = g.m_nArriveHour;
        c.tm_mon += 1;
        c.tm_mday = g.m_nArriveDay;
        r = Build(c);
      }
      return r;
    }
    case 2: {  // weekly, weekday 1 = Sunday
      const int today = t.tm_wday + 1;
      c.tm_mday += ((g.m_nArriveWeekDay - today) % 7 + 7) % 7;
      c.tm_hour = g.m_nArriveHour;
      std::time_t r = Build(c);
      if (r <= now) {
        c.tm_mday += 7;
        r = Build(c);
      }
      return r;
    }
    case 3: {  // daily
      c.tm_hour = g.m_nArriveHour;
      std::time_t r = Build(c);
      if (r <= now) {
        c.tm_mday += 1;
        r = Build(c);
      }
      return r;
    }
    case 4: {  // hourly
      std::time_t r = Build(c);
      if (r <= now) {
        c.tm_hour += 1;
        r = Build(c);
      }
      return r;
    }
    default:
      return now + g.m_nMonitorInterval;
  }
}

bool IsFFMoveRunning(const FileMonContext& ctx) {
  static const char* kMutex = "korvaneRunningFFmove";
  errno = 0;
  auto m = NamedMutex::Create(kMutex, false);
  if (!m) {
    ctx.Debug("CreateMutex() Error(%d). [%s]", errno, kMutex);
    return false;
  }
  m->Lock(kInfinite);
  uint32_t running = 0;
  try {
    CKorvRegKey key;
    key.Open(kFileMonKey, false);
    running = key.QueryDword("RunningFFMove", true, 0);
  } catch (const CKorvRegException& e) {
    ctx.Debug("Registry access error.[%s] code=%d", "RunningFFMove", static_cast<int>(e.m_lRegError));
    running = 0;
  }
  m->Unlock();
  return running != 0;
}

bool TakeForcedCopyAndMove(const FileMonContext& ctx) {
  uint32_t forced = 0;
  try {
    CKorvRegKey key;
    key.Open(kFileMonKey, true);
    forced = key.QueryDword("ForcedCopyAndMove", true, 0);
    if (forced != 0) key.SetDWord("ForcedCopyAndMove", 0);
  } catch (const CKorvRegException& e) {
    ctx.Debug("Registry access error.[%s] code=%d", "ForcedCopyAndMove", static_cast<int>(e.m_lRegError));
  }
  return forced != 0;
}

bool CheckNotifyGate(CKorvFMonGroup& group, const CKorvFMonEntry& entry, const CKorvFileStatus& status) {
  const FileMonContext& ctx = group.Context();
  const std::string type = GetMonTypeName(group);
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const bool workingDay = group.IsMonitorDay(t);
  if (!group.CheckSchedule(workingDay, t)) {
    ctx.Debug("<%s> Notify deter time.", type.c_str());
    ctx.Message(406, {group.m_strId});
    return false;
  }
  if (group.List().IsEntryHeld(entry)) {
    ctx.Debug("<%s> Manual Holding. [%s]", type.c_str(), status.path.c_str());
    ctx.Message(414, {group.m_strId, status.path});
    return false;
  }
  if ((group.m_nFileMonType == kCreate || group.m_nFileMonType == kUpdate) &&
      !status.isMatchFilter(group.m_strFilterString, group.m_bFilterCondition, group)) {
    ctx.Debug("<%s> Filter not match. [%s]", type.c_str(), status.path.c_str());
    ctx.Message(413, {group.m_strId, status.path});
    return false;
  }
  ctx.Debug("<%s> Notify is OK. [%s]", type.c_str(), status.path.c_str());
  return true;
}

namespace {

// One detected file: its lines, its record, its notice when the gate lets
// it through, and its deletion when the entry deletes what it reported.
void Report(CKorvFMonGroup& group, CKorvRecord& record, CKorvFMonEntry& entry, CKorvFileStatus hit,
            const std::string& typeName) {
  const FileMonContext& ctx = group.Context();
  const int type = group.m_nFileMonType;
  ctx.Debug("<%s> %s", typeName.c_str(), hit.path.c_str());
  ctx.Message(MessageOf(type), {hit.path});
  record.assign({group.m_strId, typeName, hit.path});
  record.WriteRecord();
  // Only a file that was reported is deleted: what the gate or the filter
  // kept back stays for the operator.
  const bool deletes = type != kDelete && entry.deleteAfterDetect;
  if (CheckNotifyGate(group, entry, hit)) {
    group.Notify(hit, entry);
    if (deletes) DeleteDetectedFiles({hit}, group.m_strId, ctx);
  } else if (deletes) {
    ctx.Message(422, {group.m_strId, hit.path});
  }
}

}  // namespace

void CheckCycle(CKorvFMonGroup& group, CKorvRecord& record, bool& deadlineHandled, bool forcedCopy) {
  const FileMonContext& ctx = group.Context();
  CKorvFMonGroupList& list = group.List();
  const int type = group.m_nFileMonType;
  const std::string typeName = GetMonTypeName(group);
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };
  auto detected = [&](const CKorvFMonEntry& entry, size_t found, Clock::time_point t0, Clock::time_point t1) {
    if (found == 0) return;
    ctx.Debug("<%s> Dir=[%s/%s] SubDir=[%d] FindFileNo=[%d] DetectFileNo=[%d] Time(Sec)=%d(%d)", typeName.c_str(),
              entry.folder.c_str(), entry.pattern.c_str(), entry.subFolders ? 1 : 0,
              static_cast<int>(entry.current.size()), static_cast<int>(found), seconds(Clock::now() - t0),
              seconds(t1 - t0));
  };
  if (type == kDelete || type == kCreate || type == kUpdate || (type == kCreateOrUpdate && !forcedCopy)) {
    // Every entry is looked at first; the files found new or changed then
    // have one open test together (one wait for all of them), and each is
    // reported the moment it passes.
    std::vector<OpenCandidate> candidates;
    std::vector<Clock::time_point> began(group.m_entries.size()), listed(group.m_entries.size());
    std::unordered_map<const CKorvFMonEntry*, size_t> found;
    for (size_t k = 0; k < group.m_entries.size(); ++k) {
      CKorvFMonEntry& entry = *group.m_entries[k];
      if (mon::ProcessStop().IsSet()) return;
      began[k] = Clock::now();
      entry.TakeSnapshot(type, list);
      listed[k] = Clock::now();
      if (type == kDelete) {
        std::vector<CKorvFileStatus> hits;
        FindDeleted(entry, hits);
        for (const auto& hit : hits) Report(group, record, entry, hit, typeName);
        detected(entry, hits.size(), began[k], listed[k]);
      } else {
        FindCandidates(entry, type, candidates);
      }
    }
    if (type != kDelete) {
      OpenTestAll(candidates, list, ctx, [&](OpenCandidate& c) {
        ++found[c.entry];
        Report(group, record, *c.entry, c.entry->current[c.index].CopyStatus(), typeName);
      });
      LeaveFailed(candidates);
      for (size_t k = 0; k < group.m_entries.size(); ++k)
        detected(*group.m_entries[k], found[group.m_entries[k].get()], began[k], listed[k]);
    }
    deadlineHandled = false;
    return;
  }
  std::vector<CKorvFileStatus> hits;
  for (auto& ep : group.m_entries) {
    CKorvFMonEntry& entry = *ep;
    if (mon::ProcessStop().IsSet()) return;
    hits.clear();
    const auto t0 = Clock::now();
    entry.TakeSnapshot(type, list);
    const auto t1 = Clock::now();
    if (type == kDeadline) {
      FindCreated(entry, hits, list, ctx);
      if (hits.empty()) FindUpdated(entry, hits, list, ctx);
    } else if (type == kCreateOrUpdate) {
      // A forced copy and move: every file there counts as new, tried once.
      entry.ClearPrevious();
      const int tries = list.m_nTryOpenCount.exchange(1);
      FindCreated(entry, hits, list, ctx);
      list.m_nTryOpenCount = tries;
      // Files right in the root folder of the system drive are left alone.
      std::erase_if(hits, [&](const CKorvFileStatus& h) {
        const size_t slash = h.path.rfind('/');
        return h.path.substr(0, slash + 1) == ctx.systemDrive;
      });
    }
    if (type != kDeadline) {
      for (auto& hit : hits) Report(group, record, entry, hit, typeName);
      detected(entry, hits.size(), t0, t1);
    } else if (hits.empty() && !deadlineHandled) {
      const std::string where = entry.folder + "/" + entry.pattern;
      ctx.Debug("<%s> %s", typeName.c_str(), where.c_str());
      ctx.Message(405, {entry.folder, entry.pattern});
      record.assign({group.m_strId, typeName, where});
      record.WriteRecord();
      CKorvFileStatus late;
      late.path = where;
      if (CheckNotifyGate(group, entry, late)) group.Notify(late, entry);
    }
    hits.clear();
  }
  deadlineHandled = false;
}

void FileMonGroupThread(CKorvFMonGroup& group) {
  const FileMonContext& ctx = group.Context();
  const mon::StopSignal& stop = mon::ProcessStop();
  const std::string typeName = GetMonTypeName(group);
  CKorvRecord record("FileMon", {}, stats::MonitorRecordField);
  // A folder the watch cannot list is said at its start, and again each
  // time what is wrong with it changes (made, gone, its right taken away),
  // in the public log and in Message.log: never met in silence.
  std::vector<mon::PathNotice> notices(group.m_entries.size());
  auto checkFolders = [&] {
    for (size_t i = 0; i < group.m_entries.size(); ++i) {
      const auto& entry = group.m_entries[i];
      if (entry->folder.empty()) continue;
      const std::string why = FolderFault(entry->folder);
      if (!notices[i].Changed(why)) continue;
      ctx.Debug("<%s> Folder not watched. [%s] %s", typeName.c_str(), entry->folder.c_str(), why.c_str());
      ctx.Notice(425, {group.m_strId, entry->folder, why});
    }
  };
  for (auto& entry : group.m_entries) entry->TakeSnapshot(group.m_nFileMonType, group.List());
  checkFolders();
  const bool timed = group.m_nFileMonType == kDeadline && group.m_nArriveExpType != 5;
  auto planNext = [&] {
    const std::time_t now = std::time(nullptr);
    const std::time_t next = CalcNextCheckTime(group, now);
    ctx.Debug("<%s> Next check time=[%s]", typeName.c_str(), TimeText(next).c_str());
    group.m_nMonitorInterval = static_cast<int>(next - now);
  };
  if (timed) planNext();
  bool deadlineHandled = group.m_nFileArrived != 0;
  bool skipLogged = false;
  for (;;) {
    int interval = group.m_nMonitorInterval;
    if (timed) {
      while (interval >= 60) {
        if (stop.Sleep(std::chrono::seconds(60))) return;
        interval -= 60;
      }
    }
    // An interval below a second would make the worker spin.
    if (stop.Sleep(std::chrono::seconds(interval > 1 ? interval : 1))) return;
    if (IsFFMoveRunning(ctx)) {
      if (!skipLogged) ctx.Debug("FFMove Running. Skip File Search.");
      skipLogged = true;
      continue;
    }
    const bool forced = TakeForcedCopyAndMove(ctx);
    checkFolders();
    CheckCycle(group, record, deadlineHandled, forced);
    if (stop.IsSet()) return;
    if (timed) planNext();
  }
}

}  // namespace korv::filemon
