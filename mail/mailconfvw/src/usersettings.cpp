/*
 * Keeps one viewer user's settings in memory and moves them to and from an ini section named after
 * that user. Defaults come first, TakeEnvironment then supplies the file names, and ReadSettings
 * lays the stored values over the defaults and sets the CurrentUser that the writers use as
 * section name. Each group writer takes a turn on the users' store and hands a body to WriteGroup,
 * which picks the file and turns exceptions into false. Centred window positions depend on the
 * screen size held here, so SetScreenSize has to run before the settings are built.
 */
#include "korv/mailconfvw/usersettings.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "korv/codec.h"
#include "korv/mailconfvw/env.h"

namespace korv::mailconfvw {

namespace {

struct NamedColor {
  const char* name;
  uint32_t value;
};
// Red sits in the low byte and blue in the third: clRed is 0x0000FF, clBlue 0xFF0000. Values are
// unique, so a colour that goes out as a name comes back as the same number.
constexpr NamedColor kColors[] = {
    {"clBlack", 0x000000},  {"clMaroon", 0x000080}, {"clGreen", 0x008000},   {"clOlive", 0x008080},
    {"clNavy", 0x800000},   {"clPurple", 0x800080}, {"clTeal", 0x808000},    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF},    {"clLime", 0x00FF00},    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},   {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},   {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6}, {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0},
};

// Used by CentredX and CentredY until SetScreenSize replaces them. A later change does not move
// positions that were already computed.
int g_screenW = 1024, g_screenH = 768;


// fmt must hold exactly one %d, which takes the list position: "Disp_Clr%d_Back" with 7 gives
// "Disp_Clr7_Back".
std::string Key(const char* fmt, int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, i);
  return buf;
}

}  // namespace

// A colour in the table is written by name, any other as $ and eight hex digits: 0xFFFFFF becomes
// clWhite, 0xFF80FF becomes $00FF80FF. TextToColor reads both forms back.
std::string ColorToText(uint32_t color) {
  for (const auto& c : kColors)
    if (c.value == color) return c.name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "$%08X", color);
  return buf;
}

// Accepts a table name (case matters), $ with hex digits, or a decimal number: "clRed",
// "$000000FF" and "255" all give 0xFF. Empty or unreadable text gives def, so a damaged entry
// leaves the caller's colour in place.
uint32_t TextToColor(const std::string& text, uint32_t def) {
  if (text.empty()) return def;
  for (const auto& c : kColors)
    if (text == c.name) return c.value;
  char* end = nullptr;
  if (text[0] == '$') {
    const unsigned long v = std::strtoul(text.c_str() + 1, &end, 16);
    // The whole rest must be hex, so "$12x" yields def. The size test catches a lone "$", where
    // strtoul stops at the terminator and would otherwise pass as 0.
    return (end && *end == '\0' && text.size() > 1) ? static_cast<uint32_t>(v) : def;
  }
  // An unknown name such as "clFoo" also ends up here; strtol stops at its first letter, so def is
  // returned.
  const long v = std::strtol(text.c_str(), &end, 10);
  return (end && *end == '\0') ? static_cast<uint32_t>(v) : def;
}

void SetScreenSize(int width, int height) {
  g_screenW = width;
  g_screenH = height;
}
// Left edge that centres a window of width w: 320 on a 1024 screen gives (1024 - 320) / 2 = 352. A
// window wider than the screen gets a negative position.
int CentredX(int w) { return (g_screenW - w) / 2; }
int CentredY(int h) { return (g_screenH - h) / 2; }

