// fuzz-libs: dialrulelib
// Dial restriction rule files: loading, reading every rule, saving and
// loading back, and a check against the file (which records the
// notification in it). Input: the file, then after lines "%%" the net list,
// the notification ID and the node name of the check.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dialrulelib.h"
#include "fuzz_support.h"

namespace {
// The settings and every rule of a set as text, for comparing two sets.
std::string Describe(const KorvDlim* set) {
  std::string out = std::to_string(Korv_Dlim_GetCondSecond(set)) + "/" + std::to_string(Korv_Dlim_GetCondCount(set)) +
                    "/" + std::to_string(Korv_Dlim_GetMeth(set)) + "\n";
  const int count = Korv_Dlim_Get_Rule_Count(set);
  for (int i = 0; i < count; ++i) {
    KorvDlimRule* rule = nullptr;
    if (Korv_Dlim_Get_RuleByEntry(set, i, &rule) != 0 || !rule) continue;
    out += std::to_string(Korv_DlimRule_GetLid(rule));
    for (const char* s : {Korv_DlimRule_GetComment(rule), Korv_DlimRule_GetNid(rule), Korv_DlimRule_GetNotifyID(rule),
                          Korv_DlimRule_GetNode(rule), Korv_DlimRule_GetHistory(rule)})
      out += std::string("|") + (s ? s : "(null)");
    out += "|" + std::to_string(Korv_DlimRule_GetCondSecond(rule)) + "|" + std::to_string(Korv_DlimRule_GetCondCount(rule)) +
           "|" + std::to_string(Korv_DlimRule_GetMeth(rule));
    int32_t ap[KORV_DLIM_AP_COUNT] = {};
    Korv_DlimRule_GetAp(rule, ap);
    for (int32_t a : ap) out += "," + std::to_string(a);
    out += "\n";
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = korv::fuzz::Pieces(data, size, "\n%%\n");
  const std::string file = (korv::fuzz::Scratch() / "dialrule.ini").string();
  korv::fuzz::WriteFile(file, parts[0]);
  if (KorvDlim* set = Korv_Dlim_Create()) {
    if (Korv_Dlim_LoadFromSystem(set, file.c_str()) == 0) {
      const int count = Korv_Dlim_Get_Rule_Count(set);
      KORV_FUZZ_CHECK(count >= 0);
      for (int i = 0; i < count; ++i) {
        KorvDlimRule* rule = nullptr;
        if (Korv_Dlim_Get_RuleByEntry(set, i, &rule) != 0 || !rule) continue;
        for (const char* s : {Korv_DlimRule_GetComment(rule), Korv_DlimRule_GetNid(rule),
                              Korv_DlimRule_GetNotifyID(rule), Korv_DlimRule_GetNode(rule),
                              Korv_DlimRule_GetHistory(rule)})
          if (s) (void)std::char_traits<char>::length(s);
        int32_t ap[KORV_DLIM_AP_COUNT];
        Korv_DlimRule_GetAp(rule, ap);
      }
      // What was loaded is saved and loaded back the same.
      const std::string copy = (korv::fuzz::Scratch() / "dialrule2.ini").string();
      std::remove(copy.c_str());
      if (Korv_Dlim_SaveToSystem(set, copy.c_str(), 0) == 0) {
        KorvDlim* back = Korv_Dlim_Create();
        KORV_FUZZ_CHECK(back && Korv_Dlim_LoadFromSystem(back, copy.c_str()) == 0);
        KORV_FUZZ_CHECK(Describe(back) == Describe(set));
        Korv_Dlim_Free(back);
      }
    }
    Korv_Dlim_Free(set);
  }
  char* result = nullptr;
  auto part = [&](size_t i, const char* def) { return i < parts.size() ? parts[i].c_str() : def; };
  const int kind = 1 + static_cast<int>(parts[0].size() % 5);
  Korv_Dlim_Check(file.c_str(), part(1, "001/0001,002/0002"), part(2, "0001"), kind, part(3, "node"), &result);
  if (result) Korv_Dlim_Free_CheckResult(result);
  return 0;
}
