// Runs one call of the key road as the account it is started under and
// prints its outcome: "done <0|1> <text>", "notours", "unreachable <why>";
// for passes "yes", "no" or "unreachable <why>".
#include <cstdio>
#include <string>

#include "korv/keyroad.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string op = argv[1];
  namespace k = korv::keyroad;
  if (op == "passes" && argc == 4) {
    const auto r = k::Passes(argv[2], argv[3]);
    if (!r) std::printf("unreachable %s\n", k::Why().c_str());
    else std::printf("%s\n", *r ? "yes" : "no");
    return 0;
  }
  const k::Carried c = op == "to" ? k::ToTransferKey(argv[2]) : k::FromTransferKey(argv[2]);
  if (c.outcome == k::Outcome::Done) std::printf("done %d %s\n", c.plainIsText ? 1 : 0, c.text.c_str());
  else if (c.outcome == k::Outcome::NotOurs) std::printf("notours\n");
  else if (c.outcome == k::Outcome::Failed) std::printf("failed %s\n", k::Why().c_str());
  else std::printf("unreachable %s\n", k::Why().c_str());
  return 0;
}