// Rebuilds both lists from the tables below. Row order is part of the stored format, because the
// ini keys count list positions: inserting a row in the middle would make existing files apply to
// the wrong entries. New rows belong at the end.
void TKorvDispSetting::InitDefaults() {
  WinPositionX = CentredX(320);
  WinPositionY = CentredY(400);
  SizeChar = 9;
  // Emptied first, so that a repeated call does not append a second set.
  Colors.FreeAll();
  struct C {
    const char *cap, *word;
    uint32_t back;
    bool checked;
  } cs[] = {{"送信状況", "送信エラー", 0xFF80FF, false}, {"送信状況", "配送エラー", 0xFF80FF, false},
            {"送信状況", "送信中", 0xFFFF00, false},     {"送信状況", "再送中", 0xFFFF00, false},
            {"開封状況", "未開封", 0x00FFFF, false},     {"開封状況", "開封済", 0x00FF80, false},
            {"送信状況", "送信済", 0xC0C0C0, false},     {"通常ﾒｯｾｰｼﾞ", "", 0xFFFFFF, true}};
  // Order starts equal to the list position, but ReadSettings may change it later, while the
  // position stays the index in the keys.
  int i = 0;
  for (const auto& c : cs) {
    auto e = std::make_unique<TColorInfo>();
    e->Caption = c.cap;
    e->StatusWord = c.word;
    e->Order = i++;
    e->Back = c.back;
    e->Char = 0;
    e->Checked = c.checked;
    Colors.Add(std::move(e));
  }
  Columns.FreeAll();
  // The title is more than a heading: ColumnText is asked for a cell by it, so a changed spelling
  // here must be matched there.
  struct K {
    const char* title;
    bool shown;
  } ks[] = {{"宛先ﾕｰｻﾞ名", true},     {"開封状況", true},       {"開封手段", false},          {"開封日時", true},
            {"送信状況", true},       {"送信日時", true},       {"件名", true},               {"宛先ﾒｰﾙｱﾄﾞﾚｽ", false},
            {"ﾕｰｻﾞ説明", true},       {"開封確認元ﾒｰﾙｱﾄﾞﾚｽ", false}, {"返信用ﾒｰﾙｱﾄﾞﾚｽ", false}, {"備考", true},
            {"ﾒｰﾙ識別番号", true},    {"受付番号", false},      {"連絡網ID", false},          {"連絡網説明", false},
            {"通知ID", false},        {"連絡網ｸﾞﾙｰﾌﾟID", false}, {"連絡網ｸﾞﾙｰﾌﾟ説明", false}};
  // Columns number their Order from 0 again, independently of the colours.
  i = 0;
  for (const auto& k : ks) {
    auto e = std::make_unique<TColumInfo>();
    e->Title = k.title;
    e->Order = i++;
    e->Checked = k.shown;
    Columns.Add(std::move(e));
  }
}

// Finds the column shown at a given place, which may differ from its list position. The list keeps
// ownership. Order values read from the file are not checked: with duplicates the first in the
// list wins, and a gap gives nullptr, so callers must test the result.
TColumInfo* TKorvDispSetting::ColumnByOrder(int order) const {
  for (const auto& c : Columns)
    if (c->Order == order) return c.get();
  return nullptr;
}
// Same search as ColumnByOrder, over the colours, with the same nullptr for an order nobody has.
TColorInfo* TKorvDispSetting::ColorByOrder(int order) const {
  for (const auto& c : Colors)
    if (c->Order == order) return c.get();
  return nullptr;
}

// Builds thirteen conditions whose positions have fixed roles: 0 is the one checked here, 1 to 3
// carry a preset StringIndex, 4 to 8 a Way, and 9 to 12 a time. The positions are also the numbers
// in the Fil_ keys.
void TKorvFilterSetting::InitDefaults() {
  WinPositionX = CentredX(540);
  WinPositionY = CentredY(220);
  Conditions.FreeAll();
  // Read once, so the four time conditions start from the same second.
  const int32_t now = static_cast<int32_t>(std::time(nullptr));
  for (int i = 0; i < 13; ++i) {
    auto c = std::make_unique<TFilterInfo>();
    if (i == 0) {
      c->Checked = true;
      c->Field = 0;
      c->StringIndex = 0;
    } else if (i <= 3) {
      c->Field = i;
      // Positions 1, 2 and 3 get StringIndex 3, 5 and 2.
      c->StringIndex = i == 1 ? 3 : i == 2 ? 5 : 2;
    } else if (i <= 8) {
      c->Field = i;
      c->Way = 1;
    } else {
      // From here on Field is no longer the position: 9 and 10 share field 13, while 11 and 12
      // share field 14, giving two conditions for each field.
      c->Field = i <= 10 ? 13 : 14;
      c->DateTime = now;
    }
    Conditions.Add(std::move(c));
  }
  // ReadSettings loops over this size, so the ten empty entries decide how many saved strings are
  // looked up.
  SaveStrings.assign(10, std::string());
}

