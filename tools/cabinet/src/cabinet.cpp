#include "korvcabinet/cabinet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kobjlib.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korvhelpers/korvhelpers.h"
#include "korvstats/korvlogfile.h"

namespace korv::cabinet {

namespace fs = std::filesystem;
using korv::helpers::CKorvProfile;
using korv::helpers::CKorvRegException;
using korv::helpers::CKorvRegKey;

namespace {

constexpr const char* kInstallKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\0100\\PathName";
constexpr const char* kMotionKey = "SOFTWARE\\Vantora soft\\Korvane\\Kinewatch\\PathName";
constexpr const char* kAgentKey = "SOFTWARE\\Vantora soft\\Korvane\\Consolier\\PathName";
// The buffer that the compression interface hands for a temporary name.
constexpr size_t kMaxFileName = 256;

std::string ReadValue(const char* key, const char* value) {
  try {
    CKorvRegKey k;
    k.Open(key);
    return k.GetString(value);
  } catch (const CKorvRegException&) {
    return {};
  }
}

void Log(CKorvLogFile* log, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Log(CKorvLogFile* log, const char* fmt, ...) {
  if (!log) return;
  va_list ap;
  va_start(ap, fmt);
  log->VPrintf(fmt, ap);
  va_end(ap);
}

}  // namespace

const char* fci_error_name(int code) {
  switch (code) {
    case 0: return "No error";
    case 1: return "Failure opening file to be stored in cabinet";
    case 2: return "Failure reading file to be stored in cabinet";
    case 3: return "Insufficient memory in FCI";
    case 4: return "Could not create a temporary file";
    case 5: return "Unknown compression type";
    case 6: return "Could not create cabinet file";
    case 7: return "Client requested abort";
    case 8: return "Failure compressing data";
    default: return "Unknown error";
  }
}

const char* fdi_error_name(int code) {
  switch (code) {
    case 0: return "No error";
    case 1: return "Cabinet not found";
    case 2: return "Not a cabinet";
    case 3: return "Unknown cabinet version";
    case 4: return "Corrupt cabinet";
    case 5: return "Memory allocation failed";
    case 6: return "Unknown compression type";
    case 7: return "Failure decompressing data";
    case 8: return "Failure writing to target file";
    case 9: return "Cabinets in set have different RESERVE sizes";
    case 10: return "Cabinet returned on fdintNEXT_CABINET is incorrect";
    case 11: return "User aborted";
    default: return "Unknown error";
  }
}

void set_cab_parameters(CabParameters* p, const std::string& cabName, const std::string& cabPath) {
  *p = CabParameters{};
  p->maxSize = kMaxCabinetSize;
  p->folderThreshold = kFolderThreshold;
  p->cabinetNumber = 1;
  p->diskNumber = 0;
  p->failOnIncompressible = false;
  p->setId = kSetId;
  p->diskName = kDiskName;
  p->cabName = cabName;
  p->cabPath = cabPath;
}

uint16_t DosDate(const std::tm& t) {
  const int year = t.tm_year + 1900 < 1980 ? 0 : t.tm_year + 1900 - 1980;
  return static_cast<uint16_t>((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}
uint16_t DosTime(const std::tm& t) {
  return static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

bool get_temp_file(std::string* out, size_t size, TempVariant variant, CKorvLogFile* log) {
  static const char* tag = "get_temp_file";
  std::string root;
  if (variant == TempVariant::CabTool) {
    root = ReadValue(kInstallKey, "PATH00");
    if (root.empty()) root = ReadValue(kMotionKey, "InstallPath");
    if (root.empty()) root = ReadValue(kAgentKey, "InstallPath");
  } else {
    CKorvRegKey k;
    try {
      k.Open(kInstallKey);
    } catch (const CKorvRegException& e) {
      Log(log, "[%s] Fail in Open Regkey. Code[%ld], Key[%s]", tag, e.m_lRegError, kInstallKey);
      return false;
    }
    try {
      root = k.GetString("PATH00");
    } catch (const CKorvRegException& e) {
      Log(log, "[%s] Fail in Get Install Path. Code[%ld], Value[%s\\%s]", tag, e.m_lRegError, kInstallKey,
          "PATH00");
      return false;
    }
  }
  KorvHandle mutex = KorvXPCreateMutex(nullptr, 0, kTempMutex);
  if (!mutex) {
    Log(log, "[%s] Fail in Create Lock Mutex. Code[%u], Mutex[%s]", tag, KorvGetLastError(), kTempMutex);
    return false;
  }
  const uint32_t w = KorvWaitForSingleObject(mutex, KORV_INFINITE);
  if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) {
    Log(log, "[%s] Fail in WaitForSingleObject(). Code[%u]", tag, KorvGetLastError());
    KorvCloseHandle(mutex);
    return false;
  }
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm lt{};
  localtime_r(&secs, &lt);
  CKorvProfile counter(korv::path::Join(korv::path::Join(root, "program"), "korvane.ini"));
  long n = counter.GetInt("FCI_TempFile_Counter", "FileSequenceNo", 0);
  if (n < 0 || n > 99999) n = 0;
  const std::string folder = korv::path::Join(korv::path::Join(root, "temp"), "CABTEMP");
  // Both programs make the folder: a fresh installation has none yet.
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 && korv::files::MkDir(folder) != 0 && errno != EEXIST) {
    Log(log, "[%s] Fail in CreateDirectory(%s). Code[%d]", tag, folder.c_str(), errno);
    KorvReleaseMutex(mutex);
    KorvCloseHandle(mutex);
    return false;
  }
  std::string name;
  for (;;) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "TMPFCI_%04d%02d%02d%02d%02d%02d%03d_%05ld.tmp", lt.tm_year + 1900,
                  lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, ms, n);
    name = korv::path::Join(folder, buf);
    ++n;
    if (::lstat(name.c_str(), &st) != 0) break;
    if (n > 99999) n = 0;
  }
  counter.WriteString("FCI_TempFile_Counter", "FileSequenceNo", std::to_string(n > 99999 ? 0 : n));
  KorvReleaseMutex(mutex);
  KorvCloseHandle(mutex);
  if (name.size() >= size) {
    Log(log, "[%s] File Name Buffer Size Small. Size = %zu File[%s]", tag, size, name.c_str());
    return false;
  }
  *out = name;
  Log(log, "[%s] Create Temp File. [%s]", tag, name.c_str());
  return true;
}

int get_open_info(const std::string& path, OpenInfo* info, CKorvLogFile* log) {
  static const char* pre = "get_open_info : ";
  const int probe = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (probe < 0) {
    Log(log, "%sCreate File Error(%d) File[%s]", pre, errno, path.c_str());
    return -1;
  }
  struct stat st{};
  if (::fstat(probe, &st) != 0) {
    Log(log, "%sGetFileInformationByHandle Error(%d) File[%s]", pre, errno, path.c_str());
    ::close(probe);
    return -1;
  }
  localtime_r(&st.st_mtime, &info->local);
  info->dosDate = DosDate(info->local);
  info->dosTime = DosTime(info->local);
  // Read-only is a file nobody may write; every stored file carries archive.
  info->attributes = ((st.st_mode & 0222) ? kAttrArchive : (kAttrReadOnly | kAttrArchive)) & kAttrMask;
  ::close(probe);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Log(log, "%sFile Open Error(%d) File[%s]", pre, errno, path.c_str());
    return -1;
  }
  return fd;
}

