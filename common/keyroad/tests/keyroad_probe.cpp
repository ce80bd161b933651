// Runs one call of the key road as the account it is started under and
// prints its outcome: "done <0|1> <text>", "notours", "unreachable <why>";
// for passes "yes", "no" or "unreachable <why>"; for encode (the store of a
// typed password) "stored <text>" or "refused <why>", for decode "plain
// <text>" or "refused <rc>".
#include <cstdio>
#include <string>

#include "korv/keyroad.h"
#include "strcipher.h"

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
  if (op == "encode" || op == "decode") {
    std::string out;
    const int rc = op == "encode" ? korv::strcipher::Encode(argv[2], out) : korv::strcipher::Decode(argv[2], out);
    if (rc == 0) std::printf("%s %s\n", op == "encode" ? "stored" : "plain", out.c_str());
    else if (op == "encode") std::printf("refused %s\n", korv::strcipher::EncodeRefusal().c_str());
    else std::printf("refused %d\n", rc);
    return 0;
  }
  const k::Carried c = op == "to" ? k::ToTransferKey(argv[2]) : k::FromTransferKey(argv[2]);
  if (c.outcome == k::Outcome::Done) std::printf("done %d %s\n", c.plainIsText ? 1 : 0, c.text.c_str());
  else if (c.outcome == k::Outcome::NotOurs) std::printf("notours\n");
  else if (c.outcome == k::Outcome::Failed) std::printf("failed %s\n", k::Why().c_str());
  else std::printf("unreachable %s\n", k::Why().c_str());
  return 0;
}
