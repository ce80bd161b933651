// Reading network groups, networks and their notification items from a
// network group JSON file into a context.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "internal.h"
#include "korvuser.h"
#include "netdat.h"
#include "jsontext.h"
#include "korv/codec.h"

namespace korv::exim {

namespace {

using json::TypeNumber;

// 64 << 20 is 67108864 bytes. ReadImportFile takes a file of exactly this size and refuses one
// that is a byte longer.
constexpr size_t kMaxImportFile = 64u << 20;

// Folds case one byte at a time, which is enough for the ASCII names in the tables; texts of
// different length are unequal at once. The casts to unsigned char are needed because std::tolower
// is undefined for the negative values that bytes of UTF-8 text have where char is signed.
bool EqNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// One row of a value table: the text the JSON may give and the number stored for it. Pick searches
// the rows in order and takes the first match; Item and the buzzer part of Lamp loop over their
// tables themselves.
struct Name {
  const char* name;
  int32_t value;
};

// The stored sizes of the records' key tables, one for every writer and reader.
size_t NetSize(const char* key) { return kNetKeyTable.SizeOf(key); }
size_t GroupSize(const char* key) { return kNetGroupKeyTable.SizeOf(key); }
size_t UserSize(const char* key) { return kUserKeyTable.SizeOf(key); }

// The value readers over one parsed tree. `err` is the value the last reader
// looked at; a refusal leaves it on the refused value for the reason text.
class Reader {
 public:
  // A null list becomes "", for which SelectGroup selects nothing: the groups are then skipped and
  // the reading still succeeds. The tree is held by reference, so doc must outlive the reader, and
  // Missing adds nodes to it.
  Reader(EximContext* ctx, json::Parsed& doc, const char* list) : ctx_(ctx), doc_(doc), list_(list ? list : "") {}

  // Null after a lookup means that the key was absent. Loops over array elements set this
  // themselves before testing an element, because Find looks up named members only.
  const cJSON* err = nullptr;
  // Counts the groups read to their end; a group left out by the list is not counted.
  int loadedGroups = 0;
  // Set when "NetGroups" is absent, so that the caller can tell this from a refused value and give
  // a reason of its own.
  bool noGroups = false;

  int32_t Groups();

 private:
  // ---- value readers ----
  const cJSON* Find(const cJSON* obj, const char* key) {
    // Cleared first, so that an absent key does not leave the value of the previous read behind;
    // Missing relies on this. cJSON_GetObjectItem ignores the case of the key, so "gid" is found
    // as "GID" too.
    err = nullptr;
    const cJSON* m = cJSON_GetObjectItem(obj, key);
    if (m) err = m;
    return m;
  }
  // A required member that is missing: a null member in its place, at the
  // object's own position, becomes the refused value.
  void Missing(cJSON* obj, const char* key) {
    // With err set, the key was found and its value refused, so there is nothing to add. A caller
    // may therefore call this without telling "absent" from "refused", as the frame loop in
    // Desktop does.
    if (err) return;
    cJSON* n = cJSON_CreateNull();
    if (!n) return;
    // The tree takes ownership of the node here. Being a named member of obj is what lets the
    // caller ask json::PathOf for the path of a key the file does not contain.
    cJSON_AddItemToObject(obj, key, n);
    auto it = doc_.begins.find(obj);
    // The node has no place in the text, so it borrows the one of its object; the line reported is
    // then where that object begins.
    doc_.begins[n] = it != doc_.begins.end() ? it->second : 0;
    err = n;
  }
  // The fraction is cut off toward zero before the range is tested: for 1..30, 30.9 is stored as
  // 30, while 0.9 becomes 0 and is refused with 1015. An absent key gives def without a range
  // test, so a caller can pass 0 with a range starting at 1 to notice that the key was not given.
  int32_t Number(const cJSON* obj, const char* key, int64_t min, int64_t max, int32_t def, int32_t& out) {
    const cJSON* m = Find(obj, key);
    if (!m) {
      if (!keep_) out = def;
      return 0;
    }
    if (!cJSON_IsNumber(m)) {
      Debug("'%s' must be an number.(type:%d)", key, TypeNumber(m));
      return 1017;
    }
    const double t = std::trunc(m->valuedouble);
    // Written as "not inside" rather than "outside" so that a NaN, which fails both comparisons,
    // is refused as well. The cast to int32_t below is defined only because the value is known to
    // lie within the bounds.
    if (!(t >= static_cast<double>(min) && t <= static_cast<double>(max))) {
      Debug("'%s' value out of range.", key);
      return 1015;
    }
    out = static_cast<int32_t>(t);
    return 0;
  }
  // Takes the JSON literals true and false; 1, 0 or "true" in quotes are refused with 1017.
  int32_t Bool(const cJSON* obj, const char* key, int32_t def, int32_t& out) {
    const cJSON* m = Find(obj, key);
    if (!m) {
      if (!keep_) out = def;
      return 0;
    }
    if (!cJSON_IsBool(m)) {
      Debug("'%s' must be an boolean.(type:%d)", key, TypeNumber(m));
      return 1017;
    }
    out = cJSON_IsTrue(m) ? 1 : 0;
    return 0;
  }
  // A string value (the data files hold every character); the text ends
  // before its first line break.
  int32_t Text(const cJSON* obj, const char* key, const std::string& def, size_t limit, std::string& out,
               bool* present = nullptr) {
    const cJSON* m = Find(obj, key);
    // Set before the value is checked. Callers need it because an empty result can mean either
    // that the key is absent or that "" was given.
    if (present) *present = m != nullptr;
    if (!m) {
      if (!keep_) out = def;
      return 0;
    }
    if (!cJSON_IsString(m)) {
      Debug("'%s' must be an string.(type:%d)", key, TypeNumber(m));
      return 1017;
    }
    std::string v = m->valuestring ? m->valuestring : "";
    if (auto p = v.find_first_of("\r\n"); p != std::string::npos) v.resize(p);
    // The cut at the line break comes first, so text behind it does not count toward the limit. A
    // limit of 0 turns the test off. What is compared is StoredSize, not the length of the UTF-8
    // text held in v. On a refusal `out` keeps its old content.
    if (limit && StoredSize(v) > limit) {
      Debug("'%s' value too long.", key);
      // This reason names both sizes. Korv_Exim_LoadNetworkGrpFromJson adds its general reason
      // only when none is set yet, so this more exact one is kept.
      Reason(ctx_, "インポートするファイル中の'%s'の値が長すぎます(%zuバイトまで、%zuバイトあります)。",
             json::PathOf(doc_.root.get(), m).c_str(), limit, StoredSize(v));
      return 1002;
    }
    out = std::move(v);
    return 0;
  }
  // A string value that must be given and not be empty.
  int32_t RequiredText(cJSON* obj, const char* key, size_t limit, std::string& out) {
    bool present = false;
    if (int32_t rc = Text(obj, key, "", limit, out, &present)) return rc;
    // Empty here covers an absent key, a given "" and a value that begins with a line break, since
    // Text cuts "\nabc" to "". Only the absent key needs Missing; otherwise err already points at
    // the member.
    if (out.empty()) {
      if (!present) Missing(obj, key);
      Debug("'%s' must be specified.", key);
      return 1017;
    }
    return 0;
  }
  // A name of the table (any case); absent gives the default, anything else
  // (also the empty text) is refused with `bad`.
  int32_t Pick(const cJSON* obj, const char* key, const Name* names, size_t count, int32_t def, int32_t& out,
               const char* bad) {
    std::string v;
    bool present = false;
    if (int32_t rc = Text(obj, key, "", 0, v, &present)) return rc;
    // The test is on `present`, not on the text: a given "" goes on to the table search and is
    // accepted where the table has a "" row, as the lamp colours do.
    if (!present) {
      if (!keep_) out = def;
      return 0;
    }
    for (size_t i = 0; i < count; ++i)
      if (EqNoCase(v, names[i].name)) {
        out = names[i].value;
        return 0;
      }
    Debug(bad, key);
    return 1017;
  }
  // Takes the row count from the array itself, so that adding a row to a table needs no change at
  // the calls.
  template <size_t N>
  int32_t Pick(const cJSON* obj, const char* key, const Name (&names)[N], int32_t def, int32_t& out,
               const char* bad = "'%s' value is bad data.") {
    return Pick(obj, key, names, N, def, out, bad);
  }
  // An array or object member: null when absent (0).
  int32_t Array(const cJSON* obj, const char* key, const cJSON*& out) {
    // A JSON null does not count as absent: Find returns it and it is refused for its type. The
    // same holds for the other value readers.
    out = Find(obj, key);
    if (out && !cJSON_IsArray(out)) {
      Debug("'%s' must be an array.(type:%d)", key, TypeNumber(out));
      return 1017;
    }
    return 0;
  }
  int32_t Object(const cJSON* obj, const char* key, const cJSON*& out) {
    out = Find(obj, key);
    if (out && !cJSON_IsObject(out)) {
      Debug("'%s' must be an object.(type:%d)", key, TypeNumber(out));
      return 1017;
    }
    return 0;
  }
  // The text is read without a limit because the file holds the transfer form; the limit is handed
  // to the decoder instead. Its error code is returned unchanged, and failLine must be a format
  // that takes this code as its one argument.
  int32_t Password(const cJSON* obj, const char* key, size_t limit, std::string& out, const char* failLine) {
    std::string v;
    if (int32_t rc = Text(obj, key, "", 0, v)) return rc;
    if (int32_t rc = DecodeTransferPassword(v, out, limit)) {
      Debug(failLine, rc);
      return rc;
    }
    return 0;
  }

