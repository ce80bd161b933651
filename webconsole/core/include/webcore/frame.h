// The one frame of every web-console command program: one request per
// process, in one thread.
//
//   start line; debug switch (Config\DebugSettings WebInfoError: a key that
//   cannot be opened fails the run, a missing value leaves the switch off);
//   the argument (the request file) checked; request loaded and its subject
//   made "Re: ..."; installation data loaded; a new mail file in the OutBox
//   for the reply; the handler of the request's command; the reply's extra
//   steps; the reply renamed to ".txt" (the agent service sends only those,
//   so a reply is never sent half written); the request deleted unless the
//   run failed with the switch on; the completion or failure line.
//
// Exit code 0 when the handler succeeded and the reply got its final name;
// 255 (-1) otherwise. A failed run leaves no reply file behind, unless a
// handler refused with a reply (RefuseWithReply, RefuseValue: also for a
// command that answers nothing on success) or answered itself (OnFailure).
#pragma once

#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "webcore/logput.h"
#include "webcore/request.h"

class TKorvRegDat;

struct TKorvWebContext {
  TKorvLogPut* Log = nullptr;
  TKorvCGIRequest* Request = nullptr;
  TKorvRegDat* RegDat = nullptr;
  std::string RequestPath;
  std::string ReplyPath;
  // Set by a handler that succeeds; the last line of a successful run.
  std::string CompletionText;
  bool Debug = false;
  // A store whose change the running service takes only at its next start
  // (NoteServiceStart): the replies begun after it (StartReply) open with
  // kServiceStartMark.
  bool WaitsForServiceStart = false;
  // Set by a handler that refuses the request for a reason the requester
  // must see (RefuseWithReply): the failed run still answers, its reply the
  // header and these lines; the run fails all the same.
  std::vector<std::string> RefusalReply;
};

// Refuses the request: logs why and answers the requester with the mark
// and the reason (the frame sends it although the run fails). A command
// without a reply has only the log line.
void RefuseWithReply(TKorvWebContext& ctx, std::string_view mark, const std::string& why);

namespace korv::webcore {

// A value of the request that no store may take (a control character, too
// long for its key, outside its range): the reply opens with this mark and
// says why, naming the key.
inline constexpr std::string_view kValueRefusedMark = "KorvWBH-Error_107 Value Refused.";

// Refuses a value of the request: logs why, answers the requester with
// kValueRefusedMark and why (RefuseWithReply) and fails the run, whatever
// the handler makes of it; throws TKorvException(why) to leave the
// handler. Outside a run (a unit of a program's reading) it only throws.
[[noreturn]] void RefuseValue(const std::string& why);

}  // namespace korv::webcore

class TKorvMemMsgFile;

// While the service runs: logs the note that the change takes effect at
// its next start and marks the context so the reply says it too.
void NoteServiceStart(TKorvWebContext& ctx);
// The reply's header, then kServiceStartMark when the context is marked.
void StartReply(TKorvWebContext& ctx, TKorvMemMsgFile& reply);

// true after the handler saved its reply (or did its work) and set the
// completion text; false after it logged the cause.
using TKorvWebHandler = std::function<bool(TKorvWebContext&)>;

struct TKorvWebCommand {
  std::string Code;  // compared exactly
  TKorvWebHandler Handler;
  // Run after Handler succeeded (its completion text logged first); its
  // result decides the run.
  TKorvWebHandler Then;
  // The handler answers with no reply: no final name is given. A refusal
  // with a reply (RefuseWithReply, RefuseValue) is answered all the same.
  bool NoReply = false;
  // Run after Handler or Then failed, with the reply path still made: an
  // answer of its own (an error reply given its final name); the run still
  // fails.
  TKorvWebHandler OnFailure;
  // Serves every request, whatever its code (the code is not looked at).
  bool AnyCode = false;
};

struct TKorvWebProgram {
  std::string StartText;    // first line of every run
  std::string FailureText;  // last line of a failed run
  std::string EndText;      // logged after the completion text when not empty
  std::vector<TKorvWebCommand> Commands;
  // A command that is in no row ends the run with 0 and no reply, silently
  // (otherwise it fails with "パラメタが誤っています。パラメタ[<code>]").
  bool UnknownSucceeds = false;
  // Checks of the loaded request before the installation data are loaded
  // (parameters the program needs); false fails the run after it logged why.
  TKorvWebHandler CheckRequest;
  // Called after the message of a failed load of the installation data was
  // logged (a program that names the kind of failure in a line of its own).
  std::function<void(TKorvWebContext&, const std::exception&)> InstallationFailed;
  // Run right after the debug switch is read, before the argument is
  // checked (settings the handler needs); false fails the run.
  std::function<bool(TKorvWebContext&)> AfterSwitch;
  // Extra steps on the saved reply before its rename (finalName is the
  // ".txt" name); a false result fails the run.
  std::function<bool(TKorvWebContext&, const std::string& finalName)> BeforeRename;
  // Called when a failed run keeps the request for inspection (debug
  // switch on): the place to mask what the request must not keep in clear.
  std::function<void(TKorvWebContext&)> KeepRequest;
};

// Runs the frame; returns the process exit code (0 or 255).
int RunWebProgram(const TKorvWebProgram& program, int argc, char** argv);

// The reply path with its extension replaced by ".txt".
std::string FinalReplyName(const std::string& replyPath);
