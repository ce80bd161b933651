// Networks through the settings text file: ExportNetInfo and ImportNetInfo.
// A network is one section of its group's file; an import is checked whole
// and saved through one all-or-nothing batch of the data files.
//
// Destinations travel with their network, patrol lamps, web media and
// display boards with their own calendar and schedule files. Kinds that the
// file cannot carry are refused both ways rather than saved without them.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <unistd.h>

#include "internal.h"
#include "setimex.h"
#include "settext.h"
#include "netdat.h"

namespace korv::setimex {

namespace fs = std::filesystem;
using korv::exim::Ini;

namespace {

// Carries networks and network groups between the installed group files and the settings text
// file. An export loads each requested network into a record and writes the text only after all of
// them loaded. An import runs in fixed phases: the read functions collect rows into the same
// records, the validate functions check them and also build the Entry values to store, and the
// save functions change the group document and write the calendar and schedule files under one
// Batch. Saving relies on what validation left in the record, so the phases cannot be swapped. The
// group functions wrap the network ones.
constexpr size_t kColumns = 19;
// One title per column of a "netdef" row. The fixed indexes used when loading, checking and saving
// follow this order, for example 3 for the description, 8 for the calendar and 9 for the schedule,
// so a moved title means changing them all.
const std::vector<std::string> kTitles = {
    ";", "グループID", "連絡網ID", "説明", "発信繰り返し", "全ての発信先に(1:送信する  0:送信しない)",
    "連絡網IDを(1:通知しない 0:通知する )", "問い合わせ確認(1:行わない  0:行う)", "カレンダー指定", "スケジュール指定",
    "電話メッセージ", "SMSメッセージ", "メッセージ種類(0:ファイル 1:SMSコード 2:文字 )", "メール通知文", "エージェント通知文",
    "コマンド（発信前実行）", "コマンド（発信時実行）", "コマンド（発信終了時実行）", "コマンド（発信確認時実行）"};

// The heading texts differ slightly by kind of destination, down to commas and blanks. They are
// output text, so a change here changes the exported bytes.
const char* const kKindsUser =
    "通知先機器種別,  （ 0：電話  1：SMS  2：メール  3：FAX  4：エージェント 5：コマンド  6：パトランプ  7：Web通知メディア）";
const char* const kKindsCommand =
    "通知先機器種別,  （ 0：電話,  1：SMS,  2：メール  3：FAX  4：エージェント 5：コマンド  6：パトランプ  7：Web通知メディア）";

// IDs read from a file or a list: short digit IDs widened, one apostrophe dropped.
std::string NormaliseId(const std::string& id, size_t width) {
  // With width 3, "1" becomes "001" and "12" becomes "012"; with width 4, "12" becomes "0012".
  if (AllDigits(id) && id.size() < width && id.size() >= 1 && (width == 4 || id.size() <= 2))
    return std::string(width - id.size(), '0') + id;
  // "'001" becomes "001". An ID with the apostrophe is taken as written and not widened, so "'12"
  // gives "12".
  return !id.empty() && id[0] == '\'' ? id.substr(1) : id;
}

// Only a three-digit group ID may name a group file.
bool ValidGroupId(const std::string& g) { return AllDigits(g) && g.size() <= 3 && g != "000"; }

// The ID becomes part of a path, so a caller must have checked it first, with ValidGroupId or with
// equal tests of its own.
fs::path GroupFile(const std::string& g) { return korv::exim::Lib().groupDir / ("group." + g); }

// Sections that are no network are left out: "Settings", compared exactly, and names starting with
// "MCONF_" in any case.
std::vector<std::string> ListNetIds(const Ini& ini) {
  std::vector<std::string> ids;
  for (const auto& s : ini.Sections())
    if (s != "Settings" && !EqNoCase(s.substr(0, 6), "MCONF_")) ids.push_back(s);
  return ids;
}

// Counts the union of both lists, so a replaced network is not counted twice: importing 0001 and
// 0002 over 0002 and 0003 makes three, which a limit of 3 still allows.
bool ExceedsLimit(std::vector<std::string> a, const std::vector<std::string>& b, uint32_t max) {
  a.insert(a.end(), b.begin(), b.end());
  std::vector<std::string> unique;
  for (const auto& x : a) AddUniqueNoCase(unique, x);
  return unique.size() > max;
}

// Declared apart from its definition because GCC does not take the attribute there; it lets the
// compiler check the arguments against the format.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // vsnprintf cuts longer results at 2,047 bytes and still ends them with a zero.
  char buf[2048];
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// One notification destination of a network.
struct ItemRecord {
  // Set for a command destination, which has no user name and no file kind; kind and name are then
  // left unused.
  bool command = false;
  int kind = -1;        // file kind (user kinds)
  int code = -1;        // 257 patrol lamp, 258 web media, 259 display board
  std::string name, description, commandLine;
  // The columns as read, without padding. Validation checks them for control characters; a command
  // gets an empty column put in after the first, and a board gets the columns of its display row
  // appended.
  std::vector<std::string> parsed;
  // Messages show this plus one. In an export it is the Entry number, so entries that were skipped
  // still count; in an import it counts the rows that were accepted.
  int position = 0;  // 0-based
  // Patrol lamps and web media: the columns of the notify line, the lines after it, and
  // the own calendar and schedule.
  std::vector<std::string> line, tail;
  // True only when the destination has a calendar or schedule of its own. In an import that means
  // its section was really found in the file, not just marked.
  bool ownCal = false, ownSch = false;
  // Made by MakeItemSections for lamps, web media and boards, and null for users and commands.
  // Code that uses them must test code or ownCal and ownSch first.
  std::unique_ptr<CalendarSection> cal;
  std::unique_ptr<ScheduleSection> sch;
  std::vector<std::string> entry;  // the Entry value, file names left empty
  // Display boards: the first display row's line, and both rows as stored.
  std::vector<std::string> act;
  std::vector<std::string> rows[2];
};

// A display row as stored: in use, message kind, message, action, display
// time, display method, background, scroll, decoration, reserve, text colour.
std::vector<std::string> DefaultRow(int position) {
  // position counts from 1. The first row is always in use, the second unless the board model
  // reads as 1.
  const bool used = position == 1 || ReadBoardModel() != 1;
  // Eleven values; index 4 is the display time (10) and index 10 the text colour (2).
  // ValidateBoard overwrites some of them by index.
  return {used ? "1" : "0", "0", "", "1", "10", "0", "0", "1", "0", "0", "2"};
}

// These titles begin at the third column, after "notify" and the kind number: 13 titles for a
// board row of 15 columns.
const char* const kBoardTitles[] = {"説明", "接続形式(0:ローカル, 1:リモート)", "リモート種別(0:LAN 1:回線 2:コンバータ 3:メール)",
                                    "COM番号", "場所", "ポート番号", "エージェントパスワード", "コマンド実行パスワード",
                                    "チャンネル番号", "カレンダー指定", "スケジュール指定",
                                    "1:動作完了をまたない 0:動作完了を待つ", "自動消去時間(1～300秒)"};
// Titles of the "boardact" row that follows a board's notify row. The first one stands above the
// word "boardact" itself, so the ten titles match its ten columns.
const char* const kActTitles[] = {";表示ボード動作", "位置(1: １段目)", "メッセージ種別(0:文字列, 1:ファイル)", "メッセージ内容",
                                  "動作(0:消去, 1:表示, 2:表示後消去)", "表示方法(0:点灯表示, 1:点滅表示)",
                                  "背景色(0:黒, 1:赤, 2:緑, 3:橙)", "スクロール(1:する, 0:しない)",
                                  "文字修飾(0:標準, 1:強調, 2:影付)", "文字色(0:黒, 1:赤, 2:緑, 3:橙)"};

// 15 titles plus the two leading columns give the 17 columns that ValidateLamp accepts at most.
const char* const kLampTitles[] = {"説明", "動作(0:消灯 1:点灯 2:点灯と消灯)", "スイッチ", "COM番号",
                                   "場所(0:ローカル 1:リモート)", "ネットアドレス", "経由(0:LAN 1:回線 2:コンバータ)",
                                   "パスワード", "カレンダー指定", "スケジュール指定", "自動消灯(0:しない 1:する)",
                                   "自動消灯タイマ－", "チャンネル番号(1～8,指定しない場合は空欄)",
                                   "リレー種別(0:指定なし 1:データシックス社製 2:パトライト社製)",
                                   "1:動作完了をまたない 0:動作完了を待つ"};

// Eight titles plus the two leading columns make the ten columns of a web medium row.
const char* const kWebTitles[] = {"説明", "通知メッセージファイル", "マルチメディア情報",
                                  "マルチメディア情報の種類(1:文字 0:ファイル)",
                                  "マルチメディア情報の場所(1:Webサーバ 0:ローカル)", "カレンダー指定", "スケジュール指定",
                                  "自動読み上げ(1:する 0:しない)"};
const char* const kKindsWeb =
    "通知先機器種別,  （ 0：電話,  1：SMS,  2：メール  3：FAX  4：エージェント 5：コマンド  6：パトランプ  7: Web通知メディア8: 表示ボード）";

// A name that only names a file in its folder.
bool PlainFileName(const std::string& f) {
  // Stored names are appended to the calendar and schedule folders. Without separators, "." and
  // "..", such a name cannot lead out of the folder.
  return !f.empty() && f != "." && f != ".." && f.find_first_of("/\\") == std::string::npos;
}

// 0-based columns of the notify line that say "有" for an own calendar and schedule.
int CalColumn(const ItemRecord& it) { return it.code == 257 ? 10 : it.code == 258 ? 7 : 11; }

// Needs code and position to be set, as both go into the titles and into the owner text for
// messages. It makes the two sections without content; LoadItemFiles fills them in an export,
// ReadFromText in an import.
void MakeItemSections(ItemRecord& it, const std::string& group, const std::string& net) {
  const char* g = group.c_str();
  const char* n = net.c_str();
  const int pos = it.position + 1;
  const bool lamp = it.code == 257;
  const char* what = lamp ? "パトランプ" : it.code == 258 ? "Web通知メディア" : "表示ボード";
  const std::string owner = Fmt("連絡網グループID%s, 連絡網ID%s,%d番目の発信先の%s", g, n, pos, what);
  // Lamp headings are joined by a different function than those of web media and boards, just like
  // their rows in NetText.
  auto join = [&](const char* head, const std::string& title) {
    return lamp ? JoinCString({head, title}) : JoinRecordLine({head, title});
  };
  it.cal = std::make_unique<CalendarSection>("[CALENDAR]", owner);
  // The last sign of the title differs too: a lamp gets "ー", the other kinds get "－".
  it.cal->SetItem(join("[CALENDAR]", Fmt("連絡網(グループID%s 連絡網ID%s)の%d番目の通知先の%sのカレンダ%s", g, n, pos, what,
                                         lamp ? "ー" : "－")));
  it.sch = std::make_unique<ScheduleSection>("[SCHEDULE]", owner);
  it.sch->SetItem(join("[SCHEDULE]", Fmt("連絡網(グループID%s 連絡網ID%s)の%d番目の通知先の%sのスケジュール", g, n, pos, what)),
                  lamp ? 9 : it.code == 258 ? 10 : 11, what);
}

// The own calendar and schedule named by an Entry value, from the system.
void LoadItemFiles(ItemRecord& it, const std::string& calFile, const std::string& schFile) {
  const auto& L = korv::exim::Lib();
  // A name that is not plain, a missing file or one that does not read gives the default calendar,
  // so the export goes on and the destination keeps its mark. Schedules are handled the same way
  // below.
  if (it.ownCal) {
    korv::exim::Calendar v;
    if (PlainFileName(calFile) && fs::exists(L.calendarDir / calFile) &&
        korv::exim::ReadCalendarFile(L.calendarDir / calFile, v) == 0)
      it.cal->FromValues(v);
    else
      it.cal->SetDefault();
  }
  if (it.ownSch) {
    korv::exim::Schedule v;
    if (PlainFileName(schFile) && fs::exists(L.scheduleDir / schFile) &&
        korv::exim::ReadScheduleFile(L.scheduleDir / schFile, v, false) == 0)
      it.sch->FromValues(v);
    else
      it.sch->SetDefault();
  }
}


// System code -> file kind of the user kinds; -1 when not one of them.
int FileKindOfCode(int code) {
  // The agent kind is 5 in the group file and 4 in the settings text file; SaveNet turns it back.
  // Stored code 4, a user's command, gives -1 and is refused by LoadNet.
  switch (code) {
    case 0: case 1: case 2: case 3: return code;
    case 5: return 4;
    default: return -1;
  }
}

// The kinds beside the nine of the settings text file.
const char* NoFormKindName(int code) {
  // Names for the refusal message. An unlisted code gets a general name, and the message shows the
  // stored number beside it.
  switch (code) {
    case 4: return "ユーザのコマンド";
    case 6: return "新デスクトップ";
    case 260: return "デスクトップ";
    case 261: return "メール開封確認";
    case 262: return "メールグループ";
    case 263: return "IP電話グループ";
    case 264: return "SIP-IMグループ";
    default: return "不明な種類";
  }
}
// The kinds the network group JSON file of the data import/export library writes.
bool CarriedByJson(int code) {
  // Decides only whether the refusal also points to the JSON file; the network is refused either
  // way.
  return code == 6 || code == 260 || code == 261 || code == 262 || code == 264;
}

// The calendar and schedule marks of a network or group line: "有" reads the
// record's own section (the mark dropped when the file has none), any other
// text names a shared one. False when the own schedule does not read.
template <class Record>
bool ReadCalSchMarks(const std::vector<std::string>& lines, Record& r, size_t calCol, size_t schCol) {
  // The trimmed copies are taken before anything changes, since the column may be cleared below.
  // The types set here are 0 for none, 1 for an own section and 2 for a shared name.
  const std::string cal = Trim(r.cols[calCol]), sch = Trim(r.cols[schCol]);
  if (EqNoCase(cal, "有")) {
    int f = 0;
    r.cal.ReadFromText(lines, f);
    r.calType = f ? 1 : 0;
    // "有" without a matching section ends as type 0 with an empty column, as if nothing had been
    // marked.
    if (!f) r.cols[calCol].clear();
  } else {
    // Other text gives type 2, with or without the leading "@". ValidateNet and ValidateGroup
    // later refuse it when the "@" is missing.
    r.calType = cal.empty() ? 0 : 2;
  }
  if (EqNoCase(sch, "有")) {
    int f = 0;
    if (!r.sch.ReadFromText(lines, f)) return false;
    r.schType = f ? 1 : 0;
    if (!f) r.cols[schCol].clear();
  } else {
    r.schType = sch.empty() ? 0 : 2;
  }
  return true;
}

// One network on its way in either direction: LoadNet or ReadNet fills it, and NetText or
// ValidateNet with SaveNet use it.
struct NetRecord {
  std::string group, net;
  // Starts as 19 empty columns. A record whose row was not found keeps column 0 empty, and
  // ValidateGroup uses that to refuse it.
  std::vector<std::string> cols = std::vector<std::string>(kColumns);
  // 0 is none, 1 an own calendar or schedule kept in a file of its own, 2 a shared one named after
  // "@" in the column.
  int calType = 0, schType = 0;
  CalendarSection cal;
  ScheduleSection sch;
  std::vector<ItemRecord> items;
  // An item the file has no form for: the refusal, for the export's result.
  std::string refusal;
  // Group 001 and network 0012 give the headings "[CALENDAR001-0012]" and "[SCHEDULE001-0012]".
  // ReadNet builds the same texts to find the end of the destination list.
  NetRecord(const std::string& g, const std::string& n)
      : group(g), net(n), cal("[CALENDAR" + g + "-" + n + "]", Display(g, n)),
        sch("[SCHEDULE" + g + "-" + n + "]", Display(g, n)) {}
  static std::string Display(const std::string& g, const std::string& n) {
    return "連絡網グループID" + g + ",連絡網ID" + n;
  }
};

// ---- export ----------------------------------------------------------------------

// A patrol lamp from its Entry value (fields counted from 1).
bool LoadLamp(const NetRecord& r, const std::vector<std::string>& f, ItemRecord& it) {
  // Fields count from 1, and one past the end reads as empty, so shorter Entry values load too.
  auto field = [&](size_t k) { return k <= f.size() ? f[k - 1] : std::string(); };
  // The default applies only to a field past the end. One that is present but empty gives 0,
  // because atoi finds no digits.
  auto num = [&](size_t k, int def) { return k <= f.size() ? std::atoi(Trim(f[k - 1]).c_str()) : def; };
  std::string plain, marked;
  // The stored password is decoded and at once enciphered for the transfer, so the record never
  // keeps it in the clear. Either step failing refuses the network.
  if (korv::exim::DecodeStoredPassword(field(10), plain, 1023) || korv::exim::EncodeTransferPassword(plain, marked))
    return false;
  it.code = 257;
  it.ownCal = num(11, 0) == 1;
  it.ownSch = num(13, 0) == 1;
  const int channel = num(18, 0);
  auto d = [](int v) { return std::to_string(v); };
  // Follows the order of kLampTitles. Fields 12 and 14, the names of the own calendar and schedule
  // files, are not carried: the column holds "有", the content travels as a section, and an import
  // picks new names. A lamp with only 15 fields gets 60 as its switch-off time.
  it.line = {"notify", "6", field(3), d(num(4, 1)), field(5), d(num(6, 0)), d(num(7, 0) == 1 ? 1 : 0), field(8),
             d(num(9, 0)), marked, it.ownCal ? "有" : "", it.ownSch ? "有" : "", d(num(15, 0) == 1 ? 1 : 0),
             d(num(16, 60)), channel ? d(channel) : "", d(num(19, 0)), d(num(20, 0))};
  MakeItemSections(it, r.group, r.net);
  // The file names are taken from the Entry value, since a destination's calendar has a generated
  // name, unlike the network's own one.
  LoadItemFiles(it, field(12), field(14));
  return true;
}

// A display board from its Entry value; its rows from fields 17 and 18.
bool LoadBoard(const NetRecord& r, const std::vector<std::string>& f, ItemRecord& it) {
  auto field = [&](size_t k) { return k <= f.size() ? f[k - 1] : std::string(); };
  auto num = [&](size_t k, int def) { return k <= f.size() ? std::atoi(Trim(f[k - 1]).c_str()) : def; };
  auto d = [](int v) { return std::to_string(v); };
  std::string agent, command, agentMarked, commandMarked;
  // Both passwords of the board go through the same change from stored to transfer form, and one
  // failure is enough to refuse it.
  if (korv::exim::DecodeStoredPassword(field(9), agent, 1023) || korv::exim::DecodeStoredPassword(field(10), command, 1023) ||
      korv::exim::EncodeTransferPassword(agent, agentMarked) || korv::exim::EncodeTransferPassword(command, commandMarked))
    return false;
  it.code = 259;
  for (int k = 0; k < 2; ++k) {
    // The default row is laid down first, so a stored row with fewer than eleven values is
    // completed from it.
    it.rows[k] = DefaultRow(k + 1);
    if (f.size() > static_cast<size_t>(16 + k)) {
      const auto v = SplitC(f[16 + k]);
      // Only the message, index 2, is kept as text. The others are reduced to numbers, so " 1"
      // becomes "1" and text without digits becomes "0".
      for (size_t j = 0; j < v.size() && j < 11; ++j) it.rows[k][j] = j == 2 ? v[j] : d(std::atoi(Trim(v[j]).c_str()));
    }
  }
  const auto& row = it.rows[0];
  it.ownCal = num(12, 0) == 1;
  it.ownSch = num(14, 0) == 1;
  // The display time is kept in the display row but travels as the last column of the board's own
  // row.
  it.line = {"notify", "8", field(3), d(num(4, 0)), d(num(5, 0)), d(num(6, 0)), field(7), field(8), agentMarked,
             commandMarked, d(num(11, 0)), it.ownCal ? "有" : "", it.ownSch ? "有" : "", d(num(16, 0)), row[4]};
  // Leaves out row values 0, 4 and 9: in use, display time and reserve. ValidateBoard puts the
  // eight values back at the same places.
  it.act = {"boardact", "1", row[1], row[2], row[3], row[5], row[6], row[7], row[8], row[10]};
  MakeItemSections(it, r.group, r.net);
  LoadItemFiles(it, field(13), field(15));
  return true;
}

// A web medium from its Entry value.
void LoadWeb(const NetRecord& r, const std::vector<std::string>& f, ItemRecord& it) {
  auto field = [&](size_t k) { return k <= f.size() ? f[k - 1] : std::string(); };
  auto num = [&](size_t k, int def) { return k <= f.size() ? std::atoi(Trim(f[k - 1]).c_str()) : def; };
  auto d = [](int v) { return std::to_string(v); };
  // A web medium holds no password, so unlike the lamp and the board this cannot fail.
  it.code = 258;
  it.ownCal = num(8, 0) == 1;
  it.ownSch = num(10, 0) == 1;
  it.line = {"notify", "7", field(3), field(4), field(5), d(num(6, 0)), d(num(7, 0)),
             it.ownCal ? "有" : "", it.ownSch ? "有" : "", d(num(12, 0))};
  MakeItemSections(it, r.group, r.net);
  LoadItemFiles(it, field(9), field(11));
}

bool LoadNet(NetRecord& r) {
  Ini ini;
  std::string stored;
  // Keeps the section name as the group file spells it, because the values are read under that
  // name. An invalid group ID never gets as far as a path.
  if (ValidGroupId(r.group) && ini.Load(GroupFile(r.group)) == 0)
    for (const auto& s : ListNetIds(ini))
      if (EqNoCase(s, r.net)) stored = s;
  if (stored.empty()) {
    Log("1016-E: 連絡網グループID%s, 連絡網ID%sは存在しません。", r.group.c_str(), r.net.c_str());
    return false;
  }
  auto text = [&](const char* key, const char* def = "") {
    std::string v;
    ini.GetText(stored, key, def, v, 0);
    return v;
  };
  // A key the section lacks is exported as the notification service reads
  // it, so the net acts the same once imported: no confirmation, the net ID
  // announced.
  auto& c = r.cols;
  // The apostrophe before both IDs is dropped again by NormaliseId. Columns 8 and 9 stay empty
  // here and are filled below once the types are known.
  c = {"netdef", "'" + r.group, "'" + r.net, text("Comment"), text("ReNotify", "1"), text("AllNotify", "0"),
       text("NoNotifyID", "0"), text("NoConfirm", "1"), "", "", text("Voice"), text("BellMessage"),
       text("BellMessageType", "2"), text("MailFile"), text("MailAtach"), text("CmdInit"), text("CmdUser"),
       text("CmdEnd"), text("CmdNotify")};
  auto number = [&](const char* key) {
    const std::string v = Trim(text(key));
    // Text that is not a number, or has three digits and more, reads as 0, so a damaged type
    // exports the network without a calendar or schedule.
    return AllDigits(v) && v.size() < 3 ? std::stoi(v) : 0;
  };
  r.calType = number("CalenderType");
  r.schType = number("ScheduleType");
  const auto& L = korv::exim::Lib();
  // The network's own calendar and schedule share one file name in two folders, "0012.001" for
  // network 0012 of group 001.
  const std::string own = r.net + "." + r.group;
  if (r.calType == 1) {
    // The mark is set whether or not the file can be read; a missing or unreadable one is exported
    // with default values.
    c[8] = "有";
    korv::exim::Calendar v;
    if (fs::exists(L.calendarDir / own) && korv::exim::ReadCalendarFile(L.calendarDir / own, v) == 0)
      r.cal.FromValues(v);
    else
      r.cal.SetDefault();
  } else if (r.calType == 2) {
    c[8] = "@" + text("CalenderRef");
  }
  if (r.schType == 1) {
    c[9] = "有";
    korv::exim::Schedule v;
    if (fs::exists(L.scheduleDir / own) && korv::exim::ReadScheduleFile(L.scheduleDir / own, v, false) == 0)
      r.sch.FromValues(v);
    else
      r.sch.SetDefault();
  } else if (r.schType == 2) {
    c[9] = "@" + text("ScheduleRef");
  }
  const std::string count = Trim(text("Count"));
  // Up to five digits are accepted, so stoi cannot overflow. Any other count exports the network
  // without destinations.
  const int n = AllDigits(count) && count.size() < 6 ? std::stoi(count) : 0;
  for (int i = 0; i < n; ++i) {
    const auto f = SplitC(text(("Entry" + std::to_string(i)).c_str()));
    // An Entry needs at least a name and a code. A missing key reads as empty text and ends here
    // too.
    if (f.size() <= 1) {
      // Nothing to carry, but the net has one destination fewer than it counts.
      Log("1027-W: 連絡網グループID%s、連絡網ID%sのEntry%dは通知先として読み取れないため、エクスポートしません。",
          r.group.c_str(), r.net.c_str(), i);
      continue;
    }
    const std::string codeText = Trim(f[1]);
    const int code = AllDigits(codeText) && codeText.size() < 6 ? std::stoi(codeText) : -1;
    ItemRecord item;
    // The Entry number is kept, not the place among the loaded items, so messages still fit the
    // group file after an entry was skipped.
    item.position = i;
    if (code == 257) {
      if (!LoadLamp(r, f, item)) {
        Log("1017-E: 連絡網グループID%s、連絡網ID%sの%d番目の通知先のパトランプのパスワードを読み取れません。", r.group.c_str(),
            r.net.c_str(), i + 1);
        return false;
      }
      r.items.push_back(std::move(item));
      continue;
    }
    if (code == 258) {
      LoadWeb(r, f, item);
      r.items.push_back(std::move(item));
      continue;
    }
    if (code == 259) {
      if (!LoadBoard(r, f, item)) {
        Log("1017-E: 連絡網グループID%s、連絡網ID%sの%d番目の通知先の表示ボードのパスワードを読み取れません。", r.group.c_str(),
            r.net.c_str(), i + 1);
        return false;
      }
      r.items.push_back(std::move(item));
      continue;
    }
    if (code != 256 && FileKindOfCode(code) < 0) {
      // The settings text file has no record for this kind: a line of it
      // would be read by no import. The network group JSON file of the data
      // import/export library carries most of them.
      const char* kind = NoFormKindName(code);
      // Kept in the record as well as logged, so that the export entry can hand the same text to
      // its caller.
      r.refusal = Format("1017-E: 連絡網グループID%s、連絡網ID%sの%d番目の通知先（%s、種類%s）は設定テキストファイルに移せない種類です%s。",
                         r.group.c_str(), r.net.c_str(), i + 1, kind, codeText.c_str(),
                         CarriedByJson(code) ? "（連絡網グループのJSONファイルなら移せます）" : "");
      Log("%s", r.refusal.c_str());
      return false;
    }
    if (code == 256) {
      // A command keeps its description and command line in fields 3 and 4; a user destination has
      // the name in the first field and the code in the second.
      item.command = true;
      item.description = f.size() > 2 ? f[2] : "";
      item.commandLine = f.size() > 3 ? f[3] : "";
    } else {
      item.name = f[0];
      item.kind = FileKindOfCode(code);
    }
    r.items.push_back(std::move(item));
  }
  return true;
}

std::string NetText(const NetRecord& r) {
  std::string t = "[連絡網情報]\n" + JoinCString(kTitles) + "\n" + JoinCString(r.cols) + "\n";
  // A network without destinations gets no heading at all. For group 001 and network 0012 it reads
  // "[通知先情報001-0012]".
  if (!r.items.empty()) t += "[通知先情報" + r.group + "-" + r.net + "]\n";
  for (const auto& it : r.items) {
    if (it.code == 257) {
      std::vector<std::string> comment{";", kKindsCommand};
      for (const char* t : kLampTitles) comment.push_back(t);
      t += JoinCString(comment) + "\n" + JoinCString(it.line) + "\n";
      // The own sections must follow the row of their destination directly: their headings carry
      // no ID, and ReadNet gives them to the last row before them.
      if (it.ownCal) t += it.cal->Text();
      if (it.ownSch) t += it.sch->Text();
    } else if (it.code == 259) {
      std::vector<std::string> comment{";", kKindsWeb};
      for (const char* t : kBoardTitles) comment.push_back(t);
      t += JoinCString(comment) + "\n" + JoinRecordLine(it.line) + "\n";
      // The display row belongs after the board's row for the same reason. Only the first row is
      // written; an import sets the second to its default.
      t += JoinCString(std::vector<std::string>(std::begin(kActTitles), std::end(kActTitles))) + "\n" +
           JoinRecordLine(it.act) + "\n";
      if (it.ownCal) t += it.cal->Text();
      if (it.ownSch) t += it.sch->Text();
    } else if (it.code == 258) {
      std::vector<std::string> comment{";", kKindsWeb};
      for (const char* t : kWebTitles) comment.push_back(t);
      t += JoinRecordLine(comment) + "\n" + JoinRecordLine(it.line) + "\n";
      if (it.ownCal) t += it.cal->Text();
      if (it.ownSch) t += it.sch->Text();
    } else if (it.command) {
      t += JoinCString({";", kKindsCommand, "説明", "コマンドライン"}) + "\n";
      t += JoinCString({"notify", "5", it.description, it.commandLine}) + "\n";
    } else {
      t += JoinCString({";", kKindsUser, "ユーザ名"}) + "\n";
      t += JoinCString({"notify", std::to_string(it.kind), it.name}) + "\n";
    }
  }
  // The network's own sections come last. Their headings carry the IDs, so they end the
  // destination list when the file is read.
  if (r.calType == 1) t += r.cal.Text();
  if (r.schType == 1) t += r.sch.Text();
  return t;
}

}  // namespace
}  // namespace korv::setimex

