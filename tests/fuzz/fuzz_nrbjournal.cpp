// fuzz-libs: korvalertcore,commiolib,logcore
// The request journal at the service's start from arbitrary files: the
// journal (service/nrbjournal.dat), its marks (nrbjournal.mrk) and the book
// of request numbers (nrbnumbers.dat), pieces of the input split at
// "\xffNRBJ". Every request the journal gives back is a notification
// request, and a second start finds the same ones again (an older layout
// is written anew in the current one at the first).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "alertcore/service.h"
#include "commiolib.h"
#include "alertcore_state.h"
#include "fuzz_support.h"
#include "logcore.h"

using namespace korv::notify;

namespace {

std::vector<int32_t> Reload(DmState& st) {
  KORV_FUZZ_CHECK(JournalOpen(st));
  std::vector<int32_t> numbers;
  for (ReqBlk* b : JournalTakeReloaded()) {
    KORV_FUZZ_CHECK(b->kind == kReqNrb);
    numbers.push_back(b->rec.nrb.nrb_nstkid);
    FreeReqBlk(b);
  }
  std::sort(numbers.begin(), numbers.end());
  JournalClose();
  return numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DmState* st = korv::fuzz::AlertcoreState();
  const auto pieces = korv::fuzz::Pieces(data, size, "\xffNRBJ");
  const std::string journal = JournalPath(), book = NumberBookPath();
  const std::string marks = journal.substr(0, journal.rfind('.')) + ".mrk";
  korv::fuzz::WriteFile(journal, pieces[0]);
  korv::fuzz::WriteFile(marks, pieces.size() > 1 ? pieces[1] : std::string());
  korv::fuzz::WriteFile(book, pieces.size() > 2 ? pieces[2] : std::string());
  const std::vector<int32_t> first = Reload(*st);
  KORV_FUZZ_CHECK(Reload(*st) == first);
  return 0;
}
