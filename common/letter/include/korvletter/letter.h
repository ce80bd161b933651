// The letter variables of notification texts: the variable set that the
// service and the line daemons build for one notification when they carry
// it out (the user, group, time, computer, node, notification number, the
// request's percent-sign and question-mark variables), the conversion of a
// text with it, and the small lookups the variables need.
//
// Shared by the notification service and the line daemons; each gives its
// log, installation folder and host name through a LetterEnv.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logcore.h"
#include "notifystacklib.h"
#include "varconvlib.h"

namespace korv::letter {

using korv::varconv::TextOrigin;
using korv::varconv::VarRoutine;
using korv::varconv::VarSet;

// Who builds the set: the log for its lines, the installation folder (empty:
// the registry's) and the computer's host name (empty: asked anew).
struct LetterEnv {
  KorvLogHandle log = nullptr;
  std::string instPath;
  std::string hostName;
};

// The text fields of contents, whole in UTF-8, for a reader that holds them
// apart from the fixed fields (read through korvrecords/textfield.h).
struct ContentTexts {
  std::string notifyId, nodeName, userInfo, faxFile, dialcmdEnvFile, arbitraryVarFile;
};

// One notification as its texts see it.
struct LetterRecord {
  int32_t id = 0;                     // net ID or request-block identifier
  time_t time = 0;                    // the entry's time
  int32_t nstkid = 0;                 // notification number
  std::string separator = "\n";       // up to 3 characters
  const KorNotifyContents* contents = nullptr;  // as the stack keeps it; may be null
  const ContentTexts* texts = nullptr;          // with contents: its text fields, read in their place
  std::string userName;               // up to 20 characters
  std::string userExplanation;        // up to 50 characters
  std::string groupId;                // three digits
  std::vector<std::pair<std::string, std::string>> extra;  // added as they are
};

// A new set for the letter with every variable of a notification text:
// ~KorvLocalInstPath~, ~UserInformation~ (and ~UserInfomation~; semicolons
// become the separator; a file when the contents say so), ~UserExplanation~,
// ~NotifyGroupID~, ~notifynumber~, ~ComputerName~, ~CatchHeader~,
// ~IPaddress~, ~UserName~, ~faxfile~, ~date1~, ~date2~, ~time1~, ~date~,
// ~time~, ~node1~, ~node2~, ~node~, ~id1~ (IDs 1 to 9998 only), ~id2~,
// ~ovtopodump~, the extra pairs, then the "%key%" variables of the request
// file and the "?name?" variables of the extra-variable file. Never null.
std::unique_ptr<VarSet> LetterVarSet(const LetterEnv& env, const LetterRecord& letter);

// Converts text with the set and breaks lines longer than 1023 stored
// (CP932) bytes with the letter's separator, never inside a character;
// breakLongLines false keeps every line whole (a mail encodes a long line
// with soft breaks, so its reader gets it as written).
// 0 with out the converted text; -1 with out an unchanged copy when there
// is no set or the conversion fails.
int LetterTrans2(const LetterEnv& env, std::string_view text, std::string& out,
                 const LetterRecord& letter, const VarSet* set,
                 TextOrigin origin = TextOrigin::Request, bool breakLongLines = true);

// "%key%" variables of the section DialcmdEnv of a request file, and
// "?name?=value" lines of an extra-variable file. Files a request names are
// read only inside the installation's temporary folders. requestSide: the
// limits of the request side (names of 260 and 262 bytes, values of 1023).
// 1, or 0 when a file cannot be read or an item is refused (logged as fn).
int AddDialcmdEnvVars(const LetterEnv& env, VarSet& set, const std::string& envFile,
                      bool requestSide, const char* fn);
int AddVarFileVars(const LetterEnv& env, VarSet& set, const std::string& varFile,
                   bool requestSide, const char* fn);

// ---- pieces of the variables -------------------------------------------------

struct TimeTexts {
  std::string date1, date2, time1, date, time;
  struct tm tm {};
};
// The five date and time texts of a moment (local time).
TimeTexts MakeTimeTexts(time_t t);
// "_$view_NOTIFYID[<id>,yyyy/mm/dd,hh:mm:ss]".
std::string CatchHeader(const std::string& id, const struct tm& tm);
// The computer's own numeric address; empty when unknown.
std::string OwnAddress();
// The computer name (up to 15 characters), "Unknown" when it cannot be had.
std::string ComputerName();
// Every ';' replaced by the separator.
std::string ConvertSemicolons(std::string_view text, std::string_view separator);
// Breaks every line longer than 1023 stored bytes (see LetterTrans2).
std::string SplitLongLines(std::string_view text, std::string_view separator);
// The alias of a name in the alias list (CustomFileName of
// ROOT\Setting\CustomFile\AliasList): mode 0 "name(alias)", else the alias;
// the name itself when it has none. room: cut to room - 1 stored bytes (0: no cut).
std::string GetCustomAliasName(std::string_view name, int mode, size_t room = 0);
// The installation folder of env (the registry's when env has none).
std::string InstallFolder(const LetterEnv& env);
// The topology dump: runs ovtopodump (folder NetMonOVW_DLLpath of
// ROOT\Setting\NetMon) with its output into a temporary file and gives that
// output, or "Cannot create tempfile.code=%d" / "Cannot execute [%s]. code=%d".
std::string ExpandOvTopoDump(const LetterEnv& env);
// The kind-3 routine of ~ovtopodump~.
VarRoutine TopoDumpRoutine(const LetterEnv& env);

// With content null: size gets the file's size. Otherwise content gets up to
// limit bytes of it (as stored). A missing file is success with size 0.
// 1 on success, 0 on failure (errno set).
int GetFileContent(const std::string& path, std::string* content, size_t limit, size_t* size);

}  // namespace korv::letter
