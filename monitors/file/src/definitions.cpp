// The file monitor's groups, entries and common settings (FileMon.dat and
// the registry), the hold list and the calendar and schedule in force.
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "Kvfilemon.h"
#include "korv/path.h"
#include "korv/text.h"
#include "korvfilemon/filemon.h"
#include "korvmon/schedule.h"

namespace korv::filemon {

using helpers::CKorvProfile;
using helpers::CKorvRegException;
using helpers::CKorvRegKey;
using helpers::CKorvTokenArray;

namespace {

constexpr std::string_view kRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
constexpr std::string_view kCommon = "_$FileMonCmn";

std::string Replace(std::string s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

}  // namespace

std::string CKorvFMonGroupList::MonitorFolder() const { return path::Join(ctx_.installPath, "service/lib/FileMon"); }

void CKorvFMonGroupList::Load(bool) {
  m_nTryOpenCount = 2;
  m_nTryOpenInterval = 500;
  std::string excludeFile, excludeDir;
  try {
    const std::string install = helpers::GetInstallPath();
    (void)install;
    CKorvRegKey key;
    key.Open(std::string(kRoot) + "\\Config");
    m_nTryOpenCount = static_cast<int>(key.QueryDword("Fmon_TryOpenCnt", true, 2));
    m_nTryOpenInterval = static_cast<int>(key.QueryDword("Fmon_TryOpenInterval", true, 500));
    key.Close();
    key.Open(std::string(kRoot) + "\\Setting\\FileMon");
    excludeFile = key.GetString("ExcludeFile", "");
    excludeDir = key.GetString("ExcludeDir", "");
    m_strCurrentUser = key.GetString("CurrentUserName", "");
    if (!m_strCurrentUser.empty()) {
      m_strDocumentsPath = path::MapWindowsPath(key.GetString("CurrentMyDocumentsPath", ""));
      m_strDesktopPath = path::MapWindowsPath(key.GetString("CurrentDesktopPath", ""));
    }
  } catch (const CKorvRegException& e) {
    ctx_.Debug("GetInstallPath() error. code=%d", static_cast<int>(e.m_lRegError));
    return;
  }
  ctx_.Debug("ExcludeFile-Extention=[%s]", excludeFile.c_str());
  m_excludedExtensions.clear();
  if (!excludeFile.empty())
    for (const auto& item : CKorvTokenArray(excludeFile, ',')) m_excludedExtensions.push_back("." + item);
  m_excludedFolders.clear();
  if (!excludeDir.empty())
    for (const auto& item : CKorvTokenArray(excludeDir, ',')) {
      m_excludedFolders.push_back(path::MapWindowsPath(item));
      ctx_.Debug("ExcludeDir=[%s]", item.c_str());
    }

  CKorvProfile ini(path::Join(MonitorFolder(), "FileMon.dat"));
  m_nCalendarType = ini.GetInt(kCommon, "CalendarType", 0);
  m_nScheduleType = ini.GetInt(kCommon, "ScheduleType", 0);
  std::vector<std::string> sections;
  ini.GetSectionNames(sections);
  m_groups.clear();
  for (const auto& section : sections) {
    if (section == kCommon) continue;
    auto group = std::make_unique<CKorvFMonGroup>(section, *this, ctx_);
    group->Load(ini);
    m_groups.push_back(std::move(group));
  }
}

bool CKorvFMonGroupList::IsExcludedExtension(const std::string& p) const {
  const std::string name = std::filesystem::path(p).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return true;
  const std::string ext = name.substr(dot);
  for (const auto& e : m_excludedExtensions)
    if (text::EqualNoCase(e, ext)) return true;
  return false;
}

bool CKorvFMonGroupList::IsExcludedFolder(const std::string& root, const std::string& sub) const {
  for (const auto& f : m_excludedFolders)
    if (f.size() > root.size() && text::StartsNoCase(sub, f)) return true;
  return false;
}

bool CKorvFMonGroupList::IsEntryHeld(const CKorvFMonEntry& entry) const {
  CKorvProfile ini(path::Join(ctx_.installPath, "service/restfile.dat"));
  return ini.GetInt("Restrict_File", entry.HoldKey(), 0) == 1;
}

bool CKorvFMonGroupList::IsMonitorDay(const std::tm& t) const {
  if (m_nCalendarType == 1) return mon::IsMonitorDay(path::Join(MonitorFolder(), "calfile.000"), t);
  return mon::IsMonitorDay(path::Join(ctx_.installPath, "service/lib/calender/calgrp.000"), t);
}

bool CKorvFMonGroupList::CheckSchedule(bool workingDay, const std::tm& t) const {
  if (m_nScheduleType == 1) return mon::CheckSchedule(path::Join(MonitorFolder(), "schfile.000"), workingDay, t);
  return true;
}

// ---- group ----

CKorvFMonGroup::CKorvFMonGroup(std::string section, CKorvFMonGroupList& list, const FileMonContext& ctx)
    : m_strSection(std::move(section)), list_(list), ctx_(ctx) {
  m_strInstallPath = ctx.installPath;
}

CKorvFMonGroup::~CKorvFMonGroup() {
  if (m_thread.joinable()) m_thread.detach();
}

bool CKorvFMonGroup::IsMonitorDay(const std::tm& t) const {
  if (m_nCalendarType == 1) return mon::IsMonitorDay(path::Join(list_.MonitorFolder(), m_strCalendarFile), t);
  return list_.IsMonitorDay(t);
}

bool CKorvFMonGroup::CheckSchedule(bool workingDay, const std::tm& t) const {
  if (m_nScheduleType == 1)
    return mon::CheckSchedule(path::Join(list_.MonitorFolder(), m_strScheduleFile), workingDay, t);
  return list_.CheckSchedule(workingDay, t);
}

void CKorvFMonGroup::Load(const CKorvProfile& ini) {
  const std::string& s = m_strSection;
  m_strId = ini.GetString(s, "Id", "");
  m_strComment = ini.GetString(s, "Comment", "");
  m_strFilterString = ini.GetString(s, "FilterString", "");
  m_bFilterCondition = ini.GetBool(s, "FilterCondition", 0);
  m_nFileArrived = ini.GetInt(s, "FileArrived", 1);
  m_nCalendarType = ini.GetInt(s, "CalendarType", 0);
  m_strCalendarFile = path::MapWindowsPath(ini.GetString(s, "CalendarFile", "CAL" + s + ".cal"));
  m_nScheduleType = ini.GetInt(s, "ScheduleType", 0);
  m_strScheduleFile = path::MapWindowsPath(ini.GetString(s, "ScheduleFile", "SCH" + s + ".sch"));
  m_nMonitorInterval = ini.GetInt(s, "MonitorInterval", 5);
  m_nFileMonType = ini.GetInt(s, "FileMonType", 0);
  if (m_nFileMonType == kDeadline) {
    m_nArriveExpType = ini.GetInt(s, "ArriveExpType", 1);
    CKorvTokenArray parts(ini.GetString(s, "ArriveDateTime", "00/01/00/00/0"), '/');
    auto part = [&](size_t i) { return std::atoi(parts.At(i).c_str()); };
    m_nArriveMonth = part(0);
    m_nArriveDay = part(1);
    m_nArriveHour = part(2);
    m_nArriveMinute = part(3);
    m_nArriveWeekDay = part(4);
  }
  const int count = ini.GetInt(s, "FileCount", 0);
  for (int i = 0; i < count; ++i) {
    auto entry = std::make_unique<CKorvFMonEntry>();
    entry->Parse(ini.GetString(s, "MonFile" + std::to_string(i), ""), list_, ctx_);
    m_entries.push_back(std::move(entry));
  }
  const int values = ini.GetInt(s, "Ext_ValTotalCount", 0);
  for (int i = 0; i < values; ++i) {
    const std::string n = std::to_string(i);
    CKorvMonValue v;
    v.key = ini.GetString(s, "Ext_ValMon" + n, "");
    v.name = ini.GetString(s, "Ext_ValName" + n, "");
    v.endType = ini.GetInt(s, "Ext_ValEnd" + n + "_Type", 1);
    v.endText = ini.GetString(s, "Ext_ValEnd" + n + "_String", "");
    if (v.endType == 1) v.endText.clear();
    m_values.push_back(std::move(v));
  }
  m_nExtNotifyType = ini.GetInt(s, "Ext_Notify_Type", 0);
  m_strExtNotifyVal = ini.GetString(s, "Ext_Notify_Val", "");
  m_nExtNotifyInterval = ini.GetInt(s, "Ext_Notify_Interval", 1);
  m_nExtNotifyUnit = ini.GetInt(s, "Ext_Notify_Unit", 1);
  m_nExtNotifyUnitType = ini.GetInt(s, "Ext_Notify_UnitType", 0);
  LoadNotify(ini, s);
}

// ---- entry ----

std::string CKorvFMonEntry::HoldKey() const { return FileMonHoldKey(folder, pattern); }

void CKorvFMonEntry::Parse(const std::string& text, const CKorvFMonGroupList& list, const FileMonContext& ctx) {
  CKorvTokenArray items(text, ',');
  pathLength = std::atoi(items.At(0).c_str());
  deleteAfterDetect = std::atoi(items.At(1).c_str()) != 0;
  pathSide = std::atoi(items.At(3).c_str());
  subFolders = std::atoi(items.At(7).c_str()) != 0;
  locationType = items.At(8).empty() ? 2 : std::atoi(items.At(8).c_str());
  // The settings programs and the hold library split a path the same way.
  std::tie(folder, pattern) = FileMonSplitPath(items.At(2));
  if (locationType == 0 && folder.find("~MyDocumentsPath~") != std::string::npos) {
    if (!list.m_strDocumentsPath.empty()) {
      folder = Replace(folder, "~MyDocumentsPath~", list.m_strDocumentsPath);
    } else {
      ctx.Message(418);
      folder.clear();
    }
  } else if (locationType == 1 && folder.find("~DesktopPath~") != std::string::npos) {
    if (!list.m_strDesktopPath.empty()) {
      folder = Replace(folder, "~DesktopPath~", list.m_strDesktopPath);
    } else {
      ctx.Message(419);
      folder.clear();
    }
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
}

}  // namespace korv::filemon