using namespace korv::setimex;

extern "C" int ExportNetInfo(const char* groupId, const char* netList, const char* path, int reserved, int overwrite,
                             char* message) {
  if (!CommonStart(message, false)) return 0;
  if (reserved != 0 || !path || !groupId) return 0;
  const std::string group = groupId;
  std::string list = netList ? netList : "";
  // The IDs found are joined and then split again below, so "*" and a written list take the same
  // way.
  if (list == "*") {
    Ini ini;
    std::vector<std::string> all;
    if (ValidGroupId(group) && ini.Load(GroupFile(group)) == 0) all = ListNetIds(ini);
    list = JoinCString(all);
  }
  std::vector<NetRecord> nets;
  for (const auto& n : SplitC(list)) nets.emplace_back(group, n);
  std::vector<std::string> netIds;
  for (const auto& r : nets) netIds.push_back(r.net);
  // Two rows with the same ID would be of no use in the file, since ReadNet takes the first one
  // and warns about the other.
  if (HasDuplicateNoCase(netIds)) {
    Log("1007-I: エクスポートする連絡網の中に同一の連絡網IDが２つ以上存在します。エクスポートを中止します。");
    return 0;
  }
  // All networks are loaded before the target path is looked at, so one that cannot be exported
  // leaves an existing file alone.
  for (auto& r : nets)
    if (!LoadNet(r)) {
      Log("1007-I: 連絡網グループID%s、連絡網ID%sのロードに失敗しました。エクスポートを中止します。", r.group.c_str(),
          r.net.c_str());
      CopyToBuffer(message, r.refusal);  // the item that cannot travel, when that was it
      return 0;
    }
  if (!ExportPathOk(path, overwrite, message)) return 0;
  std::string text;
  // With no networks there is no head line, and the file is written empty.
  if (!nets.empty()) text = HeadLine("f_net") + "\n";
  for (const auto& r : nets) text += NetText(r);
  if (!WriteExportFile(path, text)) {
    LogExportWriteFailure(path, message);
    // A write failure concerns the whole file, but the message names only its first network.
    if (!nets.empty())
      Log("1006-I: 連絡網グループID%s、連絡網ID%sのエクスポートは失敗しました。", group.c_str(), nets.front().net.c_str());
    return 0;
  }
  for (const auto& r : nets)
    Log("1008-I: 連絡網グループID%s、連絡網ID%sのエクスポートに成功しました。", group.c_str(), r.net.c_str());
  return 1;
}

