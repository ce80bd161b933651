// Pager companies and keywords of the pager tests: a company with digits
// only, one with a paging centre, one with very short messages; a pager
// request.
#pragma once
#include <cstdio>
#include "korvrecords/textfield.h"
#include <ctime>
#include <string>

#include "ld_fixture.h"
#include "korv/test/nondefault.h"

namespace ldtest {

inline void Company(const std::string& name, int media, int max, const std::string& extra = "") {
  EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "PokebellType", 2));
  EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "MaxMessageLength", static_cast<uint32_t>(max)));
  EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "MediaType", static_cast<uint32_t>(media)));
  EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "WaitTime", 1));
  EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "WaitNo", 1));
  EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "WaitPass", 0));
  EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "Suffix", "##"));
  EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "FreeWordCodeFile", "lib\\free.fwd"));
  if (!extra.empty()) {
    EXPECT_TRUE(korv::test::OwnPagerCompanyValue(name, "CenterNumber", extra));
  }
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

// A request of a direct pager destination "<number>[:<key>]" of a company,
// with a message of a kind.
inline KorvMrb PagerCall(const std::string& dest, const std::string& corp, int kind, const std::string& message) {
  KorvMrb m = Block(KORV_MRB_BELL);
  m.mrb_direct = 1;
  m.mrb_ns_status = KORV_MRB_DEST_DIRECT;
  m.mrb_dest.direct.Media = KOR_MEDIA_BELL;
  (void)korv::records::SetFieldText(m.mrb_dest.direct.u.Bell.Number, dest.c_str());
  (void)korv::records::SetFieldText(m.mrb_dest.direct.u.Bell.Corp, corp.c_str());
  m.mrb_addinfo = 1;
  m.mrb_notifyinfo.BellMessageType = kind;
  (void)korv::records::SetFieldText(m.mrb_notifyinfo.BellMessage, message.c_str());
  m.mrb_id = 1;
  m.mrb_nstkid = 41;
  m.mrb_nstktime = static_cast<int32_t>(std::time(nullptr));
  m.mrb_nstkrealcnt = 1;
  return m;
}

}  // namespace ldtest
