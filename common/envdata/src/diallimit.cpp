// The dial restriction rules holder.
#include "envdata/diallimit.h"

#include "clibutil/errcode.h"
#include "dialrulelib.h"
#include "envcommon.h"

using namespace envdata_detail;

namespace {
constexpr std::string_view kReadError = "ダイヤル制限設定の読み込みに失敗しました";
constexpr std::string_view kWriteError = "ダイヤル制限設定の書き込みに失敗しました";
}  // namespace

TKorvDialLimit::~TKorvDialLimit() {
  if (set_) Korv_Dlim_Free(set_);
}

std::string TKorvDialLimit::RuleFile() {
  TKorvRegDat regdat;
  return KorvJoinPath(TKorvRegDat::GetLibDir(), KORV_DLIM_FILE_NAME);
}

void TKorvDialLimit::Load() {
  const std::string path = RuleFile();
  KorvDlim* set = Korv_Dlim_Create();
  if (!set) Raise(kReadError, KorvGetErrorName(E_NOMEMORY));
  if (int rc = Korv_Dlim_LoadFromSystem(set, path.c_str()); rc != 0) {
    Korv_Dlim_Free(set);
    Raise(kReadError, KorvGetErrorName(rc));
  }
  if (set_) Korv_Dlim_Free(set_);
  set_ = set;
}

void TKorvDialLimit::Save() {
  const std::string path = RuleFile();
  if (!set_) Raise(kWriteError, KorvGetErrorName(E_INVALID_OPERATION));
  if (int rc = Korv_Dlim_SaveToSystem(set_, path.c_str(), 1); rc != 0) Raise(kWriteError, KorvGetErrorName(rc));
}
