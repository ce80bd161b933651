// Host lists from hosts files and host name files.
#include "hostlistlib.h"

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>


namespace {

bool IsAddress(const std::string& s) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// A field as comma text: quoted when it holds a blank, a comma or a quote.
std::string Field(const std::string& s) {
  if (s.find_first_of(" \t,\"") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool FromHostsFile(const std::string& source, std::vector<std::string>& lines) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string first, second;
    if (!(words >> first)) continue;
    words >> second;
    std::string name, address;
    if (IsAddress(first)) {
      address = first;
      name = second.empty() ? first : second;
    } else {
      name = first;
    }
    lines.push_back(Field(name) + "," + Field(address) + ",,,,,,");
  }
  return !lines.empty();
}

bool WriteList(const std::string& outFile, const std::vector<std::string>& lines) {
  const std::string temp = outFile + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const auto& l : lines) out << l << "\r\n";
    out.flush();
    if (!out) return false;
  }
  return std::rename(temp.c_str(), outFile.c_str()) == 0;
}

}  // namespace

bool GetHostList(void* /*owner*/, const char* source, const char* outFile, int mode) {
  if (outFile == nullptr || *outFile == '\0') return false;
  std::vector<std::string> lines;
  if (mode != 1 || source == nullptr || !FromHostsFile(source, lines)) return false;
  return WriteList(outFile, lines);
}