namespace korv::setimex {
namespace {

bool IsSection(const std::string& first) {
  const std::string t = Trim(first);
  // The shortest match is "[]". Blanks around the brackets are allowed.
  return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

bool ReadNet(const std::vector<std::string>& lines, NetRecord& r) {
  bool found = false;
  for (const auto& line : lines) {
    // The IDs of the row are widened before the comparison, so "1" in the file matches group
    // "001". The record's own IDs must have been normalised by the caller.
    auto c = SplitRecordLine(line);
    if (c.size() < 4 || !EqNoCase(c[0], "netdef") || !EqNoCase(NormaliseId(c[1], 3), r.group) ||
        !EqNoCase(NormaliseId(c[2], 4), r.net))
      continue;
    if (found) {
      // The first row wins. The second one found is reported, and the search ends there, so a
      // third is not mentioned.
      Log("1013-W: %sの情報はファイル内に複数存在しています。最初の情報を読み取りの対象とします。",
          ("連絡網グループID" + r.group + ",連絡網ID" + r.net).c_str());
      break;
    }
    found = true;
    r.cols = std::move(c);
  }
  if (!found) {
    Log("1012-E: 連絡網グループID%s、連絡網ID%s の情報は指定ファイル内に存在しません。", r.group.c_str(), r.net.c_str());
    return false;
  }
  const size_t given = r.cols.size();
  // Pads short rows so that the fixed column indexes exist, but does not cut long ones:
  // ValidateNet needs the real width to refuse them.
  r.cols.resize(std::max(given, kColumns));
  if (!ReadCalSchMarks(lines, r, 8, 9)) return false;
  // The notify section.
  const std::string head = "[通知先情報" + r.group + "-" + r.net + "]";
  const std::string ownCal = "[CALENDAR" + r.group + "-" + r.net + "]";
  const std::string ownSch = "[SCHEDULE" + r.group + "-" + r.net + "]";
  // "in" tells whether the scan is inside the destination list, "seen" whether that list has
  // occurred before. A second list for the same network ends the scan with a warning.
  bool in = false, seen = false;
  for (const auto& line : lines) {
    const auto c = SplitRecordLine(line);
    const std::string first = c.empty() ? "" : Trim(c[0]);
    if (EqNoCase(first, head)) {
      if (seen) {
        Log("1013-W: %sの情報はファイル内に複数存在しています。最初の情報を読み取りの対象とします。",
            ("連絡網グループID" + r.group + ",連絡網ID" + r.net + "の通知先情報").c_str());
        break;
      }
      in = seen = true;
      continue;
    }
    // A heading ends the list, except the bare [CALENDAR] and [SCHEDULE], which belong to a
    // destination and must go on into its tail.
    if (in && IsSection(first) && !EqNoCase(first, "[CALENDAR]") && !EqNoCase(first, "[SCHEDULE]")) {
      in = false;
      if (EqNoCase(first, ownCal) || EqNoCase(first, ownSch)) continue;
    }
    if (!in) continue;
    auto skipped = [&] {
      Log("1027-W: 連絡網グループID%s、連絡網ID%sの通知先情報の行「%s」は通知先として読み取れないため、読み飛ばします。",
          r.group.c_str(), r.net.c_str(), line.c_str());
    };
    if (!EqNoCase(first, "notify")) {
      // Only patrol lamps, web media and display boards own the lines after theirs.
      const bool owned = !r.items.empty() && (r.items.back().code == 257 || r.items.back().code == 258 ||
                                              r.items.back().code == 259);
      // Everything between such a row and the next notify row is collected as it is and searched
      // once the whole list has been read.
      if (owned) r.items.back().tail.push_back(line);
      else if (!Trim(line).empty()) skipped();
      continue;
    }
    // A notify row without a third column is reported and dropped. It takes no position, so the
    // rows after it are numbered as if it were not there.
    if (c.size() < 3) {
      skipped();
      continue;
    }
    ItemRecord item;
    item.position = static_cast<int>(r.items.size());
    const std::string k = c[1];
    if (k == "6") {
      item.code = 257;
      item.line = c;
      item.parsed = c;
      // Pads to the 17 columns of a lamp; parsed keeps the real width. The board and the web
      // medium below are padded to 15 and 10 in the same way.
      item.line.resize(std::max<size_t>(item.line.size(), 17));
      MakeItemSections(item, r.group, r.net);
    } else if (k == "8") {
      item.code = 259;
      item.line = c;
      item.parsed = c;
      item.line.resize(std::max<size_t>(item.line.size(), 15));
      MakeItemSections(item, r.group, r.net);
    } else if (k == "7") {
      item.code = 258;
      item.line = c;
      item.parsed = c;
      item.line.resize(std::max<size_t>(item.line.size(), 10));
      MakeItemSections(item, r.group, r.net);
    } else if (k == "5") {
      item.command = true;
      item.parsed = c;
      // {"notify", "5", description, command} becomes {"notify", "", "5", description, command}.
      // ValidateItem counts on this shift and reads the last two at 3 and 4.
      item.parsed.insert(item.parsed.begin() + 1, "");
    } else {
      item.parsed = c;
    }
    r.items.push_back(std::move(item));
  }
  // An item's own calendar and schedule are the sections after its line.
  for (auto& it : r.items) {
    // Runs after the scan because the tail of a destination is complete only when the next row or
    // the end of the list was reached.
    if (it.code != 257 && it.code != 258 && it.code != 259) continue;
    if (it.code == 259) {
      // The first display row is the first boardact line; the second row
      // does not travel.
      for (const auto& l : it.tail) {
        const auto c = SplitRecordLine(l);
        if (!c.empty() && EqNoCase(Trim(c[0]), "boardact")) {
          it.act = c;
          break;
        }
      }
      // Joining the display row to parsed makes ValidateItem look for control characters there
      // too.
      it.parsed.insert(it.parsed.end(), it.act.begin(), it.act.end());
      // Both rows start from this installation's own defaults; ValidateBoard then writes the
      // imported values over the first.
      it.rows[0] = DefaultRow(1);
      it.rows[1] = DefaultRow(2);
    }
    // The schedule column follows the calendar column for all three kinds, hence k + 1 below.
    const int k = CalColumn(it);
    if (EqNoCase(Trim(it.line[k]), "有")) {
      int f = 0;
      it.cal->ReadFromText(it.tail, f);
      it.ownCal = f != 0;
      // A mark without a section is cleared, so the destination is imported without a calendar
      // instead of being refused.
      if (!f) it.line[k].clear();
    }
    if (EqNoCase(Trim(it.line[k + 1]), "有")) {
      int f = 0;
      if (!it.sch->ReadFromText(it.tail, f)) return false;
      it.ownSch = f != 0;
      if (!f) it.line[k + 1].clear();
    }
  }
  return true;
}

// Checks the row column by column and, when all is well, builds the Entry value that SaveNet
// stores. The first problem is logged and ends the check.
bool ValidateLamp(const NetRecord& r, ItemRecord& it) {
  const std::string pre =
      Fmt("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの%d番目の通知先の、", r.group.c_str(), r.net.c_str(),
          it.position + 1);
  auto fail = [&](const char* text) {
    Log("%s%s", pre.c_str(), text);
    return false;
  };
  const auto& L = it.line;
  // Counts from 1, so col(10) is line[9], the password.
  auto col = [&](int k) -> const std::string& { return L[k - 1]; };
  // Accepts exactly one character out of the given set; the size is tested first, so an empty
  // column is refused.
  auto oneOf = [](const std::string& v, const char* digits) { return v.size() == 1 && std::strchr(digits, v[0]); };
  if (CountColumns(JoinCString(L)) > 17) return fail("パトランプ定義情報のカンマテキスト項目数が上限を超えています。");
  if (!oneOf(col(4), "012")) return fail("パトランプ動作指定に、0,1,2以外の指定がされています。");
  if (!col(5).empty()) {
    const auto sw = SplitC(col(5));
    if (sw.size() > 16) return fail("パトランプのスイッチの指定が１６項目を超えています。");
    // Switch "0" may stand only alone. "1,2,16" passes, while "3,3", "0,3", "01" and "17" are
    // refused.
    std::set<std::string> seen;
    for (const auto& x : sw) {
      if (!AllDigits(x)) return fail("パトランプのスイッチ番号に数字以外の文字が指定されています。");
      // The length is tested before stoi, so a long row of digits cannot overflow it. The same
      // order is used for the other numbers here.
      if (x.size() > 2 || (x.size() == 2 && x[0] == '0') || std::stoi(x) > 16)
        return fail("パトランプのスイッチ番号が、０から１６の範囲を超えています。");
      if (!seen.insert(x).second) return fail("パトランプの同一スイッチ番号が２つ以上存在します。");
      if (x == "0" && sw.size() > 1) return fail("パトランプのスイッチ番号で、０と他の番号の同時指定は出来ません。");
    }
  }
  if (!AllDigits(col(6))) return fail("パトランプのCOM番号に数字以外の文字が指定されています。");
  if (col(6).size() > 2 || (col(6).size() == 2 && col(6)[0] == '0') || std::stoi(col(6)) > 16)
    return fail("パトランプのCOM番号が、０から１６の範囲を超えています。");
  if (!oneOf(col(7), "01")) return fail("パトランプの場所の指定に0,1以外の指定がされています。");
  const bool remote = col(7) == "1";
  if (remote && Trim(col(8)).empty())
    return fail("パトランプの場所はリモート指定になっていますが、場所の指定がありません。");
  if (remote && !oneOf(col(9), "012")) return fail("パトランプの経由項目に、0,1,2以外の指定がされています。");
  // A converter takes no password: nothing of it is read or kept.
  std::string plain;
  // For a remote lamp behind a converter plain stays empty, so whatever the column holds is
  // ignored and an empty password is stored.
  if (!(remote && col(9) == "2")) {
    if (!DecodeMarkedValue(col(10), plain)) return fail("パトランプのパスワードを復号できません。");
    if (remote)
      for (unsigned char ch : plain)
        if (ch >= 0x80) return fail("パトランプのパスワードに２バイト文字が存在します。");
  }
  // A destination can have a calendar of its own or none. A shared "@" name, which a network may
  // use, is refused here.
  auto flagOk = [](const std::string& v) { return Trim(v).empty() || EqNoCase(Trim(v), "有"); };
  if (!flagOk(col(11))) return fail("パトランプのカレンダー指定方法が不正です。");
  if (!flagOk(col(12))) return fail("パトランプのスケジュール指定方法が不正です。");
  if (!oneOf(col(13), "01")) return fail("パトランプの自動消灯指定項目に0,1以外の指定がされています。");
  const bool autoOff = col(13) == "1";
  if (autoOff) {
    if (!AllDigits(col(14))) return fail("パトランプの自動消灯時間に数字以外の指定がされています。");
    if (col(14).size() > 3 || std::stoi(col(14)) < 1 || std::stoi(col(14)) > 300)
      return fail("パトランプの自動消灯時間が1から300の範囲を超えています。");
  }
  if (!col(15).empty() && !oneOf(col(15), "12345678")) return fail("パトランプのチャンネル番号の指定内容に誤りがあります。");
  if (!col(16).empty() && !oneOf(col(16), "012")) return fail("パトランプのリレー種別の指定内容に誤りがあります。");
  if (!col(17).empty() && !oneOf(col(17), "01")) return fail("パトランプの動作完了待ちについての指定に誤りがあります。");
  if (it.ownCal && !it.cal->Validate()) return fail("パトランプのカレンダー指定内容に誤りがあります。");
  if (it.ownSch && !it.sch->Validate()) return fail("パトランプのスケジュール指定内容に誤りがあります。");

  std::string stored;
  if (korv::exim::EncodePassword(plain, stored)) return fail("パトランプのパスワードを暗号化できません。");
  const std::string& route = col(9);
  std::string offTime = "60";
  // With automatic switch-off on, the time was checked above and is taken as it is. With it off, a
  // number is pulled into 1 to 300, so "0" becomes 1 and "500" or "1000" becomes 300, and other
  // text becomes 60.
  if (autoOff)
    offTime = col(14);
  else if (AllDigits(col(14)))
    offTime = std::to_string(col(14).size() > 3 ? 300 : std::clamp(std::stoi(col(14)), 1, 300));
  auto orZero = [](const std::string& v) { return v.empty() ? std::string("0") : v; };
  // The reverse of LoadLamp, with 20 fields. Indexes 11 and 13 stay empty because SaveNet fills in
  // the names of the new calendar and schedule files there.
  it.entry = {"", "257", col(3), col(4), col(5), col(6), remote ? "1" : "0", col(8),
              oneOf(route, "012") ? route : "0", stored, it.ownCal ? "1" : "0", "", it.ownSch ? "1" : "0", "",
              autoOff ? "1" : "0", offTime, "", orZero(col(15)), orZero(col(16)), orZero(col(17))};
  return true;
}

bool ValidateBoard(const NetRecord& r, ItemRecord& it) {
  const std::string pre =
      Fmt("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの%d番目の通知先の、", r.group.c_str(), r.net.c_str(),
          it.position + 1);
  auto fail = [&](const char* text) {
    Log("%s%s", pre.c_str(), text);
    return false;
  };
  // At most three digits are let through to stoi, and both limits are included.
  auto in = [](const std::string& v, int lo, int hi) {
    return AllDigits(v) && v.size() <= 3 && std::stoi(v) >= lo && std::stoi(v) <= hi;
  };
  // The first display row.
  auto a = it.act;
  // Counted before the padding, so that the limit applies to the columns the file really had.
  const int actCount = CountColumns(JoinCString(a));
  a.resize(std::max<size_t>(a.size(), 10));
  if (actCount >= 11) return fail("表示ボード動作定義情報のカンマテキスト項目数が上限を超えています。");
  if (!in(a[2], 0, 1)) return fail("表示ボードのメッセージ種別の指定が不正です。");
  // The size limit holds for message text only; with kind 1 the column names a file.
  if (a[2] == "0" && korv::exim::StoredSize(a[3]) > 400) return fail("表示ボードのメッセージが長すぎます。");
  if (!in(a[4], 0, 2)) return fail("表示ボードの動作指定が不正です。");
  if (!in(a[5], 0, 1)) return fail("表示ボードの表示方法の指定が不正です。");
  if (!in(a[6], 0, 3)) return fail("表示ボードの背景色の指定が不正です。");
  if (!in(a[7], 0, 1)) return fail("表示ボードのスクロール指定が不正です。");
  if (!in(a[8], 0, 2)) return fail("表示ボードの文字修飾方法の指定が不正です。");
  if (!in(a[9], 0, 3)) return fail("表示ボードの文字色指定が不正です。");
  // Blinking and scrolling exclude each other. Both columns were found to be small numbers above,
  // which stoi needs.
  if (std::stoi(a[7]) != 0 && std::stoi(a[5]) == 1) return fail("表示ボードにおいて、点滅・スクロールが同時指定されています。");
  const bool eraseAfter = std::stoi(a[4]) == 2;
  // The board.
  const auto& c = it.line;
  const int count = CountColumns(JoinCString(c));
  auto flagOk = [](const std::string& v) { return Trim(v).empty() || EqNoCase(Trim(v), "有"); };
  if (count >= 16) return fail("表示ボード動作定義情報のカンマテキスト項目数が上限を超えています。");
  if (!in(c[3], 0, 1)) return fail("表示ボード接続形式の指定が不正です。");
  if (!in(c[4], 0, 3)) return fail("表示ボードのリモート種別の指定が不正です。");
  if (!in(c[5], 0, 16)) return fail("表示ボードのCOM番号の指定が不正です。");
  if (count < 11 || (!c[10].empty() && !in(c[10], 0, 8))) return fail("表示ボードのチャンネル番号の指定が不正です。");
  if (!flagOk(c[11])) return fail("表示ボードのカレンダー指定方法が不正です。");
  if (it.ownCal && !it.cal->Validate()) return fail("表示ボードのカレンダー指定内容に誤りがあります。");
  if (!flagOk(c[12])) return fail("表示ボードのスケジュール指定方法が不正です。");
  if (it.ownSch && !it.sch->Validate()) return fail("表示ボードのスケジュール指定内容に誤りがあります。");
  if (count < 14 || !in(c[13], 0, 1)) return fail("表示ボードの動作完了待ちに関する指定が不正です。");
  // The time is required only with action 2, display and then erase; otherwise a wrong time is
  // corrected below instead of refused.
  if (eraseAfter && (count < 15 || !in(c[14], 1, 300))) return fail("表示ボードの自動消去時間の指定が不正です。");
  std::string agent, command, agentStored, commandStored;
  if (!DecodeMarkedValue(c[8], agent)) return fail("表示ボードのエージェントパスワードを復号できません。");
  if (!DecodeMarkedValue(c[9], command)) return fail("表示ボードのコマンド実行パスワードを復号できません。");
  if (korv::exim::EncodePassword(agent, agentStored) || korv::exim::EncodePassword(command, commandStored))
    return fail("表示ボードのパスワードを暗号化できません。");
  std::string time = "10";
  // "0" becomes 1, and "500" or "1000" becomes 300. Without a number the time is 10.
  if (AllDigits(c[14])) time = std::to_string(c[14].size() > 3 ? 300 : std::clamp(std::stoi(c[14]), 1, 300));
  auto& row = it.rows[0];
  // Pairs of a row index and a boardact column. Numbers are rewritten, so "01" is stored as "1",
  // while the message is copied unchanged. Row values 0 and 9 keep their defaults.
  for (auto [to, from] : {std::pair{1, 2}, {2, 3}, {3, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {10, 9}})
    row[to] = to == 2 ? a[from] : std::to_string(std::stoi(a[from]));
  // Both rows get the same display time, although the second is otherwise left at its defaults.
  row[4] = it.rows[1][4] = time;
  auto d = [](const std::string& v) { return std::to_string(std::atoi(v.c_str())); };
  // The reverse of LoadBoard, with 18 fields. Indexes 12 and 14 wait for the file names from
  // SaveNet, and each display row is joined into a single field.
  it.entry = {"", "259", c[2], d(c[3]), d(c[4]), d(c[5]), c[6], c[7], agentStored, commandStored,
              c[10].empty() ? "0" : d(c[10]), it.ownCal ? "1" : "0", "", it.ownSch ? "1" : "0", "", d(c[13]),
              JoinCString(it.rows[0]), JoinCString(it.rows[1])};
  return true;
}

// The own-calendar and own-schedule flags stay as the sections found set
// them, so a "有" with a blank before it keeps its calendar.
bool ValidateWeb(const NetRecord& r, ItemRecord& it) {
  const std::string pre =
      Fmt("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの%d番目の通知先の、", r.group.c_str(), r.net.c_str(),
          it.position + 1);
  auto fail = [&](const char* text) {
    Log("%s%s", pre.c_str(), text);
    return false;
  };
  const auto& c = it.line;
  // Exactly "0" or "1" passes. A blank around the digit is refused, unlike in the mark columns.
  auto bit = [](const std::string& v) { return v == "0" || v == "1"; };
  auto flagOk = [](const std::string& v) { return Trim(v).empty() || EqNoCase(Trim(v), "有"); };
  if (CountColumns(JoinCString(c)) >= 11) return fail("Web通知メディア定義情報のカンマテキスト項目数が上限を超えています。");
  if (!bit(c[5])) return fail("Web通知メディアの画像ファイルの種類の指定が不正です");
  if (!bit(c[6])) return fail("Web通知メディアの画像ファイルの場所の指定が不正です");
  if (!flagOk(c[7])) return fail("Web通知メディアのカレンダー指定方法が不正です。");
  if (it.ownCal && !it.cal->Validate()) return fail("Web通知メディアのカレンダー指定内容に誤りがあります。");
  if (!flagOk(c[8])) return fail("Web通知メディアのスケジュール指定方法が不正です。");
  if (it.ownSch && !it.sch->Validate()) return fail("Web通知メディアのスケジュール指定内容に誤りがあります。");
  if (!bit(c[9])) return fail("Web通知メディアの自動読み上げ指定が不正です。");
  // The reverse of LoadWeb. Indexes 8 and 10 wait for the file names from SaveNet, and "EOD"
  // closes the value.
  it.entry = {"", "258", c[2], c[3], c[4], c[5], c[6], it.ownCal ? "1" : "0", "", it.ownSch ? "1" : "0", "", c[9], "EOD"};
  return true;
}

bool ValidateItem(const NetRecord& r, ItemRecord& it) {
  const char* g = r.group.c_str();
  const char* n = r.net.c_str();
  const int pos = it.position + 1;
  // Each value ends up in one line of the group file, so a line break in it could start a new key
  // or section there. This comes first and covers all kinds.
  for (const auto& v : it.parsed)
    if (korv::exim::HasLineBreak(v) || korv::exim::HasControl(v)) {
      Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの%d番目の通知先に制御文字が含まれています。", g, n, pos);
      return false;
    }
  if (it.code == 257) return ValidateLamp(r, it);
  if (it.code == 258) return ValidateWeb(r, it);
  if (it.code == 259) return ValidateBoard(r, it);
  const int count = CountColumns(JoinCString(it.parsed));
  if (it.command) {
    // parsed has one extra column for a command, so the limit of four is tested against count - 1.
    if (count - 1 > 4) {
      Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの%d番目の通知先のコマンド定義情報のカンマテキスト項目数が上限を超えています。", g, n, pos);
      return false;
    }
    it.description = it.parsed.size() > 3 ? it.parsed[3] : "";
    it.commandLine = it.parsed.size() > 4 ? it.parsed[4] : "";
    return true;
  }
  // A user row has at most three columns: "notify", the kind and the user name.
  if (count >= 4) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの%d番目の通知先定義情報のカンマテキスト項目数が上限を超えています。", g, n, pos);
    return false;
  }
  if (count >= 2) {
    if (!AllDigits(it.parsed[1])) {
      Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの%d番目の通知先の通知先機器種別番号に数字以外の文字が含まれています。", g, n, pos);
      return false;
    }
    if (it.parsed[1].size() > 1 || it.parsed[1][0] > '5') {
      Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの%d番目の通知先の通知先機器種別番号が不正です。", g, n, pos);
      return false;
    }
  }
  if (count >= 3) {
    if (!IsValidUserName(it.parsed[2])) {
      Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの%d番目の通知先のユーザ名の中に使えない文字が含まれています。", g, n, pos);
      return false;
    }
    // The user must already exist here, so users have to be imported before the networks that
    // notify them.
    if (!UserExists(it.parsed[2])) {
      Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの%d番目の通知先の通知先として指定されたユーザは存在しません。", g, n, pos);
      return false;
    }
  }
  it.kind = AllDigits(it.parsed[1]) && it.parsed[1].size() == 1 ? it.parsed[1][0] - '0' : -1;
  it.name = it.parsed.size() > 2 ? it.parsed[2] : "";
  return true;
}

// Checks one network against the group document as it is stored now, and has the Entry values of
// its destinations built on the way. It must therefore have run before SaveNet.
bool ValidateNet(const Ini& ini, NetRecord& r, int overwrite) {
  const auto& c = r.cols;
  const char* g = r.group.c_str();
  const char* n = r.net.c_str();
  // Every text bound for the group file keeps to one line, without control characters.
  for (const auto& v : c)
    if (korv::exim::HasLineBreak(v) || korv::exim::HasControl(v)) {
      Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの定義情報に制御文字が含まれています。", g, n);
      return false;
    }
  // ReadNet pads short rows to 19 columns, so this can fail only for rows that were too long in
  // the file.
  if (CountColumns(JoinCString(c)) > static_cast<int>(kColumns)) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの定義情報のカンマテキスト項目数が上限を超えています。", g, n);
    return false;
  }
  // Each text within its key's size: one table for every writer and reader of nets.
  const std::pair<size_t, const char*> texts[] = {{3, "Comment"},   {10, "Voice"},   {11, "BellMessage"},
                                                  {13, "MailFile"}, {14, "MailAtach"}, {15, "CmdInit"},
                                                  {16, "CmdUser"},  {17, "CmdEnd"},  {18, "CmdNotify"}};
  for (const auto& [col, key] : texts) {
    // The result of Find is used without a test, so each key named above has to be in
    // kNetKeyTable.
    const TKorvKeyDef& def = *kNetKeyTable.Find(key);
    if (col < c.size() && !KorvFits(def, c[col])) {
      Log("1017-E: データ指定エラー。%s", KorvTooLongText(kNetKeyTable, NetRecordId(r.group, r.net), def, c[col]).c_str());
      return false;
    }
  }
  bool exists = false;
  // Looks at all sections, not just the networks, so an ID equal to another section's name counts
  // as existing too.
  for (const auto& s : ini.Sections()) exists = exists || EqNoCase(s, r.net);
  if (exists && overwrite == 0) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%s は既に存在しますが上書き指定がされていません。", g, n);
    return false;
  }
  // Digits and length are tested before stoi, so it gets at most three digits. The network ID
  // below is treated alike.
  if (!AllDigits(r.group) || r.group.size() > 3) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%s、について連絡網グループIDが３桁の半角数字になっていません。", g, n);
    return false;
  }
  if (std::stoi(r.group) == 0) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%s、について、グループIDに000は使用できません。", g, n);
    return false;
  }
  if (!AllDigits(r.net) || r.net.size() > 4) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%s、について、連絡網IDが４桁の半角数字になっていません。", g, n);
    return false;
  }
  if (std::stoi(r.net) == 0) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%s、について、連絡網IDに0000は使用できません。", g, n);
    return false;
  }
  if (std::stoi(r.net) == 9999) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%s、について連絡網IDに9999は使用できません。", g, n);
    return false;
  }
  if (!AllDigits(c[4])) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの発信の繰り返し数の指定が数字になっていません。", g, n);
    return false;
  }
  // Values from 1 to 30 in at most two digits, so "030" is refused although its number would fit.
  if (c[4].size() > 2 || std::stoi(c[4]) < 1 || std::stoi(c[4]) > 30) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの発信繰り返し数の指定が1から30の範囲を超えています。", g, n);
    return false;
  }
  // In step with columns 5 to 7, which is why the index below is k - 5.
  const char* flags[] = {"の全ての発信先に発信するかの指定で、0,1以外が指定されています。",
                         "の、連絡網IDは通知しないかの指定で、0,1以外が指定されています。",
                         "の、問い合わせ確認は行なわないかの指定で、0,1以外が指定されています。"};
  for (int k = 5; k <= 7; ++k)
    if (c[k] != "0" && c[k] != "1") {
      Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%s%s", g, n, flags[k - 5]);
      return false;
    }
  if (c[12] != "0" && c[12] != "1" && c[12] != "2") {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの、SMSメッセージタイプで、0,1,2以外が指定されています。", g, n);
    return false;
  }
  if (r.calType == 1 && !r.cal.Validate()) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの、カレンダーの指定内容に誤りが存在します。", g, n);
    return false;
  }
  // rfind with position 0 tests for a leading "@". SaveNet cuts off the first character of the
  // trimmed text without looking, so it depends on this test.
  if (r.calType == 2 && Trim(c[8]).rfind('@', 0) != 0) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの、カレンダー指定方法が不正です。", g, n);
    return false;
  }
  if (r.schType == 1 && !r.sch.Validate()) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの、スケジュールの指定内容に誤りが存在します。", g, n);
    return false;
  }
  if (r.schType == 2 && Trim(c[9]).rfind('@', 0) != 0) {
    Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの、スケジュール指定方法が不正です。", g, n);
    return false;
  }
  // Destinations are checked last, in file order. The detailed reason is logged by ValidateItem,
  // and the line here adds the position.
  for (auto& it : r.items)
    if (!ValidateItem(r, it)) {
      Log("1017-E: データ指定エラー。連絡網グループID%s、連絡網ID%sの、%d番目の通知先情報の指定内容に誤りが発見されました。", g, n,
          it.position + 1);
      return false;
    }
  return true;
}

