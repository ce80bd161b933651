// The log viewer's catalogue: the log kinds of the product and of the motion
// detector, read from the registry values the settings programs write, and
// the debug logs (every ".log" of the two log folders) offered in debug mode.
// Read only; nothing here writes the registry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "envdata/loglist.h"
#include "korvdat.h"

namespace korv::logview {

// The font of the list of lines unless a log kind names another.
inline constexpr char kDefaultListFont[] = "ＭＳ Ｐゴシック";
inline constexpr char kMotionRootKey[] = "SOFTWARE\\Vantora soft\\Korvane\\Kinewatch";

// The kinds the viewer offers, each read by the environment settings' own
// reader of a log kind; the viewer writes none of them back.
class TKorvLogCatalogue : public TKorvList<::TKorvOptionLog> {
 public:
  bool DebugMode = false;
  std::string ShowProgramName;
  std::string LogDir;
  std::string InstallDir;
  std::string MdLogDir;
  std::string MdInstallDir;
};

// Fills the catalogue from the registry (HKEY_LOCAL_MACHINE, product root and
// motion detector root); reports nothing.
void ReadLogKinds(TKorvLogCatalogue& list);

// Ascending by Index, an Index of -1 after every other.
void SortLogKindsByIndex(std::vector<std::unique_ptr<::TKorvOptionLog>>& kinds);

// A log file outside the catalogue.
struct TDebugLog {
  std::string FileName;
  std::string LogDir;
  std::string CopyDir;
};

class TKorvDebugOptionLogList : public TKorvList<TDebugLog> {
 public:
  // Appends every "*.log" entry of LogDir, then of MdLogDir (debug mode only).
  void Fill();

  std::string LogDir;
  std::string InstallDir;
  std::string MdLogDir;
  std::string MdInstallDir;
  bool DebugMode = false;
};

}  // namespace korv::logview
