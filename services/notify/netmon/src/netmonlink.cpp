#include "korvnotify/children.h"
#include "korvnotify/netmonlink.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "calschedlib.h"
#include "korv/codecforms.h"
#include "commiolib.h"
#include "common.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvnotify/tempcopy.h"
#include "logcore.h"
#include "nethold.h"
#include "regreadlib.h"
#include "strcipher.h"

namespace korv::notify::netmon {

std::string FormatMessage2(int number, const std::string& a, const std::string& b) {
  std::string fmt = MessageText(number);
  if (fmt.empty()) return a + " " + b;
  char buf[2048];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, fmt.c_str(), a.c_str(), b.c_str());
#pragma GCC diagnostic pop
  return buf;
}

std::string InstallFolder(const DmState& st) {
  if (st.dm_instpath[0]) return st.dm_instpath;
  return korv::reg::InstallPath();
}

namespace {

struct LinkState {
  std::unique_ptr<NetMonGroupList> groups;
  std::string path;
  HoldCheck hold;
  FatalRoutine fatal;
  std::chrono::milliseconds parentWait{kParentAnswerWait};
};
LinkState& L() {
  static LinkState s;
  return s;
}

std::string ServiceIni() {
  char buf[1024] = {};
  if (!KORGetServiceIniPathName(buf, sizeof buf)) return {};
  return buf;
}

// The network monitor's standard mail text (korvinit's "NetmonMAIL"), for
// a host notice that neither the request nor its group gives a mail file:
// without it the mail would be the line daemon's letter, which names no host.
std::string NetmonLetter(const DmState& st) {
  const std::string ini = ServiceIni();
  const std::string name =
      ini.empty() ? std::string()
                  : profile::GetString(ini, "ROOT\\Setting\\CustomFile\\NetmonMAIL", "CustomFileName", "", 521).text;
  if (name.empty()) return {};
  const std::string mapped = path::MapWindowsPath(name);
  const std::string inst = InstallFolder(st);
  const std::string letter = !mapped.empty() && mapped[0] == '/' ? mapped : path::Join(inst, mapped);
  return path::IsInside(inst, letter) ? letter : std::string();
}

// A hold file that cannot be read (-1) holds nothing: notifying stays the
// safe side.
int DefaultHold(const std::string& host) { return ::isKORNetmonHold(host.c_str()) > 0 ? 1 : 0; }

void Fatal(DmState& st, const char* step, int number) {
  if (L().fatal) {
    L().fatal(st, step, number);
    return;
  }
  dmain_set_errinfo(st, step, number);
  st.dm_fatal = 1;
}

int WriteIrb(DmState& st, const char* fn, const IRB& irb) {
  IrbToBuffer(st, irb);
  int n = KOR_SIM_WRITE(st.dm_pipe_isd, st.dm_irb.data(), static_cast<int>(kIrbSize));
  if (n != static_cast<int>(kIrbSize)) {
    const char* func = KORGetIOErrorFunc(st.dm_pipe_isd);
    LogPrintf(st.dm_log, "%s:WRITE(IRB) error. [%d][%s][%d]", fn, n, func ? func : "",
              KORGetIOErrorCode(st.dm_pipe_isd));
    st.dm_fatal = 1;
    return -1;
  }
  return 0;
}

IRB HostIrb(int32_t type, const std::string& name, const std::string& address) {
  IRB irb{};
  irb.irb_type = type;
  PutUtf8(irb.HostName, sizeof irb.HostName, name);
  PutUtf8(irb.IPHostName, sizeof irb.IPHostName, address);
  return irb;
}

// Reads one record and handles it on the work record `work`.
int ReadAndHandle(DmState& st, KorvNrb& work) {
  static const char* fn = "beldgeti";
  int n = KOR_SIM_READ(st.dm_pipe_isd, st.dm_irb.data(), static_cast<int>(kIrbSize));
  if (n != static_cast<int>(kIrbSize)) {
    const char* func = KORGetIOErrorFunc(st.dm_pipe_isd);
    LogPrintf(st.dm_log, "%s:READ(IRB) error. [%d][%s][%d]", fn, n, func ? func : "",
              KORGetIOErrorCode(st.dm_pipe_isd));
    // The network monitor's end shows only on its pipe: the public log
    // names it and how it ended.
    children::dmain_child_pipe_lost(st, children::Child::NetMonSvc, 1000);
    st.dm_fatal = 1;
    return -1;
  }
  const IRB irb = IrbFromBuffer(st);
  if (irb.irb_type == kIrbStatusCheck || irb.irb_type == kIrbRecord) return 0;
  const std::string key = FieldUtf8(irb.Key, sizeof irb.Key);
  const std::string hostName = FieldUtf8(irb.HostName, sizeof irb.HostName);
  const std::string address = FieldUtf8(irb.IPHostName, sizeof irb.IPHostName);
  LogPrintf(st.dm_log, "%s:irb read. Key=[%s] HostName=[%s]", fn, Printable(key).c_str(),
            Printable(hostName).c_str());
  if (isKORNetmonHold(address)) {
    LogPrintf(st.dm_log, "%s:IPHostName=[%s] not monitor by casual.", fn, Printable(address).c_str());
    return 0;
  }
  std::memset(&work, 0, sizeof work);
  work.nrb_netid = -1;
  work.nrb_byaddr = 1;
  work.nrb_spectime = -1;
  PutUtf8(work.nrb_contents.NodeName, sizeof work.nrb_contents.NodeName, hostName);
  const NetMonGroupList* list = HostGroups();
  if (!list) return 0;
  for (const auto& g : *list) {
    if (g->key != key) continue;
    drecb_NotifyByGroup(st, work, *g, address);
    return 0;
  }
  return 0;
}

const char* MediumMessage(int media) {
  switch (media) {
    case KOR_MEDIA_TEL: return "4008";
    case KOR_MEDIA_BELL: return "4001";
    case KOR_MEDIA_MAIL: return "4002";
    case KOR_MEDIA_FAX: return "4003";
    case KOR_MEDIA_MSGHARBOR: return "4004";
    default: return nullptr;
  }
}

std::string DestText(const KorNotifyDirect& d) {
  switch (d.Media) {
    case KOR_MEDIA_TEL: return FieldUtf8(d.u.Tel.Number, sizeof d.u.Tel.Number);
    case KOR_MEDIA_BELL: return FieldUtf8(d.u.Bell.Number, sizeof d.u.Bell.Number);
    case KOR_MEDIA_MAIL: return FieldUtf8(d.u.Mail.Addr, sizeof d.u.Mail.Addr);
    case KOR_MEDIA_FAX: return FieldUtf8(d.u.Fax.Number, sizeof d.u.Fax.Number);
    case KOR_MEDIA_MSGHARBOR: {
      std::string line = FieldUtf8(d.u.MsgHarbor.LineNum, sizeof d.u.MsgHarbor.LineNum);
      std::string addr = FieldUtf8(d.u.MsgHarbor.NAddr, sizeof d.u.MsgHarbor.NAddr);
      if (!line.empty() && !addr.empty()) return line + ";" + addr;
      return line.empty() ? addr : line;
    }
    default: return {};
  }
}

// A named file (or "+" list) of the request duplicated into a new temporary copy.
template <size_t N, size_t L>
bool Duplicate(const records::TextField<N, L>& field, size_t, std::string& out) {
  const std::string list = FieldUtf8(field);
  return CopyTempFile(list.c_str(), out) != 0;
}

}  // namespace