  // ---- parts ----
  int32_t GroupRef(const cJSON* obj, const char* key, int digits, int32_t self, int32_t max, int32_t& type,
                   int32_t& ref);
  int32_t ItemCalendar(const cJSON* obj, CalSchBlock& b);
  int32_t ItemSchedule(const cJSON* obj, int column, CalSchBlock& b);
  int32_t Group(cJSON* obj);
  int32_t Net(NetworkGroup& g, cJSON* obj);
  int32_t Item(Network& n, cJSON* obj);
  int32_t UserMedia(cJSON* obj, int32_t mediaId, std::unique_ptr<Notif>& out);
  int32_t Command(cJSON* obj, std::unique_ptr<Notif>& out);
  int32_t Lamp(cJSON* obj, std::unique_ptr<Notif>& out);
  int32_t Web(cJSON* obj, std::unique_ptr<Notif>& out);
  int32_t Board(cJSON* obj, std::unique_ptr<Notif>& out);
  int32_t Desktop(cJSON* obj, std::unique_ptr<Notif>& out);
  int32_t MailConfirm(cJSON* obj, std::unique_ptr<Notif>& out);
  int32_t MailGroup(cJSON* obj, std::unique_ptr<Notif>& out);
  int32_t SipIm(cJSON* obj, std::unique_ptr<Notif>& out);
  int32_t Beep(const cJSON* obj, const char* key, std::string& out);
  int32_t Colour(const cJSON* obj, const char* key, int& r, int& g, int& b);

