/*
 * Decides whether a mail status record is shown and whether it counts as a hit. CheckShowRecord is
 * the entry: the full filter, when on, overrides the quick filter, and with neither on the record
 * is shown. EvaluateConditions has Judge turn conditions into three-way verdicts and joins them by
 * FilterMode. Judge mostly reads the display row, whose codes SetRecord has renumbered, while the
 * time conditions and the quick filter read the stored record, so both arguments must describe the
 * same mail.
 */
#include "korv/mailconfvw/filter.h"

#include <cstdio>
#include <cstring>

#include "korv/codec.h"
#include "korv/mailconfvw/usersettings.h"

namespace korv::mailconfvw {

namespace {

// PassedOver marks a condition that has no say: it neither fails an all-must-match group nor
// satisfies an at-least-one group.
enum class Verdict { Match, NoMatch, PassedOver };

Verdict Of(bool b) { return b ? Verdict::Match : Verdict::NoMatch; }

// The value a text condition compares against; the subject is the stored
// field (a file name when the subject lies in a file).
std::string TextValue(int field, const MailStatusRec& rec, const TKorvVwListData& row) {
  switch (field) {
    case 4: return row.UserName;
    case 5: return korv::codec::StoredTextToUtf8(std::string(rec.Subject, strnlen(rec.Subject, sizeof rec.Subject)));
    case 6: return row.MailAddress;
    case 7: return row.ReplyAddress;
    case 8: return std::to_string(row.MailId);
    case 9: return std::to_string(row.ReceptionNo);
    // The row holds these IDs padded with zeros, so group 7 is compared as "007".
    case 10: return row.GroupId;
    case 11: return row.NetId;
    case 12: return row.NotifyId;
    default: return {};
  }
}

Verdict Judge(const TFilterInfo& c, const MailStatusRec& rec, const TKorvVwListData& row) {
  const bool equalWay = c.Way == 0;
  switch (c.Field) {
    case 0:
      if (c.StringIndex == 2) return Verdict::PassedOver;
      // A row with OpenStatus 2 meets neither choice when equality is asked, and both when
      // inequality is.
      if (equalWay) return Of((c.StringIndex == 0 && row.OpenStatus == 0) || (c.StringIndex == 1 && row.OpenStatus == 1));
      return Of((c.StringIndex == 0 && row.OpenStatus != 0) || (c.StringIndex == 1 && row.OpenStatus != 1));
    case 1:
      if (c.StringIndex == 3) return Verdict::PassedOver;
      // A row that is not opened has no means to compare, so it fails even the unequal way.
      if (row.OpenStatus != 1) return Verdict::NoMatch;
      // The row's means code is the record's means less one.
      return Of(equalWay ? row.OpenMeans == c.StringIndex : row.OpenMeans != c.StringIndex);
    case 2:
      if (c.StringIndex == 5) return Verdict::PassedOver;
      // The row's send code orders the states as the choice box does.
      return Of(equalWay ? row.SendStatus == c.StringIndex : row.SendStatus != c.StringIndex);
    case 3: {
      if (c.StringIndex == 2) return Verdict::PassedOver;
      const bool byNet = rec.NetID != 0;
      const bool is = c.StringIndex == 0 ? byNet : !byNet;
      return Of(equalWay ? is : !is);
    }
    case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: {
      if (c.String.empty()) return Verdict::PassedOver;
      const std::string value = TextValue(c.Field, rec, row);
      // An empty value can meet only a negated way: with String "abc", Way 1 gives NoMatch and Way
      // 2 gives Match.
      if (value.empty()) return Of(c.Way == 2 || c.Way == 4 || c.Way == 6 || c.Way > 8);
      return Of(CompareFilterText(c.Way, c.Capital, c.Font, c.String, value));
    }
    case 13:
    case 14: {
      if (c.Field == 13 && rec.OpenStatus == 0) return Verdict::NoMatch;
      const int64_t t = c.Field == 13 ? static_cast<int64_t>(rec.ConfirmTime) : static_cast<int64_t>(rec.SendTime);
      const int64_t limit = c.DateTime;
      // When t equals limit, Ways 1 and 2 match while Ways 0 and 3 do not.
      switch (c.Way) {
        case 0: return Of(t < limit);
        case 1: return Of(t <= limit);
        case 2: return Of(t >= limit);
        case 3: return Of(t > limit);
        default: return Verdict::NoMatch;
      }
    }
    default: return Verdict::NoMatch;
  }
}

}  // namespace

bool EvaluateConditions(const TKorvFilterSetting& filter, const MailStatusRec& rec, const TKorvVwListData& row) {
  const int mode = filter.FilterMode;
  if (mode == 0 || mode == 1) {
    for (const auto& c : filter.Conditions) {
      if (!c->Checked) continue;
      const Verdict v = Judge(*c, rec, row);
      if (v == Verdict::PassedOver) continue;
      if (mode == 0 && v == Verdict::NoMatch) return false;
      if (mode == 1 && v == Verdict::Match) return true;
    }
    // If no ticked condition had a say, mode 0 passes the record and mode 1 rejects it.
    return mode == 0;
  }
  // Modes 2 and 3: one side must hold for all, the other for at least one.
  const bool allTicked = mode == 2;
  bool otherCounted = false, otherMatched = false;
  for (const auto& c : filter.Conditions) {
    // Unticked conditions are weighed here too. In mode 2 with A ticked and B and C unticked, the
    // record passes when A matches and B or C matches; mode 3 swaps the two sides.
    const Verdict v = Judge(*c, rec, row);
    if (v == Verdict::PassedOver) continue;
    const bool allSide = c->Checked == allTicked;
    if (allSide) {
      if (v == Verdict::NoMatch) return false;
    } else {
      otherCounted = true;
      if (v == Verdict::Match) otherMatched = true;
    }
  }
  // When no condition on the other side had a say, the all side alone decides, so an empty list
  // passes.
  return otherMatched || !otherCounted;
}

bool CheckShowRecord(const TKorvMailVwUser& user, const MailStatusRec& rec, const TKorvVwListData& row,
                     bool& filterHit) {
  return CheckShowRecord(user, rec, row, filterHit, user.WinLightFilIndex);
}

bool CheckShowRecord(const TKorvMailVwUser& user, const MailStatusRec& rec, const TKorvVwListData& row,
                     bool& filterHit, int quickIndex) {
  const TKorvFilterSetting& f = *user.FilterSetting;
  if (f.DoFilter) {
    const bool hit = EvaluateConditions(f, rec, row);
    // ShowFilter keeps misses visible and reports the result in filterHit, which the other paths
    // leave untouched.
    if (f.ShowFilter) {
      filterHit = hit;
      return true;
    }
    return hit;
  }
  if (user.WinDoLightFilter) {
    switch (quickIndex) {
      case 1: return rec.OpenStatus == 0;
      case 2: return rec.OpenStatus == 1;
      // Choices 3 to 7 follow the order of the row's send codes 0 to 4 but test the stored codes:
      // choice 4 is stored 3, which the row holds as 1.
      case 3: return rec.SendStatus == 0;
      case 4: return rec.SendStatus == 3;
      case 5: return rec.SendStatus == 2;
      case 6: return rec.SendStatus == 4;
      case 7: return rec.SendStatus == 1;
      default: return true;
    }
  }
  return true;
}

}  // namespace korv::mailconfvw