IRB IrbFromBuffer(const DmState& st) {
  IRB irb;
  std::memcpy(&irb, st.dm_irb.data(), sizeof irb);
  return irb;
}

void IrbToBuffer(DmState& st, const IRB& irb) { std::memcpy(st.dm_irb.data(), &irb, sizeof irb); }

int32_t IrbState(const IRB& irb) {
  int32_t v = 0;
  std::memcpy(&v, irb.irb_result, sizeof v);
  return v;
}

bool dmain_load_netmon_groups(DmState& st, const std::string& path, int* groups, bool* anyParent) {
  auto list = LoadNetMonDefinitions(path, st.dm_log);
  if (!list) {
    FreeHostGroups();
    return false;
  }
  int count = 0;
  bool parent = false;
  for (const auto& g : *list) {
    ++count;
    if (!g->parents.empty()) parent = true;
  }
  if (groups) *groups = count;
  if (anyParent) *anyParent = parent;
  SetHostGroups(std::move(list), path);
  return true;
}

void SetHostGroups(std::unique_ptr<NetMonGroupList> list, const std::string& path) {
  L().groups = std::move(list);
  L().path = path;
}

void FreeHostGroups() {
  L().groups.reset();
  L().path.clear();
}

const NetMonGroupList* HostGroups() { return L().groups.get(); }

