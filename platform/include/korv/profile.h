// INI files through the classic profile functions: read one value, list the
// key names of a section or the names of all sections, write or delete one
// value, delete a section. Files on disk are CP932 with CR LF line ends
// (CR, LF or CR LF are all read); the API takes and returns UTF-8. Size
// limits and returned lengths count bytes of the CP932 form, in a UTF-8
// file too (a character CP932 lacks as two, its mark's): a value keeps its
// room whatever form the file takes.
//
// Names and values are stored exactly as given, never replaced: a file
// stays CP932 byte for byte while CP932 holds each of its names and values
// as itself; the first write of one it cannot hold (é, €, 𠮷, a wave dash
// that would read back as a fullwidth tilde, a byte that is not UTF-8)
// turns the whole file into UTF-8 after a byte-order mark, and it stays so.
// A file opening with the mark is read as UTF-8. A name a CP932 file cannot
// hold is in no section of it, so "café" never finds "caf?" or "caf〓".
//
// Read rules: section and key names match without regard to ASCII letter
// case; blanks (space, tab) around names and values are dropped; a value in
// one pair of double or single quotes loses them; the default answers when
// the file, the section or the key is absent. With duplicates the first
// section and the first key win.
//
// Every write is read-modify-write under an exclusive lock on the file,
// then a temporary file in the same folder, fsync, rename and fsync of the
// folder: readers never see half a file, concurrent writers (threads or
// processes) lose nothing, and a write that returned survives a crash. The
// file's mode is kept; lines the functions do not understand are kept.
//
// Readers keep the files they read in memory: inside a ReadScope, while the
// settings' change counter (SettingsChanged) stays, a file looked at in the
// last second is taken from there without a system call.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korv/codec.h"

namespace korv::profile {

struct ProfileRead {
  // The answer in UTF-8. For a list read (no section or no key) the names
  // each followed by a '\0'.
  std::string text;
  // What the original function returns: stored bytes copied, without the
  // closing zero. A cut list returns bufSize - 2.
  uint32_t length = 0;
  // errno when the file exists but could not be read (the default answers).
  int error = 0;
};

// section == nullopt: the names of all sections; key == nullopt: the key
// names of the section. Otherwise the value of the key, or def. The value
// (or default) is cut to bufSize - 1 stored bytes at a character boundary.
ProfileRead GetString(const std::string& file, std::optional<std::string_view> section,
                      std::optional<std::string_view> key, std::string_view def,
                      uint32_t bufSize);

struct NameList {
  std::vector<std::string> names;  // file order, duplicates kept; a cut list ends with the cut name
  uint32_t length = 0;             // as GetString returns it
  bool cut = false;                // the list did not fit (length == bufSize - 2)
  int error = 0;                   // as in ProfileRead
};

// Key names of a section (section given) or names of all sections (nullopt)
// as they fit in a buffer of bufSize bytes.
NameList GetNames(const std::string& file, std::optional<std::string_view> section,
                  uint32_t bufSize);

// Writes one value. value == nullopt deletes the key's line; key == nullopt
// deletes the section's header and all its lines. The file is created (0660)
// when a value is written to a missing file; a missing section is added at
// the end, a missing key as the last entry of its section, an existing key
// gets the new value in its own line. False with errno set on failure: EINVAL for a section or key that
// would break the file's structure (line break, NUL; '=' or a leading '[' in
// a key; no section), or the error of the file system.
bool WriteString(const std::string& file, std::optional<std::string_view> section,
                 std::optional<std::string_view> key, std::optional<std::string_view> value);

// One change of a batch, with WriteString's meaning of absent key and value.
struct Change {
  std::string section;
  std::optional<std::string> key;
  std::optional<std::string> value;
};
// Applies the changes in order as one write: one lock, one read, one
// durable replace. Readers and other writers see none of them or all; a
// change that WriteString would refuse fails the whole call with EINVAL
// before the file is touched. For savers that write many keys of one file.
bool WriteBatch(const std::string& file, std::span<const Change> changes);

enum class LoadStatus { Ok, Missing, Error };

// A file's text in memory, changed by the rules of WriteString: for writers
// that collect their changes and read back what the file will hold.
class Document {
 public:
  Document() = default;
  explicit Document(std::string_view stored);  // the stored text (CP932, or UTF-8 after the mark)
  // Missing leaves an empty document; Error sets *error to errno.
  static LoadStatus Load(const std::string& file, Document& doc, int* error = nullptr);
  // False with errno EINVAL for a change WriteString refuses (nothing changes).
  bool Apply(const Change& change, bool& changed);
  static bool Valid(const Change& change);
  std::string Stored() const;              // with CR LF, as the file would hold it
  bool IsUtf8() const { return utf8_; }    // stored in UTF-8 after the byte-order mark
  std::vector<std::string> Lines() const;  // each line in UTF-8

