/*
 * Checks the words of a dialcmd line without sending the request, and prepares per-request copies
 * of the files it names. The checks on parsed options each return the first offending word or an
 * empty string, and Check runs them in a fixed order after the scan, the net split and the
 * consistency rules, so the first failure decides the verdict. The copying side works on the raw
 * words instead: OptionPlaces finds where the values stand, and MakeCopies puts the new paths
 * there. One table of file options serves both sides.
 */
#include "line_check.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dialcmdline.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korvrecords/textfield.h"
#include "pathcheck.h"
#include "request_command.h"
#include "varconvlib.h"

namespace dialcmd {

namespace {
// The one list behind the name checks, the folder check and the copying: an option left out here
// gets none of them. Its order also decides which bad file is reported first.
constexpr Opt kFileOpts[] = {O_fb,  O_fc,  O_ff,  O_fi,  O_fm,  O_fv,  O_fw,  O_uf,  O_fa,
                             O_fs1, O_fs2, O_fdw, O_fdm, O_fdt, O_fr1, O_fr2, O_fr3, O_fr4,
                             O_fr5, O_fr6, O_fr7, O_fr8, O_fdp, O_fdc, O_evf, O_fim, O_fav};
}  // namespace

// The first option of the table that the word starts with, or -1, as the
// scan matches it.
int MatchOption(std::string_view word) {
  if (word.empty() || (word[0] != '-' && word[0] != '+')) return -1;
  const auto& table = OptionTable();
  // Matching is by prefix and the first hit wins, so a table entry whose name begins a later
  // entry's name hides that later one. The order of the table matters.
  for (int k = 0; k < kOptCount; ++k) {
    const std::string_view name = table[k].name;
    if (word.substr(0, name.size()) == name) return k;
  }
  return -1;
}

const std::vector<Opt>& FileOptions() {
  static const std::vector<Opt> v(std::begin(kFileOpts), std::end(kFileOpts));
  return v;
}

bool IsFileOption(Opt opt) {
  for (Opt o : kFileOpts)
    if (o == opt) return true;
  return false;
}

// Such values end up in mail headers and dial strings, where a break would
// add a line. Texts of a notification keep their breaks.
std::string AddressWithLineBreak(const RequestOptions& o) {
  static constexpr Opt kAddressOpts[] = {O_e,  O_b,   O_bc,  O_p,   O_pi,  O_pil, O_f,  O_c,   O_ih, O_ip,
                                         O_mde, O_pn, O_pn1, O_pn2, O_pn3, O_pn4, O_bn, O_en,  O_en1, O_en2,
                                         O_en3, O_cn, O_fn,  O_dt};
  for (Opt opt : kAddressOpts)
    if (o.Has(opt) && o.Val(opt).find_first_of("\r\n") != std::string::npos) return OptionTable()[opt].name;
  return {};
}

// Gives back the name, not the cause. UnsafeFileReason repeats the same tests to word the cause,
// so the limit and the path check must stay alike in both. The size is that of the stored field,
// which need not be the length of the string here.
std::string UnsafeFileName(const RequestOptions& o) {
  for (Opt opt : kFileOpts) {
    if (!o.Has(opt)) continue;
    for (const std::string& part : SplitPlus(o.Val(opt)))
      if (korv::records::FieldStoredSize(part) > 520 || KorvPathCheck(part.c_str()) != 0) return part;
  }
  return {};
}

std::string UnsafeFileReason(const std::string& file) {
  const bool tooLong = korv::records::FieldStoredSize(file) > 520;
  const int why = tooLong ? 0 : KorvPathCheck(file.c_str());
  return why == PATHCHECK_NOT_REGULAR ? "通常のファイルではありません"
         : why == PATHCHECK_SYMLINK   ? "リンクを通したファイルは使えません"
         : tooLong                    ? "ファイル名が通知要求の欄(520バイト)に収まりません"
                                      : "ファイル名として使えません";
}

// The name must equal a whole part of the value, as the checks above return it. The -nif value is
// compared unsplit.
std::string FileOptionOf(const RequestOptions& o, const std::string& file) {
  for (Opt opt : kFileOpts) {
    if (!o.Has(opt)) continue;
    for (const std::string& part : SplitPlus(o.Val(opt)))
      if (part == file) return OptionTable()[opt].name;
  }
  if (o.Has(O_nif) && o.Val(O_nif) == file) return "-nif";
  return {};
}

std::string FileOutsideServiceFolders(const RequestOptions& o, bool netList) {
  for (Opt opt : kFileOpts) {
    if (!o.Has(opt)) continue;
    // A request per net of a list carries copies in the temp folder of the
    // files it deletes, and always of the capture and environment files.
    if (netList && (o.Has(O_d) || opt == O_fdc || opt == O_evf)) continue;
    for (const std::string& part : SplitPlus(o.Val(opt)))
      if (!korv::varconv::RequestPathAllowed(part)) return part;
  }
  return {};
}

// Walks the words as an option and its value, so a value that begins with "-" is not mistaken for
// an option. Positions index args; value stays npos for an option that takes none.
std::vector<OptionPlace> OptionPlaces(const std::vector<std::string>& args) {
  const auto& table = OptionTable();
  std::vector<OptionPlace> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    const int match = MatchOption(w);
    if (match < 0) continue;
    OptionPlace p{static_cast<Opt>(match), i, std::string::npos};
    if (table[match].hasArg) {
      // An option whose value is missing ends the walk and is not recorded.
      if (i + 1 >= args.size()) break;
      p.value = ++i;
    }
    out.push_back(p);
    // Words after -uz are not looked at, so MakeCopies leaves them as they are.
    if (w == "-uz") break;
  }
  return out;
}

}  // namespace dialcmd

