// Event logs: journal entries made into records, the filters and their
// conditions, the hold test, and the journal watch.
#include <poll.h>
#include <pwd.h>
#include <systemd/sd-journal.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "korv/path.h"
#include "eventlib.h"
#include "Kormsgmon.h"
#include "korvmsgmon/msgmon.h"
#include "korvstats/korvrecord.h"

namespace korv::msgmon {

using helpers::CKorvProfile;

namespace {

// Reads leading digits and gives 0 where there are none, so a malformed number in a setting counts
// as 0 rather than as an error.
int Decimal(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

std::string Upper(std::string s) {
  // ASCII letters only: other characters (multibyte included) stay intact.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The cast to unsigned char is needed because isspace is undefined for negative values, which
// multibyte text has where char is signed.
std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// The pointer leads into the caller's list and holds as long as that list is unchanged. A missing
// field gives null, and of a repeated field the first one counts.
const std::string* Field(const JournalFields& f, std::string_view name) {
  for (const auto& [k, v] : f)
    if (k == name) return &v;
  return nullptr;
}

std::string UserName(const std::string* uid) {
  if (!uid || uid->empty()) return "N/A";
  char* end = nullptr;
  const long v = std::strtol(uid->c_str(), &end, 10);
  // The whole text must be a number: 12x is refused here, where Decimal would take it as 12.
  if (*end || v < 0) return "N/A";
  // Names are looked up once per user id: a lookup may read files.
  static std::mutex mu;
  static std::map<long, std::string> known;
  // The lock covers both the map and the lookup, so two threads asking for the same new id do not
  // both read the user database.
  std::lock_guard<std::mutex> g(mu);
  if (auto it = known.find(v); it != known.end()) return it->second;
  struct passwd pw {};
  struct passwd* out = nullptr;
  char buf[1024];
  std::string name = "N/A";
  // pw_name points into buf, so the name is copied into the string before the function returns.
  if (::getpwuid_r(static_cast<uid_t>(v), &pw, buf, sizeof buf, &out) == 0 && out) name = out->pw_name;
  // Failures are kept as well: an id without a user stays N/A until the process ends, even if the
  // user is created later.
  known.emplace(v, name);
  return name;
}

// Line breaks as the message text has them: a single break becomes a blank,
// a blank line one break and a blank.
std::string FoldBreaks(const std::string& text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    // The first pass turns each CR LF pair into a bare LF, so the second pass has one kind of
    // break to look for. A CR on its own stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    s += text[i];
  }
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n') {
      out += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '\n') {
      // With breaks shown as LF, the text a LF b LF LF c becomes a, blank, b, CR LF, blank, c. The
      // pair is consumed together, so a third LF in a row is judged anew and becomes one more
      // blank.
      out += "\r\n ";
      ++i;
    } else {
      out += ' ';
    }
  }
  return out;
}

}  // namespace

CKorvEventRecord RecordFromFields(const JournalFields& f, uint64_t realtimeUsec) {
  CKorvEventRecord r;
  // Log, type and source as the settings programs list them too.
  const msgmondata::JournalEventClass c = msgmondata::ClassifyJournalEntry(f);
  r.logName = c.logName;
  r.type = c.type;
  r.source = c.source;
  const std::string* message = Field(f, "MESSAGE");
  const std::string msg = message ? *message : std::string();
  if (const std::string* host = Field(f, "_HOSTNAME")) r.computer = *host;
  r.user = UserName(Field(f, "_UID"));
  // The identifier as the product's event writer stores it.
  if (const std::string* eid = Field(f, EVENTLOG_ID_FIELD)) {
    uint32_t id = 0;
    if (EventLog_ParseId(eid->data(), eid->size(), &id)) r.eventId = id;
  }
  // The journal counts in microseconds; the division drops the fraction, so 1999999 becomes second
  // 1.
  r.generated = static_cast<time_t>(realtimeUsec / 1000000);
  // This must come after source and eventId are set, because DefaultEventText puts both into its
  // sentence. An entry with an empty MESSAGE is treated like one without any.
  r.message = msg.empty() ? DefaultEventText(r) : FoldBreaks(msg);
  return r;
}

