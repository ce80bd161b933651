// The protocol command run and its handlers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "dialcmdline.h"
#include "korv/filemode.h"
#include "base64lib.h"
#include "cmdex.h"
#include "cmdqueue.h"
#include "dialreqlib.h"
#include "envdata/network.h"
#include "kobjlib.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvmail/boxes.h"
#include "strcipher.h"

namespace korv::cmdex {

namespace fs = std::filesystem;

namespace {

bool StartsNoCase(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

std::string Canonical(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  // Programs are named with ".exe" in settings written for the old platform.
  if (p.size() > 4 && StartsNoCase(std::string_view(p).substr(p.size() - 4), ".exe")) {
    const std::string q = p.substr(0, p.size() - 4);
    if (::realpath(q.c_str(), buf)) return buf;
  }
  return {};
}

// The program as started: its folder resolved, its own name kept, so a
// command linked into a folder (the cloud commands in V3/bin) finds its
// files beside the link.
std::string KeptName(const std::string& p) {
  const fs::path given(p);
  char buf[PATH_MAX];
  if (given.filename().empty() || !::realpath(given.parent_path().c_str(), buf)) return {};
  const std::string name = given.filename().string();
  std::error_code ec;
  fs::path cand = fs::path(buf) / name;
  if (!fs::exists(cand, ec) && name.size() > 4 && StartsNoCase(std::string_view(name).substr(name.size() - 4), ".exe"))
    cand = fs::path(buf) / name.substr(0, name.size() - 4);
  return fs::exists(cand, ec) ? cand.string() : std::string();
}

std::string ProgramPath(const std::string& programDir, const std::string& nameOrPath) {
  const std::string mapped = path::MapWindowsPath(nameOrPath);
  if (!mapped.empty() && mapped.front() == '/') return mapped;
  if (mapped.find('/') != std::string::npos) return {};  // a relative folder names nothing
  return programDir + "/" + mapped;
}

// The deposit root of network.dat DepositoryServer/RootDepositFolder.
std::optional<std::string> DepositRoot() {
  const std::string dat = NetworkDatPath();
  if (dat.empty()) return std::nullopt;
  std::string root = profile::ReadString(dat, "DepositoryServer", "RootDepositFolder", "");
  root = path::MapWindowsPath(root);
  if (root.empty() || root.front() != '/') return std::nullopt;
  return root;
}

std::string ErrText(int e) { return std::to_string(e); }

}  // namespace

namespace {

// programDir: where a bare name lives, the built-ins and the permission file.
std::optional<std::string> AllowedIn(const std::string& programDir, const std::string& word0) {
  const std::string asked = ProgramPath(programDir, word0);
  const std::string want = Canonical(asked);
  if (want.empty()) return std::nullopt;
  const std::string started = KeptName(asked);
  if (started.empty()) return std::nullopt;
  for (const char* b : {"lampmancmd", "netlampcmd", "boardcmd", "webnotifycmd"})
    if (Canonical(programDir + "/" + b) == want) return started;
  const std::string file = programDir + "/korvane.ini";
  for (const auto& key : profile::KeyNames(file, "AllowCommandExecution")) {
    if (profile::ReadInt(file, "AllowCommandExecution", key, 0) != 1) continue;
    const std::string p = ProgramPath(programDir, key);
    if (!p.empty() && Canonical(p) == want) return started;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> AllowedProgram(const std::string& word0) {
  auto inst = InstallPath();
  if (!inst) {
    Report(10);
    return std::nullopt;
  }
  return AllowedIn(*inst + "/program", word0);
}

std::optional<std::string> AllowedProgram(const std::string& word0, const std::filesystem::path& programDir) {
  if (programDir.empty()) return std::nullopt;
  return AllowedIn(programDir.string(), word0);
}

namespace {

std::vector<std::string> ExpandedWords(std::string_view commandLine) {
  auto words = SplitCommandWords(std::string(commandLine));
  const std::string inst = InstallPath().value_or("");
  for (auto& w : words) w = ReplaceAll(w, "~KorvInstPath~", inst);
  return words;
}

}  // namespace

std::optional<std::vector<std::string>> AllowedCommandWords(std::string_view commandLine) {
  auto words = ExpandedWords(commandLine);
  if (words.empty()) return std::nullopt;
  auto prog = AllowedProgram(words[0]);
  if (!prog) return std::nullopt;
  words[0] = *prog;
  return words;
}

bool Queue(const std::string& tag, const std::vector<std::string>& argv, int flag) {
  std::vector<const char*> v;
  for (const auto& a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  return MkCmd_MakeCommandExecuteFile(tag.c_str(), v.data(), flag, 0) != 0;
}

namespace {

std::string Joined(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    if (a.find_first_of(" \t\"") != std::string::npos || a.empty()) s += "\"" + ReplaceAll(a, "\"", "\"\"") + "\"";
    else s += a;
  }
  return s;
}

}  // namespace

void GetMailHeaderInfo(RunRecord& run, std::string_view text) {
  int last = 0;  // 1 subject, 2 sender
  for (size_t pos = 0; pos < text.size();) {
    size_t e = text.find("\r\n", pos);
    const std::string line = LineText(text.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos));
    std::string_view l = line;
    if (l.empty()) break;
    if (StartsNoCase(l, "Subject: ")) {
      run.subject = std::string(l.substr(9));
      last = 1;
    } else if (StartsNoCase(l, "From: ")) {
      run.sender = std::string(l.substr(6));
      last = 2;
    } else if ((l.front() == '\t' || l.front() == ' ') && last) {
      const char c = l.front();
      while (!l.empty() && l.front() == c) l.remove_prefix(1);
      (last == 1 ? *run.subject : *run.sender) += std::string(l);
    } else {
      last = 0;
    }
    if (e == std::string_view::npos) break;
    pos = e + 2;
  }
  Report(25, {" 表題： ", run.subject ? *run.subject : "* NONE *", " 差出人： ",
              run.sender ? *run.sender : "* NONE *"});
}

int CommExe_Start(const std::string& file, std::string_view text, int yomiage, int comEx, int watchKind) {
  Debug("CommExe_Start: Start. File[%s] Yomiage[%d] ComEx[%d] WatchKind[%d]", file.c_str(), yomiage, comEx, watchKind);
  if (!InstallPath()) {
    Report(10);
    return 0;
  }
  RunRecord run;
  run.file = file;
  run.commandString = CommandString();
  run.yomiage = yomiage == 1;
  run.comEx = comEx;
  std::vector<Command> cmds;
  RetrvCommand(text, watchKind, file, run.commandString, cmds);
  int result = 0;
  for (const auto& c : cmds)
    if (c.name == "_$Received_FileDelete") {
      Debug("CommExe_Start: _$Received_FileDelete Specify");
      result = 1;
    }
  GetMailHeaderInfo(run, text);
  Debug("ExeCommand: Start.");
  auto mutex = kobj::CreateMutex("Korvane_MsgHarbor_Exec_Command_Tarnwell");
  if (!mutex) {
    Debug("ExeCommand: Failure in getting Mutex(%s).ErrCode = %u", "Korvane_MsgHarbor_Exec_Command_Tarnwell",
          KorvGetLastError());
  } else {
    Debug("ExeCommand: Succeed in getting Mutex(%s)", "Korvane_MsgHarbor_Exec_Command_Tarnwell");
    const auto t0 = std::chrono::steady_clock::now();
    kobj::MutexLock lock(mutex.get());
    Debug("ExeCommand: Synchronize Mutex Complete.expended time = %d(ms)",
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()));
    for (const auto& c : cmds) DispatchCommand(run, c);
    Debug("ExeCommand: Release Mutex.");
  }
  Debug("ExeCommand: End.");
  Debug("CommExe_Start: Ended.(%d) File[%s] Yomiage[%d] ComEx[%d] WatchKind[%d]", result, file.c_str(), yomiage, comEx,
        watchKind);
  return result;
}

void DispatchCommand(RunRecord& run, const Command& c) {
  const std::string param = c.param.value_or("");
  if (!run.commandString.empty() && c.name == run.commandString) {
    auto words = AllowedCommandWords(param);
    if (!words) {
      Report(31, {param});
      return;
    }
    if (!run.comEx) return;
    const bool queued = Queue("CommandExecution", *words);
    const int err = queued ? 0 : errno;
    HeaderResult(run.commandString, Joined(*words), !queued && err ? "** ERROR**  ｺﾏﾝﾄﾞの起動" : "",
                 queued ? 0 : err);
    return;
  }
  if (c.name == "_$ZoradOzerez_Execution" || c.name == "_$ZoradOzerez_Execution_Software") {
    if (!run.yomiage) ExecReadAloud(run, c.tempFile);
    return;
  }
  if (c.name == "_$SaveFile_Filename") return ExecSaveFile(run, param);
  if (c.name == "_$Encode_File") return ExecCipherFile(run, param, true);
  if (c.name == "_$Decode_File") return ExecCipherFile(run, param, false);
  if (c.name == "_$Relay_Switching_OFF") return ExecRelay(param, false);
  if (c.name == "_$Relay_Switching_ON") return ExecRelay(param, true);
  if (c.name == "_$Received_FileDelete") {
    HeaderResult("_$Received_FileDelete", run.file);
    return;
  }
  if (c.name == "_$InternetFAX") return ExecInternetFax(param, c.tempFile);
  if (c.name == "_$dialcmd_attachfile") return ExecAttachFile(run, param, c.tempFile);
  if (c.name == "_$dialcmd") return ExecDialcmd(run, param);
  if (c.name == "_$WBHAdministratorCommand") {
    auto words = AllowedCommandWords(param);
    if (words) ExecAdministrator(run, *words);
    return;
  }
  if (c.name == "_$UserExitCommand") {
    auto words = AllowedCommandWords(param);
    if (!words) {
      std::error_code ec;
      fs::remove(c.tempFile, ec);
      Report(31, {param});
      return;
    }
    ExecUserExit(run, param, c.tempFile);
  }
}

// ---- file save and cipher: paths beneath the deposit root ----

namespace {

std::string DateStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y%m%d%H%M%S", &tm);
  return b;
}

// Copies src to the destination beneath root, refusing an existing one.
int CopyBeneath(const std::string& src, const std::string& root, const std::string& rel) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = path::OpenBeneath(root, rel, O_WRONLY | O_CREAT | O_EXCL, 0660);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  char buf[65536];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if (::write(out, buf, static_cast<size_t>(n)) != n) {
      err = errno ? errno : EIO;
      break;
    }
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  ::close(in);
  ::close(out);
  return err;
}

std::string ParentOf(const std::string& rel) {
  const size_t s = rel.rfind('/');
  return s == std::string::npos ? std::string() : rel.substr(0, s);
}

}  // namespace

void ExecSaveFile(RunRecord& run, const std::string& pattern) {
  std::string dest;
  size_t lastSep = std::string::npos, lastDot = std::string::npos;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 5, "~date") == 0) {
      dest += DateStamp();
      i += 4;
      continue;
    }
    if (pattern[i] == '\\' || pattern[i] == ':' || pattern[i] == '/') lastSep = dest.size();
    if (pattern[i] == '.') lastDot = i;
    dest.push_back(pattern[i]);
  }
  // "<folder>\*.ext": the received file's base name with that extension.
  if (lastSep != std::string::npos && dest[lastSep] != ':' && dest.compare(lastSep + 1, 2, "*.") == 0 &&
      lastDot != std::string::npos) {
    std::string base = fs::path(run.file).filename().string();
    const size_t d = base.find('.');
    if (d != std::string::npos) base = base.substr(0, d);
    dest = dest.substr(0, lastSep + 1) + base + pattern.substr(lastDot);
  }
  const std::string detail = "（受信ﾌｧｲﾙ名：" + run.file + ") ";
  auto root = DepositRoot();
  std::optional<std::string> rel = root ? path::RelativeBeneath(*root, dest) : std::nullopt;
  int err = 0;
  if (!root || !rel || *rel == ".") {
    err = EACCES;
  } else {
    path::MakeDirsBeneath(*root, ParentOf(*rel));
    err = CopyBeneath(run.file, *root, *rel);
    if (err == EEXIST) {
      // The existing copy is kept as ".OLD" (its last four characters replaced).
      const std::string old = (rel->size() > 4 ? rel->substr(0, rel->size() - 4) : *rel) + ".OLD";
      const int from = path::OpenBeneath(*root, ParentOf(*rel), O_PATH | O_DIRECTORY);
      const int to = path::OpenBeneath(*root, ParentOf(old), O_PATH | O_DIRECTORY);
      err = from < 0 || to < 0 ? errno : 0;
      if (err == 0 && ::renameat(from, fs::path(*rel).filename().c_str(), to, fs::path(old).filename().c_str()) != 0)
        err = errno;
      if (from >= 0) ::close(from);
      if (to >= 0) ::close(to);
      if (err == 0) err = CopyBeneath(run.file, *root, *rel);
    }
  }
  HeaderResult("_$SaveFile_Filename", dest, detail + (err ? "** ERROR ** ﾌｧｲﾙのｺﾋﾟｰ" : ""), err);
}