namespace korv::dialcmdline {

using namespace dialcmd;

namespace {

// The wider signed type keeps -1 for "not readable" apart from every 32-bit model value.
int64_t RegistryProductModel() {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(std::string("HKEY_LOCAL_MACHINE\\") + kProductRootKey + "\\ProductsInfo", k) !=
      korv::reg::Status::Ok)
    return -1;
  uint32_t model = 0;
  if (k->GetDword("ProductModel", model) != korv::reg::Status::Ok) return -1;
  return model;
}

// Both kinds of slash separate, so "a/b\c.wav" gives "c.wav". A path that ends in a slash gives an
// empty name, which the copying functions refuse.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A readable plain file (a pipe or device is never opened for good).
Verdict ReadableFile(const std::string& name) {
  const std::string p = korv::path::MapWindowsPath(name);
  // Without O_NONBLOCK, opening a pipe that nobody writes to would hang here. The type is then
  // taken from the open descriptor, so it belongs to the very file that was opened.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {7, "ファイルがありません", name};
    return {7, "ファイルを読めません", name};
  }
  struct stat st {};
  const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!plain) return {7, "通常のファイルではありません", name};
  return {};
}

// Copies source into the folder under name; 0 or an errno value.
int CopyFile(const std::string& source, const std::string& folder, const std::string& name, std::string& copy) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    // errno is saved first because close may overwrite it.
    const int e = errno;
    ::close(in);
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return EINVAL;
  }
  // What only its owner may read stays so in the copy.
  const auto kind = (st.st_mode & 0060) ? korv::files::Kind::File : korv::files::Kind::Secret;
  // copy is set before the file exists, so it is meaningful to the caller only when 0 is returned.
  copy = korv::path::Join(folder, name);
  const int out = korv::files::Create(copy, kind);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int err = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      err = errno;
      break;
    }
    // write may take fewer bytes than asked, so the rest of the buffer is offered again from done.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = errno;
        break;
      }
      done += w;
    }
    // The break above leaves only the inner loop; this one ends the copying.
    if (err) break;
  }
  // The service takes the file after this program has gone.
  if (!err && ::fsync(out) != 0) err = errno;
  ::close(out);
  ::close(in);
  // No partial copy stays behind, so callers need to clean up only copies that succeeded.
  if (err) ::unlink(copy.c_str());
  return err;
}

}  // namespace

bool NamesFiles(std::string_view word) {
  const int k = MatchOption(word);
  return k >= 0 && IsFileOption(static_cast<Opt>(k));
}

bool IsRequestProgram(std::string_view program) {
  std::string name = BaseName(std::string(program));
  // The length test keeps the pointer inside the name and leaves a bare ".exe" as it is.
  // "C:\bin\DIALCMD.EXE" comes down to "DIALCMD", which matches without regard to case.
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  return strcasecmp(name.c_str(), "dialcmd") == 0;
}

