#include "korvwebmon/filter.h"

#include <cstdio>

#include "korv/path.h"
#include "korvmon/schedule.h"

namespace korv::webmon {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool Any(const std::string& key) { return key.empty() || key == "*"; }

std::string Dotted(const uint8_t* b) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return buf;
}

constexpr size_t kLogChunk = 900;

}  // namespace

WebGroupDef ReadWebGroup(const helpers::CKorvProfile& ini, const std::string& s) {
  WebGroupDef g;
  g.section = s;
  g.id = ini.GetString(s, "Id", "");
  g.comment = ini.GetString(s, "Comment", "");
  g.protocolType = ini.GetInt(s, "ProtocolType", 0);
  g.interfaceNo = ini.GetInt(s, "InterfaceNo", 0);
  g.interfaceString = ini.GetString(s, "InterfaceString", "");
  g.srcPort = ini.GetString(s, "SrcPort", "");
  g.dstPort = ini.GetString(s, "DstPort", "");
  g.srcAddr = ini.GetString(s, "SrcAddr", "");
  g.dstAddr = ini.GetString(s, "DstAddr", "");
  g.calendarType = ini.GetInt(s, "CalendarType", 0);
  g.calendarFile = ini.GetString(s, "CalendarFile", "");
  g.scheduleType = ini.GetInt(s, "ScheduleType", 0);
  g.scheduleFile = ini.GetString(s, "ScheduleFile", "");
  g.filterAllType = ini.GetInt(s, "FilterAllType", 0);
  g.filterCnt = ini.GetInt(s, "FilterCnt", 0);
  for (int i = 0; i < g.filterCnt; ++i) {
    const std::string p = "Fil" + std::to_string(i) + "_";
    if (!ini.GetBool(s, p + "Active", 0)) continue;
    FilterEntry e;
    e.tagStart = ini.GetString(s, p + "TagSrt", "");
    e.tagEnd = ini.GetString(s, p + "TagEnd", "");
    e.target = ini.GetString(s, p + "String", "");
    e.value = ini.GetString(s, p + "Value", "");
    e.type = ini.GetInt(s, p + "Type", 0);
    g.filters.push_back(std::move(e));
  }
  return g;
}

std::string GroupCalendarPath(const WebGroupDef& g, const std::string& install, int commonType) {
  const std::string folder = path::Join(install, "service/lib/WebSrvMon");
  if (g.calendarType == 1) return path::Join(folder, path::MapWindowsPath(g.calendarFile));
  if (commonType != 0) return path::Join(folder, "calwebmon.000");
  return path::Join(install, "service/lib/calender/calgrp.000");
}

std::string GroupSchedulePath(const WebGroupDef& g, const std::string& install, int commonType) {
  const std::string folder = path::Join(install, "service/lib/WebSrvMon");
  if (g.scheduleType == 1) return path::Join(folder, path::MapWindowsPath(g.scheduleFile));
  if (commonType != 0) return path::Join(folder, "schwebmon.000");
  return path::Join(install, "service/lib/schedule/schgrp.000");
}

bool IsMonitorTime(const std::string& calendarPath, const std::string& schedulePath, std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  return mon::CheckSchedule(schedulePath, mon::IsMonitorDay(calendarPath, t), t);
}

std::string PacketText(const uint8_t* rec, size_t len) {
  if (rec == nullptr || len < 20) return {};
  const size_t ihl = static_cast<size_t>(rec[0] & 0x0F) * 4;
  size_t from = ihl + 8;
  if (rec[9] == 6) {
    // The payload begins after the TCP header with its options (the data
    // offset), not at a fixed 40: most stacks send options on every segment.
    from = ihl + 20;
    if (len >= ihl + 13) from = ihl + static_cast<size_t>(rec[ihl + 12] >> 4) * 4;
  }
  std::string out;
  for (size_t i = from; i < len; ++i) {
    const uint8_t b = rec[i];
    if (b == 0 || b == '\n' || b == '\r') {
      if (i + 1 >= len || rec[i + 1] == 0) break;
      continue;
    }
    if (b == '\t' || (b >= 0x20 && b < 0x7F) || b >= 0x80) out.push_back(static_cast<char>(b));
  }
  return out;
}

