// The process-wide state of the mail monitor service and the contract
// between the service (this library, korvmailmon, and the program
// mailmonsvc) and the filter library (korvmailmonfilter).
//
// The service reads the state below at start, before the first notify
// thread exists; afterwards it is read-only, LocalMailServer aside (an
// atomic that a relay may set). For every received-mail file the scan
// renames <name>.txt to <name>.bak, draws the mail's sequence number and
// runs, on a notify thread of its own (at most 63 at a time):
//
//     int MailMonNotifyOne(MailMonNotifyParm& parm, MailMonContext& ctx);
//
// The filter library defines it (with the two other functions below); the
// call owns the .bak file from then on: it converts, parses and judges the
// mail, runs the actions, writes the record and the message-log pair, and
// disposes of every file. Its result is the thread's outcome (0 success,
// 1 failure). It must come back within a bounded time once the stop event
// is set (the service waits for all threads at its end with a bound).
//
// What this library gives the filter library:
//   korvmailmon/parsedmail.h  the parsed received mail and the forward file
//   korvmailmon/account.h     the accounts, their filters and file names
//   korvmailmon/logs.h        debug log, message log "MailAction", "MailMon" record
//   korvmailmon/fieldnames.h  the ~MailMonField:<name>~ names a filter uses
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "korvmailmon/account.h"

namespace korv {
class NamedEvent;
}

namespace korv::mailmon {

struct MailMonContext {
  std::string InstallPath;     // PATH00
  std::string MsgBoxPath;      // root of the mail boxes
  std::string TempPOP3Folder;  // box folder names, relative to MsgBoxPath
  std::string OutBoxFolder;
  std::string TempMailFolder;
  std::string TrashBoxFolder;
  std::string RecvFolder;      // MsgBoxPath + TempMailFolder: the watched folder
  std::string MailCheckPassword;  // deciphered; empty = no password check
  std::atomic<bool> LocalMailServer{false};
  // Preset message files of the mail monitor (<installation>/<CustomFileName>).
  std::string MmonCatcher, MmonMsnger, MmonTEL, MmonFAX1, MmonBoard, MmonSpeech;
  // "KorvaneServiceStopEvent" and "Korvane_MLM_Kill_Event" (owned by the
  // service; null in tests that run a notify call alone).
  korv::NamedEvent* StopEvent = nullptr;
  korv::NamedEvent* KillEvent = nullptr;

  // MsgBoxPath joined with a box folder name (an absolute name stands alone).
  std::string BoxPath(std::string_view folderName) const;
  // True once the stop or kill event is set.
  bool Stopping() const;
};

// One received mail handed to a notify thread.
struct MailMonNotifyParm {
  uint32_t SeqNo = 0;                         // "<%d>" of the message-log lines
  std::unique_ptr<CKorvMlMonGroup> Account;   // the thread's own copy
  std::string FileName;                       // "<name>.bak" in ctx.RecvFolder
};
// RecvFolder + "/" + FileName.
std::string RecvPath(const MailMonContext& ctx, const MailMonNotifyParm& parm);

// ---- defined by the filter library (korvmailmonfilter) ----------------------

// The notify thread body for one received mail (see above).
int MailMonNotifyOne(MailMonNotifyParm& parm, MailMonContext& ctx);

// Builds and reads the filter of one section of an account's file (throws
// when it cannot be read): the service passes it to LoadAllAccounts.
std::unique_ptr<MailMonFilterBase> MailMonLoadFilter(const CKorvMlMonGroup& account, const std::string& section,
                                                     const MailMonContext& ctx);

// Whether this machine is itself one of the configured mail servers (the
// start-up check; a relay checks again while it is false).
bool MailMonCheckLocalMailServer(MailMonContext& ctx);

}  // namespace korv::mailmon
