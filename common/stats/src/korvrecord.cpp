/*
 * Turns the strings held in a record object into dated CSV lines and appends them to the file of
 * the current period, under a mutex named after the kind. Open takes the mutex, fixes the time in
 * opened_ and picks the file; Line and Stamp print that same time, and Append hands the bytes to
 * AppendRecordText. Close gives the mutex back but keeps the descriptor, which the next Open takes
 * up again if the path still leads to that file. The Keep methods gather lines in kept_, and
 * WriteKept sends them in one append.
 */
#include "korv/filemode.h"
#include "korvstats/korvrecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korvhelpers/korvhelpers.h"

namespace {

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

// A blank also calls for quotes here, unlike in CsvField: a b becomes "a b", while ab stays as it
// is.
std::string korv::stats::MonitorRecordField(std::string_view field) {
  if (field.find_first_of(", \"\r\n") == std::string_view::npos) return std::string(field);
  return CsvQuoted(field);
}

CKorvRecord::CKorvRecord(std::string kind, std::string subFolder, korv::stats::RecordFieldRule rule)
    : kind_(std::move(kind)), subFolder_(std::move(subFolder)), rule_(std::move(rule)) {
  LoadSettings();
}

CKorvRecord::~CKorvRecord() {
  Close();
  // Close has just moved an open descriptor from fd_ to keptFd_, so this one close covers both; it
  // has to come after Close.
  if (keptFd_ >= 0) ::close(keptFd_);
}

// Starts again from the stored settings, so a second SetDriveName does not pile a second drive
// onto PrefixName.
void CKorvRecord::LoadSettings() {
  settings_ = korv::stats::ReadRecordSettingsFromRegistry(kind_);
  std::string folder = settings_.FolderPath;
  if (folder.empty()) {
    const std::string install = korv::reg::InstallPath();
    folder = install.empty() ? std::string() : korv::path::Join(install, "Record");
  } else {
    folder = korv::path::MapWindowsPath(folder);
  }
  // The sub-folder is one plain name inside the record folder.
  if (settings_.SplitFolder && !subFolder_.empty() && korv::path::IsSafeFileName(subFolder_))
    folder = korv::path::Join(folder, subFolder_);
  folder_ = folder;
  if (driveNaming_) {
    std::unique_ptr<korv::reg::Key> key;
    uint32_t separation = 0;
    if (korv::reg::Key::Open(korv::stats::RecordKeyPath(kind_), key) != korv::reg::Status::Ok ||
        key->GetDword("DriveSeparation", separation) != korv::reg::Status::Ok) {
      // Without a readable DriveSeparation the kind counts as switched off: Open and WriteRecord
      // then return 1 and write nothing.
      settings_.CycleType = 0;
    } else if (separation == 1) {
      // Prefix P and drive a/b give P_a_b_, and the date follows; a slash left in would split the
      // file name into folders.
      std::string drive = drive_;
      for (char& c : drive)
        if (c == '/') c = '_';
      settings_.PrefixName += "_" + drive + "_";
    } else {
      settings_.PrefixName += "_";
    }
  }
  loaded_ = true;
}

void CKorvRecord::SetDriveName(const std::string& drive) {
  driveNaming_ = true;
  drive_ = drive;
  LoadSettings();
}

void CKorvRecord::AddField(const std::string& text) {
  if (!loaded_) LoadSettings();
  push_back(settings_.NumberType == 1 && !rule_ ? "'" + text : text);
}

int CKorvRecord::Fail(const char* step, int err) {
  failedStep_ = step;
  failedError_ = err;
  return 0;
}

int CKorvRecord::Open() {
  if (!loaded_) LoadSettings();
  if (settings_.CycleType == 0) return 1;
  if (fd_ >= 0) return 1;
  if (!mutex_) {
    errno = 0;
    mutex_ = korv::NamedMutex::Create(std::string(korv::stats::kRecordMutexPrefix) + kind_, false);
    if (!mutex_) return Fail("CreateMutex", errno);
  }
  if (!mutexHeld_) {
    const korv::WaitResult w = mutex_->Lock(korv::kInfinite);
    if (w != korv::WaitResult::Signaled && w != korv::WaitResult::Abandoned)
      return Fail("WaitForSingleObject", errno);
    mutexHeld_ = true;
  }
  if (folder_.empty()) return Fail("CreateDirectory", ENOENT);
  // Read after the wait for the mutex, so a long wait puts neither an old time in the line nor the
  // line in the file of a past day.
  const std::time_t now = clock_ ? clock_() : std::time(nullptr);
  localtime_r(&now, &opened_);
  korv::stats::RecordSettings s = settings_;
  s.FolderPath = folder_;
  const auto file = korv::stats::RecordFilePath(s, opened_);
  if (!file) return Fail("CStdioFile::Open", EINVAL);
  if (keptFd_ >= 0) {
    // The file of the last time, while its name still leads to it.
    struct stat named {};
    // The path changes with the date, and the inode changes when another writer replaces the file;
    // in both cases the kept descriptor would write to the old file.
    if (keptPath_ == *file && ::stat(file->c_str(), &named) == 0 && named.st_dev == keptDev_ &&
        named.st_ino == keptIno_) {
      fd_ = keptFd_;
      keptFd_ = -1;
      openPath_ = *file;
      return 1;
    }
    ::close(keptFd_);
    keptFd_ = -1;
  }
  if (!korv::files::MakeFolder(folder_)) return Fail("CreateDirectory", errno);
  int fd = korv::stats::OpenRecordFile(*file);
  if (fd < 0) return Fail("CStdioFile::Open", errno);
  // A new file gets its header at once (nothing else when it has one).
  if (!korv::stats::AppendRecordText(fd, *file, {}, Header())) {
    // Saved before close, which may set errno anew. The append can also have left fd at -1.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return Fail("CStdioFile::Open", err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail("CStdioFile::Open", err);
  }
  keptDev_ = st.st_dev;
  keptIno_ = st.st_ino;
  fd_ = fd;
  openPath_ = *file;
  return 1;
}

// With a rule, the rule decides the quoting of the fields; without one, CR and LF turn into blanks
// and the token array does the join.
std::string CKorvRecord::Line() const {
  char date[32], time[32];
  std::snprintf(date, sizeof date, "%04d/%02d/%02d", opened_.tm_year + 1900, opened_.tm_mon + 1, opened_.tm_mday);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", opened_.tm_hour, opened_.tm_min, opened_.tm_sec);
  if (rule_) {
    std::string line = std::string(date) + "," + time;
    for (const auto& f : *this) line += "," + rule_(f);
    return line;
  }
  korv::helpers::CKorvTokenArray items;
  items.push_back(date);
  items.push_back(time);
  for (const auto& f : *this) items.push_back(OneLine(f));
  return items.Join(',');
}

std::string CKorvRecord::Header() const { return OneLine(settings_.HeaderLine) + "\r\n"; }

int CKorvRecord::Append(const korv::stats::RecordText& text) {
  if (fd_ < 0) return Fail("CStdioFile::Open", EBADF);
  const int was = fd_;
  // One write: appends of other writers never land inside the line.
  const bool ok = korv::stats::AppendRecordText(fd_, openPath_, text, Header());
  const int err = errno;
  if (fd_ != was && fd_ >= 0) {
    // Turned into the UTF-8 form: the file of the name is a new one.
    struct stat st {};
    if (::fstat(fd_, &st) == 0) keptDev_ = st.st_dev, keptIno_ = st.st_ino;
  }
  if (!ok) {
    if (fd_ < 0) openPath_.clear();
    return Fail("CStdioFile::Write", err);
  }
  return 1;
}

int CKorvRecord::WriteLine() { return Append(korv::stats::RecordText(Line() + "\r\n")); }

void CKorvRecord::KeepLine() { kept_.Append(korv::stats::RecordText(Line() + "\r\n")); }

// Formats the time once and reuses the text until opened_ differs; the closing comma lets the
// fields follow directly.
const std::string& CKorvRecord::Stamp() {
  if (stamp_.empty() || stampOf_.tm_sec != opened_.tm_sec || stampOf_.tm_min != opened_.tm_min ||
      stampOf_.tm_hour != opened_.tm_hour || stampOf_.tm_mday != opened_.tm_mday ||
      stampOf_.tm_mon != opened_.tm_mon || stampOf_.tm_year != opened_.tm_year) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d,%02d:%02d:%02d,", opened_.tm_year + 1900, opened_.tm_mon + 1,
                  opened_.tm_mday, opened_.tm_hour, opened_.tm_min, opened_.tm_sec);
    stamp_ = stamp;
    stampOf_ = opened_;
  }
  return stamp_;
}

