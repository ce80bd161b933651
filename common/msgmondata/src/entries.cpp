// The entries of a message monitor group: commands, message strings, watched
// files, event filters and watched event logs, with their comma texts and
// display texts.
#include "Kormsgmon.h"

namespace {

// Converts the parts of a message monitor group between objects, comma texts, ini sections and
// display texts. Commands, terms and filters are each one comma text; terms and filters sit under
// "EntryN" keys in the section of the watched file or event log that owns them. Watched files and
// event logs get a section each, named by the "EntryN" keys of the group section, and LoadEntries
// and SaveEntries handle that level for both lists. Files and events pass their current members as
// read defaults, so a missing key leaves a member as it was.
const char* Flag(bool b) { return b ? "1" : "0"; }

// The form must take exactly one int: "Entry%d" with 0 gives "Entry0". Anything beyond 31
// characters would be cut off by snprintf.
std::string Key(const char* form, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, form, i);
  return buf;
}

// The inner text of an anchored text and its match mode: 0 contains,
// 1 begins, 2 ends, 3 equals.
int Anchors(const std::string& text, std::string& inner) {
  const bool start = !text.empty() && text.front() == '^';
  // Both anchors need two characters, which also keeps size() - 2 from wrapping. "^abc$" gives
  // "abc" and 3; "^$" gives an empty inner text and 3.
  const bool end = text.size() > 1 && text.back() == '$';
  if (start && end) {
    inner = text.substr(1, text.size() - 2);
    return 3;
  }
  if (start) {
    inner = text.substr(1);
    return 1;
  }
  // Tested afresh instead of through end, so that a lone "$" still counts as an end anchor: mode 2
  // with an empty inner text.
  if (!text.empty() && text.back() == '$') {
    inner = text.substr(0, text.size() - 1);
    return 2;
  }
  inner = text;
  return 0;
}

}  // namespace

// Group section "0003" with index 0 gives the prefix followed by "_0003_0". The prefix matters:
// the group list passes over sections that begin with it, so entries are not taken for groups.
std::string MsgMonEntrySection(const std::string& groupSection, int index) {
  return std::string(kMsgMonStrPrefix) + "_" + groupSection + "_" + std::to_string(index);
}

// ---- commands

void TKorvMsgMonExCmd::FromCommaText(std::string_view text) {
  const std::vector<std::string> f = KorvSplitCommaText(text);
  // Thrown before either member changes. A text with one field is accepted and clears Parameters.
  if (f.empty()) throw EConvertError("List index out of bounds (0)");
  Command = f[0];
  Parameters = f.size() > 1 ? f[1] : std::string();
}

std::string TKorvMsgMonExCmd::ToCommaText() const { return KorvCommaText({Command, Parameters}); }

void TKorvMsgMonExCmd::Assign(const TKorvMsgMonExCmd& other) {
  Command = other.Command;
  Parameters = other.Parameters;
}

// ---- message strings

void TKorvMsgMonTerm::FromCommaText(std::string_view text) {
  // Fields that are absent keep the member's present value, so a text with one field sets Text
  // alone. The flags are converted before Text is taken; a conversion that throws leaves Text
  // untouched.
  const std::vector<std::string> f = KorvSplitCommaText(text);
  if (f.size() > 2) Negate = KorvStrToInt(f[2]) != 0;
  if (f.size() > 1) AndFlag = KorvStrToInt(f[1]) != 0;
  if (!f.empty()) Text = f[0];
}

std::string TKorvMsgMonTerm::ToCommaText() const { return KorvCommaText({Text, Flag(AndFlag), Flag(Negate)}); }

void TKorvMsgMonTerm::Assign(const TKorvMsgMonTerm& other) {
  Text = other.Text;
  AndFlag = other.AndFlag;
  Negate = other.Negate;
}

// The rows of the table follow the return values of Anchors and the second column is the negated
// form. "^abc" with Negate set gives mode 1 and so "abc で始まらない".
std::string TKorvMsgMonTerm::GetDescription() const {
  static const char* const kVerbs[4][2] = {{" を含む", " を含まない"},
                                           {" で始まる", " で始まらない"},
                                           {" で終わる", " で終わらない"},
                                           {" と一致する", " と一致しない"}};
  std::string inner;
  const int mode = Anchors(Text, inner);
  return inner + kVerbs[mode][Negate ? 1 : 0];
}

