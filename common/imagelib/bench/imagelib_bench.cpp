// JPEG to BMP of a 1920 x 1080 picture through the library's export, beside
// djpeg -bmp on the same file in the same run; prints the ratio.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

#include "imagelib.h"
#include "korvimage/codec.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main() {
  korv::image::Picture pic;
  pic.width = 1920;
  pic.height = 1080;
  pic.rgb.resize(size_t(pic.width) * pic.height * 3);
  for (size_t i = 0; i < pic.rgb.size(); ++i) pic.rgb[i] = uint8_t((i * 7 + i / 5760) & 0xFF);
  std::string jpeg;
  if (!korv::image::EncodeJpeg(pic, 90, jpeg)) return 1;
  const std::string dir = "/tmp/bench_imagelib_" + std::to_string(::getpid());
  std::system(("mkdir -p " + dir).c_str());
  const std::string src = dir + "/in.jpg", ours = dir + "/ours.bmp", theirs = dir + "/djpeg.bmp";
  FILE* f = std::fopen(src.c_str(), "wb");
  std::fwrite(jpeg.data(), 1, jpeg.size(), f);
  std::fclose(f);

  void* lib = ::dlopen(KORV_IMAGELIB_PATH, RTLD_NOW);
  if (!lib) return 1;
  auto convert = reinterpret_cast<KorvFn_ConvertFile_JpegToBmp>(::dlsym(lib, "_ConvertFile_JpegToBmp"));
  constexpr int kRounds = 20;
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i)
    if (convert(src.c_str(), ours.c_str()) != 1) return 1;
  const double mine = Seconds(t) / kRounds;
  // djpeg runs as its own process; one start of it is part of its cost too.
  const std::string cmd = "djpeg -bmp -outfile " + theirs + " " + src;
  t = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i)
    if (std::system(cmd.c_str()) != 0) return 1;
  const double peer = Seconds(t) / kRounds;
  std::printf("JPEG->BMP 1920x1080: imagelib %.2f ms, djpeg -bmp %.2f ms, ratio %.2f\n", mine * 1000,
              peer * 1000, mine / peer);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
