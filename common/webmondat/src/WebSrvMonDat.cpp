// Web service monitor groups: filter conditions and template, load, save,
// copy, delete and the group list.
#include "WebSrvMonDat.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "korv/codec.h"
#include "korv/codecforms.h"
#include "monhelper.h"
#include "mongrpops.h"

namespace {

// A condition's text holds at most 2048 bytes of the file's code page.
std::string FilterText(const std::string& utf8) { return korv::codec::HeadForCp932(utf8, kWebFilterTextMax); }

std::string Fil(int n, const char* key) { return "Fil" + std::to_string(n) + "_" + key; }

}  // namespace

std::string WebSrvMonDataDir() { return KorvJoinPath(TKorvRegDat::GetInstallDir(), "lib/WebSrvMon"); }
std::string WebSrvMonTemplatePath() {
  return KorvJoinPath(TKorvRegDat::GetInstallDir(), "data/Template/webmonfil.dat");
}

bool ParseWebFilterTemplateLine(std::string_view line, TKorvWebSrvmonFilter& out) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return false;
  const size_t first = line.find('~');
  if (first == std::string_view::npos) return false;
  const size_t last = line.rfind('~');
  if (last == first) return false;
  out = {};
  out.TagSrt = std::string(line.substr(0, first));
  out.String = std::string(line.substr(first, last - first + 1));
  out.TagEnd = std::string(line.substr(last + 1));
  return true;
}

// ---------------------------------------------------------------------------
// Groups

TKorvWebSrvmonGrp::TKorvWebSrvmonGrp(std::string folder, std::string templatePath)
    : FileName(KorvJoinPath(folder, kWebSrvMonFileName)),
      DataDir(std::move(folder)),
      TemplateFile(templatePath.empty() ? WebSrvMonTemplatePath() : std::move(templatePath)) {
  if (!KorvFileExists(TemplateFile)) {
    TemplateFile.clear();
    return;
  }
  std::ifstream file(TemplateFile, std::ios::binary);
  // UTF-8 (with or without its byte-order mark) or CP932.
  std::istringstream in(
      korv::codec::TextFileToUtf8(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>())));
  std::string raw;
  while (std::getline(in, raw)) {
    // A line holds at most 2048 bytes (of its CP932 form); the rest of a
    // longer one is not used.
    raw = korv::codec::HeadForCp932(raw, kWebFilterTextMax);
    TKorvWebSrvmonFilter entry;
    if (ParseWebFilterTemplateLine(raw, entry))
      Templates.Add(std::make_unique<TKorvWebSrvmonFilter>(std::move(entry)));
  }
}

void TKorvWebSrvmonGrp::Load(const std::string& section) {
  Stamp.Take(kWebSrvMonRecord, section);
  TKorvMemIniFile ini(FileName);
  Section = section;
  const std::string& s = section;
  KorvWithErrorPrefix(kWebSrvMonReadErrorPrefix, [&] {
    Id = ini.ReadString(s, "Id", Id);
    Comment = ini.ReadString(s, "Comment", Comment);
    ProtocolType = ini.ReadInteger(s, "ProtocolType", ProtocolType);
    InterfaceNo = ini.ReadInteger(s, "InterfaceNo", InterfaceNo);
    InterfaceString = ini.ReadString(s, "InterfaceString", InterfaceString);
    SrcPort = ini.ReadString(s, "SrcPort", SrcPort);
    SrcAddr = ini.ReadString(s, "SrcAddr", SrcAddr);
    DstPort = ini.ReadString(s, "DstPort", DstPort);
    DstAddr = ini.ReadString(s, "DstAddr", DstAddr);
    CalendarType = ini.ReadInteger(s, "CalendarType", CalendarType);
    ScheduleType = ini.ReadInteger(s, "ScheduleType", ScheduleType);
    CalendarFile = ini.ReadString(s, "CalendarFile", CalendarFile);
    ScheduleFile = ini.ReadString(s, "ScheduleFile", ScheduleFile);
  });
  TKorvNotifyCmn::ReadFromIni(ini, s);
  KorvWithErrorPrefix(kWebSrvMonReadErrorPrefix, [&] {
    KorvLoadGroupCalendars(DataDir, CalendarFile, ScheduleFile, Calendar, Schedule);
    Filters.FreeAll();
    FilterAllType = ini.ReadInteger(s, "FilterAllType", FilterAllType);
    FilterCnt = ini.ReadInteger(s, "FilterCnt", FilterCnt);
    for (int n = 0; n < FilterCnt; ++n) {
      auto f = std::make_unique<TKorvWebSrvmonFilter>();
      f->Active = ini.ReadInteger(s, Fil(n, "Active"), 0);
      f->TagSrt = FilterText(ini.ReadString(s, Fil(n, "TagSrt"), ""));
      f->TagEnd = FilterText(ini.ReadString(s, Fil(n, "TagEnd"), ""));
      f->String = FilterText(ini.ReadString(s, Fil(n, "String"), ""));
      f->Value = FilterText(ini.ReadString(s, Fil(n, "Value"), ""));
      f->Type = ini.ReadInteger(s, Fil(n, "Type"), 0);
      Filters.Add(std::move(f));
    }
  });
}

