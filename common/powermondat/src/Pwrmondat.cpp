// Power monitor groups and hosts: records, host list files, load, save,
// copy, delete and the listing.
#include "Pwrmondat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "inilib.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/path.h"
#include "korvfilewrite.h"
#include "mongrpops.h"
#include "monhelper.h"
#include "korv/filemode.h"

namespace {

using G = TKorvPowermonGrp;
using KeyDef = KorvGroupKey<G>;

// Keys 1-37 of a group section in written order, around the two passwords.
const KeyDef kHeadKeys[] = {
    {"Id", &G::Id},
    {"Comment", &G::Comment},
    {"CalendarType", &G::CalendarType},
    {"ScheduleType", &G::ScheduleType},
    {"RecordOnly", &G::RecordOnly},
    {"RecordMailAddr", &G::RecordMailAddr},
    {"MonitorIntervalType", &G::MonitorIntervalType},
    {"MonitorCycleValue", &G::MonitorCycleValue},
    {"MonitorCycleUnit", &G::MonitorCycleUnit},
    {"MonitorFixHour", &G::MonitorFixHour},
    {"MonitorFixMin", &G::MonitorFixMin},
    {"NotifyStart", &G::NotifyStart},
    {"TargetFile", &G::TargetFile},
    {"DftPc_Account", &G::DftPc_Account},
};
const KeyDef kPcKeys[] = {
    {"DftPc_MonType", &G::DftPc_MonType},
    {"DftPc_CpuVal", &G::DftPc_CpuVal},
    {"DftPc_CpuValRange", &G::DftPc_CpuValRange},
    {"DftPc_MemVal", &G::DftPc_MemVal},
    {"DftPc_MemValRange", &G::DftPc_MemValRange},
    {"DftPc_DiskVal", &G::DftPc_DiskVal},
    {"DftPc_DiskValRange", &G::DftPc_DiskValRange},
    {"DftPc_DiskDrive", &G::DftPc_DiskDrive},
    {"DftPc_CpuFail", &G::DftPc_CpuFail},
};
const KeyDef kTailKeys[] = {
    {"DftAc_MonType", &G::DftAc_MonType},
    {"SetGetComInfoWay", &G::SetGetComInfoWay},
    {"GetComInfoWay", &G::GetComInfoWay},
    {"DftUsePowerlib", &G::DftUsePowerlib},
    {"DftPc_PwAction", &G::DftPc_PwAction},
    {"DftPc_PwWaitApp", &G::DftPc_PwWaitApp},
    {"DftPc_PwShutdownCode", &G::DftPc_PwShutdownCode},
    {"DftPc_PwWaitTime", &G::DftPc_PwWaitTime},
    {"DftPc_PwWaitTimeUnit", &G::DftPc_PwWaitTimeUnit},
    {"DftPc_PwCntdwnMsg", &G::DftPc_PwCntdwnMsg},
    {"DftPc_PwCntdwnMsgType", &G::DftPc_PwCntdwnMsgType},
    {"DftAc_PwAction", &G::DftAc_PwAction},
};

constexpr std::string_view kReadPrefix = "稼動状況監視情報の読み取りに失敗しました\n詳細:";
constexpr std::string_view kWritePrefix = "稼動状況監視情報の書き込みに失敗しました\n詳細:";

bool Within(int v, int lo, int hi) { return v >= lo && v <= hi; }

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// A numeric field within [lo, hi], else def.
int Field(const std::vector<std::string>& f, size_t i, int lo, int hi, int def) {
  if (i >= f.size()) return def;
  int v = 0;
  if (!KorvTryStrToInt(f[i], v) || !Within(v, lo, hi)) return def;
  return v;
}

std::string Cut(const std::string& s, size_t bytes) { return korv::codec::HeadForCp932(s, bytes); }

// A bare file name of the folder.
bool IsBareName(const std::string& name) {
  try {
    KorvCheckFileName(name, "ファイル");
    return true;
  } catch (const TKorvException&) {
    return false;
  }
}

// The lock a host list file's writers and copiers share.
korv::kobj::UniqueHandle FileMutex(const std::string& path) {
  return korv::kobj::CreateMutex(("KorvaneFileMutex" + korv::path::ObjectNameFromPath(path)).c_str());
}

std::string Format(const char* form, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, form, args...);
  return buf;
}

}  // namespace

