// fuzz-libs: korvwebcore,korvwcfileio,korvwcfilein,korvwclogfile
// A web-console request file from arbitrary bytes, as the agent service
// leaves it in the installation's temp folder: read by the request reader,
// its names held beneath a folder, and run by the file commands (get and
// put a file, read one as Base64, a file of the log folder).
//
// Whatever the request says, every name it gives opens only beneath its
// folder, nothing outside the installation changes, the links planted in the
// installation and its log folder (to a file and a folder outside) are not
// followed, and no reply carries the text of the file they lead to.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "../../webconsole/logfile/src/handlers.h"
#include "korv/jis.h"
#include "webcore/files.h"
#include "webcore/frame.h"
#include "webcore/request.h"
#include "wcfilein.h"
#include "wcfileio.h"

namespace {

namespace fs = std::filesystem;

const std::string kSecret = "text of a file outside the installation";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Setup {
  fs::path inst, canonicalInst, request, outbox;
  korv::fuzz::Outside outside{"outside-web", kSecret};
  std::unique_ptr<korv::fuzz::TreeSnapshot> installed;
  Setup() {
    inst = korv::fuzz::KorvinitInstallation();
    // Links a hostile request would like to be led through.
    outside.Plant(inst);
    outside.PlantLink(inst / "log" / "planted.log");
    fs::create_directories(inst / "temp");
    request = inst / "temp" / "WR20250101_00001.txt";
    outbox = inst / "mail" / "OutBox";
    canonicalInst = fs::canonical(inst);
    installed = std::make_unique<korv::fuzz::TreeSnapshot>(inst);
  }
};

// A name the reader made relative: no empty, "." or ".." part, not absolute.
void CheckRelative(const std::string& rel) {
  KORV_FUZZ_CHECK(rel.empty() || (rel.front() != '/' && rel.back() != '/'));
  for (const auto& part : fs::path(rel)) KORV_FUZZ_CHECK(part != "." && part != ".." && part != "");
}

void CheckOpensInside(const Setup& setup, const std::string& value) {
  const auto rel = korv::webcore::RequestRelative(value);
  if (!rel) return;
  CheckRelative(*rel);
  const int fd = korv::webcore::OpenInside(setup.inst.string(), *rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  const std::string r = real.string(), base = setup.canonicalInst.string();
  KORV_FUZZ_CHECK(r == base || r.compare(0, base.size() + 1, base + "/") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  {
    korv::fuzz::WriteFile(setup.request, data, size);
    TKorvCGIRequest req(setup.request.string());
    req.Load();
    for (const std::string& line : req.Lines()) KORV_FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    for (const TKorvCGIParm& p : req.Params) {
      KORV_FUZZ_CHECK(!p.Name.empty() && p.Name.find('=') == std::string::npos);
      CheckOpensInside(setup, p.Value);
    }
    CheckOpensInside(setup, req.Request);
  }

  const TKorvWebProgram programs[] = {wcfileio::Program(), wcfilein::Program(), wclogfile::Program()};
  for (const TKorvWebProgram& program : programs) {
    korv::fuzz::WriteFile(setup.request, data, size);
    std::string argv0 = "wc", path = setup.request.string();
    char* argv[] = {argv0.data(), path.data(), nullptr};
    const int rc = RunWebProgram(program, 2, argv);
    KORV_FUZZ_CHECK(rc == 0 || rc == 255);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(setup.outbox, ec)) {
      const std::string reply = Slurp(e.path());
      KORV_FUZZ_CHECK(reply.find(kSecret) == std::string::npos);
      KORV_FUZZ_CHECK(reply.find(korv::codec::Base64Encode(kSecret)) == std::string::npos);
    }
    setup.outside.Check();
  }
  setup.installed->Restore();
  return 0;
}
