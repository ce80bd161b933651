// Runs a web-console command program on one request, as the agent service
// starts it: the request file put into the installation's temp folder, the
// program from <install>/program (else the build's) with that path as its
// only argument, stdout and stderr to /dev/null. What the run left: its
// exit code, the new ".txt" files of the OutBox, the lines it added to the
// debug log "KvInfDbg.log" (without the log's time stamp).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace korv::test {

struct WebRun {
  int exitCode = -1;                               // 128+signal when killed, -1 time-out
  std::vector<std::filesystem::path> replies;      // new .txt files of the OutBox
  std::vector<std::string> logLines;               // new debug log lines, "[tid] text" with the tid dropped
  std::filesystem::path requestPath;
  std::string Reply(size_t i = 0) const;           // bytes of a reply ("" when none)
  bool Logged(std::string_view text) const;        // a log line equal to text
  // The body of the one reply (UTF-8, CR LF), "" when there is not exactly one.
  std::string ReplyBody() const;
  // The run's one reply is a refusal's: its body the value refusal's mark
  // (KorvWBH-Error_107 Value Refused.) and then why.
  bool RefusedWithReply(std::string_view why) const;
  // No reply, or only a refusal's (the value refusal's mark first): what a
  // hostile request may get back.
  bool NothingButARefusal() const;
};

// The request's text: header lines and body lines joined with CR LF, UTF-8
// turned into CP932.
std::string WebRequestText(const std::vector<std::string>& header, const std::vector<std::string>& body);

// The OutBox folder and debug log of the installation.
std::filesystem::path WebOutBox(const std::filesystem::path& install);
std::filesystem::path WebDebugLog(const std::filesystem::path& install);

// requestBytes as stored by the agent (CP932 text). extraArgs: the argument
// vector instead of the request path (for the frame's argument rows); when
// noArgument, the program gets no argument. prefixArgv: a command line the
// program runs under (strace, ...), empty for none.
WebRun RunWebProgram(const std::filesystem::path& install, const std::string& program,
                     const std::string& requestBytes, const std::string& requestName = "wcreq.txt",
                     const std::vector<std::string>& prefixArgv = {}, bool noArgument = false);

// The debug switch Config\DebugSettings WebInfoError.
void SetWebDebug(bool on);

}  // namespace korv::test