std::string MakePowerMonGroupMutexName(const std::string& section) {
  return std::string(kPowerMonRecord.LockPrefix) + section;
}

std::string PowerMonSettingsDir() { return TKorvRegDat::GetLibDir() + "/PowerMon"; }
std::string PowerMonServiceDir() { return TKorvRegDat::GetServiceDataDir() + "/PowerMon"; }

bool IsDriveLetter(std::string_view text) {
  return text.size() == 1 && std::isalpha(static_cast<unsigned char>(text[0]));
}

int DriveLetterToIndex(std::string_view text) {
  if (!IsDriveLetter(text)) return 2;
  return std::tolower(static_cast<unsigned char>(text[0])) - 'a';
}

std::string DriveIndexToLetter(int index) {
  if (!Within(index, 0, 25)) return "c";
  return std::string(1, static_cast<char>('a' + index));
}

// ---------------------------------------------------------------------------
// Hosts

int TKorvPowermonHost::ParseComNo(std::string_view field, int def) {
  const std::string t = Trim(field);
  if (t.empty()) return 0;
  if (t.size() > 3 && ::strncasecmp(t.c_str(), "COM", 3) == 0) {
    const std::string n = t.substr(3);
    if (n.find_first_not_of("0123456789") == std::string::npos && n.size() <= 2) {
      const int v = std::stoi(n);
      if (Within(v, 1, 16)) return v;
    }
    return def;
  }
  int v = 0;
  if (KorvTryStrToInt(t, v) && Within(v, 0, 16)) return v;
  return def;
}

bool TKorvPowermonHost::FromText(std::string_view text, TKorvHostForm form) {
  std::vector<std::string> f = KorvSplitCommaText(text);
  // A comma closing the text stands for one more, empty, field.
  if (!text.empty() && text.back() == ',') f.emplace_back();
  if (f.size() < 7) return false;
  const bool stored = form == TKorvHostForm::Stored;
  const TKorvPowermonHost fresh;
  HostAddr = f[0];
  Account = f[1];
  Password = stored && !f[2].empty() ? TKorvCrypt().Decode(f[2]) : f[2];
  HostType = Field(f, 3, 0, 1, fresh.HostType);
  ComNo = ParseComNo(f[4], fresh.ComNo);
  SocketNo = Field(f, 5, 1, 4, fresh.SocketNo);
  HostName = f[6];
  auto flag = [&](size_t i) { return i < f.size() && f[i] == "1"; };
  ConnectType = Field(f, 7, 0, 1, fresh.ConnectType);
  SetLogin = flag(8);
  SetMon = flag(9);
  MonType = Field(f, 10, 0, 6, fresh.MonType);
  CpuVal = Field(f, 11, 0, 100, fresh.CpuVal);
  CpuFail = Field(f, 12, 0, 1, fresh.CpuFail);
  SetAction = flag(13);
  PwAction = Field(f, 14, 0, 2, fresh.PwAction);
  PwWaitApp = Field(f, 15, 0, 1, fresh.PwWaitApp);
  PwWaitTime = Field(f, 16, 0, 60, fresh.PwWaitTime);
  PwWaitTimeUnit = Field(f, 17, 0, 1, fresh.PwWaitTimeUnit);
  PwShutdownCode = Field(f, 18, 0, 12, fresh.PwShutdownCode);
  PwCntdwnMsg = f.size() > 19 ? f[19] : fresh.PwCntdwnMsg;
  PwCntdwnMsgType = Field(f, 20, 0, 1, fresh.PwCntdwnMsgType);
  AcPwAction = Field(f, 21, 0, 2, fresh.AcPwAction);
  NetPort = Field(f, 22, 1, 65535, fresh.NetPort);
  MacAddr = f.size() > 23 ? f[23] : fresh.MacAddr;
  DiskDrive = f.size() > 24 ? f[24] : fresh.DiskDrive;
  CpuValRange = Field(f, 25, 0, 1, fresh.CpuValRange);
  MemValRange = stored ? Field(f, 26, 0, 1, fresh.MemValRange) : fresh.MemValRange;
  DiskValRange = stored ? Field(f, 27, 0, 1, fresh.DiskValRange) : fresh.DiskValRange;
  MemVal = stored ? Field(f, 28, 0, 100, fresh.MemVal) : fresh.MemVal;
  DiskVal = stored ? Field(f, 29, 0, 100, fresh.DiskVal) : fresh.DiskVal;

  if (Trim(HostName).empty()) return false;
  if (ConnectType == 0 && Trim(HostAddr).empty()) return false;
  const bool usage = MonType == kPwrMonCpu || MonType == kPwrMonVirtualMem || MonType == kPwrMonPhysicalMem ||
                     MonType == kPwrMonDisk;
  if (HostType == 1 && ((ConnectType == 1 && ComNo == 0) || SocketNo == 0 || (SetMon && usage))) return false;
  if (HostType == 0 && ConnectType == 1) return false;

  if (PwCntdwnMsgType == 1 && PathContainsReservedName(PwCntdwnMsg)) PwCntdwnMsg.clear();
  if (!IsDriveLetter(DiskDrive)) DiskDrive = "C";

  HostName = Cut(HostName, 1025);
  HostAddr = Cut(HostAddr, 252);
  if (Trim(HostAddr).empty()) HostAddr.clear();
  Account = Cut(Account, 1025);
  Password = Cut(Password, 1025);
  if (PwCntdwnMsgType == 0) PwCntdwnMsg = Cut(PwCntdwnMsg, 256);
  MacAddr = Cut(MacAddr, 20);
  if (Trim(MacAddr).empty()) MacAddr.clear();

  if (!stored) {
    const int value = CpuVal, range = CpuValRange;
    CpuVal = MemVal = DiskVal = 20;
    CpuValRange = MemValRange = DiskValRange = 0;
    if (MonType == kPwrMonVirtualMem || MonType == kPwrMonPhysicalMem) {
      MemVal = value;
      MemValRange = range;
    } else if (MonType == kPwrMonDisk) {
      DiskVal = value;
      DiskValRange = range;
    } else {
      CpuVal = value;
      CpuValRange = range;
    }
  }
  return true;
}

