// A trap group: its definition, the matching of a trap, the hold list, the
// calendar and schedule, the record and the notification.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <map>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/text.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmon/safeio.h"
#include "korvmon/schedule.h"
#include "korvstats/korvrecord.h"
#include "korvtrapmon/trapmon.h"

namespace korv::trapmon {

using helpers::CKorvProfile;

namespace {

const mon::CustomFileKeys kCustom = {"snmpMonTel",   "snmpMonMsg", "snmpMonSpeech",
                                     "snmpMonBoard", "snmpMonFAX", "snmpMonMsnger"};
const char* const kCommon = "_$SnmpMonCmn";

// The Monitor switch decides first: with it off the entries are ignored even when they are still
// stored. For the part "SourceAddr" the keys are MonitorSourceAddr, SourceAddrCount, then
// SourceAddrEntry0 up to count - 1. Blank entries are left out, so the result may be shorter than
// the count, and IsMatch takes an empty result as no condition at all.
std::vector<std::string> ReadList(const CKorvProfile& ini, const std::string& s, const std::string& part) {
  std::vector<std::string> out;
  if (!ini.GetBool(s, "Monitor" + part, 0)) return out;
  const int count = ini.GetInt(s, part + "Count", 0);
  for (int i = 0; i < count; ++i) {
    std::string v = ini.GetString(s, part + "Entry" + std::to_string(i), "");
    if (!v.empty()) out.push_back(std::move(v));
  }
  return out;
}

// Exact and case-sensitive, so addresses must be typed in the form in which the trap prints them.
bool InList(const std::vector<std::string>& list, const std::string& text) {
  for (const auto& e : list)
    if (e == text) return true;
  return false;
}

// Each failure gives null, a missing key as well as one that cannot be opened; the hold checks
// below then read it as not held.
std::unique_ptr<reg::Key> OpenKey(const std::string& path) {
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(path, k) != reg::Status::Ok) return nullptr;
  return k;
}

// Value names compare exactly (the registry itself ignores case).
bool HasValueNamed(const reg::Key& key, const std::string& name) {
  // "All" is the level's flag value and not a listed name, so a community that happens to be
  // called "All" is not held just because the flag exists, perhaps set to 0.
  if (name == "All") return false;
  for (const auto& v : key.ValueNames())
    if (v == name) return true;
  return false;
}

bool AllSet(const reg::Key& key) {
  uint32_t v = 0;
  return key.GetDword("All", v) == reg::Status::Ok && v != 0;
}

// The level is either "All" or an enterprise identifier, and one hit in it is enough to hold the
// trap. The level's own All flag is tried first because it spares the lookups in the sub-keys.
bool HeldAtLevel(const std::string& scopePath, const std::string& level, const CKorvSnmpTrap& trap) {
  const std::string levelPath = scopePath + "\\" + level;
  auto key = OpenKey(levelPath);
  if (!key) return false;
  if (AllSet(*key)) return true;
  auto in = [&](const char* sub, const std::string& text) {
    auto k = OpenKey(levelPath + "\\" + sub);
    return k && HasValueNamed(*k, text);
  };
  if (in("community", trap.GetCommunityText())) return true;
  if (in("agentAddr", trap.GetAgentAddrText())) return true;
  if (in("sourceAddr", trap.GetSourceAddrText())) return true;
  // Indexed by the generic trap number, so the order must stay that of the SNMP values 0 to 5. The
  // range check on the next line keeps a number from the network from reading past the array.
  static const char* kKinds[] = {"coldStart", "warmStart", "linkDown", "linkUp", "authFailure", "egpNeighborLoss"};
  if (trap.genericTrap >= 0 && trap.genericTrap <= 5) return in("genericTrap", kKinds[trap.genericTrap]);
  if (trap.genericTrap == 6) {
    // Enterprise-specific traps are held by number, one value per number, or all together through
    // the All flag of this deeper key.
    auto k = OpenKey(levelPath + "\\genericTrap\\specificTrap");
    return k && (AllSet(*k) || HasValueNamed(*k, std::to_string(trap.specificTrap)));
  }
  return false;
}

// Sum over all living QueuedTrap objects. The constructor and RecordTailStored add to it and the
// destructor takes the same amounts away, so a change to one of them needs the matching change in
// the other.
std::atomic<size_t> g_heldBytes{0};
std::mutex g_groupTurn;

}  // namespace

// ---- shared traps ----

size_t TrapBytes(const CKorvSnmpTrap& t) {
  // Capacities are counted and not lengths, because the capacity is what a string or vector really
  // keeps reserved. The fixed part of the trap itself lies within sizeof(QueuedTrap).
  size_t n = sizeof(QueuedTrap) + t.community.capacity() + t.agentAddr.capacity() + t.sourceAddr.capacity() +
             t.enterprise.capacity() * sizeof(uint32_t) + t.varBinds.capacity() * sizeof(VarBind);
  for (const VarBind& b : t.varBinds)
    n += (b.name.capacity() + b.value.oid.capacity()) * sizeof(uint32_t) + b.value.octets.capacity();
  return n;
}

