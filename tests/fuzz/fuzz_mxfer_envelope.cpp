// fuzz-libs: mailxfercore
// Transfer mail files as the sender reads them: envelope readers, the copy
// into the next box, the mail monitor's verdict.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "mailxfer/boxfile.h"
#include "mailxfer/sender.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::mxfer;

// Built once, at the first input, and kept for all later runs. The settings are filled in before
// the box record is made, since that call is given their address.
struct Setup {
  MailTransferSettings s;
  std::unique_ptr<BoxRecord> box;
  std::string folder, next;
  Setup() {
    const fs::path base = korv::fuzz::Scratch() / "mta";
    folder = (base / "RecvMail" / "25").string();
    next = (base / "RsndMail" / "25").string();
    fs::create_directories(folder);
    fs::create_directories(next);
    s.SendErrFolder = (base / "ErrMail").string();
    s.Context.MailMonAccounts = {"watch *@watch.example"};
    s.Context.MwRecordFile = (base / "RecvMail" / "kvsmtpmw.ini").string();
    box = SOCK_InitCltMainParam(folder, nullptr, &s, ::getpid(), kBoxSend, nullptr);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  // Both names get the same bytes; the path alone decides which envelope reader runs.
  for (const char* name : {"1_2_20240101_0000000000_0.eml", "ML_watch_25_0_1_2_20240101_0000000000_0_0.eml"}) {
    const std::string path = setup.folder + "/" + name;
    korv::fuzz::WriteFile(path, data, size);
    auto w = SOCK_InitCltParam(*setup.box, path);
    // Declared outside the mode loop, so the read in mode 1 starts with whatever mode 0 left in
    // them.
    std::string sender, msgId;
    StringList list;
    for (int mode : {0, 1}) {
      if (send::IsMlMailFile(path)) send::ReadMlMailInfo(*w, sender, list, msgId, mode);
      else send::ReadMailInfo(*w, sender, list, msgId, mode);
      KORV_FUZZ_CHECK(sender.size() <= 1023 && msgId.size() <= 255);
    }
    // The result is dropped: this only runs the address parser over whatever the readers
    // collected.
    for (const std::string& a : list) ExtractMailAddress(a);
    const std::string target = setup.next + "/" + name + ".tmp";
    if (send::CopyToNextBox(*w, path, target, {"a@b.example,127.0.0.2,25"}, {"550 x"}, nullptr)) {
      // Cutting the last four characters turns "x.eml.tmp" into "x.eml", the name cleared here so
      // that copies do not pile up between runs.
      std::error_code ec;
      fs::remove(target.substr(0, target.size() - 4), ec);
    }
    bool mw = false;
    // Neither the verdict nor mw is checked. The mail file is removed only after this call, which
    // is still given its path.
    send::CheckReturnFromMw(path, setup.s.Context, false, setup.next, mw, nullptr, nullptr);
    std::error_code ec;
    fs::remove(path, ec);
  }
  return 0;
}
