// webfilter's monitor groups and their filter conditions: the address and
// port conditions of a group, the text of a captured packet, the regions of
// the text a filter entry looks at (the HTTP status code, the text between
// two tags, the whole text) and whether its value must or must not be in
// the region.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "korvhelpers/korvhelpers.h"

namespace korv::webmon {

struct FilterEntry {
  std::string target;    // Fil%d_String, shown in messages ("~errorcode~")
  std::string tagStart;  // Fil%d_TagSrt
  std::string tagEnd;    // Fil%d_TagEnd
  std::string value;     // Fil%d_Value
  int type = 0;          // 0 met when contained, 1 when not contained
};

// A monitor group's definition (one section of websrvmon.dat).
struct WebGroupDef {
  std::string section;
  std::string id, comment;
  int protocolType = 0;
  int interfaceNo = 0;
  std::string interfaceString;
  std::string srcPort, dstPort, srcAddr, dstAddr;
  int calendarType = 0;
  std::string calendarFile;
  int scheduleType = 0;
  std::string scheduleFile;
  int filterAllType = 0;
  int filterCnt = 0;
  std::vector<FilterEntry> filters;  // the active entries, in order
};

// Reads the section's group keys (only active filter entries are kept).
WebGroupDef ReadWebGroup(const helpers::CKorvProfile& ini, const std::string& section);

// The calendar and schedule files of a group: its own file in the
// definition folder, else the web monitor's common one (common type set),
// else the product's.
std::string GroupCalendarPath(const WebGroupDef& g, const std::string& installPath, int commonCalendarType);
std::string GroupSchedulePath(const WebGroupDef& g, const std::string& installPath, int commonScheduleType);
// True when the moment lies inside the group's monitoring time.
bool IsMonitorTime(const std::string& calendarPath, const std::string& schedulePath, std::time_t when);

// What IsMatchData learns of a packet.
struct PacketData {
  int protocol = 0;  // 0 TCP
  std::string srcPort, dstPort, srcAddr, dstAddr;
  std::string text;
};

// The entry that decided a match.
struct MatchRecord {
  bool found = false;
  FilterEntry entry;
};

// The text of a packet record: from the start of the TCP payload (28 for
// other protocols), runs ended by a zero byte, LF or CR joined, control
// bytes other than tab dropped, up to an ending byte followed by zero.
std::string PacketText(const uint8_t* record, size_t len);

// One line per filtered packet to the packet data log.
using DataLogger = std::function<void(const std::vector<std::string>& lines)>;  // one packet's lines

// 0 the packet matches; 1 an address or port condition fails or no filter
// is met; 2 missing arguments, or no text while the group has filters.
int IsMatchData(const WebGroupDef* group, const uint8_t* record, size_t len, PacketData* data, MatchRecord* match,
                const DataLogger& dataLog = {});

// The text filter alone over a lower-cased text (steps after the address
// checks): true on a match, with the deciding entry.
bool FilterText(const WebGroupDef& group, const std::string& lowerText, MatchRecord* match);

}  // namespace korv::webmon