// What the net line does not carry (the desktop notice, the reply and web
// confirmations, the kinds a new net gets as constants), as the stored net
// of that id holds it: an import never clears a value it cannot carry.
using Uncarried = std::vector<std::pair<std::string, std::string>>;
// Must be called while the network's old section is still filled. Returns nothing for a new
// network.
Uncarried UncarriedOf(const Ini& ini, const std::string& net) {
  // The keys that a settings text row does bring. When a column for another key is added, the key
  // belongs in here as well: otherwise SaveNet would write the old value back over the imported
  // one.
  static const std::set<std::string, std::less<>> kCarried = {
      "Comment",      "ReNotify",    "AllNotify",    "NoNotifyID", "NoConfirm", "Voice",   "BellMessage",
      "BellMessageType", "MailFile", "MailAtach",    "CalenderType", "CalenderRef", "ScheduleType", "ScheduleRef",
      "CmdInit",      "CmdUser",     "CmdEnd",       "CmdNotify",  "Count"};
  Uncarried out;
  for (const auto& s : ini.Sections()) {
    if (!EqNoCase(s, net)) continue;
    for (const TKorvKeyDef& def : kNetKeyTable.Keys) {
      const std::string key(def.Key);
      std::string value;
      if (!kCarried.count(key) && ini.HasKey(s, key) && ini.GetText(s, key, "", value, 0) == 0)
        out.emplace_back(key, std::move(value));
    }
  }
  return out;
}