void ExecCipherFile(RunRecord&, const std::string& params, bool encode) {
  const std::string name = encode ? "_$Encode_File" : "_$Decode_File";
  std::string in, out;
  const size_t colon = params.rfind(':');
  if (colon != std::string::npos && colon >= 1) {
    const size_t blank = params.find(' ');
    in = blank == std::string::npos ? params : params.substr(0, blank);
    out = params.substr(colon - 1);
  } else {
    const size_t blank = params.find(' ');
    if (blank == std::string::npos) {
      HeaderResult(name, params, "** 引数不正 **", 0);
      return;
    }
    in = params.substr(0, blank);
    out = params.substr(blank + 1);
  }
  auto root = DepositRoot();
  auto relIn = root ? path::RelativeBeneath(*root, in) : std::nullopt;
  auto relOut = root ? path::RelativeBeneath(*root, out) : std::nullopt;
  const int ifd = relIn ? path::OpenBeneath(*root, *relIn, O_RDONLY) : -1;
  if (ifd < 0) {
    HeaderResult(name, params, "** 入力ﾌｧｲﾙのｵｰﾌﾟﾝｴﾗｰ **", relIn ? errno : EACCES);
    return;
  }
  std::string content;
  char buf[65536];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(ifd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(ifd);
  if (err) {
    HeaderResult(name, params, "** 入力ｴﾗｰ **", err);
    return;
  }
  content = content.substr(0, content.find('\0'));
  if (!relOut || *relOut == ".") {
    HeaderResult(name, params, "** 出力ﾌｧｲﾙのｵｰﾌﾟﾝｴﾗｰ **", EACCES);
    return;
  }
  // The cipher runs first; the output is replaced only by a whole result, so
  // deciphering a file in place that is not enciphered leaves it as it was.
  std::string result;
  const int rc = encode ? strcipher::Encode(content, result) : strcipher::Decode(content, result);
  if (rc != 0) {
    HeaderResult(name, params, encode ? "** 暗号化ｴﾗｰ **" : "** 復号化ｴﾗｰ **", rc);
    return;
  }
  path::MakeDirsBeneath(*root, ParentOf(*relOut));
  const std::string leaf = fs::path(*relOut).filename().string();
  const std::string tmpLeaf = "." + leaf + "." + std::to_string(::getpid()) + ".tmp";
  const int dfd = path::OpenBeneath(*root, ParentOf(*relOut), O_PATH | O_DIRECTORY);
  // A temporary of this process's (a dead one's by the same number is replaced).
  if (dfd >= 0) ::unlinkat(dfd, tmpLeaf.c_str(), 0);
  const int ofd = dfd >= 0 ? korv::files::CreateAt(dfd, tmpLeaf.c_str(), korv::files::Kind::File) : -1;
  if (ofd < 0) {
    HeaderResult(name, params, "** 出力ﾌｧｲﾙのｵｰﾌﾟﾝｴﾗｰ **", errno ? errno : EACCES);
    if (dfd >= 0) ::close(dfd);
    return;
  }
  bool ok = ::write(ofd, result.data(), result.size()) == static_cast<ssize_t>(result.size());
  int werr = ok ? 0 : (errno ? errno : EIO);
  if (ok && ::fsync(ofd) != 0) {
    ok = false;
    werr = errno;
  }
  ::close(ofd);
  if (ok && ::renameat(dfd, tmpLeaf.c_str(), dfd, leaf.c_str()) != 0) {
    ok = false;
    werr = errno;
  }
  if (!ok) ::unlinkat(dfd, tmpLeaf.c_str(), 0);
  ::close(dfd);
  HeaderResult(name, params, ok ? "" : "** 出力ｴﾗｰ **", werr);
}

// ---- relay switching ----

void ExecRelay(const std::string& params, bool on) {
  const std::string name = on ? "_$Relay_Switching_ON" : "_$Relay_Switching_OFF";
  const size_t comma = params.find(',');
  const std::string sel = params.substr(0, comma);
  const std::string addr = comma == std::string::npos ? "" : params.substr(comma + 1);
  std::vector<std::string> opts{"-s", sel};
  bool network = false;
  auto plainHost = [](std::string_view h) {
    if (h.empty() || h.size() > 253 || h.front() == '-') return false;
    for (char c : h)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    return true;
  };
  auto digits = [](std::string_view d) {
    if (d.empty() || d.size() > 5) return false;
    for (char c : d)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::atoi(std::string(d).c_str()) <= 65535;
  };
  if (!addr.empty()) {
    if (addr.rfind("COM", 0) == 0 || addr.rfind("com", 0) == 0) {
      if (!digits(std::string_view(addr).substr(3))) {
        HeaderResult(name, params, "** 引数不正 **", 0);
        return;
      }
      opts.insert(opts.end(), {"-l", addr});
    } else {
      network = true;
      const size_t colon = addr.find(':');
      const std::string host = addr.substr(0, colon);
      const std::string port = colon == std::string::npos ? "" : addr.substr(colon + 1);
      if (!plainHost(host) || (colon != std::string::npos && !digits(port))) {
        HeaderResult(name, params, "** 引数不正 **", 0);
        return;
      }
      opts.insert(opts.end(), {"-l", host});
      if (!port.empty()) opts.insert(opts.end(), {"-p", port});
    }
  }
  opts.insert(opts.end(), {"-a", on ? "on" : "off"});
  std::unique_ptr<reg::Key> key;
  const std::string keyPath = network ? std::string(reg::kProductRoot) + "\\LampKeeperNET\\0100\\PathName"
                                      : "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\LampKeeper\\0100\\PathName";
  if (reg::Key::Open(keyPath, key) != reg::Status::Ok) {
    Report(8);
    return;
  }
  std::string folder;
  if (key->GetString("PATH00", folder) != reg::Status::Ok) {
    Report(9);
    return;
  }
  std::vector<std::string> argv{path::Join(path::MapWindowsPath(folder), network ? "netlampcmd" : "lampmancmd")};
  argv.insert(argv.end(), opts.begin(), opts.end());
  const bool queued = Queue("Signal", argv);
  const int err = queued ? 0 : errno;
  HeaderResult(name, Joined(argv), !queued && err ? (on ? "** ERROR **  ｺﾏﾝﾄﾞの起動" : "** ERROR**  ｺﾏﾝﾄﾞの起動") : "",
               queued ? 0 : err);
}

// ---- internet fax ----

void ExecInternetFax(const std::string& params, const std::string& blockFile) {
  bool account = false;
  std::unique_ptr<reg::Key> key;
  const std::string keyPath = std::string(reg::kProductRoot) + "\\Setting\\NIFTY";
  std::string user;
  if (reg::Key::Open(keyPath, key) != reg::Status::Ok) {
    Report(21, {"原因： ", "レジストリオープン失敗(Key[SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\NIFTY],Code[2])"});
  } else if (key->GetString("UserName", user) != reg::Status::Ok) {
    Report(21, {"原因： ", "レジストリ情報の取得失敗(Key[SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\NIFTY-UserName],Code[2])"});
  } else if (user.empty()) {
    Report(22);
  } else {
    account = true;
  }
  std::vector<std::string> numbers;
  for (size_t pos = 0; pos <= params.size() && !params.empty();) {
    size_t c = params.find(',', pos);
    numbers.push_back(params.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  long rc = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    const std::string& n = numbers[i];
    bool valid = !n.empty();
    for (char ch : n)
      valid = valid && (std::isdigit(static_cast<unsigned char>(ch)) || ch == 'F' || ch == '+' || ch == '-');
    if (!valid || (account && n.front() != 'F')) {
      Report(19, {"ＦＡＸ番号： ", n});
      rc = -1;
      continue;
    }
    KorvRequestPair pairs[2] = {{"FaxFile", 0, blockFile.c_str()}, {"DelFile", i + 1 == numbers.size() ? 1 : 0, nullptr}};
    if (KorvDialReqFax(n.c_str(), 2, pairs)) Report(20, {"ＦＡＸ番号： ", n});
    else Report(21, {"エラー情報： ", "FAX-No[" + n + "],Code[" + std::to_string(KorvGetLastError()) + "]"});
  }
  HeaderResult("_$InternetFAX", params, rc == -1 ? "** ERROR **  ｺﾏﾝﾄﾞの起動" : "", rc);
}

// ---- request re-issue, administrator and user-exit commands ----

void ExecAttachFile(RunRecord& run, const std::string& name, const std::string& blockFile) {
  Attachment a{blockFile, name};
  if (name.rfind("CMEXBF", 0) == 0) {
    const std::string ext = fs::path(blockFile).has_extension() ? fs::path(blockFile).extension().string() : ".tmp";
    auto t = MakeTempFile(ext);
    if (!t || !FileDecodeBase64(blockFile.c_str(), t->c_str())) {
      std::error_code ec;
      if (t) fs::remove(*t, ec);
      return;
    }
    std::error_code ec;
    fs::remove(blockFile, ec);
    a.path = *t;
  }
  run.attachments.push_back(a);
}

void ExecDialcmd(RunRecord& run, const std::string& args) {
  auto inst = InstallPath();
  if (!inst) {
    Report(10);
    return;
  }
  // Sender display name: up to "<", quotes dropped.
  std::string senderName;
  if (run.sender) {
    const std::string& s = *run.sender;
    if (!s.empty() && s.front() == '"') {
      const size_t q = s.find('"', 1);
      senderName = s.substr(1, q == std::string::npos ? std::string::npos : q - 1);
    } else {
      senderName = s.substr(0, s.find('<'));
    }
  }
  std::vector<std::string> argv{*inst + "/program/dialcmd"};
  if (!run.attachments.empty()) argv.push_back("-d");
  for (auto word : SplitCommandWords(args)) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
      if (word[i] == '%') {
        const size_t close = word.find('%', i + 1);
        if (close != std::string::npos) {
          const std::string name = word.substr(i + 1, close - i - 1);
          const Attachment* hit = nullptr;
          for (const auto& a : run.attachments)
            if (!name.empty() && a.name.rfind(name, 0) == 0) {
              hit = &a;
              break;
            }
          if (hit) {
            out += hit->path;
            i = close;
            continue;
          }
        }
        out.push_back('%');
        continue;
      }
      if (word.compare(i, 13, "~MailSubject~") == 0) {
        out += run.subject.value_or("");
        i += 12;
        continue;
      }
      if (word.compare(i, 16, "~MailSenderName~") == 0) {
        out += senderName;
        i += 15;
        continue;
      }
      out.push_back(word[i]);
    }
    argv.push_back(out);
  }
  // The queue starts the request and never hears its exit: what dialcmd
  // would refuse (a file outside the temp folders, an option it does not
  // know) is said in the protocol log here, the mail's files removed.
  const dialcmdline::Verdict v =
      dialcmdline::Check(std::vector<std::string>(argv.begin() + 1, argv.end()), dialcmdline::Files::AsGiven);
  if (!v) {
    std::error_code ec;
    for (const auto& a : run.attachments) fs::remove(a.path, ec);
    HeaderResult("_$dialcmd", Joined(argv),
                 "** ERROR **  dialcmdが受け付けません(" + v.reason + (v.subject.empty() ? "" : "：" + v.subject) + ")",
                 v.result);
    return;
  }
  const bool queued = Queue("Dialcmd", argv);
  const int err = queued ? 0 : errno;
  HeaderResult("_$dialcmd", Joined(argv), !queued && err ? "** ERROR **  ｺﾏﾝﾄﾞの起動" : "", queued ? 0 : err);
}