void SetHoldCheck(HoldCheck check) { L().hold = std::move(check); }

int isKORNetmonHold(const std::string& host) {
  return L().hold ? L().hold(host) : DefaultHold(host);
}

void SetFatalRoutine(FatalRoutine routine) { L().fatal = std::move(routine); }

void SetParentAnswerWait(std::chrono::milliseconds wait) { L().parentWait = wait; }

namespace {

// The network monitor's folder of the service copy: beside the group file.
std::string NetMonFolder() {
  if (!L().path.empty()) return std::filesystem::path(L().path).parent_path().string();
  const std::string inst = korv::reg::InstallPath();
  return inst.empty() ? std::string() : path::Join(inst, "service/lib/NetMon");
}

// The common calendar or schedule of network monitoring (calnet.000,
// schnet.000) when its kind puts it in force and it is there; a group's
// own file comes before it.
std::string CommonNetMonFile(const char* kindKey, const char* name) {
  const std::string ini = ServiceIni();
  if (ini.empty() || profile::ReadInt(ini, "ROOT\\Setting\\NetMon", kindKey, 0) != 1) return {};
  const std::string folder = NetMonFolder();
  if (folder.empty()) return {};
  std::string file = path::Join(folder, name);
  struct stat sb {};
  return ::stat(file.c_str(), &sb) == 0 ? file : std::string();
}

}  // namespace

int isKORNmonWeekDay(const std::string& groupKey, const struct tm& t, int* weekday) {
  *weekday = 1;
  // The group's own file counts only while its kind says it is in force.
  std::string own;
  if (!L().path.empty() && profile::ReadInt(L().path, groupKey, "CalenderType", 0) == 1)
    own = profile::GetString(L().path, groupKey, "CalenderFile", "", 521).text;
  std::string file;
  if (!own.empty()) {
    if (!path::IsSafeFileName(own)) {
      errno = EINVAL;
      return 0;
    }
    file = path::Join(std::filesystem::path(L().path).parent_path().string(), own);
  } else if (std::string common = CommonNetMonFile("NetMonCalType", "calnet.000"); !common.empty()) {
    file = common;
  } else {
    std::string inst = korv::reg::InstallPath();
    if (inst.empty()) {
      errno = ENOENT;
      return 0;
    }
    file = path::Join(inst, "service/lib/calender/calgrp.000");
    struct stat sb {};
    if (::stat(file.c_str(), &sb) != 0) return 1;  // no base calendar: every day works
  }
  int kind = 1;
  if (!isKORWeekDayByFName(file.c_str(), &t, &kind)) return 0;
  *weekday = kind;
  return 1;
}

int isKORTimeOfNmon(const std::string& groupKey, const struct tm& t, int weekday, int* monitor) {
  *monitor = 1;
  std::string own;
  if (!L().path.empty() && profile::ReadInt(L().path, groupKey, "ScheduleType", 0) == 1)
    own = profile::GetString(L().path, groupKey, "SchesuleFile", "", 521).text;
  std::string file;
  if (own.empty()) {
    file = CommonNetMonFile("NetMonSchType", "schnet.000");
    if (file.empty()) return 1;
  } else {
    if (!path::IsSafeFileName(own)) {
      errno = EINVAL;
      return 0;
    }
    file = path::Join(std::filesystem::path(L().path).parent_path().string(), own);
  }
  int in = 1;
  if (!isKORTimeOfMmonByFName(file.c_str(), &t, weekday, &in)) return 0;
  *monitor = in;
  return 1;
}

int beldgeti(DmState& st) { return ReadAndHandle(st, st.dm_nrb); }

