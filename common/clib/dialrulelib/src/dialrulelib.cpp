// Dial restriction rules: the rule set, its file and the check that decides
// and records one notification.
#include "dialrulelib.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "clibutil/qu.h"

namespace {

// The marks tag live objects. An exported function that is handed a rule where it expects a set,
// or the reverse, finds the wrong mark and returns an error code or its getter's failure value
// instead of using the other fields.
constexpr uint32_t kSetMark = 0x4D494C44;   // "DLIM"
constexpr uint32_t kRuleMark = 0x4C55524C;  // "LRUL"
constexpr uint32_t kDeadMark = 0x44414544;  // "DEAD"

// Limit IDs run from 0 to 9999. The same bound is used when notification IDs in rule lists are
// parsed, so raising it would widen both.
constexpr int kMaxLimitId = 9999;
// A set holds one rule per limit ID, so an older file never lists more
// entries than that; a larger Count is damage and must not make a load spin.
constexpr int kMaxOldEntries = kMaxLimitId + 1;
constexpr int kMinSecond = 1, kMaxSecond = 86400;
constexpr int kMinCount = 1, kMaxCount = 3600;
constexpr int kDefaultSecond = 2, kDefaultCount = 1, kDefaultMeth = 0;
// Used when a file has the new layout but no CondSecond key. It differs from kDefaultSecond, which
// applies when the file or its DialLimit section is absent: 5 seconds in the first case, 2 in the
// second.
constexpr int kLoadedSecondWhenAbsent = 5;

constexpr const char* kSection = "DialLimit";
constexpr const char* kNodeSection = "NodeDialLimit";

}  // namespace

// A lid of -1 means that no ID has been given yet; AddRule assigns one. For second, count and
// meth, -1 means that CountAttempt falls back to the set's value. An empty nid, notifyId or node
// puts no restriction on that property.
struct KorvDlimRule {
  uint32_t mark = kRuleMark;
  int lid = -1;
  std::string comment;
  int second = -1;
  int count = -1;
  int meth = -1;
  std::string nid;
  std::string notifyId;
  std::string node;
  int32_t ap[KORV_DLIM_AP_COUNT] = {1, 1, 1, 1, 1};
  std::string history;
  // Consulted by a merging save, which then writes an empty history for the rule. It lives in
  // memory only and is cleared once a save has succeeded.
  bool updated = false;
};

namespace {

// Rules leave a set through this deleter, whether by clear, replace, delete or destruction, so the
// mark is overwritten before the memory is returned.
struct RuleDeleter {
  void operator()(KorvDlimRule* r) const noexcept {
    if (r) {
      r->mark = kDeadMark;
      delete r;
    }
  }
};
using RulePtr = std::unique_ptr<KorvDlimRule, RuleDeleter>;

struct IniDeleter {
  void operator()(QU_INI* ini) const noexcept { QU_Ini_Free(ini); }
};
using IniPtr = std::unique_ptr<QU_INI, IniDeleter>;

struct MtxDeleter {
  void operator()(QU_MTX* m) const noexcept { QU_Mtx_Free(m); }
};
using MtxPtr = std::unique_ptr<QU_MTX, MtxDeleter>;

// What a load fills: the set's conditions, its rules and the file document.
struct RuleData {
  int second = kDefaultSecond;
  int count = kDefaultCount;
  int meth = kDefaultMeth;
  std::vector<RulePtr> rules;
  // The document is kept between load and save because SaveLocked rebuilds only the two limit
  // sections in it and writes the rest back as it was loaded.
  IniPtr doc;
};

}  // namespace

// The handle behind the public API. Each set opens its own mutex object, but under one shared
// name, so sets in different processes still exclude each other.
struct KorvDlim {
  uint32_t mark = kSetMark;
  RuleData data;
  MtxPtr mutex;
};

namespace {

bool ValidSet(const KorvDlim* s) { return s && s->mark == kSetMark; }
bool ValidRule(const KorvDlimRule* r) { return r && r->mark == kRuleMark; }

// Codes that pass unchanged to the caller; every other one is reported as 9000.
int Report(int rc) {
  // A return value of 1 must stay reserved for "limited" in Korv_Dlim_Check, so library codes
  // outside the published ranges are folded here and not passed through.
  if (rc == E_OK || (rc >= 1000 && rc <= 1005) || rc == E_IOERROR || rc == E_ACCESS_DENIED || rc == E_OUT_OF_RANGE ||
      (rc >= E_BAD_DATA && rc <= E_NO_DATA) || (rc >= E_NULL_ARGS && rc <= E_INVALID_OPERATION))
    return rc;
  return E_INTERNAL_ERROR;
}

int CheckSecond(int v) { return v >= kMinSecond && v <= kMaxSecond ? E_OK : E_OUT_OF_RANGE; }
int CheckCount(int v) { return v >= kMinCount && v <= kMaxCount ? E_OK : E_OUT_OF_RANGE; }
int CheckMeth(int v) { return v == 0 || v == 1 ? E_OK : E_BAD_DATA; }

// The rule file keeps one value per line, so a text with a line break would be cut or read back as
// a separate line.
bool HasLineBreak(const char* t) { return std::strpbrk(t, "\r\n") != nullptr; }

// Strips spaces and tabs only. The result is a view into the caller's buffer, so that buffer must
// outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The non-empty items of a comma-separated list, blanks around them dropped.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  size_t pos = 0;
  // The comparison is <= so that the last item, which has no comma after it, is still taken; its
  // end is set to the text size and pos then moves past it, ending the loop. For "a, ,b" the items
  // are "a" and "b".
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = Trim(text.substr(pos, comma - pos));
    if (!item.empty()) items.emplace_back(item);
    pos = comma + 1;
  }
  return items;
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) {
    // The separator depends on whether something has been written already, so items are expected
    // to be non-empty; an empty first item would leave no trace in the result.
    if (!out.empty()) out.push_back(',');
    out += i;
  }
  return out;
}