// The fields must come as finished CSV text: neither rule_ nor OneLine is applied.
void CKorvRecord::KeepFormatted(std::string_view fields) {
  kept_.Append(korv::stats::RecordText(Stamp() + std::string(fields) + "\r\n"));
}

korv::stats::RecordPiece korv::stats::MakeRecordPiece(std::string utf8) {
  RecordPiece p;
  utf8 = korv::codec::TextFileToUtf8(utf8);
  p.fitsCp932 = korv::codec::ExactToCp932(utf8, p.bytes);
  if (!p.fitsCp932) p.bytes = std::move(utf8);
  return p;
}

// Nothing is put between head and tail, so a comma between their fields must be part of a piece.
void CKorvRecord::KeepStored(const korv::stats::RecordPiece& head, const korv::stats::RecordPiece& tail) {
  // The record's form is the whole record's: CP932 only when both parts are.
  kept_.Append(Stamp(), true);
  kept_.Append(head.bytes, head.fitsCp932);
  kept_.Append(tail.bytes, tail.fitsCp932);
  kept_.Append("\r\n", true);
}

int CKorvRecord::WriteKept() {
  korv::stats::RecordText lines;
  std::swap(lines, kept_);
  if (lines.empty()) return 1;
  return Append(lines);
}

int CKorvRecord::WriteRecord() {
  if (!loaded_) LoadSettings();
  if (settings_.CycleType == 0) return 1;
  // Inside a caller's own Open and Close the file stays open and the records share one time;
  // otherwise the call opens and closes by itself.
  const bool wasOpen = fd_ >= 0;
  if (!wasOpen && !Open()) return 0;
  const int r = WriteLine();
  if (!wasOpen) Close();
  return r;
}

void CKorvRecord::Close() {
  // No kept descriptor is lost here: Open has set keptFd_ to -1 by the time fd_ is valid.
  if (fd_ >= 0) {
    keptFd_ = fd_;
    keptPath_ = openPath_;
  }
  fd_ = -1;
  openPath_.clear();
  if (mutex_ && mutexHeld_) mutex_->Unlock();
  mutexHeld_ = false;
}
