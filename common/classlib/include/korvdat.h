// The base of the class library: the exception and failure-message rule,
// owning lists, named mutexes and edit locks, INI and in-memory INI files,
// registry access, installation data, the password cipher binding, the GUI
// operation log and the small text helpers (comma text, numbers, new names)
// that every data class shares. No GUI code here: services and command
// programs use these classes too.
//
// Paths are Linux paths: a folder and a name are joined with '/'.
// Texts are UTF-8 in memory; data files are CP932 with CR LF on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korv/profile.h"
#include "korv/storeguard.h"

namespace korv {
class NamedMutex;
namespace reg {
class Key;
}
}  // namespace korv

// ---------------------------------------------------------------------------
// Exceptions and the failure-message rule

// The one exception the data classes raise themselves; forms show its text.
class TKorvException : public std::runtime_error {
 public:
  explicit TKorvException(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// Errors of the layers below the data classes (what the platform's own
// exception classes were). Loaders wrap them behind their prefix.
// A change stored in the installation's files whose copy for the running
// service could not be renewed: it reaches the service at its next start.
// The text says which copy failed.
class EKorvServiceCopy : public TKorvException {
 public:
  using TKorvException::TKorvException;
};

class EKorvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EConvertError : public EKorvError {  // a text that is no number or date
 public:
  using EKorvError::EKorvError;
};
class EIniFileException : public EKorvError {  // a failed INI write
 public:
  using EKorvError::EKorvError;
};
class EFOpenError : public EKorvError {  // a file that exists but cannot be read
 public:
  using EKorvError::EKorvError;
};
class ERegistryException : public EKorvError {  // a failed registry read or write
 public:
  using EKorvError::EKorvError;
};

// Prefixes shared by several data classes.
inline constexpr std::string_view kKorvRegReadErrorPrefix =
    "レジストリの読み込み中にエラーが発生しました.\n詳細: ";

// "レジストリキー%sが開けません" with the key path.
std::string KorvKeyOpenErrorText(std::string_view keyPath);

// Runs body under the data classes' failure rule: a TKorvException passes
// unchanged; any other exception becomes TKorvException(prefix + its text).
template <class F>
decltype(auto) KorvWrapFailure(std::string_view prefix, F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(prefix) + e.what());
  }
}

// ---------------------------------------------------------------------------
// Owning lists

// A list that owns its elements; null elements are allowed and skipped by
// FreeAll. The lists of the class library derive from it.
template <class T>
class TKorvList {
 public:
  TKorvList() = default;
  virtual ~TKorvList() { FreeAll(); }
  TKorvList(const TKorvList&) = delete;
  TKorvList& operator=(const TKorvList&) = delete;

  // Destroys the elements in index order, then empties the list.
  void FreeAll() {
    for (auto& p : items_) p.reset();
    items_.clear();
  }

  int Count() const { return static_cast<int>(items_.size()); }
  // Bounds-checked; std::out_of_range "List index out of bounds (%d)".
  T* Get(int index) const {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)].get();
  }
  T* operator[](int index) const { return Get(index); }
  T* Add(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return items_.back().get();
  }
  T* Insert(int index, std::unique_ptr<T> item) {
    if (index < 0 || index > Count()) CheckIndex(index);
    auto it = items_.insert(items_.begin() + index, std::move(item));
    return it->get();
  }
  // Destroys the element and removes its slot.
  void Delete(int index) {
    CheckIndex(index);
    items_.erase(items_.begin() + index);
  }
  // Hands the element over and removes its slot.
  std::unique_ptr<T> Extract(int index) {
    CheckIndex(index);
    auto p = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    return p;
  }
  // Appends a copy (made by the element's Assign) of every element of
  // source that is not null (source may be this list).
  void AppendCopies(const TKorvList& source) {
    const size_t n = source.items_.size();
    for (size_t i = 0; i < n; ++i) {
      const T* e = source.items_[i].get();
      if (!e) continue;
      auto copy = std::make_unique<T>();
      copy->Assign(*e);
      items_.push_back(std::move(copy));
    }
  }
  int IndexOf(const T* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == item) return static_cast<int>(i);
    return -1;
  }
  void Exchange(int a, int b) {
    CheckIndex(a);
    CheckIndex(b);
    std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
  }
  void Move(int from, int to) {
    auto p = Extract(from);
    Insert(to, std::move(p));
  }

  std::vector<std::unique_ptr<T>>& Items() { return items_; }
  const std::vector<std::unique_ptr<T>>& Items() const { return items_; }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 protected:
  void CheckIndex(int index) const {
    if (index < 0 || index >= Count())
      throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
  std::vector<std::unique_ptr<T>> items_;
};

