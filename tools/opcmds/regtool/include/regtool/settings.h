// regtool's settings file regtool.ini ([Property]: the accounts, the access
// mask, the root keys and the switches), read through the INI layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korv::regtool {

inline constexpr uint32_t kKeyRead = 0x20019, kKeyWrite = 0x20006, kKeyAll = 0xF003F;

struct Settings {
  std::vector<std::string> users;
  uint32_t mask = kKeyAll;
  std::vector<std::string> roots;
  int onlyRoot = 1;
  int silent = 1;
  std::string batch = "rudEVORE.zod";
};

// "KEY_READ", "KEY_WRITE", else every right.
uint32_t MaskOf(const std::string& text);

// The file's values over s (each text cut to 1023 bytes, counts as atoi
// reads them; of the entries past the last one the file holds, which all
// read empty, one stands for the rest).
void ReadIni(const std::string& ini, Settings& s);

}  // namespace korv::regtool
