/* varconvlib: variable sets of notification texts and their conversion.
 *
 * A set holds named items (names with their delimiters: "~date~", "%KEY%",
 * "?host?"); converting a text replaces every item's name by its value in
 * one pass, so a value is never scanned again and cannot bring in further
 * variables. At a place of the text the first item (in the order of adding)
 * whose name matches wins.
 *
 * Kinds of a value: 1 the text itself; 2 a file whose content (CP932) is the
 * value; 3 a routine that gives the value when the variable is met.
 * Values that read files or run routines (kinds 2 and 3, and
 * "~attachfile:<path>~") are honoured only in texts the administrator made
 * (group files, templates, custom files, scripts) and only for regular files
 * inside the installation's data folders; in texts that came with a request
 * they stay as written.
 *
 * Modes (entry 9): 1 body text (the default); 0 a subject or header line,
 * in which every control character of an inserted value (CR and LF too)
 * becomes a blank, so that no value can add a header line.
 *
 * Entries by number: 1 KorvCreateNotifyVar, 2 KorvFreeNotifyVar,
 * 3 KorvAddNotifyVarItem, 5 KorvGetNotifyVarCount, 6 KorvGetNotifyVarItem,
 * 7 KorvSolveVariableValue2, 8 KorvFreeSolvedValue, 9 KorvSetNotifyVarMode.
 * Texts are UTF-8. Results: 1 success, 0 failure (errno set) unless stated.
 */
#ifndef KORV_VARCONVLIB_H
#define KORV_VARCONVLIB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void* KorvVarHandle;

enum { KORV_VAR_TEXT = 1, KORV_VAR_FILE = 2, KORV_VAR_ROUTINE = 3 };
enum { KORV_VARMODE_HEADER = 0, KORV_VARMODE_BODY = 1 };

/* Entry 1: a new empty set, or null when memory runs out. */
KorvVarHandle KorvCreateNotifyVar(void);
/* Entry 2: frees a set (null is ignored). */
void KorvFreeNotifyVar(KorvVarHandle set);
/* Entry 3: adds an item of kind 1 or 2 (kind 3 needs the C++ form). */
int KorvAddNotifyVarItem(KorvVarHandle set, const char* name, const char* value, int kind);
/* Entry 5: the number of items, -1 for a null set. */
int KorvGetNotifyVarCount(KorvVarHandle set);
/* Entry 6: item index (from 0): its name, value and kind into the buffers
 * (cut at a character boundary to fit). 0 for an index out of range. */
int KorvGetNotifyVarItem(KorvVarHandle set, int index, char* name, int nameSize, char* value,
                         int valueSize, int* kind);
/* Entry 7: converts text as a request text (files and routines stay as
 * written) unless KorvSetNotifyVarAdmin was called; *out gets a new text
 * (free it with entry 8), *length its length in bytes (may be null). */
int KorvSolveVariableValue2(KorvVarHandle set, const char* text, char** out, int* length);
/* Entry 8. */
void KorvFreeSolvedValue(char* text);
/* Entry 9: mode 0 or 1 (above). */
int KorvSetNotifyVarMode(KorvVarHandle set, int mode);
/* Texts converted by entry 7 count as the administrator's (admin non-zero). */
int KorvSetNotifyVarAdmin(KorvVarHandle set, int admin);

#ifdef __cplusplus
}  /* extern "C" */

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korv::varconv {

// Kinds of a variable's value.
enum VarKind : int {
  kVarText = KORV_VAR_TEXT,
  kVarFile = KORV_VAR_FILE,
  kVarRoutine = KORV_VAR_ROUTINE,
};

// Who wrote a text that is converted.
enum class TextOrigin { Request, Admin };

// Gives the value of a kind-3 variable (called with the variable's name).
using VarRoutine = std::function<std::string(const std::string& name)>;

struct VarItem {
  std::string name;
  std::string value;
  int kind = kVarText;
  VarRoutine routine;
};

class VarSet {
 public:
  // Adds one item; false for an empty name, an unknown kind or a kind-3
  // item without a routine.
  bool Add(std::string name, std::string value, int kind, VarRoutine routine = {});
  // Replaces the variables of text; false only when a value cannot be
  // produced at all (the text is then unusable; out is left empty).
  bool Solve(std::string_view text, std::string& out, TextOrigin origin) const;

  const std::vector<VarItem>& Items() const { return items_; }
  // The first item of that name, or null.
  const VarItem* Find(std::string_view name) const;

  // KORV_VARMODE_HEADER or KORV_VARMODE_BODY.
  void SetMode(int mode) { mode_ = mode; }
  int Mode() const { return mode_; }

 private:
  std::vector<VarItem> items_;
  int mode_ = KORV_VARMODE_BODY;
};

// The folders whose files administrator texts may include: "data", "lib",
// "temp", "service/lib" and "service/Temp" below the installation folder
// (empty when the installation folder is unknown).
std::vector<std::string> VariableFileFolders();

// True when path (absolute; a Windows-style path is mapped first) names a
// file strictly inside one of the installation's folders (each given by its
// names below the installation folder, matched without letter case): no
// "." or "..", the name not a symbolic link, and the real path of its
// folder at or below the real path of one of those folders, so that an
// installation or a folder reached through a link is the same folder. With
// mustBeFile the file must exist as a plain file.
bool PathInInstallFolders(std::string_view path, const std::vector<std::vector<std::string>>& folders,
                          bool mustBeFile);

// True when path names an existing regular file inside one of those folders
// (PathInInstallFolders).
bool VariableFileAllowed(std::string_view path);

// The same for files a request names (environment and extra-variable
// files, request letters): only the "temp" and "service/Temp" folders.
bool RequestFileAllowed(std::string_view path);

// Whether a request may name the path at all: inside the "temp" or
// "service/Temp" folder (PathInInstallFolders), the file need not exist yet.
// The service uses nothing else a request names; the request command refuses
// the rest before it hands a request over.
bool RequestPathAllowed(std::string_view path);

// Reads an included file for a text: the content converted from CP932, or
// message text 7101 (no such file), 7100 (not readable or not allowed).
std::string IncludedFileText(std::string_view path);

}  // namespace korv::varconv
#endif

#endif /* KORV_VARCONVLIB_H */
