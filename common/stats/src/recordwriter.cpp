/*
 * Formats an array of fields as one CSV line and appends it to a dated file, which is kept in one
 * text form, CP932 or UTF-8 with a mark. Korv_Add_Record runs the whole path: settings, the mutex
 * of the kind, the line layout of the kind, the file path, the append, the unlock.
 * Write_Record_File does the same without the mutex. RecordText carries bytes together with their
 * form; AppendRecordText compares that form with the file's, under a lock on the file itself, and
 * rewrites the file as UTF-8 when the two cannot be joined.
 */
#include "korv/filemode.h"
#include "korvstats/recordwriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "regreadlib.h"

namespace korv::stats {

namespace {

constexpr const char* kLockFn = "Lock_Record_File";
constexpr const char* kWriteFn = "Write_Record_File";

// These kinds get the 14-field layout of WriteNotifyLine; the match is exact, so another spelling
// falls through to a later layout.
constexpr std::string_view kNotifyKinds[] = {
    "notify_Total", "notify_Tel",     "notify_Pager", "notify_Mail",
    "notify_Fax",   "notify_Agent",   "notify_Web",   "notify_Command",
    "notify_Board", "notify_Desktop", "notify_Signal", "notify_SipIM",
};

// A kind names a mutex and a registry key: keep it to a plain word.
bool KindUsable(std::string_view kind) {
  if (kind.empty() || kind.size() > 64) return false;
  // Read as unsigned so that the bytes of non-ASCII UTF-8 text, 0x80 and up, do not compare as
  // negative and get refused as control characters.
  for (unsigned char c : kind) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

std::string RegString(const reg::Key& key, std::string_view name, std::string_view def, size_t maxBytes) {
  std::string v;
  if (key.GetString(name, v) != reg::Status::Ok) v = std::string(def);
  return codec::HeadForCp932(v, maxBytes);
}

// Takes a DWORD first, then a string: "2" gives 2, and text without digits gives 0, not def.
int RegInt(const reg::Key& key, std::string_view name, int def) {
  uint32_t d = 0;
  if (key.GetDword(name, d) == reg::Status::Ok) return static_cast<int>(d);
  std::string s;
  if (key.GetString(name, s) == reg::Status::Ok) return static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
  return def;
}

// A header line stays one line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string RecordSection(std::string_view kind) {
  return "ROOT\\Setting\\Record\\" + std::string(kind);
}

std::string RecordKeyPath(std::string_view kind) {
  return std::string(reg::kProductRoot) + "\\Setting\\Record\\" + std::string(kind);
}

RecordSettings ReadRecordSettingsFromIni(const std::string& iniFile, std::string_view kind) {
  RecordSettings s;
  // An empty path, as ServiceIniPath returns on failure, gives the default settings.
  if (iniFile.empty()) return s;
  const std::string sec = RecordSection(kind);
  s.CycleType = profile::ReadInt(iniFile, sec, "CycleType", 0);
  if (s.CycleType == 0) return s;
  auto text = [&](std::string_view key, std::string_view def, size_t limit) {
    return profile::GetString(iniFile, std::string_view(sec), key, def, static_cast<uint32_t>(limit + 1)).text;
  };
  s.FolderPath = text("FolderPath", "", kRecordPathMax);
  s.PrefixName = text("PrefixName", "", kRecordPathMax);
  s.FileExtention = text("FileExtention", "csv", kRecordExtensionMax);
  s.HeaderLine = text("HeaderLine", "", kRecordHeaderMax);
  s.NumberType = profile::ReadInt(iniFile, sec, "NumberType", 0);
  s.SplitFolder = profile::ReadInt(iniFile, sec, "SplitFolder", 0);
  return s;
}

RecordSettings ReadRecordSettingsFromRegistry(std::string_view kind) {
  RecordSettings s;
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(RecordKeyPath(kind), key) != reg::Status::Ok) return s;
  s.CycleType = RegInt(*key, "CycleType", 0);
  if (s.CycleType == 0) return s;
  s.FolderPath = RegString(*key, "FolderPath", "", kRecordPathMax);
  s.PrefixName = RegString(*key, "PrefixName", "", kRecordPathMax);
  s.FileExtention = RegString(*key, "FileExtention", "csv", kRecordExtensionMax);
  s.HeaderLine = RegString(*key, "HeaderLine", "", kRecordHeaderMax);
  s.NumberType = RegInt(*key, "NumberType", 0);
  s.SplitFolder = RegInt(*key, "SplitFolder", 0);
  return s;
}

std::string ServiceIniPath() {
  char buf[4096];
  if (!KORGetServiceIniPathName(buf, sizeof buf)) return {};
  return buf;
}

bool IsNumericString(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsNotifyRecordKind(std::string_view kind) {
  for (auto k : kNotifyKinds) {
    if (k == kind) return true;
  }
  return false;
}

// 5 March 2024 gives 202403 for type 2, 2024 for type 3 and 20240305 for other types, unknown ones
// included.
std::string RecordDateText(int cycleType, const std::tm& t) {
  char buf[32];
  const int y = t.tm_year + 1900, m = t.tm_mon + 1;
  switch (cycleType) {
    case 2: std::snprintf(buf, sizeof buf, "%04d%02d", y, m); break;
    case 3: std::snprintf(buf, sizeof buf, "%04d", y); break;
    default: std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, t.tm_mday); break;
  }
  return buf;
}

std::optional<std::string> RecordFilePath(const RecordSettings& s, const std::tm& local) {
  // An empty folder would put the files at the top of the file system.
  if (s.FolderPath.empty()) return std::nullopt;
  // Prefix Call_, type 2 and extension csv give Call_202403.csv; the dot is added here, so the
  // extension is stored without it.
  const std::string name = s.PrefixName + RecordDateText(s.CycleType, local) + "." + s.FileExtention;
  if (!path::IsSafeFileName(name)) return std::nullopt;
  std::string folder = path::MapWindowsPath(s.FolderPath);
  std::string full = path::Join(folder, name);
  // The limit counts CP932 bytes, not UTF-8: a common kanji is two bytes in the first and three in
  // the second.
  if (codec::Cp932Size(full) > kRecordPathMax) return std::nullopt;
  return full;
}

std::string RecordStampText(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d,%02d:%02d:%02d,", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// Doubles inner quotes: a"b becomes "a""b", and empty text becomes a bare pair of quotes.
std::string CsvQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  return CsvQuoted(text);
}

RecordText::RecordText(std::string_view utf8) {
  // UTF-8 as it is; bytes of an earlier caller's CP932 read as such.
  std::string text = codec::TextFileToUtf8(utf8);
  // One character outside CP932 puts the whole text in UTF-8, since the form is kept per text and
  // not per character.
  cp932_ = codec::ExactToCp932(text, bytes_);
  if (!cp932_) bytes_ = std::move(text);
}

// Takes the caller's word for the form; bytes and flag have to agree, because Utf8 converts by the
// flag.
RecordText RecordText::Of(std::string bytes, bool cp932) {
  RecordText t;
  t.bytes_ = std::move(bytes);
  t.cp932_ = cp932;
  return t;
}

std::string RecordText::Utf8() const {
  // CP932 bytes made from a text that read back exactly: read back the same.
  return cp932_ ? codec::StoredTextToUtf8(bytes_) : bytes_;
}

// The form moves one way, from CP932 to UTF-8: once a UTF-8 part has come in, later CP932 parts
// are converted before they are added.
void RecordText::Append(std::string_view bytes, bool cp932) {
  if (bytes.empty()) return;
  if (cp932_ && cp932) {
    bytes_ += bytes;
    return;
  }
  if (cp932_) {
    // Utf8 looks at cp932_, so it must run before the flag is cleared, or the CP932 bytes would
    // pass as UTF-8.
    bytes_ = Utf8();
    cp932_ = false;
  }
  bytes_ += cp932 ? codec::StoredTextToUtf8(bytes) : std::string(bytes);
}

namespace {

// flock works on the open file, so it also holds back writers that take no mutex, such as callers
// of Write_Record_File.
bool LockFile(int fd, int how) {
  while (::flock(fd, how) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool ReadWhole(int fd, size_t size, std::string& out) {
  out.resize(size);
  if (size != 0 && !korv::files::PReadAll(fd, out.data(), size, 0)) return false;
  return true;
}

// Record by record, each in its own form: the files of an earlier build.
std::string RecordsInTheirForms(std::string_view bytes) {
  std::string out;
  size_t at = 0;
  while (at < bytes.size()) {
    // '"' and LF are never a CP932 trail byte: the record's end is found
    // by bytes in either form.
    size_t end = at;
    bool quoted = false;
    while (end < bytes.size()) {
      const char c = bytes[end++];
      // A doubled quote flips the state twice and leaves it as it was, so an LF inside a quoted
      // field does not end the record.
      if (c == '"') quoted = !quoted;
      else if (c == '\n' && !quoted) break;
    }
    out += codec::StoredTextToUtf8(bytes.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

int OpenRecordFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = korv::files::Create(path, korv::files::Kind::File, O_RDWR | O_APPEND);
    // Another writer made it first.
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  }
  return fd;
}

// fd may come back as another descriptor, or as -1, so the caller must look at it again before
// using or closing it. On failure errno holds the reason.
bool AppendRecordText(int& fd, const std::string& path, const RecordText& text, std::string_view header) {
  struct stat st {};
  // While this writer waits for the lock, another may replace the file; a link count of 0 shows
  // that the descriptor leads to a file without a name, where the line would be lost. The path is
  // then opened again.
  for (int tries = 0;; ++tries) {
    if (fd < 0 && (fd = OpenRecordFile(path)) < 0) return false;
    if (!LockFile(fd, LOCK_EX) || ::fstat(fd, &st) != 0) return false;
    // Replaced by a writer that turned it, or removed: the name leads on.
    if (st.st_nlink != 0 || tries >= 8) break;
    ::close(fd);
    fd = -1;
  }
  bool ok = true;
  int err = 0;
  char head[3] = {};
  // The size is read under the lock, so two writers of a new file do not both find it empty and
  // both write the header.
  const bool empty = st.st_size == 0;
  if (!empty && !korv::files::PReadAll(fd, head, std::min<size_t>(3, static_cast<size_t>(st.st_size)), 0)) {
    ok = false;
    err = errno;
  }
  // A file shorter than the three-byte mark cannot carry it and counts as CP932.
  const bool utf8File = !empty && st.st_size >= 3 && codec::IsUtf8Stored(std::string_view(head, 3));
  if (ok && empty) {
    // Header and text are joined first, so both get one form; with empty text, as from
    // CKorvRecord::Open, the header goes out alone.
    RecordText all(header);
    all.Append(text);
    ok = WriteAll(fd, all.Cp932() ? all.Bytes() : codec::StoredText(all.Bytes()));
  } else if (ok && (utf8File || text.Cp932())) {
    // Empty text leaves an existing file untouched. In a UTF-8 file the text goes in without a
    // mark, as a second one at a line start would look like mixed forms to RecordFileText.
    ok = text.empty() || WriteAll(fd, utf8File ? text.Utf8() : text.Bytes());
  } else if (ok) {
    // A CP932 file and a text CP932 lacks: the whole file in UTF-8 first.
    std::string old;
    // An old CP932 file and a new text in UTF-8 end as one UTF-8 file; the old header comes along,
    // so none is added.
    ok = ReadWhole(fd, static_cast<size_t>(st.st_size), old);
    if (ok) {
      // The text CP932 lacks makes the whole the UTF-8 form.
      err = korv::files::Replace(path, codec::StoredText(RecordFileText(old) + text.Utf8()), korv::files::Kind::File);
      ok = err == 0;
      if (ok) {
        // The old file (still locked) goes; writers waiting on it open the new one.
        const int turned = OpenRecordFile(path);
        err = turned < 0 ? errno : 0;
        ::close(fd);
        // The new file was opened before the old one was closed, so the number differs;
        // CKorvRecord::Append relies on that to notice the change.
        fd = turned;
        errno = err;
        return turned >= 0;
      }
    }
  }
  // Read before the unlock, which can change errno.
  if (!ok && err == 0) err = errno;
  LockFile(fd, LOCK_UN);
  errno = err;
  return ok;
}

std::string RecordFileText(std::string_view bytes) {
  if (codec::IsUtf8Stored(bytes)) {
    const std::string_view body = bytes.substr(codec::kUtf8Bom.size());
    // One form, whole; a record opening with the mark again is of an
    // earlier build (a file whose first record CP932 lacked).
    bool marked = false;
    for (size_t at = body.find(codec::kUtf8Bom); at != std::string_view::npos && !marked;
         at = body.find(codec::kUtf8Bom, at + 1))
      marked = at > 0 && body[at - 1] == '\n';
    // A mark right after an LF, or a body that is not valid UTF-8, means mixed forms; decoding the
    // whole at once could misread some records.
    if (!marked && codec::IsValidUtf8(body)) return codec::StoredTextToUtf8(bytes);
  }
  return RecordsInTheirForms(bytes);
}

// With type 1, 0312 becomes '0312, while 312 and 03-12 stay as they are.
std::string MarkedField(int numberType, std::string_view text) {
  if (numberType == 1 && !text.empty() && text[0] == '0' && IsNumericString(text)) {
    return "'" + std::string(text);
  }
  return std::string(text);
}

bool WriteDialInputLine(std::string& out, int nt, std::span<const std::string> r) {
  // Checked before out is touched, so a refused record leaves the caller's line as it was. Fields
  // past the fifth are left out.
  if (r.size() < 5) return false;
  out += CsvQuoted(r[0]) + ",";
  for (size_t i = 1; i <= 3; ++i) out += CsvField(MarkedField(nt, r[i])) + ",";
  out += CsvField(r[4]) + "\r\n";
  return true;
}

bool WriteCallinLine(std::string& out, int nt, std::span<const std::string> r) {
  if (r.size() < 4) return false;
  out += CsvField(MarkedField(nt, r[0])) + "," + CsvField(MarkedField(nt, r[1])) + "," + CsvQuoted(r[2]) + "," +
         CsvField(r[3]) + "\r\n";
  return true;
}

namespace {
bool WritePlain(std::string& out, size_t count, std::span<const std::string> r) {
  if (r.size() < count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += CsvField(r[i]);
  }
  out += "\r\n";
  return true;
}
}  // namespace

bool WriteNetworkLine(std::string& out, int, std::span<const std::string> r) { return WritePlain(out, 4, r); }
bool WriteInputLine(std::string& out, int, std::span<const std::string> r) { return WritePlain(out, 5, r); }

bool WriteGenericLine(std::string& out, int nt, std::span<const std::string> r) {
  (void)nt;
  if (r.empty() || r.size() > kMaxRecordFields) return false;
  return WritePlain(out, r.size(), r);
}

bool WriteNotifyLine(std::string& out, int nt, std::span<const std::string> r) {
  if (r.size() < 14) return false;
  std::string body;
  for (size_t i = 0; i < 14; ++i) {
    const size_t n = i + 1;  // field number
    // The destination and the user information carry outside text with
    // commas: their join protects them (quoted as CSV).
    std::string text = (n == 2 || n == 12) ? CsvField(r[i]) : r[i];
    // Field 2 is already in CSV form: 0312 is unquoted and gets its apostrophe, while "03,12" now
    // begins with a quote and stays unmarked.
    if (n == 2 || n == 7 || n == 8 || n == 13) text = MarkedField(nt, text);
    if (n != 2 && n != 12) text = CsvField(text);
    if (i) body += ',';
    body += text;
  }
  out += body + "\r\n";
  return true;
}

// Shares kRecordMutexPrefix with CKorvRecord, so both ways of writing a kind wait for each other.
// The caller owns the returned mutex, already locked; null means no lock.
std::unique_ptr<korv::NamedMutex> Lock_Record_File(std::string_view kind, KorvLogHandle log) {
  std::string name = std::string(kRecordMutexPrefix) + std::string(kind);
  errno = 0;
  auto m = korv::NamedMutex::Create(name, false);
  if (!m) {
    LogPrintf(log, "%s:CreateMutex() error.code=%d", kLockFn, errno);
    return nullptr;
  }
  const WaitResult w = m->Lock(korv::kInfinite);
  if (w != WaitResult::Signaled && w != WaitResult::Abandoned) {
    LogPrintf(log, "%s:WaitForSingleObject() error.code=%d", kLockFn, errno);
    return nullptr;  // the handle closes here
  }
  return m;
}

void UnLock_Record_File(std::unique_ptr<korv::NamedMutex> mutex) {
  if (mutex) mutex->Unlock();
}

namespace {

RecordSettings SettingsOf(std::string_view kind, const RecordWriteOptions& o) {
  return o.settings ? o.settings(kind) : ReadRecordSettingsFromIni(ServiceIniPath(), kind);
}

// Returns 1 for a written record and for a kind switched off, 0 for a failure. s is a copy, as the
// folder is filled in here.
int WriteWith(RecordSettings s, std::string_view kind, std::span<const std::string> record,
              const RecordWriteOptions& o) {
  KorvLogHandle log = o.log;
  if (s.CycleType == 0) return 1;
  if (s.FolderPath.empty()) s.FolderPath = o.defaultFolder;
  if (s.SplitFolder == 1 && !o.subFolder.empty()) {
    if (!path::IsSafeFileName(o.subFolder)) {
      LogPrintf(log, "%s:sub-folder name is not usable. [%s]", kWriteFn, o.subFolder.c_str());
      return 0;
    }
    s.FolderPath = path::Join(path::MapWindowsPath(s.FolderPath), o.subFolder);
  }

  // One time serves the stamp and the file name, so a line written at midnight lands in the file
  // of its own date.
  std::time_t now = o.now ? o.now : std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);

  if (s.CycleType < 1 || s.CycleType > 3) {
    LogPrintf(log, "%s:CycleType is Unknown.[%d] Day assumed.", kWriteFn, s.CycleType);
  }

  // The body first: a record that does not fit its kind touches no file.
  std::string body = RecordStampText(local);
  bool ok;
  if (kind == "DialInput") ok = WriteDialInputLine(body, s.NumberType, record);
  else if (kind == "Callin") ok = WriteCallinLine(body, s.NumberType, record);
  else if (kind == "network") ok = WriteNetworkLine(body, s.NumberType, record);
  else if (IsNotifyRecordKind(kind)) ok = WriteNotifyLine(body, s.NumberType, record);
  else if (kind == "Input") ok = WriteInputLine(body, s.NumberType, record);
  else if (o.numberFields != 0) {
    std::vector<std::string> marked(record.begin(), record.end());
    // Bit i stands for field i counted from 0: a mask of 5 marks the fields 0 and 2, whatever they
    // hold, unlike MarkedField.
    for (size_t i = 0; i < marked.size() && i < 32; ++i)
      if ((o.numberFields >> i) & 1u && s.NumberType == 1) marked[i] = "'" + marked[i];
    ok = WriteGenericLine(body, s.NumberType, marked);
  } else ok = WriteGenericLine(body, s.NumberType, record);
  if (!ok) {
    LogPrintf(log, "%s:record of %zu fields does not fit the kind %.*s.", kWriteFn, record.size(),
              static_cast<int>(kind.size()), kind.data());
    return 0;
  }

  const auto file = RecordFilePath(s, local);
  if (!file) {
    LogPrintf(log, "%s:record file path is not usable. folder=[%s] prefix=[%s] ext=[%s]", kWriteFn,
              s.FolderPath.c_str(), s.PrefixName.c_str(), s.FileExtention.c_str());
    return 0;
  }

  if (o.createFolders) {
    std::error_code ec;
    ec = korv::files::MakeFolder(std::filesystem::path(*file).parent_path()) ? std::error_code() : std::error_code(errno, std::generic_category());
  }
  int fd = OpenRecordFile(*file);
  if (fd < 0) {
    LogPrintf(log, "%s:fopen(%s) error. errno=%d", kWriteFn, file->c_str(), errno);
    return 0;
  }
  // One write: the header of a new file and the line go together, and
  // appends of other writers never land inside a line.
  const bool written = AppendRecordText(fd, *file, RecordText(body), OneLine(s.HeaderLine) + "\r\n");
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!written) {
    LogPrintf(log, "%s:write(%s) error. errno=%d", kWriteFn, file->c_str(), err);
    return 0;
  }
  return 1;
}

}  // namespace

// Takes no mutex; a caller that needs the kind's lock gets it from Lock_Record_File first.
int Write_Record_File(std::string_view kind, std::span<const std::string> record, const RecordWriteOptions& o) {
  return WriteWith(SettingsOf(kind, o), kind, record, o);
}

int Korv_Add_Record(std::string_view kind, std::span<const std::string> record, const RecordWriteOptions& o) {
  if (!KindUsable(kind) || record.size() > kMaxRecordFields) {
    LogPrintf(o.log, "%s:invalid record kind or field count. kind=[%.*s] fields=%zu", kWriteFn,
              static_cast<int>(kind.size()), kind.data(), record.size());
    return -1;
  }
  // A kind switched off writes nothing: it takes no lock either (making and
  // removing the mutex's file costs more than the whole result it records).
  RecordSettings s = SettingsOf(kind, o);
  if (s.CycleType == 0) return 0;
  auto m = Lock_Record_File(kind, o.log);
  if (!m) return 0;
  const int r = WriteWith(std::move(s), kind, record, o);
  UnLock_Record_File(std::move(m));
  // WriteWith's 1 for success becomes 0 here, and its 0 for failure becomes -1.
  return r == 1 ? 0 : -1;
}

}  // namespace korv::stats
