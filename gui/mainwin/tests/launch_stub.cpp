// Stands in for a program that the main window starts: appends one line
// "<name>|<arg>|<arg>..." to <KORVANE_SYSROOT>/launched.log and ends.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* root = std::getenv("KORVANE_SYSROOT");
  if (root == nullptr) return 2;
  const char* slash = std::strrchr(argv[0], '/');
  std::string line = slash ? slash + 1 : argv[0];
  for (int i = 1; i < argc; ++i) line += std::string("|") + argv[i];
  std::ofstream(std::string(root) + "/launched.log", std::ios::app) << line << "\n";
  return 0;
}