// Writes the network into the group document; stages its calendar and
// schedule files. 0 or the first failure's code. prior: what the net held
// before its file was emptied (a group replaced whole); else read from the
// net's section here.
int32_t SaveNet(Ini& ini, const NetRecord& r, const Uncarried* prior = nullptr) {
  int32_t rc = 0;
  // Remembers the first failure code and lets the later calls run.
  auto keep = [&](int32_t v) {
    if (v && !rc) rc = v;
  };
  // Has to come before the section is emptied below, or the values would be gone.
  const Uncarried uncarried = prior ? *prior : UncarriedOf(ini, r.net);
  // A net replaced keeps its place in the file; a new one goes after the others.
  bool others = false;
  for (const auto& s : ini.Sections()) {
    if (EqNoCase(s, r.net)) keep(ini.EmptySection(s, r.net));
    else others = true;
  }
  // Group defaults are written only when no other section exists, as in a new group file.
  // SaveGroup writes "Settings" beforehand, so its title and calendar are not overwritten here.
  if (!others) {
    keep(ini.SetText("Settings", "Title", ""));
    keep(ini.SetInt("Settings", "CalenderType", 0));
    keep(ini.SetText("Settings", "CalenderRef", ""));
    keep(ini.SetInt("Settings", "ScheduleType", 0));
    keep(ini.SetText("Settings", "ScheduleRef", ""));
  }
  // The readers take the file's first section as the group's own.
  keep(ini.MoveToFront("Settings"));
  const auto& c = r.cols;
  const std::string& s = r.net;
  keep(ini.SetText(s, "Comment", c[3]));
  keep(ini.SetText(s, "ReNotify", c[4]));
  keep(ini.SetText(s, "AllNotify", c[5]));
  keep(ini.SetText(s, "NoNotifyID", c[6]));
  // UseTP, VoiceType and CmdNoNotify have no column and get constants. If the stored network had
  // values for them that were collected as uncarried, the loop below puts those back.
  keep(ini.SetInt(s, "UseTP", 0));
  keep(ini.SetText(s, "NoConfirm", c[7]));
  keep(ini.SetText(s, "Voice", c[10]));
  keep(ini.SetInt(s, "VoiceType", 0));
  keep(ini.SetText(s, "BellMessage", c[11]));
  keep(ini.SetText(s, "BellMessageType", c[12]));
  keep(ini.SetText(s, "MailFile", c[13]));
  keep(ini.SetText(s, "MailAtach", c[14]));
  keep(ini.SetInt(s, "CalenderType", r.calType));
  // Cuts the "@" off the shared name. For the other types the name is stored empty, so no old
  // reference is left.
  keep(ini.SetText(s, "CalenderRef", r.calType == 2 ? Trim(c[8]).substr(1) : ""));
  keep(ini.SetInt(s, "ScheduleType", r.schType));
  keep(ini.SetText(s, "ScheduleRef", r.schType == 2 ? Trim(c[9]).substr(1) : ""));
  keep(ini.SetText(s, "CmdInit", c[15]));
  keep(ini.SetText(s, "CmdUser", c[16]));
  keep(ini.SetText(s, "CmdEnd", c[17]));
  keep(ini.SetText(s, "CmdNotify", c[18]));
  keep(ini.SetText(s, "CmdNoNotify", ""));
  keep(ini.SetInt(s, "Count", static_cast<int64_t>(r.items.size())));
  // Comes after the constants on purpose, as it replaces them with the values kept from the stored
  // network.
  for (const auto& [key, value] : uncarried) keep(ini.SetText(s, key, value));
  // Own calendars and schedules of the destinations, written once the old
  // ones are gone.
  std::vector<std::pair<fs::path, std::string>> itemFiles;
  // Names already given out in this call. The files are not written until later, so looking on
  // disk alone would not notice two destinations drawing the same number.
  std::set<std::string> picked;
  const auto& L1 = korv::exim::Lib();
  auto newName = [&](const fs::path& dir, const char* marker) {
    static std::minstd_rand gen(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(getpid()));
    for (;;) {
      // The number is below 32768 and padded to nine digits, as in "0012_P000012345.001" for a
      // lamp of network 0012 in group 001.
      const std::string name = r.net + marker + Fmt("%.9d", static_cast<int>(gen() % 32768)) + "." + r.group;
      std::error_code ec;
      if (!fs::exists(dir / name, ec) && picked.insert((dir / name).string()).second) return name;
    }
  };
  for (size_t i = 0; i < r.items.size(); ++i) {
    const auto& it = r.items[i];
    std::string value;
    if (it.code == 257 || it.code == 258 || it.code == 259) {
      // A copy, because the record is const and the file names have to be filled in.
      auto e = it.entry;
      const bool lamp = it.code == 257, web = it.code == 258;
      // The two places that the validate functions left empty: 11 and 13 for a lamp, 8 and 10 for
      // a web medium, 12 and 14 for a board.
      const size_t calAt = lamp ? 11 : web ? 8 : 12, schAt = lamp ? 13 : web ? 10 : 14;
      const char* marker = lamp ? "_P" : web ? "_W" : "_b";
      if (it.ownCal) {
        e[calAt] = newName(L1.calendarDir, marker);
        // Rendered now but written only after the clean-up below, whose patterns would match the
        // new names as well.
        itemFiles.emplace_back(L1.calendarDir / e[calAt], korv::exim::RenderCalendar(it.cal->ToValues()));
      }
      if (it.ownSch) {
        e[schAt] = newName(L1.scheduleDir, marker);
        itemFiles.emplace_back(L1.scheduleDir / e[schAt], korv::exim::RenderSchedule(it.sch->ToValues(), false));
      }
      value = JoinCString(e);
    } else {
      // A command is stored with an empty name and code 256. For a user, file kind 4 becomes
      // stored code 5, the reverse of FileKindOfCode.
      value = it.command ? JoinCString({"", "256", it.description, it.commandLine, "0"})
                         : JoinCString({it.name, std::to_string(it.kind == 4 ? 5 : it.kind)});
    }
    // Numbered from 0 without gaps, in step with Count, as LoadNet reads them.
    keep(ini.SetText(s, "Entry" + std::to_string(i), value));
  }
  // Files that the net's former patrol lamps, web media, boards and desktop
  // destinations left behind go with them.
  {
    const auto& L0 = korv::exim::Lib();
    for (const char* marker : {"_P", "_W", "_b", "_D"})
      for (const fs::path& dir : {L0.calendarDir, L0.scheduleDir}) {
        std::vector<std::string> names;
        // Matches all numbers of this network and group, for example "0012_P*.001". Other networks
        // keep their files, because the ID and the group are both part of the pattern.
        if (korv::exim::MatchFiles(dir, r.net + marker + "*." + r.group, names) == 0)
          for (const auto& f : names) korv::exim::RemoveFile(dir / f);
      }
    std::vector<std::string> names;
    if (korv::exim::MatchFiles(L0.groupDir, "DESKTOP_" + r.net + "_*." + r.group, names) == 0)
      for (const auto& f : names) korv::exim::RemoveFile(L0.groupDir / f);
  }
  for (auto& [file, bytes] : itemFiles)
    if (!rc) rc = korv::exim::WriteFile(file, std::move(bytes));
  const auto& L = korv::exim::Lib();
  const std::string own = r.net + "." + r.group;
  // Written under the name that LoadNet reads, "0012.001", and only for a calendar of the
  // network's own.
  if (r.calType == 1 && !rc) rc = korv::exim::WriteFile(L.calendarDir / own, korv::exim::RenderCalendar(r.cal.ToValues()));
  if (r.schType == 1 && !rc)
    rc = korv::exim::WriteFile(L.scheduleDir / own, korv::exim::RenderSchedule(r.sch.ToValues(), false));
  return rc;
}

}  // namespace
}  // namespace korv::setimex

