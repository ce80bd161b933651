// Reads a word file over and over until the stop file appears and checks
// that each read is one whole file: "[DeleteWord]" first, "[ChangeWord]"
// inside, every line ended by CR LF, and the last line one of the expected
// closing words. Exit 0 when every read was whole (and there were reads), 1
// otherwise.   speechdata_probe <word file> <stop file> <closing word>...
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string file = argv[1], stop = argv[2];
  std::set<std::string> last(argv + 3, argv + argc);
  long reads = 0;
  while (!std::filesystem::exists(stop)) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::ostringstream all;
    all << in.rdbuf();
    const std::string s = all.str();
    ++reads;
    if (s.rfind("[DeleteWord]\r\n", 0) != 0 || s.find("\r\n[ChangeWord]\r\n") == std::string::npos ||
        s.size() < 2 || s.substr(s.size() - 2) != "\r\n")
      return 1;
    const size_t prev = s.rfind("\r\n", s.size() - 3);
    if (!last.count(s.substr(prev + 2, s.size() - prev - 4))) return 1;
  }
  return reads > 0 ? 0 : 1;
}