// Appends to what the list already holds, so it expects an empty list, such as that of the new
// entry LoadEntries makes. A missing Count reads as 0 and adds nothing.
void TKorvMsgMonTermList::LoadFromIni(TKorvMemIniFile& ini, const std::string& section) {
  const int n = ini.ReadInteger(section, "Count", 0);
  for (int i = 0; i < n; ++i) {
    auto term = std::make_unique<TKorvMsgMonTerm>();
    term->FromCommaText(ini.ReadString(section, Key("Entry%d", i), ""));
    Add(std::move(term));
  }
}

void TKorvMsgMonTermList::SaveToIni(TKorvMemIniFile& ini, const std::string& section) const {
  ini.WriteInteger(section, "Count", Count());
  for (int i = 0; i < Count(); ++i) ini.WriteString(section, Key("Entry%d", i), Get(i)->ToCommaText());
}

// ---- watched files

void TKorvMsgMonFile::LoadFromIni(TKorvMemIniFile& ini, const std::string& section) {
  FileName = ini.ReadString(section, "FileName", FileName);
  FileType = ini.ReadInteger(section, "FileType", FileType);
  FileScopeType = ini.ReadInteger(section, "FileScopeType", FileScopeType);
  FileScope = ini.ReadInteger(section, "FileScope", FileScope);
  LineScopeType = ini.ReadInteger(section, "LineScopeType", LineScopeType);
  LineScope = ini.ReadInteger(section, "LineScope", LineScope);
  Comment = ini.ReadString(section, "Comment", Comment);
  Terms.LoadFromIni(ini, section);
}

void TKorvMsgMonFile::SaveToIni(TKorvMemIniFile& ini, const std::string& section) const {
  // Terms.SaveToIni writes only as many EntryN keys as there are terms now. Without the erase, a
  // list cut from three terms to two would leave its old Entry2 behind.
  ini.EraseSection(section);
  ini.WriteString(section, "FileName", FileName);
  ini.WriteInteger(section, "FileType", FileType);
  ini.WriteInteger(section, "FileScopeType", FileScopeType);
  ini.WriteInteger(section, "FileScope", FileScope);
  ini.WriteInteger(section, "LineScopeType", LineScopeType);
  ini.WriteInteger(section, "LineScope", LineScope);
  ini.WriteString(section, "Comment", Comment);
  // The terms share this section with the keys above, so a file key must not be called "Count" or
  // "EntryN".
  Terms.SaveToIni(ini, section);
}

void TKorvMsgMonFile::Assign(const TKorvMsgMonFile& other) {
  FileName = other.FileName;
  FileType = other.FileType;
  FileScopeType = other.FileScopeType;
  FileScope = other.FileScope;
  LineScopeType = other.LineScopeType;
  LineScope = other.LineScope;
  Comment = other.Comment;
  Terms.Assign(other.Terms);
}

// Takes each entry's section name from the group's EntryN key and does not rebuild it from the
// index, so entry sections with other names load as well. The list is emptied first, so a reload
// replaces its items.
template <class List>
static void LoadEntries(List& list, TKorvMemIniFile& ini, const std::string& groupSection) {
  list.FreeAll();
  const int n = ini.ReadInteger(groupSection, "Count", 0);
  for (int i = 0; i < n; ++i) {
    const std::string section = ini.ReadString(groupSection, Key("Entry%d", i), "");
    // The item type is taken from what Get returns. The call inside decltype is never run, so the
    // empty list does no harm.
    auto entry = std::make_unique<typename std::remove_pointer_t<decltype(list.Get(0))>>();
    entry->LoadFromIni(ini, section);
    list.Add(std::move(entry));
  }
}

// Section names are rebuilt from the positions, counting from 0. Sections of a longer earlier list
// are not removed here: TKorvMsgMonGrp::Save erases the old entry sections before it calls this.
template <class List>
static void SaveEntries(const List& list, TKorvMemIniFile& ini, const std::string& groupSection) {
  ini.WriteInteger(groupSection, "Count", list.Count());
  for (int i = 0; i < list.Count(); ++i) {
    const std::string section = MsgMonEntrySection(groupSection, i);
    ini.WriteString(groupSection, Key("Entry%d", i), section);
    list.Get(i)->SaveToIni(ini, section);
  }
}