int drecb_analyze_host(DmState& st) {
  static const char* fn = "drecb_analyze_host";
  KorvNrb& nrb = st.dm_nrb;
  const NetMonGroupList* list = HostGroups();
  if (!list) return 0;
  std::string ini = ServiceIni();
  const int cycleType = ini.empty() ? 0 : profile::ReadInt(ini, "ROOT\\Setting\\Record\\network", "CycleType", 0);
  const std::string host = FieldUtf8(nrb.nrb_hostname, sizeof nrb.nrb_hostname);
  const std::string filter = FieldUtf8(nrb.nrb_filter, sizeof nrb.nrb_filter);
  LogPrintf(st.dm_log, "%s:accept [%s]", fn, Printable(host).c_str());

  bool accepted = false;
  bool held = false;
  NetMonHost record;
  if (nrb.nrb_byhost) {
    const NetMonGroup* g = FindNetMonGroupByHostName(*list, host);
    if (g && isKORNetmonHold(host)) {
      LogPrintf(st.dm_log, "%s:HostName=[%s] not monitor by casual.", fn, Printable(host).c_str());
      held = true;
    } else if (g) {
      for (const auto& h : g->hosts)
        if (h.name.size() == host.size() && strncasecmp(h.name.c_str(), host.c_str(), host.size()) == 0) {
          record = h;
          break;
        }
      for (; g; g = FindNetMonGroupByHostName(*list, host, g)) {
        if (!isMatchNMonFilter(st, *g, filter)) {
          LogPrintf(st.dm_log, "%s:HostName[%s] Filter unmatch", fn, Printable(host).c_str());
          continue;
        }
        if (isParentActive(st, *g) == 1) drecb_NotifyByGroup(st, nrb, *g, host);
        accepted = true;
      }
    }
  } else {
    const NetMonHost* h = nullptr;
    const NetMonGroup* g = FindNetMonGroupByAddress(*list, host, nullptr, &h);
    if (g && h) {
      record = *h;
      if (isKORNetmonHold(record.name)) {
        LogPrintf(st.dm_log, "%s:IPAddr=[%s] HostName=[%s] not monitor by casual.", fn,
                  Printable(host).c_str(), Printable(record.name).c_str());
        held = true;
      } else {
        for (; g; g = FindNetMonGroupByAddress(*list, host, g)) {
          if (!isMatchNMonFilter(st, *g, filter)) {
            LogPrintf(st.dm_log, "%s:IPAddr=[%s] HostName[%s] Filter unmatch", fn,
                      Printable(host).c_str(), Printable(record.name).c_str());
            continue;
          }
          if (isParentActive(st, *g) == 1) drecb_NotifyByGroup(st, nrb, *g, record.name);
          accepted = true;
        }
      }
    }
  }
  if (accepted && !held) {
    if (!st.dm_netmon_off && cycleType != 0) {
      if (WriteIrb(st, fn, HostIrb(kIrbRecord, record.name, record.address)) != 0) return -1;
    }
  } else {
    dmain_msg(st, 539, host.c_str());
  }
  if (nrb.nrb_hascontents) KORDeleteAddInfoFile2(nrb.nrb_delfiles, &nrb.nrb_contents);
  return 0;
}

int isMatchNMonFilter(DmState& st, const NetMonGroup& group, const std::string& filter) {
  static const char* fn = "isMatchNMonFilter";
  LogPrintf(st.dm_log, "%s:GroupFilter=[%s] Filter=[%s]", fn, Printable(group.FilterString).c_str(),
            Printable(filter).c_str());
  if (group.FilterString.empty()) return filter.empty() ? 1 : 0;
  auto split = [](const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= text.size()) {
      size_t j = text.find(sep, i);
      if (j == std::string::npos) j = text.size();
      if (j > i) out.push_back(text.substr(i, j - i));
      i = j + 1;
    }
    return out;
  };
  const std::vector<std::string> words = split(group.FilterString, ',');
  const std::vector<std::string> tokens = split(filter, '+');
  auto present = [&](const std::string& w) {
    for (const auto& t : tokens)
      if (t == w) return true;
    return false;
  };
  if (group.FilterCondition == 0) {
    for (const auto& w : words)
      if (present(w)) return 1;
    return 0;
  }
  for (const auto& w : words)
    if (!present(w)) return 0;
  return 1;
}

