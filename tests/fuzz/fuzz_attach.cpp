// fuzz-libs: attachobj,mailcommon
// Attachment saving of a received mail from arbitrary mail text: the split,
// cabinets, the mail's own folder and reply lines, the rewrite of the mail.
// Nothing may be saved outside the deposit root.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "attachlib.h"
#include "fuzz_support.h"
#include "korv/profile.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  fs::path root, in, outside;
  Setup() {
    const fs::path inst = korv::fuzz::Installation();
    fs::create_directories(inst / "service/lib/Network");
    root = korv::fuzz::Scratch() / "deposit" / "root";
    outside = korv::fuzz::Scratch() / "deposit";
    in = korv::fuzz::Scratch() / "in";
    fs::create_directories(root);
    fs::create_directories(in);
    korv::profile::WriteString((inst / "service/lib/Network/network.dat").string(), "DepositoryServer",
                               "RootDepositFolder", root.string());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  const fs::path mail = setup.in / "RM20250101_00001.txt";
  korv::fuzz::WriteFile(mail, data, size);
  Save_Attachment(mail.c_str());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(setup.outside, ec)) KORV_FUZZ_CHECK(e.path() == setup.root);
  for (const auto& e : fs::directory_iterator(setup.root, ec)) fs::remove_all(e.path(), ec);
  for (const auto& e : fs::directory_iterator(setup.in, ec)) fs::remove_all(e.path(), ec);
  return 0;
}
