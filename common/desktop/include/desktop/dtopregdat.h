// The desktop agent's folders and display name, read once per process from
// the agent's own key.
#pragma once

#include <string>
#include <string_view>

namespace korv::desktop {

// The agent root below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kAgentKey = "SOFTWARE\\Vantora soft\\Korvane\\Consolier";

class TKorvDtopRegDat {
 public:
  TKorvDtopRegDat();
  virtual ~TKorvDtopRegDat() = default;

  // Reads PathName and ProductsInfo unless already loaded. A key that cannot
  // be opened raises its key error; other failures the registry read prefix.
  void Load();
  // The alias name and the classification, read access only; never raises.
  void LoadReadOnly();

  static std::string GetInstallDir();
  static std::string GetMsgBoxDir();
  static std::string GetLogDir();
  static std::string GetImageDir();
  static std::string GetAliasProductName();
  static int GetProductClassification();
  static bool IsLoaded();
  // The install folder followed by "/Program".
  static std::string GetProgramDir();
  // Forgets the process-wide data (a new system root, in tests).
  static void Reset();
};

}  // namespace korv::desktop