TKorvDelTerm::TKorvDelTerm() : SetTime(static_cast<int32_t>(std::time(nullptr))) {}

// The four groups are created here, which lets ReadSettings and the writers dereference them
// without a null test.
TKorvMailVwUser::TKorvMailVwUser()
    : DispSetting(std::make_unique<TKorvDispSetting>()),
      VwOption(std::make_unique<TKorvVwOption>()),
      FilterSetting(std::make_unique<TKorvFilterSetting>()),
      DelTermSetting(std::make_unique<TKorvDelTerm>()),
      WinPositionX(CentredX(850)),
      WinPositionY(CentredY(500)) {}

// ReadSettings leaves the decoded password in memory, so it is wiped before the string is
// released.
TKorvMailVwUser::~TKorvMailVwUser() { WipeText(CurrentPassword); }

// Has to come before ReadSettings and the writers; both return false while their file name is
// empty.
void TKorvMailVwUser::TakeEnvironment(const TKorvVwMngInfo& env) {
  UseWay = env.UseWay;
  ManagerName = env.ManagerName;
  SettingsFile = env.SettingsFile;
  UserFile = env.UserFile;
}

// Chooses where changes go. Reading does not follow this choice: ReadSettings takes SettingsFile
// whatever UseWay says.
std::string TKorvMailVwUser::WriteTarget() const { return UseWay ? UserFile : SettingsFile; }