namespace {
size_t LinesBytes(const std::vector<std::string>& lines) {
  size_t n = lines.capacity() * sizeof(std::string);
  for (const auto& l : lines) n += l.capacity();
  return n;
}
}  // namespace

// The initialisers rely on the members' declaration order: trap is filled first, lines are
// formatted from the member (the argument has been moved from by then), and bytes measures both.
// Reordering the members in the class would read them before they are built.
QueuedTrap::QueuedTrap(CKorvSnmpTrap t)
    : trap(std::move(t)), lines(FormatVarBinds(trap)), bytes(TrapBytes(trap) + LinesBytes(lines)) {
  g_heldBytes += bytes;
}

// tailBytes_ is still 0 when no group ever asked for the record tail, so exactly what was added is
// taken back.
QueuedTrap::~QueuedTrap() { g_heldBytes -= bytes + tailBytes_; }

size_t QueuedTrap::HeldBytes() { return g_heldBytes.load(); }

// Double-checked: the acquire load pairs with the release store at the end, so a thread that sees
// the flag set also sees hold_ complete. Under the lock a relaxed load is enough. made_ also
// guards RecordTailStored and is not recursive, so neither method may call the other.
const TrapHoldView& QueuedTrap::Hold() const {
  if (holdDone_.load(std::memory_order_acquire)) return hold_;
  std::lock_guard<std::mutex> lock(made_);
  if (holdDone_.load(std::memory_order_relaxed)) return hold_;
  const std::string root = std::string(reg::kProductRoot) + "\\Service\\SnmpMon\\Inhibit";
  // Without the Inhibit key the view keeps its defaults and is still marked done, so the other
  // groups do not ask the registry again for this trap.
  if (auto key = OpenKey(root)) {
    hold_.anyScope = true;
    hold_.scopes = key->SubKeys();
    for (const auto& sc : hold_.scopes) {
      if (!text::EqualNoCase(sc, "GroupAll")) continue;
      const std::string scopePath = root + "\\" + sc;
      const std::string ent = trap.GetEnterpriseText();
      // The "All" level is asked before the enterprise's own. A trap without an enterprise skips
      // the second, since an empty level name would lead back to the scope key itself.
      hold_.heldByAll = HeldAtLevel(scopePath, "All", trap) || (!ent.empty() && HeldAtLevel(scopePath, ent, trap));
    }
  }
  // Must stay the last step: once it is set, readers use hold_ without taking the lock.
  holdDone_.store(true, std::memory_order_release);
  return hold_;
}

// ---- binding conditions ----

CKorvTrapBinding CKorvTrapBinding::Parse(const std::string& entry) {
  // The entry's fields are, by position, name, connector, kind, operator, first value or text, and
  // second value. The operator counts just for the numeric kinds 1 to 5; kinds 6 to 8 take their
  // text from the fifth field and leave the fourth unread.
  CKorvTrapBinding b;
  helpers::CKorvTokenArray f(entry, ',');
  b.name = f.At(0);
  // Without a connector (or kind) the entry only asks for the binding, and
  // is joined with AND, as every other test of a group.
  if (f.At(1).empty()) return b;
  b.connector = std::atoi(f.At(1).c_str());
  b.kind = std::atoi(f.At(2).c_str());
  if (b.kind >= 1 && b.kind <= 5) {
    const int op = std::atoi(f.At(3).c_str());
    const bool isSigned = b.kind == 1;
    // Everything is reduced to 32 bits and widened to int64_t, so signed and unsigned kinds share
    // one comparison. "-5" wraps to 4294967291 in strtoul; kind 1 turns those bits back into -5,
    // the other kinds keep 4294967291.
    auto value = [&](const std::string& t) -> int64_t {
      const unsigned long v = std::strtoul(t.c_str(), nullptr, 10);
      return isSigned ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)))
                      : static_cast<int64_t>(static_cast<uint32_t>(v));
    };
    const int64_t v1 = value(f.At(4));
    // A missing second value repeats the first, which makes the range a single number.
    const int64_t v2 = f.size() > 5 && !f.At(5).empty() ? value(f.At(5)) : v1;
    // The ends of the kind's own type, used where an operator leaves one side open.
    const int64_t lo = isSigned ? INT32_MIN : 0, hi = isSigned ? INT32_MAX : UINT32_MAX;
    // Each operator becomes a closed range plus a side: equal, not equal, at most, at least,
    // within, outside. Operator 3 with 10 on a signed kind gives -2147483648..10 inside; operator
    // 6 with 5 and 10 passes 4 and 11 but not 5 or 10. The bounds are not swapped: with low above
    // high, 5 passes nothing and 6 passes every value.
    switch (op) {
      case 1: b.low = b.high = v1; b.inside = true; break;
      case 2: b.low = b.high = v1; b.inside = false; break;
      case 3: b.low = lo; b.high = v1; b.inside = true; break;
      case 4: b.low = v1; b.high = hi; b.inside = true; break;
      case 5: b.low = v1; b.high = v2; b.inside = true; break;
      case 6: b.low = v1; b.high = v2; b.inside = false; break;
      default: b.valid = false; break;
    }
  } else if (b.kind >= 6 && b.kind <= 8) {
    b.text = f.At(4);
  }
  // Resolved here so that matching compares number vectors and parses no text per trap. "1.3.0"
  // becomes 1.3.6.1.2.1.1.3.0, while ".1.3.0" stays 1.3.0.
  b.nameOk = StrToOid(b.name, b.nameOid);
  b.textOk = b.kind == 7 && StrToOid(b.text, b.textOid);
  return b;
}

