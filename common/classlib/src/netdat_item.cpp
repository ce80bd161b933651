// Net item base, the command item, and the helpers the item kinds share:
// entry fields, own calendar and schedule files, file naming, kept keys.
#include <cstdio>
#include <cstring>

#include "korv/profile.h"
#include "netdat.h"
#include "korv/text.h"

namespace netdat_detail {

const std::string& Field(const std::vector<std::string>& fields, size_t i) {
  if (i >= fields.size()) throw EKorvError("List index out of bounds (" + std::to_string(i) + ")");
  return fields[i];
}

int IntField(const std::vector<std::string>& fields, size_t i) { return KorvStrToInt(Field(fields, i)); }

bool FlagField(const std::vector<std::string>& fields, size_t i) { return IntField(fields, i) != 0; }

std::string Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

namespace {

std::string Nine(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.9d", n % 1000000000);
  return buf;
}

bool InFolder(const std::string& folder, const std::string& name) {
  return KorvFileExists(KorvJoinPath(folder, name));
}

// A name is tried only once it is known to be a plain file name, so a net or
// group id that would lead out of the folder fails before any file is made.
std::string Checked(std::string name, std::string_view what) {
  KorvCheckFileName(name, what);
  return name;
}

}  // namespace

void ReadOwnFiles(OwnFiles f, bool trimNames, bool itemSchedule) {
  auto present = [&](const std::string& name) { return trimNames ? !Trimmed(name).empty() : !name.empty(); };
  if (present(f.CalenderFile)) {
    KorvCheckFileName(f.CalenderFile, "カレンダーファイル名");
    auto c = std::make_unique<TKorvCalender>();
    c->LoadFromFile(KorvJoinPath(TKorvRegDat::GetCalenderDir(), f.CalenderFile));
    f.Calender = std::move(c);
  }
  if (present(f.ScheduleFile)) {
    KorvCheckFileName(f.ScheduleFile, "スケジュールファイル名");
    auto s = std::make_unique<TKorvSchedule>();
    std::string path = KorvJoinPath(TKorvRegDat::GetScheduleDir(), f.ScheduleFile);
    if (itemSchedule)
      s->LoadItemFile(path);
    else
      s->LoadFromFile(path);
    f.Schedule = std::move(s);
  }
}

namespace {

void SaveOwnCalender(OwnFiles f) {
  try {
    SaveCalenderFile(*f.Calender, f.CalenderFile, TKorvRegDat::GetCalenderDir(),
                     TKorvRegDat::GetServiceCalenderDir());
  } catch (const TKorvException&) {
    f.CalenderFile.clear();
    throw;
  } catch (const std::exception& e) {
    f.CalenderFile.clear();
    throw TKorvException(std::string(kCalenderWriteErrorPrefix) + e.what());
  }
}

void SaveOwnSchedule(OwnFiles f, bool itemSchedule) {
  try {
    if (itemSchedule)
      SaveItemScheduleFile(*f.Schedule, f.ScheduleFile, TKorvRegDat::GetScheduleDir(),
                           TKorvRegDat::GetServiceScheduleDir());
    else
      SaveScheduleFile(*f.Schedule, f.ScheduleFile, TKorvRegDat::GetScheduleDir(),
                       TKorvRegDat::GetServiceScheduleDir());
  } catch (const TKorvException&) {
    f.ScheduleFile.clear();
    throw;
  } catch (const std::exception& e) {
    f.ScheduleFile.clear();
    throw TKorvException(std::string(kScheduleWriteErrorPrefix) + e.what());
  }
}

// Runs a naming step; a failure of the naming itself counts as a failure of
// the file it names.
template <class F>
void Naming(std::string& name, std::string_view prefix, F&& body) {
  try {
    body();
  } catch (const TKorvException&) {
    name.clear();
    throw;
  } catch (const std::exception& e) {
    name.clear();
    throw TKorvException(std::string(prefix) + e.what());
  }
}

}  // namespace

void WriteOwnFilesLocal(OwnFiles f, std::string_view prefix, const std::string& netId,
                        const std::string& groupId) {
  // The number text starts empty at each write; a calendar drawn here lends
  // its number to the schedule's first candidate, so both files match.
  std::string number;
  auto form = [&](const std::string& num) { return netId + std::string(prefix) + num + "." + groupId; };
  if (f.Calender) {
    if (f.CalenderFile.empty()) {
      Naming(f.CalenderFile, kCalenderWriteErrorPrefix, [&] {
        const std::string dir = TKorvRegDat::GetCalenderDir();
        Checked(form(Nine(0)), "カレンダーファイル名");
        f.CalenderFile = KorvDrawFreeName(
            [&](int n) {
              number = Nine(n);
              return form(number);
            },
            [&](const std::string& name) { return InFolder(dir, name); });
      });
    }
    SaveOwnCalender(f);
  }
  if (f.Schedule) {
    if (f.ScheduleFile.empty()) {
      Naming(f.ScheduleFile, kScheduleWriteErrorPrefix, [&] {
        const std::string dir = TKorvRegDat::GetScheduleDir();
        std::string first = Checked(form(number), "スケジュールファイル名");
        if (!InFolder(dir, first))
          f.ScheduleFile = first;
        else
          f.ScheduleFile = KorvDrawFreeName([&](int n) { return form(Nine(n)); },
                                            [&](const std::string& name) { return InFolder(dir, name); });
      });
    }
    SaveOwnSchedule(f, false);
  }
}

void WriteOwnFilesFileNo(OwnFiles f, std::string_view letters, const std::string& netId,
                         const std::string& groupId, int& fileNo, bool itemSchedule) {
  auto form = [&](int n) { return netId + std::string(letters) + Nine(n) + "." + groupId; };
  // The first candidate keeps FileNo; a taken name draws a new FileNo.
  auto name = [&](const std::string& dir, std::string_view what) {
    std::string first = Checked(form(fileNo), what);
    if (!InFolder(dir, first)) return first;
    int drawn = fileNo;
    std::string n = KorvDrawFreeName(
        [&](int x) {
          drawn = x;
          return form(x);
        },
        [&](const std::string& c) { return InFolder(dir, c); });
    fileNo = drawn;
    return n;
  };
  if (f.Calender) {
    if (f.CalenderFile.empty())
      Naming(f.CalenderFile, kCalenderWriteErrorPrefix,
             [&] { f.CalenderFile = name(TKorvRegDat::GetCalenderDir(), "カレンダーファイル名"); });
    SaveOwnCalender(f);
  }
  if (f.Schedule) {
    if (f.ScheduleFile.empty())
      Naming(f.ScheduleFile, kScheduleWriteErrorPrefix,
             [&] { f.ScheduleFile = name(TKorvRegDat::GetScheduleDir(), "スケジュールファイル名"); });
    SaveOwnSchedule(f, itemSchedule);
  }
}

std::string DrawDetailFile(std::string_view prefix, const std::string& netId, const std::string& groupId,
                           int& fileNo) {
  auto form = [&](int n) { return std::string(prefix) + netId + "_" + Nine(n) + "." + groupId; };
  Checked(form(0), "ファイル名");
  const std::string dir = TKorvRegDat::GetGroupDir();
  int drawn = fileNo;
  std::string name = KorvDrawFreeName(
      [&](int n) {
        drawn = n;
        return form(n);
      },
      [&](const std::string& c) { return InFolder(dir, c); });
  fileNo = drawn;
  return name;
}

std::unique_ptr<TKorvCalender> CopyOf(const TKorvCalender* c) {
  if (!c) return nullptr;
  auto r = std::make_unique<TKorvCalender>();
  r->Assign(*c);
  return r;
}

std::unique_ptr<TKorvSchedule> CopyOf(const TKorvSchedule* s) {
  if (!s) return nullptr;
  auto r = std::make_unique<TKorvSchedule>();
  r->Assign(*s);
  return r;
}


bool IsNumberedKey(std::string_view key, std::string_view prefix) {
  if (key.size() <= prefix.size() || !EqualNoCase(key.substr(0, prefix.size()), prefix)) return false;
  for (char c : key.substr(prefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Header lines as the profile functions see them: the first non-blank
// character is '[' and a ']' follows.
bool HeaderName(std::string_view line, std::string_view& name) {
  std::string_view t = TrimBlanks(line);
  if (t.empty() || t.front() != '[') return false;
  size_t close = t.rfind(']');
  if (close == std::string_view::npos || close == 0) return false;
  name = TrimBlanks(t.substr(1, close - 1));
  return true;
}

}  // namespace

KeptKeys UnknownKeys(const std::string& path, std::string_view section,
                     const std::function<bool(std::string_view key)>& known) {
  korv::profile::FileLines f = korv::profile::ReadLines(path);
  if (f.status == korv::profile::LoadStatus::Error)
    throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(f.error));
  KeptKeys kept;
  section = TrimBlanks(section);
  bool inside = false;
  for (const std::string& line : f.lines) {
    std::string_view name;
    if (HeaderName(line, name)) {
      // The first section of the name is the one a rewrite replaces.
      if (inside) break;
      inside = EqualNoCase(name, section);
      continue;
    }
    if (!inside) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string_view key = TrimBlanks(std::string_view(line).substr(0, eq));
    if (key.empty() || known(key)) continue;
    bool seen = false;
    for (const auto& k : kept) seen = seen || EqualNoCase(k.first, key);
    if (!seen) kept.emplace_back(std::string(key), line.substr(eq + 1));
  }
  return kept;
}

void RestoreKeys(TKorvMemIniFile& file, std::string_view section, const KeptKeys& keys) {
  for (const auto& [key, value] : keys) file.WriteStringEx(section, key, value, 0);
}

}  // namespace netdat_detail

using namespace netdat_detail;

// ---------------------------------------------------------------------------
// TKorvNetItem

std::string TKorvNetItem::GetKindName() const {
  switch (KindCode) {
    case 0: return "電話";
    case 1: return "SMS";
    case 2: return "メール";
    case 3: return "FAX";
    case 4: return "コマンド";
    case 5: return "エージェント";
    case kNetKindNewDesktop: return "新デスクトップ通知";
    default: return "";
  }
}

std::string TKorvNetItem::GetName() const { return Name; }

void TKorvNetItem::Assign(const TKorvNetItem& other) {
  Name = other.Name;
  KindCode = other.KindCode;
}

void TKorvNetItem::Read(const std::string& /*netFileName*/, const std::vector<std::string>& fields) {
  try {
    Name = Field(fields, 0);
    KindCode = IntField(fields, 1);
  } catch (const std::exception&) {
    throw TKorvException(std::string(kNetReadErrorPrefix) + std::string(kNetFormatErrorText));
  }
}

std::string TKorvNetItem::Write(const std::string&, const std::string&, const std::string&) {
  return KorvCommaText(EntryFields());
}

std::vector<std::string> TKorvNetItem::EntryFields() const { return {Name, std::to_string(KindCode)}; }

int TKorvNetItem::GetKind() const { return KindCode; }

std::string TKorvNetItem::GetSummary() const { return ""; }

void TKorvNetItem::DeleteFiles(const std::string& calenderFile, const std::string& scheduleFile) const {
  try {
    if (!calenderFile.empty())
      DeleteCalenderFile(calenderFile, TKorvRegDat::GetCalenderDir(), TKorvRegDat::GetServiceCalenderDir());
    if (!scheduleFile.empty())
      DeleteScheduleFile(scheduleFile, TKorvRegDat::GetScheduleDir(), TKorvRegDat::GetServiceScheduleDir());
  } catch (const std::exception&) {
    // not reported, as a failed deletion
  }
}

void TKorvNetItem::SaveFiles(const TKorvCalender* calender, const std::string& calenderFile,
                             const TKorvSchedule* schedule, const std::string& scheduleFile) const {
  TKorvStoreTurn turn(kNetRecord);
  if (calender && !calenderFile.empty())
    SaveCalenderFile(*calender, calenderFile, TKorvRegDat::GetCalenderDir(),
                     TKorvRegDat::GetServiceCalenderDir());
  if (schedule && !scheduleFile.empty())
    SaveScheduleFile(*schedule, scheduleFile, TKorvRegDat::GetScheduleDir(),
                     TKorvRegDat::GetServiceScheduleDir());
}

// ---------------------------------------------------------------------------
// TKorvNetItemCmd

void TKorvNetItemCmdRtnAction::Assign(const TKorvNetItemCmdRtnAction& other) {
  DoAction = other.DoAction;
  CommandType = other.CommandType;
  CommandLine = other.CommandLine;
}

TKorvNetItemCmd::TKorvNetItemCmd() { KindCode = kNetKindCommand; }

std::string TKorvNetItemCmd::GetKindName() const { return "コマンド"; }
std::string TKorvNetItemCmd::GetName() const { return Title; }
int TKorvNetItemCmd::GetKind() const { return 4; }
std::string TKorvNetItemCmd::GetSummary() const { return CommandLine; }

void TKorvNetItemCmd::Assign(const TKorvNetItem& other) {
  // A copy never shares the source's command file.
  CommandFile.clear();
  TKorvNetItem::Assign(other);
  const auto* o = dynamic_cast<const TKorvNetItemCmd*>(&other);
  if (!o) return;
  CommandLine = o->CommandLine;
  Title = o->Title;
  CommandNoMode = o->CommandNoMode;
  ListedCommand = o->ListedCommand;
  WaitEndTime = o->WaitEndTime;
  WaitEndTimeUnit = o->WaitEndTimeUnit;
  RtnValueType = o->RtnValueType;
  RtnValueMin = o->RtnValueMin;
  RtnValueMax = o->RtnValueMax;
  Actions.FreeAll();
  for (const auto& a : o->Actions) {
    if (!a) continue;
    auto c = std::make_unique<TKorvNetItemCmdRtnAction>();
    c->Assign(*a);
    Actions.Add(std::move(c));
  }
}

void TKorvNetItemCmd::Read(const std::string& /*netFileName*/, const std::vector<std::string>& fields) {
  try {
    KindCode = IntField(fields, 1);
    Title = Field(fields, 2);
    CommandLine = Field(fields, 3);
    CommandNoMode = IntField(fields, 4);
    ListedCommand = fields.size() < 6 ? false : IntField(fields, 5) != 0;
    if (fields.size() > 6) {
      if (!fields[6].empty()) KorvCheckFileName(fields[6], "コマンドファイル名");
      CommandFile = fields[6];
    }
  } catch (const std::exception&) {
    throw TKorvException(std::string(kNetReadErrorPrefix) + std::string(kNetFormatErrorText));
  }
  ReadCommandFile();
}

void TKorvNetItemCmd::ReadCommandFile() {
  if (CommandFile.empty()) return;
  KorvWrapFailure(kNetReadErrorPrefix, [&] {
    KorvCheckFileName(CommandFile, "コマンドファイル名");
    const std::string path = KorvJoinPath(TKorvRegDat::GetGroupDir(), CommandFile);
    if (!KorvFileExists(path)) return;
    TKorvMemIniFile f(path);
    WaitEndTime = f.ReadInteger("Command", "WaitEndTime", WaitEndTime);
    WaitEndTimeUnit = f.ReadInteger("Command", "WaitEntTimeUnit", WaitEndTimeUnit);
    if (WaitEndTimeUnit == 0) {
      if (WaitEndTime < 1 || WaitEndTime > 300) WaitEndTime = 60;
    } else if (WaitEndTimeUnit == 1) {
      if (WaitEndTime < 1 || WaitEndTime > 5) WaitEndTime = 1;
    } else {
      WaitEndTime = 60;
      WaitEndTimeUnit = 0;
    }
    RtnValueType = f.ReadInteger("Command", "RtnValueType", RtnValueType);
    if (RtnValueType != 0 && RtnValueType != 1) RtnValueType = 0;
    RtnValueMin = f.ReadInteger("Command", "RtnValueMin", RtnValueMin);
    RtnValueMax = f.ReadInteger("Command", "RtnValueMax", RtnValueMax);
    const int count = f.ReadInteger("Command", "ActionCnt", 2);
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      auto a = std::make_unique<TKorvNetItemCmdRtnAction>();
      a->DoAction = f.ReadBool("Command", "DoAction_" + n, false);
      a->CommandType = f.ReadInteger("Command", "CommandType_" + n, 0);
      a->CommandLine = f.ReadString("Command", "CommandLine_" + n, "");
      if (RtnValueType == 1) {
        if (a->CommandType != 0 && a->CommandType != 1 && a->CommandType != 4) a->CommandType = 0;
      } else if (a->CommandType < 0 || a->CommandType > 4) {
        a->CommandType = 0;
      }
      Actions.Add(std::move(a));
    }
  });
}