bool FilterText(const WebGroupDef& group, const std::string& text, MatchRecord* match) {
  const bool any = group.filterAllType != 0;
  bool metOne = false;
  FilterEntry first;
  for (const FilterEntry& e : group.filters) {
    const std::string tagS = Lower(e.tagStart), tagE = Lower(e.tagEnd), value = Lower(e.value);
    std::string region;
    if (tagS == "<httpcode>") {
      const size_t at = text.find("http/");
      if (at == std::string::npos) continue;
      region = text.substr(at + 5, 10);
    } else if (tagS.empty() || tagS == "<allmessage>") {
      region = text;
    } else {
      std::string st = tagS;
      if (st.back() == '>') st.pop_back();
      // These end tags are "present" but never in the text.
      const bool endNever = tagE.empty() || tagE == "</httpcode>" || tagE == "</allmessage>";
      const size_t s = text.find(st);
      const size_t en = endNever ? std::string::npos : text.find(tagE);
      const bool sf = s != std::string::npos, ef = en != std::string::npos;
      const size_t after = sf ? s + st.size() : 0;
      if (sf && ef) {
        if (s < en)
          region = after < en ? text.substr(after, en - after) : std::string();
        else
          region = text.substr(0, en) + text.substr(after);
      } else if (sf) {
        region = text.substr(after);
      } else if (ef) {
        region = text.substr(0, en);
      } else {
        continue;  // skipped: counts for neither
      }
    }
    const bool contains = region.find(value) != std::string::npos;
    const bool met = (e.type == 0 && contains) || (e.type == 1 && !contains);
    if (any) {
      if (met) {
        if (match) {
          match->found = true;
          match->entry = e;
        }
        return true;
      }
      continue;
    }
    if (!met) return false;
    if (!metOne) first = e;
    metOne = true;
  }
  if (any || !metOne) return false;
  if (match) {
    match->found = true;
    match->entry = first;
  }
  return true;
}

int IsMatchData(const WebGroupDef* group, const uint8_t* rec, size_t len, PacketData* data, MatchRecord* match,
                const DataLogger& dataLog) {
  if (group == nullptr || rec == nullptr || data == nullptr || match == nullptr) return 2;
  *data = PacketData{};
  *match = MatchRecord{};
  if (len < 24) return 1;
  data->protocol = rec[9] == 6 ? 0 : rec[9];
  data->srcAddr = Dotted(rec + 12);
  data->dstAddr = Dotted(rec + 16);
  data->srcPort = std::to_string(rec[20] << 8 | rec[21]);
  data->dstPort = std::to_string(rec[22] << 8 | rec[23]);
  if (!Any(group->srcAddr) && !helpers::EqualsNoCase(group->srcAddr, data->srcAddr)) return 1;
  if (!Any(group->dstAddr) && !helpers::EqualsNoCase(group->dstAddr, data->dstAddr)) return 1;
  if (!Any(group->srcPort) && group->srcPort != data->srcPort) return 1;
  if (!Any(group->dstPort) && group->dstPort != data->dstPort) return 1;
  data->text = PacketText(rec, len);
  if (group->filters.empty()) return 0;
  if (data->text.empty()) return 2;
  if (dataLog) {
    const std::string& t = data->text;
    const std::string head = group->id + " :【Src/" + data->srcAddr + "/" + data->srcPort + "】【Dst/" + data->dstAddr +
                             "/" + data->dstPort + "】【";
    std::vector<std::string> lines;
    if (t.size() <= kLogChunk) {
      lines.push_back(head + t + "】");
    } else {
      lines.push_back(head + t.substr(0, kLogChunk));
      size_t at = kLogChunk;
      for (; t.size() - at > kLogChunk; at += kLogChunk) lines.push_back(group->id + " :" + t.substr(at, kLogChunk));
      lines.push_back(group->id + " :" + t.substr(at) + "】");
    }
    dataLog(lines);
  }
  return FilterText(*group, Lower(data->text), match) ? 0 : 1;
}

}  // namespace korv::webmon
