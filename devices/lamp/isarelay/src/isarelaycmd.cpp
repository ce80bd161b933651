// isarelaycmd (also installed as isarelaylib): one run of the ISA relay
// library from the command line. "-pw -" reads the password from standard
// input, so it never shows in a process list.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "isarelaylib/isarelaylib.h"
#include "korv/front.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {program_invocation_short_name, Isarelaylib_UsageText(), 2})) return *end;
  std::vector<char*> args(argv, argv + argc);
  std::string password;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-pw") == 0 && std::strcmp(argv[i + 1], "-") == 0) {
      char buf[256] = "";
      if (std::fgets(buf, sizeof buf, stdin)) password = buf;
      while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
      args[i + 1] = password.data();
      break;
    }
  }
  args.push_back(nullptr);
  const int code = Isarelaylib_main(argc, args.data());
  if (code != 0 && *Isarelaylib_LastFailureText()) korv::front::Because(Isarelaylib_LastFailureText());
  return code;
}
