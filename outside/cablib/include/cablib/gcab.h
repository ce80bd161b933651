// The one libgcab layer of the tree: cabinets (MSZIP) written from files and
// read back, for CAB_Compress/CAB_Expand and for the cabinet tools.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korv::cab {

// Size of one data block of a folder; a folder of MSZIP data holds at most
// 65535 of them.
inline constexpr uint64_t kBlockSize = 32768;

// The longest name the format holds for a file (bytes, without its closing
// zero). A longer name is stored shortened (its folder cut, then its own
// name, a "~" and eight hexadecimal digits marking the cut) and the cabinet
// gets one more file, kLongNames, whose lines give each shortened name and
// the whole name ("<short>\t<whole>\n", the names as stored). A Reader gives
// the whole names back and leaves kLongNames out; any other reader sees
// shortened names and the list beside them.
inline constexpr size_t kMaxStoredName = 255;
inline constexpr const char* kLongNames = "KorvaneLongNames.txt";

struct Entry {
  std::string name;         // as stored ("\" separators as written)
  uint32_t size = 0;        // uncompressed
  uint32_t attributes = 0;  // as stored
  std::tm local{};          // the stored date and time (local time fields)
  bool hasTime = false;
};

// Builds one cabinet. Files are read when Write runs.
class Writer {
 public:
  // All files go into one MSZIP folder (libgcab writes no more).
  Writer();
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Adds the file at path under storedName, with the given local time
  // fields (null: the file's own modification time) and attributes. False
  // with a text when the file cannot be taken.
  bool Add(const std::string& path, const std::string& storedName, const std::tm* local,
           uint32_t attributes, std::string* error);
  size_t Count() const { return count_; }
  uint64_t InputBytes() const { return input_; }
  // The names Write stored shortened, each with its whole name (filled by Write).
  const std::vector<std::pair<std::string, std::string>>& Shortened() const { return shortened_; }

  // Writes the cabinet to a new file at path (0600; an existing name,
  // link or not, fails). onFile is called before each file is compressed
  // with the entry and the bytes written so far. False with a text.
  bool Write(const std::string& path, const std::function<void(const Entry&, uint64_t written)>& onFile,
             std::string* error);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  size_t count_ = 0;
  uint64_t input_ = 0;
  std::vector<std::pair<std::string, std::string>> shortened_;  // short, whole
};

// The name a whole name too long for the format is stored under; serial
// tells one shortened name from another that came out alike.
std::string ShortStoredName(const std::string& whole, unsigned serial = 0);

// Header facts of a cabinet.
struct Info {
  uint32_t length = 0;
  uint16_t folders = 0, files = 0, setId = 0, index = 0;
  bool reserve = false, hasPrev = false, hasNext = false;
};

// Reads the header of the cabinet at path; false when it is not one.
bool ReadInfo(const std::string& path, Info* info);

// Sets the set ID in the header of the cabinet file at path.
bool SetSetId(const std::string& path, uint16_t setId);

class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Loads the cabinet at path; false with a text when it is not readable.
  bool Load(const std::string& path, std::string* error);
  const std::vector<Entry>& Entries() const { return entries_; }
  // Extracts every file into the existing folder dir, entry i under the
  // relative name nameFor(entry, i) ('/' separators). False with a text.
  bool Extract(const std::string& dir,
               const std::function<std::string(const Entry&, size_t)>& nameFor, std::string* error);

  struct Impl;

 private:
  bool TakeLongNames(std::string* error);

  std::unique_ptr<Impl> impl_;
  std::vector<Entry> entries_;
};

}  // namespace korv::cab