extern "C" int ImportNetInfo(const char* path, int overwrite, const char* groupId, const char* netList, char* message) {
  // Declared first and so destroyed last, after the turns and the batch.
  InstanceLock lock;
  if (!StartImport(lock, message)) return 0;
  std::vector<std::string> lines;
  if (!path || !groupId || !ReadSettingsTextFile(path, lines)) return 0;
  const int kind = FileKindOf(lines);
  // A network can be taken out of a file of networks or out of one of whole groups, since both
  // hold the same netdef rows.
  if (kind != 1 && kind != 2) {
    Log("1011-E: ファイルの種類が連絡網または連絡網グループ情報ではありません。");
    return 0;
  }
  const std::string group = NormaliseId(Trim(groupId), 3);
  std::vector<std::string> ids;
  const std::string list = netList ? netList : "";
  // "*" means the networks of this group in the file, not the installed ones. Doubled rows give
  // one ID here; ReadNet warns about them later.
  if (EqNoCase(Trim(list), "*")) {
    for (const auto& line : lines) {
      const auto c = SplitRecordLine(line);
      if (c.size() < 3 || !EqNoCase(c[0], "netdef") || !EqNoCase(NormaliseId(c[1], 3), group)) continue;
      AddUniqueNoCase(ids, NormaliseId(c[2], 4));
    }
  } else {
    for (const auto& n : SplitC(list)) ids.push_back(NormaliseId(Trim(n), 4));
    // An ID listed twice is refused. The IDs are widened first, so "1" and "0001" count as the
    // same.
    if (HasDuplicateNoCase(ids)) {
      Log("1002-I: インポートしようとする連絡網の中に同一の連絡網IDが２つ以上存在します。インポートを中止します。");
      return 0;
    }
  }
  // Loaded, checked and saved in one turn; a net open in the net editor
  // refuses the import by name.
  std::unique_ptr<korv::exim::StoreTurns> turns;
  // All networks are claimed before anything is loaded, so the document read below is the one that
  // gets changed.
  for (const auto& n : ids)
    if (!ClaimForImport(turns, kNetRecord, NetRecordId(group, n), message)) return 0;
  // The group ID names the group file: nothing else may reach the path.
  Ini ini;
  const bool groupOk = ValidGroupId(group);
  // An invalid ID is not loaded and takes the code that is let through below, so ValidateNet can
  // log what exactly is wrong with it. A load that gives 1005 goes on in the same way.
  int32_t loaded = groupOk ? ini.Load(GroupFile(group)) : 1005;
  if (groupOk && loaded != 0 && loaded != 1005) {
    Log("1002-I: 連絡網グループ%sのロードに失敗しました。インポートを中止します。", group.c_str());
    return 0;
  }
  const uint32_t max = ReadSettingDword("$NetIDMax", 0);
  // A limit of 0 means none. Networks that are replaced do not count twice.
  if (max > 0 && ExceedsLimit(ids, ListNetIds(ini), max)) {
    Log("1017-E: データ指定エラー。連絡網数が上限を超えています。インポートを中止します。");
    return 0;
  }
  std::vector<NetRecord> nets;
  for (const auto& n : ids) nets.emplace_back(group, n);
  // All networks are read before the first one is checked, so a missing one is reported ahead of
  // wrong values in another.
  for (auto& r : nets)
    if (!ReadNet(lines, r)) {
      Log("1002-I: 連絡網グループID%s、連絡網ID%sの%sからのロードに失敗しました。インポートを中止します。", group.c_str(),
          r.net.c_str(), path);
      return 0;
    }
  for (auto& r : nets)
    if (!ValidateNet(ini, r, overwrite)) {
      Log("1002-I: 連絡網グループID%s、連絡網%sの情報にエラーがあります。インポートを中止します。", group.c_str(), r.net.c_str());
      return 0;
    }
  // With an empty list no network was there to refuse the group ID, so this line does it before
  // the ID gets into a path.
  if (!groupOk) return 0;

  // Nothing is written before every network passed; then all land or none.
  korv::exim::Batch batch;
  int32_t rc = 0;
  // All networks change the same document, which is rendered once below; after a failure the rest
  // are not tried.
  for (const auto& r : nets)
    if (!rc) rc = SaveNet(ini, r);
  std::string bytes;
  // With no networks the group file is left as it is.
  if (!rc && !nets.empty()) rc = ini.Render(bytes);
  if (!rc && !nets.empty()) rc = korv::exim::WriteFile(GroupFile(group), std::move(bytes));
  // Reached only without an earlier failure, so an incomplete set is never committed.
  if (!rc) rc = batch.Commit();
  // A save whose service copy failed landed all the same.
  const bool landed = rc == 0 || rc == korv::exim::kServiceCopyFailed;
  int result = 1;
  for (const auto& r : nets) {
    if (landed) {
      Log("1003-I: 連絡網グループID%s、連絡網ID%sのインポートに成功しました。", group.c_str(), r.net.c_str());
    } else {
      Log("1021-E: 連絡網グループID%s、連絡網%sの情報の書き込みでエラーが発生しました。", group.c_str(), r.net.c_str());
      Log("1001-I: 連絡網グループID%s、連絡網ID%sのインポートは失敗しました。", group.c_str(), r.net.c_str());
      ClearBuffer(message);
      result = 0;
    }
  }
  // When ReportServiceCopies returns false the result is 0, although the networks are saved and
  // logged as imported.
  if (landed && !ReportServiceCopies(batch.Service(), message)) result = 0;
  return result;
}

