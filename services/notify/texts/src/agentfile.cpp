/*
 * Turns a letter file and a variable set into a temporary send file and queues the sender program
 * that takes it to an agent. MakeExeAgentSendFile writes the expanded letter and lets
 * AddAgentPassword put the password behind it; the finished name then goes to SendnAgentFile for a
 * network address or to SendmAgentFile for a line number. Both check their target before they hand
 * an argument vector to cmdqueue through Queue. Ownership of the send file moves along this path:
 * the making and the two sending functions delete it when they fail, so a caller that gets 0 has
 * nothing to clean up.
 */
#include "korvnotify/agentfile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "cmdqueue.h"
#include "envdata/network.h"
#include "korv/sysroot.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvnotify/hostcheck.h"
#include "korvnotify/letter.h"
#include "logcore.h"
#include "mediatext/mediatext.h"
#include "regreadlib.h"
#include "strcipher.h"

namespace korv::notify {

namespace {

constexpr const char* kQueueTag = "Network";

// The path in the service state wins; the registry is asked only when there is no state or its
// path is empty.
std::string Install(const DmState* st) {
  if (st && st->dm_instpath[0]) return st->dm_instpath;
  return korv::reg::InstallPath();
}

std::string NetworkDat() {
  std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return {};
  return path::Join(inst, "service/lib/Network/network.dat");
}

// One write may store only part of the data, so the loop drops what was taken and goes on with the
// rest. An interrupted call is repeated, and empty data succeeds without a write.
bool WriteAllFd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Takes over sendFile: once queued it must stay on disk for the sender, and when queuing fails it
// is deleted here. The joined line serves the log alone; the command itself stays a vector, so a
// blank inside an argument does not split it.
int Queue(DmState& st, const char* fn, std::vector<std::string> argv, const std::string& sendFile) {
  cmdqueue::Command cmd;
  cmd.tag = kQueueTag;
  cmd.argv = std::move(argv);
  std::string line;
  for (const auto& a : cmd.argv) line += (line.empty() ? "" : " ") + a;
  if (cmdqueue::Put(cmd)) {
    LogPrintf(st.dm_log, "%s:Entry Command Execute File to %s. CMD[%s]", fn, kQueueTag, line.c_str());
    return 1;
  }
  LogPrintf(st.dm_log, "%s:Fail in Entry Command to %s. CMD[%s]", fn, kQueueTag, line.c_str());
  ::unlink(sendFile.c_str());
  return 0;
}

}  // namespace

std::string GetNetworkDatString(std::string_view section, std::string_view key, size_t size) {
  std::string file = NetworkDat();
  if (file.empty() || size == 0) return {};
  return profile::GetString(file, section, key, "", static_cast<uint32_t>(size)).text;
}

int AddAgentPassword(DmState& st, const std::string& sendFile) {
  static const char* fn = "AddAgentPassword";
  std::string password;
  KorvAgentPassword(KorvServiceNetworkDatPath(), password);  // one that does not decipher: none
  if (password.empty()) return 1;
  // O_APPEND puts the password behind the letter already in the file. Without O_CREAT a missing
  // file is an error, and O_NOFOLLOW makes the open fail on a symbolic link.
  int fd = ::open(sendFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    LogPrintf(st.dm_log, "%s:fopen(%s) error. errno=%d", fn, sendFile.c_str(), errno);
    return 0;
  }
  // The receiver compares the password's CP932 bytes: one CP932 cannot
  // hold exactly is not sent changed.
  std::string stored;
  if (!codec::ExactToCp932(password, stored)) {
    LogPrintf(st.dm_log, "%s:the agent password holds a character CP932 cannot hold: not sent.", fn);
    ::close(fd);
    return 0;
  }
  bool ok = WriteAllFd(fd, stored + "\n");
  ::close(fd);
  return ok ? 1 : 0;
}

int MakeExeAgentSendFile(DmState& st, const std::string& letterFile, std::string& sendFile,
                         const NotifyVarSet& set, TextOrigin origin) {
  static const char* fn = "MakeExeAgentSendFile";
  sendFile.clear();
  std::string folder = path::Join(Install(&st), "temp");
  korv::EnsureDir(folder);  // 0770, group korvane
  // mkstemp overwrites the six X in place, so from then on tmp holds the name of the real file.
  std::string tmp = path::Join(folder, "mluXXXXXX");
  // mkstemp makes it 0600: the file ends with the agent password.
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return 0;
  ::close(fd);
  // The temporary file exists from here on, so each later failure has to return through this to
  // remove it.
  auto fail = [&] {
    ::unlink(tmp.c_str());
    return 0;
  };
  std::string letter = path::MapWindowsPath(letterFile);
  // A letter named by a request must lie in a folder RequestFileAllowed accepts; an
  // administrator's letter skips the check. It is the mapped path that is tested, the same one
  // that is read below.
  if (origin == TextOrigin::Request && !RequestFileAllowed(letter)) {
    LogPrintf(st.dm_log, "%s:file [%s] is not in a temporary folder. not used.", fn, letter.c_str());
    return fail();
  }
  size_t size = 0;
  // The first call, with no buffer, only asks for the size; the second then reads up to that many
  // bytes.
  if (!GetFileContent(letter, nullptr, 0, &size)) {
    LogPrintf(st.dm_log, "%s: GetFileContent(%s get filesize) error.Code=%d", fn, letter.c_str(), errno);
    return fail();
  }
  std::string bytes;
  if (!GetFileContent(letter, &bytes, size, &size)) {
    LogPrintf(st.dm_log, "%s: GetFileContent(%s read file) error.Code=%d", fn, letter.c_str(), errno);
    return fail();
  }
  std::string expanded;
  if (!set.Solve(codec::TextFileToUtf8(bytes), expanded, origin)) {
    LogPrintf(st.dm_log, "%s: KorvSolveVariableValue2() error. errno=%d", fn, errno);
    return fail();
  }
  // Opening the existing file again keeps the 0600 mode from mkstemp, which a newly created file
  // would not be sure to have.
  fd = ::open(tmp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    LogPrintf(st.dm_log, "%s: fopen(%s) error. errno=%d", fn, tmp.c_str(), errno);
    return fail();
  }
  // The receiving agent reads CP932: a character it lacks goes as the mark,
  // counted in Message.log under the request being handled.
  bool ok = WriteAllFd(fd, korv::mediatext::ToCp932(expanded, st.dm_nrb.nrb_nstkid, "AgentLetter"));
  ::close(fd);
  // The password goes in last, after the letter's descriptor is closed. The caller's sendFile is
  // set only when both parts are written and stays empty otherwise.
  if (!ok || !AddAgentPassword(st, tmp)) return fail();
  sendFile = tmp;
  return 1;
}

int SendnAgentFile(DmState& st, const std::string& address, const std::string& portIn,
                   const std::string& sendFile) {
  static const char* fn = "SendnAgentFile";
  LogPrintf(st.dm_log, "%s:SendnAgentFile() start.[%s][%s]", fn, address.c_str(), sendFile.c_str());
  // A port taken from network.dat passes the same range check as one given by the caller.
  std::string port = !portIn.empty() ? portIn : std::to_string(KorvAgentPort(KorvServiceNetworkDatPath()));
  if (!IsValidHostName(address) || (!port.empty() && !IsValidPort(port))) {
    LogPrintf(st.dm_log, "%s:address format error. [%s][%s]", fn, address.c_str(), port.c_str());
    ::unlink(sendFile.c_str());
    return 0;
  }
  std::vector<std::string> argv = {path::Join(Install(&st), "program/sendnotify"), "-c", address,
                                   "-f", sendFile, "-d"};
  if (!port.empty()) {
    argv.push_back("-i");
    argv.push_back(port);
  }
  return Queue(st, fn, std::move(argv), sendFile);
}

// Accepts 1 to 256 characters: "0,03-1234" passes, while "-03" is refused because the sender could
// read it as an option.
bool IsValidLineNumber(std::string_view line) {
  if (line.empty() || line.size() > 256 || line.front() == '-') return false;
  return line.find_first_not_of("0123456789,#*+()-") == std::string_view::npos;
}

int SendmAgentFile(DmState& st, const std::string& line, const std::string& sendFile) {
  static const char* fn = "SendmAgentFile";
  LogPrintf(st.dm_log, "%s:SendmAgentFile() start.[%s][%s]", fn, line.c_str(), sendFile.c_str());
  if (!IsValidLineNumber(line)) {
    LogPrintf(st.dm_log, "%s:line number format error. [%s]", fn, line.c_str());
    ::unlink(sendFile.c_str());
    return 0;
  }
  return Queue(st, fn,
               {path::Join(Install(&st), "program/modemsender"), "-c", line, "-f", sendFile, "-d", "-s"},
               sendFile);
}

// The match is exact, so "JA" gives null. The result points to a string literal and must not be
// freed.
const char* GetLanguageName(std::string_view code) {
  if (code == "ja") return "日本語";
  if (code == "en") return "英語";
  if (code == "zh") return "中国語";
  return nullptr;
}

}  // namespace korv::notify
