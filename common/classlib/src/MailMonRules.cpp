#include "MailMonRules.h"

#include <iostream>

std::function<void(const std::string&)> KorvMailMonWarning = [](const std::string& text) {
  std::cerr << text << std::endl;
};

const char* const kConditionTargets[11] = {"標題",          "差出人",        "ﾒｰﾙ本文",          "ﾒｰﾙﾍｯﾀﾞｰ",
                                           "Toﾍｯﾀﾞｰ",       "Ccﾍｯﾀﾞｰ",       "Reply-Toﾍｯﾀﾞｰ",    "重要度",
                                           "開封通知要求", "配送状態ﾍｯﾀﾞｰ", "本文中のﾌｨｰﾙﾄﾞ"};
const char* const kConditionTextMethods[8] = {"一致する", "一致しない", "含む",   "含まない",
                                              "始まる",   "始まらない", "終わる", "終わらない"};
const char* const kConditionNumberMethods[4] = {"一致する", "一致しない", "以上である", "以下である"};

namespace {

constexpr const char* kBadData = "不正ﾃﾞｰﾀ";

// Names are UTF-8: an ASCII byte never stands inside a multi-byte character.
bool CheckName(std::string_view name, std::string_view refused, const std::string& message) {
  if (name.find_first_of(refused) == std::string_view::npos) return true;
  KorvMailMonWarning(message);
  return false;
}

}  // namespace

bool CheckAccountName(std::string_view name) {
  return CheckName(name, std::string_view("\"\\/ :;*?[]=<>|!'$%&,_"),
                   "アカウント名に以下の文字は指定できません。\n\" \\ / : ; * ? [ ] = < > | ! ' $ % & , _ 空白");
}

bool CheckFilterName(std::string_view name) {
  return CheckName(name, "\"\\*/?[]=<>!'$%&,",
                   "フィルタリング名に以下の文字は指定できません。\n\" \\ * / ? [ ] = < > ! ' $ % & ,");
}

int CountPop3Accounts(const std::string& folder) {
  try {
    TKorvMailMonList list(folder);
    list.Load();
    int n = 0;
    for (int i = 0; i < list.Count(); ++i)
      if (list.GetItem(i)->MonitorType == 1) ++n;
    return n;
  } catch (...) {
    return 0;
  }
}

void ClearFilterList(TKorvList<TKorvMlMonFilter>& list, bool deleteFiles) {
  if (deleteFiles)
    for (int i = 0; i < list.Count(); ++i)
      if (list.Get(i)) list.Get(i)->DeleteFiles();
  list.FreeAll();
}

std::string ConditionTargetText(int target) {
  return target >= 0 && target <= 10 ? kConditionTargets[target] : kBadData;
}

std::string ConditionMethodText(const TKorvMlMonCondition& c) {
  if (c.Target == 10 && c.StrForNumeric) return c.Condition >= 0 && c.Condition <= 3 ? kConditionNumberMethods[c.Condition] : kBadData;
  return c.Condition >= 0 && c.Condition <= 7 ? kConditionTextMethods[c.Condition] : kBadData;
}

std::string ConditionPriorityText(int priority) {
  static const char* const texts[] = {"重要度高", "重要度やや高", "通常", "重要度やや低", "重要度低"};
  return priority >= 1 && priority <= 5 ? texts[priority - 1] : "無し";
}

std::string ConditionOpenReqText(bool openReq) { return openReq ? "有" : "無"; }

std::string ConditionDeliveryErrorText(int deliveryError) { return deliveryError != 0 ? "有" : "無"; }