int isParentActive(DmState& st, const NetMonGroup& group) {
  static const char* fn = "isParentActive";
  if (group.parents.empty() || st.dm_netmon_off) return 1;
  for (const NetMonHost& p : group.parents) {
    if (WriteIrb(st, fn, HostIrb(kIrbStatusCheck, p.name, p.address)) != 0) {
      Fatal(st, "write", 22);
      return 0;
    }
    // Host records arriving meanwhile get a work record of their own: the
    // request under way in dm_nrb stays as it is.
    auto work = std::make_unique<KorvNrb>();
    const auto until = std::chrono::steady_clock::now() + L().parentWait;
    bool answered = false;
    while (!answered) {
      // A monitor that never answers must not stop the service for good:
      // after the bound the parent counts as alive (notifying is the safe side).
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
      if (left.count() < 0) left = std::chrono::microseconds(0);
      KorSimFdSet set;
      KOR_SIM_FD_ZERO(&set);
      KOR_SIM_FD_SET(st.dm_pipe_isd, &set);
      struct timeval tv {static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
      int r = KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv);
      if (r == 0) break;
      if (r < 0 || ReadAndHandle(st, *work) != 0) {
        Fatal(st, "read", 21);
        return 0;
      }
      answered = IrbFromBuffer(st).irb_type == kIrbStatusCheck;
    }
    if (!answered) {
      LogPrintf(st.dm_log, "%s:ParentHost=[%s,%s] no answer. assume alive.", fn, Printable(p.name).c_str(),
                Printable(p.address).c_str());
      continue;
    }
    const int32_t state = IrbState(IrbFromBuffer(st));
    LogPrintf(st.dm_log, "%s:ParentHost=[%s,%s] is %d", fn, Printable(p.name).c_str(),
              Printable(p.address).c_str(), state);
    if (state == 0) return 0;
  }
  return 1;
}

namespace {

// A host notice's mail without a file of its own takes the monitor's standard text.
void StandardMail(const DmState& st, KorNotifyContents& c) {
  if (!FieldUtf8(c.MailFile).empty()) return;
  const std::string letter = NetmonLetter(st);
  if (!letter.empty()) PutUtf8(c.MailFile, sizeof c.MailFile, letter);
}

}  // namespace