// ---- network groups ------------------------------------------------------------------

namespace korv::setimex {
namespace {

// Six columns in a "netgrp" row. Column 2 tells the standard group from the others, 4 and 5 hold
// the calendar and schedule marks.
const std::vector<std::string> kGroupTitles = {";", "グループID", "グループ区分", "説明", "カレンダー指定", "スケジュール指定"};

// The IDs of the installed groups (group.NNN); false when none can be listed.
bool ListGroupIds(std::vector<std::string>& ids) {
  ids.clear();
  std::vector<std::string> names;
  if (korv::exim::MatchFiles(korv::exim::Lib().groupDir, "group.???", names) != 0) return false;
  for (const auto& f : names)
    if (ValidGroupId(f.substr(6))) ids.push_back(f.substr(6));
  // Sorted, so an export of "*" lists the groups by ID.
  std::sort(ids.begin(), ids.end());
  // An installation without groups gives false as well, so a caller cannot tell it from a folder
  // that could not be listed.
  return !ids.empty();
}

// A whole group, used like NetRecord: LoadGroup or ReadGroup fills it together with its networks,
// and GroupText or ValidateGroup with SaveGroup use it.
struct GroupRecord {
  std::string group;
  std::vector<std::string> cols = std::vector<std::string>(6);
  int calType = 0, schType = 0;
  CalendarSection cal;
  ScheduleSection sch;
  std::vector<NetRecord> nets;
  std::string refusal;  // of one of its networks
  explicit GroupRecord(const std::string& g)
      : group(g), cal("[CALENDAR" + g + "]", "連絡網グループ" + g), sch("[SCHEDULE" + g + "]", "連絡網グループ" + g) {}
};

bool LoadGroup(GroupRecord& r) {
  std::vector<std::string> ids;
  if (!ListGroupIds(ids)) {
    Log("1023-E: 連絡網グループのIDのリストを得ることができませんでした。エラーコード：%u", 2u);
    return false;
  }
  bool found = false;
  // Compared exactly with the IDs on disk. An export does not widen the IDs it is given, so "1" is
  // not found where "001" exists.
  for (const auto& i : ids) found = found || i == r.group;
  Ini ini;
  if (!found || ini.Load(GroupFile(r.group)) != 0) {
    Log("1016-E: 連絡網グループ%sは、存在しません。", r.group.c_str());
    return false;
  }
  auto text = [&](const char* key) {
    std::string v;
    ini.GetText("Settings", key, "", v, 0);
    return v;
  };
  auto number = [&](const char* key) {
    const std::string v = Trim(text(key));
    return AllDigits(v) && v.size() < 3 ? std::stoi(v) : 0;
  };
  // The second column says whether this is the standard group of the installation. ValidateGroup
  // compares it with the one where the file is imported.
  r.cols = {"netgrp", "'" + r.group, EqNoCase(r.group, Info().defaultGroup) ? "標準" : "一般", text("Title"), "", ""};
  r.calType = number("CalenderType");
  r.schType = number("ScheduleType");
  const auto& L = korv::exim::Lib();
  if (r.calType == 1) {
    r.cols[4] = "有";
    korv::exim::Calendar v;
    // A group's own files are named "calgrp.001" and "schgrp.001", so they do not meet those of a
    // network, such as "0012.001".
    const fs::path f = L.calendarDir / ("calgrp." + r.group);
    if (fs::exists(f) && korv::exim::ReadCalendarFile(f, v) == 0)
      r.cal.FromValues(v);
    else
      r.cal.SetDefault();
  } else if (r.calType == 2) {
    r.cols[4] = "@" + text("CalenderRef");
  }
  if (r.schType == 1) {
    r.cols[5] = "有";
    korv::exim::Schedule v;
    const fs::path f = L.scheduleDir / ("schgrp." + r.group);
    if (fs::exists(f) && korv::exim::ReadScheduleFile(f, v, false) == 0)
      r.sch.FromValues(v);
    else
      r.sch.SetDefault();
  } else if (r.schType == 2) {
    r.cols[5] = "@" + text("ScheduleRef");
  }
  for (const auto& id : ListNetIds(ini)) {
    r.nets.emplace_back(r.group, id);
    // One network that cannot be exported stops the whole group, and its refusal is handed up for
    // the caller's buffer.
    if (!LoadNet(r.nets.back())) {
      r.refusal = r.nets.back().refusal;
      return false;
    }
  }
  return true;
}

std::string GroupText(const GroupRecord& r) {
  // The group's own sections stand between its row and its networks, with the group ID in their
  // headings. Each network then follows as in a file of single networks.
  std::string t = "[連絡網グループ情報]\n" + JoinCString(kGroupTitles) + "\n" + JoinCString(r.cols) + "\n";
  if (r.calType == 1) t += r.cal.Text();
  if (r.schType == 1) t += r.sch.Text();
  for (const auto& n : r.nets) t += NetText(n);
  return t;
}

}  // namespace
}  // namespace korv::setimex

extern "C" int ExportNetGroupInfo(const char* groupList, const char* path, int reserved, int overwrite, char* message) {
  if (!CommonStart(message, false)) return 0;
  if (reserved != 0 || !path) return 0;
  std::string list = groupList ? groupList : "";
  // The list is joined and split again, as for networks. When no groups can be listed it stays
  // empty.
  if (list == "*") {
    std::vector<std::string> all;
    ListGroupIds(all);
    list = JoinCString(all);
  }
  std::vector<GroupRecord> groups;
  for (const auto& g : SplitC(list)) groups.emplace_back(g);
  std::vector<std::string> groupIds;
  for (const auto& r : groups) groupIds.push_back(r.group);
  if (HasDuplicateNoCase(groupIds)) {
    Log("1007-I: エクスポートする連絡網グループの中に同一のグループIDが２つ以上存在します。エクスポートを中止します。");
    return 0;
  }
  // All groups are loaded with their networks before the path is checked, so a failure leaves an
  // existing file unchanged.
  for (auto& r : groups)
    if (!LoadGroup(r)) {
      Log("1007-I: 連絡網グループ%sのロードに失敗しました。エクスポートを中止します。", r.group.c_str());
      CopyToBuffer(message, r.refusal);
      return 0;
    }
  if (!ExportPathOk(path, overwrite, message)) return 0;
  std::string text;
  if (!groups.empty()) text = HeadLine("f_netgrp") + "\n";
  for (const auto& r : groups) text += GroupText(r);
  if (!WriteExportFile(path, text)) {
    LogExportWriteFailure(path, message);
    if (!groups.empty()) Log("1006-I: 連絡網グループID%sのエクスポートは失敗しました。", groups.front().group.c_str());
    return 0;
  }
  for (const auto& r : groups) Log("1008-I: 連絡網グループID%sのエクスポートに成功しました。", r.group.c_str());
  return 1;
}