Verdict Check(const std::vector<std::string>& words, Files files, int64_t productModel) {
  RequestOptions o;
  std::string error;
  if (ScanCommandLine(words, "dialcmd", o, &error) != kResultOk) {
    // The option is cut from the end of the scan's message: text ending in "-- x" gives "-x", and
    // a message without "-- " gives an empty subject.
    const size_t dashes = error.rfind("-- ");
    const std::string option = dashes == std::string::npos ? std::string() : "-" + error.substr(dashes + 3);
    if (error.find("requires an argument") != std::string::npos) return {7, "オプションに値がありません", option};
    return {7, "dialcmdにないオプションです", option};
  }
  if (productModel < 0) productModel = RegistryProductModel();
  // Must come before the cast to uint32_t below, where -1 would turn into a huge model number.
  if (productModel < 0) return {4, "製品の種類(ProductModel)を読めません", {}};
  // Taken before SplitNetSpec gets the options, so that the verdict and the later search for "*"
  // and "+" use the text as it was given.
  const std::string net = o.Val(O_ni);
  if (SplitNetSpec(o) != kResultOk) return {kResultBadNet, "連絡網IDが正しくありません", net};
  if (o.Has(O_to) && !TargetOffered(productModel)) return {kResultBadOption, kTargetRefused, "-to"};
  if (const int r = CheckConsistency(o, static_cast<uint32_t>(productModel)); r != 0)
    return {r, r == kResultConflict ? "同時に指定できないオプションがあります" : "宛先か通知内容の指定が足りないか正しくありません",
            {}};
  if (const std::string opt = AddressWithLineBreak(o); !opt.empty()) return {7, "値に改行があります", opt};
  if (const std::string bad = UnsafeFileName(o); !bad.empty()) return {7, UnsafeFileReason(bad), bad};
  // The place of the files does not matter here, since the copies will lie in the temp folder; it
  // is enough that each can be opened and is a regular file.
  if (files == Files::CopiedAtRun) {
    for (Opt opt : FileOptions()) {
      if (!o.Has(opt)) continue;
      for (const std::string& part : SplitPlus(o.Val(opt)))
        if (Verdict v = ReadableFile(part); !v) return v;
    }
    return {};
  }
  // Model 3 skips the folder check in any case, models 2 and 12 only with -to. Model 2 without -to
  // still has its files checked.
  const bool relays = productModel == 3 || ((productModel == 2 || productModel == 12) && o.Has(O_to));
  if (!relays) {
    // "3+4" and "1*" count as a net list, "3" does not.
    const bool netList = o.HasNet() && net.find_first_of("*+") != std::string::npos;
    if (const std::string outside = FileOutsideServiceFolders(o, netList); !outside.empty())
      return {7, "ファイルが一時フォルダ(temp)にありません", outside};
  }
  return {};
}