int fci_progress(unsigned kind, uint32_t v1, uint32_t v2, ProgressTotals* totals) {
  if (kind == 0) {
    totals->compressed += v1;
    totals->uncompressed += v2;
    std::printf("Compressing: %9lu -> %9lu             \r", static_cast<unsigned long>(totals->uncompressed),
                static_cast<unsigned long>(totals->compressed));
  } else if (kind == 1) {
    while (v1 > 10000000) {
      v1 >>= 3;
      v2 >>= 3;
    }
    const uint32_t pct = v2 == 0 ? 0 : v1 * 100 / v2;
    std::printf("Copying folder to cabinet: %u%%      \r", pct);
  }
  std::fflush(stdout);
  return 0;
}

Compressor::Compressor(const CabParameters& params, TempVariant variant, CKorvLogFile* log,
                       ProgressTotals* totals)
    : params_(params), variant_(variant), log_(log), totals_(totals) {}

bool Compressor::Create() {
  if (!get_temp_file(&temp_, kMaxFileName, variant_, log_)) {
    error_ = FCIERR_TEMP_FILE;
    return false;
  }
  return true;
}

bool Compressor::AddFile(const std::string& source, const std::string& storedName) {
  OpenInfo info;
  const int fd = get_open_info(source, &info, log_);
  if (fd < 0) {
    error_ = FCIERR_OPEN_SRC;
    return false;
  }
  ::close(fd);
  std::string why;
  if (!writer_.Add(source, storedName, &info.local, info.attributes, &why)) {
    error_ = FCIERR_READ_SRC;
    return false;
  }
  struct stat st{};
  ::stat(source.c_str(), &st);
  Log(log_, "placed file '%s' (size %" PRId64 ") on cabinet '%s'", storedName.c_str(),
      static_cast<int64_t>(st.st_size), params_.cabName.c_str());
  return true;
}