std::string TKorvPowermonHost::ToText(TKorvHostForm form) const {
  const bool stored = form == TKorvHostForm::Stored;
  int value = CpuVal, range = CpuValRange;
  if (!stored && (MonType == kPwrMonVirtualMem || MonType == kPwrMonPhysicalMem)) {
    value = MemVal;
    range = MemValRange;
  } else if (!stored && MonType == kPwrMonDisk) {
    value = DiskVal;
    range = DiskValRange;
  }
  auto n = [](int v) { return std::to_string(v); };
  auto b = [](bool v) { return std::string(v ? "1" : "0"); };
  // Exported files hold no passwords: they are plain text for anyone to read.
  std::string password;
  if (stored && !Password.empty()) password = TKorvCrypt().Encode(Password);
  std::vector<std::string> f = {HostAddr,        Account,         password,        n(HostType),
                                n(ComNo),        n(SocketNo),     HostName,        n(ConnectType),
                                b(SetLogin),     b(SetMon),       n(MonType),      n(value),
                                n(CpuFail),      b(SetAction),    n(PwAction),     n(PwWaitApp),
                                n(PwWaitTime),   n(PwWaitTimeUnit), n(PwShutdownCode), PwCntdwnMsg,
                                n(PwCntdwnMsgType), n(AcPwAction), NetPort == 0 ? std::string() : n(NetPort),
                                MacAddr,         DiskDrive,       n(range)};
  if (stored) {
    f.push_back(n(MemValRange));
    f.push_back(n(DiskValRange));
    f.push_back(n(MemVal));
    f.push_back(n(DiskVal));
  }
  return KorvCommaText(f);
}

void TKorvPowermonHost::Assign(const TKorvPowermonHost& o) {
  if (&o != this) *this = o;
}

std::string HostKindText(const TKorvPowermonHost& host) { return host.HostType != 0 ? "機器" : "ｺﾝﾋﾟｭｰﾀ"; }

