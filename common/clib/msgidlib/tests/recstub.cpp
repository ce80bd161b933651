// Test stand-in for the product programs: records its argument vector in
// <own folder>/calls/<own name>-<pid> (NUL-separated, written atomically).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::filesystem::path self(argv[0]);
  std::filesystem::path dir = self.parent_path() / "calls";
  std::filesystem::create_directories(dir);
  std::string name = self.filename().string() + "-" + std::to_string(::getpid());
  std::filesystem::path tmp = dir / ("." + name);
  {
    std::ofstream out(tmp, std::ios::binary);
    for (int i = 0; i < argc; ++i) {
      out << (i == 0 ? self.filename().string() : std::string(argv[i]));
      out.put('\0');
    }
  }
  std::filesystem::rename(tmp, dir / name);
  return 0;
}