// Holder of one string list.
class TKorvStrings {
 public:
  int Count() const { return static_cast<int>(Strings.size()); }
  // Bounds-checked like TKorvList::Get.
  const std::string& Get(int index) const;
  std::vector<std::string> Strings;
};

// ---------------------------------------------------------------------------
// Named mutexes and edit locks

// A named mutex (an empty name gives a private one). Lock/Unlock nest; the
// destructor undoes every hold still taken. Creation failure: "MutexError".
class TKorvMutex {
 public:
  explicit TKorvMutex(std::string_view name);
  virtual ~TKorvMutex();
  TKorvMutex(const TKorvMutex&) = delete;
  TKorvMutex& operator=(const TKorvMutex&) = delete;

  void Lock();    // waits without time limit
  void Unlock();  // nothing when this object holds nothing
  int NestCount() const { return count_; }
  const std::string& Name() const;

 private:
  std::unique_ptr<korv::NamedMutex> handle_;
  int count_ = 0;
};

// The same, created through the kernel-object library (kobjlib) so that
// every process of the system (services included) shares one mutex per name.
class TKorvMutexForAll {
 public:
  explicit TKorvMutexForAll(std::string_view name);
  ~TKorvMutexForAll();
  TKorvMutexForAll(const TKorvMutexForAll&) = delete;
  TKorvMutexForAll& operator=(const TKorvMutexForAll&) = delete;

  void Lock();
  // Waits at most that long; false (nothing held) when the time ran out.
  bool LockFor(uint32_t milliseconds);
  void Unlock();
  int NestCount() const { return count_; }

 private:
  void* handle_ = nullptr;  // kobjlib handle
  int count_ = 0;
};

// An edit lock: the mere existence of the named mutex tells every other
// program that the purpose is taken. Lock is one atomic test-and-take.
class TKorvLocker {
 public:
  explicit TKorvLocker(std::string_view name);
  ~TKorvLocker();
  TKorvLocker(const TKorvLocker&) = delete;
  TKorvLocker& operator=(const TKorvLocker&) = delete;

  // True when this object holds the lock (already or now); false when some
  // live process (this one included) holds it or it cannot be created.
  // allSessions: the suite has one namespace per system root, so it changes nothing.
  bool Lock(bool allSessions = false);
  void Unlock();
  bool Held() const { return static_cast<bool>(handle_); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<korv::NamedMutex> handle_;
};

// ---------------------------------------------------------------------------
// INI files

// An INI file read and written through the profile functions (CP932 on disk).
class TKorvIniFile {
 public:
  explicit TKorvIniFile(std::string path);
  virtual ~TKorvIniFile() = default;

  const std::string& FileName() const { return path_; }

  // Value read into a 2048-byte buffer (cut to 2047 stored bytes); def when absent.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // Decimal (or $/0x hexadecimal) integer; def when absent or no number.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  // Key names of the section / all section names, in file order, complete.
  void ReadSection(std::string_view section, std::vector<std::string>& list) const;
  void ReadSections(std::vector<std::string>& list) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // Writes raise EIniFileException "Unable to write to <path>".
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

  // Collects the writes that follow until UpdateFile, which stores them in
  // one durable write of the file: all of them or, when it fails, none. An
  // object destroyed before UpdateFile drops them. Reads meanwhile answer
  // from the file as it stands, without the collected writes.
  void BeginUpdate();
  void UpdateFile();

 private:
  void Put(korv::profile::Change change);

  std::string path_;
  std::optional<std::vector<korv::profile::Change>> pending_;
};

// The in-memory INI file: the whole file is read once, at the first read, and
// every read answers from that copy (case-sensitive, nothing trimmed); every
// write goes straight to the file. The object holds the file's mutex for its
// whole life, so users of one file (any spelling of its path, any process)
// never overlap.
class TKorvMemIniFile {
 public:
  // sequential: section searches resume at the section found last. origin:
  // who wrote the file; a request handed in (HandedIn) without the mark is
  // UTF-8 when it is valid UTF-8 (korv/codec.h).
  explicit TKorvMemIniFile(const std::string& path, bool sequential = false,
                           korv::codec::Origin origin = korv::codec::Origin::Installation);
  ~TKorvMemIniFile();
  TKorvMemIniFile(const TKorvMemIniFile&) = delete;
  TKorvMemIniFile& operator=(const TKorvMemIniFile&) = delete;

