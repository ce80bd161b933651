// Handing a composed message to the mail boxes: the checks, the short send
// form written to a private temporary file, and the mail-box command's
// argument vector.
#pragma once
#include <string>
#include <vector>

#include "msgtools/msgdoc.h"

namespace korv::msgtools {

// "" when the message may be sent, else the message to show.
std::string CheckSendConditions(const MessageDoc& doc, bool scheduled);
// The question asked before a send when confirmation is on.
std::string ConfirmText(const MessageDoc& doc);
// Schedule line (scheduled send only), To, From, Subject, an empty line, the body.
std::string SendFileText(const MessageDoc& doc, bool scheduled);
// Makes "<dir>/kvmXXXXXX" (mode 0600, name reserved by mkstemp) holding the
// whole send form in CP932, synced; 0 and the path, or the errno of the
// failure and no file left.
int CreateSendFile(const std::string& dir, const MessageDoc& doc, bool scheduled, std::string& path);
// <program folder>/msgboxcmd -f <file> -b OutBox|OutWaiting -d
std::vector<std::string> MailBoxCommandArgs(const std::string& programFolder, const std::string& sendFile,
                                            bool scheduled);

}  // namespace korv::msgtools
