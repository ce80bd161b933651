// The product registry: keys and typed values in an SQLite database
// (registry.db under the system root). Key and value names match without
// regard to case and are stored as written. Safe for many processes.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korv::reg {

enum class Type : uint32_t {
  None = 0, Sz = 1, ExpandSz = 2, Binary = 3, Dword = 4, MultiSz = 7, Qword = 11,
};

enum class Status {
  Ok = 0,
  NotFound,    // key or value missing
  WrongType,   // value exists with another type
  BadArg,
  Io,          // database error
  Refused,     // a change below the product's keys while a restore is pending
               // (korv/storeguard.h: LastRefusal names it, errno EROFS)
};

struct Value {
  Type type = Type::None;
  // Raw data as stored. Strings are UTF-8; a string value may hold its
  // closing zero byte or not, exactly as written.
  std::vector<uint8_t> data;
};

// Key paths use '\\' between parts and start with the hive name, for example
// "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane". "HKLM" is
// accepted for HKEY_LOCAL_MACHINE, "HKCU" for HKEY_CURRENT_USER.
class Key {
 public:
  // Opens an existing key; NotFound when it is missing.
  static Status Open(std::string_view path, std::unique_ptr<Key>& out);
  // Opens the key, creating it and its parents when missing.
  static Status Create(std::string_view path, std::unique_ptr<Key>& out, bool* created = nullptr);
  static bool Exists(std::string_view path);
  // Deletes the key with all its subkeys and values.
  static Status DeleteTree(std::string_view path);

  virtual ~Key() = default;
  virtual const std::string& Path() const = 0;

  virtual Status Query(std::string_view name, Value& out) const = 0;
  virtual Status Set(std::string_view name, const Value& value) = 0;
  virtual Status DeleteValue(std::string_view name) = 0;
  virtual bool HasValue(std::string_view name) const = 0;

  // Names in the order they were created.
  virtual std::vector<std::string> SubKeys() const = 0;
  virtual std::vector<std::string> ValueNames() const = 0;
  // Deletes one direct subkey and everything under it.
  virtual Status DeleteSubKey(std::string_view name) = 0;

  // Typed helpers. Strings read Sz and ExpandSz (the closing zero dropped);
  // WrongType for any other type.
  Status GetString(std::string_view name, std::string& out) const;
  Status GetDword(std::string_view name, uint32_t& out) const;
  Status GetMultiString(std::string_view name, std::vector<std::string>& out) const;
  Status GetBinary(std::string_view name, std::vector<uint8_t>& out) const;
  // Sz written with its closing zero byte, as the system API does.
  Status SetString(std::string_view name, std::string_view value, Type type = Type::Sz);
  Status SetDword(std::string_view name, uint32_t value);
  Status SetMultiString(std::string_view name, const std::vector<std::string>& values);
  Status SetBinary(std::string_view name, const std::vector<uint8_t>& data);
};

// All-or-nothing scope for a series of changes: every change this thread
// makes to the registry while the scope is open becomes visible to other
// threads and processes at Commit, all at once; a scope left without Commit
// (an exception, a crash) leaves the registry as it was. Scopes nest (an
// inner one commits into the outer). Other writers wait while it is open.
class Transaction {
 public:
  Transaction();
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Ok when the scope could be opened.
  Status Begun() const { return status_; }
  Status Commit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Status status_ = Status::Ok;
};

// One view for a series of reads by this thread (loading a program's
// settings): while the outermost scope is open the reads share one read
// transaction, see the registry as it stood at the first of them, and look
// each key path up once. A write inside ends that view first (it never
// works on a stale one) and the reads after it see the registry anew.
// Scopes nest; keep them short: an open view holds the log's old pages.
// What runs before read in the same state (registry.kept, beside the
// database) answers a view without any transaction; at the end of the
// view what it read of the database goes there for the next runs. A view
// that must read past those reads while a write lands sees that write
// from that read on.
class ReadView {
 public:
  ReadView();
  ~ReadView();
  ReadView(const ReadView&) = delete;
  ReadView& operator=(const ReadView&) = delete;
};

// Registry files. Export writes the key and its subtree, replacing the
// file in one durable step, as REGEDIT4 text (CP932, CR LF) while CP932
// holds every name and text as itself; otherwise the whole file is UTF-8
// after a byte-order mark, as a "Windows Registry Editor Version 5.00"
// file: nothing is replaced. Text values that cannot stand in quotes (line
// breaks, no closing zero) and expandable and multiple strings are written
// as hex(1), hex(2) and hex(7) of their bytes: CP932 in a REGEDIT4 file,
// UTF-16LE in a version 5.00 one. Names have no hex form: a key or value
// name that holds control characters is left out, and so is one, or a
// text, that is not UTF-8; the file then holds everything else and the
// call answers BadArg with errorText naming each item left out. utf8: the
// file in UTF-8 even where CP932 would hold it, for joining it to one that
// needs UTF-8.
Status ExportReg(std::string_view keyPath, const std::string& file, std::string* errorText = nullptr,
                 bool utf8 = false);
// Imports a REGEDIT4 file or a "Windows Registry Editor Version 5.00" file
// in one transaction: all or nothing. The file is CP932 unless a byte order
// mark says UTF-8 or UTF-16LE. Text data in hex (hex(1), hex(2), hex(7)) is
// CP932 in a REGEDIT4 file and UTF-16LE in a version 5.00 file, whatever
// the file's own encoding. errorText names the line that failed.
Status ImportReg(const std::string& file, std::string* errorText = nullptr);

// The product root key and the installation folder value.
inline constexpr std::string_view kProductRoot =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane";
// The installation folder (value PATH00 of <root>\0100\PathName), empty when unset.
std::string InstallPath();
// For a long-running program whose installation folder does not move while
// it runs (the notification service): the value now found is kept (in the
// environment, so that every library of the process and every child
// program sees it) and the registry is not asked again. Off again with false.
void PinInstallPath(bool on);

// Whether the system root's registry database reads whole (its pages, and
// the installation folder value): empty when it does, else why not in the
// database's words ("file is not a database", "database disk image is
// malformed", or that it holds no installation). Opens it only to look.
std::string CheckDatabase();

}  // namespace korv::reg
