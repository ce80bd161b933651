// Each viewer user's own settings (window, display, options, filter,
// deletion by term) in the user's section of the settings file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvdat.h"

namespace korv::mailconfvw {

class TKorvVwMngInfo;

// "clWhite" and the other toolkit names, else "$" and eight hex digits.
std::string ColorToText(uint32_t color);
// Accepts a name, "$" hex or a decimal number; def for anything else.
uint32_t TextToColor(const std::string& text, uint32_t def);

// The screen size the centred defaults use (a settings file is read without
// a display).
void SetScreenSize(int width, int height);
// These run as default member initialisers, here and in the counter's constructor, so a position
// is worked out when its object is built. SetScreenSize has to come first; calling it later does
// not move an existing object.
int CentredX(int w);
int CentredY(int h);

struct TColorInfo {
  std::string Caption, StatusWord;
  int Order = 0;
  uint32_t Back = 0xFFFFFF, Char = 0, SavedBack = 0, SavedChar = 0;
  bool Checked = false;
};

struct TColumInfo {
  std::string Title;
  int Order = 0;
  int Width = 75;
  bool Checked = true;
};

// The constructor body runs after the member initialisers, so whatever InitDefaults assigns wins
// over the values written below.
class TKorvDispSetting {
 public:
  TKorvDispSetting() { InitDefaults(); }
  void InitDefaults();
  // The returned pointer is not const although the method is, so a caller holding a const setting
  // can still change the row itself.
  TColumInfo* ColumnByOrder(int order) const;
  TColorInfo* ColorByOrder(int order) const;
  int WinPositionX = 0, WinPositionY = 0;
  int SizeChar = 9;
  TKorvList<TColorInfo> Colors;
  TKorvList<TColumInfo> Columns;
  bool ShowLine = false, MnuFilter = true, IconAll = true;
  bool IconDoFilter = true, IconDisp = true, IconFilter = true, IconDelete = true, IconOpenAp = true,
       IconSave = true, IconPrint = true, IconMemo = true;
};

// Opt_DoFileUdt and Opt_LimitLine are also read by the counter, so both programs share what they
// mean. With DoFileUdt false and LimitLine 500, 500 waiting notices make the counter recount the
// whole file instead of applying them singly.
struct TKorvVwOption {
  int WinPositionX = CentredX(315), WinPositionY = CentredY(150);
  int ShowLimit = 500;
  bool FilterAtStart = false;
  bool DoFileUdt = true;
  int LimitLine = 500;
};

struct TFilterInfo {
  bool Checked = false;
  int Field = 0, Way = 0;
  bool Capital = true, Font = true;
  std::string String;
  int StringIndex = -1;
  int32_t DateTime = 0;
};

class TKorvFilterSetting {
 public:
  TKorvFilterSetting() { InitDefaults(); }
  void InitDefaults();
  int WinPositionX = 0, WinPositionY = 0;
  bool DetailOpen = false;
  int FilterMode = 0;
  bool ShowFilter = false;
  TKorvList<TFilterInfo> Conditions;
  uint32_t ClBack = 0xFFFFFF, ClFont = 0;
  std::vector<std::string> SaveStrings;
  bool DoFilter = false;
};

// SetTime has no initialiser, so the constructor is the place where it gets its first value.
struct TKorvDelTerm {
  int WinPositionX = CentredX(250), WinPositionY = CentredY(205);
  int32_t SetTime;
  bool TimeType = false, ChkDate = true, ChkTime = false;
  TKorvDelTerm();
};

// Owns the four setting groups through unique pointers, so a pointer taken from one is valid only
// while this object lives and the group is not replaced.
class TKorvMailVwUser {
 public:
  TKorvMailVwUser();
  ~TKorvMailVwUser();
  TKorvMailVwUser(const TKorvMailVwUser&) = delete;
  TKorvMailVwUser& operator=(const TKorvMailVwUser&) = delete;

  void TakeEnvironment(const TKorvVwMngInfo& env);
  bool ReadSettings(const std::string& userName);
  bool WriteDisplaySettings();
  bool WriteFilterSettings();
  bool WriteOptions();
  bool WriteDelTermSettings();
  bool WriteWindowSettings();
  bool WriteAll();
  std::string WriteTarget() const;

  bool IsManager = false;
  std::string CurrentUser;
  std::string CurrentPassword;  // plain
  bool UseWay = true;
  std::string ManagerName, SettingsFile, UserFile;
  std::unique_ptr<TKorvDispSetting> DispSetting;
  std::unique_ptr<TKorvVwOption> VwOption;
  std::unique_ptr<TKorvFilterSetting> FilterSetting;
  std::unique_ptr<TKorvDelTerm> DelTermSetting;
  int WinPositionX, WinPositionY;
  int WinWidth = 850, WinHeight = 500;
  bool WinShowMax = false;
  int WinLightFilIndex = 0;
  bool WinDoLightFilter = false;

 private:
  // Only declared here, so the body must be visible in the source file whose methods call it.
  template <class F>
  bool WriteGroup(F&& body);
};

}  // namespace korv::mailconfvw
