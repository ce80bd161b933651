// Filter conditions and the filter match.
#include <cstdlib>
#include <new>

#include "korvmailmon/filter.h"
#include "korvmailmon/match.h"

namespace korv::mailmon {

namespace {

constexpr const char* kBadData = "不正ﾃﾞｰﾀ";

int Leading(const std::string& s) { return std::atoi(s.c_str()); }

enum Op { kEqual = 0, kNotEqual, kContains, kNotContains, kBegins, kNotBegins, kEnds, kNotEnds };

bool Positive(int op, const std::string& t, const std::string& a) {
  switch (op) {
    case kEqual:
    case kNotEqual: return t == a;
    case kContains:
    case kNotContains: return t.find(a) != std::string::npos;
    case kBegins:
    case kNotBegins: return t.compare(0, a.size(), a) == 0;
    case kEnds:
    case kNotEnds: return t.size() >= a.size() && t.compare(t.size() - a.size(), a.size(), a) == 0;
    default: return false;
  }
}

}  // namespace

CKorvMlMnCondition CKorvMlMnCondition::FromStored(const std::string& value) {
  CKorvMlMnCondition c;
  helpers::CKorvTokenArray f(value, ',');
  if (f.size() < 4) return c;  // target stays unknown
  c.m_nTarget = Leading(f.At(0));
  c.m_nOperator = Leading(f.At(1));
  c.m_bIgnoreCase = Leading(f.At(2)) != 0;
  c.m_bIgnoreWidth = Leading(f.At(3)) != 0;
  c.m_strText = f.At(4);
  c.m_nPriority = Leading(f.At(5));
  c.m_nReceipt = Leading(f.At(6));
  c.m_nDelivery = Leading(f.At(7));
  c.m_bNumeric = Leading(f.At(8)) != 0;
  c.m_strFieldName = f.At(9);
  return c;
}

std::string CKorvMlMnCondition::TargetText() const {
  static const char* const kTexts[] = {"標題",         "差出人",         "ﾒｰﾙ本文",      "ﾒｰﾙﾍｯﾀﾞｰ",
                                       "Toﾍｯﾀﾞｰ",      "Ccﾍｯﾀﾞｰ",        "Reply-Toﾍｯﾀﾞｰ", "重要度",
                                       "開封通知要求", "配送状態ﾍｯﾀﾞｰ", "本文中のﾌｨｰﾙﾄﾞ"};
  return m_nTarget >= 0 && m_nTarget <= 10 ? kTexts[m_nTarget] : kBadData;
}

std::string CKorvMlMnCondition::OperatorText() const {
  static const char* const kText[] = {"一致する", "一致しない", "含む",   "含まない",
                                      "始まる",   "始まらない", "終わる", "終わらない"};
  static const char* const kNumeric[] = {"一致する", "一致しない", "以上", "以下"};
  if (m_bNumeric) return m_nOperator >= 0 && m_nOperator <= 3 ? kNumeric[m_nOperator] : kBadData;
  return m_nOperator >= 0 && m_nOperator <= 7 ? kText[m_nOperator] : kBadData;
}

bool CKorvMlMnCondition::IsMatch(const std::string& target, const FilterLogSink& log) const {
  std::string t = target, c = m_strText;
  if (m_bIgnoreCase) {
    t = FoldAsciiLower(t);
    c = FoldAsciiLower(c);
  }
  if (m_bIgnoreWidth || m_bNumeric) {
    t = ToHalfWidth(t);
    c = ToHalfWidth(c);
  }
  const helpers::CKorvTokenArray alternatives(c, ';');
  bool result = false;
  std::string last;
  const std::optional<long long> tnRead = m_bNumeric ? ReadNumber(t, false) : std::nullopt;
  const bool tnOk = tnRead.has_value();
  const long long tn = tnRead.value_or(0);
  for (const std::string& a : alternatives) {
    if (a.empty()) continue;
    last = a;
    if (!m_bNumeric) {
      if (m_nOperator < kEqual || m_nOperator > kNotEnds) {
        result = false;
        continue;
      }
      const bool hit = Positive(m_nOperator, t, a);
      if (m_nOperator % 2 == 0) {  // equal, contains, begins, ends
        if (hit) {
          result = true;
          break;
        }
      } else {
        if (hit) {
          result = false;
          break;
        }
        result = true;
      }
      continue;
    }
    const std::optional<long long> an = ReadNumber(a, false);
    const bool both = an && tnOk;
    if (m_nOperator == kEqual) {
      if (both && *an == tn) {
        result = true;
        break;
      }
      result = false;
    } else if (m_nOperator == kNotEqual) {
      if (both && *an == tn) {
        result = false;
        break;
      }
      result = both;
    } else if (m_nOperator == 2 || m_nOperator == 3) {  // target >= / <= condition
      result = both && (m_nOperator == 2 ? tn >= *an : tn <= *an);
      break;
    } else {
      result = false;
    }
  }
  if (log) {
    log(std::string("CKorvMlMnCondition::IsMatch: Condition String ") + (result ? "Match" : "Unmatch") +
        ". Target[" + TargetText() + "], Type[" + OperatorText() + "], Cond-String[" + last + "]");
  }
  return result;
}

void CKorvMlMnConditionList::Load(const helpers::CKorvProfile& ini, const std::string& section) {
  clear();
  const int count = ini.GetInt(section, "ConditionCount", 0);
  for (int i = 0; i < count; ++i)
    push_back(CKorvMlMnCondition::FromStored(ini.GetString(section, "FlCondition" + std::to_string(i), "")));
}

bool CKorvMlMnFilter::IsMatch(const FilterMailView& mail) const {
  if (!UseFilter) return false;
  if (m_conditions.empty()) return true;
  bool running = false;
  for (const CKorvMlMnCondition& c : m_conditions) {
    switch (c.m_nTarget) {
      case CKorvMlMnCondition::kSubject: running = c.IsMatch(mail.Subject, m_log); break;
      case CKorvMlMnCondition::kFrom: running = c.IsMatch(mail.From, m_log); break;
      case CKorvMlMnCondition::kTo: running = c.IsMatch(mail.To, m_log); break;
      case CKorvMlMnCondition::kCc: running = c.IsMatch(mail.Cc, m_log); break;
      case CKorvMlMnCondition::kReplyTo: running = c.IsMatch(mail.ReplyTo, m_log); break;
      case CKorvMlMnCondition::kBody:
      case CKorvMlMnCondition::kHeader: {
        // The lines joined without separators, as one text.
        try {
          std::string all;
          for (const std::string& l : c.m_nTarget == CKorvMlMnCondition::kBody ? mail.TextBody : mail.Header) all += l;
          running = c.IsMatch(all, m_log);
        } catch (const std::bad_alloc&) {
          running = false;
        }
        break;
      }
      case CKorvMlMnCondition::kPriority: running = mail.Priority == c.m_nPriority; break;
      case CKorvMlMnCondition::kReceipt:
        running = (mail.DispositionNotificationRequested ? 1 : 0) == c.m_nReceipt;
        break;
      case CKorvMlMnCondition::kDelivery: running = (mail.DeliveryStatus ? 1 : 0) == c.m_nDelivery; break;
      case CKorvMlMnCondition::kBodyField: {
        running = false;
        for (const std::string& line : mail.TextBody) {
          if (auto v = GetFieldValueFromMailBody(c.m_strFieldName, line)) {
            running = c.IsMatch(*v, m_log);
            break;
          }
        }
        break;
      }
      default: break;  // an unknown target leaves the running result
    }
    if (FilterAndOr == 0 && !running) return false;
    if (FilterAndOr == 1 && running) return true;
  }
  return running;
}

}  // namespace korv::mailmon
