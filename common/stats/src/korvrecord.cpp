#include "korvstats/korvrecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/sync.h"

namespace korv::stats {

std::string JoinQuotedField(std::string_view field, int) {
  if (field.find_first_of(", \"\r\n") == std::string_view::npos) return std::string(field);
  return CsvQuoted(field);
}

CKorvRecord::CKorvRecord(std::string kind, std::string subFolder, FieldRule rule)
    : m_strKind(std::move(kind)), subFolder_(std::move(subFolder)), rule_(rule ? std::move(rule) : JoinQuotedField) {
  LoadSettings();
}

CKorvRecord::~CKorvRecord() { Close(); }

void CKorvRecord::Fail(const char* step, int code) {
  m_strLastErrorStep = step;
  m_nLastErrorCode = code;
}

void CKorvRecord::LoadSettings() {
  m_bLoaded = true;
  RecordSettings s = ReadRecordSettingsFromRegistry(m_strKind);
  m_nCycleType = s.CycleType;
  if (m_nCycleType == 0) return;
  m_strFolder = s.FolderPath.empty() ? std::string() : path::MapWindowsPath(s.FolderPath);
  if (m_strFolder.empty()) {
    const std::string inst = reg::InstallPath();
    m_strFolder = inst.empty() ? std::string() : path::Join(inst, "Record");
  }
  m_strPrefix = s.PrefixName;
  m_strExtension = s.FileExtention;
  m_strHeader = s.HeaderLine;
  m_nNumberType = s.NumberType;
  m_nSplitFolder = s.SplitFolder;
  if (m_nSplitFolder != 0 && !subFolder_.empty() && !m_strFolder.empty())
    m_strFolder = path::Join(m_strFolder, subFolder_);
}

bool CKorvRecord::MakeFolder(const std::string& p) {
  std::string folder = p;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) {
    Fail("CreateDirectory", ENOENT);
    return false;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    Fail("CreateDirectory", ENOTDIR);
    return false;
  }
  const size_t slash = folder.rfind('/');
  // The walk stops at the root or at a relative name's first part.
  if (slash != std::string::npos && slash > 0 && !MakeFolder(folder.substr(0, slash))) return false;
  if (::mkdir(folder.c_str(), 0770) != 0 && errno != EEXIST) {
    Fail("CreateDirectory", errno);
    return false;
  }
  return true;
}

bool CKorvRecord::Open() {
  if (!m_bLoaded) LoadSettings();
  if (m_nCycleType == 0) return true;
  if (fd_ >= 0) return true;
  if (!mutex_) {
    if (subFolder_.find_first_of("/\\") != std::string::npos) {
      Fail("CreateDirectory", EINVAL);
      return false;
    }
    errno = 0;
    auto m = NamedMutex::Create(std::string(kRecordMutexPrefix) + m_strKind, false);
    if (!m) {
      Fail("CreateMutex", errno ? errno : EINVAL);
      return false;
    }
    const WaitResult w = m->Lock(kInfinite);
    if (w != WaitResult::Signaled && w != WaitResult::Abandoned) {
      Fail("WaitForSingleObject", errno ? errno : EIO);
      return false;
    }
    mutex_ = std::move(m);
  }
  if (!MakeFolder(m_strFolder)) {
    Close();
    return false;
  }
  const std::time_t now = m_clock ? m_clock() : std::time(nullptr);
  localtime_r(&now, &openTime_);
  const std::string name = m_strPrefix + RecordDateText(m_nCycleType, openTime_) + "." + m_strExtension;
  if (!path::IsSafeFileName(name)) {
    Fail("CStdioFile::Open", EINVAL);
    Close();
    return false;
  }
  const std::string file = path::Join(m_strFolder, name);
  bool created = false;
  fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0 && errno == ENOENT) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
    created = fd_ >= 0;
  }
  if (fd_ < 0) {
    Fail("CStdioFile::Open", errno);
    Close();
    return false;
  }
  std::string header = m_strHeader;
  for (char& c : header)
    if (c == '\r' || c == '\n') c = ' ';
  if (created && !WriteText(header)) {
    Close();
    return false;
  }
  return true;
}

void CKorvRecord::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (mutex_) mutex_->Unlock();
  mutex_.reset();
}

bool CKorvRecord::WriteText(std::string_view line) {
  std::string bytes = codec::Utf8ToCp932(line) + "\r\n";
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail("Write", errno ? errno : EIO);
      errno = m_nLastErrorCode;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool CKorvRecord::WriteLine() {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d,%02d:%02d:%02d", openTime_.tm_year + 1900,
                openTime_.tm_mon + 1, openTime_.tm_mday, openTime_.tm_hour, openTime_.tm_min, openTime_.tm_sec);
  std::string line = stamp;
  for (const auto& f : *this) line += "," + rule_(f, m_nNumberType);
  return WriteText(line);
}

bool CKorvRecord::WriteRecord() {
  if (!m_bLoaded) LoadSettings();
  if (m_nCycleType == 0) return true;
  const bool opened = fd_ < 0;
  if (opened && !Open()) return false;
  const bool ok = WriteLine();
  if (opened) Close();
  return ok;
}

}  // namespace korv::stats