  EximContext* ctx_;
  json::Parsed& doc_;
  std::string list_;
  // While a group or network the context already holds is read: a key the
  // object leaves out keeps the value held, not the key's default.
  bool keep_ = false;
};

// "None"/"" 0, "Uniq" 1, ">" and `digits` digits 2 (a number of 1..max other than self).
int32_t Reader::GroupRef(const cJSON* obj, const char* key, int digits, int32_t self, int32_t max, int32_t& type,
                         int32_t& ref) {
  std::string v;
  bool present = false;
  if (int32_t rc = Text(obj, key, "None", 0, v, &present)) return rc;
  // Must come before the test for "None". While keep_ is set, Text leaves v empty for an absent
  // key, and the next test would take that for "None" and clear the reference already held.
  if (!present && keep_) return 0;
  if (v.empty() || EqNoCase(v, "None")) {
    type = 0;
    ref = 0;
    return 0;
  }
  if (EqNoCase(v, "Uniq")) {
    type = 1;
    ref = 0;
    return 0;
  }
  // The length is fixed, leading zeros included: with 3 digits ">012" gives type 2 and reference
  // 12, while ">12" is refused. In group 5, ">005" is refused because a group may not refer to
  // itself. The fixed length also keeps n small, at most 9999 for 4 digits.
  bool ok = v.size() == static_cast<size_t>(digits) + 1 && v[0] == '>';
  int32_t n = 0;
  for (size_t i = 1; ok && i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') ok = false;
    n = n * 10 + (v[i] - '0');
  }
  if (!ok || n < 1 || n > max || n == self) {
    Debug("'%s' value is bat data.", key);
    return 1017;
  }
  type = 2;
  ref = n;
  return 0;
}

// Up to `count` decimal numbers separated by ","; blanks before a number
// are allowed and text after the last one is ignored.
bool ParseFlags(const std::string& text, int32_t* out, int count) {
  const char* p = text.c_str();
  for (int i = 0; i < count; ++i) {
    int v = 0, used = 0;
    // %d skips blanks before the number and %n tells how many characters were used, blanks
    // included, so p lands directly behind the number.
    if (std::sscanf(p, "%d%n", &v, &used) != 1) return false;
    // A flag is stored as 0 or 1 whatever number was written: "1, 0,-3" gives 1, 0, 1.
    out[i] = v != 0 ? 1 : 0;
    p += used;
    if (i + 1 < count) {
      // The comma must follow the number directly, so "1 ,0" is refused. No test is made behind
      // the last number, which is why trailing text passes.
      if (*p != ',') return false;
      ++p;
    }
  }
  return true;
}

// yyyymmdd, 0 when refused.
int32_t ParseDate(const std::string& text) {
  char digits[64];
  // A failed conversion gives -1 instead of 0, and ItemCalendar tells the two apart. Full-width
  // digits are turned into half-width ones first, since sscanf reads ASCII digits only.
  if (QU_Mb_ToHalfWidthDigits(text.c_str(), QU_CODE_UTF8, digits, sizeof digits) != 0) return -1;
  int y = 0, m = 0, d = 0;
  // The notations are tried in turn. For "2024-2-9" the first pattern stops at the "-" after one
  // number and the second one reads all three.
  if (std::sscanf(digits, "%d/%d/%d", &y, &m, &d) != 3 && std::sscanf(digits, "%d-%d-%d", &y, &m, &d) != 3 &&
      std::sscanf(digits, "%d年%d月%d日", &y, &m, &d) != 3)
    return 0;
  if (y < 1900 || m < 1 || y > 9999) return 0;
  // mktime moves an impossible date to a real one instead of refusing it: 2023/2/30 becomes 2
  // March. Comparing the fields afterwards shows the change and refuses the date; this also
  // catches month 13 and day 0.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // Noon, with the daylight flag left for the library to work out, keeps a clock change from
  // pushing the time into a neighbouring day, which would make a valid date look moved.
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return 0;
  if (tm.tm_year != y - 1900 || tm.tm_mon != m - 1 || tm.tm_mday != d) return 0;
  // For example 2024/2/9 gives 2024 * 10000 + 2 * 100 + 9 = 20240209.
  return y * 10000 + m * 100 + d;
}

// Builds the calendar in a local object and gives it to b only after its parts have passed, so a
// refusal leaves b unchanged. Without a "Calendar" member the item gets calType 0 and no calendar
// object.
int32_t Reader::ItemCalendar(const cJSON* obj, CalSchBlock& b) {
  const cJSON* c = nullptr;
  if (int32_t rc = Object(obj, "Calendar", c)) return rc;
  if (!c) {
    b.calType = 0;
    return 0;
  }
  Calendar cal;
  std::string dow;
  // A "Calendar" without "DayOfWeek" has the first of the seven flags set and the other six clear.
  if (int32_t rc = Text(c, "DayOfWeek", "1,0,0,0,0,0,0", 0, dow)) return rc;
  if (!ParseFlags(dow, cal.dayOfWeek.data(), 7)) {
    Debug("'%s' value is bat data.", "DayOfWeek");
    return 1017;
  }
  // The order matters for a date given in both lists: "HoliDay" is read second and its 1 replaces
  // the 0. A date repeated within one list just sets the same entry again.
  for (auto [key, kind] : {std::pair{"WeekDay", 0}, std::pair{"HoliDay", 1}}) {
    const cJSON* a = nullptr;
    if (int32_t rc = Array(c, key, a)) return rc;
    if (!a) continue;
    int index = 0;
    for (const cJSON* e = a->child; e; e = e->next, ++index) {
      err = e;
      if (!cJSON_IsString(e)) {
        Debug("'%s[%d]' value is bad data.", key, index);
        return 1017;
      }
      const int32_t date = ParseDate(e->valuestring);
      // No message is written for a failed conversion; the date format message below is for text
      // that was converted but is no date.
      if (date < 0) return 1017;
      if (date == 0) {
        Debug("'%s' not support date format.", e->valuestring);
        return 1017;
      }
      cal.days[date] = kind;
    }
  }
  b.calType = 1;
  b.calendar = std::make_unique<Calendar>(cal);
  return 0;
}

// A Schedule holds two grids indexed by hour and column, and an item fills one column only; the
// rest stays as a new Schedule has it. The column depends on the kind of item: 0 for SipIm, 5 for
// MailGroup, 9 for Lamp, 10 for Web, 11 for Board and 12 for Desktop.
int32_t Reader::ItemSchedule(const cJSON* obj, int column, CalSchBlock& b) {
  const cJSON* s = nullptr;
  if (int32_t rc = Object(obj, "Schedule", s)) return rc;
  if (!s) {
    b.schType = 0;
    return 0;
  }
  Schedule sch;
  for (auto [key, grid] : {std::pair{"WeekDay", &sch.weekday}, std::pair{"Holiday", &sch.holiday}}) {
    std::string v;
    if (int32_t rc = Text(s, key, "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", 0, v)) return rc;
    int32_t hours[24];
    if (!ParseFlags(v, hours, 24)) {
      Debug("'%s' value is bat data.", key);
      return 1017;
    }
    // The position in the text is the hour: "0,1,0,..." sets row 1 of the column and leaves row 0
    // clear.
    for (int h = 0; h < 24; ++h) (*grid)[h][column] = hours[h];
  }
  b.schType = 1;
  b.schedule = std::make_unique<Schedule>(sch);
  return 0;
}

// Reads the groups in file order and stops at the first refusal. Groups finished before that point
// are already in the context and stay there. An absent "NetGroups" is reported through noGroups
// with err left null, because there is no value to point at.
int32_t Reader::Groups() {
  cJSON* root = doc_.root.get();
  cJSON* groups = cJSON_GetObjectItem(root, "NetGroups");
  err = groups;
  if (!groups) {
    noGroups = true;
    return 1003;
  }
  if (!cJSON_IsArray(groups)) {
    Debug("'%s' must be an array.(type:%d)", "NetGroups", TypeNumber(groups));
    return 1017;
  }
  Debug("loading netgroups...(networkGroup %d entries).", cJSON_GetArraySize(groups));
  int i = 0;
  for (cJSON* e = groups->child; e; e = e->next, ++i) {
    err = e;
    if (!cJSON_IsObject(e)) {
      Debug("'NetGroups[%d]' must be an object.(type:%d)", i, TypeNumber(e));
      return 1017;
    }
    if (int32_t rc = Group(e)) {
      Debug("failed to parse 'NetGroups[%d]'.(code:%d)", i, rc);
      return rc;
    }
  }
  return 0;
}

int32_t Reader::Group(cJSON* obj) {
  int32_t gid = 0;
  // A value of the wrong type or out of range ends as 1017 either way. 0 is outside 1..998, so
  // finding it after a successful read means that "GID" was not given.
  if (Number(obj, "GID", 1, 998, 0, gid)) return 1017;
  if (gid == 0) {
    Missing(obj, "GID");
    Debug("'NetGroups.GID' was not found.");
    return 1017;
  }
  // Decided before anything but the number is read: the contents of a group that the list leaves
  // out are not checked.
  if (!SelectGroup(list_.c_str(), gid)) {
    Debug("  [%03d] skipped.", gid);
    return 0;
  }
  Debug("  loading [%03d]...", gid);
  std::unique_ptr<NetworkGroup> fresh;
  NetworkGroup* g = nullptr;
  // The map also holds the groups read earlier from the same file. A GID that occurs twice is
  // therefore refused with 8980 unless overwriteMode is set, and with it the second entry is
  // applied on top of the first.
  if (auto it = ctx_->networkGroups.find(gid); it != ctx_->networkGroups.end()) {
    if (!ctx_->overwriteMode) {
      Reason(ctx_, "連絡網グループ %03d はすでに存在します。", gid);
      Debug("network group [%03d] already exists but overwrite flag is not set.", gid);
      return 8980;
    }
    // A group already held is changed in place and stays owned by the map; g only borrows it. An
    // empty `fresh` marks this case until the end of the method.
    g = it->second.get();
  } else {
    fresh = std::make_unique<NetworkGroup>();
    g = fresh.get();
  }
  g->ngid = gid;
  g->isLoaded = 1;
  keep_ = !fresh;
  // The reads below can return at several places while keep_ is set; the destructor clears it
  // whichever return is taken.
  struct Reset {
    bool& keep;
    ~Reset() { keep = false; }
  } reset{keep_};
  if (int32_t rc = Text(obj, "Comment", "", GroupSize("Title"), g->comment)) return rc;
  if (int32_t rc = Bool(obj, "DefaultGroup", 0, g->isDefault)) return rc;
  if (int32_t rc = GroupRef(obj, "Calendar", 3, gid, 998, g->calType, g->calRefNGID)) {
    Debug("failed to parse 'Calendar'.(code:%d)", rc);
    return rc;
  }
  if (int32_t rc = GroupRef(obj, "Schedule", 3, gid, 998, g->schType, g->schRefNGID)) {
    Debug("failed to parse 'Schedule'.(code:%d)", rc);
    return rc;
  }
  // Net reads "ID" before it knows whether the network is held, and then sets keep_ by its own
  // rule, so the group's setting must not reach it.
  keep_ = false;
  const cJSON* nets = nullptr;
  // Without a "Networks" member the networks of a held group stay as they are. With one, the
  // listed networks are added or replaced and the others remain.
  if (int32_t rc = Array(obj, "Networks", nets)) return rc;
  if (nets) {
    Debug("  loading network...(network %d entries).", cJSON_GetArraySize(nets));
    int i = 0;
    for (cJSON* e = nets->child; e; e = e->next, ++i) {
      err = e;
      if (!cJSON_IsObject(e)) {
        Debug("'networks[%d]' must be an object.(type:%d)", i, TypeNumber(e));
        return 1017;
      }
      if (int32_t rc = Net(*g, e)) {
        Debug("failed to parse 'Networks[%d]'.(code:%d)", i, rc);
        return rc;
      }
    }
  }
  // A new group enters the context only now, with its networks complete. On an earlier return it
  // is freed with `fresh` and the context has no trace of it.
  if (fresh) ctx_->networkGroups[gid] = std::move(fresh);
  ++loadedGroups;
  return 0;
}

int32_t Reader::Net(NetworkGroup& g, cJSON* obj) {
  int32_t id = 0;
  // The same scheme as for "GID": the default 0 lies outside 1..9998 and stands for an absent key.
  if (Number(obj, "ID", 1, 9998, 0, id)) return 1017;
  if (id == 0) {
    Missing(obj, "ID");
    Debug("'ID' was not found.");
    return 1017;
  }
  const int32_t G = g.ngid;
  // The false says that this is the import side, which affects how entries without a network part
  // are treated.
  if (!SelectNetwork(ctx_, list_.c_str(), G, id, false)) {
    Debug("    [%03d/%04d] skipped.", G, id);
    return 0;
  }
  std::unique_ptr<Network> n;
  int32_t inSystem = 0;
  // A held network is taken out of the map, read into and put back at the end. It is the same
  // object throughout, so fields whose keys are absent keep their values. An id already present,
  // also from an earlier entry of the file, is refused with 8981 unless overwriteMode is set.
  if (auto it = g.nets.find(id); it != g.nets.end()) {
    if (!ctx_->overwriteMode) {
      Reason(ctx_, "連絡網 %03d/%04d はすでに存在します。", G, id);
      Debug("network [%03d/%04d] already exists but overwrite flag is not set.", G, id);
      return 8981;
    }
    n = std::move(it->second);
    g.nets.erase(it);
    inSystem = 1;
  } else {
    n = std::make_unique<Network>();
  }
  Debug("    loading [%03d/%04d]...", G, id);
  n->ngid = G;
  n->nid = id;
  n->isLoaded = 1;
  n->isInSystem = inSystem;
  keep_ = inSystem != 0;
  struct Reset {
    bool& keep;
    ~Reset() { keep = false; }
  } reset{keep_};
  static constexpr Name kStrFile[] = {{"String", 0}, {"File", 1}};
  // "File" is 0 in this table but 1 in kStrFile, so the two cannot be exchanged.
  static constexpr Name kSms[] = {{"Code", 1}, {"String", 2}, {"File", 0}};
  // In the chains below || stops at the first reader that returns a code, so rc holds that code
  // and err still points at the value it refused. The item readers use the same form.
  int32_t rc = 0;
  if ((rc = Text(obj, "Comment", "", NetSize("Comment"), n->comment)) || (rc = Number(obj, "TryCount", 1, 30, 1, n->reNotify)) ||
      (rc = Bool(obj, "SendAll", 0, n->allNotify)) || (rc = Bool(obj, "NoSendGroupID", 1, n->noNotifyID)) ||
      (rc = Bool(obj, "NoConfirm", 0, n->noConfirm)))
    return rc;
  if ((rc = GroupRef(obj, "Calendar", 4, id, 9998, n->calType, n->calRefNID))) {
    Debug("failed to parse 'Calendar'.(code:%d)", rc);
    return rc;
  }
  if ((rc = GroupRef(obj, "Schedule", 4, id, 9998, n->schType, n->schRefNID))) {
    Debug("failed to parse 'Schedule'.(code:%d)", rc);
    return rc;
  }
  // The key given to NetSize is the name in the record's key table, which is not always the JSON
  // key: "SmsMessage" is limited by "BellMessage", "AgentFile" by "MailAtach" and "CmdConfirm" by
  // "CmdNotify".
  if ((rc = Bool(obj, "UseMailConfirm", 0, n->useMailConfirm)) || (rc = Bool(obj, "ConfirmReply", 0, n->confirmReply)) ||
      (rc = Text(obj, "ReplyAddr", "", NetSize("ReplyAddr"), n->replyAddr)) ||
      (rc = Pick(obj, "ReplyRequestMsgType", kStrFile, 0, n->replyRequestMsgType)) ||
      (rc = Text(obj, "ReplyRequestMsg", "", NetSize("ReplyRequestMsg"), n->replyRequestMsg)) ||
      (rc = Bool(obj, "Request_MDN", 0, n->request_MDN)) || (rc = Bool(obj, "ConfirmWeb", 0, n->confirmWeb)) ||
      (rc = Pick(obj, "WebRequestMsgType", kStrFile, 0, n->webRequestMsgType)) ||
      (rc = Text(obj, "WebRequestMsg", "", NetSize("WebRequestMsg"), n->webRequestMsg)) || (rc = Text(obj, "Voice", "", NetSize("Voice"), n->voice)) ||
      (rc = Pick(obj, "SmsMessageType", kSms, 2, n->bellMsgType)) || (rc = Text(obj, "SmsMessage", "", NetSize("BellMessage"), n->bellMsg)) ||
      (rc = Text(obj, "NewDesktopMsgText", "", NetSize("NewDesktopMsgText"), n->newDesktopMsgText)))
    return rc;
  if ((rc = Number(obj, "NewDesktopMsgSeverity", 3, 6, 4, n->newDesktopSeverity))) return rc;
  // The range test lets 3 to 6 through, and 5 is taken out here, which leaves 3, 4 and 6. As
  // fractions are cut off, 5.9 is refused too.
  if (n->newDesktopSeverity == 5) {
    Debug("'%s' value is bad data.", "NewDesktopMsgSeverity");
    return 1017;
  }
  if ((rc = Bool(obj, "NewDesktopMsgNoWaitForCompletion", 0, n->newDesktopMsgNoWaitForCompletion)) ||
      (rc = Text(obj, "MailFile", "", NetSize("MailFile"), n->mailFile)) || (rc = Text(obj, "AgentFile", "", NetSize("MailAtach"), n->mailAttach)) ||
      (rc = Text(obj, "CmdInit", "", NetSize("CmdInit"), n->cmdInit)) || (rc = Text(obj, "CmdUser", "", NetSize("CmdUser"), n->cmdUser)) ||
      (rc = Text(obj, "CmdEnd", "", NetSize("CmdEnd"), n->cmdEnd)) || (rc = Text(obj, "CmdConfirm", "", NetSize("CmdNotify"), n->cmdNotify)))
    return rc;
  // Items are built as new objects, so a key they leave out must give its default even when the
  // network around them was already held.
  keep_ = false;
  const cJSON* items = nullptr;
  if ((rc = Array(obj, "Notifications", items))) return rc;
  // A list given replaces the items whole; none given keeps them.
  if (items) n->notif.clear();
  if (items) {
    Debug("    loading notifications...(%d entries).", cJSON_GetArraySize(items));
    int i = 0;
    for (cJSON* e = items->child; e; e = e->next, ++i) {
      err = e;
      if (!cJSON_IsObject(e)) {
        Debug("'notifications[%d]' must be an object.(type:%d)", i, TypeNumber(e));
        return 1017;
      }
      if ((rc = Item(*n, e))) {
        Debug("failed to parse 'notifications[%d]'.(code:%d)", i, rc);
        return rc;
      }
    }
  }
  g.nets[id] = std::move(n);
  return 0;
}

int32_t Reader::Item(Network& n, cJSON* obj) {
  static constexpr Name kTypes[] = {{"Tel", 0},       {"Sms", 1},     {"Mail", 2},         {"Fax", 3},
                                    {"Agent", 5},     {"NewDesktop", 6}, {"Cmd", 256},     {"PLamp", 257},
                                    {"Web", 258},     {"Board", 259}, {"Desktop", 260},    {"MailConfirm", 261},
                                    {"MailGroup", 262}, {"SipIm", 264}};
  std::string type;
  bool present = false;
  if (int32_t rc = Text(obj, "Type", "", 0, type, &present)) return rc;
  if (type.empty()) {
    if (!present) Missing(obj, "Type");
    Debug("'Type' was not found.");
    return 1017;
  }
  // "No match" needs a negative mark because 0 is the value of "Tel".
  int32_t id = -1;
  for (const auto& t : kTypes)
    if (EqNoCase(type, t.name)) id = t.value;
  std::unique_ptr<Notif> item;
  int32_t rc = 0;
  switch (id) {
    case -1:
      Debug("'Type' value is bad data.");
      return 1017;
    case 256: rc = Command(obj, item); break;
    case 257: rc = Lamp(obj, item); break;
    case 258: rc = Web(obj, item); break;
    case 259: rc = Board(obj, item); break;
    case 260: rc = Desktop(obj, item); break;
    case 261: rc = MailConfirm(obj, item); break;
    case 262: rc = MailGroup(obj, item); break;
    case 264: rc = SipIm(obj, item); break;
    // What is left are the ids 0, 1, 2, 3, 5 and 6, which need nothing but a user name and are
    // told apart by the id passed on. A new row in kTypes also ends up here unless it gets a case
    // of its own.
    default: rc = UserMedia(obj, id, item); break;
  }
  if (rc) return rc;
  // Appended only after a complete read, so the list keeps the order of the file and holds no
  // half-read item.
  n.notif.push_back(std::move(item));
  return 0;
}

// The one rule for user names in items: not empty, within the size of the user record's own key,
// and accepted by IsValidUserName. The size is that of the stored form, not of the UTF-8 text.
bool UserNameOk(const std::string& v) { return !v.empty() && StoredSize(v) <= UserSize("UserName") && IsValidUserName(v.c_str()); }

// A name that is too long is refused by Text with 1002 and a reason of its own; an empty or
// invalid one gets 1017 here.
int32_t Reader::UserMedia(cJSON* obj, int32_t mediaId, std::unique_ptr<Notif>& out) {
  auto item = std::make_unique<UserMediaNotif>(mediaId);
  bool present = false;
  if (int32_t rc = Text(obj, "UserName", "", UserSize("UserName"), item->UserName, &present)) return rc;
  if (!UserNameOk(item->UserName)) {
    if (!present) Missing(obj, "UserName");
    Debug("'UseName' value is bad data.");
    return 1017;
  }
  out = std::move(item);
  return 0;
}

// The order of the reads matters twice: the unit decides the range of the waiting time, and the
// return value type decides which names the actions may use.
int32_t Reader::Command(cJSON* obj, std::unique_ptr<Notif>& out) {
  auto c = std::make_unique<CommandNotif>();
  static constexpr Name kUnit[] = {{"Sec", 0}, {"Min", 1}};
  static constexpr Name kRtn[] = {{"Uniq", 0}, {"Range", 1}};
  static constexpr Name kUniq[] = {{"Match", 0}, {"UnMatch", 1}, {"Smaller", 2}, {"Larger", 3}, {"Notend", 4}};
  static constexpr Name kRange[] = {{"InsideRange", 0}, {"OutsideRange", 1}, {"Notend", 4}};
  int32_t rc = 0;
  if ((rc = Text(obj, "Title", "コマンド", 0, c->comment)) || (rc = Text(obj, "CommandName", "", 1023, c->commandLine)) ||
      (rc = Pick(obj, "WaitEndTimeUnit", kUnit, 0, c->waitEndTimeUnit)))
    return rc;
  // In minutes the time may be 1 to 5 with default 1, in seconds 1 to 300 with default 60. So 10
  // is accepted with "Sec" and refused with 1015 with "Min".
  const bool minutes = c->waitEndTimeUnit == 1;
  if ((rc = Number(obj, "WaitEndTime", 1, minutes ? 5 : 300, minutes ? 1 : 60, c->waitEndTime)) ||
      (rc = Pick(obj, "RtnValueType", kRtn, 0, c->rtnValueType)) ||
      (rc = Number(obj, "RtnValueMin", INT32_MIN, INT32_MAX, 0, c->rtnValueMin)) ||
      (rc = Number(obj, "RtnValueMax", INT32_MIN, INT32_MAX, 1, c->rtnValueMax)))
    return rc;
  for (int i = 0; i < 2; ++i) {
    const std::string typeKey = "ActionType" + std::to_string(i + 1), cmdKey = "ActionCmd" + std::to_string(i + 1);
    CmdAction& a = c->cmdAction[i];
    // The two tables share only "Notend". "Match" is refused for a "Range" command and
    // "InsideRange" for a "Uniq" one. An absent key gives 0, the first row of either table.
    if (c->rtnValueType == 1)
      rc = Pick(obj, typeKey.c_str(), kRange, 0, a.cmdType);
    else
      rc = Pick(obj, typeKey.c_str(), kUniq, 0, a.cmdType);
    if (rc || (rc = Text(obj, cmdKey.c_str(), "", 1023, a.commandLine))) return rc;
    // There is no key for this flag: an action is carried out exactly when a command text is given
    // for it.
    a.doAction = a.commandLine.empty() ? 0 : 1;
  }
  out = std::move(c);
  return 0;
}

int32_t Reader::Lamp(cJSON* obj, std::unique_ptr<Notif>& out) {
  auto p = std::make_unique<PLampNotif>();
  static constexpr Name kType[] = {{"Default", 0}, {"Data6", 1}, {"Patlite", 2}, {"NHPatlite", 3}, {"ISA", 4}};
  int32_t rc = 0;
  if ((rc = Text(obj, "Title", "パトランプ", 0, p->comment)) || (rc = Pick(obj, "PLampType", kType, 0, p->relayType)) ||
      (rc = Bool(obj, "EnableAutoOff", 0, p->autoOff)) || (rc = Number(obj, "AutoOffTime", 1, 300, 60, p->autoOffWaitSec)) ||
      (rc = Bool(obj, "NoWaitOfAction", 0, p->async)) || (rc = ItemCalendar(obj, *p)) || (rc = ItemSchedule(obj, 9, *p)))
    return rc;
  // From here the item splits into two sets of keys. Types 3 and 4 read lamps, buzzer and sound;
  // the others read relays and a serial port or location. Keys of the other set are not looked at.
  if (p->relayType >= 3) {
    // For these types the connection follows from the type itself, so "LocationType" is not read
    // and "Location" is required.
    p->isRemote = 1;
    p->addrType = 2;
    if ((rc = RequiredText(obj, "Location", 256, p->addr))) return rc;
    if ((rc = Bool(obj, "LocationFileSpecify", 0, p->remoteAddrType))) return rc;
    // The values are characters because they are put straight into the lamp string. The "" row
    // accepts an empty value and treats it like an absent key.
    static constexpr Name kLamp[] = {{"Off", '1'}, {"On", '2'}, {"Blink1", '3'}, {"Blink2", '4'}, {"", '0'}};
    std::string lamps = "00000";
    bool any = false;
    const char* keys[] = {"Red", "Yellow", "Green", "Blue", "White"};
    for (int i = 0; i < 5; ++i) {
      int32_t v = '0';
      if ((rc = Pick(obj, keys[i], kLamp, '0', v))) return rc;
      // The string has one character per lamp in the order of `keys`: "Red" as "On" and "Green" as
      // "Blink1" give "20300".
      lamps[i] = static_cast<char>(v);
      any = any || v != '0';
    }
    std::string buzzer;
    if ((rc = Text(obj, "Buzzer", "", 0, buzzer))) return rc;
    // The stored number is one higher than the number in the file: "1" is stored as 2 and "4" as
    // 5. An absent key reads as "" and gives 0, which stands apart from "Off" with 1.
    static constexpr Name kBuzzer[] = {{"", 0}, {"Off", 1}, {"1", 2}, {"2", 3}, {"3", 4}, {"4", 5}};
    int32_t bz = -1;
    for (const auto& b : kBuzzer)
      if (EqNoCase(buzzer, b.name)) bz = b.value;
    // A negative bz means that no row matched. The last value, "4", is accepted for type 3 only.
    if (bz < 0 || (bz == 5 && p->relayType != 3)) {
      Debug("'Buzzer' value is invalid. (%s)", buzzer.c_str());
      return 1017;
    }
    p->NHBuzzer = std::to_string(bz);
    std::string user;
    if ((rc = Text(obj, "UserName", "", 0, user))) return rc;
    if (StoredSize(user) > 16) {
      Debug("'UserName' value is too long. (%s)", user.c_str());
      return 1017;
    }
    p->user = user;
    if ((rc = Password(obj, "Password", 256, p->password, "failed to decrypt 'Password' property value. (code:%d)")))
      return rc;
    std::string sound;
    if ((rc = Text(obj, "Sound", "", 0, sound))) return rc;
    if (!sound.empty()) {
      const size_t colon = sound.find(':');
      const std::string word = sound.substr(0, colon);
      // Starts from the values the item already has, so parts left out keep them: "play:3:2" sets
      // number 3 and repeat 2, "play:3" sets the number alone and "play" neither. The ranges 1..20
      // and 0..99 are tested after that.
      int no = p->soundNo, rep = p->soundRepeat;
      if (colon != std::string::npos) std::sscanf(sound.c_str() + colon, ":%d:%d", &no, &rep);
      const int action = EqNoCase(word, "stop") ? 1 : EqNoCase(word, "play") ? 2 : 0;
      if (action == 0 || no < 1 || no > 20 || rep < 0 || rep > 99) {
        Debug("'Sound' value is invalid. (%s)", sound.c_str());
        return 1017;
      }
      p->soundAction = action;
      p->soundNo = no;
      p->soundRepeat = rep;
    }
    const bool noBuzzer = bz == 0;
    // An item that asks for nothing would do nothing, so the first lamp is set to on. For type 4 a
    // sound action counts as something asked for and keeps "00000"; for type 3 the sound is not
    // considered.
    if (!any && noBuzzer && (p->relayType == 3 || p->soundAction == 0))
      p->NHLamp = "20000";
    else
      p->NHLamp = lamps;
  } else {
    static constexpr Name kAction[] = {{"On", 1}, {"Off", 0}, {"OnOff", 2}};
    if ((rc = Pick(obj, "Action", kAction, 1, p->action))) return rc;
    const cJSON* relays = nullptr;
    if ((rc = Array(obj, "RelayNo", relays))) return rc;
    // No "RelayNo" or an empty array means that the item applies to the whole set; a first entry
    // switches this off and the relays are then marked one by one.
    p->switchAll = 1;
    if (relays && relays->child) {
      p->switchAll = 0;
      int i = 0;
      for (const cJSON* e = relays->child; e; e = e->next, ++i) {
        err = e;
        if (!cJSON_IsNumber(e)) {
          Debug("'RelayNo[%d]' must be an number.(type:%d).", i, TypeNumber(e));
          return 1017;
        }
        const double t = std::trunc(e->valuedouble);
        // Tested after cutting off the fraction, and in the form that also refuses NaN. It keeps
        // the index below within 0..15. A relay listed twice just sets the same entry again.
        if (!(t >= 1 && t <= 16)) {
          Debug("'RelayNo[%d]' value out of range.", i);
          return 1015;
        }
        p->switches[static_cast<int>(t) - 1] = 1;
      }
    }
    static constexpr Name kWhere[] = {{"Local", 0}, {"Network", 1}, {"Line", 2}, {"Converter", 3}};
    int32_t where = 0;
    if ((rc = Number(obj, "SerialPort", 0, 16, 0, p->comPortNum)) || (rc = Pick(obj, "LocationType", kWhere, 0, where)))
      return rc;
    // One key is split into two fields: "Local" gives 0 and 0, "Network" 1 and 0, "Line" 1 and 1,
    // "Converter" 1 and 2. addrType is 0 for both "Local" and "Network", so isRemote must be
    // looked at first.
    p->isRemote = where ? 1 : 0;
    p->addrType = where ? where - 1 : 0;
    if (p->isRemote) {
      if ((rc = RequiredText(obj, "Location", 256, p->addr))) return rc;
      if ((rc = Password(obj, "Password", 256, p->password, "failed to decrypt of 'Password'.(code:%d)")) ||
          (rc = Bool(obj, "LocationFileSpecify", 0, p->remoteAddrType)))
        return rc;
    }
    if ((rc = Number(obj, "ChannelNo", 0, 8, 0, p->channelNum))) return rc;
  }
  out = std::move(p);
  return 0;
}

// As in the other item readers, `out` is set last, so after a refusal Item holds no object and
// adds nothing to the network.
int32_t Reader::Web(cJSON* obj, std::unique_ptr<Notif>& out) {
  auto w = std::make_unique<WebNotif>();
  static constexpr Name kStrFile[] = {{"String", 0}, {"File", 1}};
  static constexpr Name kPlace[] = {{"Local", 0}, {"WebServer", 1}};
  int32_t rc = 0;
  if ((rc = Text(obj, "Title", "Web通知", 0, w->comment)) || (rc = Text(obj, "WebMessage", "", 520, w->msgFilePath)) ||
      (rc = Text(obj, "WebImage", "", 520, w->mmInfo)) || (rc = Pick(obj, "WebImageType", kStrFile, 0, w->mmInfoType)) ||
      (rc = Pick(obj, "ImageLocationType", kPlace, 0, w->mmInfoPlace)) || (rc = Bool(obj, "AutoRead", 0, w->autoRead)) ||
      (rc = ItemCalendar(obj, *w)) || (rc = ItemSchedule(obj, 10, *w)))
    return rc;
  out = std::move(w);
  return 0;
}

int32_t Reader::Board(cJSON* obj, std::unique_ptr<Notif>& out) {
  auto b = std::make_unique<DispBoardNotif>();
  static constexpr Name kWhere[] = {{"Local", 0}, {"Network", 1}, {"Line", 2}, {"Converter", 3}, {"Mail", 4}};
  int32_t rc = 0, where = 0;
  if ((rc = Text(obj, "Title", "メッセージ表示ボード通知", 0, b->comment)) || (rc = Bool(obj, "NoWaitOfAction", 0, b->async)) ||
      (rc = Pick(obj, "LocationType", kWhere, 0, where)))
    return rc;
  // Split in the same way as in Lamp, with one more row: "Mail" is 4 in the table and becomes
  // remoteType 3.
  b->isRemote = where ? 1 : 0;
  b->remoteType = where ? where - 1 : 0;
  if (b->isRemote) {
    if ((rc = RequiredText(obj, "Location", 256, b->location))) return rc;
    int32_t port = 0;
    if ((rc = Number(obj, "TcpPort", 1, 65535, 0, port))) return rc;
    // 0 stands for an absent "TcpPort", as it lies outside the accepted range; portNum then keeps
    // the value of a new item.
    if (port) b->portNum = std::to_string(port);
    if ((rc = Password(obj, "Password", 50, b->agentPassword, "failed to decrypt of 'Password'.(code:%d)")) ||
        (rc = Password(obj, "CmdPassword", 50, b->commandPassword, "failed to decrypt of 'CmdPassword'.(code:%d)")))
      return rc;
  }
  // The file describes a single display, which goes into the first option; the second is switched
  // off.
  DispBoardNotifOption& o = b->options[0];
  o.enabled = 1;
  o.size = 0;
  b->options[1].enabled = 0;
  static constexpr Name kStrFile[] = {{"String", 0}, {"File", 1}};
  static constexpr Name kAction[] = {{"On", 1}, {"Off", 0}, {"AutoOff", 2}};
  static constexpr Name kDisplay[] = {{"Normal", 0}, {"Blink", 1}};
  static constexpr Name kColour[] = {{"Black", 0}, {"Red", 1}, {"Green", 2}, {"Orange", 3}};
  static constexpr Name kDeco[] = {{"Normal", 0}, {"Bold", 1}, {"Shadow", 2}};
  // "MessageType" must be read before "Message", because it sets the limit: 400 for a text given
  // directly and 520 for a file.
  if ((rc = Number(obj, "SerialPort", 0, 16, 0, b->comPortNum)) || (rc = Number(obj, "ChannelNo", 0, 8, 0, b->channelNum)) ||
      (rc = ItemCalendar(obj, *b)) || (rc = ItemSchedule(obj, 11, *b)) ||
      (rc = Pick(obj, "MessageType", kStrFile, 0, o.msgType)) ||
      (rc = Text(obj, "Message", "", o.msgType == 0 ? 400 : 520, o.msg)) ||
      (rc = Pick(obj, "Action", kAction, 1, o.action)) || (rc = Number(obj, "AutoOffTime", 1, 300, 10, o.autoOffWaitSec)) ||
      (rc = Pick(obj, "Display", kDisplay, 0, o.dispMethod)) || (rc = Pick(obj, "BackColor", kColour, 0, o.backColorID)) ||
      (rc = Bool(obj, "Scroll", 1, o.scrolls)) || (rc = Pick(obj, "Decoration", kDeco, 0, o.decoration)) ||
      (rc = Pick(obj, "CharColor", kColour, 2, o.fgColorID)))
    return rc;
  out = std::move(b);
  return 0;
}

// Checks a comma-separated list of number pairs, at most ten pairs with numbers of 0 to 9999, and
// then stores the text as it was given, not the numbers. On a refusal `out` is unchanged.
int32_t Reader::Beep(const cJSON* obj, const char* key, std::string& out) {
  std::string v;
  bool present = false;
  if (int32_t rc = Text(obj, key, "", 0, v, &present)) return rc;
  if (!present) return 0;  // the default stays
  QU_CSV* csv = QU_Csv_Create(v.c_str(), ',');
  if (!csv) return 1001;
  csv->codeType = QU_CODE_UTF8;
  int32_t rc = 0;
  int column = 0;
  // A given "" does not enter the loop and is stored as an empty pattern, unlike an absent key,
  // which returned above.
  for (int pair = 0; pair < 10 && !v.empty(); ++pair) {
    // The end of the text is tested between pairs only, so after a first number the second one is
    // read in any case.
    if (*csv->pos == '\0' && !csv->more) break;
    for (int k = 0; k < 2; ++k) {
      int n = 0;
      ++column;
      int r = QU_Csv_GetNextInt(csv, 0, 9999, &n);
      if (r) {
        Debug("failed to parse '%s' value.(column:%d, MPC:%d=%s)", key, column, r, ResultName(MapUtilResult(r)));
        rc = MapUtilResult(r);
        break;
      }
    }
    // The break above leaves only the loop over the pair; this one ends the whole reading.
    if (rc) break;
  }
  std::free(csv);
  if (rc == 0) out = v;
  return rc;
}

// Reads "#rrggbb": "#ff8000" gives 255, 128, 0. An absent or empty value leaves r, g and b alone,
// so the caller puts the default in them beforehand. They are written only when all three parts
// have passed.
int32_t Reader::Colour(const cJSON* obj, const char* key, int& r, int& g, int& b) {
  std::string v;
  if (int32_t rc = Text(obj, key, "", 0, v)) return rc;
  if (v.empty()) return 0;
  unsigned rr = 0, gg = 0, bb = 0;
  if (std::sscanf(v.c_str(), "#%02x%02x%02x", &rr, &gg, &bb) != 3) {
    Debug("'%s' value is bad data.", key);
    return 1017;
  }
  // Two hex digits cannot exceed 255, but %x also accepts a sign: "-1" fills the two characters
  // and turns into a huge unsigned number, which is refused here.
  if (rr > 255 || gg > 255 || bb > 255) {
    Debug("'%s' value out of range.", key);
    return 1015;
  }
  r = static_cast<int>(rr);
  g = static_cast<int>(gg);
  b = static_cast<int>(bb);
  return 0;
}

int32_t Reader::Desktop(cJSON* obj, std::unique_ptr<Notif>& out) {
  auto d = std::make_unique<DesktopNotif>();
  int32_t rc = 0;
  if ((rc = Text(obj, "Title", "デスクトップ", 0, d->comment)) || (rc = ItemCalendar(obj, *d)) ||
      (rc = ItemSchedule(obj, 12, *d)) || (rc = Bool(obj, "NoWaitOfAction", 0, d->async)))
    return rc;
  int32_t port = 39000;
  // The port is read as a number for the range test but stored as text.
  if ((rc = Number(obj, "TcpPort", 1, 65535, 39000, port))) return rc;
  d->notifyPortNum = std::to_string(port);
  const cJSON* to = nullptr;
  if ((rc = Array(obj, "To", to))) {
    Debug("failed to parse 'To' object.(code:%d)", rc);
    return rc;
  }
  int i = 0;
  // An absent "To" is accepted and leaves the address list empty, unlike in SipIm, where it is
  // required.
  for (cJSON* e = to ? to->child : nullptr; e; e = e->next, ++i) {
    err = e;
    if (!cJSON_IsObject(e)) {
      Debug("'To[%d]' must be an object.(type:%d).", i, TypeNumber(e));
      return 1017;
    }
    DtopAddr a;
    // "Addr" is required only when "Local" is false; for a local entry it is not even looked up.
    // If one read fails, the ones after it are passed over and rc reports it below.
    if (!(rc = Bool(e, "Local", 0, a.local)) && !(rc = Bool(e, "AllowCancel", 0, a.allowCancel)) && !a.local)
      rc = RequiredText(e, "Addr", 256, a.addr);
    if (rc) {
      Debug("failed to parse 'To[%d]'.(code:%d)", i, rc);
      return rc;
    }
    d->addrs.push_back(std::move(a));
  }
  static constexpr int kDefault[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                                         {255, 0, 255}, {0, 255, 255}, {255, 255, 255}, {128, 128, 128}};
  // Must be done before "Dtp" is read: Colour leaves a frame's colour alone when "FrameColor" is
  // absent, so what is set here serves as the default of that frame.
  for (int f = 0; f < 8; ++f) d->frame[f] = DtpFrame{0, kDefault[f][0], kDefault[f][1], kDefault[f][2], ""};
  const cJSON* dtp = nullptr;
  if ((rc = Object(obj, "Dtp", dtp))) {
    Debug("failed to parse 'Dtp' object.(code:%d)", rc);
    return rc;
  }
  if (dtp) {
    static constexpr Name kAction[] = {{"No", -1}, {"Off", 0}, {"On", 1}, {"OnOff", 2}, {"Blink", 3}, {"BlinkOff", 4}};
    static constexpr Name kStrFile[] = {{"String", 0}, {"File", 1}};
    static constexpr Name kFrame[] = {{"Color", 0}, {"Image", 1}};
    const cJSON* frames = nullptr;
    // A lambda, so that its many early returns meet in one place, where the failure of the whole
    // section is logged once.
    auto part = [&]() -> int32_t {
      int32_t r = 0;
      if ((r = Bool(dtp, "UsePatlamp", 0, d->usePatlamp)) || (r = Pick(dtp, "DtpAction", kAction, -1, d->action)) ||
          (r = Bool(dtp, "EnableAutoOff", 0, d->autoOff)) ||
          (r = Number(dtp, "AutoOffTime", 1, 300, 60, d->autoOffWaitSec)) || (r = Array(dtp, "DtpFrame", frames)))
        return r;
      d->frameNum.clear();
      int k = 0;
      for (cJSON* e = frames ? frames->child : nullptr; e; e = e->next, ++k) {
        err = e;
        if (!cJSON_IsObject(e)) {
          Debug("DtpFrame[%d] must be an object.(type:%d)", k, TypeNumber(e));
          return 1017;
        }
        int32_t no = 0;
        // Two cases share this branch: "No" refused, where Missing does nothing because err is
        // set, and "No" absent, where it adds the null member.
        if (Number(e, "No", 1, 8, 0, no) || no == 0) {
          Missing(e, "No");
          Debug("'No' must be specified.");
          return 1017;
        }
        DtpFrame& f = d->frame[no - 1];
        int32_t sendImage = 1;
        if ((r = Pick(e, "FrameType", kFrame, 0, f.frameType)) || (r = Colour(e, "FrameColor", f.red, f.green, f.blue)) ||
            (r = Text(e, "FrameImage", "", 520, f.imageFile)) || (r = Bool(e, "SendFrameImage", 1, sendImage)))
          return r;
        // The frames come in the order of the file. "No" is 1 to 8, while d->frame is indexed from
        // 0, so number 3 fills frame[2] and is listed here as 3.
        d->frameNum.push_back(no);
      }
      // An action other than "No" without a listed frame gets the single entry 0, which cannot
      // come from the file because "No" starts at 1.
      if (d->frameNum.empty() && d->action != -1) d->frameNum.push_back(0);
      int mr = 0, mg = 0, mb = 0, br = 255, bgc = 255, bb = 255;
      if ((r = Bool(dtp, "EnableDtpBeep", 0, d->dtpUseBeep)) ||
          (r = Number(dtp, "BeepCount", 0, 300, 5, d->dtpBeepRepeat)) || (r = Beep(dtp, "Beep", d->dtpBeepPattern)) ||
          (r = Bool(dtp, "EnableDtpMsg", 0, d->dtpUseMessage)) ||
          (r = Pick(dtp, "DtpMsgType", kStrFile, 0, d->dtpMsgType)) || (r = Text(dtp, "DtpMsg", "", 520, d->dtpMsg)))
        return r;
      // The colours are kept as "r,g,b" text. The present text is read into numbers first, so an
      // absent key writes the same colour back; "#102030" replaces it with "16,32,48". The initial
      // values count only if the present text cannot be read.
      std::sscanf(d->dtpMsgColor.c_str(), "%d,%d,%d", &mr, &mg, &mb);
      std::sscanf(d->dtpMsgBackColor.c_str(), "%d,%d,%d", &br, &bgc, &bb);
      if ((r = Colour(dtp, "DtpMsgColor", mr, mg, mb)) || (r = Colour(dtp, "DtpMsgBackColor", br, bgc, bb))) return r;
      d->dtpMsgColor = std::to_string(mr) + "," + std::to_string(mg) + "," + std::to_string(mb);
      d->dtpMsgBackColor = std::to_string(br) + "," + std::to_string(bgc) + "," + std::to_string(bb);
      return 0;
    };
    if ((rc = part())) {
      Debug("failed to parse 'Dtp' object.(code:%d)", rc);
      return rc;
    }
  }
  const cJSON* dtw = nullptr;
  // Goes on only while rc is 0 and the section exists. An absent "Dtw" therefore ends the
  // condition with rc 0 and the item keeps its defaults. "Dtr" and "Dtb" below work the same way.
  if (!(rc = Object(obj, "Dtw", dtw)) && dtw && !(rc = Bool(dtw, "UseSound", 0, d->useSound)) &&
      !(rc = Text(dtw, "SoundFile", "", 520, d->soundFile)))
    rc = Number(dtw, "SoundRepeat", 1, 100, 1, d->soundRepeat);
  if (rc) {
    Debug("failed to parse 'Dtw' object.(code:%d)", rc);
    return rc;
  }
  const cJSON* dtr = nullptr;
  static constexpr Name kStrFile[] = {{"String", 0}, {"File", 1}};
  if (!(rc = Object(obj, "Dtr", dtr)) && dtr && !(rc = Bool(dtr, "UseReadMsg", 0, d->useRead)) &&
      !(rc = Pick(dtr, "ReadMsgType", kStrFile, 0, d->readMsgType)) && !(rc = Text(dtr, "ReadMsg", "", 520, d->readMsg)))
    rc = Number(dtr, "ReadRepeat", 1, 100, 1, d->readRepeat);
  if (rc) {
    Debug("failed to parse 'Dtr' object.(code:%d)", rc);
    return rc;
  }
  const cJSON* dtb = nullptr;
  if (!(rc = Object(obj, "Dtb", dtb)) && dtb && !(rc = Bool(dtb, "UseBeep", 0, d->useBeep)) &&
      !(rc = Number(dtb, "BeepCount", 0, 300, 5, d->beepRepeat)))
    rc = Beep(dtb, "Beep", d->beepPattern);
  if (rc) {
    Debug("failed to parse 'Dtb' object.(code:%d)", rc);
    return rc;
  }
  out = std::move(d);
  return 0;
}

// "nnnn" (1..9998) or "ggg/nnnn" (1..998, 1..9998).
bool NetText(const std::string& v) {
  auto digits = [&](size_t from, size_t count, int min, int max) {
    int n = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (v[i] < '0' || v[i] > '9') return false;
      n = n * 10 + (v[i] - '0');
    }
    return n >= min && n <= max;
  };
  // The length is tested before characters are indexed, and leading zeros are required: "0012" and
  // "001/0012" pass, while "12", "9999" and "999/0001" do not.
  if (v.size() == 4) return digits(0, 4, 1, 9998);
  return v.size() == 8 && v[3] == '/' && digits(0, 3, 1, 998) && digits(4, 4, 1, 9998);
}

int32_t Reader::MailConfirm(cJSON* obj, std::unique_ptr<Notif>& out) {
  auto m = std::make_unique<MailConfirmNotif>();
  static constexpr Name kCond[] = {{"All", 0}, {"AnyOne", 1}, {"User", 2}};
  static constexpr Name kNext[] = {{"Next", 0}, {"Stop", 1}};
  static constexpr Name kStrFile[] = {{"String", 0}, {"File", 1}};
  int32_t rc = 0;
  if ((rc = Text(obj, "Title", "メール開封確認", 0, m->comment)) ||
      (rc = Number(obj, "WaitConfirmTime", 1, 60, 1, m->waitConfirmTime)) ||
      (rc = Pick(obj, "ConfirmCondition", kCond, 0, m->confirmCondition)))
    return rc;
  const cJSON* users = nullptr;
  if ((rc = Array(obj, "User", users))) return rc;
  for (const cJSON* e = users ? users->child : nullptr; e; e = e->next) {
    err = e;
    if (!cJSON_IsString(e) || !UserNameOk(e->valuestring)) {
      Debug("'User' value is bad data.");
      return 1017;
    }
    m->selectUsers.emplace_back(e->valuestring);
  }
  // Waiting for certain users needs at least one. The last lookup was "User", so the key is looked
  // up again to make "ConfirmCondition" the value that the reason names.
  if (m->confirmCondition == 2 && m->selectUsers.empty()) {
    Find(obj, "ConfirmCondition");
    Debug("      user no definition.");
    return 1017;
  }
  int32_t all = 1;
  if ((rc = Bool(obj, "AllUser", 1, all)) || (rc = Pick(obj, "ConfirmAction", kNext, 0, m->confirmAction)) ||
      (rc = Pick(obj, "NoConfirmAction", kNext, 0, m->noConfirmAction)) ||
      (rc = Bool(obj, "NotifyOthersNet", 0, m->notifyOthersNet)))
    return rc;
  // Stored the other way round from the file: "AllUser" true, which is also the default, gives 0.
  m->notAllUser = all ? 0 : 1;
  const cJSON* ids = nullptr;
  if ((rc = Array(obj, "NotifyNetID", ids))) return rc;
  int k = 0;
  // At most five networks are taken; entries after the fifth are neither stored nor checked.
  for (const cJSON* e = ids ? ids->child : nullptr; e && k < 5; e = e->next, ++k) {
    err = e;
    if (!cJSON_IsString(e)) {
      Debug("'NotifyNetID' value is bad data.");
      return 1017;
    }
    if (!NetText(e->valuestring)) {
      Debug("'NotifyNetID' value is bat data.");
      return 1017;
    }
    m->othersNetIDs.emplace_back(e->valuestring);
  }
  if (m->notifyOthersNet && m->othersNetIDs.empty()) {
    // Again only moves err, here from "NotifyNetID" to the switch that makes the list necessary.
    Find(obj, "NotifyOthersNet");
    Debug("      netid no definition.");
    return 1017;
  }
  if ((rc = Text(obj, "Message", "", 520, m->message)) ||
      (rc = Pick(obj, "UserInfoType", kStrFile, 0, m->userInfoType, "'%s' value is bat data.")) ||
      (rc = Text(obj, "UserInfo", "", 520, m->userInfo)))
    return rc;
  out = std::move(m);
  return 0;
}

int32_t Reader::MailGroup(cJSON* obj, std::unique_ptr<Notif>& out) {
  auto m = std::make_unique<MailGroupNotif>();
  int32_t rc = 0;
  if ((rc = Text(obj, "Title", "メール一括送信", 0, m->comment)) || (rc = ItemCalendar(obj, *m)) ||
      (rc = ItemSchedule(obj, 5, *m)))
    return rc;
  static constexpr Name kAddr[] = {{"User", 0}, {"MailAddr", 1}};
  // The four address lists have the same form and differ only in the key and in the list that
  // receives them. Any of them may be absent.
  for (auto [key, list] : {std::pair{"To", &m->addrsTo}, std::pair{"Cc", &m->addrsCc}, std::pair{"Bcc", &m->addrsBcc},
                           std::pair{"Reply", &m->addrsReplyTo}}) {
    const cJSON* a = nullptr;
    if ((rc = Array(obj, key, a))) return rc;
    int i = 0;
    for (cJSON* e = a ? a->child : nullptr; e; e = e->next, ++i) {
      err = e;
      if (!cJSON_IsObject(e)) {
        Debug("'%s[%d]' value is bat data.", key, i);
        return 1017;
      }
      MailGrpAddr addr;
      if ((rc = Pick(e, "AddrType", kAddr, 0, addr.addrType, "'%s' value is bat data."))) return rc;
      bool present = false;
      if ((rc = Text(e, "Addr", "", 0, addr.addr, &present))) return rc;
      // "Addr" is read without a limit because the rule depends on "AddrType": a user name must
      // pass UserNameOk, a mail address must be non-empty and at most 512 in its stored size.
      const bool ok = addr.addrType == 0 ? UserNameOk(addr.addr) : !addr.addr.empty() && StoredSize(addr.addr) <= 512;
      if (!ok) {
        if (!present) Missing(e, "Addr");
        Debug("'Addr' value is bat data.");
        // A mail address that is not empty can have failed only by its length, hence 1002; the
        // other cases give 1017.
        return addr.addrType == 1 && !addr.addr.empty() ? 1002 : 1017;
      }
      if ((rc = Number(e, "UserMailIndex", 0, 3, 0, addr.userMailIndex)) ||
          (rc = Bool(e, "UseUserSchedule", 0, addr.useUserSchedule)))
        return rc;
      list->push_back(std::move(addr));
    }
  }
  out = std::move(m);
  return 0;
}

int32_t Reader::SipIm(cJSON* obj, std::unique_ptr<Notif>& out) {
  auto s = std::make_unique<SipImNotif>();
  // Numbered the other way round from kStrFile in the other items: here "File" is 0 and "String"
  // is 1.
  static constexpr Name kType[] = {{"File", 0}, {"String", 1}};
  int32_t rc = 0;
  if ((rc = Text(obj, "Title", "IM通知", 0, s->comment)) ||
      (rc = Pick(obj, "MessageType", kType, 0, s->imMessageType, "'%s' value is bat data.")) ||
      (rc = Text(obj, "Message", "", 4096, s->imMessage)) || (rc = ItemCalendar(obj, *s)) ||
      (rc = ItemSchedule(obj, 0, *s)))
    return rc;
  // "To" is required here, so Find is used in place of Array, which accepts an absent key. Absent
  // or of the wrong type gives 1017, an empty array 1019.
  const cJSON* to = Find(obj, "To");
  if (!to || !cJSON_IsArray(to)) {
    if (!to) Missing(obj, "To");
    Debug("'To' value is bat data.");
    return 1017;
  }
  if (!to->child) {
    Debug("'To' value is bat data.");
    return 1019;
  }
  int i = 0;
  for (cJSON* e = to->child; e; e = e->next, ++i) {
    err = e;
    if (!cJSON_IsObject(e)) {
      Debug("'To[%d]' value is bat data.", i);
      return 1017;
    }
    ImAddr a;
    bool present = false;
    if ((rc = Text(e, "User", "", 0, a.userName, &present))) return rc;
    if (!UserNameOk(a.userName)) {
      if (!present) Missing(e, "User");
      Debug("'User' value is bat data.");
      return 1017;
    }
    // "UseUserSchedule" must still be a boolean if given, but its value is not used; the address
    // is stored with 0.
    int32_t ignored = 0;
    if ((rc = Bool(e, "UseTel1", 1, a.useTel[0])) || (rc = Bool(e, "UseTel2", 0, a.useTel[1])) ||
        (rc = Bool(e, "UseTel3", 0, a.useTel[2])) || (rc = Bool(e, "UseTel4", 0, a.useTel[3])) ||
        (rc = Bool(e, "UseUserSchedule", 0, ignored)))
      return rc;
    a.useUserSchedule = 0;
    s->imAddrs.push_back(std::move(a));
  }
  out = std::move(s);
  return 0;
}

// The header "networks,v1" (first two CSV fields of line 1); a refusal
// leaves its reason in the context.
int32_t CheckHeader(EximContext* ctx, const std::string& text) {
  // Where no next line is found, the whole text is taken as the first line.
  const char* end = QU_NextLineEx(text.c_str(), text.c_str() + text.size());
  std::string line(text.c_str(), end ? end : text.c_str() + text.size());
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  QU_CSV* csv = QU_Csv_Create(line.c_str(), ',');
  if (!csv) return 1001;
  char f1[1024], f2[1024];
  int32_t rc = 0;
  // Separates a line that is not this header at all from a proper header with another version; the
  // second case writes its own reason with the version number.
  bool notHeader = false;
  if (QU_Csv_GetNextField(csv, f1, sizeof f1) != 0 || !EqNoCase(f1, "networks")) {
    Debug("First token of the file is not 'networks'.");
    rc = 1017;
    notHeader = true;
  } else if (int r = QU_Csv_GetNextField(csv, f2, sizeof f2); r != 0) {
    Debug("Failed to read second column of the first line. (code:%d=%s)", r, ResultName(MapUtilResult(r)));
    rc = 1017;
    notHeader = true;
  } else {
    // The word "networks" is accepted in any case, but the "v" must be lower case because sscanf
    // compares it exactly. "networks,v2" gets this far and is refused for its version.
    int version = 0;
    if (std::sscanf(f2, "v%d", &version) != 1) {
      Debug("Failed to read data format version.");
      rc = 1017;
      notHeader = true;
    } else if (version != 1) {
      Debug("Unsupported format version detected. (ver:%d)", version);
      Reason(ctx, "インポートするファイルの形式のバージョン v%d には対応していません（読み込めるのは networks,v1 のファイルです）。",
             version);
      rc = 1017;
    }
  }
  if (notHeader)
    Reason(ctx, "インポートするファイルの1行目が連絡網グループのJSONファイルの見出し（networks,v1）ではありません。");
  // Reached by every outcome after the CSV reader was created, so there must be no return between
  // the two.
  std::free(csv);
  return rc;
}

// Line 1 and comment lines become empty lines (the line numbers stay those
// of the file); the rest as it is.
void PrepareText(const std::string& text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  const char* p = text.c_str();
  const char* const end = p + text.size();
  bool first = true;
  while (p && p < end) {
    const char* next = QU_NextLineEx(p, end);
    const char* stop = next ? next : end;
    // Blanks and tabs before "#" are passed over for the test only; a line that is kept is copied
    // with them.
    const char* q = p;
    while (q < stop && (*q == ' ' || *q == '\t')) ++q;
    if (first || (q < stop && *q == '#'))
      out += '\n';
    else
      out.append(p, static_cast<size_t>(stop - p));
    first = false;
    p = next;
  }
}

}  // namespace

