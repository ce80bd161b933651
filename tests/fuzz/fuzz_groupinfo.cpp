// fuzz-libs: groupinfolib
// Notification group files and their item files as the services read them.
// Input: the group file, then after a line "%%" the text every item file of
// the seeds gets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "groupinfolib.h"

namespace fs = std::filesystem;

// Lists the net IDs of group 001 from the files just written, then asks for the properties,
// entries, confirm users and command of each listed net, up to six.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The folder is made once per process, while the group and item files are rewritten for every
  // input.
  static const fs::path dir = [] {
    fs::path d = korv::fuzz::Installation() / "service" / "lib" / "group";
    fs::create_directories(d);
    return d;
  }();
  std::vector<std::string> parts = korv::fuzz::Pieces(data, size, "\n%%\n");
  korv::fuzz::WriteFile(dir / "group.001", parts[0]);
  const std::string item = parts.size() > 1 ? parts[1] : std::string();
  for (const char* name : {"CMD_0001_000012345.001", "DESKTOP_0001_000000007.001", "IPTELGRP_0001_000000009.001",
                           "MAILGRP_0001_000000008.001", "SIPIMGRP_0001_000000010.001"})
    korv::fuzz::WriteFile(dir / name, item);

  int32_t need = 0;
  if (KOREnumGroupId("001", nullptr, &need) != 1) return 0;
  KORV_FUZZ_CHECK(need >= 0);
  // The reported length leaves out the two closing zeros, hence two bytes more: a need of 5 gives
  // a buffer of 7. The 'x' fill keeps a missing zero from passing unnoticed.
  std::vector<char> names(static_cast<size_t>(need) + 2, 'x');
  int32_t len = static_cast<int32_t>(names.size());
  KORV_FUZZ_CHECK(KOREnumGroupId("001", names.data(), &len) == 1);
  KORV_FUZZ_CHECK(len == need);
  // A short buffer still ends in two zeros.
  std::vector<char> small(7, 'x');
  int32_t smallLen = static_cast<int32_t>(small.size());
  if (KOREnumGroupId("001", small.data(), &smallLen) == 1)
    KORV_FUZZ_CHECK(smallLen >= 0 && smallLen + 2 <= static_cast<int32_t>(small.size()));

  int nets = 0;
  // Each step skips one name and its zero; the empty string after the last name ends the walk.
  for (const char* net = names.data(); *net && nets < 6; net += std::strlen(net) + 1, ++nets) {
    static KorGroupProperty prop;
    KORGetGroupProperty("001", net, &prop);
    // The count comes from fuzzed files, so it is held to 0 to 20 to bound the loop.
    const int count = prop.Count < 0 ? 0 : (prop.Count > 20 ? 20 : prop.Count);
    // Runs one index past the count: a count of 3 asks for 0 to 3.
    for (int n = 0; n <= count; ++n) {
      static KorGroupEntry entry;
      // The entry is static, so clearing it drops pointers left from the previous round, already
      // freed.
      std::memset(&entry, 0, sizeof entry);
      if (KORGetGroupEntryN_Full("001", net, n, &entry) == 1) KORFreeGroupEntryN(&entry);
    }
    KorConfirmUserList users{};
    GetConfirmSpecUserList(&users, net, (dir / "group.001").c_str());
    FreeConfirmSpecUserList(&users);
    char buffer[1024];
    KORGetGroupCommand("001", net, "CmdInit", buffer);
    KORV_FUZZ_CHECK(std::strlen(buffer) < sizeof buffer);
  }
  return 0;
}
