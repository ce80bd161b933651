// Further notifications raised through the request command dialcmd: a
// "%dialcmd/" command of the configuration, and a net item that names
// other nets to notify. The new request carries over the contents of the
// stack entry being handled. dialcmd is started as an argument vector
// (never through a shell); each value is one argument.
//
// Runs on the main loop thread.
#pragma once
#include <string>
#include <vector>

#include "groupinfolib.h"
#include "korvnotify/nstk.h"
#include "korvnotify/state.h"
#include "notifystacklib.h"

namespace korv::notify::netmon {

// The arguments after the program: "+nolimitation", "-k" (value4 not 0),
// "-d" (temporary files), "-ap" priority, "-ni" target, the options of the
// contents record (texts CP932) when given, then the option text as one
// argument when given.
std::vector<std::string> DialcmdArguments(const std::string& target, int value4, int delfiles, int ap,
                                          const KorNotifyContents* contents, const std::string* option);

// Starts <installation>/program/dialcmd with those arguments, without
// waiting. 1 when started, else 0 (a target that is not a net text is
// refused and logged).
int bel_exec_dialcmd(DmState& st, const std::string& target, int value4, int delfiles, int ap,
                     const KorNotifyContents* contents, const std::string* option);

// A command text beginning with "%dialcmd/" for entry e: the part after
// the last blank is the target (the entry's group in front when it names
// neither "/" nor "+" and the entry has a group of its own), the part
// before it the option text. Marks the entry to keep its content files
// when the command was started. 0.
int bel_exec_dialcmd_text(DmState& st, const std::string& text, NSTK* e);
// The same for a command already split into words with its variables
// expanded per word (the command runner's "%dialcmd/" hook): the last word
// is the target, the words between the first (after its prefix) and the
// last are joined with blanks into the option text.
int bel_exec_dialcmd_words(DmState& st, const std::vector<std::string>& words, NSTK* e);

// Why an entry of a mail-confirmation item's other nets ("0002",
// "001/0002", "12*", "001/*") cannot be notified for entry e (the text of
// the public line), or empty: not a net of the editor's form, a group
// that does not exist, a pattern that matches no net of the group.
std::string OtherNetRefusal(const DmState& st, const NSTK* e, const std::string& entry);

// Notifies every net of the item's net list ("," separated) with fresh
// temporary copies of the entry's contents, the item's own message file
// and user information; each net is named in the public log, handed on or
// refused. 0.
int bel_notify_net_list(DmState& st, const KorGrpMailConfirm& item, NSTK* e);

}  // namespace korv::notify::netmon