namespace {

// The display shows octets outside the printable range as hexadecimal, so
// a text typed in Japanese is also sought in the octets read as a sender
// writes them: UTF-8 (when they are) and CP932, each on its own.
bool OctetsHoldText(const std::string& octets, const std::string& utf8Text) {
  // The text must not be empty, as an empty one is found in every string; Test checks that before
  // calling. Octets that are valid UTF-8 but lack the text still get the CP932 attempt.
  if (codec::IsValidUtf8(octets) && octets.find(utf8Text) != std::string::npos) return true;
  std::string decoded;
  return codec::TryToUtf8(octets, codec::Codepage::Cp932, decoded) && decoded.find(utf8Text) != std::string::npos;
}

}  // namespace

// A trap may carry the same name several times, and one passing binding is enough. So "not equal"
// passes as soon as one of them differs, and a trap without the binding fails even the negated
// operators.
bool CKorvTrapBinding::Test(const CKorvSnmpTrap& trap) const {
  if (!valid || !nameOk) return false;
  const Oid& want = nameOid;
  // Indexed by kind; slot 0 is a filler because the numeric kinds start at 1.
  static const uint8_t kTags[] = {0, kInteger32, kUInteger32, kCounter32, kGauge32, kTimeTicks};
  for (const VarBind& b : trap.varBinds) {
    // The whole identifier has to agree, with its instance part; a condition on a table column
    // does not cover the column's rows.
    if (b.name != want) continue;
    if (kind >= 1 && kind <= 5) {
      // The type has to agree too: a Gauge32 of 5 does not satisfy a Counter32 condition for 5.
      if (b.value.tag != kTags[kind]) continue;
      // The number field holds an Integer32 as raw bits, so 0xFFFFFFFF has to become -1 before it
      // is compared with signed bounds.
      const int64_t v = kind == 1 ? static_cast<int64_t>(static_cast<int32_t>(b.value.number))
                                  : static_cast<int64_t>(b.value.number);
      // Comparing the two flags serves both sides at once: for "outside 5..10" a value of 12 gives
      // within false and inside false, which are equal, so it passes.
      const bool within = v >= low && v <= high;
      if (within == inside) return true;
    } else if (kind == 6) {
      if (b.value.tag != kOctetString) continue;
      const std::string shown = FormatSnmpValue(b.value);
      // A hit at the first character does not count.
      const size_t at = text.empty() ? 0 : shown.find(text);
      if (!text.empty() && at != std::string::npos && at > 0) return true;
      if (!text.empty() && OctetsHoldText(b.value.octets, text)) return true;
    } else if (kind == 7) {
      if (b.value.tag == kObjectId && textOk && textOid == b.value.oid) return true;
    } else if (kind == 8) {
      if (b.value.tag == kIpAddress && b.value.octets.size() == 4) {
        // A scratch trap borrows the address formatting, so the condition's text is compared with
        // the same spelling that the logs and records use.
        CKorvSnmpTrap tmp;
        tmp.agentAddr = b.value.octets;
        if (tmp.GetAgentAddrText() == text) return true;
      }
    } else {
      // Kind 0, and each kind outside 1 to 8, asks just that the binding is there, whatever its
      // value.
      return true;
    }
  }
  return false;
}

// ---- the group ----

CKorvTrapmonGrp::CKorvTrapmonGrp(const TrapMonLogs& logs, std::string monitorFolder, bool noLimitation)
    : m_logs(logs), m_strMonitorFolder(std::move(monitorFolder)) {
  m_strKind = "snp";
  m_bNoLimitation = noLimitation;
}

// Joining waits for the batch in hand with its notifications; traps still queued are given up. The
// join is required, since destroying a joinable std::thread ends the process.
CKorvTrapmonGrp::~CKorvTrapmonGrp() {
  Suspend();
  if (m_thread.joinable()) m_thread.join();
}

