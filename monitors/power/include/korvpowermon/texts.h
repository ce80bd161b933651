// The power monitor's numbered texts (public messages 101-128, words
// 501-534), the texts that describe a target, its state messages of a
// cycle and its statistics lines ("PowerMon1" per event, "PowerMon2" per
// target and cycle of a record-only group).
#pragma once
#include <cstdarg>
#include <functional>
#include <string>

#include "korvpowermon/target.h"

class CKorvRecord;

namespace korv::powermon {

// The text of an id ("" when there is none).
const std::string& Text(int id);
// A public message: the format of id filled printf-style.
std::string Message(int id, ...);
std::string VMessage(int id, va_list args);

std::string KindText(const MonitorTarget& t);
std::string ConnectionText(const MonitorTarget& t);
std::string StateText(int state);
std::string ActionText(const MonitorTarget& t);
std::string ConditionText(const MonitorTarget& t);
std::string DetectionText(const MonitorTarget& t);
// 527/528 once an action was attempted, else "".
std::string ActionResultText(const MonitorTarget& t);

// The state messages of a cycle, one public line each.
using PublicLine = std::function<void(const std::string& line)>;
void LogState(const MonitorTarget& t, const std::string& group, bool report, const PublicLine& out);

// The event line ("PowerMon1"); true when written (or recording is off).
bool RecordEvent(const MonitorTarget& t, const std::string& group);
// The status line ("PowerMon2") through the cycle's writer, left open.
bool RecordStatus(const MonitorTarget& t, const std::string& group, CKorvRecord& writer);

}  // namespace korv::powermon