int drecb_NotifyByGroup(DmState& st, const KorvNrb& nrb, const NetMonGroup& g, const std::string& host) {
  static const char* fn = "drecb_NotifyByGroup";
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  int weekday = 1;
  if (!isKORNmonWeekDay(g.key, t, &weekday)) {
    LogPrintf(st.dm_log, "%s:isKORNmonWeekDay() error.code=%d", fn, errno);
    LogPrintf(st.dm_log, "%s:assume that weekday !!!", fn);
    weekday = 1;
  }
  int monitor = 1;
  if (!isKORTimeOfNmon(g.key, t, weekday, &monitor)) {
    LogPrintf(st.dm_log, "%s:isKORTimeOfNmon() error.code=%d", fn, errno);
    LogPrintf(st.dm_log, "%s:assume that monitor !!!", fn);
    monitor = 1;
  }
  if (!monitor) {
    dmain_msg(st, 541, host.c_str());
    return 0;
  }

  auto dest = std::make_unique<KorNotifyDirect>();
  auto c = std::make_unique<KorNotifyContents>();
  auto clear = [&] {
    std::memset(dest.get(), 0, sizeof *dest);
    std::memset(c.get(), 0, sizeof *c);
  };
  // One direct medium: contents built, request-wide fields copied, entry made.
  auto direct = [&](auto build) -> int {
    if (!build()) return -1;
    if (!drecb_copy_contents(*c, nrb, 1)) return -1;
    return drecb_nsent_byHostGruop(st, nrb, 1, "", dest.get(), c.get(), host) ? 0 : -1;
  };

  // A destination the request cannot carry exactly is left out, named.
  auto fits = [&](bool ok, const char* what, const std::string& text) {
    if (!ok)
      LogPrintf(st.dm_log, "%s:the %s [%s] does not fit its field in CP932: that medium is left out.", fn, what,
                Printable(text).c_str());
    return ok;
  };
  if (g.tel && !g.tel->TelNo.empty()) {
    clear();
    dest->Media = KOR_MEDIA_TEL;
    if (fits(PutExact(dest->u.Tel.Number, sizeof dest->u.Tel.Number, g.tel->TelNo), "telephone number",
             g.tel->TelNo)) {
      dest->u.Tel.TelType = 1;
      if (direct([&] { return drecb_contents_tel(g.tel.get(), nrb, *c); }) != 0)
        return -1;
    }
  }
  if (g.bell && !g.bell->BellNo.empty()) {
    clear();
    dest->Media = KOR_MEDIA_BELL;
    if (fits(PutExact(dest->u.Bell.Number, sizeof dest->u.Bell.Number, g.bell->BellNo), "pager number",
             g.bell->BellNo) &&
        fits(PutExact(dest->u.Bell.Corp, sizeof dest->u.Bell.Corp, g.bell->BellCorp), "pager service",
             g.bell->BellCorp)) {
      if (direct([&] { return drecb_contents_bell(g.bell.get(), nrb, *c); }) != 0)
        return -1;
    }
  }
  if (g.catcher && (!g.catcher->CatcherNo.empty() || !g.catcher->CatcherAddress.empty())) {
    clear();
    dest->Media = KOR_MEDIA_MSGHARBOR;
    if (fits(PutExact(dest->u.MsgHarbor.LineNum, sizeof dest->u.MsgHarbor.LineNum, g.catcher->CatcherNo),
             "catcher number", g.catcher->CatcherNo) &&
        fits(PutExact(dest->u.MsgHarbor.NAddr, sizeof dest->u.MsgHarbor.NAddr, g.catcher->CatcherAddress),
             "catcher address", g.catcher->CatcherAddress)) {
      if (direct([&] { return drecb_contents_catcher(g.catcher.get(), nrb, *c); }) != 0)
        return -1;
    }
  }
  if (g.mail && !g.mail->MailAddr.empty()) {
    clear();
    dest->Media = KOR_MEDIA_MAIL;
    if (fits(PutExact(dest->u.Mail.Addr, sizeof dest->u.Mail.Addr, g.mail->MailAddr), "mail address",
             g.mail->MailAddr)) {
      if (direct([&] {
            if (!drecb_contents_mail(g.mail.get(), nrb, *c)) return 0;
            StandardMail(st, *c);
            return 1;
          }) != 0)
        return -1;
    }
  }
  if (g.fax && !g.fax->FaxNo.empty()) {
    clear();
    dest->Media = KOR_MEDIA_FAX;
    if (fits(PutExact(dest->u.Fax.Number, sizeof dest->u.Fax.Number, g.fax->FaxNo), "fax number", g.fax->FaxNo)) {
      if (direct([&] { return drecb_contents_fax(nullptr, nrb, *c); }) != 0) return -1;
    }
  }
  {
    // The request's net wins; without one the group's.
    std::string netId;
    if (nrb.nrb_netid > 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d", nrb.nrb_netid);
      netId = buf;
    } else if (g.net) {
      netId = g.net->NetID;
    }
    if (!netId.empty()) {
      clear();
      if (!drecb_contents_net(g.net.get(), nrb, *c)) return -1;
      StandardMail(st, *c);
      // The request's capture file goes with the request even when it is not
      // temporary: the net entry keeps a copy of its own.
      if (!nrb.nrb_delfiles && !c->DesktopCaptureFile.empty()) {
        std::string copy;
        if (!Duplicate(c->DesktopCaptureFile, sizeof c->DesktopCaptureFile, copy)) return -1;
        PutRaw(c->DesktopCaptureFile, sizeof c->DesktopCaptureFile, copy);
      }
      if (!drecb_copy_contents(*c, nrb, 0)) return -1;
      PutRaw(c->SpeakLang, sizeof c->SpeakLang, "ja");
      if (!drecb_nsent_byHostGruop(st, nrb, 0, netId, nullptr, c.get(), host)) return -1;
    }
  }
  if (g.plamp) {
    clear();
    const NetMonPLamp& p = *g.plamp;
    auto& r = dest->u.Relay;
    dest->Media = KOR_MEDIA_RELAY;
    r.Action = p.PLampOn;
    if (r.Action == 1) {
      r.AutoOff = p.PLampAutoOff;
      if (r.AutoOff) r.AutoOffInterval = p.PLampInterval;
    }
    bool exact = fits(PutExact(r.RelayNo, sizeof r.RelayNo, p.RelayNo), "relay number", p.RelayNo);
    r.ComNo = p.PLampComNo;
    r.Remote = p.PLampRemote;
    r.LampType = p.PLampType;
    exact = exact && fits(PutExact(r.Addr, sizeof r.Addr, p.PLampAddr), "lamp address", p.PLampAddr);
    r.ChannelNo = p.PLampChannelNo;
    // The relay kind the group names picks the relay's protocol; without it
    // the lamp command falls back to the installation's last one.
    r.Corp = p.PLampRelayCorp;
    if (!p.PLampPass.empty()) {
      char plain[51] = {};
      if (DecodeStrEx(p.PLampPass.c_str(), plain, sizeof plain) == 0)
        exact = exact && fits(PutExact(r.Pass, sizeof r.Pass, plain), "lamp password", "****");
      std::memset(plain, 0, sizeof plain);
    }
    if (exact && !drecb_nsent_byHostGruop(st, nrb, 1, "", dest.get(), nullptr, host)) return -1;
  }
  if (g.command && !g.command->Command.empty()) {
    clear();
    dest->Media = KOR_MEDIA_COMMAND;
    if (fits(PutExact(dest->u.Command.Text, sizeof dest->u.Command.Text, g.command->Command), "command",
             g.command->Command)) {
      if (!drecb_copy_contents(*c, nrb, 0)) return -1;
      if (!drecb_nsent_byHostGruop(st, nrb, 1, "", dest.get(), c.get(), host)) return -1;
    }
  }
  return 0;
}