// Meant for a fresh group and called before StartThread: the enterprise, specific trap and binding
// lists are appended to, so a second call would double them, and the group's thread reads all
// these fields without a lock.
void CKorvTrapmonGrp::Read(const CKorvProfile& ini, const std::string& section) {
  Section = section;
  const std::string& s = section;
  CalendarType = ini.GetInt(s, "CalendarType", 0);
  ScheduleType = ini.GetInt(s, "ScheduleType", 0);
  if (CalendarType == 1) CalendarFile = ini.GetString(s, "CalendarFile", "");
  if (ScheduleType == 1) ScheduleFile = ini.GetString(s, "ScheduleFile", "");
  Id = ini.GetString(s, "Id", "");
  Comment = ini.GetString(s, "Comment", "");
  MonitorAllTrap = ini.GetBool(s, "MonitorAllTrap", 0);
  Communities = ReadList(ini, s, "CommunityName");
  SourceAddrs = ReadList(ini, s, "SourceAddr");
  AgentAddrs = ReadList(ini, s, "AgentAddr");
  Enterprises = ReadList(ini, s, "EnterPriseId");
  // An entry that is no identifier is dropped here but stays in Enterprises, and IsMatch asks that
  // list whether the condition exists. A group whose only entry is unusable therefore matches no
  // trap instead of all of them.
  for (const auto& e : Enterprises) {
    Oid o;
    if (EnterpriseToOid(e, o)) EnterpriseOids.push_back(std::move(o));
  }
  CommonCalendarType = ini.GetInt(kCommon, "CalendarType", 0);
  CommonScheduleType = ini.GetInt(kCommon, "ScheduleType", 0);
  MonitorGenericTrap = ini.GetBool(s, "MonitorGenericTrap", 0);
  if (MonitorGenericTrap) {
    ColdStart = ini.GetBool(s, "ColdStart", 0);
    WarmStart = ini.GetBool(s, "WarmStart", 0);
    AuthFailure = ini.GetBool(s, "AuthFailure", 0);
    LinkUp = ini.GetBool(s, "LinkUp", 0);
    LinkDown = ini.GetBool(s, "LinkDown", 0);
    EgpNeighborLoss = ini.GetBool(s, "egpNeighborLoss", 0);
    EnterPriseSpecific = ini.GetBool(s, "EnterPriseSpecific", 0);
    if (EnterPriseSpecific) {
      SpecificTrapAll = ini.GetBool(s, "SpecificTrapAll", 0);
      // With SpecificTrapAll the list stays empty, which GenericTest takes as every specific
      // number.
      if (!SpecificTrapAll) {
        const int count = ini.GetInt(s, "SpecificTrapCount", 0);
        for (int i = 0; i < count; ++i)
          SpecificTraps.push_back(static_cast<uint32_t>(ini.GetInt(s, "SpecificTrapEntry" + std::to_string(i), 0)));
      }
    }
  }
  // The stored order is kept because BindingTest joins the conditions from left to right.
  for (const auto& e : ReadList(ini, s, "BindingInfo")) Bindings.push_back(CKorvTrapBinding::Parse(e));
  ReadNotifySettings(ini);
}

void CKorvTrapmonGrp::ReadNotifySettings(const CKorvProfile& ini) { ReadGroupMedia(ini, Section, kCustom); }

void CKorvTrapmonGrp::LogPrintf(const char* format, va_list args) {
  if (m_logs.debug && m_logs.debug->Level() >= 2) m_logs.debug->VPrintf(format, args);
}

void CKorvTrapmonGrp::LogCommandResult(bool success, const std::string& command) {
  // Both texts take the group's Id first and the command second.
  m_logs.Message(success ? 10 : 11, Id.c_str(), command.c_str());
}

// ---- matching ----

bool CKorvTrapmonGrp::GenericTest(const CKorvSnmpTrap& trap) const {
  // Numbers outside 0 to 6 leave this false, so such a trap never passes a group that tests the
  // generic trap.
  bool ok = false;
  switch (trap.genericTrap) {
    case 0: ok = ColdStart; break;
    case 1: ok = WarmStart; break;
    case 2: ok = LinkDown; break;
    case 3: ok = LinkUp; break;
    case 4: ok = AuthFailure; break;
    case 5: ok = EgpNeighborLoss; break;
    case 6:
      if (EnterPriseSpecific) {
        if (SpecificTraps.empty()) {
          ok = true;
        } else {
          // The configured numbers are unsigned while the trap's is signed; comparing the 32 bits
          // as unsigned lets numbers from 2147483648 upward match.
          for (uint32_t s : SpecificTraps)
            if (s == static_cast<uint32_t>(trap.specificTrap)) ok = true;
          if (ok) m_logs.Debug(3, "specificTrap is corresponding to this group.");
        }
      }
      break;
    default: break;
  }
  if (ok) m_logs.Debug(3, "genericTrap is corresponding to this group.");
  return ok;
}

// Plain left-to-right joining, without precedence for AND: "A, OR B, AND C" means (A OR B) AND C,
// so with A true and C false the result is false. The first condition's connector is not used. The
// caller must make sure that Bindings is not empty.
bool CKorvTrapmonGrp::BindingTest(const CKorvSnmpTrap& trap) const {
  bool result = Bindings[0].Test(trap);
  for (size_t i = 1; i < Bindings.size(); ++i) {
    const CKorvTrapBinding& c = Bindings[i];
    // A condition that cannot change the result is not evaluated.
    if (c.connector != 0) {
      if (result) result = c.Test(trap);
    } else {
      if (!result) result = c.Test(trap);
    }
  }
  m_logs.Debug(3, result ? "variableBindings is corresponding to this group."
                         : "variableBindings is no corresponding to this group.");
  return result;
}

