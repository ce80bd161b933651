#include "korv/mailconfview/filter.h"

#include <cstdio>
#include <cstring>

#include "korv/codec.h"
#include "korv/mailconfvw/listdata.h"

namespace korv::mailconfview {

namespace mcv = korv::mailconfvw;

namespace {

enum class Outcome { Match, NoMatch, Skip };

std::string Text(const char* p, size_t width) { return korv::codec::Cp932ToUtf8(std::string(p, strnlen(p, width))); }

std::string ValueText(int field, const MailStatusRec& r) {
  char buf[32];
  switch (field) {
    case 4: return Text(r.UserName, sizeof r.UserName);
    case 5: return Text(r.Subject, sizeof r.Subject);
    case 6: return Text(r.ToAddr, sizeof r.ToAddr);
    case 7: return Text(r.ReplyAddr, sizeof r.ReplyAddr);
    case 8: return std::to_string(r.ID & ~MLCF_MEMO_FLAG);
    case 9: return std::to_string(r.AcceptID);
    case 10:
      if (r.GroupID == 0) return {};
      std::snprintf(buf, sizeof buf, "%03d", r.GroupID);
      return buf;
    case 11:
      if (r.NetID == 0) return {};
      std::snprintf(buf, sizeof buf, "%04d", r.NetID);
      return buf;
    case 12:
      if (r.NotifyID == -1) return {};
      std::snprintf(buf, sizeof buf, "%04d", r.NotifyID);
      return buf;
    default: return {};
  }
}

bool CompareTime(int way, int64_t t, int64_t c) {
  switch (way) {
    case 0: return t < c;
    case 1: return t <= c;
    case 2: return t >= c;
    case 3: return t > c;
    default: return false;
  }
}

Outcome Evaluate(const mcv::TFilterInfo& c, const MailStatusRec& r) {
  const int idx = c.StringIndex;
  const bool pos = c.Way == 0;
  auto M = [](bool b) { return b ? Outcome::Match : Outcome::NoMatch; };
  switch (c.Field) {
    case 0:
      if (idx == 2) return Outcome::Skip;
      if (pos) return M((idx == 0 && r.OpenStatus == 0) || (idx == 1 && r.OpenStatus == 1));
      return M((idx == 0 && r.OpenStatus != 0) || (idx == 1 && r.OpenStatus != 1));
    case 1:
      if (idx == 3) return Outcome::Skip;
      if (r.OpenStatus != 1) return Outcome::NoMatch;
      return M(pos ? r.OpenMeans == idx + 1 : r.OpenMeans != idx + 1);
    case 2: {
      if (idx == 5) return Outcome::Skip;
      static const int kCodes[] = {0, 3, 2, 4, 1};
      if (idx < 0 || idx > 4) return Outcome::NoMatch;
      return M(pos ? r.SendStatus == kCodes[idx] : r.SendStatus != kCodes[idx]);
    }
    case 3: {
      if (idx == 2) return Outcome::Skip;
      const bool is = idx == 0 ? r.NetID != 0 : r.NetID == 0;
      if (idx != 0 && idx != 1) return Outcome::NoMatch;
      return M(pos ? is : !is);
    }
    case 13:
      if (r.OpenStatus == 0) return Outcome::NoMatch;
      return M(CompareTime(c.Way, r.ConfirmTime, c.DateTime));
    case 14: return M(CompareTime(c.Way, r.SendTime, c.DateTime));
    default:
      if (c.Field < 4 || c.Field > 12) return Outcome::NoMatch;
      if (c.String.empty()) return Outcome::Skip;
      {
        const std::string v = ValueText(c.Field, r);
        if (!v.empty()) return M(mcv::CompareFilterText(c.Way, c.Capital, c.Font, c.String, v));
        return M(c.Way == 2 || c.Way == 4 || c.Way == 6 || c.Way > 8);
      }
  }
}

}  // namespace

bool EvaluateConditions(const mcv::TKorvFilterSetting& f, const MailStatusRec& r) {
  const int mode = f.FilterMode;
  bool anyTickedMatch = false, anyTickedCounted = false, anyUntickedMatch = false, anyUntickedCounted = false;
  for (const auto& c : f.Conditions) {
    if ((mode == 0 || mode == 1) && !c->Checked) continue;
    const Outcome o = Evaluate(*c, r);
    if (o == Outcome::Skip) continue;
    const bool m = o == Outcome::Match;
    if (c->Checked) {
      if (mode == 0 && !m) return false;
      if (mode == 1 && m) return true;
      if (mode == 2 && !m) return false;
      anyTickedCounted = true;
      anyTickedMatch |= m;
    } else {
      if (mode == 3 && !m) return false;
      anyUntickedCounted = true;
      anyUntickedMatch |= m;
    }
  }
  switch (mode) {
    case 0: return true;
    case 1: return false;
    case 2: return anyUntickedMatch || !anyUntickedCounted;
    case 3: return anyTickedMatch || !anyTickedCounted;
    default: return false;
  }
}

bool DoCheckShowRecord(const mcv::TKorvMailVwUser& user, int quickIndex, const MailStatusRec& r, bool& hit) {
  const auto& f = *user.FilterSetting;
  if (f.DoFilter) {
    const bool e = EvaluateConditions(f, r);
    if (f.ShowFilter) {
      hit = e;
      return true;
    }
    return e;
  }
  if (user.WinDoLightFilter) {
    switch (quickIndex) {
      case 1: return r.OpenStatus == 0;
      case 2: return r.OpenStatus == 1;
      case 3: return r.SendStatus == 0;
      case 4: return r.SendStatus == 3;
      case 5: return r.SendStatus == 2;
      case 6: return r.SendStatus == 4;
      case 7: return r.SendStatus == 1;
      default: return true;
    }
  }
  return true;
}

}  // namespace korv::mailconfview
