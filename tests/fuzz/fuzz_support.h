// Shared helpers of the fuzz targets: a private scratch folder (with its own
// system root and, on request, an installation) and file writing. Each
// process gets its own folder, removed when the process ends.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "korv/install.h"

namespace korv::fuzz {

namespace detail {
inline std::filesystem::path& ScratchPath() {
  static std::filesystem::path p;
  return p;
}
inline void RemoveScratch() {
  std::error_code ec;
  if (!ScratchPath().empty()) std::filesystem::remove_all(ScratchPath(), ec);
}
}  // namespace detail

// The process's scratch folder; KORVANE_SYSROOT points below it.
inline const std::filesystem::path& Scratch() {
  auto& p = detail::ScratchPath();
  if (p.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvfuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    p = pattern;
    std::filesystem::create_directories(p / "root");
    ::setenv("KORVANE_SYSROOT", (p / "root").c_str(), 1);
    std::atexit(detail::RemoveScratch);
  }
  return p;
}

// A default installation in the scratch folder (made once).
inline const std::filesystem::path& Installation() {
  static const std::filesystem::path inst = [] {
    std::filesystem::path dir = Scratch() / "inst";
    korv::install::CreateDefault(dir);
    return dir;
  }();
  return inst;
}

inline void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  WriteFile(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Splits the input at every occurrence of sep (pieces may be empty).
inline std::vector<std::string> Pieces(const uint8_t* data, size_t size, std::string_view sep) {
  std::vector<std::string> out;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  for (;;) {
    size_t at = all.find(sep, from);
    if (at == std::string_view::npos) {
      out.emplace_back(all.substr(from));
      return out;
    }
    out.emplace_back(all.substr(from, at - from));
    from = at + sep.size();
  }
}

// A failed property of the code under test: abort so the fuzzer keeps the input.
#define KORV_FUZZ_CHECK(cond)                                                        \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

}  // namespace korv::fuzz