// Within one list a single hit is enough, between the kinds of test all have to pass. A test that
// is not configured is skipped, so a group with no conditions matches every trap, as
// MonitorAllTrap does outright.
bool CKorvTrapmonGrp::IsMatch(const CKorvSnmpTrap& trap) const {
  if (MonitorAllTrap) return true;
  if (!Communities.empty()) {
    if (!InList(Communities, trap.community)) return false;
    m_logs.Debug(3, "string[%s] is corresponding to this group.", kCommunityMask);
  }
  if (!Enterprises.empty()) {
    bool hit = false;
    // Equality of whole identifiers: an enterprise entry does not cover the identifiers below it.
    for (const auto& o : EnterpriseOids)
      if (o == trap.enterprise) hit = true;
    if (!hit) return false;
    m_logs.Debug(3, "enterpriseID is corresponding to this group.");
  }
  if (!SourceAddrs.empty()) {
    if (!InList(SourceAddrs, trap.GetSourceAddrText())) return false;
    m_logs.Debug(3, "string[%s] is corresponding to this group.", trap.GetSourceAddrText().c_str());
  }
  if (!AgentAddrs.empty()) {
    const std::string agent = trap.GetAgentAddrText();
    // A trap that carries no agent address fails a group that asks for one.
    if (agent.empty() || !InList(AgentAddrs, agent)) return false;
    m_logs.Debug(3, "string[%s] is corresponding to this group.", agent.c_str());
  }
  if (MonitorGenericTrap && !GenericTest(trap)) return false;
  if (!Bindings.empty() && !BindingTest(trap)) return false;
  return true;
}

bool CKorvTrapmonGrp::HeldInScope(const std::string& scope, const CKorvSnmpTrap& trap) const {
  const std::string scopePath = std::string(reg::kProductRoot) + "\\Service\\SnmpMon\\Inhibit\\" + scope;
  if (!reg::Key::Exists(scopePath)) return false;
  if (HeldAtLevel(scopePath, "All", trap)) return true;
  const std::string ent = trap.GetEnterpriseText();
  return !ent.empty() && HeldAtLevel(scopePath, ent, trap);
}

// For a trap on its own, without a shared view: both scopes are read from the registry on each
// call.
bool CKorvTrapmonGrp::IsHeld(const CKorvSnmpTrap& trap) const {
  return HeldInScope("GroupAll", trap) || HeldInScope("Group_" + Section, trap);
}

bool CKorvTrapmonGrp::IsHeld(const QueuedTrap& q) const {
  // The scope list and "GroupAll" were read once for all groups.
  const TrapHoldView& h = q.Hold();
  // The usual case without a hold list ends here, with no registry access by the group.
  if (!h.anyScope) return false;
  if (h.heldByAll) return true;
  const std::string own = "Group_" + Section;
  // Only the names come from the shared view. The group's own scope is read now, so its contents
  // can be newer than those of "GroupAll".
  for (const auto& sc : h.scopes)
    if (text::EqualNoCase(sc, own)) return HeldInScope(sc, q.trap);
  return false;
}

// A group's own setting goes before the common one, for the schedule and the calendar separately.
// Without any schedule each time is a notify time and no calendar is looked at; with one, the
// installation's calendar is the last resort.
bool CKorvTrapmonGrp::IsNotifyTime(std::time_t when) const {
  std::string schedule;
  if (ScheduleType != 0)
    schedule = path::Join(m_strMonitorFolder, ScheduleFile);
  else if (CommonScheduleType != 0)
    schedule = path::Join(m_strMonitorFolder, "schsnmp.000");
  if (schedule.empty()) return true;
  std::string calendar;
  if (CalendarType != 0)
    calendar = path::Join(m_strMonitorFolder, CalendarFile);
  else if (CommonCalendarType != 0)
    calendar = path::Join(m_strMonitorFolder, "calsnmp.000");
  else
    calendar = path::Join(m_strInstallPath.empty() ? helpers::GetInstallPath() : m_strInstallPath,
                          "service/lib/calender/calgrp.000");
  // Each thread gets its own struct; the one behind plain localtime is shared by the whole
  // process.
  std::tm local{};
  localtime_r(&when, &local);
  const bool working = mon::IsMonitorDay(calendar, local);
  return mon::CheckSchedule(schedule, working, local);
}

// ---- a trap's handling ----

namespace {
// The record fields that follow the group's ID.
std::vector<std::string> TailFields(const CKorvSnmpTrap& trap, const std::vector<std::string>& lines) {
  // The columns before the bindings keep their positions because missing addresses and enterprises
  // become "-". The specific trap is written unsigned, so -1 appears as 4294967295.
  auto dash = [](std::string s) { return s.empty() ? std::string("-") : s; };
  std::vector<std::string> f = {dash(trap.GetEnterpriseText()),
                                dash(trap.GetAgentAddrText()),
                                dash(trap.GetSourceAddrText()),
                                trap.GetGenericTrapName(),
                                std::to_string(static_cast<uint32_t>(trap.specificTrap)),
                                std::to_string(trap.timeStamp)};
  // Binding lines always hold a blank, so the record writer quotes each
  // (quotes inside doubled): a trap cannot add or split columns.
  f.insert(f.end(), lines.begin(), lines.end());
  return f;
}
}  // namespace