void TKorvMsgMonFileList::LoadFromIni(TKorvMemIniFile& ini, const std::string& groupSection) {
  LoadEntries(*this, ini, groupSection);
}
void TKorvMsgMonFileList::SaveToIni(TKorvMemIniFile& ini, const std::string& groupSection) const {
  SaveEntries(*this, ini, groupSection);
}
void TKorvMsgMonFileList::Assign(const TKorvMsgMonFileList& other) {
  // Assigning a list to itself would free its items before they could be copied.
  if (&other == this) return;
  FreeAll();
  AppendCopies(other);
}

// ---- event filters

void TKorvMsgMonEventFilter::FromCommaText(std::string_view text) {
  // Reads the fields from last to first and stops silently at the first number that does not
  // convert. Members set up to then keep their new values: with four fields and a bad third one,
  // Negate has changed while Kind, AndFlag and Value have not.
  const std::vector<std::string> f = KorvSplitCommaText(text);
  int v = 0;
  if (f.size() > 3) {
    if (!KorvTryStrToInt(f[3], v)) return;
    Negate = v != 0;
  }
  if (f.size() >= 3) {
    if (!KorvTryStrToInt(f[2], v)) return;
    Kind = v;
  } else {
    // One or two fields carry no kind, so the text counts as kind 0, whose value is plain text.
    Kind = 0;
  }
  if (f.size() > 1) {
    if (!KorvTryStrToInt(f[1], v)) return;
    AndFlag = v != 0;
  }
  if (f.empty()) return;
  if (Kind != 1) {
    Value = f[0];
    return;
  }
  // For kind 1 the first field is itself a comma text of method, lower and upper bound. "3,10,20"
  // gives Method 3, Lower "10" and Upper "20".
  const std::vector<std::string> in = KorvSplitCommaText(f[0]);
  if (in.empty() || !KorvTryStrToInt(in[0], v)) return;
  Method = v;
  if (Method == 1) {
    // Method 1 has only an upper bound. Its second inner field is ignored but must be there,
    // because the bound is read from the third: "1,0,500" gives Upper "500".
    Lower = "0";
  } else {
    if (in.size() < 2) return;
    Lower = in[1];
  }
  if (Method == 1 || Method == 3) {
    if (in.size() < 3) return;
    Upper = in[2];
  } else {
    // The other methods use one bound, and Upper follows it whatever the third inner field says:
    // "2,100,7" gives "100" for both.
    Upper = Lower;
  }
}

// For kind 1 the three inner values are joined first and the result becomes the first of four
// outer fields, which is the nesting FromCommaText undoes. Method 1 writes "0" as its lower bound
// whatever Lower holds.
std::string TKorvMsgMonEventFilter::ToCommaText() const {
  const std::string value =
      Kind == 1 ? KorvCommaText({std::to_string(Method), Method == 1 ? std::string("0") : Lower, Upper}) : Value;
  return KorvCommaText({value, Flag(AndFlag), std::to_string(Kind), Flag(Negate)});
}

void TKorvMsgMonEventFilter::Assign(const TKorvMsgMonEventFilter& other) {
  Kind = other.Kind;
  Value = other.Value;
  Method = other.Method;
  Lower = other.Lower;
  Upper = other.Upper;
  AndFlag = other.AndFlag;
  Negate = other.Negate;
}

std::string TKorvMsgMonEventFilter::GetKindName() const {
  switch (Kind) {
    case 1: return "ｲﾍﾞﾝﾄID";
    case 2: return "ｺﾝﾋﾟｭｰﾀ名";
    case 3: return "ﾕｰｻﾞ名";
    case 4: return "分類";
    // Kind 0 and unknown kinds alike get this name.
    default: return "説明";
  }
}

// Method 3 with bounds 10 and 20 reads "10" から "20" の範囲内, with the quotes shown. Methods 0 and 2
// show Lower, method 1 shows Upper, and an unknown method gives an empty text. Other kinds go
// through Anchors as the terms do.
std::string TKorvMsgMonEventFilter::GetConditionText() const {
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  if (Kind == 1) {
    switch (Method) {
      case 0: return q(Lower) + (Negate ? " と一致しない" : " と一致する");
      case 1: return q(Upper) + (Negate ? " 以下でない" : " 以下");
      case 2: return q(Lower) + (Negate ? " 以上でない" : " 以上");
      case 3: return q(Lower) + " から " + q(Upper) + (Negate ? " の範囲内でない" : " の範囲内");
      default: return "";
    }
  }
  static const char* const kVerbs[4][2] = {{"を含む", "を含まない"},
                                           {"で始まる", "で始まらない"},
                                           {"で終わる", "で終わらない"},
                                           {"と一致する", "と一致しない"}};
  std::string inner;
  const int mode = Anchors(Value, inner);
  return inner + " " + kVerbs[mode][Negate ? 1 : 0];
}

