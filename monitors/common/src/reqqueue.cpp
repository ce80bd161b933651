#include "korvmon/reqqueue.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cmdqueue.h"
#include "deskcmdqueue.h"
#include "dialreqlib.h"
#include "kobjlib.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/text.h"

namespace korv::mon {

namespace {

std::vector<const char*> CArgs(const std::vector<std::string>& argv) {
  std::vector<const char*> v;
  v.reserve(argv.size() + 1);
  for (const auto& a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  return v;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

}  // namespace

bool QueueCommand(std::string_view tag, const std::vector<std::string>& argv, int flag) {
  if (argv.empty()) {
    errno = EINVAL;
    return false;
  }
  auto v = CArgs(argv);
  const std::string t(tag);
  return MkCmd_MakeCommandExecuteFile(t.c_str(), v.data(), flag, 0) != 0;
}

bool QueueDesktopCommand(std::string_view tag, const std::vector<std::string>& argv, int flag) {
  if (argv.empty()) {
    errno = EINVAL;
    return false;
  }
  auto v = CArgs(argv);
  const std::string t(tag);
  return DeskCmd_MakeCommandExecuteFile(t.c_str(), v.data(), flag) != 0;
}

std::string CommandRefusalText(int code, const std::string& program) {
  const char* p = program.c_str();
  char buf[64];
  switch (code) {
    case ENOENT:
    case ENOTDIR: return std::string("プログラム[") + p + "]が見つかりません。";
    case EACCES: return std::string("プログラム[") + p + "]は実行できるファイルではないため、実行が許可されません。";
    case EINVAL:
      return std::string("プログラム[") + p + "]は絶対パスでもプログラムフォルダのプログラム名でもないため、実行が許可されません。";
    default:
      std::snprintf(buf, sizeof buf, "(エラーコード %d)", code);
      return std::string("プログラム[") + p + "]を確認できませんでした。" + buf;
  }
}

std::string GroupCommandProgram(const std::string& program, const std::string& installFolder) {
  if (program.empty()) {
    errno = ENOENT;
    return {};
  }
  std::string path = program;
  if (path.find('/') == std::string::npos) {
    if (installFolder.empty()) {
      errno = ENOENT;
      return {};
    }
    path = path::Join(path::Join(installFolder, "program"), path);
  } else if (path.front() != '/') {
    errno = EINVAL;
    return {};
  }
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  if (name.empty()) {
    errno = EINVAL;
    return {};
  }
  char real[PATH_MAX];
  if (!::realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), real)) return {};
  const std::string resolved = path::Join(real, name);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) {
    errno = EACCES;
    return {};
  }
  if (::access(resolved.c_str(), X_OK) != 0) return {};
  return resolved;
}

bool MakeRequestCopies(std::vector<std::string>& argv, const std::string& installFolder,
                       dialcmdline::Copies& copies, std::string& why) {
  if (argv.empty() || !dialcmdline::IsRequestProgram(argv[0])) return true;
  return dialcmdline::MakeCopies(argv, path::Join(installFolder, "temp"), copies, why);
}

namespace {
// The installation's product model, or 0 when it cannot be read: the rules
// of a model are dialcmd's to apply then, and the line's own faults are
// still found.
int64_t ProductModelOrZero() {
  std::unique_ptr<reg::Key> k;
  uint32_t model = 0;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\ProductsInfo", k) != reg::Status::Ok ||
      k->GetDword("ProductModel", model) != reg::Status::Ok)
    return 0;
  return model;
}
}  // namespace

std::string RequestRefusal(const std::vector<std::string>& argv) {
  if (argv.empty() || !dialcmdline::IsRequestProgram(argv[0])) return {};
  const dialcmdline::Verdict v = dialcmdline::Check(std::vector<std::string>(argv.begin() + 1, argv.end()),
                                                    dialcmdline::Files::AsGiven, ProductModelOrZero());
  if (v) return {};
  return "Code[" + std::to_string(v.result) + "] " + v.reason + (v.subject.empty() ? "" : " [" + v.subject + "]");
}

