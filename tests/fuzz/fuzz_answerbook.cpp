// fuzz-libs: korvlinedaemon,commiolib,regreadlib,logcore,korvnotifycore
// The line daemon's record of the answers it gave (service/LineAnswers:
// its own ld1.dat, and another daemon's ld2.dat it reads too) at the
// daemon's start, from arbitrary files split at "\xffKLA": the record opens;
// an answer kept now is found under its block, also after the next open;
// a mail's recipients put on record before its final dot come back as in
// doubt.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korvnotify/mrb.h"
#include "korvrecords/mrb.h"
#include "linedaemon/answered.h"

using namespace korv::linedaemon;
namespace fs = std::filesystem;

namespace {

std::unique_ptr<KorvMrb> Block(int32_t number, int32_t seq) {
  auto m = std::make_unique<KorvMrb>();
  std::memset(m.get(), 0, sizeof *m);
  m->mrb_type = KORV_MRB_MAIL;
  m->mrb_arg = 3;  // the attempt's stamp
  m->mrb_nstkid = number;
  m->mrb_nsseq = seq;
  m->mrb_nstktime = 1700000000;
  m->mrb_entryno = 1;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path folder = korv::fuzz::Installation() / "service" / "LineAnswers";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  const auto pieces = korv::fuzz::Pieces(data, size, "\xffKLA");
  korv::fuzz::WriteFile(folder / "ld1.dat", pieces[0]);
  if (pieces.size() > 1) korv::fuzz::WriteFile(folder / "ld2.dat", pieces[1]);
  KORV_FUZZ_CHECK(AnswerBookOpen(folder.string(), 1, 0));

  // A block the files may know already; then one they do not know (a
  // number no request gets), unless they were made to.
  auto known = Block(4711, 1), mine = Block(10000001, 2);
  auto out = std::make_unique<KorvMrb>();
  AnswerBookFind(*known, *out);
  AnswerBookMailOnRecord(*known);
  mine->mrb_rcode = 0;
  mine->mrb_result = 1;
  mine->mrb_detail = 250;
  if (AnswerBookFind(*mine, *out) || !AnswerBookMailOnRecord(*mine).messageId.empty()) {
    AnswerBookClose();
    return 0;
  }
  if (AnswerBookMailSending(*mine, {"a@example.org"}, "<m1@example.org>")) {
    const MailOnRecord r = AnswerBookMailOnRecord(*mine);
    KORV_FUZZ_CHECK(r.messageId == "<m1@example.org>");
    KORV_FUZZ_CHECK(r.inDoubt == std::vector<std::string>{"a@example.org"});
  }
  if (AnswerBookKeep(*mine)) {
    for (int open = 0; open < 2; ++open) {
      std::memset(out.get(), 0, sizeof *out);
      KORV_FUZZ_CHECK(AnswerBookFind(*mine, *out));
      KORV_FUZZ_CHECK(out->mrb_result == 1 && out->mrb_detail == 250);
      if (open == 0) KORV_FUZZ_CHECK(AnswerBookOpen(folder.string(), 1, 0));
    }
  }
  AnswerBookClose();
  return 0;
}