void TKorvMsgMonEventFilterList::LoadFromIni(TKorvMemIniFile& ini, const std::string& section) {
  const int n = ini.ReadInteger(section, "Count", 0);
  for (int i = 0; i < n; ++i) {
    auto filter = std::make_unique<TKorvMsgMonEventFilter>();
    // A text that does not parse raises no error here: the filter is still added with the members
    // it got, so the positions stay in line with the EntryN numbers.
    filter->FromCommaText(ini.ReadString(section, Key("Entry%d", i), ""));
    Add(std::move(filter));
  }
}

void TKorvMsgMonEventFilterList::SaveToIni(TKorvMemIniFile& ini, const std::string& section) const {
  ini.WriteInteger(section, "Count", Count());
  for (int i = 0; i < Count(); ++i) ini.WriteString(section, Key("Entry%d", i), Get(i)->ToCommaText());
}

// ---- watched event logs

void TKorvMsgMonEvent::LoadFromIni(TKorvMemIniFile& ini, const std::string& section) {
  LogType = ini.ReadString(section, "LogType", LogType);
  SourceFilter = ini.ReadBool(section, "SourceFilter", SourceFilter);
  SourceName = ini.ReadString(section, "SourceName", SourceName);
  EventTypeFilter = ini.ReadBool(section, "EventTypeFilter", EventTypeFilter);
  Information = ini.ReadBool(section, "Information", Information);
  // This spelling is the key in stored files. Reading and writing must use the same one, or the
  // setting is lost on the next load.
  Warnning = ini.ReadBool(section, "Warnning", Warnning);
  Error = ini.ReadBool(section, "Error", Error);
  Success = ini.ReadBool(section, "Success", Success);
  Failure = ini.ReadBool(section, "Failure", Failure);
  MonStrFilter = ini.ReadBool(section, "MonStrFilter", MonStrFilter);
  // Read even when MonStrFilter is off, so that switching the filter off and saving does not drop
  // the conditions.
  Filters.LoadFromIni(ini, section);
}

void TKorvMsgMonEvent::SaveToIni(TKorvMemIniFile& ini, const std::string& section) const {
  ini.EraseSection(section);
  ini.WriteString(section, "LogType", LogType);
  ini.WriteBool(section, "SourceFilter", SourceFilter);
  ini.WriteString(section, "SourceName", SourceName);
  ini.WriteBool(section, "EventTypeFilter", EventTypeFilter);
  ini.WriteBool(section, "Information", Information);
  ini.WriteBool(section, "Warnning", Warnning);
  ini.WriteBool(section, "Error", Error);
  ini.WriteBool(section, "Success", Success);
  ini.WriteBool(section, "Failure", Failure);
  ini.WriteBool(section, "MonStrFilter", MonStrFilter);
  Filters.SaveToIni(ini, section);
}

void TKorvMsgMonEvent::Assign(const TKorvMsgMonEvent& other) {
  LogType = other.LogType;
  SourceFilter = other.SourceFilter;
  SourceName = other.SourceName;
  EventTypeFilter = other.EventTypeFilter;
  Information = other.Information;
  Warnning = other.Warnning;
  Error = other.Error;
  Success = other.Success;
  Failure = other.Failure;
  MonStrFilter = other.MonStrFilter;
  Filters.Assign(other.Filters);
}

void TKorvMsgMonEventList::LoadFromIni(TKorvMemIniFile& ini, const std::string& groupSection) {
  LoadEntries(*this, ini, groupSection);
}
void TKorvMsgMonEventList::SaveToIni(TKorvMemIniFile& ini, const std::string& groupSection) const {
  SaveEntries(*this, ini, groupSection);
}
void TKorvMsgMonEventList::Assign(const TKorvMsgMonEventList& other) {
  if (&other == this) return;
  FreeAll();
  AppendCopies(other);
}