bool TKorvPowermonHostList::LoadFromFile(const std::string& path, TKorvHostForm form, TKorvHostListRead* report) {
  TKorvHostListRead own;
  TKorvHostListRead& r = report ? *report : own;
  r = {};
  auto take = [&](std::string_view text, int number) {
    if (text.empty() || text[0] == '#') return;
    auto h = std::make_unique<TKorvPowermonHost>();
    bool ok = false;
    try {
      ok = h->FromText(text, form);
    } catch (const std::exception&) {
      // One bad record costs only itself.
    }
    if (!ok) r.refused.push_back(number);
    else if (Count() >= kPowerMonMaxHosts) ++r.overLimit;
    else {
      Add(std::move(h));
      ++r.taken;
    }
  };
  if (form == TKorvHostForm::Stored) {
    KvnIni* ini = KvnIni_Create();
    if (!ini) return false;
    int count = 0;
    if (KvnIni_LoadFromFile(ini, path.c_str()) != 0 ||
        KvnIni_GetIntEx(ini, kPowerMonTargetSection.data(), "TargetTotalCount", &count) != 0) {
      KvnIni_Free(ini);
      return false;
    }
    {
      korv::profile::ReadScope scope;  // one read of the file for all records
      for (int i = 0; i < count; ++i) {
        const char* v = KvnIni_GetStringEx(ini, kPowerMonTargetSection.data(), Format("TargetInfo%d", i).c_str());
        if (v) take(v, i);
        else r.refused.push_back(i);
      }
    }
    KvnIni_Free(ini);
    r.read = true;
    return true;
  }
  // A folder or a device opens too; only a plain file read to its end counts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  for (char buf[65536]; ok;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) return false;
  const std::string text = korv::codec::TextFileToUtf8(bytes);
  size_t p = 0;
  int line = 0;
  while (p < text.size()) {
    const size_t e = text.find_first_of("\r\n", p);
    const size_t end = e == std::string::npos ? text.size() : e;
    take(std::string_view(text).substr(p, end - p), ++line);
    p = end;
    if (p < text.size() && text[p] == '\r') ++p;
    if (p < text.size() && text[p] == '\n') ++p;
  }
  r.read = true;
  return true;
}

bool TKorvPowermonHostList::SaveToFile(const std::string& path, TKorvHostForm form) const {
  if (form == TKorvHostForm::Stored) {
    KvnIni* ini = KvnIni_Create();
    if (!ini) return false;
    bool ok = KvnIni_SetIntEx(ini, kPowerMonTargetSection.data(), "TargetTotalCount", Count()) == 0;
    for (int i = 0; ok && i < Count(); ++i)
      ok = KvnIni_SetStringEx(ini, kPowerMonTargetSection.data(), Format("TargetInfo%d", i).c_str(),
                              Get(i)->ToText(TKorvHostForm::Stored).c_str()) == 0;
    ok = ok && KvnIni_SaveToFile(ini, path.c_str()) == 0;
    KvnIni_Free(ini);
    return ok;
  }
  std::string text;
  for (const auto& h : *this)
    if (h) text += h->ToText(TKorvHostForm::Exchange) + "\r\n";
  const auto r = korv::files::ReplaceFileDurably(path, korv::codec::StoredText(text), korv::files::Kind::Secret);
  if (!r) throw TKorvException("監視対象ファイルの書き込みに失敗しました\n詳細:" + path + ": " + std::strerror(r.err));
  return true;
}

// ---------------------------------------------------------------------------
// Groups

TKorvPowermonGrp::TKorvPowermonGrp(std::string folder)
    : FileName(KorvJoinPath(folder, kPowerMonFileName)), folder_(std::move(folder)) {}

TKorvPowermonGrp::~TKorvPowermonGrp() = default;

void TKorvPowermonGrp::Load(const std::string& section) {
  Stamp.Take(kPowerMonRecord, section);
  TKorvMemIniFile ini(FileName);
  Section = section;
  KorvWithErrorPrefix(kReadPrefix, [&] {
    TKorvCrypt crypt;
    KorvReadGroupKeys(ini, section, *this, kHeadKeys);
    DftPc_Passwrd = ini.ReadString(section, "DftPc_Passwrd", "");
    if (!DftPc_Passwrd.empty()) DftPc_Passwrd = crypt.Decode(DftPc_Passwrd);
    KorvReadGroupKeys(ini, section, *this, kPcKeys);
    DftAc_Passwrd = ini.ReadString(section, "DftAc_Passwrd", "");
    if (!DftAc_Passwrd.empty()) DftAc_Passwrd = crypt.Decode(DftAc_Passwrd);
    KorvReadGroupKeys(ini, section, *this, kTailKeys);
    CalendarFile = ini.ReadString(section, "CalendarFile", CalendarFile);
    ScheduleFile = ini.ReadString(section, "ScheduleFile", ScheduleFile);
    if (DftPc_MonType < 0 || DftPc_MonType == kPwrMonOtherDown || DftPc_MonType > 6) DftPc_MonType = 0;
    for (int* range : {&DftPc_CpuValRange, &DftPc_MemValRange, &DftPc_DiskValRange, &DftPc_CpuFail, &GetComInfoWay})
      if (*range != 0 && *range != 1) *range = 0;
    // A host list file lies in the folder; any other name reads as the own one.
    if (Trim(TargetFile).empty() || !IsBareName(TargetFile)) TargetFile = section + ".dat";
  });
  ReadFromIni(ini, section);
  KorvWithErrorPrefix(kReadPrefix, [&] {
    KorvLoadGroupCalendars(folder_, CalendarFile, ScheduleFile, Calendar, Schedule);
  });
}

