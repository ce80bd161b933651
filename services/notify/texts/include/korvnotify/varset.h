// Variable sets of notification texts and their conversion: the service's
// own form of the variable conversion library. A set holds named items
// (names with their delimiters: "~date~", "%KEY%", "?host?"); converting a
// text replaces every item's name by its value in one pass, so a value is
// never scanned again and cannot bring in further variables.
//
// Values that read files or run programs (file-content items, the
// topology dump and "~attachfile:<path>~") are honoured only in texts the
// administrator made (group files, templates, custom files) and only for
// regular files inside the installation's data folders; in texts that came
// with a request they stay as written.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korv::notify {

// Kinds of a variable's value.
enum VarKind : int {
  kVarText = 1,     // the value is the text itself
  kVarFile = 2,     // the value names a file whose content (CP932) is the value
  kVarRoutine = 3,  // a routine of the service gives the value when met
};

// Who wrote a text that is converted.
enum class TextOrigin { Request, Admin };

// Gives the value of a kind-3 variable (called with the variable's name).
using VarRoutine = std::function<std::string(const std::string& name)>;

struct NotifyVarItem {
  std::string name;
  std::string value;
  int kind = kVarText;
  VarRoutine routine;
};

class NotifyVarSet {
 public:
  // Adds one item; false for an empty name, an unknown kind or a kind-3
  // item without a routine. Items keep their order: the first item whose
  // name matches at a place of the text wins.
  bool Add(std::string name, std::string value, int kind, VarRoutine routine = {});
  // Replaces the variables of text; false only when a value cannot be
  // produced at all (the text is then unusable; out is left empty).
  bool Solve(std::string_view text, std::string& out, TextOrigin origin) const;

  const std::vector<NotifyVarItem>& Items() const { return items_; }
  // The first item of that name, or null.
  const NotifyVarItem* Find(std::string_view name) const;

 private:
  std::vector<NotifyVarItem> items_;
};

// The folders whose files administrator texts may include: "data", "lib",
// "temp", "service/lib" and "service/Temp" below the installation folder
// (empty when the installation folder is unknown).
std::vector<std::string> VariableFileFolders();

// True when path (a Windows-style path is mapped first) names an existing
// regular file strictly inside one of those folders, reached without a
// symbolic link and without "..".
bool VariableFileAllowed(std::string_view path);

// The same for files a request names (environment and extra-variable
// files, request letters): only the "temp" and "service/Temp" folders.
bool RequestFileAllowed(std::string_view path);

// Reads an included file for a text: the content converted from CP932, or
// message text 7101 (no such file), 7100 (not readable or not allowed).
std::string IncludedFileText(std::string_view path);

}  // namespace korv::notify
