// Helpers shared by the message notification library and the monitor
// services: a registry key wrapper that reports failures as an exception,
// the installation folder, an INI accessor, a quoting token list, a line
// reader for lines of any length and owning containers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "korv/registry.h"

namespace korv::helpers {

// Registry roots as the callers pass them (the values of the predefined keys).
using RegRoot = uintptr_t;
inline constexpr RegRoot kHKeyCurrentUser = 0x80000001u;
inline constexpr RegRoot kHKeyLocalMachine = 0x80000002u;

// The hive name of a root ("HKEY_LOCAL_MACHINE"), empty for an unknown root.
std::string RootName(RegRoot root);

// Error codes of the registry wrapper, in the system's numbering.
inline constexpr long kRegErrFileNotFound = 2;
inline constexpr long kRegErrInvalidHandle = 6;
inline constexpr long kRegErrInvalidData = 13;
inline constexpr long kRegErrInvalidParameter = 87;
inline constexpr long kRegErrMoreData = 234;
inline constexpr long kRegErrBadDb = 1009;

class CKorvRegException : public std::exception {
 public:
  CKorvRegException(long regError, uint32_t lastError);
  const char* what() const noexcept override { return text_.c_str(); }
  long m_lRegError;
  uint32_t m_dwLastError;

 private:
  std::string text_;
};

// One open key below a root. Every failure closes the key first, then throws
// CKorvRegException.
class CKorvRegKey {
 public:
  explicit CKorvRegKey(RegRoot root = kHKeyLocalMachine) : m_hRoot(root) {}
  ~CKorvRegKey() { Close(); }
  CKorvRegKey(const CKorvRegKey&) = delete;
  CKorvRegKey& operator=(const CKorvRegKey&) = delete;

  void SetRoot(RegRoot root) { m_hRoot = root; }
  RegRoot Root() const { return m_hRoot; }
  bool IsOpen() const { return m_key != nullptr; }

  void Open(std::string_view subKey, bool write = false);
  // The value as text, up to its first zero byte. A missing value gives the
  // default when one is given; any other failure throws.
  std::string GetString(std::string_view name, const char* def = nullptr);
  // At most four bytes, little-endian; a longer value throws.
  uint32_t GetDWord(std::string_view name, bool defWanted = false, uint32_t def = 0);
  uint32_t QueryDword(std::string_view name, bool defWanted = false, uint32_t def = 0) {
    return GetDWord(name, defWanted, def);
  }
  void SetDWord(std::string_view name, uint32_t value);
  // Appends the names of the subkeys in enumeration order (names cut to 1023 bytes).
  void EnumSubKeys(std::vector<std::string>& list);
  void Close();

 private:
  [[noreturn]] void Fail(long regError);
  RegRoot m_hRoot;
  std::unique_ptr<korv::reg::Key> m_key;
};

// The installation folder (PATH00); throws CKorvRegException when it cannot be read.
std::string GetInstallFolder();
inline std::string GetInstallPath() { return GetInstallFolder(); }

// The customised message file of a kind: the installation folder joined with
// the value CustomFileName of <product root>\Setting\CustomFile\<kind> (a
// Windows-style relative path is mapped). No default: a missing key or value
// throws CKorvRegException, and the caller falls back to its own file.
std::string GetCustomFile(std::string_view kind);

// A value a program cannot start without, missing: Name() is its key below
// the product root ("Setting\\CustomFile\\PrmonMAIL"), the text also the
// registry error.
class CKorvMissingValue : public std::runtime_error {
 public:
  CKorvMissingValue(std::string name, const std::string& detail)
      : std::runtime_error(name + ": " + detail), name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};
// The note a public log line carries for it: "[<name> がありません]".
std::string MissingValueNote(std::string_view name);
// GetCustomFile for a start that needs the file: a missing key or value
// throws CKorvMissingValue naming Setting\CustomFile\<kind>.
std::string RequireCustomFile(std::string_view kind);

// INI file accessor over the platform profile functions (UTF-8 in and out).
class CKorvProfile {
 public:
  CKorvProfile() = default;
  explicit CKorvProfile(std::string path) : m_strPath(std::move(path)) {}
  virtual ~CKorvProfile() = default;

  void SetPath(std::string path) { m_strPath = std::move(path); }
  const std::string& Path() const { return m_strPath; }

  // At most 2047 stored bytes.
  virtual std::string GetString(std::string_view section, std::string_view key,
                                std::string_view def) const;
  // True only when the integer value is exactly 1; the default is its low byte.
  virtual bool GetBool(std::string_view section, std::string_view key, int def) const;
  virtual int GetInt(std::string_view section, std::string_view key, int def) const;
  // The same rule over 64 bits (optional blanks and sign, digits, the rest
  // ignored; 0 without digits); a value past 64 bits gives def.
  virtual int64_t GetInt64(std::string_view section, std::string_view key, int64_t def) const;
  virtual bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  // A value that is itself enclosed in double quotes gets one more pair, so
  // that reading it back gives it unchanged.
  virtual bool WriteValue(std::string_view section, std::string_view key, std::string_view value);
  virtual bool WriteBool(std::string_view section, std::string_view key, int flag);
  virtual bool WriteInt(std::string_view section, std::string_view key, int value);
  // Removes one key; false when the file cannot be written.
  virtual bool DeleteKey(std::string_view section, std::string_view key);
  // Empty the list, fill it in file order, return the count.
  virtual int GetKeyNames(std::string_view section, std::vector<std::string>& list) const;
  virtual int GetSectionNames(std::vector<std::string>& list) const;