void TKorvWebSrvmonGrp::AddFilter(int32_t active, const std::string& tagSrt, const std::string& tagEnd,
                                  const std::string& target, const std::string& value, int32_t type) {
  if (!SaveFilters) SaveFilters = std::make_unique<TKorvWebSrvmonFilterList>();
  auto f = std::make_unique<TKorvWebSrvmonFilter>();
  f->Active = active;
  f->TagSrt = FilterText(tagSrt);
  f->TagEnd = FilterText(tagEnd);
  f->String = FilterText(target);
  f->Value = FilterText(value);
  f->Type = type;
  SaveFilters->Add(std::move(f));
}

void TKorvWebSrvmonGrp::ClearFiltersToSave() {
  if (SaveFilters) SaveFilters->FreeAll();
}

void TKorvWebSrvmonGrp::Save() {
  TKorvEntrySaveTurn turn(kWebSrvMonRecord, Section, &Stamp);
  TKorvMemIniFile ini(FileName);
  std::string section = Section;
  std::string calFile = CalendarFile, schFile = ScheduleFile;
  // One replacement of the file: a failure leaves it as it was.
  ini.BeginUpdate();
  if (section.empty()) {
    section = KorvFreeGroupSection(ini);
    turn.Drawn(section);
  }
  const std::string& s = section;
  KorvWithErrorPrefix(kWebSrvMonWriteErrorPrefix, [&] {
    KorvClearSection(ini, s);
    ini.WriteString(s, "Id", Id);
    ini.WriteString(s, "Comment", Comment);
    ini.WriteInteger(s, "ProtocolType", ProtocolType);
    ini.WriteInteger(s, "InterfaceNo", InterfaceNo);
    ini.WriteString(s, "InterfaceString", InterfaceString);
    ini.WriteString(s, "SrcPort", SrcPort);
    ini.WriteString(s, "SrcAddr", SrcAddr);
    ini.WriteString(s, "DstPort", DstPort);
    ini.WriteString(s, "DstAddr", DstAddr);
    ini.WriteInteger(s, "CalendarType", CalendarType);
    ini.WriteInteger(s, "ScheduleType", ScheduleType);
  });
  TKorvNotifyCmn::WriteToIni(ini, s);
  KorvWithErrorPrefix(kWebSrvMonWriteErrorPrefix, [&] {
    KorvSaveGroupCalendars(ini, DataDir, s, Calendar, Schedule, calFile, schFile);
    UpdateMonGroupCount(FileName, kWebSrvMonCmnSection);
    ini.WriteInteger(s, "FilterAllType", FilterAllType);
    if (SaveFilters) {
      ini.WriteInteger(s, "FilterCnt", SaveFilters->Count());
      for (int n = 0; n < SaveFilters->Count(); ++n) {
        const TKorvWebSrvmonFilter& f = *SaveFilters->Get(n);
        ini.WriteInteger(s, Fil(n, "Active"), f.Active);
        ini.WriteString(s, Fil(n, "TagSrt"), f.TagSrt);
        ini.WriteString(s, Fil(n, "TagEnd"), f.TagEnd);
        ini.WriteString(s, Fil(n, "String"), f.String);
        ini.WriteString(s, Fil(n, "Value"), f.Value);
        ini.WriteInteger(s, Fil(n, "Type"), f.Type);
      }
    }
    ini.UpdateFile();
  });
  Section = section;
  CalendarFile = calFile;
  ScheduleFile = schFile;
  if (SaveFilters) FilterCnt = SaveFilters->Count();
}

void TKorvWebSrvmonGrp::Assign(const TKorvWebSrvmonGrp& o) {
  if (&o == this) return;
  Id = o.Id;
  Comment = o.Comment;
  ProtocolType = o.ProtocolType;
  InterfaceNo = o.InterfaceNo;
  InterfaceString = o.InterfaceString;
  SrcPort = o.SrcPort;
  SrcAddr = o.SrcAddr;
  DstPort = o.DstPort;
  DstAddr = o.DstAddr;
  CalendarType = o.CalendarType;
  ScheduleType = o.ScheduleType;
  KorvCopyGroupCalendars(Calendar, Schedule, o.Calendar, o.Schedule);
  TKorvNotifyCmn::Assign(o);
  SaveFilters = std::make_unique<TKorvWebSrvmonFilterList>();
  SaveFilters->AppendCopies(o.Filters);
  FilterAllType = o.FilterAllType;
  FilterCnt = o.FilterCnt;
}

// ---------------------------------------------------------------------------
// The group list

TKorvWebSrvmonGrpList::TKorvWebSrvmonGrpList(std::string folder, std::string templatePath)
    : TKorvMonGroupList(std::move(folder), kWebSrvMonFileName),
      TemplatePath(templatePath.empty() ? WebSrvMonTemplatePath() : std::move(templatePath)) {}

const std::vector<KorvGroupKey<TKorvWebSrvmonGrpList>>& TKorvWebSrvmonGrpList::CommonKeys() {
  static const std::vector<KorvGroupKey<TKorvWebSrvmonGrpList>> keys = {
      {"ProcPriority", &TKorvWebSrvmonGrpList::ProcPriority},
      {"ProtocolType", &TKorvWebSrvmonGrpList::ProtocolType},
      {"CalendarType", &TKorvWebSrvmonGrpList::CalendarType},
      {"ScheduleType", &TKorvWebSrvmonGrpList::ScheduleType},
      {"Backup", &TKorvWebSrvmonGrpList::Backup},
  };
  return keys;
}