// Returns 1005 for a file that does not exist, 1009 for other failures to open or read it, and
// 1017 for one that is too large. An empty file succeeds with empty text. After a failure `text`
// is empty.
int32_t ReadImportFile(EximContext* ctx, const char* path, std::string& text) {
  text.clear();
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    // Saved at once, before another library call can change errno.
    const int e = errno;
    return e == ENOENT ? 1005 : 1009;
  }
  int32_t rc = 0;
  if (std::fseek(f, 0, SEEK_END) != 0) rc = 1009;
  const long size = rc ? -1 : std::ftell(f);
  if (!rc && size < 0) rc = 1009;
  if (!rc && static_cast<unsigned long>(size) > kMaxImportFile) {
    // This is the one refusal here that writes its own reason; the caller recognises it by the
    // code 1017 and does not add the one about opening the file.
    Reason(ctx, "指定されたファイル %s は大きすぎます（上限 %u バイト）。", path, static_cast<unsigned>(kMaxImportFile));
    rc = 1017;
  }
  if (!rc) {
    std::rewind(f);
    text.resize(static_cast<size_t>(size));
    if (size > 0 && std::fread(text.data(), 1, text.size(), f) != text.size()) rc = 1009;
  }
  std::fclose(f);
  if (rc) text.clear();
  return rc;
}