 private:
  std::string m_strPath;
};

// A string list split from and joined to separated text with double-quote
// quoting (a doubled quote inside a quoted item stands for one quote).
class CKorvTokenArray : public std::vector<std::string> {
 public:
  CKorvTokenArray() = default;
  CKorvTokenArray(std::string_view text, char sep) { Split(text, sep); }
  void Split(std::string_view text, char sep);
  std::string Join(char sep) const;
  // Item i, or the empty text when there is none.
  std::string At(size_t i) const { return i < size() ? (*this)[i] : std::string(); }
  const std::string& Text() const { return m_strText; }

 private:
  std::string m_strText;
};

// A token array filled from one separated text.
class CDelimitedText : public CKorvTokenArray {
 public:
  CDelimitedText(std::string_view text, char sep) : CKorvTokenArray(text, sep) {}
};

// Error of a file operation: a cause number, the system error and the file.
class CKorvFileException : public std::exception {
 public:
  enum Cause { none = 0, generic = 1, fileNotFound = 2, badPath = 3, accessDenied = 5,
               sharingViolation = 11, diskFull = 14 };
  CKorvFileException(int cause, int osError, std::string fileName);
  const char* what() const noexcept override { return text_.c_str(); }
  // The text that the library log shows for it.
  const std::string& ErrorText() const { return text_; }
  int m_cause;
  int m_lOsError;
  std::string m_strFileName;

 private:
  std::string text_;
};
int FileCauseFromErrno(int err);

// A text file read line by line; lines of any length. Bytes are returned as
// stored (no code page conversion).
class CKorvStdioFile {
 public:
  CKorvStdioFile() = default;
  ~CKorvStdioFile() { Close(); }
  CKorvStdioFile(const CKorvStdioFile&) = delete;
  CKorvStdioFile& operator=(const CKorvStdioFile&) = delete;

  // Throws CKorvFileException when the file cannot be opened.
  void Open(const std::string& path);
  bool TryOpen(const std::string& path);
  // A line without its line feed and a carriage return before it; false at
  // end of file when nothing was read. Read errors throw CKorvFileException.
  bool ReadString(std::string& line);
  void Close();
  bool IsOpen() const { return fp_ != nullptr; }

 private:
  FILE* fp_ = nullptr;
  std::string path_;
};

// The lines of a text file an operator or another program wrote (a
// template, a message file, a watched file), without their line ends, the
// whole file decoded once as such files are (codec::TextFileToUtf8: UTF-8
// when it is, else CP932). Throws CKorvFileException when the file cannot
// be opened or read.
std::vector<std::string> ReadTextFileLines(const std::string& path);

// Owning containers: emptying or destroying them deletes the elements.
template <class T>
class CKorvObjectList : public std::list<std::unique_ptr<T>> {
 public:
  void RemoveAllObjects() { this->clear(); }
  T* AddTail(std::unique_ptr<T> p) { this->push_back(std::move(p)); return this->back().get(); }
};

template <class T>
class CKorvObjectArray : public std::vector<std::unique_ptr<T>> {
 public:
  void RemoveAllObjects() { this->clear(); }
  T* Add(std::unique_ptr<T> p) { this->push_back(std::move(p)); return this->back().get(); }
  // A copy of each element (T::Clone gives null for an element it cannot copy).
  std::unique_ptr<CKorvObjectArray<T>> Clone() const {
    auto out = std::make_unique<CKorvObjectArray<T>>();
    for (const auto& e : *this) out->push_back(e ? e->Clone() : nullptr);
    return out;
  }
};

// Two texts from a comma-separated value: items 0 and 1 (missing ones empty).
struct CKorvStrPair {
  CKorvStrPair() = default;
  explicit CKorvStrPair(std::string_view csv) { Set(csv); }
  void Set(std::string_view csv) {
    CKorvTokenArray t(csv, ',');
    first = t.At(0);
    second = t.At(1);
  }
  std::string first, second;
};

// The single-text variant keeps only item 1.
struct CKorvStrSecond {
  CKorvStrSecond() = default;
  explicit CKorvStrSecond(std::string_view csv) { value = CKorvTokenArray(csv, ',').At(1); }
  std::string value;
};

// Small tests.
bool FileExists(const std::string& path);
bool IsDigitString(std::string_view text);
// The running program's base name (no folder, no extension) equals name, case-insensitive.
bool IsRunningProgram(std::string_view name);
// There is no workstation product line here: always false.
bool IsWorkstationVersion(int major, int minor);

// ASCII case-insensitive comparison.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace korv::helpers
