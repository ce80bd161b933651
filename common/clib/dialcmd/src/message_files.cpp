/*
 * Handles the files that a request's options name: it tests them before the request goes out, and
 * deletes them or saves a copy around it. CheckMessagePaths looks at the names alone, while
 * CheckMessageFiles opens each file. DeleteMessageFiles picks what is to go and passes it to
 * DeleteFileList, which takes "+"-lists and decides name by name. SaveVoiceText reads the voice
 * file itself, so it has to run while that file still exists.
 */
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "korv/filemode.h"
#include "korv/path.h"
#include "pathcheck.h"
#include "regreadlib.h"
#include "varconvlib.h"
#include "line_check.h"
#include "request_command.h"

namespace dialcmd {

namespace {
// The file options that O_d makes DeleteMessageFiles delete. O_fdc is left out because its files
// are deleted there with or without O_d.
constexpr Opt kDeleteOpts[] = {O_fb, O_fc, O_ff, O_fi, O_fm, O_fv, O_fw, O_uf, O_fa, O_fs1,
                               O_fs2, O_fdw, O_fdm, O_fdt, O_fr1, O_fr2, O_fr3, O_fr4, O_fr5,
                               O_fr6, O_fr7, O_fr8, O_fdp, O_fim, O_fav};
}  // namespace

// True means that a name was refused, not that the names passed.
bool RequestCommand::CheckMessagePaths(const RequestOptions& o) { return !UnsafeFileName(o).empty(); }

// Returns 0 when every file checked can be opened for reading, otherwise 0x20000001. The check
// stops at the first failure and leaves that name in missingFile_.
uint32_t RequestCommand::CheckMessageFiles(const RequestOptions& o) {
  auto checkList = [&](const std::string& list) {
    for (const std::string& part : SplitPlus(list)) {
      // O_NONBLOCK keeps the open from waiting on a named pipe without a writer, and O_NOCTTY
      // keeps a terminal device from becoming the controlling terminal.
      int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (fd < 0) {
        SysLog("File Not Found. [%s]", part.c_str());
        missingFile_ = part;
        return false;
      }
      ::close(fd);
    }
    return true;
  };
  auto extension = [&](Opt opt) {
    const std::string& v = o.Val(opt);
    const size_t dot = v.rfind('.');
    return dot == std::string::npos ? std::string() : v.substr(dot);
  };
  // Every file an option names: a request the service would carry out
  // without it (an attachment, an instant message, extra variables, a
  // desktop file) is refused now, while its caller hears why. A voice
  // without an extension or in ".voi" names a recorded voice, a web image
  // other than ".txt" the picture the web page shows: neither is a file here.
  for (Opt opt : FileOptions()) {
    if (!o.Has(opt)) continue;
    if (opt == O_fv && (extension(O_fv).empty() || extension(O_fv) == ".voi")) continue;
    if (opt == O_fi && extension(O_fi) != ".txt") continue;
    if (!checkList(o.Val(opt))) return 0x20000001u;
  }
  return 0;
}

bool RequestCommand::Relays(const RequestOptions& o) const {
  return productModel == 3 || ((productModel == 2 || productModel == 12) && o.Has(O_to));
}

std::string RequestCommand::FirstNameOutsideServiceFolders(const RequestOptions& o, bool netList) const {
  return FileOutsideServiceFolders(o, netList);
}

void RequestCommand::DeleteFileList(const std::string& list) {
  for (const std::string& part : SplitPlus(list)) {
    // Only plain files are ever deleted, whatever the caller named.
    if (KorvPathCheck(part.c_str()) != 0 ||
        (deleteServiceFilesOnly_ && !korv::varconv::RequestPathAllowed(part))) {
      // A refused name is logged with the fixed code 5 and skipped; the rest of the list is still
      // worked through.
      SysLog("DeleteFile(%s) Error -- Code[%d]", part.c_str(), 5);
      continue;
    }
    if (::unlink(part.c_str()) != 0)
      SysLog("DeleteFile(%s) Error -- Code[%d]", part.c_str(), errno == ENOENT ? 2 : errno);
  }
}

// Without O_d, just the O_fdc files and the expanded variables file are deleted. Call it when no
// further net needs the originals.
void RequestCommand::DeleteMessageFiles(const RequestOptions& o) {
  if (o.Has(O_d)) {
    for (Opt opt : kDeleteOpts) {
      if (!o.Has(opt)) continue;
      if (opt != O_fv) {
        DeleteFileList(o.Val(opt));
        continue;
      }
      for (const std::string& file : SplitPlus(o.Val(O_fv))) {
        // A voice name stands for one file per language, so the variants are deleted, not the name
        // as given. A code that yields no variant name is passed over.
        for (const char* code : {"ja", "en", "zh"}) {
          std::string name;
          if (MakeLanguageVariantName(code, file, name) == 0) DeleteFileList(name);
        }
      }
    }
  }
  if (o.Has(O_fdc)) DeleteFileList(o.Val(O_fdc));
  if (!o.envFileName.empty() && o.Has(O_ev)) DeleteFileList(o.envFileName);
}

// Applies to ".tp" voice files, and only when SaveTextTP is not zero. The copy loses its
// extension: "/a/hello.tp" becomes "fv_hello_" plus local time, process id and thread id, which
// keeps parallel callers apart. A failure is logged and does not reach the caller.
void RequestCommand::SaveVoiceText(const RequestOptions& o) {
  const std::string& fv = o.Val(O_fv);
  std::string base = fv.substr(fv.find_last_of("/\\") == std::string::npos ? 0 : fv.find_last_of("/\\") + 1);
  std::string ext = Extension(fv);
  if (ext != ".tp") return;
  base = base.substr(0, base.size() - ext.size());
  if (KORRegGetDword("Config", "SaveTextTP", 0, REGREAD_HKEY_LOCAL_MACHINE) == 0) return;
  int rc = 0;
  std::string inst = InstallPath(&rc);
  if (inst.empty()) {
    SysLog("Get Install Path Error -- Code[%d]", rc);
    SysLog("VoiceFile save option ignore.");
    return;
  }
  time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[600];
  std::snprintf(name, sizeof name, "fv_%s_%04d%02d%02d%02d%02d%02d_%d_%d", base.c_str(),
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(getpid()), static_cast<int>(syscall(SYS_gettid)));
  std::string copy = korv::path::Join(ResolveFolder(ResolveFolder(inst, "service"), "temp"), name);
  std::error_code ec;
  // With copy_options::none an existing target is an error, so an earlier copy is not overwritten.
  if (std::filesystem::copy_file(fv, copy, std::filesystem::copy_options::none, ec)) {
    (void)korv::files::Settle(copy, korv::files::Kind::File);
  } else {
    SysLog("CopyFile(%s,%s) Error -- Code[%d]", fv.c_str(), copy.c_str(), ec.value());
    SysLog("VoiceFile save option ignore.");
  }
}

}  // namespace dialcmd