// A whole decimal number (full-width digits accepted) in [lo, hi].
int ParseNumber(std::string_view text, int lo, int hi, int* value) {
  std::string in(Trim(text));
  // Blank text has its own code, so a caller can tell "nothing given" from "not a number".
  if (in.empty()) return E_NO_DATA;
  char digits[64];
  if (QU_Mb_ToHalfWidthDigits(in.c_str(), QU_CODE_UTF8, digits, sizeof digits) != E_OK) return E_BAD_DATA;
  long long v = 0;
  const char* p = digits;
  if (*p == '\0') return E_BAD_DATA;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return E_BAD_DATA;
    v = v * 10 + (*p - '0');
    // Testing after every digit stops long input before the sum can overflow. With hi 9999,
    // "123456" ends at the fifth digit, when v is 12345. Signs are rejected above, so negative
    // numbers give E_BAD_DATA.
    if (v > hi) return E_OUT_OF_RANGE;
  }
  if (v < lo) return E_OUT_OF_RANGE;
  *value = static_cast<int>(v);
  return E_OK;
}

// ---- time stamps -------------------------------------------------------------

std::string Stamp(time_t t) {
  // Fixed width with the largest unit first makes string order equal to time order, which
  // CountAttempt relies on when it compares and sorts stamps as text.
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

// Checks the shape only, 14 ASCII digits, and not whether month, day or hour are in range.
bool IsStamp(std::string_view s) {
  return s.size() == 14 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- rule set contents ----------------------------------------------------

void SortRules(RuleData& d) {
  // Limit IDs are unique within a set, so this order is unambiguous even though std::sort is not
  // stable.
  std::sort(d.rules.begin(), d.rules.end(), [](const RulePtr& a, const RulePtr& b) { return a->lid < b->lid; });
}

KorvDlimRule* FindRule(const RuleData& d, int lid) {
  for (const auto& r : d.rules)
    if (r->lid == lid) return r.get();
  return nullptr;
}

int LowestFreeId(const RuleData& d, int* lid) {
  // Marks the IDs in use in one pass, then takes the first gap. With rules 0, 1 and 3 the result
  // is 2; an empty set gives 0. IDs freed by a deletion are therefore handed out again.
  std::vector<bool> used(kMaxLimitId + 1, false);
  for (const auto& r : d.rules)
    if (r->lid >= 0 && r->lid <= kMaxLimitId) used[r->lid] = true;
  for (int i = 0; i <= kMaxLimitId; ++i) {
    if (!used[i]) {
      *lid = i;
      return E_OK;
    }
  }
  return E_NOT_FOUND;
}

// Takes the rule into the set (ownership passes only on success).
int AddRule(RuleData& d, KorvDlimRule* rule) {
  // A rule without an ID gets one here, before it is stored. One that brings its own ID must be in
  // range and must not clash with a rule already held.
  if (rule->lid == -1) {
    int lid = 0;
    if (int rc = LowestFreeId(d, &lid)) return rc;
    rule->lid = lid;
  } else if (rule->lid < 0 || rule->lid > kMaxLimitId) {
    return E_OUT_OF_RANGE;
  } else {
    // Adding the same object twice would give it two owners, and both would free it.
    for (const auto& r : d.rules)
      if (r.get() == rule || r->lid == rule->lid) return E_INVALID_ARGS;
  }
  try {
    d.rules.emplace_back(rule);
  } catch (const std::bad_alloc&) {
    return E_NOMEMORY;
  }
  return E_OK;
}

// ---- reading the file ---------------------------------------------------------

// The next CSV field as text; a missing field reads as empty.
int NextText(QU_CSV* csv, std::string& out) {
  out.clear();
  QU_STR* s = QU_Str_Create(64);
  if (!s) return E_NOMEMORY;
  int rc = QU_Csv_NextField(csv, s);
  // The text is copied out before the buffer is freed. On an error out stays empty, and running
  // past the last field counts as success, so lines with fewer fields still load.
  if (rc == E_OK) out = QU_Str_GetString(s);
  QU_Str_Free(s);
  return rc == E_NOT_FOUND ? E_OK : rc;
}

// The next CSV field as an optional number: -1 when empty or missing.
int NextOptionalInt(QU_CSV* csv, int lo, int hi, int* value) {
  std::string text;
  if (int rc = NextText(csv, text)) return rc;
  *value = -1;
  // An empty field is a valid "not set" and differs from a bad number: "" gives -1 with E_OK,
  // while "abc" gives E_BAD_DATA.
  if (Trim(text).empty()) return E_OK;
  return ParseNumber(text, lo, hi, value);
}

// "lid,comment,second,count,meth,nid,notifyid,ap,node"
int ParseRuleText(const char* text, KorvDlimRule& rule) {
  // Reads the fields strictly in the order RuleText writes them, so a change to one must be
  // mirrored in the other. The ID is mandatory; an empty second, count or meth leaves -1, meaning
  // the set's value. The first bad field ends the parse and makes the whole load fail.
  struct CsvFree {
    void operator()(QU_CSV* c) const noexcept { std::free(c); }
  };
  std::unique_ptr<QU_CSV, CsvFree> csv(QU_Csv_Create(text, ','));
  if (!csv) return E_NOMEMORY;
  std::string field;
  if (int rc = NextText(csv.get(), field)) return rc;
  if (int rc = ParseNumber(field, 0, kMaxLimitId, &rule.lid)) return rc;
  if (int rc = NextText(csv.get(), rule.comment)) return rc;
  if (int rc = NextOptionalInt(csv.get(), kMinSecond, kMaxSecond, &rule.second)) return rc;
  if (int rc = NextOptionalInt(csv.get(), kMinCount, kMaxCount, &rule.count)) return rc;
  // A method other than 0 or 1 is reported as bad data, the same code that CheckMeth gives for it.
  if (int rc = NextOptionalInt(csv.get(), 0, 1, &rule.meth)) return rc == E_OUT_OF_RANGE ? E_BAD_DATA : rc;
  if (int rc = NextText(csv.get(), rule.nid)) return rc;
  if (int rc = NextText(csv.get(), rule.notifyId)) return rc;
  if (int rc = NextText(csv.get(), field)) return rc;
  // An empty field leaves the five flags at their initial 1. Otherwise they are cleared first and
  // the listed ones set: "1,3" gives 1,0,1,0,0. Items outside 1 to 5 are skipped without an error,
  // which is how "0" comes to mean no kind at all.
  if (!field.empty()) {
    for (int& f : rule.ap) f = 0;
    for (const auto& item : SplitList(field)) {
      int k = 0;
      if (ParseNumber(item, 1, KORV_DLIM_AP_COUNT, &k) == E_OK) rule.ap[k - 1] = 1;
    }
  }
  return NextText(csv.get(), rule.node);
}

// An integer key of the older layout; its default when absent or unreadable.
int OldInt(const QU_INI* doc, const char* section, const char* key, int def) {
  int v = 0;
  return QU_Ini_GetIntEx(doc, section, key, &v) == E_OK ? v : def;
}

std::string OldText(const QU_INI* doc, const char* section, const char* key) {
  const char* v = QU_Ini_GetValueEx(doc, section, key);
  return v ? v : "";
}

// Builds a rule with lid -1, so AddRule numbers converted rules 0, 1, 2 and so on in the order
// they are created. Window, count and method stay at -1 and follow the set.
int AddNewRule(RuleData& d, const std::string& notifyId, const std::string& node, const std::string& comment,
               const std::string& history) {
  RulePtr r(new (std::nothrow) KorvDlimRule);
  if (!r) return E_NOMEMORY;
  r->notifyId = notifyId;
  r->node = node;
  r->comment = comment;
  r->history = history;
  if (int rc = AddRule(d, r.get())) return rc;
  // Ownership is given up only after AddRule has stored the pointer; on the error return above, r
  // still frees the rule.
  r.release();
  return E_OK;
}

// Node rules of the older layout (section NodeDialLimit).
int ReadOldNodeRules(RuleData& d) {
  const QU_INI* doc = d.doc.get();
  // AllId becomes one rule with the pattern "*" and the section's common Date as its history.
  // Unlike an empty node list, "*" does not apply to a request that carries no node name.
  if (OldInt(doc, kNodeSection, "AllId", 0) != 0) return AddNewRule(d, "", "*", "", OldText(doc, kNodeSection, "Date"));
  const int count = std::min(OldInt(doc, kNodeSection, "Count", 0), kMaxOldEntries);
  for (int i = 0; i < count; ++i) {
    const std::string key = "Entry" + std::to_string(i);
    const char* entry = QU_Ini_GetValueEx(doc, kNodeSection, key.c_str());
    if (!entry) continue;
    std::unique_ptr<QU_CSV, decltype(&std::free)> csv(QU_Csv_Create(entry, ','), &std::free);
    if (!csv) return E_NOMEMORY;
    std::string node;
    if (NextText(csv.get(), node) != E_OK || Trim(node).empty()) continue;
    node = std::string(Trim(node));
    // In this layout a node's history is stored under a key that is the node name itself.
    if (int rc = AddNewRule(d, "", node, "", OldText(doc, kNodeSection, node.c_str()))) return rc;
  }
  return E_OK;
}

// The layout written before rules had their own conditions: one global
// method and lists of notification IDs and nodes.
int ReadOldLayout(RuleData& d) {
  // Turns the old method into rules: 1, also assumed when the key is absent, gives no rules; 2
  // gives one rule without restrictions; 3 limits by notification ID, by node, or both. Unusable
  // values fall back to defaults or skip their entry, where the new layout would fail the load.
  const QU_INI* doc = d.doc.get();
  const int second = OldInt(doc, kSection, "Second", kDefaultSecond);
  d.second = CheckSecond(second) == E_OK ? second : kDefaultSecond;
  d.count = 1;
  d.meth = 0;
  const int method = OldInt(doc, kSection, "Method", 1);
  const int limitId = OldInt(doc, kSection, "LimitID", 1);
  const bool allId = OldInt(doc, kSection, "AllId", 0) != 0;
  const bool limitNode = OldInt(doc, kSection, "LimitNode", 0) != 0;
  const std::string date = OldText(doc, kSection, "Date");

  if (method == 1) return E_OK;
  if (method == 2) return AddNewRule(d, "", "", "", date);
  // With method 3, a LimitID of 0 leaves out the ID part even if AllId is set.
  if (method != 3 || limitId != 0) {
    if (method == 3 && allId) {
      // The full range matches requests that carry a notification ID from 0 to 9999. An empty list
      // would also match requests without one.
      if (int rc = AddNewRule(d, "0000-9999", "", "", date)) return rc;
    } else if (limitId != 0) {
      const int count = std::min(OldInt(doc, kSection, "Count", 0), kMaxOldEntries);
      for (int i = 0; i < count; ++i) {
        const std::string key = "Entry" + std::to_string(i);
        const char* entry = QU_Ini_GetValueEx(doc, kSection, key.c_str());
        if (!entry) continue;
        std::unique_ptr<QU_CSV, decltype(&std::free)> csv(QU_Csv_Create(entry, ','), &std::free);
        if (!csv) return E_NOMEMORY;
        int from = -1, to = -1;
        if (NextOptionalInt(csv.get(), 0, kMaxLimitId, &from) != E_OK) continue;
        if (NextOptionalInt(csv.get(), 0, kMaxLimitId, &to) != E_OK) continue;
        std::string comment;
        // The third field is passed over; the comment is the fourth.
        QU_Csv_SkipField(csv.get());
        if (NextText(csv.get(), comment) != E_OK) comment.clear();
        // The text serves both as the rule's ID list and as the key of its history. From 1 and to
        // 5 give "0001-0005"; a single bound of 3 gives "0003". Both bounds are at most 9999, so
        // nine characters plus the terminator are the most it needs.
        char id[16];
        if (from >= 0 && to >= 0)
          std::snprintf(id, sizeof id, "%04d-%04d", from, to);
        else if (from >= 0 || to >= 0)
          std::snprintf(id, sizeof id, "%04d", from >= 0 ? from : to);
        else
          continue;
        if (int rc = AddNewRule(d, id, "", comment, OldText(doc, kSection, id))) return rc;
      }
    }
  }
  // Node limits stand beside the ID limits; they are kept whatever the ID part was.
  if (method == 3 && limitNode) return ReadOldNodeRules(d);
  return E_OK;
}

// The conditions are checked before any rule is read. An absent key takes a default, but one that
// is present and unreadable or out of range fails the load.
int ReadNewLayout(RuleData& d) {
  QU_INI* doc = d.doc.get();
  int v = 0;
  int rc = QU_Ini_GetIntEx(doc, kSection, "CondSecond", &v);
  // The comma joins both assignments under the if: the absent key's value is filled in and the
  // error is cleared together.
  if (rc == E_NOT_FOUND) v = kLoadedSecondWhenAbsent, rc = E_OK;
  if (rc || (rc = CheckSecond(v))) return rc;
  d.second = v;
  rc = QU_Ini_GetIntEx(doc, kSection, "CondCount", &v);
  if (rc == E_NOT_FOUND) v = kDefaultCount, rc = E_OK;
  if (rc || (rc = CheckCount(v))) return rc;
  d.count = v;
  rc = QU_Ini_GetIntEx(doc, kSection, "CondMethod", &v);
  if (rc == E_NOT_FOUND) v = kDefaultMeth, rc = E_OK;
  if (rc || (rc = CheckMeth(v))) return rc;
  d.meth = v;

  // Collect the rule keys first: adding rules does not touch the document,
  // but the key enumeration must not be disturbed by lookups in between.
  std::vector<std::string> keys;
  if (QU_Ini_SelectSection(doc, kSection) == E_OK) {
    char name[1024];
    // A key name longer than the buffer is skipped, but the enumeration goes on, so one odd key
    // does not hide the entries after it.
    for (int r = QU_Ini_FirstKey(doc, name, sizeof name); r == E_OK || r == E_BUF_NOT_ENOUGH;
         r = QU_Ini_NextKey(doc, name, sizeof name)) {
      if (r == E_OK && QU_StartsWith(name, "Entry") == 1) keys.emplace_back(name);
    }
  }
  for (const auto& key : keys) {
    const char* text = QU_Ini_GetValueEx(doc, kSection, key.c_str());
    if (!text) continue;
    RulePtr rule(new (std::nothrow) KorvDlimRule);
    if (!rule) return E_NOMEMORY;
    if (int prc = ParseRuleText(text, *rule)) return prc;
    // The history is looked up by the ID inside the rule text, not by the number in the key name;
    // RuleText and SaveLocked write both from the same ID.
    const std::string hkey = "History" + std::to_string(rule->lid);
    if (const char* h = QU_Ini_GetValueEx(doc, kSection, hkey.c_str())) rule->history = h;
    // Two entries with the same limit ID mean a damaged file, so the duplicate is reported as bad
    // data and not as a caller's mistake.
    if (int arc = AddRule(d, rule.get())) return arc == E_INVALID_ARGS ? E_BAD_DATA : arc;
    rule.release();
  }
  return E_OK;
}

// Loads the file into d (the caller holds the mutex). d is reset first.
int LoadLocked(RuleData& d, const char* path) {
  // Resetting first means that a missing file, a missing section and the early error returns below
  // all leave an empty rule list with default conditions.
  d.rules.clear();
  d.second = kDefaultSecond;
  d.count = kDefaultCount;
  d.meth = kDefaultMeth;
  if (!d.doc) {
    d.doc.reset(QU_Ini_Create());
    if (!d.doc) return E_NOMEMORY;
  } else if (int rc = QU_Ini_Clear(d.doc.get())) {
    return rc;
  }
  int rc = QU_Ini_LoadFromFile(d.doc.get(), path);
  if (rc == E_FILE_NOT_FOUND) return E_OK;
  if (rc) return rc;
  if (QU_Ini_SelectSection(d.doc.get(), kSection) != E_OK) return E_OK;

  // Files without a Version key are read as the old layout and any non-zero version as the new
  // one. SaveLocked writes 1, which is what converts an old file.
  int version = 0;
  rc = QU_Ini_GetIntEx(d.doc.get(), kSection, "Version", &version);
  if (rc == E_NOT_FOUND) version = 0, rc = E_OK;
  if (rc == E_OK) rc = version != 0 ? ReadNewLayout(d) : ReadOldLayout(d);
  // A load that fails halfway must not leave some of the rules behind, since a later save would
  // then write the partial set.
  if (rc) {
    d.rules.clear();
    d.second = kDefaultSecond;
    d.count = kDefaultCount;
    d.meth = kDefaultMeth;
    return rc;
  }
  SortRules(d);
  return E_OK;
}

// ---- writing the file --------------------------------------------------------

std::string RuleText(const KorvDlimRule& r) {
  // The texts may contain the separator themselves, as the flag list "1,3" does, so they are
  // quoted to remain one field.
  auto quoted = [](const std::string& v) {
    std::string out;
    QU_STR* s = QU_Str_Create(64);
    if (!s) throw std::bad_alloc();
    QU_Csv_Quote(v.c_str(), ',', s);
    out = QU_Str_GetString(s);
    QU_Str_Free(s);
    return out;
  };
  std::vector<std::string> ap;
  for (int k = 0; k < KORV_DLIM_AP_COUNT; ++k)
    if (r.ap[k]) ap.push_back(std::to_string(k + 1));
  // An empty Ap field would read back as "all kinds"; "0" names none.
  std::string apText = ap.empty() ? "0" : JoinList(ap);

  std::string t = std::to_string(r.lid);
  t += ',' + quoted(r.comment);
  t += ',' + (r.second > 0 ? std::to_string(r.second) : std::string());
  t += ',' + (r.count > 0 ? std::to_string(r.count) : std::string());
  t += ',' + (r.meth >= 0 ? std::to_string(r.meth) : std::string());
  t += ',' + quoted(r.nid);
  t += ',' + quoted(r.notifyId);
  t += ',' + quoted(apText);
  t += ',' + quoted(r.node);
  return t;
}

// Writes the rules into the set's document and the document to the file
// (the caller holds the mutex).
int SaveLocked(RuleData& d, const char* path, bool merge) {
  // The current file goes into a separate RuleData, so the edited rules and conditions in d are
  // not overwritten. If this load fails, nothing has been changed yet.
  RuleData fresh;
  if (merge) {
    if (int rc = LoadLocked(fresh, path)) return rc;
  }
  if (!d.doc) {
    d.doc.reset(QU_Ini_Create());
    if (!d.doc) return E_NOMEMORY;
  }
  QU_INI* doc = d.doc.get();
  // Removing both sections first drops the entries and histories of deleted rules as well as the
  // keys of the old layout. Other sections of the document are left in place.
  QU_Ini_DeleteSection(doc, kSection);
  QU_Ini_DeleteSection(doc, kNodeSection);
  int rc = QU_Ini_SetIntEx(doc, kSection, "Version", 1);
  if (!rc) rc = QU_Ini_SetIntEx(doc, kSection, "CondSecond", d.second);
  if (!rc) rc = QU_Ini_SetIntEx(doc, kSection, "CondCount", d.count);
  if (!rc) rc = QU_Ini_SetIntEx(doc, kSection, "CondMethod", d.meth);
  if (rc) return rc;

  std::vector<std::string> histories;
  histories.reserve(d.rules.size());
  for (auto& r : d.rules) {
    if (r->lid == -1) {
      int lid = 0;
      if (int lrc = LowestFreeId(d, &lid)) return lrc;
      r->lid = lid;
    }
    std::string history = r->history;
    if (merge) {
      // Rules are paired with the file by limit ID. A rule the file does not hold gets an empty
      // history, even if it has one in memory.
      const KorvDlimRule* stored = FindRule(fresh, r->lid);
      history = stored && !r->updated ? stored->history : std::string();
    }
    const std::string id = std::to_string(r->lid);
    std::string text;
    try {
      text = RuleText(*r);
    } catch (const std::bad_alloc&) {
      return E_NOMEMORY;
    }
    if (int src = QU_Ini_SetValueEx(doc, kSection, ("Entry" + id).c_str(), text.c_str())) return src;
    if (!history.empty()) {
      if (int src = QU_Ini_SetValueEx(doc, kSection, ("History" + id).c_str(), history.c_str())) return src;
    }
    histories.push_back(std::move(history));
  }
  if (int src = QU_Ini_SaveToFile(doc, path)) return src;
  // The new histories and the cleared marks reach the rules only after the file has been written.
  // If saving fails, the rules keep their marks, and a second merging save still drops those
  // histories.
  for (size_t i = 0; i < d.rules.size(); ++i) {
    d.rules[i]->history = std::move(histories[i]);
    d.rules[i]->updated = false;
  }
  return E_OK;
}

// Holds the set's mutex for a scope.
class Locked {
 public:
  // Waits for the mutex on construction. Callers must test Result before touching the file,
  // because a failed lock does not throw; the destructor unlocks only what was really locked.
  explicit Locked(QU_MTX* m) : m_(m), rc_(QU_Mtx_Lock(m, 0xFFFFFFFFu)) {}
  ~Locked() {
    if (rc_ == E_OK) QU_Mtx_Unlock(m_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  int Result() const { return rc_; }

 private:
  QU_MTX* m_;
  int rc_;
};

// ---- check -------------------------------------------------------------------------

bool AnyMatch(const std::vector<std::string>& texts, const std::vector<std::string>& patterns) {
  for (const auto& t : texts)
    for (const auto& p : patterns)
      if (QU_Mb_MatchWildcard(t.c_str(), QU_CODE_UTF8, p.c_str()) == 1) return true;
  return false;
}

// Whether the notification ID lies in one of the list's items.
int NotifyIdMatches(const std::vector<std::string>& items, int id, bool* match) {
  *match = false;
  // The loop continues after a match on purpose of reporting: a malformed item later in the list
  // still yields an error. "0001-0005" matches 3, "0003" is a range of one, and a reversed range
  // such as "0005-0001" matches nothing.
  for (const auto& item : items) {
    const size_t dash = item.find('-');
    int lo = 0, hi = 0;
    if (dash == std::string::npos) {
      if (ParseNumber(item, 0, kMaxLimitId, &lo) != E_OK) return E_BAD_ENV;
      hi = lo;
    } else if (ParseNumber(std::string_view(item).substr(0, dash), 0, kMaxLimitId, &lo) != E_OK ||
               ParseNumber(std::string_view(item).substr(dash + 1), 0, kMaxLimitId, &hi) != E_OK) {
      return E_BAD_ENV;
    }
    if (id >= lo && id <= hi) *match = true;
  }
  return E_OK;
}

// One call's arguments after parsing. hasNotifyId separates "no ID given" from the valid ID 0.
struct Request {
  std::vector<std::string> nids;
  bool hasNotifyId = false;
  int notifyId = 0;
  std::string node;
  int kind = 0;
};

// The conditions are joined by "and": each non-empty list must match, and a request lacking that
// property fails it. The kind flag comes last, so a malformed ID list is reported even for a kind
// the rule does not cover, provided the net items match.
int RuleApplies(const KorvDlimRule& r, const Request& q, bool* applies) {
  *applies = false;
  const auto patterns = SplitList(r.nid);
  if (!patterns.empty() && (q.nids.empty() || !AnyMatch(q.nids, patterns))) return E_OK;
  const auto ids = SplitList(r.notifyId);
  if (!ids.empty()) {
    if (!q.hasNotifyId) return E_OK;
    bool match = false;
    if (int rc = NotifyIdMatches(ids, q.notifyId, &match)) return rc;
    if (!match) return E_OK;
  }
  const auto nodes = SplitList(r.node);
  if (!nodes.empty() && (q.node.empty() || !AnyMatch({q.node}, nodes))) return E_OK;
  *applies = r.ap[q.kind - 1] != 0;
  return E_OK;
}

// Prunes the rule's history to the window and records this attempt as the
// method says; true when the rule limits the notification.
bool CountAttempt(KorvDlimRule& r, const RuleData& set, time_t now) {
  // The rule's own condition wins over the set's, separately for each of the three, so a rule can
  // override just the count and inherit the rest.
  const int window = r.second > 0 ? r.second : set.second;
  const int count = r.count > 0 ? r.count : set.count;
  const int meth = r.meth >= 0 ? r.meth : set.meth;
  const std::string nowStamp = Stamp(now);
  const std::string oldest = Stamp(now - window);
  std::vector<std::string> stamps;
  // Both ends count. With a window of 2 and a current time ending in 120010, stamps from 120008 to
  // 120010 are kept. Malformed and future stamps are dropped along with the old ones.
  for (auto& s : SplitList(r.history))
    if (IsStamp(s) && s >= oldest && s <= nowStamp) stamps.push_back(std::move(s));
  std::sort(stamps.begin(), stamps.end());
  // The limit is reached when the stamps already present equal the count, this attempt not
  // included. With count 2, the first two notifications in the window pass and the third is
  // limited.
  const bool limits = static_cast<int>(stamps.size()) >= count;
  if (!limits) {
    stamps.push_back(nowStamp);
  } else if (meth == 1) {
    // At least one stamp exists here because count is never below 1. Swapping the oldest for the
    // current time keeps the number of stamps the same but moves the window's end forward.
    stamps.erase(stamps.begin());
    stamps.push_back(nowStamp);
  }
  r.history = JoinList(stamps);
  return limits;
}

KorvDlimRule* GetRule(KorvDlimRule* r) { return ValidRule(r) ? r : nullptr; }

// Shared by the text setters, which pass the field to change as a member pointer. Null is an
// error, so a text is cleared with "". The updated mark is not set here; a caller who wants the
// history dropped must call Korv_DlimRule_Update.
int SetText(KorvDlimRule* r, std::string KorvDlimRule::*field, const char* text) {
  if (!r || !text) return E_NULL_ARGS;
  if (!ValidRule(r)) return E_INVALID_ARGS;
  if (HasLineBreak(text)) return E_INVALID_ARGS;
  try {
    r->*field = text;
  } catch (const std::bad_alloc&) {
    return E_NOMEMORY;
  }
  return E_OK;
}

}  // namespace

extern "C" {

KorvDlim* Korv_Dlim_Create(void) {
  std::unique_ptr<KorvDlim> set(new (std::nothrow) KorvDlim);
  if (!set) return nullptr;
  set->data.doc.reset(QU_Ini_Create());
  if (!set->data.doc) return nullptr;
  QU_MTX* m = nullptr;
  if (QU_Mtx_Create(KORV_DLIM_MUTEX_NAME, &m) != E_OK) return nullptr;
  // The mutex is only created here, not held; the load, save and check calls lock it for their own
  // duration.
  set->mutex.reset(m);
  return set.release();
}

void Korv_Dlim_Free(KorvDlim* set) {
  if (!ValidSet(set)) return;
  set->mark = kDeadMark;
  delete set;
}

int Korv_Dlim_Clear(KorvDlim* set) {
  if (!set) return E_NULL_ARGS;
  if (!ValidSet(set)) return E_INVALID_ARGS;
  set->data.rules.clear();
  return E_OK;
}

int Korv_Dlim_SetCondSecond(KorvDlim* set, int seconds) {
  if (!set) return E_NULL_ARGS;
  if (!ValidSet(set)) return E_INVALID_ARGS;
  if (int rc = CheckSecond(seconds)) return rc;
  set->data.second = seconds;
  return E_OK;
}
int Korv_Dlim_GetCondSecond(const KorvDlim* set) { return ValidSet(set) ? set->data.second : -1; }

int Korv_Dlim_SetCondCount(KorvDlim* set, int count) {
  if (!set) return E_NULL_ARGS;
  if (!ValidSet(set)) return E_INVALID_ARGS;
  if (int rc = CheckCount(count)) return rc;
  set->data.count = count;
  return E_OK;
}
int Korv_Dlim_GetCondCount(const KorvDlim* set) { return ValidSet(set) ? set->data.count : -1; }

int Korv_Dlim_SetMeth(KorvDlim* set, int method) {
  if (!set) return E_NULL_ARGS;
  if (!ValidSet(set)) return E_INVALID_ARGS;
  if (int rc = CheckMeth(method)) return rc;
  set->data.meth = method;
  return E_OK;
}
int Korv_Dlim_GetMeth(const KorvDlim* set) { return ValidSet(set) ? set->data.meth : -1; }

int Korv_Dlim_Add_Rule(KorvDlim* set, KorvDlimRule* rule) {
  if (!set || !rule) return E_NULL_ARGS;
  if (!ValidSet(set) || !ValidRule(rule)) return E_INVALID_ARGS;
  // On success the set owns the rule and the caller must not free it. The rule then has its final
  // limit ID, which Korv_DlimRule_GetLid returns.
  return Report(AddRule(set->data, rule));
}

int Korv_Dlim_Set_Rule(KorvDlim* set, KorvDlimRule* rule) {
  if (!set || !rule) return E_NULL_ARGS;
  if (!ValidSet(set) || !ValidRule(rule)) return E_INVALID_ARGS;
  if (rule->lid == -1) return Report(AddRule(set->data, rule));
  for (auto& r : set->data.rules) {
    if (r->lid == rule->lid) {
      // When the caller edited the set's own object in place, resetting to the same pointer would
      // free the rule and leave the set with a dangling one.
      if (r.get() != rule) r.reset(rule);
      return E_OK;
    }
  }
  return E_NOT_FOUND;
}

int Korv_Dlim_Get_RuleByLID(const KorvDlim* set, int limitId, KorvDlimRule** rule) {
  if (!set || !rule) return E_NULL_ARGS;
  *rule = nullptr;
  if (!ValidSet(set)) return E_INVALID_ARGS;
  *rule = FindRule(set->data, limitId);
  return *rule ? E_OK : E_NOT_FOUND;
}

int Korv_Dlim_Get_RuleByEntry(const KorvDlim* set, int index, KorvDlimRule** rule) {
  if (!set || !rule) return E_NULL_ARGS;
  *rule = nullptr;
  if (!ValidSet(set)) return E_INVALID_ARGS;
  if (index < 0 || static_cast<size_t>(index) >= set->data.rules.size()) return E_INVALID_ARGS;
  *rule = set->data.rules[static_cast<size_t>(index)].get();
  return E_OK;
}

int Korv_Dlim_Delete_Rule(KorvDlim* set, int limitId) {
  if (!set) return E_NULL_ARGS;
  if (!ValidSet(set)) return E_INVALID_ARGS;
  auto& rules = set->data.rules;
  auto it = std::find_if(rules.begin(), rules.end(), [&](const RulePtr& r) { return r->lid == limitId; });
  if (it == rules.end()) return E_NOT_FOUND;
  rules.erase(it);
  return E_OK;
}

int Korv_Dlim_Get_Rule_Count(const KorvDlim* set) {
  // A bad handle gives 0 here, not -1, so a loop up to the count simply does not run.
  return ValidSet(set) ? static_cast<int>(set->data.rules.size()) : 0;
}

int Korv_Dlim_LoadFromSystem(KorvDlim* set, const char* path) {
  if (!set || !path) return E_NULL_ARGS;
  if (!ValidSet(set)) return E_INVALID_ARGS;
  Locked lock(set->mutex.get());
  if (lock.Result()) return Report(lock.Result());
  try {
    return Report(LoadLocked(set->data, path));
  } catch (const std::bad_alloc&) {
    return E_NOMEMORY;
  }
}

int Korv_Dlim_SaveToSystem(KorvDlim* set, const char* path, int merge) {
  if (!set || !path) return E_NULL_ARGS;
  if (!ValidSet(set)) return E_INVALID_ARGS;
  Locked lock(set->mutex.get());
  if (lock.Result()) return Report(lock.Result());
  try {
    return Report(SaveLocked(set->data, path, merge != 0));
  } catch (const std::bad_alloc&) {
    return E_NOMEMORY;
  }
}

KorvDlimRule* Korv_DlimRule_Create(void) { return new (std::nothrow) KorvDlimRule; }

void Korv_DlimRule_Free(KorvDlimRule* rule) {
  // For rules the caller still owns. One that has been added to a set is freed by the set.
  if (ValidRule(rule)) RuleDeleter()(rule);
}

int Korv_DlimRule_GetLid(const KorvDlimRule* rule) { return ValidRule(rule) ? rule->lid : -1; }

const char* Korv_DlimRule_GetComment(const KorvDlimRule* rule) {
  return ValidRule(rule) ? rule->comment.c_str() : nullptr;
}
const char* Korv_DlimRule_GetNid(const KorvDlimRule* rule) { return ValidRule(rule) ? rule->nid.c_str() : nullptr; }
const char* Korv_DlimRule_GetNotifyID(const KorvDlimRule* rule) {
  return ValidRule(rule) ? rule->notifyId.c_str() : nullptr;
}
const char* Korv_DlimRule_GetNode(const KorvDlimRule* rule) { return ValidRule(rule) ? rule->node.c_str() : nullptr; }
const char* Korv_DlimRule_GetHistory(const KorvDlimRule* rule) {
  return ValidRule(rule) ? rule->history.c_str() : nullptr;
}

int Korv_DlimRule_SetComment(KorvDlimRule* rule, const char* text) {
  return SetText(rule, &KorvDlimRule::comment, text);
}
int Korv_DlimRule_SetNid(KorvDlimRule* rule, const char* text) { return SetText(rule, &KorvDlimRule::nid, text); }
int Korv_DlimRule_SetNotifyID(KorvDlimRule* rule, const char* text) {
  return SetText(rule, &KorvDlimRule::notifyId, text);
}
int Korv_DlimRule_SetNode(KorvDlimRule* rule, const char* text) { return SetText(rule, &KorvDlimRule::node, text); }
int Korv_DlimRule_SetHistory(KorvDlimRule* rule, const char* text) {
  return SetText(rule, &KorvDlimRule::history, text);
}

int Korv_DlimRule_SetCondSecond(KorvDlimRule* rule, int seconds) {
  if (!rule) return E_NULL_ARGS;
  if (!GetRule(rule)) return E_INVALID_ARGS;
  if (int rc = CheckSecond(seconds)) return rc;
  rule->second = seconds;
  return E_OK;
}
int Korv_DlimRule_GetCondSecond(const KorvDlimRule* rule) { return ValidRule(rule) ? rule->second : -1; }

int Korv_DlimRule_SetCondCount(KorvDlimRule* rule, int count) {
  if (!rule) return E_NULL_ARGS;
  if (!GetRule(rule)) return E_INVALID_ARGS;
  if (int rc = CheckCount(count)) return rc;
  rule->count = count;
  return E_OK;
}
int Korv_DlimRule_GetCondCount(const KorvDlimRule* rule) { return ValidRule(rule) ? rule->count : -1; }

int Korv_DlimRule_SetMeth(KorvDlimRule* rule, int method) {
  if (!rule) return E_NULL_ARGS;
  if (!GetRule(rule)) return E_INVALID_ARGS;
  if (int rc = CheckMeth(method)) return rc;
  rule->meth = method;
  return E_OK;
}
int Korv_DlimRule_GetMeth(const KorvDlimRule* rule) { return ValidRule(rule) ? rule->meth : -1; }

int Korv_DlimRule_GetAp(const KorvDlimRule* rule, int32_t ap[KORV_DLIM_AP_COUNT]) {
  if (!rule || !ap) return E_NULL_ARGS;
  if (!ValidRule(rule)) return E_INVALID_ARGS;
  // The size is taken from the field because the parameter is a plain pointer despite its array
  // notation.
  std::memcpy(ap, rule->ap, sizeof rule->ap);
  return E_OK;
}

int Korv_DlimRule_SetAp(KorvDlimRule* rule, const int32_t ap[KORV_DLIM_AP_COUNT]) {
  if (!rule || !ap) return E_NULL_ARGS;
  if (!ValidRule(rule)) return E_INVALID_ARGS;
  // Values are stored as given and tested against zero, so 5 acts like 1; after a save and a load
  // it reads back as 1.
  std::memcpy(rule->ap, ap, sizeof rule->ap);
  return E_OK;
}

int Korv_DlimRule_DisableCond(KorvDlimRule* rule) {
  if (!rule) return E_NULL_ARGS;
  if (!ValidRule(rule)) return E_INVALID_ARGS;
  rule->second = rule->count = rule->meth = -1;
  return E_OK;
}

int Korv_DlimRule_Update(KorvDlimRule* rule) {
  if (!rule) return E_NULL_ARGS;
  if (!ValidRule(rule)) return E_INVALID_ARGS;
  // Has an effect only in a merging save; a plain save writes the history the rule holds in
  // memory.
  rule->updated = true;
  return E_OK;
}

int Korv_Dlim_Check(const char* path, const char* nidList, const char* notifyId, int kind, const char* node,
                    char** result) {
  if (!path || !result) return E_NULL_ARGS;
  *result = nullptr;
  if (kind < 1 || kind > KORV_DLIM_AP_COUNT) return E_INVALID_ARGS;
  try {
    Request q;
    q.kind = kind;
    if (nidList) q.nids = SplitList(nidList);
    if (notifyId && !Trim(notifyId).empty()) {
      // "0003" becomes 3. IDs above 9999 are accepted but match no list item, so they meet only
      // rules without an ID list. A number too large for int counts as bad data.
      if (int rc = ParseNumber(notifyId, 0, 0x7FFFFFFF, &q.notifyId))
        return Report(rc == E_OUT_OF_RANGE ? E_BAD_DATA : rc);
      q.hasNotifyId = true;
    }
    if (node) q.node = std::string(Trim(node));

    // Most checks meet no rule that applies (no file, or no rule for this
    // request): they change nothing, and need not wait for the mutex that
    // every check of the machine passes. The file is only ever replaced
    // whole, so a read without the mutex sees one state of it.
    {
      RuleData peek;
      bool any = false;
      int rc = LoadLocked(peek, path);
      // Stops at the first rule that applies or fails. An error is not returned from here: the
      // locked pass below repeats the load and the tests and reports what it finds.
      for (size_t i = 0; rc == E_OK && !any && i < peek.rules.size(); ++i) rc = RuleApplies(*peek.rules[i], q, &any);
      if (rc == E_OK && !any) return 0;
    }

    std::unique_ptr<KorvDlim, decltype(&Korv_Dlim_Free)> set(Korv_Dlim_Create(), &Korv_Dlim_Free);
    if (!set) return E_NOMEMORY;
    // Declared after the set, so it is destroyed first and unlocks the mutex before the set frees
    // it.
    Locked lock(set->mutex.get());
    if (lock.Result()) return Report(lock.Result());
    // The time is taken under the mutex: a check that waited must not see
    // the stamps of the checks before it as lying in its future.
    const time_t now = std::time(nullptr);
    if (int rc = LoadLocked(set->data, path)) return Report(rc);

    int firstError = E_OK;
    bool anyApplied = false;
    std::vector<std::string> limiting;
    for (auto& r : set->data.rules) {
      bool applies = false;
      if (int rc = RuleApplies(*r, q, &applies)) {
        // One malformed rule does not stop the others from being counted and saved. The first
        // error is kept and returned at the end, even if some rule limited the notification.
        if (!firstError) firstError = rc;
        continue;
      }
      if (!applies) continue;
      anyApplied = true;
      // There is no early exit at the first limiting rule. The result must name every one, and an
      // applicable rule that is not exhausted records the attempt even when another rule limits
      // it.
      if (CountAttempt(*r, set->data, now)) limiting.push_back(std::to_string(r->lid));
    }
    if (anyApplied) {
      // Saved without merging: the set was loaded under this same lock, and a merge would replace
      // the histories just computed with the older ones in the file.
      if (int rc = SaveLocked(set->data, path, false); rc && !firstError) firstError = rc;
    }
    if (firstError) return Report(firstError);
    if (limiting.empty()) return 0;
    const std::string ids = JoinList(limiting);
    *result = static_cast<char*>(std::malloc(ids.size() + 1));
    if (!*result) return E_NOMEMORY;
    std::memcpy(*result, ids.c_str(), ids.size() + 1);
    return 1;
  } catch (const std::bad_alloc&) {
    return E_NOMEMORY;
  }
}

void Korv_Dlim_Free_CheckResult(char* result) { std::free(result); }

}  // extern "C"