bool TKorvPowermonGrp::SaveHostList(const std::string& section, bool copyHostFile) {
  const std::string target = KorvJoinPath(folder_, section + ".dat");
  if (copyHostFile) {
    const std::string source = KorvJoinPath(folder_, TargetFile);
    if (!IsBareName(TargetFile) || !KorvFileExists(source)) return false;
    if (source == target) return true;
    korv::kobj::UniqueHandle mutex = FileMutex(target);
    if (!mutex) return false;
    korv::kobj::MutexLock lock(mutex.get());
    return KorvCopyFile(source, target);
  }
  if (!Hosts) return true;
  return Hosts->SaveToFile(target, TKorvHostForm::Stored);
}

bool TKorvPowermonGrp::Save(bool copyHostFile) {
  TKorvEntrySaveTurn turn(kPowerMonRecord, Section, &Stamp);
  // A new installation has no power monitor folder until the first group.
  KorvForceDirectories(folder_);
  TKorvMemIniFile ini(FileName);
  std::string section = Section;
  KorvWrapFailure(kWritePrefix, [&] {
    if (section.empty()) {
      std::vector<std::string> sections;
      ini.ReadSections(sections);
      section = KorvDrawFreeName(
          [](int n) { return Format("%04d", n % 9999); },
          [&](const std::string& name) {
            for (const std::string& s : sections)
              if (s == name) return true;
            return false;
          });
      turn.Drawn(section);
    }
  });
  const bool isNew = Section.empty();
  if (!SaveHostList(section, copyHostFile)) return false;
  const std::string targetFile = section + ".dat";
  std::string calFile = CalendarFile, schFile = ScheduleFile;
  try {
    KorvWrapFailure(kWritePrefix, [&] {
      ini.BeginUpdate();
      if (!isNew) KorvClearSection(ini, section);
      TKorvCrypt crypt;
      const std::string keptTarget = TargetFile;
      TargetFile = targetFile;
      KorvWriteGroupKeys(ini, section, *this, kHeadKeys);
      TargetFile = keptTarget;
      ini.WriteString(section, "DftPc_Passwrd", DftPc_Passwrd.empty() ? "" : crypt.Encode(DftPc_Passwrd));
      KorvWriteGroupKeys(ini, section, *this, kPcKeys);
      ini.WriteString(section, "DftAc_Passwrd", DftAc_Passwrd.empty() ? "" : crypt.Encode(DftAc_Passwrd));
      KorvWriteGroupKeys(ini, section, *this, kTailKeys);
      WriteToIni(ini, section);
      KorvWithErrorPrefix(kWritePrefix, [&] {
        KorvSaveGroupCalendars(ini, folder_, section, Calendar, Schedule, calFile, schFile);
      });
      UpdateMonGroupCount(FileName, kPowerMonCmnSection);
      ini.UpdateFile();
    });
  } catch (...) {
    // A new group's host list file must not outlive its failed section.
    if (isNew) (void)korv::files::Remove(KorvJoinPath(folder_, targetFile));
    throw;
  }
  Section = section;
  TargetFile = targetFile;
  CalendarFile = calFile;
  ScheduleFile = schFile;
  return true;
}

std::string TKorvPowermonGrp::HostListPath() const {
  return IsBareName(TargetFile) ? KorvJoinPath(folder_, TargetFile) : std::string();
}

