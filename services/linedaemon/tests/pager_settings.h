// Pager companies and keywords of the pager tests: a company with digits
// only, one with a paging centre, one with very short messages.
#pragma once
#include <string>

#include "ld_fixture.h"

namespace ldtest {

inline void Company(const std::string& name, int media, int max, const std::string& extra = "") {
  const std::string key = "Setting\\PokeBell\\" + name;
  LineDaemonTest::SetDword(key, "PokebellType", 2);
  LineDaemonTest::SetDword(key, "MaxMessageLength", static_cast<uint32_t>(max));
  LineDaemonTest::SetDword(key, "MediaType", static_cast<uint32_t>(media));
  LineDaemonTest::SetDword(key, "WaitTime", 1);
  LineDaemonTest::SetDword(key, "WaitNo", 1);
  LineDaemonTest::SetDword(key, "WaitPass", 0);
  LineDaemonTest::SetString(key, "Suffix", "##");
  LineDaemonTest::SetString(key, "FreeWordCodeFile", "lib\\free.fwd");
  if (!extra.empty()) LineDaemonTest::SetString(key, "CenterNumber", extra);
}

inline void PagerSettings(const fs::path& install) {
  LineDaemonTest::WriteCp932(install / "lib/free.fwd", "F1{ABCDEFGHIJ}\nF2{KLMNOPQRST}\nF3{UVWXYZ ___}\n");
  for (auto [k, v] : {std::pair{"PokeResetCmd", "Z"}, {"PokebellLineCutTime", "0"}, {"PokeRestartIval", "1"},
                      {"tp_WaitTime", "1"}, {"tp_WaitNo", "1"}})
    LineDaemonTest::Keyword(k, v);
  Company("acme", 1, 100);
  Company("centre", 2, 40, "0120-000-111");
  Company("short", 1, 4);
}

}  // namespace ldtest
