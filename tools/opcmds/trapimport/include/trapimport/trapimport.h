// trapimport: exports the EXEC, DISPLAY, FORWARD and NODES lines of every
// event of the node manager's trapd.conf into an INI exchange file (so that
// importing the export changes nothing), or imports such a file into
// trapd.conf (EXEC, DISPLAY, FORWARD and NODES lines of the events it
// names), keeping the old file under a time-stamped backup name. The
// rewrite itself is the trapd.conf writer of korvtrapmondat, shared with
// the trap event editor.
//
// Both files are handled as CP932 bytes; message texts are UTF-8.
// Exit codes: 0 done, 1 option error, 2 a file could not be opened, read,
// written or replaced, 4 an unexpected error while writing the new file.
#pragma once
#include <array>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace korv::trapimport {

enum ExitCode { kDone = 0, kOptionError = 1, kFileError = 2, kUnexpected = 4 };

inline constexpr const char* kUsage = "trapimport -f [conffile] {-i [importfile] | -e [exportfile] }";

enum class Icon { None, Warning, Information };
struct Box {
  std::string caption;
  Icon icon = Icon::None;
  std::string text;
  bool operator==(const Box&) const = default;
};
using Shower = std::function<void(const Box&)>;

struct Settings {
  std::string confPath;
  std::string exchangePath;
  bool import = false;
  bool showDone = false;  // -s
  bool addPath = true;    // off with -x
};

// The options (the program's path first); kDone or kOptionError with its box shown.
int ParseArgs(const std::vector<std::string>& args, Settings& s, const Shower& show);

// One event of the export: its name and the values of its first EXEC,
// DISPLAY, FORWARD and NODES lines before "SDESC" (empty when it has none,
// which the import reads as "no such line").
struct ExportEvent {
  std::string name;
  std::array<std::string, 4> values;
  bool operator==(const ExportEvent&) const = default;
};
std::vector<ExportEvent> ExportEvents(const std::string& confBytes);
// The exchange file's bytes: one section per event name (a later event of
// the same name replaces the earlier one), the four keys, CR LF lines.
std::string ExchangeBytes(const std::vector<ExportEvent>& events);

struct Folders {
  std::string install;  // the product's installation folder, or empty
  std::string lamp;     // the patrol-lamp product's folder, or empty
};
// Both folders from the registry; a missing one shows its information box.
Folders ReadFolders(const Shower& show);

int Export(const Settings& s, const Shower& show);
int Import(const Settings& s, const Folders& folders, const Shower& show, std::function<std::time_t()> now = {});

// The whole run as the program does it.
int Run(const std::vector<std::string>& args, const Shower& show);

}  // namespace korv::trapimport