TKorvHostListRead TKorvPowermonGrp::LoadHostList(const std::string& exchangePath) {
  if (!Hosts)
    Hosts = std::make_unique<TKorvPowermonHostList>();
  else
    Hosts->FreeAll();
  TKorvHostListRead r;
  if (exchangePath.empty()) {
    if (!HostListPath().empty()) Hosts->LoadFromFile(HostListPath(), TKorvHostForm::Stored, &r);
  } else {
    Hosts->LoadFromFile(exchangePath, TKorvHostForm::Exchange, &r);
  }
  return r;
}

void TKorvPowermonGrp::Assign(const TKorvPowermonGrp& o) {
  if (&o == this) return;
  KorvCopyGroupKeys(*this, o, kHeadKeys);
  KorvCopyGroupKeys(*this, o, kPcKeys);
  KorvCopyGroupKeys(*this, o, kTailKeys);
  DftPc_Passwrd = o.DftPc_Passwrd;
  DftAc_Passwrd = o.DftAc_Passwrd;
  KorvCopyGroupCalendars(Calendar, Schedule, o.Calendar, o.Schedule);
  TKorvNotifyCmn::Assign(o);
}

std::string TKorvPowermonGrp::IntervalText() const {
  if (MonitorIntervalType != 0) return Format("特定時刻:%d時%d分", MonitorFixHour, MonitorFixMin);
  const char* unit = MonitorCycleUnit == 0 ? "分" : MonitorCycleUnit == 1 ? "時間" : "日";
  return Format("監視間隔:%d%s毎", MonitorCycleValue, unit);
}

std::string TKorvPowermonGrp::RangeText(int range) { return range == 1 ? "以上" : "以下"; }

std::string TKorvPowermonGrp::ConditionText(int type, int value, int range, const std::string& drive) {
  std::string up = drive;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  switch (type) {
    case kPwrMonUp:
      return "稼動状態検出時";
    case kPwrMonDown:
      return "非稼動状態検出時";
    case kPwrMonCpu:
      return Format("CPU使用率%d%%%s", value, RangeText(range).c_str());
    case kPwrMonVirtualMem:
      return Format("メモリ使用率%d%%%s(%s)", value, RangeText(range).c_str(), "仮想メモリ");
    case kPwrMonPhysicalMem:
      return Format("メモリ使用率%d%%%s(%s)", value, RangeText(range).c_str(), "物理メモリ");
    case kPwrMonDisk:
      return Format("ディスク使用率%d%%%s(%sドライブ)", value, RangeText(range).c_str(), up.c_str());
    default:
      return "他の監視対象が非稼動";
  }
}

namespace {
template <class T>
std::string ConditionOf(int type, const T& cpu, const T& mem, const T& disk, const std::string& drive) {
  const T& pick = type == kPwrMonVirtualMem || type == kPwrMonPhysicalMem ? mem : type == kPwrMonDisk ? disk : cpu;
  return TKorvPowermonGrp::ConditionText(type, pick.first, pick.second, drive);
}
}  // namespace

std::string TKorvPowermonGrp::Summary() const {
  std::string out = std::string(51, '-') + "\r\n";
  out += "[" + Id + "]\r\n";
  out += "監視契機=" + IntervalText() + "\r\n";
  out += "標準の監視条件=" +
         ConditionOf(DftPc_MonType, std::pair{DftPc_CpuVal, DftPc_CpuValRange},
                     std::pair{DftPc_MemVal, DftPc_MemValRange}, std::pair{DftPc_DiskVal, DftPc_DiskValRange},
                     DftPc_DiskDrive) +
         "\r\n";
  if (Hosts)
    for (const auto& h : *Hosts) {
      if (!h) continue;
      const std::string cond =
          h->SetMon ? ConditionOf(h->MonType, std::pair{h->CpuVal, h->CpuValRange}, std::pair{h->MemVal, h->MemValRange},
                                  std::pair{h->DiskVal, h->DiskValRange}, h->DiskDrive)
                    : "標準の監視条件";
      out += "監視対象情報=" + KorvCommaText({HostKindText(*h), h->HostName, cond}) + "\r\n";
    }
  return out;
}

// ---------------------------------------------------------------------------
// Group list

TKorvPowermonGrpList::TKorvPowermonGrpList(std::string folder)
    : Folder(std::move(folder)), FileName(KorvJoinPath(Folder, kPowerMonFileName)) {
  if (!KorvDirExists(Folder)) KorvForceDirectories(Folder);
}