int drecb_nsent_byHostGruop(DmState& st, const KorvNrb& nrb, int direct, const std::string& netId,
                            const KorNotifyDirect* dest, const KorNotifyContents* contents,
                            const std::string& host) {
  static const char* fn = "drecb_nsent_byHostGruop";
  NSTK* e = bel_NSTK_alloc(st, false);
  if (!e) {
    dmain_msg(st, 510);
    return 0;
  }
  if (nrb.nrb_time != 0) {
    KorNotifyDateTime t = NstkLocalTime(nrb.nrb_time);
    t.wDayOfWeek = e->nstktime.wDayOfWeek;
    e->nstktime = t;
    e->ns_time = NstkLocalSeconds(e->nstktime);
  }
  e->ns_value3 = 0;
  e->DirecNotify = direct;
  e->ns_value4 = nrb.nrb_value4;
  e->ns_delfiles = nrb.nrb_delfiles;
  e->ns_spectime = nrb.nrb_spectime;
  e->ns_notifyid = -1;
  if (contents) {
    e->ns_contents = 1;
    std::string id = FieldRaw(contents->NotifyId, sizeof contents->NotifyId);
    if (!id.empty()) e->ns_notifyid = std::atoi(id.c_str());
  }
  std::string description;
  if (!direct) {
    e->ns_netno = std::atoi(netId.c_str());
    e->ns_status = kNsNet;
    std::snprintf(e->ns_group, sizeof e->ns_group, "%s", st.dm_groupid);
    e->ns_groupno = 0;
    description = FormatMessage2(4016, netId, MessageText(4007));
  } else {
    e->ns_netno = 0;
    e->ns_status = kNsDirect;
    if (dest && dest->Media == KOR_MEDIA_COMMAND) {
      description = MessageText(4005);
    } else if (dest && dest->Media == KOR_MEDIA_RELAY) {
      description = MessageText(4006);
    } else if (const char* m = dest ? MediumMessage(dest->Media) : nullptr) {
      description = FormatMessage2(4016, DestText(*dest), MessageText(std::atoi(m)));
    }
  }
  description = codec::HeadForCp932(description, 513);
  if (nrb.nrb_nstkid > 0) dmain_msg(st, 588, nrb.nrb_nstkid, description.c_str(), e->NSTKID);
  e->ap = nrb.nrb_ap == 0 ? 3 : nrb.nrb_ap;

  KorNetGroup net{};
  if (!direct) std::snprintf(net.NetId, sizeof net.NetId, "%.4s", netId.c_str());
  std::snprintf(net.GroupId, sizeof net.GroupId, "%s", st.dm_groupid);
  net.GroupNo = 0;
  if (!KORSaveNotifyCoreInfo(e->NSTKID, &e->ns_seq, &e->nstktime, e->ns_contents, e->DirecNotify,
                             e->ns_value3, e->ns_value4, e->ns_delfiles, e->ns_status, 0, 0, 0, &net,
                             0, e->ap))
    LogPrintf(st.dm_log, "%s:KORSaveNotifyCoreInfo() error.%d", fn, errno);
  if (contents && !KORSaveNotifyAddInfo(e->NSTKID, contents))
    LogPrintf(st.dm_log, "%s:KORSaveNotifyAddInfo() error.%d", fn, errno);
  if (direct && dest && !KORSaveNotifyDirectNumber(e->NSTKID, dest))
    LogPrintf(st.dm_log, "%s:KORSaveNotifyDirectNumber() error.%d", fn, errno);
  KORSaveHostInfoFromNmon(e->NSTKID, host.c_str());
  if (e->ns_spectime >= 0) {
    time_t when = e->ns_spectime;
    if (!KORSaveNotifyTimeInfo(e->NSTKID, &when))
      LogPrintf(st.dm_log, "%s:KORSaveNotifyTimeInfo() error.%d", fn, errno);
  }
  InsertRequestByPriority(e, &st.dm_stack);
  if (e->ns_status == kNsNet)
    ++st.dm_nstkcnt;
  else
    ++st.dm_mnstkcnt;
  return 1;
}

