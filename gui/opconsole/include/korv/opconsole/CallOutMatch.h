// Choosing pending call-outs of the cancel page by a typed value: the
// pattern kinds with "*" at either end, the per-option matchers and the
// rows each option picks. No widgets: the page feeds it its rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korv::opconsole {

// What the page shows of one pending call-out, with the record fields the
// choosing rules look at. Texts are UTF-8 as shown (a blank stands for empty).
struct CallOutRow {
  std::string date;         // column 0
  uint32_t sequence = 0;    // column 1
  std::string notifyId;     // column 2 text
  std::string kind;         // column 3
  std::string destination;  // column 4
  std::string group;        // column 5
  std::string host;         // column 6
  // Record fields.
  std::string rawNotifyId;  // empty when the call-out has none
  int32_t decided = 1;      // destination-decided flag
  int32_t direct = 0;       // DirectNotify
  int32_t media = 0;
  std::string netGroupId;
  int32_t netGroupGiven = 0;
  int32_t fromNetMonitor = 0;
};

enum class CallOutOption {
  All, Seq, Net, NotifyId, Direct, Network, Tel, Bell, Fax, Mail, Agent, PLamp, Command, User, Mouse
};

enum class PatternKind { Exact, EndsWith, Contains, StartsWith };

struct Pattern {
  PatternKind kind = PatternKind::Exact;
  std::string text;  // compared in the exact case
  std::string core;  // compared in the wildcard cases
};

// Leading and trailing blanks (space, tab) removed.
std::string TrimBlanks(std::string_view text);
// The pattern of a typed value: kind always from the trimmed text; text
// trimmed unless keepBlanks (telephone, user name).
Pattern MakePattern(std::string_view typed, bool keepBlanks);
// True when the value matches the pattern (exact: byte for byte).
bool PatternMatches(const Pattern& p, std::string_view value);

// The group filter of net rows.
struct GroupFilter {
  bool on = false;
  std::string group;
};

// The rows an option picks when it is chosen (before anything is typed).
// Net with the filter on picks by group instead.
std::vector<bool> RowsOfOption(CallOutOption option, const std::vector<CallOutRow>& rows,
                               const GroupFilter& filter);
// The net rows of the filter's group (DirectNotify 0, group given, equal
// without regard to case).
std::vector<bool> RowsOfGroup(const std::vector<CallOutRow>& rows, const std::string& group);
// The rows the typed value picks under the option (options with a field).
std::vector<bool> MatchRows(CallOutOption option, std::string_view typed, const std::vector<CallOutRow>& rows,
                            const GroupFilter& filter);

// Which options the rows make available.
struct AvailableOptions {
  bool all = false, seq = false, net = false, notifyId = false, direct = false, network = false, tel = false,
       bell = false, fax = false, mail = false, agent = false, plamp = false, command = false, user = false;
};
AvailableOptions OptionsFor(const std::vector<CallOutRow>& rows);

// The command line as the list shows it: ASCII capitals lowered up to the
// first blank.
std::string LowerCommandHead(std::string_view text);

}  // namespace korv::opconsole
