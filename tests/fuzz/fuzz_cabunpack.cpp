// fuzz-libs: korvcabinet
// A cabinet from a backup set or a received mail unpacked by the restore's
// cabinet tool, from arbitrary bytes. Whatever the cabinet holds, nothing
// appears outside the destination but the extraction list, the links
// planted beside and inside the destination (to a file and a folder
// outside) are not followed and stay as they were, and every line of the
// list names a file beneath the destination.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "korvcabinet/cabinet.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  fs::path top, out, dest, list, cab;
  korv::fuzz::Outside outside{"cab-outside"};
  Setup() {
    top = korv::fuzz::Scratch() / "cab";
    out = top / "out";
    dest = out / "dest";
    list = top / "list.txt";
    cab = top / "in.cab";
    fs::create_directories(dest);
    // Links a hostile set would have liked: beside the destination, and
    // inside it under names a cabinet may hold.
    outside.PlantLink(out / "beside.txt");
    outside.PlantLink(out / "besidedir", outside.Folder());
    outside.Plant(dest);
  }
  static bool Planted(const fs::path& p) {
    const std::string n = p.filename().string();
    return n == "planted.txt" || n == "planteddir";
  }
};

// Runs f with stdout sent nowhere (the tool prints its progress there).
template <typename F>
int Quiet(F f) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, 1);
  ::close(null);
  const int rc = f();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  korv::fuzz::WriteFile(setup.cab, data, size);
  const int rc = Quiet([&] { return korv::cabinet::Decompress_CabFile(setup.cab, setup.dest.string(), setup.list, nullptr); });
  KORV_FUZZ_CHECK(rc == 0 || rc == -1);

  // Nothing new beside the destination; the planted links as they were.
  std::set<std::string> besides;
  for (const auto& e : fs::directory_iterator(setup.out)) besides.insert(e.path().filename().string());
  KORV_FUZZ_CHECK((besides == std::set<std::string>{"beside.txt", "besidedir", "dest"}));
  setup.outside.Check();
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(setup.top)) top.insert(e.path().filename().string());
  KORV_FUZZ_CHECK((top == std::set<std::string>{"in.cab", "list.txt", "out"} ||
                   top == std::set<std::string>{"in.cab", "out"}));

  // What was unpacked: plain files and folders beneath the destination.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(setup.dest, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (Setup::Planted(it->path()) && it.depth() == 0) {
      it.disable_recursion_pending();
      continue;
    }
    KORV_FUZZ_CHECK(it->is_regular_file() || (it->is_directory() && !it->is_symlink()));
  }
  if (rc == 0) {
    const std::string prefix = "attachment; filename=\"" + setup.dest.string() + "/";
    std::ifstream in(setup.list, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      KORV_FUZZ_CHECK(line.compare(0, prefix.size(), prefix) == 0);
      KORV_FUZZ_CHECK(line.size() >= 3 && line.compare(line.size() - 2, 2, "\"\r") == 0);
      const fs::path named = line.substr(prefix.size(), line.size() - prefix.size() - 2);
      KORV_FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(setup.dest / named)));
    }
  }

  for (const auto& e : fs::directory_iterator(setup.dest))
    if (!Setup::Planted(e.path())) fs::remove_all(e.path(), ec);
  fs::remove(setup.list, ec);
  return 0;
}