std::string DefaultEventText(const CKorvEventRecord& r) {
  return "イベント ID (" + r.GetIdText() + ") (ソース " + r.source +
         " 内) に関する説明が見つかりませんでした。リモート コンピュータからメッセージを表示するために必要なレジスト"
         "リ情報またはメッセージ DLL ファイルがローカル コンピュータにない可能性があります。";
}

// Removes the CR LF pairs that FoldBreaks left in. Nothing is put in their place, since FoldBreaks
// already set a blank after each: b, CR LF, blank, c comes out as b, blank, c on one line.
std::string CKorvEventRecord::GetMessageLine() const {
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += message[i];
  }
  return out;
}

// The numbers are single bits, the same ones CKorvEvlMonFilter::Match switches on, so a new type
// needs a case in both. Any other value gives an empty name.
std::string CKorvEventRecord::GetTypeName() const {
  switch (type) {
    case 1: return "エラー";
    case 2: return "警告";
    case 4: return "情報";
    case 8: return "成功の監査";
    case 16: return "失敗の監査";
    default: return "";
  }
}

// Date and time are given in the local zone of the machine that runs the monitor.
std::string CKorvEventRecord::GetDateText() const {
  std::tm tm{};
  localtime_r(&generated, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y年%m月%d日", &tm);
  return buf;
}

std::string CKorvEventRecord::GetTimeText() const {
  std::tm tm{};
  localtime_r(&generated, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%H時%M分%S秒", &tm);
  return buf;
}

// ---- conditions and filters ----

CKorvEvlCondition::CKorvEvlCondition(const std::string& value) {
  // The value reads as text, connector, kind, negate. For example disk,1,0,1 is joined by AND,
  // looks at the message and passes when disk is not in it. Kind and negate may be left out and
  // are then 0.
  helpers::CKorvTokenArray t(value, ',');
  text = t.At(0);
  connector = Decimal(t.At(1));
  kind = t.size() >= 3 ? Decimal(t.At(2)) : 0;
  negate = t.size() >= 4 ? Decimal(t.At(3)) : 0;
  // An unknown kind is treated as a search in the message text, the same as kind 0.
  if (kind < 0 || kind > 4) kind = 0;
  if (kind == 1) {
    helpers::CKorvTokenArray r(text, ',');
    const int form = Decimal(r.At(0)), first = Decimal(r.At(1)), second = Decimal(r.At(2));
    // Turns the three forms into one inclusive range: with first 100 and second 200, form 0 gives
    // 100 to 100, form 1 gives 0 to 200, form 2 gives 100 to 65535, any other 100 to 200. The ends
    // are not swapped, so a first above the second matches no id.
    switch (form) {
      case 0: low = high = first; break;
      case 1: low = 0; high = second; break;
      case 2: low = first; high = 65535; break;
      default: low = first; high = second; break;
    }
  }
}

// A leading ^ ties the pattern to the start of the value and a trailing $ to its end; with both,
// the two must be equal, and with neither the pattern may stand anywhere. So ^Err matches Error 5
// but not An Err. The rest is compared literally, not as a regular expression.
bool CKorvEvlCondition::MatchText(const std::string& pattern, const std::string& value, bool ignoreCase) {
  if (pattern == "^" || pattern == "$" || pattern == "^$") return true;
  std::string p = ignoreCase ? Upper(pattern) : pattern;
  const std::string v = ignoreCase ? Upper(value) : value;
  bool start = false, end = false;
  if (!p.empty() && p.front() == '^') {
    start = true;
    p.erase(0, 1);
  }
  if (!p.empty() && p.back() == '$') {
    end = true;
    p.pop_back();
  }
  // An empty pattern matches every value, so a negated condition with an empty text can never
  // pass.
  if (p.empty()) return true;
  if (start && end) return v == p;
  if (start) return v.compare(0, p.size(), p) == 0;
  if (end) return v.size() >= p.size() && v.compare(v.size() - p.size(), p.size(), p) == 0;
  return v.find(p) != std::string::npos;
}

bool CKorvEvlCondition::Match(const CKorvEventRecord& r) const {
  bool pass;
  switch (kind) {
    case 1: {
      // Just the low 16 bits are compared, which is why ranges end at 65535: an id of 0x40000400
      // is tested as 1024.
      const int id = static_cast<int>(r.eventId & 0xFFFF);
      pass = id >= low && id <= high;
      break;
    }
    case 2: pass = MatchText(text, r.computer, true); break;
    case 3: pass = MatchText(text, r.user, true); break;
    case 4: pass = MatchText(text, r.GetCategoryText(), true); break;
    // Trailing white space is cut first, so that a pattern ending in $ meets the last visible
    // character. The message is compared with case, unlike computer, user and category.
    default: pass = MatchText(text, TrimRight(r.message), false); break;
  }
  return negate ? !pass : pass;
}

std::string CKorvEvlCondition::DisplayText() const {
  const auto& t = MsgMonTexts();
  char buf[256];
  switch (kind) {
    case 1: {
      const std::string label = mon::LoadResString(t, 4020);
      // Equal ends are tested first: a condition for id 0 alone would otherwise be shown as a
      // range from 0. After that, 0 to 200 shows as - 200, 100 to 200 in full, and 100 to 65535 as
      // 100 -.
      if (low == high)
        std::snprintf(buf, sizeof buf, "(%s)%d", label.c_str(), low);
      else if (low == 0)
        std::snprintf(buf, sizeof buf, "(%s) - %d", label.c_str(), high);
      else if (high < 65535)
        std::snprintf(buf, sizeof buf, "(%s)%d - %d", label.c_str(), low, high);
      else
        std::snprintf(buf, sizeof buf, "(%s)%d -", label.c_str(), low);
      return buf;
    }
    case 2: return "(" + mon::LoadResString(t, 4021) + ")" + text;
    case 3: return "(" + mon::LoadResString(t, 4022) + ")" + text;
    case 4: return "(" + mon::LoadResString(t, 4023) + ")" + text;
    default: return text;
  }
}

std::string CKorvEventHit::Joined() const {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + texts[i];
  return out;
}

void CKorvEvlMonFilter::Load(const CKorvProfile& ini) {
  const std::string& s = m_strSection;
  LogType = ini.GetString(s, "LogType", "System");
  SourceFilter = ini.GetBool(s, "SourceFilter", 0);
  SourceName = ini.GetString(s, "SourceName", "");
  EventTypeFilter = ini.GetBool(s, "EventTypeFilter", 0);
  Error = ini.GetBool(s, "Error", 0);
  Warnning = ini.GetBool(s, "Warnning", 0);
  Information = ini.GetBool(s, "Information", 0);
  Success = ini.GetBool(s, "Success", 0);
  Failure = ini.GetBool(s, "Failure", 0);
  MonStrFilter = ini.GetBool(s, "MonStrFilter", 0);
  const int count = ini.GetInt(s, "Count", 0);
  for (int n = 0; n < count; ++n) m_conditions.emplace_back(ini.GetString(s, "Entry" + std::to_string(n), ""));
}

bool CKorvEvlMonFilter::MatchConditions(const CKorvEventRecord& r) const {
  // With the text filter on, a filter that has no conditions matches nothing, instead of
  // everything.
  if (m_conditions.empty()) return false;
  bool result = m_conditions[0].Match(r);
  for (size_t i = 1; i < m_conditions.size(); ++i) {
    // Conditions are joined strictly from left to right, with no precedence of AND over OR: A, OR
    // B, AND C means (A or B) and C. The connector belongs to the condition it stands on and links
    // it to the result so far; that of the first is not used.
    const bool isAnd = m_conditions[i].connector != 0;
    // A condition is evaluated just when it can change the result: AND while the result is true,
    // OR while it is false.
    if (result == isAnd) result = m_conditions[i].Match(r);
  }
  return result;
}

bool CKorvEvlMonFilter::Match(const CKorvEventRecord& r, const MsgMonContext& ctx) const {
  // Log and source are tested first, so the warning for an unknown type below is written just for
  // events this filter is meant for.
  if (!helpers::EqualsNoCase(r.logName, LogType)) return false;
  if (SourceFilter && !helpers::EqualsNoCase(r.source, SourceName)) return false;
  if (EventTypeFilter) {
    bool take = false;
    switch (r.type) {
      case 1: take = Error; break;
      case 2: take = Warnning; break;
      case 4: take = Information; break;
      case 8: take = Success; break;
      case 16: take = Failure; break;
      // A type outside the five has no switch of its own. With the type filter on, it is reported
      // as 432 and is not a hit; with the filter off it goes on to the conditions like any other.
      default: {
        const std::string line = r.GetMessageLine();
        ctx.Debug("event detected.[%s][%s][不明(%d)]", r.logName.c_str(), r.source.c_str(), r.type);
        ctx.Debug("[%s]", line.c_str());
        ctx.Message(432, {r.logName, r.source, std::to_string(r.type), r.GetIdText()});
        return false;
      }
    }
    if (!take) return false;
  }
  return !MonStrFilter || MatchConditions(r);
}

// The old content of hits is dropped, so one vector can serve several filters in turn. The hit
// keeps its own copy of the record and does not depend on the batch.
void CKorvEvlMonFilter::FindHits(const std::vector<CKorvEventRecord>& records, std::vector<CKorvEventHit>& hits,
                                 const MsgMonContext& ctx) const {
  hits.clear();
  for (const auto& r : records) {
    if (!Match(r, ctx)) continue;
    CKorvEventHit hit;
    hit.record = r;
    // The conditions are tested again one by one, because MatchConditions may skip some. The list
    // thus names each condition that holds, negated ones too, and is filled even when the text
    // filter is off.
    for (const auto& c : m_conditions)
      if (c.Match(r)) hit.texts.push_back(c.DisplayText());
    hits.push_back(std::move(hit));
  }
}

bool CKorvEvlMonFilter::IsHeld(const CKorvEventHit& hit, const std::string& installPath) const {
  CKorvProfile ini(path::Join(installPath, "service/restmsgm.dat"));
  const std::string& L = hit.record.logName;
  const std::string& S = hit.record.source;
  const std::string T = std::to_string(hit.record.type);
  // A hold may leave open any of log, source and type with an asterisk, which makes eight keys.
  // For log System, source sshd and type 1 they run from *-*-* to System-sshd-1, and one that is
  // set is enough. The type is written as its number.
  for (const std::string& key : {std::string("*-*-*"), L + "-*-*", "*-" + S + "-*", L + "-" + S + "-*",
                                 "*-*-" + T, L + "-*-" + T, "*-" + S + "-" + T, L + "-" + S + "-" + T})
    if (ini.GetBool("Restrict_Event", key, 0)) return true;
  return false;
}

// ---- event-log group ----

CKorvEvlMonGroup::CKorvEvlMonGroup(std::string section, const MsgMonContext& ctx)
    : CKorvMsgMonGroup(std::move(section), ctx) {
  // The order must agree with the indexes LoadNotify uses, and the names must be in place before
  // Load calls it.
  m_kinds = {"EvlmonTEL", "EvlmonMAIL", "EvlmonAGENT", "EvlmonFAX1", "EvlmonFAX2", "EvlmonMsnger"};
}

void CKorvEvlMonGroup::Load(const CKorvProfile& ini, const std::string& installPath) {
  m_strInstallPath = installPath;
  const std::string& s = m_strSection;
  Id = ini.GetString(s, "Id", "");
  Comment = ini.GetString(s, "Comment", "");
  MonitorInterval = ini.GetInt(s, "MonitorInterval", 5);
  CalendarType = ini.GetInt(s, "CalendarType", 0);
  ScheduleType = ini.GetInt(s, "ScheduleType", 0);
  CalendarFile = ini.GetString(s, "CalendarFile", "");
  ScheduleFile = ini.GetString(s, "ScheduleFile", "");
  const int count = ini.GetInt(s, "Count", 0);
  for (int n = 0; n < count; ++n) {
    auto f = std::make_unique<CKorvEvlMonFilter>(ini.GetString(s, "Entry" + std::to_string(n), ""));
    f->Load(ini);
    // Filters are kept even without conditions, unlike text files without terms, since log, source
    // and type may be all a filter asks for.
    m_filters.push_back(std::move(f));
  }
  LoadNotify(ini, s);
}

void CKorvEvlMonGroup::CheckRecords(const std::vector<CKorvEventRecord>& records, const CKorvMsgMonSetting& s) {
  // The time is taken once, so all events of a batch are judged by the same moment of checking,
  // not by the time they were written.
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  std::vector<CKorvEventHit> hits;
  for (const auto& filter : m_filters) {
    filter->FindHits(records, hits, m_ctx);
    // A record that two filters match is two hits, each with its own message, statistics record
    // and notification.
    for (const auto& hit : hits) {
      const CKorvEventRecord& r = hit.record;
      const std::string line = r.GetMessageLine();
      m_ctx.Debug("Event detected.[%s][%s][%s]", r.logName.c_str(), r.source.c_str(), r.GetTypeName().c_str());
      m_ctx.Debug("[%s]", line.c_str());
      m_ctx.Message(430, {r.logName, r.source, r.GetTypeName(), r.GetIdText()});
      // Message and statistics record are written before the gate, so held or out-of-schedule
      // events still appear in both. A failed write goes to the debug log and does not stop the
      // notification.
      CKorvRecord rec("EvlMon", {}, stats::MonitorRecordField);
      for (const std::string& f : {Id, r.logName, r.source, r.GetTypeName(), line}) rec.AddField(f);
      if (!rec.WriteRecord())
        m_ctx.Debug("Record write error.[%s] Code=%d", rec.FailedStep().c_str(), rec.FailedError());
      if (CheckEventHitGate(now, *this, *filter, hit, s)) NotifyEvent(hit);
    }
  }
}

void CKorvEvlMonGroup::NotifyEvent(const CKorvEventHit& hit) {
  // The variables are one set per group, so the lock is held until NotifyAll has finished;
  // released earlier, another hit could replace them halfway through the media.
  std::lock_guard<std::mutex> g(m_hitLock);
  const CKorvEventRecord& r = hit.record;
  m_vars.RemoveAllObjects();
  m_bJapanese = true;
  auto add = [&](const char* name, std::string value) {
    m_vars.Add(std::make_unique<helpers::CKorvMsgVar>(name, std::move(value)));
  };
  add("~EventLogKind~", r.logName);
  add("~EventLogMessage~", r.message);
  add("~EventLogMessageStr~", r.GetMessageLine());
  add("~EventLogFindString~", hit.Joined());
  add("~EventLogSource~", r.source);
  add("~EventLogType~", r.GetTypeName());
  add("~EventLogID~", r.GetIdText());
  add("~EventLogDate~", r.GetDateText());
  add("~EventLogTime~", r.GetTimeText());
  add("~EventLogComputer~", r.computer);
  add("~EventLogUser~", r.user);
  add("~EventLogCategory~", r.GetCategoryText());
  NotifyAll();
}

// ---- the journal watch ----

namespace {

std::string Cursor(sd_journal* j) {
  char* c = nullptr;
  if (sd_journal_get_cursor(j, &c) < 0) return {};
  // The library allocates the cursor text with malloc, so it is copied and then released with
  // free.
  std::string out = c;
  std::free(c);
  return out;
}

}  // namespace

CKorvEventRecord JournalEntryRecord(sd_journal* j) {
  // This list is the limit of what RecordFromFields and the classification can see. A field they
  // newly need must be added here, or it will look as if the entry lacked it.
  static const std::string_view kFields[] = {"MESSAGE",  "PRIORITY",  "SYSLOG_FACILITY", "_TRANSPORT", "SYSLOG_IDENTIFIER",
                                             "_COMM",    "_HOSTNAME", "_UID",            EVENTLOG_ID_FIELD};
  // One walk over the entry's fields (a lookup per name walks them too),
  // copying only the fields a record uses.
  JournalFields f;
  const void* data;
  size_t len;
  SD_JOURNAL_FOREACH_DATA(j, data, len) {
    const std::string_view item(static_cast<const char*>(data), len);
    // The first equals sign ends the name, so a value may contain more of them: MESSAGE=a=b gives
    // a=b.
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = item.substr(0, eq);
    for (const auto& wanted : kFields)
      if (name == wanted) {
        // Name and value are copied because the library may reuse the memory behind data at the
        // next step of the walk.
        f.emplace_back(std::string(name), std::string(item.substr(eq + 1)));
        break;
      }
  }
  uint64_t usec = 0;
  sd_journal_get_realtime_usec(j, &usec);
  return RecordFromFields(f, usec);
}

int JournalWatch(const CKorvMsgMonSetting& s, const std::string& journalDir) {
  const MsgMonContext& ctx = s.m_ctx;
  sd_journal* j = nullptr;
  int rc = -1;
  for (int attempt = 0; attempt < 10; ++attempt) {
    rc = journalDir.empty() ? sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY)
                            : sd_journal_open_directory(&j, journalDir.c_str(), 0);
    if (rc >= 0) break;
    ctx.Debug("failed to load eventlog.(RIR:%d=%s, log:%s)", -rc, std::strerror(-rc), "journal");
    // The wait doubles as the stop test: a stop during the retries ends the watch at once with 0,
    // while ten failed attempts end it with 1 below.
    if (mon::ProcessStop().Sleep(std::chrono::milliseconds(1000))) return 0;
  }
  if (rc < 0) {
    for (const char* log : {"Application", "Security", "System"}) {
      ctx.Message(433, {log});
      ctx.Debug("EventLog monitoring stoped.(log:%s)", log);
    }
    return 1;
  }
  // Entries already there are not reported: start behind the newest.
  sd_journal_seek_tail(j);
  sd_journal_previous(j);
  std::string cursor;
  {
    char* c = nullptr;
    if (sd_journal_get_cursor(j, &c) >= 0) {
      cursor = c;
      std::free(c);
    }
  }
  ctx.Debug("latest record.(cursor:%s)", cursor.c_str());
  const int stopFd = mon::ProcessStop().Fd();
  for (;;) {
    std::vector<CKorvEventRecord> batch;
    // No cursor means the journal had no entries at the start, so whatever is there now is new and
    // is read from the head. Otherwise the seek goes to the last known entry. If that one has been
    // removed, the library lands on another, and the step back keeps it from being skipped.
    if (cursor.empty()) {
      sd_journal_seek_head(j);
    } else if (sd_journal_seek_cursor(j, cursor.c_str()) >= 0) {
      // Positioned on the last entry handed on; the next one is new.
      if (sd_journal_next(j) > 0 && sd_journal_test_cursor(j, cursor.c_str()) <= 0) sd_journal_previous(j);
    }
    // Stays 0 if the loop ends on the size limit, so a full batch of 1000 is not taken for an
    // error.
    int r = 0;
    while (batch.size() < 1000 && (r = sd_journal_next(j)) > 0) batch.push_back(JournalEntryRecord(j));
    if (r < 0) ctx.Debug("failed to reload eventlog.(RIR:%d=%s, log:%s)", -r, std::strerror(-r), "journal");
    // The reader stays on the last entry read (also when the next step
    // failed or found nothing): its cursor is the one of the batch.
    if (!batch.empty()) batch.back().cursor = Cursor(j);
    // With nothing new the watch sleeps until the stop event or a journal change, at most 10
    // seconds. Without a journal descriptor just the stop event is polled, and the timeout alone
    // brings the next look.
    if (batch.empty()) {
      pollfd p[2] = {{stopFd, POLLIN, 0}, {sd_journal_get_fd(j), static_cast<short>(sd_journal_get_events(j)), 0}};
      const int n = ::poll(p, p[1].fd >= 0 ? 2 : 1, 10000);
      if (n > 0 && (p[0].revents & POLLIN)) break;
      // Has the library take in the pending change notices; left unread, they would keep the
      // descriptor ready and poll would return at once.
      sd_journal_process(j);
      continue;
    }
    ctx.Debug("latest record.(cursor:%s), readCount:%d", batch.back().cursor.c_str(), static_cast<int>(batch.size()));
    // Oldest first; each run of entries of one log goes out as one batch.
    for (size_t from = 0; from < batch.size();) {
      // For entries of the logs System, System, Application, System the runs are 0 to 2, 2 to 3
      // and 3 to 4, the end not included. Order is kept, so one log may come up in several runs.
      size_t to = from + 1;
      while (to < batch.size() && batch[to].logName == batch[from].logName) ++to;
      const std::vector<CKorvEventRecord> one(batch.begin() + static_cast<long>(from),
                                              batch.begin() + static_cast<long>(to));
      for (const auto& g : s.m_eventGroups) g->CheckRecords(one, s);
      from = to;
    }
    // An empty cursor would send the next pass back to the head of the journal, so the last good
    // one stays in that case.
    if (!batch.back().cursor.empty()) cursor = batch.back().cursor;
    // While entries keep coming the poll above is not reached, so the stop is tested here too,
    // after the batch has been handed out in full.
    if (mon::ProcessStop().IsSet()) break;
  }
  sd_journal_close(j);
  return 0;
}

}  // namespace korv::msgmon