// Tells whether a list such as "001;01?;020/0003" names the group. An entry with a network part
// counts for its group, so "020/0003" selects 020. A null or empty list selects nothing.
bool SelectGroup(const char* list, int32_t ngid) {
  if (!list || !*list) return false;
  char id[8];
  std::snprintf(id, sizeof id, "%03d", ngid);
  const std::string_view l(list);
  size_t i = 0;
  while (i < l.size()) {
    size_t e = l.find_first_of(";/", i);
    if (e == std::string_view::npos) e = l.size();
    std::string entry(l.substr(i, std::min<size_t>(e - i, 255)));
    // Passes over the network part up to the next ";", so that "0003" is not taken for an entry of
    // its own.
    if (e < l.size() && l[e] == '/') {
      e = l.find(';', e);
      if (e == std::string_view::npos) e = l.size();
    }
    i = e + 1;
    if (entry.empty()) continue;
    // The whole three-digit number must match: "12" does not select group 012, while "012" does,
    // and wildcards are tried as well. This is stricter than SelectNetwork, which also accepts the
    // beginning of a number.
    if (EqNoCase(entry, id) || QU_Mb_MatchWildcard(id, QU_CODE_UTF8, entry.c_str()) == 1) return true;
  }
  return false;
}

// Matches the list against the full "ggg/nnnn" form. Unlike SelectGroup it keeps the "/" within an
// entry, because what follows decides whether the entry names networks or a whole group.
bool SelectNetwork(const EximContext* ctx, const char* list, int32_t ngid, int32_t nid, bool forExport) {
  if (!list || !*list) return false;
  char id[16];
  std::snprintf(id, sizeof id, "%03d/%04d", ngid, nid);
  const std::string_view l(list), idv(id);
  // Says whether an entry for a whole group also selects the networks in it. With netGroupsOnly
  // set it does not, except on import when purgeRemains is set.
  const bool groupEntries = !ctx->netGroupsOnly || (!forExport && ctx->purgeRemains);
  size_t i = 0;
  while (i < l.size()) {
    size_t e = l.find(';', i);
    if (e == std::string_view::npos) e = l.size();
    std::string entry(l.substr(i, std::min<size_t>(e - i, 255)));
    i = e + 1;
    if (entry.empty()) continue;
    const size_t slash = entry.find('/');
    // Something must follow the slash: "001/" counts as an entry for the group, like "001".
    const bool netEntry = slash != std::string::npos && slash + 1 < entry.size();
    if (!netEntry && !groupEntries) continue;
    const bool wild = entry.find_first_of("*?") != std::string::npos;
    // Without wildcards an entry matches as the beginning of the number: "001" fits every network
    // of group 001, and "001/00" those from 0001 to 0099. Entries with "*" or "?" are left to the
    // matching below.
    if (!wild && entry.size() <= idv.size() && EqNoCase(idv.substr(0, entry.size()), entry)) return true;
    if (QU_Mb_MatchWildcard(id, QU_CODE_UTF8, entry.c_str()) == 1) return true;
  }
  return false;
}

}  // namespace korv::exim