std::vector<std::string> CKorvTrapmonGrp::RecordFields(const CKorvSnmpTrap& trap,
                                                       const std::vector<std::string>& lines) const {
  std::vector<std::string> f = {Id};
  for (auto& t : TailFields(trap, lines)) f.push_back(std::move(t));
  return f;
}

// Each field brings its own leading comma, so the tail can follow any group's Id piece directly:
// "G1" and ",-,-" join to "G1,-,-".
const stats::RecordPiece& QueuedTrap::RecordTailStored() const {
  if (tailDone_.load(std::memory_order_acquire)) return tailStored_;
  std::lock_guard<std::mutex> lock(made_);
  if (tailDone_.load(std::memory_order_relaxed)) return tailStored_;
  std::string tail;
  for (const std::string& f : TailFields(trap, lines)) tail += "," + stats::MonitorRecordField(f);
  tailStored_ = stats::MakeRecordPiece(std::move(tail));
  // As large as the trap's text itself: a queue of traps whose tails are
  // made must not go beyond the budget either.
  tailBytes_ = tailStored_.bytes.capacity();
  g_heldBytes += tailBytes_;
  tailDone_.store(true, std::memory_order_release);
  return tailStored_;
}

void CKorvTrapmonGrp::SetTrapVariables(const CKorvSnmpTrap& trap, const std::vector<std::string>& lines) {
  auto add = [&](const char* name, std::string value) {
    m_vars.Add(std::make_unique<helpers::CKorvMsgVar>(name, std::move(value)));
  };
  add("~snmptrap_GroupName~", Id);
  add("~snmptrap_enterprise~", trap.GetEnterpriseText());
  add("~snmptrap_agentAddress~", trap.GetAgentAddrText());
  add("~snmptrap_sourceAddress~", trap.GetSourceAddrText());
  add("~snmptrap_community~", trap.GetCommunityText());
  add("~snmptrap_genericTrap~", trap.GetGenericTrapName());
  // Empty for generic traps, unlike the record, which holds the number in every case.
  add("~snmptrap_specificTrap~", trap.IsEnterpriseSpecific() ? std::to_string(trap.specificTrap) : std::string());
  // Both spellings carry the same lines, so a text that uses either one is filled.
  m_vars.Add(std::make_unique<helpers::CKorvMsgVar>("~valiableBindings~", lines));
  m_vars.Add(std::make_unique<helpers::CKorvMsgVar>("~variableBindings~", lines));
}

// Runs on the group's own thread after the shared turn is over, so slow media delay just this
// group.
void CKorvTrapmonGrp::Notify(const CKorvSnmpTrap& trap, const std::vector<std::string>& lines) {
  // A group without media has nothing to fill its variables for.
  if (!UseNet && !UseMail && !UsePLamp && !UseCommand && !UseMessenger) return;
  m_bJapanese = true;
  SetTrapVariables(trap, lines);
  auto report = [&](int ok, int medium) { m_logs.Message(ok ? 8 : 9, Id.c_str(), MediumText(TrapText(medium)).c_str()); };
  if (UseNet) report(NotifyToNet(), 16);
  if (UseMail) report(NotifyExToMail(), 17);
  if (UsePLamp) report(NotifyToPLamp(), 18);
  // There is no report call here, because commands have messages of their own, 10 and 11, in
  // LogCommandResult.
  if (UseCommand) ToCmd();
  if (UseMessenger) report(NotifyToMessanger(), 19);
  // The variables are added, not replaced, so those of this trap must go before the next one is
  // notified.
  m_vars.RemoveAllObjects();
}

// Wraps a copy, which counts against the trap budget until the handling returns.
void CKorvTrapmonGrp::ProcessTrap(const CKorvSnmpTrap& trap) {
  QueuedTrap q(trap);
  ProcessTrap(q);
}

void CKorvTrapmonGrp::ProcessTrap(const QueuedTrap& q) {
  const QueuedTrap* one[] = {&q};
  ProcessBatch(one);
}

namespace {

// The debug lines of one batch, written together at its end: one check of
// the log file for all of them instead of one per line.
class BatchDebug {
 public:
  explicit BatchDebug(const TrapMonLogs& logs) : logs_(logs) {}
  // Flushing on destruction also covers the early return of a batch in which no trap matched.
  ~BatchDebug() { Flush(); }
  BatchDebug(const BatchDebug&) = delete;
  BatchDebug& operator=(const BatchDebug&) = delete;
  void Add(int level, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    // Tested before formatting, so lines that are not wanted cost next to nothing.
    if (!logs_.debug || level > logs_.debug->Level()) return;
    // Longer lines are cut at 4095 characters by vsnprintf.
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // From level 3 the matching writes lines of its own: kept in order.
    if (logs_.debug->Level() >= 3)
      logs_.debug->Write(mon::LogText(buf));
    else
      lines_.push_back(mon::LogText(buf));
  }
  // A line of printable ASCII made here (the lines of every handling): no
  // printf, nothing to escape.
  void AddPlain(int level, std::string text) {
    if (!logs_.debug || level > logs_.debug->Level()) return;
    if (logs_.debug->Level() >= 3)
      logs_.debug->Write(text);
    else
      lines_.push_back(std::move(text));
  }
  void Flush() {
    if (!lines_.empty() && logs_.debug) logs_.debug->WriteLines(lines_);
    lines_.clear();
  }

