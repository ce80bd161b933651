// Cameras in the registry and pictures from ImageMagick for the viewer's
// tests and its screenshot.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korv/registry.h"

namespace viewer_test {

inline constexpr const char* kCameras =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\ViewMonitor\\Camera";

inline void AddCamera(const std::string& host, uint16_t port, int number, int index, const std::string& title,
                      uint32_t interval = 50) {
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Create(std::string(kCameras) + "\\" + host, k);
  k->SetString("Port", std::to_string(port));
  k->SetString("Comment", "");
  korv::reg::Key::Create(std::string(kCameras) + "\\" + host + "\\" + std::to_string(number), k);
  k->SetDword("DispIndex", uint32_t(index));
  if (!title.empty()) k->SetString("title", title);
  k->SetDword("GetImageInterval", interval);
}

inline void SetBeep(uint32_t v) {
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Create(kCameras, k);
  k->SetDword("Beep", v);
}

inline std::vector<uint8_t> Convert(const std::filesystem::path& dir, const std::string& args) {
  const auto file = dir / "pic.bmp";
  const std::string cmd = "convert " + args + " BMP3:" + file.string();
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace viewer_test