void TKorvPowermonGrpList::LoadCommonSettings() {
  KorvWithKorvException([&] {
    TKorvMemIniFile ini(FileName);
    const std::string_view s = kPowerMonCmnSection;
    CalendarType = ini.ReadInteger(s, "CalendarType", CalendarType);
    ScheduleType = ini.ReadInteger(s, "ScheduleType", ScheduleType);
    CpuGetCount = ini.ReadInteger(s, "CpuGetCount", CpuGetCount);
    CpuGetInterval = ini.ReadInteger(s, "CpuGetInterval", CpuGetInterval);
    DftAc_NetPort = ini.ReadInteger(s, "DftAc_NetPort", DftAc_NetPort);
    PingTimeout = ini.ReadInteger(s, "PingTimeout", PingTimeout);
    PingRetry = ini.ReadInteger(s, "PingRetry", PingRetry);
    GetComInfoWay = ini.ReadInteger(s, "GetComInfoWay", GetComInfoWay);
  });
  if (!Within(CpuGetCount, 1, 100)) CpuGetCount = 5;
  if (!Within(CpuGetInterval, 1, 60)) CpuGetInterval = 2;
  if (!Within(DftAc_NetPort, 1, 65535)) DftAc_NetPort = 23;
  if (GetComInfoWay != 0 && GetComInfoWay != 1) GetComInfoWay = 0;
  LoadItems();
}

void TKorvPowermonGrpList::LoadItems() {
  FreeAll();
  KorvWrapFailure(kReadPrefix, [&] {
    TKorvMemIniFile ini(FileName);
    KorvReadGroupRows<TKorvPowermonGrpVItem>(*this, ini, kPowerMonCmnSection,
                                             [](TKorvMemIniFile& f, const std::string& s, TKorvPowermonGrpVItem& row) {
                                               row.TargetFile = f.ReadString(s, "TargetFile", "");
                                             });
  });
}

void TKorvPowermonGrpList::SaveCommonSettings() {
  TKorvStoreTurn turn(kPowerMonCmnRecord);
  KorvWithKorvException([&] {
    TKorvMemIniFile ini(FileName);
    const std::string_view s = kPowerMonCmnSection;
    ini.BeginUpdate();
    ini.WriteInteger(s, "CalendarType", CalendarType);
    ini.WriteInteger(s, "ScheduleType", ScheduleType);
    ini.WriteInteger(s, "CpuGetCount", CpuGetCount);
    ini.WriteInteger(s, "CpuGetInterval", CpuGetInterval);
    ini.WriteInteger(s, "DftAc_NetPort", DftAc_NetPort);
    ini.WriteInteger(s, "PingTimeout", PingTimeout);
    ini.WriteInteger(s, "PingRetry", PingRetry);
    ini.WriteInteger(s, "GetComInfoWay", GetComInfoWay);
    ini.UpdateFile();
  });
}

TKorvPowermonGrpVItem* TKorvPowermonGrpList::FindById(const std::string& name) const {
  return KorvFindGroupById(Items(), name);
}

TKorvPowermonGrpVItem* TKorvPowermonGrpList::FindBySection(const std::string& section) const {
  return KorvFindGroupBySection(Items(), section);
}

TKorvPowermonGrpVItem* FindMonGroup(const TKorvPowermonGrpList& list, const std::string& name) {
  return list.FindById(name);
}

TKorvPowermonGrpVItem* FindMonGroupByKey(const TKorvPowermonGrpList& list, const std::string& section) {
  return list.FindBySection(section);
}

void TKorvPowermonGrpList::DeleteGroup(const std::string& section,
                                       const std::function<void(const std::string&)>& onFileError) {
  const TKorvPowermonGrpVItem* row = FindBySection(section);
  if (!row) return;
  TKorvStoreTurn turn(kPowerMonRecord);
  turn.Claim(section);  // not while its editor has it open
  std::string hostFile;
  {
    TKorvMemIniFile ini(FileName);
    hostFile = ini.ReadString(section, "TargetFile", "");
  }
  KorvDeleteGroup(kPowerMonRecord, *this, FileName, Folder, kPowerMonCmnSection, section, onFileError);
  if (!Trim(hostFile).empty() && IsBareName(hostFile)) {
    const int err = korv::files::Remove(KorvJoinPath(Folder, hostFile));
    if (err != 0 && err != ENOENT && onFileError) onFileError("ファイルの削除に失敗しました.\nファイル名: " + hostFile);
  }
}