 private:
  const TrapMonLogs& logs_;
  std::vector<std::string> lines_;
};

}  // namespace

// The order is match, record, hold list, schedule, notify. Since the records are written before
// the hold and time checks, a held trap is still in the statistics and only its notification is
// left out. The pointers are borrowed: the caller keeps the traps alive until this returns.
void CKorvTrapmonGrp::ProcessBatch(std::span<const QueuedTrap* const> batch) {
  std::vector<const QueuedTrap*> notify;
  {
    // Declared before the turn's lock and so destroyed after it: the collected lines are written
    // once the next group may already proceed.
    BatchDebug debug(m_logs);
    // The groups take turns for the part that only logs and records: the
    // log and record files are shared, and taking them a batch at a time
    // beats twenty threads contending for them a line at a time. The
    // notification itself runs outside.
    std::lock_guard<std::mutex> turn(g_groupTurn);
    const bool debugOn = m_logs.debug && m_logs.debug->Level() >= 2;
    std::vector<const QueuedTrap*> matched;
    matched.reserve(batch.size());
    for (const QueuedTrap* q : batch) {
      if (debugOn) {
        char line[48];
        std::snprintf(line, sizeof line, "Trap accept.ID=<%d>", q->trap.id);
        debug.AddPlain(2, line);
      }
      if (IsMatch(q->trap)) matched.push_back(q);
    }
    if (matched.empty()) return;
    // The records of a batch go out under one hold of the record file.
    if (!m_record) m_record = std::make_unique<CKorvRecord>("snmpMon", std::string(), stats::MonitorRecordField);
    // ... and in one write.
    const bool open = m_record->Open() != 0;
    // Asked after Open; a cycle type of 0 means that nothing is recorded, which is not reported as
    // an error.
    const bool recording = m_record->Settings().CycleType != 0;
    // Converted once and kept for the group's life, so Id must not change after the first batch.
    if (m_recordId.empty()) m_recordId = stats::MakeRecordPiece(stats::MonitorRecordField(Id));
    for (const QueuedTrap* q : matched) {
      if (!open) debug.Add(0, "[%s] record write error.", Id.c_str());
      else if (recording) m_record->KeepStored(m_recordId, q->RecordTailStored());
    }
    // Reported once per matched trap, as when the file could not be opened.
    if (open && recording && !m_record->WriteKept())
      for (size_t i = 0; i < matched.size(); ++i) debug.Add(0, "[%s] record write error.", Id.c_str());
    // Closed before the hold and schedule checks, which need registry and file access but not the
    // record file.
    m_record->Close();
    for (const QueuedTrap* q : matched) {
      if (IsHeld(*q)) {
        m_logs.Message(13, Id.c_str());
        debug.Add(2, "suspended this group...");
        continue;
      }
      if (debugOn) debug.AddPlain(2, "This trap is a notify. ");
      // Judged by the time of receipt: a trap that waited in the queue past the start of a quiet
      // period is still notified.
      if (!IsNotifyTime(q->trap.received)) {
        m_logs.Message(12, Id.c_str());
        debug.Add(2, "suspend time zone...");
        continue;
      }
      notify.push_back(q);
    }
  }
  for (const QueuedTrap* q : notify) Notify(q->trap, q->lines);
}

// ---- queue and thread ----

void CKorvTrapmonGrp::StartThread() {
  // To be called once, since assigning over a running std::thread ends the process. The thread
  // keeps the group's address, so the group must stay where it is until the destructor has joined.
  m_thread = std::thread([this] {
    m_logs.Debug(2, "[%s] started.", Id.c_str());
    ProcessQueue();
  });
}

bool CKorvTrapmonGrp::PostTrap(std::shared_ptr<const QueuedTrap> trap) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    // A refusal after the stop is not counted as a drop; only a full queue is.
    if (m_suspended) return false;
    if (m_queue.size() >= kQueueMax) {
      ++m_dropped;
      return false;
    }
    // The thread sleeps only on an empty queue: one wake per batch it takes.
    wake = m_queue.empty();
    m_queue.push_back(std::move(trap));
  }
  // Sent after the lock is released, so the woken thread does not run straight into it. A queue
  // that was not empty needs no wake, because the thread looks at the queue again before it
  // sleeps.
  if (wake) m_cv.notify_one();
  return true;
}

void CKorvTrapmonGrp::PostTrap(std::unique_ptr<CKorvSnmpTrap> trap) {
  PostTrap(std::make_shared<const QueuedTrap>(std::move(*trap)));
}

size_t CKorvTrapmonGrp::Dropped() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_dropped;
}

// Traps already taken into a batch are no longer counted.
size_t CKorvTrapmonGrp::Queued() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_queue.size();
}

