// Shared by the environment settings classes: registry paths below the
// product root, the failure-message rule, stored secrets and guarded reads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korv/registry.h"
#include "korvdat.h"

namespace envdata_detail {

// "SOFTWARE\Vantora soft\Korvane\Korvane\<tail>" (the path the messages name).
std::string RootKey(std::string_view tail);
// Sibling roots of the product root below the maker key.
inline constexpr std::string_view kMakerKey = "SOFTWARE\\Vantora soft\\Korvane";
std::string SiblingKey(std::string_view product, std::string_view tail);
// The desktop agent's root, as its own programs read it.
inline constexpr std::string_view kDeskAgentRoot = "Consolier";

// "<first>\n詳細: <detail>".
[[noreturn]] void Raise(std::string_view first, std::string_view detail);
// A TKorvException passes unchanged; any other error becomes
// TKorvException("<first>\n詳細: <its text>").
template <class F>
decltype(auto) Guard(std::string_view first, F&& body) {
  return KorvWrapFailure(std::string(first) + "\n詳細: ", std::forward<F>(body));
}

// Opens the key (creating it when create is set); a key that cannot be
// opened raises TKorvException("<first>\n詳細: レジストリキー<path>が開けません").
void OpenKeyOrRaise(TKorvRegistry& reg, const std::string& path, bool create, std::string_view first);

// An all-or-nothing registry scope for a list save; raises TKorvException
// with first when the scope cannot be opened or committed.
class RegistrySave {
 public:
  explicit RegistrySave(std::string_view first);
  ~RegistrySave();
  void Commit();

 private:
  std::string first_;
  std::unique_ptr<korv::reg::Transaction> tx_;
};

// Stored secrets: enciphered by the string cipher. A stored value that does
// not decipher was written in the clear by an older writer and is taken as
// it stands (and enciphered at the next save).
std::string EncipherSecret(const std::string& plain);
std::string DecipherSecret(const std::string& stored);

// The whole file replaced at once: a temporary file in the same folder,
// synced, renamed over the old one, the folder synced. Raises EFOpenError
// when the file cannot be created, EKorvError on a write failure.
void ReplaceFile(const std::string& path, const std::string& bytes);

// The contents of files as they were before a save: a save that fails puts
// every file back as it was (or removes a file it made), so the save of the
// registry and of the files is all or nothing together.
class FileSnapshot {
 public:
  explicit FileSnapshot(std::vector<std::string> files);
  ~FileSnapshot();  // restores unless Keep was called
  FileSnapshot(const FileSnapshot&) = delete;
  FileSnapshot& operator=(const FileSnapshot&) = delete;
  void Keep() { keep_ = true; }

 private:
  struct Entry {
    std::string file;
    bool existed = false;
    std::string bytes;
  };
  std::vector<Entry> entries_;
  bool keep_ = false;
};

// A required registry read: a missing value or one of the wrong type raises
// ERegistryException with a Japanese text that names the value.
int RequiredInteger(TRegistryEx& reg, std::string_view name);
bool RequiredBool(TRegistryEx& reg, std::string_view name);

// Runs the reads of an optional group in order; the first that fails ends
// the group silently (it and the later ones keep their values).
void OptionalGroup(std::initializer_list<std::function<void()>> reads);
// One read on its own: a failure keeps the member.
void Optional(const std::function<void()>& read);

}  // namespace envdata_detail