std::string TKorvNetItemCmd::Write(const std::string& /*netFileName*/, const std::string& netId,
                                   const std::string& groupId) {
  const bool fresh = CommandFile.empty();
  if (CommandFile.empty()) {
    const std::string dir = TKorvRegDat::GetGroupDir();
    auto form = [&](int n) {
      char num[16];
      std::snprintf(num, sizeof num, "%.9d", n % 1000000000);
      return "CMD_" + netId + "_" + num + "." + groupId;
    };
    KorvCheckFileName(form(0), "コマンドファイル名");
    CommandFile = KorvDrawFreeName(form, [&](const std::string& name) {
      return KorvFileExists(KorvJoinPath(dir, name));
    });
  }
  if (!KeepOwnFiles || fresh) KorvWrapFailure(kNetWriteErrorPrefix, [&] { WriteCommandFile(); });
  return KorvCommaText(EntryFields());
}

std::vector<std::string> TKorvNetItemCmd::EntryFields() const {
  return {"", std::to_string(KindCode), Title, CommandLine, std::to_string(CommandNoMode), Flag01(ListedCommand),
          CommandFile};
}

void TKorvNetItemCmd::WriteCommandFile() {
  KorvWrapFailure(kNetWriteErrorPrefix, [&] {
    KorvCheckFileName(CommandFile, "コマンドファイル名");
    TKorvMemIniFile f(KorvJoinPath(TKorvRegDat::GetGroupDir(), CommandFile));
    f.BeginUpdate();
    f.WriteInteger("Command", "WaitEndTime", WaitEndTime);
    f.WriteInteger("Command", "WaitEntTimeUnit", WaitEndTimeUnit);
    f.WriteInteger("Command", "RtnValueType", RtnValueType);
    f.WriteInteger("Command", "RtnValueMin", RtnValueMin);
    f.WriteInteger("Command", "RtnValueMax", RtnValueMax);
    f.WriteInteger("Command", "ActionCnt", Actions.Count());
    for (int i = 0; i < Actions.Count(); ++i) {
      const TKorvNetItemCmdRtnAction* a = Actions.Get(i);
      if (!a) continue;
      const std::string n = std::to_string(i);
      f.WriteBool("Command", "DoAction_" + n, a->DoAction);
      f.WriteInteger("Command", "CommandType_" + n, a->CommandType);
      f.DeleteKey("Command", "CommandLine_" + n);
      f.WriteString("Command", "CommandLine_" + n, a->CommandLine);
    }
    f.UpdateFile();
  });
}