int drecb_copy_contents(KorNotifyContents& out, const KorvNrb& nrb, int duplicate) {
  const KorNotifyContents& in = nrb.nrb_contents;
  const bool temp = nrb.nrb_delfiles != 0;
  if (!in.UserInfo.empty()) {
    if (in.UserInfoType == 1 && temp) {
      if (duplicate == 1) {
        std::string copy;
        if (!Duplicate(in.UserInfo, sizeof in.UserInfo, copy)) return 0;
        PutRaw(out.UserInfo, sizeof out.UserInfo, copy);
        out.UserInfoType = 1;
      }
    } else {
      records::CopyStoredField(out.UserInfo, in.UserInfo);
      out.UserInfoType = in.UserInfoType;
    }
  }
  if (!in.NotifyId.empty()) records::CopyStoredField(out.NotifyId, in.NotifyId);
  if (!in.NodeName.empty())
    records::CopyStoredField(out.NodeName, in.NodeName);
  else if (nrb.nrb_byhost || nrb.nrb_byaddr)
    PutRaw(out.NodeName, sizeof out.NodeName, FieldRaw(nrb.nrb_hostname, sizeof nrb.nrb_hostname));
  out.UseDialcmdEnv = in.UseDialcmdEnv;
  if (!in.DialcmdEnvFile.empty() && (duplicate == 1 || !temp)) {
    std::string copy;
    if (!Duplicate(in.DialcmdEnvFile, sizeof in.DialcmdEnvFile, copy)) return 0;
    PutRaw(out.DialcmdEnvFile, sizeof out.DialcmdEnvFile, copy);
  }
  if (!in.ArbitraryVarFile.empty()) {
    if (duplicate == 1 && temp) {
      std::string copy;
      if (!Duplicate(in.ArbitraryVarFile, sizeof in.ArbitraryVarFile, copy)) return 0;
      PutRaw(out.ArbitraryVarFile, sizeof out.ArbitraryVarFile, copy);
    } else if (!temp) {
      records::CopyStoredField(out.ArbitraryVarFile, in.ArbitraryVarFile);
    }
  }
  out.MailPriority = in.MailPriority;
  records::CopyStoredField(out.AffixFile, in.AffixFile);
  out.MailConfirm = in.MailConfirm;
  out.MailConfirmWeb = in.MailConfirmWeb;
  records::CopyStoredField(out.MailConfirmAddr, in.MailConfirmAddr);
  return 1;
}

}  // namespace korv::notify::netmon
