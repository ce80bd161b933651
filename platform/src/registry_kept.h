// Reads of the registry kept for every process of one system root: a short
// program whose settings have not changed since another read them answers
// from a small file instead of opening the database (its schema parsed, its
// locks taken). Inside the platform layer only.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korv/registry.h"

namespace korv::reg::detail {

// What reads answered, by the slots the registry's reads look them up by:
// a key's folded path (hive id first), a value's key id and folded name, a
// key id for its subkeys and its value names. Only Ok and NotFound answers.
struct KeptReads {
  std::unordered_map<std::string, std::pair<Status, std::pair<int64_t, std::string>>> keys;
  std::unordered_map<std::string, std::pair<Status, Value>> values;
  std::unordered_map<int64_t, std::vector<std::pair<int64_t, std::string>>> subKeys;
  std::unordered_map<int64_t, std::vector<std::string>> valueNames;
  size_t Size() const { return keys.size() + values.size() + subKeys.size() + valueNames.size(); }
  void Clear() {
    keys.clear();
    values.clear();
    subKeys.clear();
    valueNames.clear();
  }
};

// The database's state as its log index names it: the header SQLite keeps
// in registry.db-shm, which every commit changes (the log's last frame, its
// checksums and its random salts) and nothing else does. Two equal tags
// read around a read mean no commit landed between them. False when there
// is no such header, it is being written (its two copies differ, its
// checksum fails) or the log is empty (the header then names no state).
using StateTag = std::array<unsigned char, 48>;
bool ReadStateTag(const std::string& root, StateTag& out);

// root/registry.kept: the tag and the reads made in that state. Encoded as
// a magic, the tag, the entries and a checksum of all that.
std::string EncodeKept(const StateTag& tag, const KeptReads& reads);
// The bytes EncodeKept would make of reads, counted without making them.
size_t EncodedSize(const KeptReads& reads);
// The largest file kept: every run of a short program reads and decodes
// all of it, so it holds what such runs read (a few dozen values each),
// not what a service walking its settings read at its start (thousands).
// A larger file is neither written nor answered from.
constexpr size_t kMaxKeptFile = size_t{32} << 10;
// False for anything that is not a whole file of this form.
bool DecodeKept(std::string_view bytes, StateTag& tag, KeptReads& out);

// The file's reads when it holds for want; false (out untouched) when it is
// missing, unreadable, damaged or of another state.
bool LoadKept(const std::string& root, const StateTag& want, KeptReads& out);
// Replaces the file (a temporary renamed over it; not synced: a damaged or
// missing file only means the next run reads the database). False when the
// file could not be written or would be larger than kMaxKeptFile (the file
// there is then left as it is).
bool SaveKept(const std::string& root, const StateTag& tag, const KeptReads& reads);

// After a commit of this process that changed only the value at valueSlot
// (of key): the file of the state before it is made the file of the state
// now, without that value and the key's value names. Done only when the
// state now is the very next one (one commit since before, which was read
// while that commit's write lock was held, so the commit was this one); a
// writer outside this layer in between leaves the file to be read anew.
bool CarryKept(const std::string& root, const StateTag& before, const std::string& valueSlot, int64_t key);

}  // namespace korv::reg::detail