void RemoveRequestFiles(const std::vector<std::string>& argv, const std::string& tempFolder) {
  const std::string prefix = tempFolder + "/";
  for (size_t i = 1; i + 1 < argv.size(); ++i) {
    if (!dialcmdline::NamesFiles(argv[i])) continue;
    const std::string& list = argv[i + 1];
    for (size_t at = 0; at <= list.size();) {
      const size_t plus = std::min(list.find('+', at), list.size());
      const std::string part = list.substr(at, plus - at);
      at = plus + 1;
      if (part.rfind(prefix, 0) != 0 || part.find("/../") != std::string::npos) continue;
      ::unlink(part.c_str());
      // A copy under its own name lies in a folder of its own (DCP...).
      const size_t slash = part.rfind('/');
      if (slash > prefix.size() && part.compare(prefix.size(), 3, "DCP") == 0 &&
          part.find('/', prefix.size()) == slash)
        ::rmdir(part.substr(0, slash).c_str());
    }
    ++i;
  }
}

bool DropRefusedTarget(std::vector<std::string>& argv, std::string* why) {
  if (argv.empty() || !dialcmdline::IsRequestProgram(argv[0])) return false;
  const auto to = std::find(argv.begin() + 1, argv.end(), "-to");
  if (to == argv.end() || to + 1 == argv.end()) return false;
  const dialcmdline::Verdict v = dialcmdline::Check(std::vector<std::string>(argv.begin() + 1, argv.end()),
                                                    dialcmdline::Files::AsGiven, ProductModelOrZero());
  if (v || v.subject != "-to") return false;
  argv.erase(to, to + 2);
  if (why) *why = v.reason;
  return true;
}

bool QueueGroupCommand(const std::vector<std::string>& argv, const char** where) {
  if (QueueDesktopCommand("CommandExecution", argv, 1)) {
    if (where) *where = "dtp";
    return true;
  }
  if (QueueCommand(kGroupCommandTag, argv, 1)) {
    if (where) *where = "service";
    return true;
  }
  return false;
}

std::string DisplayCommand(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) out += ' ';
    const std::string& a = argv[i];
    if (a.empty() || a.find_first_of(" \t\"") != std::string::npos) {
      out += '"';
      for (char c : a) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    } else {
      out += a;
    }
  }
  return out;
}

namespace {
int Dial(const LampRequest& l, const std::string* conv) {
  const std::string on = std::to_string(l.switchPattern), autoOff = l.autoOff ? "1" : "0",
                    interval = std::to_string(l.autoOffInterval), com = std::to_string(l.comNo),
                    remote = l.remote ? "1" : "0", type = std::to_string(l.addressType),
                    channel = std::to_string(l.channelNo), maker = std::to_string(l.relayMaker);
  if (conv)
    return KorvDialReqPLampV2(on.c_str(), autoOff.c_str(), interval.c_str(), l.relayNo.c_str(), com.c_str(),
                              remote.c_str(), type.c_str(), l.address.c_str(), l.password.c_str(), channel.c_str(),
                              maker.c_str(), conv->c_str());
  return KorvDialReqPLamp(on.c_str(), autoOff.c_str(), interval.c_str(), l.relayNo.c_str(), com.c_str(),
                          remote.c_str(), type.c_str(), l.address.c_str(), l.password.c_str(), channel.c_str(),
                          maker.c_str());
}
}  // namespace

int DialToPLamp(const LampRequest& lamp) { return Dial(lamp, nullptr); }

int DialToPLampV2(const LampRequest& lamp, int converterType) {
  const std::string conv = std::to_string(converterType);
  return Dial(lamp, &conv);
}

unsigned LampRequestError() { return static_cast<unsigned>(KorvGetLastError()); }

std::string ResolveProgramPath(std::string program, const std::string& installFolder) {
  program = path::MapWindowsPath(ReplaceAll(std::move(program), "~KorvInstPath~", installFolder));
  if (program.size() > 4 && text::EqualNoCase(std::string_view(program).substr(program.size() - 4), ".exe") &&
      ::access(program.c_str(), F_OK) != 0) {
    const std::string bare = program.substr(0, program.size() - 4);
    if (::access(bare.c_str(), F_OK) == 0) return bare;
  }
  return program;
}

}  // namespace korv::mon