  const std::string& FileName() const { return path_; }

  // Reads the file once; a file that exists but cannot be read raises EFOpenError.
  void LoadFile();
  void ReadSections(std::vector<std::string>& list);
  void ReadSection(std::string_view section, std::vector<std::string>& list);
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def);
  int ReadInteger(std::string_view section, std::string_view key, int def);
  // A 64-bit decimal (or hexadecimal) integer; def when absent or no number.
  int64_t ReadInt64(std::string_view section, std::string_view key, int64_t def);
  bool ReadBool(std::string_view section, std::string_view key, bool def);

  // A value that begins and ends with a double quote gets one more pair.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // quote 1: the value in one pair of double quotes; otherwise unchanged.
  void WriteStringEx(std::string_view section, std::string_view key, std::string_view value,
                     uint8_t quote);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteInt64(std::string_view section, std::string_view key, int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);
  void EraseAll();

  // Batch mode: from BeginUpdate on, writes, deletions and erasures are
  // collected and reach the file together at UpdateFile, in one durable
  // replacement of the file, so no reader ever sees a part of them and a
  // saver that writes many keys writes the file once. Reads of this object
  // keep answering from the copy loaded before, as they do outside batch
  // mode. Another object on the same file that this thread opens meanwhile
  // (a nested open) joins the batch: it reads the file as the collected
  // changes will leave it, and its writes join the batch (its UpdateFile
  // leaves the store to the first object). Changes not yet written when the
  // first object is destroyed are dropped. UpdateFile raises
  // EIniFileException "Unable to write to <path>" and leaves batch mode.
  void BeginUpdate();
  void UpdateFile();
  bool InUpdate() const { return batch_ != nullptr; }

  // Splits an entry line at its first '='; a value "..." loses one pair of quotes.
  static void SplitLine(std::string_view line, std::string& key, std::string& value);
  // The name of the per-file mutex: one name for every spelling of the path.
  static std::string MutexName(const std::string& path);

 private:
  int FindSection(std::string_view section);  // header index or -1
  void Put(korv::profile::Change change);
  void EndUpdate();

  struct Batch;
  static std::unordered_map<std::string, std::weak_ptr<Batch>>& Batches();  // this thread's, by mutex name
  bool sequential_;
  korv::codec::Origin origin_;
  std::vector<std::string> lines_;
  size_t sectionPos_ = 0;
  std::unique_ptr<TKorvMutex> mutex_;
  std::unique_ptr<TKorvIniFile> writer_;
  bool loaded_ = false;
  std::string path_;
  std::string mutexName_;
  std::shared_ptr<Batch> batch_;
  bool batchOwner_ = false;
};

// ---------------------------------------------------------------------------
// Registry

// Product root below HKEY_LOCAL_MACHINE (TKorvRegistry paths are relative to it).
inline constexpr std::string_view kKorvRootKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
inline constexpr std::string_view kKorvKinewatchKey =
    "SOFTWARE\\Vantora soft\\Korvane\\Kinewatch\\PathName";

// Registry access on one root (HKEY_LOCAL_MACHINE unless set) with at most one
// open key. Failed value reads and writes raise ERegistryException.
class TRegistryEx {
 public:
  TRegistryEx();
  virtual ~TRegistryEx();
  TRegistryEx(const TRegistryEx&) = delete;
  TRegistryEx& operator=(const TRegistryEx&) = delete;

  // "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
  void SetRootKey(std::string_view root) { root_ = root; }
  const std::string& RootKey() const { return root_; }

  // Key paths below the root; a leading '\\' is ignored.
  bool OpenKey(std::string_view key, bool canCreate);
  bool OpenKeyReadOnly(std::string_view key);
  void CloseKey();
  bool HasOpenKey() const { return static_cast<bool>(key_); }
  const std::string& CurrentPath() const { return currentPath_; }
  bool KeyExists(std::string_view key) const;
  bool DeleteKey(std::string_view key);

