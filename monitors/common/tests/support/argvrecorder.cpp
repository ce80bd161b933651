// Stands in for a program the monitors start (outletcmd, dialcmd, a user's
// command): writes its arguments and what arrived on its standard input to
// the file named by KORV_RECORD_FILE (or <its own path>.rec), then exits
// with KORV_RECORD_EXIT (default 0). Arguments hold no "]\n" in the tests.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* env = std::getenv("KORV_RECORD_FILE");
  std::string file = env && *env ? env : std::string(argv[0]) + ".rec";
  std::string out;
  for (int i = 0; i < argc; ++i) out += "ARG[" + std::string(argv[i]) + "]\n";
  out += "IN\n";
  char buf[4096];
  ssize_t n;
  while ((n = ::read(0, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  out += "END\n";
  const std::string temp = file + ".part";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, out.data(), out.size());
    ::close(fd);
    ::rename(temp.c_str(), file.c_str());
  }
  const char* code = std::getenv("KORV_RECORD_EXIT");
  return code ? std::atoi(code) : 0;
}
