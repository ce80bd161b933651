// Named commands, child programs with piped input, digit voice files and
// location lists.
#include "korv/filemode.h"
#include "linedaemon/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "clibutil/errcode.h"
#include "commiolib.h"
#include "iplib.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korvnotify/shellcmd.h"
#include "linedaemon/letter.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"

namespace korv::linedaemon {

int RunCommandWords(const std::vector<std::string>& words, bool wait, int* status, const std::string& label) {
  int dummy = 0;
  korv::notify::DmState& svc = *Dm().svc;
  svc.dm_log = Dm().dm_log;
  return korv::notify::bel_shell_exec3(svc, "", words, status ? status : &dummy, wait,
                                       korv::notify::CommandName{"", label});
}

int bel_shell_syscom(const std::string& name) {
  static const char* fn = "bel_shell_syscom";
  const std::string line = IniString("ROOT\\Setting\\Command\\" + name, "Command", "", 1023);
  if (line.empty()) return 0;
  LetterTransContext ctx;
  ctx.time = std::time(nullptr);
  ctx.extra = {{"~TelphoneCurrentNumber~", Dm().dm_dialnumber},
               {"~~LineNumber~", Dm().LineNumber},
               {"~LineNumber~", Dm().LineNumber}};
  // Words first, then the variables of each word: a value never adds or
  // removes an argument.
  std::vector<std::string> words = korv::SplitCommandWords(line);
  if (words.empty()) return 0;
  for (std::string& w : words) {
    std::string out;
    bel_letter_trans(w, out, ctx);
    w = out;
  }
  if (words[0].rfind("SignalLamp/", 0) == 0 || words[0].rfind("SignalLamp_OFF/", 0) == 0) {
    korv::notify::DmState& svc = *Dm().svc;
    svc.dm_log = Dm().dm_log;
    korv::notify::bel_exec_signal_lamp(svc, words[0], 0);
    return 0;
  }
  Log("%s:command [%s]", fn, name.c_str());
  RunCommandWords(words, false, nullptr, "イベント[" + name + "]のコマンド");
  return 0;
}

int bel_shell_exec_pipe(const std::string& commandLine, int* exitCode, const std::string& text) {
  static const char* fn = "bel_shell_exec_pipe";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    Log("%s: Failed to create pipe.(LE:%d)\n", fn, errno);
    return 1000;
  }
  korv::SpawnOptions opt;
  opt.stdinSpec = korv::StdioSpec::FromFd(fds[0]);
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  std::vector<std::string> argv = korv::SplitCommandWords(commandLine);
  std::string why;
  int code = 0;
  std::unique_ptr<korv::Process> proc = korv::notify::StartCommand(argv, opt, &why, &code);
  ::close(fds[0]);
  if (!proc) {
    Log("%s: Failed to create process.(cmd:%s, LE:%d) %s\n", fn, commandLine.c_str(), code, why.c_str());
    korv::notify::CommandNotRun({"", "コマンド"}, commandLine, why);
    ::close(fds[1]);
    return 1000;
  }
  // The program reads the text as CP932: a character it lacks as the mark.
  const std::string stored = korv::codec::TextToCp932(text);
  size_t off = 0;
  int result = 0;
  while (off < stored.size()) {
    ssize_t n = ::write(fds[1], stored.data() + off, stored.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      Log("%s: Failed to vfprintf to pipe.(errno:%d)\n", fn, errno);
      result = -static_cast<int>(off == 0 ? 1 : off);
      break;
    }
    off += static_cast<size_t>(n);
  }
  ::close(fds[1]);  // the program sees the end of its input
  const int procCh = proc->PidFd() >= 0 ? KORInitEvent(proc->PidFd()) : -1;
  for (;;) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    if (Dm().dm_stopevent >= 0) KOR_SIM_FD_SET(Dm().dm_stopevent, &set);
    if (procCh >= 0) KOR_SIM_FD_SET(procCh, &set);
    timeval tv{0, 200000};
    int r = KOR_SIM_SELECT(2, &set, nullptr, nullptr, procCh >= 0 ? nullptr : &tv);
    if (r < 0) {
      Log("%s: Failed to wait for event.(LE:%d)\n", fn, errno);
      result = 1000;
      break;
    }
    if (r > 0 && Dm().dm_stopevent >= 0 && KOR_SIM_FD_ISSET(Dm().dm_stopevent, &set)) {
      Log("%s: Service stop event detected.\n", fn);
      result = 1016;
      break;
    }
    if ((r > 0 && procCh >= 0 && KOR_SIM_FD_ISSET(procCh, &set)) || (procCh < 0 && !proc->IsRunning())) {
      auto st = proc->Wait(1000);
      if (!st) {
        Log("%s: Failed to get exit code process.(LE:%d)\n", fn, ECHILD);
        result = 1000;
        break;
      }
      if (exitCode) *exitCode = st->ShellCode();
      Log("%s: Command exitcode.(cmd:%s, code:%d)\n", fn, commandLine.c_str(), st->ShellCode());
      if (result >= 0) result = 0;
      break;
    }
  }
  if (procCh >= 0) KORCloseEvent(procCh);
  return result;
}