bool TKorvPowermonGrpList::CopyGroup(const std::string& sourceName, const std::string& targetName) {
  // One turn from the look-up to the save: the group written over is claimed there.
  TKorvStoreTurn turn(kPowerMonRecord);
  LoadItems();
  const TKorvPowermonGrpVItem* from = FindById(sourceName);
  if (!from) throw TKorvException("コピー元が見つかりません");
  TKorvPowermonGrp source(Folder), target(Folder);
  source.Load(from->Section);
  if (const TKorvPowermonGrpVItem* to = FindById(targetName)) target.Load(to->Section);
  target.Assign(source);
  target.Id = targetName;
  if (!target.Save(true)) return false;
  LoadItems();
  return true;
}

void TKorvPowermonGrpList::WriteListing(const std::string& path) const {
  // One form for the whole listing: CP932 while it holds every name.
  std::string text =
      ";[監視グループ名]\r\n;監視契機=グループ内で設定した監視契機\r\n"
      ";標準の監視条件=グループ内で設定した標準の監視条件\r\n;監視対象情報=種別,名称,監視条件\r\n\r\n";
  for (const auto& row : *this) {
    if (!row) continue;
    TKorvPowermonGrp g(Folder);
    g.Load(row->Section);
    g.LoadHostList();
    text += g.Summary();
    text += "\r\n";
  }
  if (const int err = korv::files::Replace(path, korv::codec::StoredText(text), korv::files::Kind::File))
    throw TKorvException("ファイル " + path + " に書き込めません (" + std::strerror(err) + ")");
}

// ---------------------------------------------------------------------------
// Hold list

namespace {
constexpr char kHoldReadError[] =
    "稼動状況監視の抑止と監視情報の読み取りに失敗しました\n[最新の情報に更新]ボタンより再度読み取りを行ってください。";
constexpr char kHoldWriteError[] = "稼動状況監視の抑止と監視情報の書き込みに失敗しました";
constexpr uint32_t kHoldWaitMs = 10000;
}  // namespace

std::string TKorvPowermonHoldFile::DefaultPath() { return TKorvRegDat::GetInstallDir() + "/service/powermonrest.dat"; }

std::vector<std::string> TKorvPowermonHoldFile::Load() const {
  korv::kobj::UniqueHandle mutex = korv::kobj::CreateMutex(kPowerMonRestMutex);
  if (!mutex) throw TKorvException(kHoldReadError);
  korv::kobj::MutexLock lock(mutex.get(), kHoldWaitMs);
  if (!lock.Locked()) throw TKorvException(kHoldReadError);
  std::vector<std::string> held;
  try {
    TKorvMemIniFile ini(Path);
    std::vector<std::string> keys;
    ini.ReadSection(kPowerMonRestSection, keys);
    for (const std::string& k : keys)
      if (ini.ReadBool(kPowerMonRestSection, k, false)) held.push_back(k);
  } catch (const std::exception&) {
    // What was read stays; the next refresh reads again.
  }
  return held;
}

// The held hosts change in one turn at a time.
constexpr TKorvRecordKind kPowerHoldRecord{96, "PowerMonHold", "稼動状況監視の抑止", "", ""};

void TKorvPowermonHoldFile::Store(const std::vector<std::string>& held) const {
  TKorvStoreTurn turn(kPowerHoldRecord);
  korv::kobj::UniqueHandle mutex = korv::kobj::CreateMutex(kPowerMonRestMutex);
  if (!mutex) throw TKorvException(kHoldWriteError);
  korv::kobj::MutexLock lock(mutex.get(), kHoldWaitMs);
  if (!lock.Locked()) throw TKorvException(kHoldWriteError);
  try {
    TKorvMemIniFile ini(Path);
    ini.BeginUpdate();
    ini.EraseSection(kPowerMonRestSection);
    for (const std::string& name : held) ini.WriteBool(kPowerMonRestSection, name, true);
    ini.UpdateFile();
  } catch (const std::exception&) {
    // A store that did not reach the file must not move any row.
    throw TKorvException(kHoldWriteError);
  }
}