  bool ValueExists(std::string_view name) const;
  // A missing value reads as the empty text; another type raises.
  std::string ReadString(std::string_view name) const;
  // Missing or not an integer: raises.
  int ReadInteger(std::string_view name) const;
  bool ReadBool(std::string_view name) const { return ReadInteger(name) != 0; }
  std::vector<uint8_t> ReadBinaryData(std::string_view name) const;
  std::vector<std::string> ReadMultiString(std::string_view name) const;
  void WriteString(std::string_view name, std::string_view value);
  void WriteExpandString(std::string_view name, std::string_view value);
  void WriteInteger(std::string_view name, int value);
  void WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }
  void WriteBinaryData(std::string_view name, const std::vector<uint8_t>& data);
  // REG_SZ whose data is the text and its closing zero byte.
  void WriteStringValue(std::string_view name, std::string_view value);
  bool DeleteValue(std::string_view name);
  std::vector<std::string> GetValueNames() const;
  std::vector<std::string> GetKeyNames() const;

 private:
  std::string FullPath(std::string_view key) const;
  korv::reg::Key& Open() const;  // raises when no key is open

  std::string root_ = "HKEY_LOCAL_MACHINE";
  std::string currentPath_;
  std::unique_ptr<korv::reg::Key> key_;
  bool readOnly_ = false;
};

// One key of HKEY_LOCAL_MACHINE at a time; a key that cannot be opened raises
// TKorvException "レジストリキー%sが開けません".
class TKorvRegistry {
 public:
  TKorvRegistry();
  ~TKorvRegistry();
  void OpenKey(std::string_view key, bool canCreate);
  void OpenKeyReadOnly(std::string_view key);
  void CloseKey();
  bool IsOpen() const { return open_; }
  std::unique_ptr<TRegistryEx> Registry;

 private:
  bool open_ = false;
};

// Capacity limits (product root \Setting).
class TKorvMax {
 public:
  TKorvMax() = default;
  virtual ~TKorvMax() = default;
  // Each value on its own; missing or not an integer keeps the field. Never raises.
  void Load();

  int UserMax = 300;
  int UserGroupMax = 0;
  int NetIDMax = 0;
  int NetGroupMax = 0;
  int UserTotalMax = 0;
  int POP3MonGroupMax = 64;
};

// Installation data, held once per process. Folder operations return the
// installation folder (PATH00) followed by a fixed tail; they load the data
// first when nothing is loaded yet, and raise TKorvException when no
// installation folder is registered.
// The mail boxes, in the order the installation data reads them.
inline constexpr const char* kKorvMailBoxes[] = {"OutBox",     "InBox",        "TempAgent",  "TempPOP3",
                                                 "OutWaiting", "SendErrorBox", "SendOutBox", "TrashBox"};

class TKorvRegDat {
 public:
  // Loads (and creates its TKorvMax) unless the process-wide data is loaded.
  TKorvRegDat();
  virtual ~TKorvRegDat();
  TKorvRegDat(const TKorvRegDat&) = delete;
  TKorvRegDat& operator=(const TKorvRegDat&) = delete;

  // Reads everything again. Failures: TKorvException (see the data classes' rule).
  void Load();
  TKorvMax* Max() const { return max_.get(); }

  // Forgets the process-wide data (a new system root, in tests).
  static void Reset();
  static bool IsLoaded();

  static std::string GetInstallDir();
  static std::string GetProgramDir();          // /program
  static std::string GetLibDir();              // /lib
  static std::string GetGroupDir();            // /lib/group
  static std::string GetCalenderDir();         // /lib/calender
  static std::string GetScheduleDir();         // /lib/schedule
  static std::string GetNetMonDir();           // /lib/NetMon
  static std::string GetMailChkDir();          // /lib/mailchk
  static std::string GetNetworkDir();          // /lib/Network
  static std::string GetDiskcapMonDir();       // /lib/DiskcapMon
  static std::string GetSnmpMonDir();          // /lib/SnmpMon
  static std::string GetServiceCalenderDir();  // /service/lib/calender
  static std::string GetServiceScheduleDir();  // /service/lib/schedule
  static std::string GetServiceGroupDir();     // /service/lib/group
  static std::string GetServiceDataDir() { return GetInstallDir() + "/service/lib"; }

  // The mail boxes (Mail\Path): the box root MsgBoxPath and each box's
  // FolderName as stored (empty when missing); GetBoxDir resolves a box's
  // folder: an absolute FolderName as it stands, else below the box root
  // (empty when either is missing).
  static std::string GetMsgBoxPath();
  static std::string GetBoxFolderName(std::string_view box);
  static std::string GetBoxDir(std::string_view box);
  static std::string GetVersionHist();
  static std::string GetInstallDateHist();

  static int GetProductModel();
  static int GetProductClassification();
  static int GetConsolierUsed();
  static int GetConsolierUsedBak();
  static std::string GetProductName();
  static std::string GetVersionNumber();
  static std::string GetCopyright();
  static std::string GetKinewatchPath();