namespace {

// Moves the finished file onto target; across file systems through a copy
// beside the target, so the target only ever appears complete.
bool MoveOnto(const std::string& tmp, const std::string& target) {
  if (::rename(tmp.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  std::string part = target + ".partXXXXXX";
  std::vector<char> buf(part.begin(), part.end());
  buf.push_back('\0');
  const int out = ::mkstemp(buf.data());
  if (out < 0) return false;
  const int in = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0;
  char block[1 << 16];
  while (ok) {
    const ssize_t n = ::read(in, block, sizeof block);
    if (n == 0) break;
    if (n < 0 || ::write(out, block, static_cast<size_t>(n)) != n) ok = false;
  }
  if (in >= 0) ::close(in);
  ok = ::fsync(out) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  if (ok) ok = ::rename(buf.data(), target.c_str()) == 0;
  if (!ok) ::unlink(buf.data());
  else ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

bool Compressor::Flush() {
  if (writer_.Count() == 0) {
    // Nothing matched: no cabinet to make.
    Log(log_, "No File To Compress. [%s%s]", params_.cabPath.c_str(), params_.cabName.c_str());
    error_ = FCIERR_OPEN_SRC;
    return false;
  }
  const std::string tmp = temp_;
  if (tmp.empty()) {
    error_ = FCIERR_TEMP_FILE;
    return false;
  }
  std::string why;
  const bool written = writer_.Write(
      tmp,
      [this](const korv::cab::Entry& e, uint64_t out) {
        const uint32_t before = totals_->compressed;
        const uint32_t outNow = static_cast<uint32_t>(out);
        fci_progress(0, outNow > before ? outNow - before : 0, e.size, totals_);
      },
      &why);
  if (!written) {
    Log(log_, "Cabinet Write Error. [%s] %s", tmp.c_str(), why.c_str());
    ::unlink(tmp.c_str());
    error_ = FCIERR_CAB_FILE;
    return false;
  }
  struct stat st{};
  if (::stat(tmp.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) > params_.maxSize) {
    // One cabinet only: a set that would need a second one is refused.
    Log(log_, "Cabinet larger than %" PRIu64 " bytes. [%s]", params_.maxSize, tmp.c_str());
    ::unlink(tmp.c_str());
    error_ = FCIERR_CAB_FILE;
    return false;
  }
  fci_progress(1, static_cast<uint32_t>(st.st_size), static_cast<uint32_t>(st.st_size), totals_);
  std::printf("\n");
  // A name the format cannot hold was stored shortened: said here, the whole
  // name kept in the cabinet's list of long names.
  for (const auto& [shortName, whole] : writer_.Shortened()) {
    Log(log_, "Stored Name Shortened. [%s] -> [%s] (%s)", whole.c_str(), shortName.c_str(), korv::cab::kLongNames);
    std::printf("stored name shortened: %s -> %s\n", whole.c_str(), shortName.c_str());
  }
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || !korv::cab::SetSetId(tmp, params_.setId) ||
      !MoveOnto(tmp, params_.cabPath + params_.cabName)) {
    ::unlink(tmp.c_str());
    error_ = FCIERR_CAB_FILE;
    return false;
  }
  return true;
}

bool IsSafeStoredName(const std::string& name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find_first_of("\\/", start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part)
      if (c < 0x20) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

namespace {

struct Staging {
  std::string dir;
  ~Staging() {
    if (!dir.empty()) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
};

std::string Slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace

int Decompress_CabFile(const std::string& cabinet, std::string dest, const std::string& listPath,
                       CKorvLogFile* log) {
  Log(log, "Decompress_CabFile, %s -> %s ", cabinet.c_str(), dest.c_str());
  auto fail = [&](int err) {
    Log(log, "Decompress_CabFile()=FAILED[%d]", err);
    return -1;
  };
  if (dest.empty() || (dest.back() != '/' && dest.back() != '\\')) dest += '/';
  const int in = ::open(cabinet.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    const int e = errno;
    std::printf("Unable to open '%s' for input\n", cabinet.c_str());
    return fail(e);
  }
  ::close(in);
  korv::cab::Info info;
  if (!korv::cab::ReadInfo(cabinet, &info)) {
    std::printf("FDIIsCabinet() failed: '%s' is not a cabinet\n", cabinet.c_str());
    return fail(EINVAL);
  }
  std::printf("Information on cabinet file '%s'\n", cabinet.c_str());
  std::printf("   Total length of cabinet file : %u\n", info.length);
  std::printf("   Number of folders in cabinet : %u\n", info.folders);
  std::printf("   Number of files in cabinet   : %u\n", info.files);
  std::printf("   Cabinet set ID               : %u\n", info.setId);
  std::printf("   Cabinet number in set        : %u\n", info.index);
  std::printf("   RESERVE area in cabinet?     : %s\n", info.reserve ? "yes" : "no");
  std::printf("   Chained to prev cabinet?     : %s\n", info.hasPrev ? "yes" : "no");
  std::printf("   Chained to next cabinet?     : %s\n\n", info.hasNext ? "yes" : "no");
  const size_t cut = cabinet.find_last_of('/');
  const std::string cabName = cut == std::string::npos ? cabinet : cabinet.substr(cut + 1);
  const std::string cabDir = cut == std::string::npos ? std::string() : cabinet.substr(0, cut + 1);

  korv::cab::Reader reader;
  std::string why;
  if (!reader.Load(cabinet, &why)) {
    std::printf("FDICopy() failed: code %d [%s]\n", FDIERROR_CORRUPT_CABINET,
                fdi_error_name(FDIERROR_CORRUPT_CABINET));
    return fail(EINVAL);
  }
  // Every name is checked before anything is written.
  for (const auto& e : reader.Entries()) {
    if (!IsSafeStoredName(e.name)) {
      std::printf("FDICopy() failed: code %d [%s] unsafe name '%s'\n", FDIERROR_TARGET_FILE,
                  fdi_error_name(FDIERROR_TARGET_FILE), e.name.c_str());
      return fail(EINVAL);
    }
  }
  // The target and the list lie in the installation: its rule of modes.
  (void)korv::files::MakeFolder(dest);
  FILE* list = korv::files::OpenStream(listPath, korv::files::Kind::File, "wb");
  if (!list) {
    const int e = errno;
    std::printf("Decompress List Open Error(%d). File[%s]", e, listPath.c_str());
    return fail(e);
  }
  std::printf("fdintCABINET_INFO\n  next cabinet     = %s\n  next disk        = %s\n  cabinet path     = %s\n"
              "  cabinet set ID   = %d\n  cabinet # in set = %d (zero based)\n\n",
              "", "", cabDir.c_str(), info.setId, info.index);
  (void)cabName;
  // Unpacked first into a private folder of flat names, then each file is
  // moved to its place beneath dest: no link or existing file is followed
  // or replaced.
  Staging staging;
  {
    std::string tmpl = dest + ".cabx-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
      const int e = errno;
      std::fclose(list);
      std::printf("FDICopy() failed: code %d [%s]\n", FDIERROR_TARGET_FILE, fdi_error_name(FDIERROR_TARGET_FILE));
      return fail(e);
    }
    staging.dir = buf.data();
  }
  if (!reader.Extract(staging.dir, [](const korv::cab::Entry&, size_t i) { return std::to_string(i); }, &why)) {
    std::fclose(list);
    std::printf("FDICopy() failed: code %d [%s]\n", FDIERROR_MDI_FAIL, fdi_error_name(FDIERROR_MDI_FAIL));
    return fail(EIO);
  }
  const int stageFd = ::open(staging.dir.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  bool ok = stageFd >= 0;
  int err = ok ? 0 : errno;
  const auto& entries = reader.Entries();
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    const auto& e = entries[i];
    std::printf("fdintCOPY_FILE\n  file name in cabinet = %s\n  uncompressed file size = %d\n\n", e.name.c_str(),
                static_cast<int>(e.size));
    const std::string rel = Slashes(e.name);
    const size_t slash = rel.find_last_of('/');
    const std::string dirRel = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (!dirRel.empty() && (err = korv::path::MakeDirsBeneath(dest, dirRel)) != 0) {
      ok = false;
      break;
    }
    const int dirFd = korv::path::OpenBeneath(dest, dirRel, O_DIRECTORY | O_RDONLY);
    if (dirFd < 0) {
      err = errno;
      ok = false;
      break;
    }
    const std::string from = std::to_string(i);
    if (::renameat2(stageFd, from.c_str(), dirFd, leaf.c_str(), RENAME_NOREPLACE) != 0) {
      err = errno;
      ::close(dirFd);
      ok = false;
      break;
    }
    std::printf("fdintCLOSE_FILE_INFO\n   file name in cabinet = %s\n\n", e.name.c_str());
    if (e.hasTime) {
      std::tm t = e.local;
      t.tm_isdst = -1;
      struct timespec ts[2];
      ts[0].tv_nsec = UTIME_OMIT;
      ts[0].tv_sec = 0;
      ts[1].tv_sec = std::mktime(&t);
      ts[1].tv_nsec = 0;
      ::utimensat(dirFd, leaf.c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }
    (void)korv::files::SettleAt(dirFd, leaf.c_str(), korv::files::Kind::File);
    if (e.attributes & kAttrReadOnly) (void)::fchmodat(dirFd, leaf.c_str(), korv::files::kFileMode & ~0222, 0);
    ::close(dirFd);
    std::fprintf(list, "attachment; filename=\"%s%s\"\r\n", dest.c_str(), rel.c_str());
  }
  if (stageFd >= 0) ::close(stageFd);
  if (std::fclose(list) != 0 && ok) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    std::printf("FDICopy() failed: code %d [%s]\n", FDIERROR_TARGET_FILE, fdi_error_name(FDIERROR_TARGET_FILE));
    return fail(err);
  }
  Log(log, "Decompress_CabFile()=SUCCESS");
  return 0;
}

}  // namespace korv::cabinet
