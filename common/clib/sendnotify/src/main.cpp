// sendnotify: the sender program that the command queue starts for one
// console: sendnotify -c <destinations> -f <file> [-d] -i <port> [-m] [-a]
//   -c  "+"-joined destinations   -f  the message file
//   -a  a desktop agent's request: sent with the agent password line
//   -d  the file is the caller's copy: removed when done, delivered or not
//   -i  the port (empty: 39000)   -m  every destination, not only the first
// Exit 0 delivered, 1 no destination took it, 2 bad arguments or file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "sendnotify.h"

int main(int argc, char** argv) {
  std::string dest, file, port;
  bool remove = false, broadcast = false, desk = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "-c") {
      if (!value(dest)) return 2;
    } else if (a == "-f") {
      if (!value(file)) return 2;
    } else if (a == "-i") {
      if (!value(port)) return 2;
    } else if (a == "-d") {
      remove = true;
    } else if (a == "-a") {
      desk = true;
    } else if (a == "-m") {
      broadcast = true;
    } else {
      std::fprintf(stderr, "sendnotify: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (dest.empty() || file.empty()) {
    std::fprintf(stderr, "usage: sendnotify -c <destinations> -f <file> [-d] -i <port> [-m] [-a]\n");
    return 2;
  }
  const char* portText = port.empty() ? "39000" : port.c_str();
  const int r = desk ? KormSendn_To_DeskAgent(dest.c_str(), file.c_str(), broadcast ? 1 : 0, portText)
                     : KormSendn_To_MessCatch(dest.c_str(), file.c_str(), broadcast ? 1 : 0, 1, portText);
  if (remove) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
  if (r != 0) std::fprintf(stderr, "sendnotify: not delivered to %s (%d)\n", dest.c_str(), r);
  return r == 0 ? 0 : (r < 0 ? 2 : 1);
}