using namespace korv::exim;

// Runs the steps in a fixed order: read the file, bring it to UTF-8, check the header, blank the
// lines that are no JSON, parse, then read the tree into the context. Each step returns its code
// on failure, and the context's groups are untouched until the last one.
extern "C" int32_t Korv_Exim_LoadNetworkGrpFromJson(EximContext* ctx, const char* path, const char* list) {
  if (!ctx || !path) return 9001;
  Debug("--------------------");
  Debug("loading import the network group JSON file...");
  std::string raw;
  if (int32_t rc = ReadImportFile(ctx, path, raw)) {
    Debug("failed to open [%s]. (code:%d)", path, rc);
    // 1017 means that the file was too large, for which ReadImportFile has already written the
    // reason.
    if (rc != 1017) Reason(ctx, "指定されたファイル %s を開けませんでした。", path);
    return rc;
  }
  // What the export writes (CP932, else plain UTF-8) and what an editor
  // saves (UTF-8 with or without the mark).
  std::string text;
  if (!ImportFileText(raw, text)) {
    // The first line that is no text of either names the place.
    int line = 1;
    // Converts the lines one by one until one fails. Using <= also tries the text after the last
    // line break. Splitting at "\n" cannot cut a character in two, since neither UTF-8 nor CP932
    // uses that byte inside one.
    for (size_t at = 0; at <= raw.size(); ++line) {
      const size_t end = std::min(raw.find('\n', at), raw.size());
      std::string one;
      if (!ImportFileText(std::string_view(raw).substr(at, end - at), one)) break;
      at = end + 1;
    }
    Debug("failed to encode to utf8.(MPC:%d=%s)", 1017, ResultName(1017));
    Reason(ctx, "インポートするファイルの%d行目にUTF-8としてもシフトJIS（CP932）としても読めない文字があります。", line);
    return 1017;
  }
  raw.clear();
  // Gives the last line a line end even if the file has none, and makes the text non-empty for an
  // empty file.
  text += "\r\n";
  // The code from the header check is only logged; the caller gets 1004 for whatever reason the
  // header failed.
  if (int32_t rc = CheckHeader(ctx, text)) {
    Debug("failed to load input data.(code:%d)", rc);
    return 1004;
  }
  std::string prepared;
  PrepareText(text, prepared);
  text.clear();
  json::Parsed doc;
  std::string surrogatePath;
  // The text is moved into the parse and no longer available here; the positions in doc refer to
  // doc.text, which the reports below therefore use.
  int32_t rc = json::Parse(std::move(prepared), doc, surrogatePath);
  if (rc == 1001) {
    Debug("no memory.");
    return 1001;
  }
  int line = 0, column = 0;
  // There is no tree to name a property from, so the reason gives the line and column where the
  // parser stopped.
  if (rc == 1004) {
    json::LineColumn(doc.text, doc.stop, line, column);
    Reason(ctx, "インポートするファイルの書式が不正です。(%d行目の%d文字目)", line, column);
    return 1004;
  }
  if (rc == 1017) {
    // A "\u" escape of a surrogate: no character the data files can hold.
    json::LineColumn(doc.text, doc.stop, line, column);
    Debug("faild to encoding to sjis.'%s'.(MPC:%d=%s)", surrogatePath.c_str(), 1017, ResultName(1017));
    if (ctx->reasonText.empty())
      Reason(ctx, "インポートするファイル中に不正な値があります。'%s'のプロパティが不正です。(%d行目)", surrogatePath.c_str(), line);
    return 1017;
  }
  Reader reader(ctx, doc, list);
  rc = reader.Groups();
  // Tested before the general case: rc is set as well, but err is null and the general branch
  // would return without a reason.
  if (reader.noGroups) {
    Reason(ctx, "指定したファイルには有効な連絡網グループの定義がありません（ファイル:%s）。", path);
    Debug("'NetGroups' was not found.");
    return 1003;
  }
  if (rc) {
    // Reasons written deeper down, such as for a text that is too long or a group that already
    // exists, are more exact and are kept. Otherwise the path and line of the value in err are
    // given, including a null member added by Missing; a node without a known position counts from
    // the start of the text.
    if (reader.err && ctx->reasonText.empty()) {
      auto it = doc.begins.find(reader.err);
      json::LineColumn(doc.text, it != doc.begins.end() ? it->second : 0, line, column);
      Reason(ctx, "インポートするファイル中に不正な値があります。'%s'のプロパティが不正です。(%d行目)",
             json::PathOf(doc.root.get(), reader.err).c_str(), line);
    }
    return rc;
  }
  Debug("ok. (loaded %d entries)", reader.loadedGroups);
  return 0;
}
