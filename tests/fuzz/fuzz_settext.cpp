// fuzz-libs: setimex
// The settings text file of the settings import from arbitrary bytes: users
// with their calendars and schedules, the networks of one group, whole
// network groups. The first byte picks the import (low two bits), the
// overwrite mode (bit 2) and the selection (bit 3: all, or named ones); the
// rest is the file. Each import checks everything and saves into the
// installation.
//
// Whatever the file says, the message stays within its buffer, nothing
// outside the installation changes and the links planted in its data
// folders (to a file and a folder outside) are neither followed nor
// replaced. The installation is put back after each input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "setimex.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolders[] = {"lib/group", "lib/calender", "lib/schedule", "lib/Network"};

struct Setup {
  fs::path inst, file;
  korv::fuzz::Outside outside{"outside-settext"};
  std::unique_ptr<korv::fuzz::TreeSnapshot> installed;
  Setup() {
    inst = korv::fuzz::KorvinitInstallation();
    for (const char* folder : kFolders) outside.Plant(inst / folder);
    file = korv::fuzz::Scratch() / "settings.txt";
    installed = std::make_unique<korv::fuzz::TreeSnapshot>(inst, std::vector<fs::path>{"log"});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  korv::fuzz::WriteFile(setup.file, data + 1, size - 1);
  const int overwrite = (data[0] >> 2) & 1;
  const bool named = (data[0] >> 3) & 1;
  // The buffer is exactly as long as the library may fill.
  std::vector<char> message(SETIMEX_MESSAGE_MAX, '\x7f');
  message.back() = '\0';
  int rc = 0;
  switch (data[0] & 3) {
    case 0: rc = ImportUserInfo(setup.file.c_str(), overwrite, named ? "taro,hanako" : "*", message.data()); break;
    case 1: rc = ImportNetInfo(setup.file.c_str(), overwrite, "001", named ? "0001,0002" : "*", message.data()); break;
    default: rc = ImportNetGroupInfo(setup.file.c_str(), overwrite, named ? "001,002" : "*", message.data());
  }
  KORV_FUZZ_CHECK(rc == 0 || rc == 1);
  KORV_FUZZ_CHECK(std::memchr(message.data(), '\0', message.size()) != nullptr);

  setup.outside.Check();
  setup.installed->Restore();
  return 0;
}
