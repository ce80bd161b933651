// A 640x480 frame encoded at quality 90 by korvimagecodec and by cjpeg
// (libjpeg-turbo's own tool, with its process start) in the same run; the
// ratio is reported as the counter "vs_cjpeg" of the first.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "korv/process.h"
#include "korvimage/codec.h"

namespace {

korv::image::Picture Frame() {
  korv::image::Picture p{640, 480, std::vector<uint8_t>(640 * 480 * 3)};
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      uint8_t* px = &p.rgb[(size_t(y) * 640 + x) * 3];
      px[0] = uint8_t(x * 255 / 640);
      px[1] = uint8_t(y * 255 / 480);
      px[2] = uint8_t((x ^ y) & 0xFF);
    }
  return p;
}

double CjpegSeconds(const std::filesystem::path& ppm, int runs) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn({"cjpeg", "-quality", "90", ppm.string()}, o);
    if (p) p->Wait();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
}

void BM_EncodeJpeg640x480(benchmark::State& state) {
  const auto pic = Frame();
  std::string out;
  for (auto _ : state) {
    korv::image::EncodeJpeg(pic, 90, out);
    benchmark::DoNotOptimize(out.data());
  }
  const auto ppm = std::filesystem::temp_directory_path() / ("bench-" + std::to_string(::getpid()) + ".ppm");
  std::ofstream(ppm, std::ios::binary) << korv::image::EncodePpm(pic);
  const double cj = CjpegSeconds(ppm, 20);
  std::filesystem::remove(ppm);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) korv::image::EncodeJpeg(pic, 90, out);
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 20;
  state.counters["cjpeg_ms"] = cj * 1000;
  state.counters["ours_ms"] = ours * 1000;
  state.counters["vs_cjpeg"] = ours / cj;
}
BENCHMARK(BM_EncodeJpeg640x480)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