namespace korv::setimex {
namespace {

bool ReadGroup(const std::vector<std::string>& lines, GroupRecord& r) {
  bool found = false;
  for (const auto& line : lines) {
    auto c = SplitRecordLine(line);
    // Rows of other groups are passed over, so one file can hold several and each is read by its
    // own ID.
    if (c.size() < 2 || !EqNoCase(c[0], "netgrp") || !EqNoCase(NormaliseId(c[1], 3), r.group)) continue;
    if (found) {
      Log("1013-W: %sの情報はファイル内に複数存在しています。最初の情報を読み取りの対象とします。",
          ("連絡網グループ" + r.group).c_str());
      break;
    }
    found = true;
    r.cols = std::move(c);
  }
  if (!found) {
    Log("1012-E: 連絡網グループID%sの情報は指定ファイル内に存在しません。", r.group.c_str());
    return false;
  }
  // Pads to six columns, but a longer row keeps its width for the check in ValidateGroup.
  r.cols.resize(std::max<size_t>(r.cols.size(), 6));
  if (!ReadCalSchMarks(lines, r, 4, 5)) return false;
  std::vector<std::string> ids;
  for (const auto& line : lines) {
    const auto c = SplitRecordLine(line);
    if (c.size() < 3 || !EqNoCase(c[0], "netdef") || !EqNoCase(NormaliseId(c[1], 3), r.group)) continue;
    // Collects the group's networks in file order, each once.
    AddUniqueNoCase(ids, NormaliseId(c[2], 4));
  }
  for (const auto& id : ids) {
    r.nets.emplace_back(r.group, id);
    // A netdef row with just three columns is collected above but not accepted by ReadNet. Column
    // 0 of its record then stays empty, and ValidateGroup refuses the group.
    ReadNet(lines, r.nets.back());  // a net that cannot be read fails its check
  }
  return true;
}

// Checks the group row and then its networks, which also builds their Entry values. SaveGroup
// relies on both.
bool ValidateGroup(const Ini& ini, GroupRecord& r, int overwrite) {
  const auto& c = r.cols;
  const char* g = r.group.c_str();
  for (const auto& v : c)
    if (korv::exim::HasLineBreak(v) || korv::exim::HasControl(v)) {
      Log("1017-E: データ指定エラー。連絡網グループ%sの定義情報に制御文字が含まれています。", g);
      return false;
    }
  if (CountColumns(JoinCString(c)) > 6) {
    Log("1017-E: データ指定エラー。連絡網グループ%sの、定義情報のカンマテキスト項目数が上限を超えています。", g);
    return false;
  }
  if (c.size() > 3 && !KorvFits(*kNetGroupKeyTable.Find("Title"), c[3])) {
    Log("1017-E: データ指定エラー。%s",
        KorvTooLongText(kNetGroupKeyTable, r.group, *kNetGroupKeyTable.Find("Title"), c[3]).c_str());
    return false;
  }
  std::vector<std::string> ids;
  const bool listed = ListGroupIds(ids);
  bool exists = false;
  for (const auto& i : ids) exists = exists || EqNoCase(i, r.group);
  // Without overwriting, the list of installed groups must be available, because otherwise an
  // existing group could go unnoticed. With overwriting the list is not needed.
  if (overwrite == 0) {
    if (!listed) {
      Log("1023-E: 連絡網グループ%sのデータチェック中連絡網グループのIDのリストを得ることができませんでした。エラーコード：%u", g, 2u);
      return false;
    }
    if (exists) {
      Log("1017-E: データ指定エラー。連絡網グループID%sは既に存在しますが上書き指定がされていません。", g);
      return false;
    }
  }
  if (!AllDigits(r.group)) {
    Log("1017-E: データ指定エラー。連絡網グループ%sについて、グループIDが数字ではありません。", g);
    return false;
  }
  if (r.group.size() > 3) {
    Log("1017-E: データ指定エラー。連絡網グループ%sについて、連絡網グループIDが３桁になっていません。", g);
    return false;
  }
  if (r.group == "000") {
    Log("1017-E: データ指定エラー。連絡網グループ%sについて、グループIDに、000は使用できません。", g);
    return false;
  }
  // An import cannot change which group is the standard one: the standard group must be marked
  // "標準", and another group must be marked "一般" or left blank.
  const bool isDefault = EqNoCase(r.group, Info().defaultGroup);
  if (c[2] == "標準") {
    if (!isDefault) {
      Log("1017-E: データ指定エラー。連絡網グループ%sはファイルでは標準グループとして指定されていますが、既に別に標準グループが存在します。", g);
      return false;
    }
  } else if (c[2] == "一般" || c[2].empty()) {
    if (isDefault) {
      Log("1017-E: データ指定エラー。連絡網グループ%sはファイルでは標準以外のグループとして指定されていますが、既に標準グループとして登録されています。", g);
      return false;
    }
  } else {
    Log("1017-E: データ指定エラー。連絡網グループ%sのグループ区分指定項目に標準・一般・空白以外の指定がされています。", g);
    return false;
  }
  // As for networks, SaveGroup cuts the first character off the shared name and depends on the "@"
  // being there.
  if (r.calType == 2 && Trim(c[4]).rfind('@', 0) != 0) {
    Log("1017-E: データ指定エラー。連絡網グループ%sの、カレンダー指定方法が不正です。", g);
    return false;
  }
  if (r.schType == 2 && Trim(c[5]).rfind('@', 0) != 0) {
    Log("1017-E: データ指定エラー。連絡網グループ%sの、スケジュール指定方法が不正です。", g);
    return false;
  }
  if (r.calType == 1 && !r.cal.Validate()) {
    Log("1017-E: データ指定エラー。連絡網グループ%sの、カレンダーの指定内容に誤りが存在します。", g);
    return false;
  }
  if (r.schType == 1 && !r.sch.Validate()) {
    Log("1017-E: データ指定エラー。連絡網グループ%sの、スケジュールの指定内容に誤りが存在します。", g);
    return false;
  }
  const uint32_t max = ReadSettingDword("$NetIDMax", 0);
  std::vector<std::string> netIds;
  for (const auto& n : r.nets) netIds.push_back(n.net);
  if (max > 0 && ExceedsLimit(netIds, ListNetIds(ini), max)) {
    Log("1017-E: データ指定エラー。連絡網数が上限を超えています。インポートを中止します。");
    return false;
  }
  for (auto& n : r.nets)
    if (n.cols[0].empty() || !ValidateNet(ini, n, overwrite)) {
      Log("1017-E: データ指定エラー。連絡網グループ%s中の連絡網の情報に誤りのあるものがあります。", g);
      return false;
    }
  return true;
}

// The group file replaced whole: Settings and the file's networks only.
int32_t SaveGroup(Ini& ini, const GroupRecord& r) {
  std::map<std::string, Uncarried> prior;
  // Collected before the sections are deleted, as the values that the file cannot carry exist only
  // in the old document.
  for (const auto& n : r.nets) prior[n.net] = UncarriedOf(ini, n.net);
  for (const auto& s : ini.Sections()) ini.DeleteSection(s);
  int32_t rc = 0;
  auto keep = [&](int32_t v) {
    if (v && !rc) rc = v;
  };
  const auto& c = r.cols;
  // Written before the networks, so that SaveNet finds another section and does not put in its
  // empty group defaults.
  keep(ini.SetText("Settings", "Title", c[3]));
  keep(ini.SetInt("Settings", "CalenderType", r.calType));
  keep(ini.SetText("Settings", "CalenderRef", r.calType == 2 ? Trim(c[4]).substr(1) : ""));
  keep(ini.SetInt("Settings", "ScheduleType", r.schType));
  keep(ini.SetText("Settings", "ScheduleRef", r.schType == 2 ? Trim(c[5]).substr(1) : ""));
  const auto& L = korv::exim::Lib();
  if (r.calType == 1 && !rc)
    rc = korv::exim::WriteFile(L.calendarDir / ("calgrp." + r.group), korv::exim::RenderCalendar(r.cal.ToValues()));
  if (r.schType == 1 && !rc)
    rc = korv::exim::WriteFile(L.scheduleDir / ("schgrp." + r.group), korv::exim::RenderSchedule(r.sch.ToValues(), false));
  for (const auto& n : r.nets)
    if (!rc) rc = SaveNet(ini, n, &prior[n.net]);
  return rc;
}

}  // namespace
}  // namespace korv::setimex

extern "C" int ImportNetGroupInfo(const char* path, int overwrite, const char* groupList, char* message) {
  InstanceLock lock;
  if (!StartImport(lock, message)) return 0;
  std::vector<std::string> lines;
  if (!path || !ReadSettingsTextFile(path, lines)) return 0;
  // Only a file of whole groups will do: one of single networks has no netgrp rows to rebuild a
  // group file from.
  if (FileKindOf(lines) != 2) {
    Log("1011-E: ファイルの種類が連絡網グループ情報ではありません。");
    return 0;
  }
  std::vector<std::string> ids;
  const std::string list = groupList ? groupList : "";
  // "*" takes the groups in the file, not the installed ones.
  if (EqNoCase(Trim(list), "*")) {
    for (const auto& line : lines) {
      const auto c = SplitRecordLine(line);
      if (c.size() < 2 || !EqNoCase(c[0], "netgrp")) continue;
      AddUniqueNoCase(ids, NormaliseId(c[1], 3));
    }
  } else {
    for (const auto& g : SplitC(list)) ids.push_back(NormaliseId(Trim(g), 3));
    if (HasDuplicateNoCase(ids)) {
      Log("1002-I: インポートしようとする連絡網グループの中に同一のグループIDが２つ以上存在します。インポートを中止します。");
      return 0;
    }
  }
  {
    const uint32_t max = ReadSettingDword("$NetGroupMax", 0);
    std::vector<std::string> installed;
    ListGroupIds(installed);
    // Counts installed and imported groups together, so one that is replaced counts once. A limit
    // of 0 means none.
    if (max > 0 && ExceedsLimit(ids, installed, max)) {
      Log("1017-E: データ指定エラー。連絡網グループ数が上限を超えています。インポートを中止します。");
      return 0;
    }
  }
  std::vector<GroupRecord> groups;
  for (const auto& g : ids) groups.emplace_back(g);
  for (auto& r : groups)
    if (!ReadGroup(lines, r)) {
      Log("1002-I: 連絡網グループ%sの%sからのロードに失敗しました。インポートを中止します。", r.group.c_str(), path);
      return 0;
    }
  // Each group file is replaced whole: refused while the group's dialog or
  // an editor of one of its nets has it open.
  std::unique_ptr<korv::exim::StoreTurns> turns;
  // Two claims per group, one on the group itself and one on its networks. If either is refused,
  // the import ends before a group file is loaded.
  for (const auto& r : groups)
    if (!ClaimForImport(turns, kNetGroupRecord, r.group, message) ||
        !ClaimForImport(turns, kNetGroupNetsRecord, r.group, message))
      return 0;
  // One document per group; the ID reaches a path only once it is three digits.
  std::vector<std::unique_ptr<Ini>> docs;
  for (auto& r : groups) {
    docs.push_back(std::make_unique<Ini>());
    // An invalid ID gets an empty document and no path; ValidateGroup then refuses it with the
    // proper message.
    if (ValidGroupId(r.group)) {
      const int32_t l = docs.back()->Load(GroupFile(r.group));
      if (l != 0 && l != 1005) {
        Log("1002-I: 連絡網グループ%sの%sからのロードに失敗しました。インポートを中止します。", r.group.c_str(), path);
        return 0;
      }
    }
    if (!ValidateGroup(*docs.back(), r, overwrite)) {
      Log("1002-I: 連絡網グループ%sの情報にエラーがあります。インポートを中止します。", r.group.c_str());
      return 0;
    }
  }

  // Nothing is written before every group passed; then all land or none.
  korv::exim::Batch batch;
  int32_t rc = 0;
  // Each group has a file of its own, but all of them go into the one batch. The loop ends at the
  // first failure, and the commit is then skipped.
  for (size_t i = 0; i < groups.size() && !rc; ++i) {
    rc = SaveGroup(*docs[i], groups[i]);
    std::string bytes;
    if (!rc) rc = docs[i]->Render(bytes);
    if (!rc) rc = korv::exim::WriteFile(GroupFile(groups[i].group), std::move(bytes));
  }
  if (!rc) rc = batch.Commit();
  // A save whose service copy failed landed all the same.
  const bool landed = rc == 0 || rc == korv::exim::kServiceCopyFailed;
  int result = 1;
  for (const auto& r : groups) {
    if (landed) {
      Log("1003-I: 連絡網グループID%sのインポートに成功しました。", r.group.c_str());
    } else {
      Log("1021-E: 連絡網グループ%sの情報の書き込みでエラーが発生しました。", r.group.c_str());
      Log("1001-I: 連絡網グループID%sのインポートは失敗しました。", r.group.c_str());
      ClearBuffer(message);
      result = 0;
    }
  }
  // As with single networks, the result can be 0 although the groups were saved and logged as
  // imported.
  if (landed && !ReportServiceCopies(batch.Service(), message)) result = 0;
  return result;
}
