// The stored form of a request is CP932: a character of a Linux text that
// CP932 lacks is stored as one visible mark and the request goes on; a file
// whose name CP932 cannot hold as itself is handed over under a name it
// can, or the request is refused naming it: a path is never replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "korv/codec.h"
#include "korv/codecreplace.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "dialreqlib.h"
#include "request_command.h"

namespace dialcmd {

namespace {

namespace fs = std::filesystem;

// Options whose values name files ("+"-joined lists for some).
bool NamesFiles(Opt slot) {
  switch (slot) {
    case O_fb: case O_fc: case O_ff: case O_fi: case O_fm: case O_fv: case O_fw: case O_uf:
    case O_fa: case O_fs1: case O_fs2: case O_fdw: case O_fdm: case O_fdt: case O_fdc:
    case O_fr1: case O_fr2: case O_fr3: case O_fr4: case O_fr5: case O_fr6: case O_fr7: case O_fr8:
    case O_fdp: case O_fim: case O_fav: case O_evf: case O_nif:
      return true;
    default:
      return false;
  }
}

// A text: CP932 has a form for each character (a twin's counts). A name:
// its CP932 form reads back as itself (¥ would read back as a backslash).
bool Storable(const std::string& text) {
  std::string stored;
  return korv::codec::TryFromUtf8(text, korv::codec::Codepage::Cp932, stored);
}
bool StorableName(const std::string& path) { return korv::codec::FitsCp932(path); }

// The name with the mark for each character CP932 does not hold as itself.
std::string MarkedName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const size_t n = std::max<size_t>(1, korv::codec::Utf8SequenceLength(name, i));
    const std::string ch = name.substr(i, n);
    out += korv::codec::FitsCp932(ch) ? ch : std::string(korv::codec::kCp932Replacement);
    i += n;
  }
  return out;
}

// A second name for the file: a hard link, else a copy; false when the
// name is taken or neither can be made.
bool SecondName(const std::string& source, const std::string& target) {
  if (::link(source.c_str(), target.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  std::error_code ec;
  if (!fs::copy_file(source, target, fs::copy_options::none, ec) || ec) return false;
  if (korv::files::Settle(target, korv::files::Kind::File) != 0) {
    ::unlink(target.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string RequestCommand::StorableFileName(const std::string& path, bool removeOriginal) {
  const fs::path p(path);
  std::string folder = p.parent_path().string();
  if (folder.empty() || !StorableName(folder)) {
    int rc = 0;
    const std::string inst = InstallPath(&rc);
    if (inst.empty()) return path;
    folder = ResolveFolder(inst, "temp");
  }
  const std::string name = MarkedName(p.filename().string());
  const std::string stem = MarkedName(p.stem().string());
  const std::string ext = MarkedName(p.extension().string());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;  // the checks name it
  for (int k = 1; k < 100; ++k) {
    const std::string target = korv::path::Join(folder, k == 1 ? name : stem + "-" + std::to_string(k) + ext);
    if (!SecondName(path, target)) {
      if (errno == EEXIST || ::access(target.c_str(), F_OK) == 0) continue;
      SysLog("Storable name of [%s] Error -- Code[%d]", path.c_str(), errno);
      return path;
    }
    // A request that deletes its files has the new name deleted; the old
    // one would stay behind.
    if (removeOriginal) ::unlink(path.c_str());
    return target;
  }
  return path;
}

void RequestCommand::MakeTextsStorable(RequestOptions& o, std::vector<std::string>& args) {
  replacedFields_.clear();
  const auto& table = OptionTable();
  std::set<int> done;
  for (int k = 0; k < kOptCount; ++k) {
    if (!o.given[k] || !table[k].hasArg) continue;
    const Opt slot = table[k].slot;
    if (NamesFiles(slot) || !done.insert(slot).second) continue;
    std::string& v = o.value[slot];
    if (Storable(v)) continue;
    v = korv::codec::ReplaceForCp932(v);
    replacedFields_.push_back({table[k].name, {}});
  }
  if (o.Has(O_uz)) {
    bool any = false;
    for (size_t i = static_cast<size_t>(o.restArgIndex) + 1; i < args.size(); ++i) {
      if (Storable(args[i])) continue;
      args[i] = korv::codec::ReplaceForCp932(args[i]);
      any = true;
    }
    if (any) replacedFields_.push_back({"-uz", {}});
  }
}

std::string RequestCommand::MakeFileNamesStorable(RequestOptions& o) {
  const auto& table = OptionTable();
  std::set<int> done;
  for (int k = 0; k < kOptCount; ++k) {
    if (!o.given[k] || !table[k].hasArg) continue;
    const Opt slot = table[k].slot;
    if (!NamesFiles(slot) || !done.insert(slot).second) continue;
    std::string& v = o.value[slot];
    if (StorableName(v)) continue;
    std::string list;
    for (const std::string& part : SplitPlus(v, true)) {
      if (!list.empty()) list += '+';
      const std::string stored = StorableName(part) ? part : StorableFileName(part, o.Has(O_d));
      // A file that could not be named anew is not replaced by another name:
      // the request is refused, naming it.
      if (!StorableName(stored)) return part;
      list += stored;
    }
    v = list;
    replacedFields_.push_back({table[k].name, v});
  }
  return {};
}

void RequestCommand::LogReplacedFields(const RequestOptions& o) {
  for (const auto& [field, file] : replacedFields_)
    KorvDialReqLogReplaced(o.notifyNumber, field.c_str(), file.empty() ? nullptr : file.c_str());
}

}  // namespace dialcmd
