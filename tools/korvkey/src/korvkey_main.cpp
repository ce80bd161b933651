// korvkey: the key road's program of the service account. Installed by
// korvinit as <installation>/program/korvkey, set-user-ID korvane, run by
// the group only; an operator's program (backupkit, suspendcmd, the
// operation console) starts it and asks on its standard input, one line a
// request, one line an answer:
//   T <stored>          -> D <0|1: plain is text> <marked> | N | E <why>
//   F <marked>          -> D 1 <stored>                    | N | E <why>
//   P <stored> <hex>    -> Y | N | E <why>
//   C <hex>             -> D 1 <stored>                    | E <why>
// (C: a password the caller typed, stored under the installation key; the
// cipher is deterministic, so this tells no more than P does.) It never
// answers with a password's plain text. Started set-user-ID, it
// takes only key files that are the service account's own (no group or
// other bits, one name, no link) and makes none.
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "keywork.h"
#include "korv/front.h"
#include "strcipher.h"

namespace w = korv::keyroad::work;

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv,
                                    {"korvkey",
                                     "usage: korvkey (requests on standard input)\n"
                                     "Moves stored passwords between the installation key and the transfer key,\n"
                                     "stores typed ones and checks sign-ins for the programs of an account that\n"
                                     "may not read the keys; never answers with a password. Exit code 0.",
                                     1, 2, false}))
    return *end;
  if (::getuid() != ::geteuid()) korv::strcipher::RequireOwnKeys();
  std::ios::sync_with_stdio(false);
  for (std::string line; std::getline(std::cin, line);) {
    if (line.size() > 65536 || line.size() < 2 || line[1] != ' ') {
      std::cout << "E bad request" << std::endl;
      continue;
    }
    const char op = line[0];
    const std::string arg = line.substr(2);
    std::string out, why;
    bool flag = false;
    int rc = w::kNotOurs;
    if (op == 'T') {
      rc = w::ToTransfer(arg, out, flag, why);
    } else if (op == 'F') {
      rc = w::FromTransfer(arg, out, why);
      flag = true;
    } else if (op == 'P') {
      const size_t sp = arg.find(' ');
      std::string typed;
      if (sp == std::string::npos || !korv::strcipher::Unhex(arg.substr(sp + 1), typed)) {
        std::cout << "E bad request" << std::endl;
        continue;
      }
      rc = w::Passes(arg.substr(0, sp), typed, flag, why);
      ::explicit_bzero(typed.data(), typed.size());
      if (rc == w::kDone) {
        std::cout << (flag ? "Y" : "N") << std::endl;
        continue;
      }
    } else if (op == 'C') {
      std::string typed;
      if (!korv::strcipher::Unhex(arg, typed) || typed.empty() || typed.find('\0') != std::string::npos) {
        std::cout << "E bad request" << std::endl;
        continue;
      }
      rc = w::Encipher(typed, out, why);
      ::explicit_bzero(typed.data(), typed.size());
      flag = true;
    } else {
      std::cout << "E bad request" << std::endl;
      continue;
    }
    if (rc == w::kDone) std::cout << "D " << (flag ? '1' : '0') << ' ' << out << std::endl;
    else if (rc == w::kNotOurs) std::cout << "N" << std::endl;
    else std::cout << "E " << why << std::endl;
  }
  return 0;
}
