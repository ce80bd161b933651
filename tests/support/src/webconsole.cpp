// The runner of web-console command programs.
#include "korv/test/webconsole.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace korv::test {

namespace fs = std::filesystem;

std::string WebRun::Reply(size_t i) const { return i < replies.size() ? ReadFileBytes(replies[i]) : ""; }

bool WebRun::Logged(std::string_view text) const {
  for (const auto& l : logLines)
    if (l == text) return true;
  return false;
}

std::string WebRequestText(const std::vector<std::string>& header, const std::vector<std::string>& body) {
  std::string t;
  for (const auto& l : header) t += l + "\r\n";
  t += "\r\n";
  for (const auto& l : body) t += l + "\r\n";
  return korv::codec::TextToCp932(t);
}

fs::path WebOutBox(const fs::path& install) { return install / "mail" / "OutBox"; }
fs::path WebDebugLog(const fs::path& install) { return install / "log" / "KvInfDbg.log"; }

namespace {

std::set<fs::path> Replies(const fs::path& outbox) {
  std::set<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(outbox, ec))
    if (e.path().extension() == ".txt") out.insert(e.path());
  return out;
}

std::vector<std::string> LogLines(const fs::path& log) {
  std::vector<std::string> lines;
  std::string text = korv::codec::TextFromCp932(ReadFileBytes(log));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// "[tid] text" -> "text"
std::string Strip(const std::string& s) {
  if (s.empty() || s[0] != '[') return s;
  size_t i = 1;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i + 1 < s.size() + 1 && i < s.size() && s[i] == ']') {
    if (i + 1 < s.size() && s[i + 1] == ' ') return s.substr(i + 2);
    return s.substr(i + 1);
  }
  return s;
}

}  // namespace

WebRun RunWebProgram(const fs::path& install, const std::string& program, const std::string& requestBytes,
                     const std::string& requestName, const std::vector<std::string>& prefixArgv,
                     bool noArgument) {
  WebRun run;
  const fs::path outbox = WebOutBox(install);
  const auto before = Replies(outbox);
  const size_t logBefore = LogLines(WebDebugLog(install)).size();
  run.requestPath = install / "temp" / requestName;
  WriteFileBytes(run.requestPath, requestBytes);
  fs::path exe = install / "program" / program;
  if (!fs::exists(exe)) exe = BuiltProgram(program);
  std::vector<std::string> argv(prefixArgv);
  argv.push_back(exe.string());
  if (!noArgument) argv.push_back(run.requestPath.string());
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  if (!prefixArgv.empty()) {
    // The leak check of a sanitized program stops the world by tracing it,
    // which it cannot do under a tracer (strace), and fails the run.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env.emplace_back("ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
  }
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return run;
  auto st = p->Wait(120000);
  if (!st) {
    p->Kill();
    p->Wait();
  } else {
    run.exitCode = st->ShellCode();
  }
  for (const auto& r : Replies(outbox))
    if (!before.count(r)) run.replies.push_back(r);
  const auto lines = LogLines(WebDebugLog(install));
  for (size_t i = logBefore; i < lines.size(); ++i) {
    // "[date time] [tid] text": the time stamp and the thread id dropped.
    std::string s = lines[i];
    if (s.size() > 22 && s[0] == '[') s = s.substr(22);
    run.logLines.push_back(Strip(s));
  }
  return run;
}

void SetWebDebug(bool on) { WebConsoleErrorDetail(on); }

std::string WebRun::ReplyBody() const {
  if (replies.size() != 1) return {};
  const std::string text = korv::codec::TextFileToUtf8(Reply());
  const size_t body = text.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : text.substr(body + 4);
}

bool WebRun::RefusedWithReply(std::string_view why) const {
  return ReplyBody() == "KorvWBH-Error_107 Value Refused.\r\n" + std::string(why) + "\r\n";
}

bool WebRun::NothingButARefusal() const {
  return replies.empty() || ReplyBody().rfind("KorvWBH-Error_107 Value Refused.\r\n", 0) == 0;
}

}  // namespace korv::test
