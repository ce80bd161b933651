// Variables of notification texts: the request-side set (built from a
// notification request record as it came from the pipe, texts in CP932)
// and the execution-side set (built from a letter record, texts in UTF-8),
// the conversion of a text with a set, the agent command, the expansion of
// a net item's user information and the topology dump.
//
// Everything runs on the main loop thread of the service.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvnotify/nstk.h"
#include "korvnotify/state.h"
#include "korvletter/letter.h"
#include "korvnotify/varset.h"
#include "korvrecords/nrb.h"
#include "notifystacklib.h"

namespace korv::notify {

// What the texts use of a user's properties.
struct UserProperty {
  std::string name;         // the user ID
  std::string explanation;  // the user's comment
};
// Reads a user of the user file service/lib/group/userlib.dat (the
// explanation is its Comment); false when the user is not there.
bool GetUserProperty(std::string_view userId, UserProperty& user);
// Replaces the reader (tests, or a user library once there is one); an
// empty function restores the file reader.
void SetUserPropertyReader(std::function<bool(std::string_view, UserProperty&)> reader);

// Input of the execution-side set (the shared letter variables).
using korv::letter::LetterRecord;

// ---- request side ----------------------------------------------------------

// Fills set from the request record (texts CP932 as on the wire) and the
// user's properties (userName null or empty: none). 1 when every item was
// added, else 0 (logged).
int drecb_init_varargs(DmState& st, NotifyVarSet& set, const char* userName, const KorvNrb& nrb);
// "%key%" items of the section DialcmdEnv of the environment file; 1.
int drecb_add_dialcmdenv_varargs(DmState& st, NotifyVarSet& set, const std::string& envFile);
// "?name?" items of the extra-variable file; 1, 0 when the file cannot be
// read or an item is refused.
int drecb_add_varfile_varargs(DmState& st, NotifyVarSet& set, const std::string& varFile);

// ---- execution side --------------------------------------------------------

// A new set for the letter, or null (logged) when it cannot be built.
std::unique_ptr<NotifyVarSet> bel_letter_trans_init(DmState& st, const LetterRecord& letter);
int bel_add_dialcmdenv_varargs(DmState& st, NotifyVarSet& set, const std::string& envFile);
int bel_add_varfile_varargs(DmState& st, NotifyVarSet& set, const std::string& varFile);

// Converts text with the set and breaks lines longer than 1023 stored
// (CP932) bytes with the letter's separator, never inside a character.
// 0 with out the converted text; -1 with out an unchanged copy when there
// is no set or the conversion fails.
int bel_letter_trans2(DmState& st, std::string_view text, std::string& out,
                      const LetterRecord& letter, const NotifyVarSet* set,
                      TextOrigin origin = TextOrigin::Request);

// Every ';' replaced by the separator.
std::string ConvertSemicolons(std::string_view text, std::string_view separator);

// ---- agent command -----------------------------------------------------------

// Sends a command line for execution to a message agent: the arguments
// joined with single blanks become ~KorvRequestCommand~, the request-side
// variables of st.dm_nrb are added, and the template
// data/Template/$execagnt.txt becomes a send file for the agent at the
// network address (when not empty) or else on the catcher line. 1, or 0.
int drecb_send_agent_command(DmState& st, const std::string& address, const std::string& line,
                             const std::vector<std::string>& args);

// ---- user information of a net item that notifies other nets ---------------

// Expands UserInfo of the contents (record texts, CP932) with the entry's
// twelve variables: a text (UserInfoType 0) into out (UTF-8, at most 520
// bytes once stored), a file into a
// new "mlu" temporary file of the temp folder whose name goes to out.
// origin: who wrote UserInfo (Admin when the net item supplied it). 1, or 0.
int ExpandUserInfoForNet(DmState& st, const NSTK& e, const KorNotifyContents& c, std::string& out,
                         TextOrigin origin = TextOrigin::Request);

// Expands a text file into another line by line: tilde variables of the
// set's text items, "%key%" words of the DialcmdEnv section of envFile
// (when given), then, for administrator texts, the inclusions (file items,
// "~attachfile:<path>~", "~ovtopodump~"). 1, or 0 when a file fails.
int ExpandVariablesInFile(DmState& st, const std::string& source, const std::string& target,
                          const NotifyVarSet& set, const std::string& envFile, TextOrigin origin);

// ---- small helpers ---------------------------------------------------------

// With content null: size gets the file's size. Otherwise content gets up to
// limit bytes of it (as stored). A missing file is success with size 0.
// 1 on success, 0 on failure (errno set).
int GetFileContent(const std::string& path, std::string* content, size_t limit, size_t* size);

// The topology dump: runs ovtopodump (folder NetMonOVW_DLLpath of
// ROOT\Setting\NetMon) with its output into a temporary file and gives that
// output, or "Cannot create tempfile.code=%d" / "Cannot execute [%s]. code=%d".
std::string ExpandOvTopoDumpVariable(DmState& st);

// The computer name (up to 15 characters), "Unknown" when it cannot be had.
std::string ComputerName();

}  // namespace korv::notify
