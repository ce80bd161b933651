// What a chosen filter does with one received mail, in its fixed order:
// forward or relay, sound, read-aloud, patrol lamp, reply, net, mail,
// messenger, commands. Every action hands its work over as an argument
// vector (dialcmd, speechcmd, the configured commands) through the command
// queues; nothing taken from the mail ever becomes a program, an option or
// a path: mail values are expanded inside single arguments, addresses taken
// from the mail must be one plain address (local@domain), and the files handed over are
// made by the monitor in <installation>/temp (mode 0600).
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvmailmon/context.h"
#include "korvmailmon/filter.h"
#include "korvmailmon/parsedmail.h"

namespace korv::mailmon {

// Results of the reply and the forward.
enum ReplyResult { kReplyDone = 0, kReplyFailed = 1, kReplySchedule = 2, kReplyWatched = 3, kReplyNotDone = 4 };
enum ForwardResult {
  kForwardDone = 0,
  kForwardFailed = 1,
  kForwardSchedule = 2,
  kForwardNotDone = 3,
  kForwardLocalServer = 4
};

// The kinds of mail text file handed to a command.
enum MailTextKind { kTextBody = 0, kHeaderLines = 1, kWholeBody = 2 };

// The parts of the parsed mail the filters and actions read.
FilterMailView MakeFilterView(const CKorvMlMnMail& mail);

// Runs the filter's actions for one mail; relayDone is set when a relay was
// queued. Always true.
bool Notify(CKorvMlMnFilter& f, uint32_t seqNo, const CKorvMlMnMail& mail, const std::tm& now,
            const std::string& correspondAddr, int& relayDone, MailMonContext& ctx);

// The message variables of a mail: the first set (lists included) or the
// second set of the commands, with the ~MailMonField:<name>~ values.
void FillVariables(CKorvMlMnFilter& f, uint32_t seqNo, const CKorvMlMnMail& mail, const std::string& correspondAddr,
                   bool commandSet);

int ToForwardMail(CKorvMlMnFilter& f, const CKorvMlMnMail& mail, const std::tm& now,
                  const std::string& correspondAddr, int& relayDone, MailMonContext& ctx);
// The targets of a forward: kind 0, 2, 3 the text cut at ",", kind 1 the
// lines of the file it names; kinds 0 and 1 without the watched and the
// corresponding address. Nothing when the file cannot be read.
std::optional<std::vector<std::string>> AnalyseFwdAddr(CKorvMlMnFilter& f, int kind, const std::string& text,
                                                       const std::string& correspondAddr);
// Whether one of the configured mail servers is this machine.
bool Check_MailServerInfo(const std::string& installPath);

int ToReplyMail(CKorvMlMnFilter& f, const CKorvMlMnMail& mail, const std::tm& now, const std::string& correspondAddr);
// The address of a reply target ("Name <a@b>" or "a@b"); nothing when a
// "<" has no ">" behind it.
std::optional<std::string> ReplyAddress(const std::string& target);

// The calendar of the reply and the forward (the account's own with
// MMonCal, else the common one) and a file of the mail-monitor folder.
std::string CalendarPath(const CKorvMlMnFilter& f);
std::string MailChkPath(const CKorvMlMnFilter& f, const std::string& name);

bool ToPlaySound(CKorvMlMnFilter& f);
bool ToReadMail(CKorvMlMnFilter& f, const CKorvMlMnMail& mail);
bool ToCmd(CKorvMlMnFilter& f, uint32_t seqNo, const CKorvMlMnMail& mail);
bool ToCmd_Execute(CKorvMlMnFilter& f, uint32_t seqNo, const CKorvMlMnMail& mail, const std::string& entry);
// A new "MAV*<ext>" file in <installation>/temp with the lines of the kind.
bool CreateMailBodyFile(CKorvMlMnFilter& f, MailTextKind kind, const CKorvMlMnMail& mail, const std::string& ext,
                        std::string& path);

}  // namespace korv::mailmon
