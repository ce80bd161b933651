// Every fuzz program keeps to a system root of its own (its scratch folder,
// removed at its end), set before any code of the target runs: code under
// test never reaches the machine's default root, whether or not the target
// asks for its scratch folder itself.
#include "fuzz_support.h"

namespace {
const bool kOwnRoot = (korv::fuzz::Scratch(), true);
}  // namespace