// Returns false when no settings file is named. Otherwise each field keeps its present value
// wherever the section has no usable entry, so the defaults must be in place before the call.
bool TKorvMailVwUser::ReadSettings(const std::string& user) {
  if (SettingsFile.empty()) return false;
  TKorvIniFile ini(SettingsFile);
  if (user == ManagerName) IsManager = true;
  CurrentUser = user;
  const std::string stored = ini.ReadString(user, "WinPassword", "");
  if (!stored.empty()) {
    // Wiped before the assignment, which could otherwise release the old buffer with its text
    // intact.
    WipeText(CurrentPassword);
    CurrentPassword = TKorvCrypt().Decode(stored);
  }
  const auto& s = user;
  // The three helpers pass the current value as the fallback. Booleans are read as integers, any
  // nonzero number counting as true; colours fall back when the text is missing or cannot be
  // parsed.
  auto I = [&](const std::string& k, int& v) { v = ini.ReadInteger(s, k, v); };
  auto B = [&](const std::string& k, bool& v) { v = ini.ReadInteger(s, k, v ? 1 : 0) != 0; };
  auto C = [&](const std::string& k, uint32_t& v) { v = TextToColor(ini.ReadString(s, k, ""), v); };
  I("WinPositionX", WinPositionX);
  I("WinPositionY", WinPositionY);
  I("WinWidth", WinWidth);
  I("WinHeight", WinHeight);
  I("WinLightFilIndex", WinLightFilIndex);
  B("WinDoLightFilter", WinDoLightFilter);
  B("WinShowMax", WinShowMax);
  auto& d = *DispSetting;
  I("Disp_WinPositionX", d.WinPositionX);
  I("Disp_WinPositionY", d.WinPositionY);
  // Runs over the entries InitDefaults made, so stored keys with higher numbers are ignored.
  for (int i = 0; i < d.Colors.Count(); ++i) {
    auto* c = d.Colors.Get(i);
    I(Key("Disp_Clr%d_Order", i), c->Order);
    C(Key("Disp_Clr%d_Back", i), c->Back);
    C(Key("Disp_Clr%d_Char", i), c->Char);
    B(Key("Disp_Clr%d_Checked", i), c->Checked);
  }
  for (int i = 0; i < d.Columns.Count(); ++i) {
    auto* c = d.Columns.Get(i);
    I(Key("Disp_Clm%d_Order", i), c->Order);
    I(Key("Disp_Clm%d_Width", i), c->Width);
    B(Key("Disp_Clm%d_Checked", i), c->Checked);
  }
  B("Disp_MnuFilter", d.MnuFilter);
  B("Disp_IconAll", d.IconAll);
  B("Disp_IconDoFilter", d.IconDoFilter);
  B("Disp_IconDisp", d.IconDisp);
  B("Disp_IconFilter", d.IconFilter);
  B("Disp_IconDelete", d.IconDelete);
  B("Disp_IconOpenAp", d.IconOpenAp);
  B("Disp_IconSave", d.IconSave);
  B("Disp_IconPrint", d.IconPrint);
  B("Disp_IconMemo", d.IconMemo);
  I("Disp_SizeChar", d.SizeChar);
  B("Disp_ShowLine", d.ShowLine);
  auto& o = *VwOption;
  I("Opt_WinPositionX", o.WinPositionX);
  I("Opt_WinPositionY", o.WinPositionY);
  // The key says ShowLine but the field is ShowLimit; Disp_ShowLine above is a separate setting.
  // Keys must stay as they are for existing files to be understood.
  I("Opt_ShowLine", o.ShowLimit);
  B("Opt_DoFilter", o.FilterAtStart);
  B("Opt_DoFileUdt", o.DoFileUdt);
  I("Opt_LimitLine", o.LimitLine);
  auto& f = *FilterSetting;
  I("Fil_WinPositionX", f.WinPositionX);
  I("Fil_WinPositionY", f.WinPositionY);
  B("Fil_DetailOpen", f.DetailOpen);
  I("Fil_FilterMode", f.FilterMode);
  B("Fil_ShowFilter", f.ShowFilter);
  C("Fil_ClBack", f.ClBack);
  C("Fil_ClFont", f.ClFont);
  for (size_t i = 0; i < f.SaveStrings.size(); ++i)
    f.SaveStrings[i] = ini.ReadString(s, Key("Fil_SaveString%d", static_cast<int>(i)), f.SaveStrings[i]);
  for (int i = 0; i < f.Conditions.Count(); ++i) {
    auto* c = f.Conditions.Get(i);
    B(Key("Fil_%d_Checked", i), c->Checked);
    I(Key("Fil_%d_Field", i), c->Field);
    I(Key("Fil_%d_Way", i), c->Way);
    B(Key("Fil_%d_Capital", i), c->Capital);
    B(Key("Fil_%d_Font", i), c->Font);
    c->String = ini.ReadString(s, Key("Fil_%d_String", i), c->String);
    I(Key("Fil_%d_StringIndex", i), c->StringIndex);
    I(Key("Fil_%d_DateTime", i), c->DateTime);
  }
  B("Fil_DoFilter", f.DoFilter);
  auto& t = *DelTermSetting;
  I("Del_WinPositionX", t.WinPositionX);
  I("Del_WinPositionY", t.WinPositionY);
  I("Del_SetTime", t.SetTime);
  B("Del_TimeType", t.TimeType);
  B("Del_ChkDate", t.ChkDate);
  B("Del_ChkTime", t.ChkTime);
  return true;
}

