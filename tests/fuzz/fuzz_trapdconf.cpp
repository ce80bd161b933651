// fuzz-libs: korvtrapmondat
// trapd.conf and an import file from arbitrary bytes (split at the first
// 0xFF byte): the import never breaks the file's events, and is refused
// exactly when the import file holds no action line. Every EVENT line
// comes out unchanged and in order, and lines of events the import file
// does not name come out as they went in.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "trapdconf.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::string& Dir() {
  static const std::string dir = korv::fuzz::Scratch().string();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\xFF');
  const std::string_view conf = all.substr(0, cut);
  const std::string_view import = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
  using namespace korv::trapevent;
  CTrapeventedDoc doc;
  doc.trapdConfPath = Dir() + "/trapd.conf";
  doc.exportPath = Dir() + "/export.ini";
  doc.paths.programFolder = Dir();
  doc.paths.programPrefix = Dir() + "/";
  static std::time_t clock = 0;
  doc.now = [] { return ++clock; };
  Write(doc.trapdConfPath, conf);
  Write(doc.exportPath, import);

  std::vector<std::string> importLines;
  KORV_FUZZ_CHECK(doc.ReadImportFile(doc.exportPath, importLines));
  const size_t taken = doc.ParseImportLines(importLines);
  std::vector<std::string> named;
  for (const auto& e : doc.ImportedEvents()) named.push_back(e->name);
  doc.ClearImportedEvents();
  // An import file without one action line is of another form: refused,
  // trapd.conf as it was; any other is imported.
  const bool ok = doc.ImportFile([] { return true; });
  KORV_FUZZ_CHECK(ok == (taken > 0));
  const std::vector<std::string> before = SplitLines(conf), after = SplitLines(Read(doc.trapdConfPath));
  auto events = [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (IsEventLine(l)) out.push_back(l);
    return out;
  };
  KORV_FUZZ_CHECK(events(before) == events(after));
  bool anyNamed = false;
  for (const auto& l : before)
    if (IsEventLine(l))
      for (const auto& n : named) anyNamed = anyNamed || n == EventName(l);
  if (!anyNamed) KORV_FUZZ_CHECK(before == after);
  // Leave no backups behind.
  for (std::time_t t = clock; t > clock - 2 && t > 0; --t) ::unlink(MakeBackupName(doc.trapdConfPath, t).c_str());
  return 0;
}
