// fuzz-libs: korvcabinet
// The list files of the cabinet tool (cabtool -fci -l) and of the log
// collection (logcollect -l), read by the programs themselves on a
// "korvinit create" installation: path variables, '|' stored names and
// record prefixes, each line resolved and its files packed into a cabinet
// in the scratch folder. The first byte picks the program.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korvcabinet/tools.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path inst = korv::fuzz::KorvinitInstallation();
  static const fs::path list = korv::fuzz::Scratch() / "files.lst";
  static const fs::path out = korv::fuzz::Scratch() / "out";
  if (size < 1) return 0;
  fs::create_directories(out);
  korv::fuzz::WriteFile(list, data + 1, size - 1);
  const std::string cab = (out / "set.cab").string();
  const int rc = data[0] & 1 ? korv::cabinet::RunLogCollect({"logcollect", "-c", cab, "-l", list.string()})
                             : korv::cabinet::RunCabTool({"cabtool", "-fci", "-c", cab, "-l", list.string()});
  KORV_FUZZ_CHECK(rc == 0 || rc == -1);
  // What it writes stays in its cabinet's folder.
  std::error_code ec;
  fs::remove_all(out, ec);
  return 0;
}
