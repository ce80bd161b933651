// Listing a camera folder of 100,000 pictures, beside find(1) listing the
// same folder in the same run; prints the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "korv/recimgview/mdviewdat.h"

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bench_recimgdat_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  constexpr int kPictures = 100000;
  char name[128];
  for (int i = 0; i < kPictures; ++i) {
    std::snprintf(name, sizeof name, "MO_HOSTA_CAM01_GATE_20261219_%02d%02d%02d_%07d_01.jpg", (i / 3600) % 24,
                  (i / 60) % 60, i % 60, i);
    std::ofstream(dir / name);
  }
  TKorvMDVFileList set(dir.string(), "CAM01", "MO");
  auto t = std::chrono::steady_clock::now();
  set.Load(false, false);
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  const std::string cmd = "find " + dir.string() + " -maxdepth 1 -type f -name '*.*jpg' > /dev/null";
  t = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const double peer = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  std::printf("listing %zu of %d pictures: recimgdat %.1f ms, find %.1f ms, ratio %.2f\n", set.Items.size(),
              kPictures, ours * 1000, peer * 1000, ours / peer);
  fs::remove_all(dir);
  return rc == 0 && set.Items.size() == kPictures ? 0 : 1;
}