void CKorvTrapmonGrp::Suspend() {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    // Set under the mutex, so it cannot slip in between the thread's check and its sleep. It is
    // never cleared: a suspended group does not start again.
    m_suspended = true;
  }
  m_cv.notify_all();
}

void CKorvTrapmonGrp::Flush() {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    // An empty queue leaves the flag alone; otherwise it would stay set and cut short the
    // gathering of a later stream.
    if (m_queue.empty()) return;
    m_flush = true;
  }
  m_cv.notify_all();
}

// With 600 traps queued, batches of 256 and 256 are taken without a pause; the remaining 88 are
// below kGather, so they may wait up to 25 ms for company.
void CKorvTrapmonGrp::ProcessQueue() {
  constexpr size_t kBatch = 256, kGather = 128;
  constexpr auto kGatherWait = std::chrono::milliseconds(25);
  std::vector<std::shared_ptr<const QueuedTrap>> held;
  std::vector<const QueuedTrap*> batch;
  // The clock's epoch counts as long ago, so the first trap is not taken for part of a stream.
  auto lastBatch = std::chrono::steady_clock::time_point{};
  for (;;) {
    // Releases the last batch before the wait, so an idle group does not keep traps counted
    // against the budget.
    held.clear();
    batch.clear();
    {
      std::unique_lock<std::mutex> lock(m_mu);
      m_cv.wait(lock, [&] { return m_suspended || !m_queue.empty(); });
      if (m_suspended) return;
      // A trickle of traps is taken a few at a time: a short wait spares a
      // wake, a record open and a log write per trap (a stop ends it). A
      // trap after a quiet moment is taken at once: an alarm does not wait
      // for others that may never come.
      const bool stream = std::chrono::steady_clock::now() - lastBatch < kGatherWait;
      if (stream && m_queue.size() < kGather) {
        // New arrivals do not end this wait, even when they reach kGather; only the timeout, a
        // stop or Flush does.
        m_cv.wait_for(lock, kGatherWait, [&] { return m_suspended || m_flush; });
        if (m_suspended) return;
      }
      m_flush = false;
      while (!m_queue.empty() && held.size() < kBatch) {
        held.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
      }
    }
    // The queue's lock is already released here, so posting goes on while the batch is handled.
    for (auto& t : held) batch.push_back(t.get());
    ProcessBatch(batch);
    // Taken after the handling, so the time spent on notifications does not make a steady stream
    // look quiet.
    lastBatch = std::chrono::steady_clock::now();
  }
}

// ---- texts ----

std::string TrapText(int id) {
  // Message passes its arguments on unchecked, so the placeholders of a text must agree in number
  // and type with each call that uses its id. Ids 16 to 19 are no messages but media names, put
  // into texts 8 and 9.
  static const std::map<int, std::string> table = {
      {1, "1300-I SNMPトラップ監視を開始します。"},
      {2, "1301-I SNMPトラップ監視を終了します。"},
      {3, "1302-I SNMPTRAPサービスを開始しました。"},
      {4, "1303-E SNMPTRAPサービスが停止中です。"},
      {5, "1304-E SNMPTRAPサービスを開始できません。"},
      {7, "1306-I TRAP受信しました。[%s][%s][%s][%s]"},
      {22, "1306-I TRAP受信しました。[%s][%s][%s][%s-%d]"},
      {8, "1307-I [%s] %sに発信しました。"},
      {9, "1308-E [%s] %sへの発信ができませんでした。"},
      {10, "1309-I [%s] コマンドを実行しました。実行コマンド[%s]"},
      {11, "1310-E [%s] コマンドの実行ができませんでした。実行コマンド[%s]"},
      {12, "1311-I [%s] 現在、監視抑止時間帯です。"},
      {13, "1312-I [%s] 監視抑止されているため、発信を抑止しました。"},
      {15, "1314-E SNMPトラップ監視を終了させます。"},
      {16, "連絡網"},
      {17, "メール"},
      {18, "パトランプ"},
      {19, "Messangerサービス"},
      {20, "1315-I SNMPTRAPサービス停止を管理者にメールしました。"},
      {21, "1316-E SNMPTRAPサービス停止を管理者にメールできませんでした。%s"},
      {23, "1317-I SNMPTRAPサービスを開始しています。"},
      {24, "1318-W SNMPトラップ受信ポート[%d]の受信を制限しました。%s"},
  };
  auto it = table.find(id);
  return it == table.end() ? std::string() : it->second;
}

void TrapMonLogs::Message(int id, ...) const {
  // The copy has to live until LogLine returns, since its characters are the format. An id missing
  // from the table gives an empty text, and nothing is logged.
  const std::string format = TrapText(id);
  if (!operation || format.empty()) return;
  va_list ap;
  va_start(ap, id);
  mon::LogLine(*operation, format.c_str(), ap);
  va_end(ap);
}

void TrapMonLogs::Debug(int level, const char* format, ...) const {
  if (!debug || level > debug->Level()) return;
  va_list ap;
  va_start(ap, format);
  mon::LogLine(*debug, format, ap);
  va_end(ap);
}

}  // namespace korv::trapmon
