// Records how it was started: one file per call in $MOTION_ARGDUMP, named by
// the call's pid, holding every argument on its own line (length first, so
// any byte survives) and, for each argument naming an existing file, its
// mode and contents.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  const char* dir = std::getenv("MOTION_ARGDUMP");
  if (!dir) return 2;
  const std::string base = std::string(dir) + "/" + std::to_string(::getpid());
  std::ofstream out(base + ".tmp", std::ios::binary);
  out << "argc " << argc << "\n";
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    out << "arg " << a.size() << " " << a << "\n";
    struct stat st {};
    if (i > 0 && ::stat(argv[i], &st) == 0 && S_ISREG(st.st_mode)) {
      std::ifstream in(argv[i], std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      char mode[16];
      std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
      out << "file " << mode << " " << ss.str().size() << " " << ss.str() << "\n";
    }
  }
  out.close();
  std::rename((base + ".tmp").c_str(), (base + ".call").c_str());
  return 0;
}
