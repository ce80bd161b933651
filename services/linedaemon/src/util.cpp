#include "linedaemon/util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/path.h"
#include "linedaemon/letter.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "mediatext/mediatext.h"

namespace korv::linedaemon {

int mdmn_nifty_mkletter(const std::string& filesIn, std::string& path) {
  static const char* fn = "mdmn_nifty_mkletter";
  LdState& d = Dm();
  std::string files = filesIn.substr(0, 519);
  std::string tmpl = korv::path::Join(TempFolder(), "FAXXXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    Log("%s:GetTempFileName() error.%d", fn, errno);
    d.dm_mderr = 219;
    return 0;
  }
  LetterTransContext& ctx = Letter();
  ctx.separator = "\n";
  d.dm_mderr = 0;
  VarSetPtr set = bel_letter_trans_init(ctx);
  if (!set) {
    d.dm_mderr = 201;
  } else {
    set->SetMode(1);
  }
  std::string outText;
  size_t start = 0;
  while (d.dm_mderr == 0 && start <= files.size()) {
    size_t plus = files.find('+', start);
    if (plus == std::string::npos) plus = files.size();
    const std::string name = files.substr(start, plus - start);
    start = plus + 1;
    if (name.empty()) continue;
    // A message file: UTF-8 or CP932.
    std::vector<std::string> lines;
    if (!ReadTextLines(name, lines, 1023)) {
      d.dm_mderr = (errno == ENOENT) ? 220 : 219;
      break;
    }
    for (std::string line : lines) {
      if (line.empty()) {
        outText += "\n";
        continue;
      }
      if (line.rfind("SUB:", 0) == 0) line = "Subject:" + line.substr(4);
      std::string expanded;
      bel_letter_trans2(line, expanded, ctx, set.get());
      outText += (expanded.empty() ? line : expanded) + "\n";
    }
  }
  if (d.dm_mderr == 0) {
    // The pager network's mail service takes CP932: the mark for a character
    // it lacks, counted in Message.log.
    const std::string stored = korv::mediatext::ToCp932(outText, d.dm_mrb.mrb_nstkid, "NiftyLetter");
    if (::write(fd, stored.data(), stored.size()) != static_cast<ssize_t>(stored.size())) d.dm_mderr = 219;
  }
  ::close(fd);
  if (d.dm_mderr != 0) {
    ::unlink(tmpl.c_str());
    return 0;
  }
  path = tmpl;
  return 1;
}

int mdmn_nifty_rcode(unsigned int code) {
  LdState& d = Dm();
  auto in = [code](unsigned a, unsigned b) { return code >= a && code <= b; };
  int result = 213, busy = 1;
  if (in(0x20008201, 0x20008206) || in(0x20009a03, 0x20009a05) || in(0x20009a07, 0x20009a0f) ||
      code == 0x20009a16 || code == 0x20009a17) {
    result = 203;
  } else if (in(0x20008207, 0x20008209) || code == 0x2000820d) {
    result = 213, busy = 0;
  } else if (code == 0x2000820a) {
    result = 219, busy = 0;
  } else if (code == 0x2000820b || code == 0x2000820c) {
    result = 220, busy = 0;
  } else if (code == 0x20009a01 || code == 0x20009a02) {
    result = 201;
  } else if (code == 0x20009a06) {
    result = 231, busy = 0;
    d.dm_line_lost = 1;
  } else if (code == 0x20009a10) {
    result = 3;
  } else if (code == 0x20009a11) {
    result = 4;
  } else if (code == 0x20009a12) {
    result = 29;
  } else if (code == 0x20009a13) {
    result = 6, busy = 0;
  } else if (code == 0x20009a14) {
    result = 7, busy = 0;
  } else if (code == 0x20009a15) {
    result = 8, busy = 0;
  }
  d.dm_callin_busy = busy;
  return result;
}

}  // namespace korv::linedaemon