 private:
  std::unique_ptr<TKorvMax> max_;
};

// A notification group ID: three digits, 001 to 998.
bool IsValidGroupId(std::string_view text);

bool HasAdminRights();
// "Admin User Name" of \Setting (empty when absent); raises TKorvException.
std::string ReadAdminUserName();
// The product's service is running or starting: a setting it takes only at
// its start waits for the next one, and the writer says so with this text.
bool KorvServiceRunning();
inline constexpr std::string_view kServiceRestartNote = korv::startread::kRestartNote;
int ReadConverterCorp();
bool ReadErrDialcmdRunSrvc();
bool ReadProductName(std::string& name);
bool IsSecuritySuiteInstalled();
bool IsSecuritySuiteClientInstalled();

// ---------------------------------------------------------------------------
// Password cipher and operation log

// Binds the string cipher; Encode/Decode never report failures. For an
// account the key is kept from (an operator of the group), Encode goes
// through korvkey and Decode reads no password: it gives a stand-in for the
// stored text instead (random for the process, naming nothing), which a
// password box shows as dots and Encode turns back into that stored text,
// so a window saved without a new password keeps the one it could not read.
class TKorvCrypt {
 public:
  TKorvCrypt();
  static void LoadCipherLibrary();
  std::string Encode(std::string_view text) const;
  std::string Decode(std::string_view text) const;
  // A text Decode gave in place of a password this account may not read.
  static bool IsStandIn(std::string_view text);
};

// One operation-log line per Write: "[pid][tag] message" or "[pid] message".
class TKorvGUILog {
 public:
  explicit TKorvGUILog(std::string logName = "System", std::string fileName = "",
                       std::string tag = "");
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The line Write would log for an already formatted message.
  std::string FormatLine(std::string_view message) const;

 private:
  std::string logName_, fileName_, tag_;
};

// ---------------------------------------------------------------------------
// Text helpers

// Comma text: fields joined by ','; a field holding a blank, a control
// character, a comma or a double quote is quoted (inner quotes doubled);
// one empty field alone is written as "".
std::string KorvCommaText(const std::vector<std::string>& fields);
// Reads comma text (blanks between fields skipped; unquoted fields also end
// at a blank; a comma at the end adds no field). Stored lines such as the net
// file's items end in a comma that ends the last field, and typed lists may
// too; with trailingEmpty a comma that is the text's last byte adds one empty
// field, as a request's list of exactly so many fields must be read.
std::vector<std::string> KorvSplitCommaText(std::string_view text, bool trailingEmpty = false);

// Decimal integer, optional sign, leading blanks allowed; also $hex and 0x hex.
bool KorvTryStrToInt(std::string_view text, int& out);
// As KorvTryStrToInt; raises EConvertError "'%s' is not a valid integer value".
int KorvStrToInt(std::string_view text);
// The same over 64 bits (sizes in kB pass 32 bits on large drives).
bool KorvTryStrToInt64(std::string_view text, int64_t& out);

// A number from 0 to 32767 from a per-thread generator.
int KorvRandom();
// How many numbers a naming loop draws before it gives up: every number once.
inline constexpr int kKorvMaxNameDraws = 32768;
// Draws numbers 0..32767 in random order, each at most once, and forms names
// until one is free (taken() false); after maxDraws taken names raises
// TKorvException naming the last candidate.
std::string KorvDrawFreeName(const std::function<std::string(int number)>& form,
                             const std::function<bool(const std::string& name)>& taken,
                             int maxDraws = kKorvMaxNameDraws);

// Creates path as a new empty file (0660, a link not followed): true when
// this call made it, which claims the name for the caller; false when
// something of that name is there (*error EEXIST) or creating failed (*error
// its errno).
bool KorvClaimNewFile(const std::string& path, int* error = nullptr);
// Removes a plain file nothing was written to: a claimed name left unused.
void KorvDropIfEmpty(const std::string& path);

// Names that become file names: one plain name (no '/', '\\', "..", control
// characters, not empty). Raises TKorvException "<what>に使用できない名前です: <name>".
void KorvCheckFileName(std::string_view name, std::string_view what);

// Files and folders.
std::string KorvJoinPath(std::string_view dir, std::string_view name);
bool KorvFileExists(const std::string& path);
bool KorvDirExists(const std::string& path);
// Creates the folder and its missing parents; false on failure.
bool KorvForceDirectories(const std::string& path);
// Copies over an existing target through a temporary file and rename; false on failure.
bool KorvCopyFile(const std::string& from, const std::string& to);