// Common frame of the group writers, called while they hold their turn. It returns false for an
// empty target, for a missing section when UseWay is set, and for any std::exception thrown by the
// file object or by body.
template <class F>
bool TKorvMailVwUser::WriteGroup(F&& body) {
  const std::string target = WriteTarget();
  if (target.empty()) return false;
  try {
    TKorvIniFile ini(target);
    // A user the manager removed meanwhile gets no section back.
    if (UseWay && !ini.SectionExists(CurrentUser)) return false;
    // Asked before body writes, since afterwards a new file could no longer be told from an old
    // one.
    const bool fresh = !KorvFileExists(target);
    body(ini);
    // A file that body has just created is limited to its owner; one that existed keeps its mode.
    // The result of chmod does not affect the return value.
    if (fresh && !UseWay) ::chmod(target.c_str(), 0600);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool TKorvMailVwUser::WriteDisplaySettings() {
  // Null means no turn was obtained, and nothing is written. The turn lives until the function
  // returns, so WriteGroup's section check and the writes happen within it.
  const std::unique_ptr<TKorvStoreTurn> turn = ViewerUsersTurn();
  if (!turn) return false;
  return WriteGroup([&](TKorvIniFile& ini) {
    const auto& s = CurrentUser;
    auto& d = *DispSetting;
    ini.WriteInteger(s, "Disp_WinPositionX", d.WinPositionX);
    ini.WriteInteger(s, "Disp_WinPositionY", d.WinPositionY);
    ini.WriteInteger(s, "Disp_SizeChar", d.SizeChar);
    for (int i = 0; i < d.Colors.Count(); ++i) {
      auto* c = d.Colors.Get(i);
      ini.WriteInteger(s, Key("Disp_Clr%d_Order", i), c->Order);
      // Stored as text in the form TextToColor understands, not as a plain integer.
      ini.WriteString(s, Key("Disp_Clr%d_Back", i), ColorToText(c->Back));
      ini.WriteString(s, Key("Disp_Clr%d_Char", i), ColorToText(c->Char));
      ini.WriteBool(s, Key("Disp_Clr%d_Checked", i), c->Checked);
    }
    for (int i = 0; i < d.Columns.Count(); ++i) {
      auto* c = d.Columns.Get(i);
      ini.WriteInteger(s, Key("Disp_Clm%d_Order", i), c->Order);
      ini.WriteInteger(s, Key("Disp_Clm%d_Width", i), c->Width);
      ini.WriteBool(s, Key("Disp_Clm%d_Checked", i), c->Checked);
    }
    ini.WriteBool(s, "Disp_ShowLine", d.ShowLine);
    ini.WriteBool(s, "Disp_MnuFilter", d.MnuFilter);
    ini.WriteBool(s, "Disp_IconAll", d.IconAll);
    ini.WriteBool(s, "Disp_IconDoFilter", d.IconDoFilter);
    ini.WriteBool(s, "Disp_IconDisp", d.IconDisp);
    ini.WriteBool(s, "Disp_IconFilter", d.IconFilter);
    ini.WriteBool(s, "Disp_IconDelete", d.IconDelete);
    ini.WriteBool(s, "Disp_IconOpenAp", d.IconOpenAp);
    ini.WriteBool(s, "Disp_IconSave", d.IconSave);
    ini.WriteBool(s, "Disp_IconPrint", d.IconPrint);
    ini.WriteBool(s, "Disp_IconMemo", d.IconMemo);
  });
}

// Uses the same turn and WriteGroup steps as the display settings, touching just the Opt_ keys, so
// the other groups in the section stay as stored.
bool TKorvMailVwUser::WriteOptions() {
  const std::unique_ptr<TKorvStoreTurn> turn = ViewerUsersTurn();
  if (!turn) return false;
  return WriteGroup([&](TKorvIniFile& ini) {
    const auto& s = CurrentUser;
    auto& o = *VwOption;
    ini.WriteInteger(s, "Opt_WinPositionX", o.WinPositionX);
    ini.WriteInteger(s, "Opt_WinPositionY", o.WinPositionY);
    ini.WriteInteger(s, "Opt_ShowLine", o.ShowLimit);
    ini.WriteBool(s, "Opt_DoFilter", o.FilterAtStart);
    ini.WriteBool(s, "Opt_DoFileUdt", o.DoFileUdt);
    ini.WriteInteger(s, "Opt_LimitLine", o.LimitLine);
  });
}

bool TKorvMailVwUser::WriteFilterSettings() {
  const std::unique_ptr<TKorvStoreTurn> turn = ViewerUsersTurn();
  if (!turn) return false;
  return WriteGroup([&](TKorvIniFile& ini) {
    const auto& s = CurrentUser;
    auto& f = *FilterSetting;
    ini.WriteInteger(s, "Fil_WinPositionX", f.WinPositionX);
    ini.WriteInteger(s, "Fil_WinPositionY", f.WinPositionY);
    ini.WriteBool(s, "Fil_DetailOpen", f.DetailOpen);
    ini.WriteInteger(s, "Fil_FilterMode", f.FilterMode);
    ini.WriteBool(s, "Fil_ShowFilter", f.ShowFilter);
    for (int i = 0; i < f.Conditions.Count(); ++i) {
      auto* c = f.Conditions.Get(i);
      ini.WriteBool(s, Key("Fil_%d_Checked", i), c->Checked);
      ini.WriteInteger(s, Key("Fil_%d_Field", i), c->Field);
      ini.WriteInteger(s, Key("Fil_%d_Way", i), c->Way);
      ini.WriteBool(s, Key("Fil_%d_Capital", i), c->Capital);
      ini.WriteBool(s, Key("Fil_%d_Font", i), c->Font);
      ini.WriteString(s, Key("Fil_%d_String", i), c->String);
      ini.WriteInteger(s, Key("Fil_%d_StringIndex", i), c->StringIndex);
      ini.WriteInteger(s, Key("Fil_%d_DateTime", i), c->DateTime);
    }
    ini.WriteString(s, "Fil_ClBack", ColorToText(f.ClBack));
    ini.WriteString(s, "Fil_ClFont", ColorToText(f.ClFont));
    // Blanks the ten slots first, so that a shortened list leaves no old text behind: with three
    // strings, slots 0 to 2 are refilled and 3 to 9 stay empty.
    for (int i = 0; i < 10; ++i) ini.WriteString(s, Key("Fil_SaveString%d", i), "");
    for (size_t i = 0; i < f.SaveStrings.size(); ++i)
      ini.WriteString(s, Key("Fil_SaveString%d", static_cast<int>(i)), f.SaveStrings[i]);
    ini.WriteBool(s, "Fil_DoFilter", f.DoFilter);
  });
}

bool TKorvMailVwUser::WriteDelTermSettings() {
  const std::unique_ptr<TKorvStoreTurn> turn = ViewerUsersTurn();
  if (!turn) return false;
  return WriteGroup([&](TKorvIniFile& ini) {
    const auto& s = CurrentUser;
    auto& t = *DelTermSetting;
    ini.WriteInteger(s, "Del_WinPositionX", t.WinPositionX);
    ini.WriteInteger(s, "Del_WinPositionY", t.WinPositionY);
    ini.WriteInteger(s, "Del_SetTime", t.SetTime);
    ini.WriteBool(s, "Del_TimeType", t.TimeType);
    ini.WriteBool(s, "Del_ChkDate", t.ChkDate);
    ini.WriteBool(s, "Del_ChkTime", t.ChkTime);
  });
}

bool TKorvMailVwUser::WriteWindowSettings() {
  const std::unique_ptr<TKorvStoreTurn> turn = ViewerUsersTurn();
  if (!turn) return false;
  return WriteGroup([&](TKorvIniFile& ini) {
    const auto& s = CurrentUser;
    ini.WriteInteger(s, "WinPositionX", WinPositionX);
    ini.WriteInteger(s, "WinPositionY", WinPositionY);
    ini.WriteInteger(s, "WinWidth", WinWidth);
    ini.WriteInteger(s, "WinHeight", WinHeight);
    ini.WriteBool(s, "WinShowMax", WinShowMax);
    ini.WriteInteger(s, "WinLightFilIndex", WinLightFilIndex);
    ini.WriteBool(s, "WinDoLightFilter", WinDoLightFilter);
  });
}

// Stops at the first group that fails: groups before it are already stored, those after it are not
// tried. Each group takes and releases its own turn, so this is not one atomic write, and a caller
// must not expect a rollback on false.
bool TKorvMailVwUser::WriteAll() {
  return WriteDisplaySettings() && WriteFilterSettings() && WriteOptions() && WriteDelTermSettings() &&
         WriteWindowSettings();
}

}  // namespace korv::mailconfvw