int belvmake(const std::string& digits, const std::string& out, const char* closingFile) {
  static const char* fn = "belvmake";
  Log("%s:buff=[%s], cnt=%d, fname2=[%s]", fn, digits.c_str(), static_cast<int>(digits.size()),
      closingFile ? closingFile : "<null>pointer");
  ::unlink(out.c_str());
  int o = korv::files::OpenOrCreate(out.c_str(), korv::files::Kind::Secret, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (o < 0) {
    Log("%s:open(out) error. errno=%d", fn, errno);
    return -1;
  }
  if (digits.empty()) Log("%s:cnt=0, create no data file.", fn);
  for (size_t i = 0; !digits.empty() && i <= digits.size(); ++i) {
    std::string file;
    if (i < digits.size()) {
      if (digits[i] < '0' || digits[i] > '9') continue;
      file = InstFile(Fmt("voice/#_%c.voi", digits[i]));
    } else if (closingFile) {
      file = closingFile;
    } else {
      break;
    }
    int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      Log("%s:open error[%s]. errno=%d", fn, file.c_str(), errno);
      continue;
    }
    char buf[2048];
    for (;;) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Log("%s:read error. errno=%d", fn, errno);
        break;
      }
      if (n == 0) break;
      if (::write(o, buf, static_cast<size_t>(n)) != n) {
        Log("%s:write error. errno=%d", fn, errno);
        break;
      }
    }
    ::close(in);
  }
  ::close(o);
  return 0;
}

namespace {

int CodeOfErrno(int e) {
  switch (e) {
    case 0: return 0;
    case ENOENT: case ENOTDIR: return E_FILE_NOT_FOUND;
    case EACCES: case EPERM: case EBUSY: return E_ACCESS_DENIED;
    case EBADF: return E_INVALID_ARGS;
    case ENOMEM: return E_NOMEMORY;
    case EIO: return E_IOERROR;
    case ENOSPC: return E_IOERROR;
    default: return E_UNEXPECTED;
  }
}

bool Blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

int ParseLocationStrings(const std::string& location, int fileMode, int listMode, KORV_STRINGLIST* list,
                         std::string& port) {
  static const char* fn = "ParseLocationStrings";
  std::vector<std::string> items;
  if (fileMode) {
    std::string path = location;
    if (!listMode) {
      const size_t slash = path.find_last_of("/\\");
      const size_t colon = path.find(':', slash == std::string::npos ? 0 : slash + 1);
      const size_t dot = path.find('.', slash == std::string::npos ? 0 : slash + 1);
      if (colon != std::string::npos && dot != std::string::npos && colon > dot) {
        port = path.substr(colon + 1);
        path.resize(colon);
      }
    }
    // An operator's list: UTF-8 or CP932.
    if (!ReadTextLines(path, items, 4095)) {
      const int e = errno;
      Log("%s: Korv_StringList_LoadFromFile() failed. (errno:%d, LE:%d, file:%s)", fn, e, e, path.c_str());
      return CodeOfErrno(e ? e : ENOENT);
    }
  } else if (listMode) {
    size_t start = 0;
    while (start <= location.size()) {
      size_t plus = location.find('+', start);
      if (plus == std::string::npos) plus = location.size();
      std::string piece = location.substr(start, std::min<size_t>(plus - start, 1023));
      start = plus + 1;
      // "[address]" is the address; "[address]:port" stays whole, its port with it.
      const size_t close = piece.find(']');
      if (!piece.empty() && piece[0] == '[' && close != std::string::npos && close + 1 == piece.size())
        piece = piece.substr(1, close - 1);
      items.push_back(piece);
    }
  } else {
    KORV_STRINGLIST* tmp = Korv_StringList();
    char portText[KORVIP_PORT_TEXT_MAX] = {};
    int portNo = 0, defaultUsed = 0;
    KorvIP_SplitAddrPort(location.c_str(), tmp, portText, &portNo, 0, &defaultUsed);
    for (int i = 0; i < Korv_StringList_Count(tmp); ++i) items.push_back(Korv_StringList_GetString(tmp, i));
    if (!defaultUsed && portText[0]) port = portText;
    Delete_Korv_StringList(tmp);
  }
  int added = 0;
  for (const std::string& it : items) {
    if (it.empty() || Blank(it) || it[0] == '#') continue;
    if (!Korv_StringList_Add(list, it.c_str())) {
      Log("%s: Korv_StringList_Add() failed. (errno:%d, LE:%d, MPC:%d=%s)", fn, errno, errno, E_NOMEMORY,
          KorvGetErrorName(E_NOMEMORY));
      return E_NOMEMORY;
    }
    ++added;
  }
  return added == 0 ? E_NO_DATA : E_OK;
}

}  // namespace korv::linedaemon