// Everything is built in out and copies, and the caller's argv and made change only once all files
// are copied. That is what leaves them untouched on failure.
bool MakeCopies(std::vector<std::string>& argv, const std::string& tempFolder, Copies& made, std::string& error,
                const std::vector<std::string>& own) {
  if (argv.empty()) return true;
  const std::vector<std::string> words(argv.begin() + 1, argv.end());
  std::vector<std::string> out = argv;
  Copies copies;
  bool deletes = false;
  // The request's folders: a name already taken in one goes to the next.
  auto place = [&](const std::string& name) -> std::string {
    // A failing lstat is read as a free name. Two files called a.wav from different folders thus
    // get two folders, and a b.wav after them goes into the first again.
    for (const std::string& f : copies.folders) {
      struct stat st {};
      if (::lstat(korv::path::Join(f, name).c_str(), &st) != 0) return f;
    }
    std::string dir = korv::path::Join(tempFolder, "DCPXXXXXX");
    // mkdtemp replaces the X letters in place, so dir holds the real name afterwards.
    if (!::mkdtemp(dir.data())) return {};
    (void)korv::files::AdoptFolder(dir);
    copies.folders.push_back(dir);
    return dir;
  };
  auto fail = [&](const std::string& file, int err) {
    error = "ファイル[" + file + "]をコピーできません: " + std::strerror(err);
    RemoveCopies(copies);
    return false;
  };
  for (const OptionPlace& p : OptionPlaces(words)) {
    if (p.opt == O_d) deletes = true;
    if (p.value == std::string::npos || !IsFileOption(p.opt)) continue;
    std::string list;
    const std::vector<std::string> parts = SplitPlus(words[p.value], true);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) list += '+';
      const std::string& part = parts[i];
      // Files made for this request already and empty parts are written back unchanged. They do
      // not enter copies, so RemoveCopies will not delete them.
      if (part.empty() || std::find(own.begin(), own.end(), part) != own.end()) {
        list += part;
        continue;
      }
      const std::string source = korv::path::MapWindowsPath(part);
      const std::string name = BaseName(source);
      const std::string folder = name.empty() ? std::string() : place(name);
      if (folder.empty()) return fail(part, name.empty() ? EINVAL : errno);
      std::string copy;
      if (const int e = CopyFile(source, folder, name, copy)) return fail(part, e);
      // The copy's path can be longer than the source's, so the field limit is tested again. The
      // copy is not in copies.files yet and must be unlinked here, or its folder would not be
      // empty when fail removes it.
      if (copy.size() > 520) {
        ::unlink(copy.c_str());
        return fail(part, ENAMETOOLONG);
      }
      copies.files.push_back(copy);
      // A spoken text's other languages go with it, as its clean-up takes them.
      if (p.opt == O_fv) {
        for (const char* code : {"en", "zh"}) {
          std::string from, to, variant;
          // A language whose variant name cannot be formed, or whose file is absent, is passed
          // over without an error. A variant that exists but cannot be copied fails the whole
          // request. Variants are recorded for removal but not added to the option's value.
          if (MakeLanguageVariantName(code, source, from) != 0 || MakeLanguageVariantName(code, copy, to) != 0) continue;
          struct stat st {};
          if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
          if (const int e = CopyFile(from, folder, BaseName(to), variant)) return fail(from, e);
          copies.files.push_back(variant);
        }
      }
      list += copy;
    }
    // words lacks the program name, so its index 2 is index 3 in out.
    out[p.value + 1] = list;
  }
  // Inserted only after all values are replaced, as it moves every later word by one.
  if (!deletes) out.insert(out.begin() + 1, "-d");
  argv = std::move(out);
  // Appended, so one Copies can gather the copies of several calls.
  made.folders.insert(made.folders.end(), copies.folders.begin(), copies.folders.end());
  made.files.insert(made.files.end(), copies.files.begin(), copies.files.end());
  return true;
}

std::string CopyForRequest(const std::string& source, const std::string& tempFolder) {
  const std::string from = korv::path::MapWindowsPath(source);
  const std::string name = BaseName(from);
  if (name.empty()) {
    errno = EINVAL;
    return {};
  }
  std::string dir = korv::path::Join(tempFolder, "DCPXXXXXX");
  if (!::mkdtemp(dir.data())) return {};
  (void)korv::files::AdoptFolder(dir);
  std::string copy;
  // CopyFile has left nothing in the folder, so rmdir can remove it. errno is set after rmdir,
  // which might change it.
  if (const int e = CopyFile(from, dir, name, copy)) {
    ::rmdir(dir.c_str());
    errno = e;
    return {};
  }
  return copy;
}

// Files go first because rmdir takes only empty folders. Results are ignored: a file already
// deleted is no error, and a folder holding anything else stays.
void RemoveCopies(const Copies& made) {
  for (const std::string& f : made.files) ::unlink(f.c_str());
  for (const std::string& d : made.folders) ::rmdir(d.c_str());
}

std::string InstallTempFolder() {
  const std::string inst = korv::reg::InstallPath();
  return inst.empty() ? std::string() : korv::path::Join(inst, "temp");
}

// Codes 2 to 5 share one sentence, and a code without a case gets the general one.
std::string ExitText(int code) {
  switch (code) {
    case 0:
      return "通知の要求を受け付けました。";
    case 1:
      return "通知の要求は受け付けられませんでした（理由はDialcmd.logとdial.logにあります）。";
    case 2:
    case 3:
    case 4:
    case 5:
      return "通知サービスが通知の要求を受け付けませんでした。";
    default:
      return "dialcmdが正常に終了しませんでした。";
  }
}

}  // namespace korv::dialcmdline
