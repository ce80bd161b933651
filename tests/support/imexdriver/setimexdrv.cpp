// Loads a settings import/export library and calls one of its entries.
//   setimexdrv <library> export-users <list> <path> <reserved> <overwrite>
//   setimexdrv <library> import-users <path> <overwrite> <list>
//   setimexdrv <library> export-nets <group> <list> <path> <reserved> <overwrite>
//   setimexdrv <library> import-nets <path> <overwrite> <group> <list>
//   setimexdrv <library> export-groups <list> <path> <reserved> <overwrite>
//   setimexdrv <library> import-groups <path> <overwrite> <list>
// Prints "result=<n>" and "message=<buffer>" ("(unchanged)" when the entry
// left the buffer as it was, "(overrun)" when it wrote past 1,024 bytes).
// Exit code: 0 when the call was made, 2 for bad arguments or a library that
// cannot be loaded.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* lib = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
  char buffer[4096];
  std::memset(buffer, 'Z', sizeof buffer);
  buffer[sizeof buffer - 1] = '\0';
  const std::string op = argv[2];
  int result = -1;
  if (op == "export-users" && argc == 7) {
    auto f = reinterpret_cast<int (*)(const char*, const char*, int, int, char*)>(::dlsym(lib, "ExportUserInfo"));
    if (!f) return 2;
    result = f(argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]), buffer);
  } else if (op == "import-users" && argc == 6) {
    auto f = reinterpret_cast<int (*)(const char*, int, const char*, char*)>(::dlsym(lib, "ImportUserInfo"));
    if (!f) return 2;
    result = f(argv[3], std::atoi(argv[4]), argv[5], buffer);
  } else if (op == "export-nets" && argc == 8) {
    auto f = reinterpret_cast<int (*)(const char*, const char*, const char*, int, int, char*)>(
        ::dlsym(lib, "ExportNetInfo"));
    if (!f) return 2;
    result = f(argv[3], argv[4], argv[5], std::atoi(argv[6]), std::atoi(argv[7]), buffer);
  } else if (op == "import-nets" && argc == 7) {
    auto f = reinterpret_cast<int (*)(const char*, int, const char*, const char*, char*)>(
        ::dlsym(lib, "ImportNetInfo"));
    if (!f) return 2;
    result = f(argv[3], std::atoi(argv[4]), argv[5], argv[6], buffer);
  } else if (op == "export-groups" && argc == 7) {
    auto f = reinterpret_cast<int (*)(const char*, const char*, int, int, char*)>(::dlsym(lib, "ExportNetGroupInfo"));
    if (!f) return 2;
    result = f(argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]), buffer);
  } else if (op == "import-groups" && argc == 6) {
    auto f = reinterpret_cast<int (*)(const char*, int, const char*, char*)>(::dlsym(lib, "ImportNetGroupInfo"));
    if (!f) return 2;
    result = f(argv[3], std::atoi(argv[4]), argv[5], buffer);
  } else {
    return 2;
  }
  std::printf("result=%d\n", result);
  if (buffer[0] == 'Z' && buffer[1] == 'Z')
    std::printf("message=(unchanged)\n");
  else if (std::strlen(buffer) >= 1024 || buffer[1024] != 'Z')
    std::printf("message=(overrun)\n");
  else
    std::printf("message=%s\n", buffer);
  return 0;
}
