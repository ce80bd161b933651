// Every listening TCP port of the product comes in through the one door:
// no production source outside the door library accepts a connection or
// listens on a socket of its own. Local sockets (the platform's pipes and
// the local socket library, checked by their peer's credentials) and the IP
// library's own listen entry are the exceptions; nobody may call that
// library's accept entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSource = KORV_SOURCE_DIR;

bool Word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The calls of `name` in a C++ text that take arguments and are no member
// call (x.accept(), QDialog::accept()): "name(" with "::" or nothing of a
// name before it.
std::vector<int> Calls(const std::string& text, const std::string& name) {
  std::vector<int> lines;
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    size_t end = at + name.size();
    if (end < text.size() && Word(text[end])) continue;
    while (end < text.size() && text[end] == ' ') ++end;
    if (end >= text.size() || text[end] != '(') continue;
    size_t arg = end + 1;
    while (arg < text.size() && std::isspace(static_cast<unsigned char>(text[arg]))) ++arg;
    if (arg < text.size() && text[arg] == ')') continue;  // no arguments: not the socket call
    size_t before = at;
    if (before >= 2 && text.compare(before - 2, 2, "::") == 0) {
      before -= 2;
      if (before > 0 && Word(text[before - 1])) continue;  // Class::name(
    } else if (before > 0 && (Word(text[before - 1]) || text[before - 1] == '.' || text[before - 1] == '>')) {
      continue;
    }
    // Not inside a line comment.
    const size_t lineStart = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const std::string head = text.substr(lineStart, at - lineStart);
    if (head.find("//") != std::string::npos || head.find("* ") == 0 || head.find(" * ") != std::string::npos) continue;
    lines.push_back(1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')));
  }
  return lines;
}

// What of the text goes around the door: "<call> line <n>" each.
std::vector<std::string> AroundTheDoor(const std::string& text, bool mayListen) {
  std::vector<std::string> out;
  for (const char* call : {"accept", "accept4", "KorvIP_SOCK_Accept_Socket"})
    for (int line : Calls(text, call)) out.push_back(std::string(call) + " line " + std::to_string(line));
  if (!mayListen)
    for (int line : Calls(text, "listen")) out.push_back("listen line " + std::to_string(line));
  for (const char* server : {"QTcpServer", "QSslServer", "QWebSocketServer", "MHD_start_daemon"})
    if (text.find(server) != std::string::npos) out.push_back(server);
  return out;
}

bool ProductionSource(const fs::path& rel) {
  for (const auto& part : rel.parent_path()) {
    const std::string p = part.string();
    if (p == "tests" || p == "bench" || p == "testsupport" || p == "fuzz" || p == ".git" || p.rfind("build", 0) == 0)
      return false;
  }
  const std::string ext = rel.extension().string();
  return ext == ".cpp" || ext == ".cc" || ext == ".c" || ext == ".h" || ext == ".hpp";
}

// The door, and the local sockets and the IP library's own entries.
bool DoorOrExempt(const std::string& rel) {
  return rel.rfind("outside/netrecvwire/", 0) == 0 || rel == "platform/src/pipe.cpp" ||
         rel.rfind("outside/localsock/", 0) == 0 || rel == "common/clib/iplib/src/iplib.cpp" ||
         rel == "common/clib/iplib/include/iplib.h";
}

TEST(DoorTree, APlantedListenerIsFound) {
  const std::string planted =
      "int Serve(int lfd) {\n"
      "  ::listen(lfd, 16);\n"
      "  int c = accept4(lfd, nullptr, nullptr, 0);\n"
      "  int d = ::accept(lfd, &a, &len);\n"
      "  KorvIP_SOCK_Accept_Socket(&s, svr, peer, &t);\n"
      "  QTcpServer server;\n"
      "}\n";
  EXPECT_EQ(AroundTheDoor(planted, false),
            (std::vector<std::string>{"accept line 4", "accept4 line 3", "KorvIP_SOCK_Accept_Socket line 5",
                                      "listen line 2", "QTcpServer"}));
  // What is no socket call: dialogs, events, member calls, comments.
  const std::string fine =
      "void Dlg::Ok() { accept(); e->accept(); QDialog::accept(); door.Accept(lfd); obj.listen(x); }\n"
      "// a comment naming accept(fd) and ::listen(fd, 5)\n";
  EXPECT_TRUE(AroundTheDoor(fine, false).empty());
}

TEST(DoorTree, EveryProductionListenerComesInThroughTheDoor) {
  std::vector<std::string> found;
  size_t scanned = 0;
  for (auto it = fs::recursive_directory_iterator(kSource); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == ".git" || name.rfind("build", 0) == 0)) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const fs::path rel = fs::relative(it->path(), kSource);
    if (!ProductionSource(rel) || DoorOrExempt(rel.generic_string())) continue;
    std::ifstream f(it->path());
    std::stringstream ss;
    ss << f.rdbuf();
    ++scanned;
    for (const std::string& what : AroundTheDoor(ss.str(), false)) found.push_back(rel.generic_string() + ": " + what);
  }
  EXPECT_GT(scanned, 1000u);
  std::string all;
  for (const auto& f : found) all += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "listeners around the door (netrecv/door.h):" << all;
}

}  // namespace
