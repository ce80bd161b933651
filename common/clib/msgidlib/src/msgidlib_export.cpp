// The exported entry: one run per detected message line.
#include <ctime>

#include "msgid_internal.h"
#include "msgidlib.h"

namespace {
std::string KeywordText(const korv::msgid::CKorvMsgIdCmn& run) {
  korv::helpers::CKorvTokenArray t;
  t.assign(run.m_keywords.begin(), run.m_keywords.end());
  return t.Join(',');
}
}  // namespace

// A result of 1 means that Notify returned, not that a program was started; each refusal and each
// exception gives 0.
extern "C" int CallMeMain(const char* line, intptr_t /*unused*/, uintptr_t root,
                          const char* monitorKey, const char* itemKey) {
  using namespace korv::msgid;
  if (!line || !monitorKey || !itemKey) return 0;
  try {
    std::time_t start = std::time(nullptr);
    CKorvMsgIdCmn run(line, root, monitorKey, itemKey);
    if (!run.IsProductMessage()) return 0;
    if (!run.IsShownInLogViewer()) return 0;
    run.SetRuleFiles();
    if (!korv::helpers::FileExists(run.m_strCommonFile)) return 0;
    run.LoadRules();
    if (!run.empty()) {
      if (run.IsDontNotifyId()) return 0;
      run.ReadHoldFlags();
      run.GetCommonInfo();
    }
    // Tested again outside the block: this catches a load that found no rule as well as a list
    // left empty by the steps above.
    if (run.empty()) return 0;
    std::string traced = run.m_strLine;
    // Only the traced copy changes, so the log entry stays on one line; Notify still works on
    // m_strLine with its newline. "failed\n" is logged as "failed ".
    if (!traced.empty() && traced.back() == '\n') traced.back() = ' ';
    CalmeLog("***** Message->%s.KeyWord=[%s] *****", traced.c_str(),
             KeywordText(run).c_str());
    run.Notify();
    CalmeLog("korcalme end(expended hours is %ld second)", static_cast<long>(std::time(nullptr) - start));
    return 1;
  } catch (...) {
    // Nothing reaches the caller.
    return 0;
  }
}