void ExecAdministrator(RunRecord& run, const std::vector<std::string>& argv) {
  if (!run.comEx) return;
  const bool queued = Queue("CommandExecution", argv);
  if (!queued && errno)
    Debug("%s[%s]   ** ERROR**  ｺﾏﾝﾄﾞの起動  return code = %d", "_$WBHAdministratorCommand", Joined(argv).c_str(), errno);
  else
    Debug("%s[%s]", "_$WBHAdministratorCommand", Joined(argv).c_str());
}

void ExecUserExit(RunRecord& run, const std::string& params, const std::string& blockFile) {
  auto words = AllowedCommandWords(params);
  if (!words) return;
  bool used = false;
  std::string renamed;
  for (auto& w : *words) {
    if (w.find("~ReceivedMail1~") != std::string::npos) {
      if (renamed.empty()) {
        const size_t dot = blockFile.rfind('.');
        renamed = dot == std::string::npos || blockFile.find('/', dot) != std::string::npos ? blockFile
                                                                                              : blockFile.substr(0, dot) + ".tp";
        if (renamed != blockFile && ::rename(blockFile.c_str(), renamed.c_str()) != 0) {
          Report(33, {"エラーコード(" + ErrText(errno) + ") ファイル(" + renamed + ")"});
          std::error_code ec;
          fs::remove(blockFile, ec);
          return;
        }
      }
      w = ReplaceAll(w, "~ReceivedMail1~", renamed);
      used = true;
    }
    if (w.find("~ReceivedMail~") != std::string::npos) {
      w = ReplaceAll(w, "~ReceivedMail~", renamed.empty() ? blockFile : renamed);
      used = true;
    }
  }
  if (!used) {
    std::error_code ec;
    fs::remove(blockFile, ec);
  }
  if (!run.comEx) return;
  const bool queued = Queue("CommandExecution", *words);
  const int err = queued ? 0 : errno;
  HeaderResult("_$UserExitCommand", Joined(*words), !queued && err ? "** ERROR**  ｺﾏﾝﾄﾞの起動" : "", queued ? 0 : err);
}

// ---- read-aloud ----

void ExecReadAloud(RunRecord& run, const std::string& copy) {
  if (::access(copy.c_str(), F_OK) != 0) {
    Debug("ファイルなし：CODE[%d],FILE[%s]", errno, copy.c_str());
    return;
  }
  const std::string inst = InstallPath().value_or("");
  std::vector<std::string> argv{inst + "/program/speechcmd", "-f", copy, "--force-delete", "-v"};
  auto mutex = kobj::CreateMutex("Korvane_MsgHarbor_Yomiage_Mutex_Tarnwell");
  kobj::MutexLock lock(mutex.get());
  Debug("読み上げ開始：PARM[%s],ORG[%s]", Joined(argv).c_str(), run.file.c_str());
  const bool queued = Queue("Notify", argv);
  HeaderResult("_$ZoradOzerez_Execution_Software", run.file, queued ? "" : "** ERROR **", queued ? 0 : errno);
}

}  // namespace korv::cmdex
