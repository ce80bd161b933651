#include "korv/opconsole/CallOutMatch.h"

#include <algorithm>

namespace korv::opconsole {
namespace {

constexpr std::string_view kNetKind = "連絡網";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAll(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool SameNoCase(std::string_view a, std::string_view b) { return LowerAll(a) == LowerAll(b); }

bool EndsWith(std::string_view v, std::string_view core) {
  return v.size() >= core.size() && v.substr(v.size() - core.size()) == core;
}

bool InGroup(const CallOutRow& r, const GroupFilter& f) {
  return r.netGroupGiven != 0 && SameNoCase(r.netGroupId, f.group);
}

int MediaOf(CallOutOption o) {
  switch (o) {
    case CallOutOption::Tel: return 0;
    case CallOutOption::Bell: return 1;
    case CallOutOption::Mail: return 2;
    case CallOutOption::Fax: return 3;
    case CallOutOption::Agent: return 5;
    case CallOutOption::Command: return 256;
    case CallOutOption::PLamp: return 257;
    default: return -1;
  }
}

const char* KindOf(CallOutOption o) {
  switch (o) {
    case CallOutOption::Tel: return "電話";
    case CallOutOption::Bell: return "SMS";
    case CallOutOption::Mail: return "メール";
    case CallOutOption::Fax: return "FAX";
    case CallOutOption::Agent: return "エージェント";
    case CallOutOption::Command: return "コマンド";
    case CallOutOption::PLamp: return "パトランプ";
    default: return "";
  }
}

}  // namespace

std::string TrimBlanks(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return std::string(text.substr(b, e - b));
}

Pattern MakePattern(std::string_view typed, bool keepBlanks) {
  Pattern p;
  const std::string trimmed = TrimBlanks(typed);
  p.text = keepBlanks ? std::string(typed) : trimmed;
  const bool lead = !trimmed.empty() && trimmed.front() == '*';
  const bool trail = !trimmed.empty() && trimmed.back() == '*';
  if (trimmed.empty() || trimmed == "*" || trimmed == "**" || (!lead && !trail)) {
    p.kind = PatternKind::Exact;
  } else if (lead && trail) {
    p.kind = PatternKind::Contains;
    p.core = p.text.size() >= 2 ? p.text.substr(1, p.text.size() - 2) : std::string();
  } else if (lead) {
    p.kind = PatternKind::EndsWith;
    p.core = p.text.substr(1);
  } else {
    p.kind = PatternKind::StartsWith;
    p.core = p.text.substr(0, p.text.size() - 1);
  }
  return p;
}

bool PatternMatches(const Pattern& p, std::string_view value) {
  if (value == p.text) return true;
  switch (p.kind) {
    case PatternKind::Exact: return false;
    case PatternKind::EndsWith: return EndsWith(value, p.core);
    case PatternKind::Contains: return value.find(p.core) != std::string_view::npos;
    case PatternKind::StartsWith: return value.substr(0, std::min(value.size(), p.core.size())) == p.core &&
                                         value.size() >= p.core.size();
  }
  return false;
}

std::string LowerCommandHead(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == ' ') break;
    c = LowerAscii(c);
  }
  return out;
}

std::vector<bool> RowsOfGroup(const std::vector<CallOutRow>& rows, const std::string& group) {
  std::vector<bool> out(rows.size(), false);
  const GroupFilter f{true, group};
  for (size_t i = 0; i < rows.size(); ++i) out[i] = rows[i].direct == 0 && InGroup(rows[i], f);
  return out;
}

std::vector<bool> RowsOfOption(CallOutOption option, const std::vector<CallOutRow>& rows,
                               const GroupFilter& filter) {
  if (option == CallOutOption::Net && filter.on) return RowsOfGroup(rows, filter.group);
  std::vector<bool> out(rows.size(), false);
  for (size_t i = 0; i < rows.size(); ++i) {
    const CallOutRow& r = rows[i];
    switch (option) {
      case CallOutOption::All: out[i] = true; break;
      case CallOutOption::Seq:
      case CallOutOption::Mouse: break;
      case CallOutOption::Net: out[i] = r.kind == kNetKind; break;
      case CallOutOption::NotifyId: out[i] = r.notifyId != " "; break;
      case CallOutOption::Direct: out[i] = r.direct != 0 && r.decided == 1; break;
      case CallOutOption::Network: out[i] = r.fromNetMonitor == 1 || r.decided == 0; break;
      case CallOutOption::User: out[i] = r.direct == 2; break;
      default: out[i] = r.kind == KindOf(option); break;
    }
  }
  return out;
}

std::vector<bool> MatchRows(CallOutOption option, std::string_view typed, const std::vector<CallOutRow>& rows,
                            const GroupFilter& filter) {
  std::vector<bool> out(rows.size(), false);
  const bool keepBlanks = option == CallOutOption::Tel || option == CallOutOption::User;
  const bool lowerBoth = option == CallOutOption::Network || option == CallOutOption::Mail ||
                         option == CallOutOption::Agent || option == CallOutOption::PLamp;
  std::string typedText(typed);
  if (lowerBoth) typedText = LowerAll(typedText);
  else if (option == CallOutOption::Command) typedText = LowerCommandHead(TrimBlanks(typedText));
  const Pattern p = MakePattern(typedText, keepBlanks);
  for (size_t i = 0; i < rows.size(); ++i) {
    const CallOutRow& r = rows[i];
    std::string value;
    switch (option) {
      case CallOutOption::Seq: value = std::to_string(r.sequence); break;
      case CallOutOption::NotifyId: value = r.notifyId; break;
      case CallOutOption::Network: value = r.host; break;
      default: value = r.destination; break;
    }
    if (!keepBlanks) value = TrimBlanks(value);
    if (lowerBoth) value = LowerAll(value);
    const bool exact = value == p.text;
    if (!PatternMatches(p, value)) continue;
    bool ok = true;
    switch (option) {
      case CallOutOption::Seq:
      case CallOutOption::NotifyId: break;
      case CallOutOption::Net:
        ok = r.direct == 0 && (!exact || r.kind == kNetKind) && (!filter.on || InGroup(r, filter));
        break;
      case CallOutOption::Network: ok = !exact || r.fromNetMonitor == 1; break;
      case CallOutOption::User: ok = r.direct == 2; break;
      default: ok = r.media == MediaOf(option); break;
    }
    out[i] = ok;
  }
  if (option == CallOutOption::Tel)
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].direct == 0) out[i] = false;
  return out;
}

AvailableOptions OptionsFor(const std::vector<CallOutRow>& rows) {
  AvailableOptions a;
  if (rows.empty()) return a;
  a.all = a.seq = true;
  for (const CallOutRow& r : rows) {
    if (r.direct == 0) a.net = true;
    if (r.direct != 0 && r.decided == 1) a.direct = true;
    if (r.direct == 2) a.user = true;
    if (!r.rawNotifyId.empty()) a.notifyId = true;
    if (r.fromNetMonitor == 1) a.network = true;
    switch (r.media) {
      case 0: if (r.kind == "電話") a.tel = true; break;
      case 1: a.bell = true; break;
      case 3: a.fax = true; break;
      case 2: a.mail = true; break;
      case 5: a.agent = true; break;
      case 257: a.plamp = true; break;
      case 256: a.command = true; break;
      default: break;
    }
  }
  return a;
}

}  // namespace korv::opconsole