 private:
  struct Section {
    std::string header;  // the header line as stored
    std::vector<std::string> lines;
    bool gone = false;
  };
  static std::string Fold(std::string_view name, bool utf8);
  void AddSection(std::string header, std::string_view name);
  void MakeUtf8();  // every line from CP932 to UTF-8, for good
  bool NamedOnlyByText(const Change& e) const;
  Section* Find(std::string_view name);
  bool ApplyStored(const std::string& section, const std::optional<std::string>& key,
                   const std::optional<std::string>& value);

  bool utf8_ = false;              // lines in UTF-8, else CP932
  std::vector<std::string> head_;  // lines before the first header
  std::vector<Section> sections_;
  // Folded name -> the live sections of that name, first one first.
  std::unordered_map<std::string, std::vector<size_t>> index_;
};

// While one lives on a thread, the reads of that thread stat and read each
// file once, not once per key, and keep each answer: a key asked again costs
// one lookup. A change made meanwhile by others is seen after the scope
// (one by a writer that does not raise the settings counter within a
// second: a scope's first look at a file shown lately under the same
// counter needs no system call, and a young file is not read again). A
// write of the thread ends what the scope knows. For one call that reads
// many keys.
class ReadScope {
 public:
  ReadScope();
  ~ReadScope();
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;
};
// Not 0 while a ReadScope lives on the thread: one number for the whole
// outermost scope, a new one after each write of the thread and for the
// next scope. A reader may keep other settings it looked up (a registry
// value) for as long as the number stays.
uint64_t ReadScopeId();

// Raises the settings' change counter of the system root (the processes'
// readers take a file they have read from memory while it stays, and look
// at it again within a second otherwise). Every replace through this layer
// raises it (korv::files::Replace, and so every write here); a writer that
// puts a settings file in place by other means calls it after its rename.
void SettingsChanged();

// Whether the file is there to be read, by the readers' rules (inside a
// ReadScope looked at once, as its reads look at it): Ok, Missing, or Error
// with *error set (a folder or other non-file in its place, unreadable).
// For readers that ask first whether a settings file is there.
LoadStatus Look(const std::string& file, int* error = nullptr);

// Convenience forms without size limits.
std::string ReadString(const std::string& file, std::string_view section, std::string_view key,
                       std::string_view def);
// The value as a decimal integer: optional blanks and sign, then digits,
// anything after them ignored; 0 when there are no digits; def when absent.
int32_t ReadInt(const std::string& file, std::string_view section, std::string_view key,
                int32_t def);
std::vector<std::string> KeyNames(const std::string& file, std::string_view section);
std::vector<std::string> SectionNames(const std::string& file);
inline bool DeleteKey(const std::string& file, std::string_view section, std::string_view key) {
  return WriteString(file, section, key, std::nullopt);
}
inline bool EraseSection(const std::string& file, std::string_view section) {
  return WriteString(file, section, std::nullopt, std::nullopt);
}

// The file's lines as they stand (CR, LF or CR LF end a line), each
// converted to UTF-8: for readers that keep their own copy of a file.
struct FileLines {
  LoadStatus status = LoadStatus::Missing;
  int error = 0;  // errno for Error
  std::vector<std::string> lines;
};
// origin: who wrote the file (korv/codec.h): a file handed in (a
// web-console request) without the mark is UTF-8 when it is valid UTF-8.
FileLines ReadLines(const std::string& file, codec::Origin origin = codec::Origin::Installation);

}  // namespace korv::profile
