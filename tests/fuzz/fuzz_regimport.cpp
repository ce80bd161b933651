// fuzz-libs: korvplatform
// Importing arbitrary .reg text into the registry of a private system root;
// what was imported exports, and that export imports back to the same tree.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korv/registry.h"

namespace reg = korv::reg;

namespace {

const char* const kHives[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS", "HKEY_CLASSES_ROOT"};

// Empties every hive, so each input starts from nothing.
void ClearAll() {
  for (const char* hive : kHives) {
    std::unique_ptr<reg::Key> key;
    if (reg::Key::Open(hive, key) != reg::Status::Ok) continue;
    for (const std::string& sub : key->SubKeys()) key->DeleteSubKey(sub);
    for (const std::string& name : key->ValueNames()) key->DeleteValue(name);
  }
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each hive exported to a file of its own; the texts in hive order. False
// when a name or text cannot stand in a CP932 file (control characters,
// characters CP932 lacks): export refuses those with BadArg.
bool ExportAll(const std::string& stem, std::vector<std::string>& out) {
  out.clear();
  for (const char* hive : kHives) {
    const std::string file = stem + "-" + hive + ".reg";
    const reg::Status st = reg::ExportReg(hive, file);
    if (st == reg::Status::BadArg) return false;
    KORV_FUZZ_CHECK(st == reg::Status::Ok);
    out.push_back(ReadAll(file));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = korv::fuzz::Scratch().string();
  const std::string file = dir + "/in.reg";
  korv::fuzz::WriteFile(file, data, size);
  ClearAll();
  std::string error;
  if (reg::ImportReg(file, &error) != reg::Status::Ok) return 0;

  std::vector<std::string> first, second;
  if (!ExportAll(dir + "/first", first)) return 0;
  ClearAll();
  for (const char* hive : kHives) {
    const std::string again = dir + "/first-" + hive + ".reg";
    KORV_FUZZ_CHECK(reg::ImportReg(again, &error) == reg::Status::Ok);
  }
  KORV_FUZZ_CHECK(ExportAll(dir + "/second", second));
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] != second[i])
      std::fprintf(stderr, "first export:\n%s\nsecond export:\n%s\n", first[i].c_str(), second[i].c_str());
    KORV_FUZZ_CHECK(first[i] == second[i]);
  }
  return 0;
}
