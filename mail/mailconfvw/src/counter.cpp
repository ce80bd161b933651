/*
 * Counts the mail records by day and by status and keeps the percentages and colours that go with
 * the counts. CountAll reads the whole records file and builds an index of id, statuses and send
 * time. ApplyNotices uses that index to take a record's old share out of its day and put the new
 * one in, and falls back to CountAll when a recount is called for. Both finish in CalcTotals,
 * which sums the four day blocks into Total and derives the rates. The day borders are fixed by
 * CountAll and stay the same until it runs again.
 */
#include "korv/mailconfvw/counter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "korv/codec.h"
#include "korv/mailconfvw/env.h"
#include "korv/mailconfvw/helpers.h"
#include "korv/mailconfvw/usersettings.h"

namespace korv::mailconfvw {

namespace {
// The position in this table is the item's index everywhere: in both colour lists, in the
// Vc_Clr<n> settings keys and in kViewerIndex. Reordering it would give saved colours to other
// items.
const char* const kItems[] = {"総数", "未開封", "開封済", "送信エラー", "配送エラー", "送信中", "再送中", "送信済", "使用率"};
// Viewer status colour index of each item.
constexpr int kViewerIndex[] = {7, 4, 5, 0, 1, 2, 3, 6, 7};

// fmt must take exactly one int; "Vc_Clr%d_BarBar" with 3 gives "Vc_Clr3_BarBar".
std::string Key(const char* fmt, int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, i);
  return buf;
}
}  // namespace

std::string TMailVcCntInfo::ItemName(int index) {
  if (index < 0 || index > 8) return {};
  return kItems[index];
}

// Fills both lists with nine entries, which the loading and saving loops rely on when they call
// Get(0) to Get(8).
TMailVcCntInfo::TMailVcCntInfo()
    : WinPosX(CentredX(384)), WinPosY(CentredY(270)), ColorWinPosX(CentredX(257)), ColorWinPosY(CentredY(270)) {
  for (int i = 0; i < 9; ++i) {
    auto a = std::make_unique<TMailVcColor>();
    a->Name = ItemName(i);
    // Copied before a is moved into the list, because a is null afterwards.
    auto b = std::make_unique<TMailVcColor>(*a);
    IndividualColors.Add(std::move(a));
    ViewerColors.Add(std::move(b));
  }
  ClearCounts();
}

// Resets the range fields along with the counts, so callers set or restore RangeStart and RangeEnd
// afterwards.
void TMailVcCntInfo::ClearCountBlock(TMailVcCount& b) { b = TMailVcCount{}; }

void TMailVcCntInfo::ClearCounts() {
  for (auto* b : {&Total, &Today, &Yesterday, &Three, &Four}) ClearCountBlock(*b);
  SlotCount = 0;
  UsageRate = 0;
}

// False means the updater program or the temp folder was not found; positions and colours then
// keep their present values. Without a settings file or user it returns true early, also with
// those values unchanged.
bool TMailVcCntInfo::LoadCounterSettings() {
  TKorvVwMngInfo env;
  env.ReadEnvironment();
  InstallFolder = env.InstallFolder;
  LogFolder = env.LogFolder;
  // A path set beforehand is kept as long as its file exists; otherwise it is derived from the
  // install folder.
  if (RecordsFile.empty() || !KorvFileExists(RecordsFile))
    RecordsFile = InstallFolder.empty() ? std::string() : InstallFolder + "/MCONF/Mlcffile.dat";
  // QuotedProgram returns the path in quotes for a command line; they are taken off here because
  // the existence test below needs the bare path.
  if (!InstallFolder.empty() && KorvDirExists(InstallFolder))
    UpdaterPath = UnquotedProgram(QuotedProgram(InstallFolder + "/program", "mailconfupd.exe"));
  if (UpdaterPath.empty() || !KorvFileExists(UpdaterPath)) {
    UpdaterPath.clear();
    return false;
  }
  TempFolder = InstallFolder + "/temp";
  if (!KorvDirExists(TempFolder)) {
    TempFolder.clear();
    return false;
  }
  if (SettingsFile.empty() || CurrentUser.empty()) return true;
  LoadViewerColors();
  TKorvIniFile ini(SettingsFile);
  const auto& s = CurrentUser;
  WinPosX = ini.ReadInteger(s, "Vc_WinPosX", WinPosX);
  WinPosY = ini.ReadInteger(s, "Vc_WinPosY", WinPosY);
  ColorWinPosX = ini.ReadInteger(s, "Vc_ColorWinPosX", ColorWinPosX);
  ColorWinPosY = ini.ReadInteger(s, "Vc_ColorWinPosY", ColorWinPosY);
  ColorSetType = ini.ReadInteger(s, "Vc_ColorSetTipe", 1);
  for (int i = 0; i < 9; ++i) {
    auto* c = IndividualColors.Get(i);
    // A missing entry reads as empty text, for which TextToColor returns its second argument, so
    // the present colour stays.
    c->CharBack = TextToColor(ini.ReadString(s, Key("Vc_Clr%d_CharBack", i), ""), c->CharBack);
    c->CharChar = TextToColor(ini.ReadString(s, Key("Vc_Clr%d_CharChar", i), ""), c->CharChar);
    c->BarBack = TextToColor(ini.ReadString(s, Key("Vc_Clr%d_BarBack", i), ""), c->BarBack);
    c->BarBar = TextToColor(ini.ReadString(s, Key("Vc_Clr%d_BarBar", i), ""), c->BarBar);
  }
  return true;
}

void TMailVcCntInfo::LoadViewerColors() {
  if (SettingsFile.empty() || CurrentUser.empty()) return;
  TKorvIniFile ini(SettingsFile);
  const auto& s = CurrentUser;
  for (int i = 0; i < 9; ++i) {
    auto* c = ViewerColors.Get(i);
    // Item 1 reads Disp_Clr4_Back and Disp_Clr4_Char; items 0 and 8 both read number 7.
    const int n = kViewerIndex[i];
    const std::string back = ini.ReadString(s, Key("Disp_Clr%d_Back", n), "");
    const std::string chr = ini.ReadString(s, Key("Disp_Clr%d_Char", n), "");
    // The viewer has one colour pair per status, so its background serves both text and bar
    // background, and its character colour both text and bar.
    c->CharBack = TextToColor(back, c->CharBack);
    c->BarBack = TextToColor(back, c->BarBack);
    c->CharChar = TextToColor(chr, c->CharChar);
    c->BarBar = TextToColor(chr, c->BarBar);
  }
  DoFileUdt = ini.ReadInteger(s, "Opt_DoFileUdt", DoFileUdt ? 1 : 0) != 0;
  LimitLine = ini.ReadInteger(s, "Opt_LimitLine", LimitLine);
}

void TMailVcCntInfo::SaveCounterSettings() {
  if (SettingsFile.empty() || CurrentUser.empty()) return;
  try {
    TKorvIniFile ini(SettingsFile);
    // A user without a section is not given one: ReadUsers takes each section apart from the
    // common and debug ones for a user, so writing here could add a user.
    if (!ini.SectionExists(CurrentUser)) return;
    const auto& s = CurrentUser;
    ini.WriteInteger(s, "Vc_WinPosX", WinPosX);
    ini.WriteInteger(s, "Vc_WinPosY", WinPosY);
    ini.WriteInteger(s, "Vc_ColorWinPosX", ColorWinPosX);
    ini.WriteInteger(s, "Vc_ColorWinPosY", ColorWinPosY);
    // Type 2 is not written; the type stored earlier remains and is what the next load finds.
    if (ColorSetType != 2) ini.WriteInteger(s, "Vc_ColorSetTipe", ColorSetType);
    for (int i = 0; i < 9; ++i) {
      auto* c = IndividualColors.Get(i);
      ini.WriteString(s, Key("Vc_Clr%d_CharBack", i), ColorToText(c->CharBack));
      ini.WriteString(s, Key("Vc_Clr%d_CharChar", i), ColorToText(c->CharChar));
      ini.WriteString(s, Key("Vc_Clr%d_BarBack", i), ColorToText(c->BarBack));
      ini.WriteString(s, Key("Vc_Clr%d_BarBar", i), ColorToText(c->BarBar));
    }
  } catch (const std::exception&) {
  }
}

// Open rates are rounded up, and the larger is then cut so that the pair makes 100. With 1
// unopened and 2 opened of 3, 34 and 67 become 34 and 66. The five send rates are rounded
// separately below.
void TMailVcCntInfo::CalcRates(TMailVcCount& b) {
  auto up = [&](int32_t n) { return (n && b.Total) ? std::ceil(static_cast<double>(n) / b.Total * 100.0) : 0.0; };
  b.UnConfRate = up(b.UnConf);
  b.ConfRate = up(b.Conf);
  if (b.UnConfRate != 0 && b.ConfRate != 0 && b.UnConfRate + b.ConfRate != 100) {
    if (b.UnConfRate > b.ConfRate)
      b.UnConfRate = 100 - b.ConfRate;
    else
      b.ConfRate = 100 - b.UnConfRate;
  }
  // Rounds half up, but a count above zero never shows as 0: 1 of 1000 is 0.1 percent and gives 1.
  auto near = [&](int32_t n) {
    if (!n || !b.Total) return 0.0;
    const double x = static_cast<double>(n) / b.Total * 100.0;
    return x >= 0.5 ? std::floor(x + 0.5) : 1.0;
  };
  double* r[5] = {&b.SendingRate, &b.SentRate, &b.SendErrRate, &b.DelvErrRate, &b.ReSendingRate};
  *r[0] = near(b.Sending);
  *r[1] = near(b.Sent);
  *r[2] = near(b.SendErr);
  *r[3] = near(b.DelvErr);
  *r[4] = near(b.ReSending);
  double sum = 0;
  for (double* p : r) sum += *p;
  if (sum == 100) return;
  // Only a rate strictly above the other four absorbs the rounding difference. Counts 996, 2 and 2
  // of 1000 give 100, 1 and 1, and the first becomes 98. Three equal counts give 33 each and stay
  // at a sum of 99, and an empty block stays all zero.
  for (int i = 0; i < 5; ++i) {
    bool largest = true;
    double others = 0;
    for (int j = 0; j < 5; ++j) {
      if (j == i) continue;
      others += *r[j];
      if (!(*r[i] > *r[j])) largest = false;
    }
    if (largest) *r[i] = 100 - others;
  }
}

void TMailVcCntInfo::CalcTotals() {
  for (auto* b : {&Today, &Yesterday, &Three, &Four}) CalcRates(*b);
  // Kept aside because clearing the block would lose the range.
  const int32_t rs = Total.RangeStart, re = Total.RangeEnd;
  ClearCountBlock(Total);
  Total.RangeStart = rs;
  Total.RangeEnd = re;
  for (auto* b : {&Today, &Yesterday, &Three, &Four}) {
    Total.Total += b->Total;
    Total.UnConf += b->UnConf;
    Total.Conf += b->Conf;
    Total.Sending += b->Sending;
    Total.Sent += b->Sent;
    Total.SendErr += b->SendErr;
    Total.DelvErr += b->DelvErr;
    Total.ReSending += b->ReSending;
  }
  CalcRates(Total);
  UsageRate = SlotCount > 0 ? static_cast<double>(Total.Total) / SlotCount * 100.0 : 0;
  // A usage above zero but under half a percent shows as 1; zero stays 0.
  UsageRate = (UsageRate <= 0 || UsageRate >= 0.5) ? std::floor(UsageRate + 0.5) : 1;
}

// An unknown name gets the last entry of the active list, and null comes back only for an empty
// list. The list keeps ownership.
TMailVcColor* TMailVcCntInfo::FindColor(const std::string& name) const {
  const auto& list = ActiveColors();
  for (const auto& c : list)
    if (c->Name == name) return c.get();
  return list.Count() ? list.Get(list.Count() - 1) : nullptr;
}

int32_t LocalMidnight(time_t now) {
  struct tm lt {};
  localtime_r(&now, &lt);
  lt.tm_hour = lt.tm_min = lt.tm_sec = 0;
  // Lets mktime decide whether summer time applied at midnight, which can differ from the state at
  // the given time.
  lt.tm_isdst = -1;
  return static_cast<int32_t>(mktime(&lt));
}

// Times from midnight_ on, future ones included, count as today. With midnight T, T-1 and T-86400
// are yesterday, T-86401 falls into Three, and anything before T-172800 goes to Four.
TMailVcCount& TMailVcCounter::BlockOf(int32_t t) {
  const int32_t T = midnight_;
  if (t >= T) return info_.Today;
  if (t >= T - 86400) return info_.Yesterday;
  if (t >= T - 172800) return info_.Three;
  return info_.Four;
}

// Adds (by 1) or takes out (by -1) one record. Removal must use the block and statuses the record
// was added with, or the counts drift. A status without a case counts in Total only.
void TMailVcCounter::Move(TMailVcCount& b, uint8_t send, uint8_t open, int by) {
  b.Total += by;
  switch (send) {
    case 0: b.Sending += by; break;
    case 1: b.Sent += by; break;
    case 2: b.SendErr += by; break;
    case 3: b.ReSending += by; break;
    case 4: b.DelvErr += by; break;
    default: break;
  }
  if (open == 0) b.UnConf += by;
  if (open == 1) b.Conf += by;
}

bool TMailVcCounter::CountAll(time_t now) {
  info_.ClearCounts();
  index_.clear();
  midnight_ = LocalMidnight(now);
  const int32_t T = midnight_;
  info_.Today.RangeStart = T;
  info_.Yesterday.RangeStart = T - 86400;
  info_.Yesterday.RangeEnd = T - 1;
  info_.Three.RangeStart = T - 172800;
  info_.Three.RangeEnd = T - 86401;
  info_.Four.RangeEnd = T - 172801;
  // Has to precede the size calculation and the reading, which both assume records of the current
  // layout. On failure the counts are already zero and the index is empty.
  if (MailConfConvertV1toV2() == 0) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(info_.RecordsFile, ec);
  // Counts all slots, free ones too, since the usage rate is measured against them; the division
  // drops an incomplete last record.
  info_.SlotCount = ec ? 0 : static_cast<int32_t>(size / MLCF_REC_SIZE);
  const int fd = ::open(info_.RecordsFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // Holds whole records, and less than one record is carried over between reads, so there is
    // always room left and a result of 0 means the end of the file.
    std::vector<char> buf(MLCF_REC_SIZE * 256);
    size_t have = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<size_t>(n);
      size_t off = 0;
      for (; off + MLCF_REC_SIZE <= have; off += MLCF_REC_SIZE) {
        MailStatusRec rec;
        // Copied out instead of cast, because an offset in the buffer need not be aligned for the
        // record type.
        std::memcpy(&rec, buf.data() + off, sizeof rec);
        const uint32_t id = rec.ID & MLCF_ID_MASK;
        // An id of zero after masking marks a free slot.
        if (!id) continue;
        const int32_t t = static_cast<int32_t>(rec.SendTime);
        index_.push_back({id, rec.SendStatus, rec.OpenStatus, t});
        Move(BlockOf(t), rec.SendStatus, rec.OpenStatus, 1);
      }
      std::memmove(buf.data(), buf.data() + off, have - off);
      have -= off;
    }
    ::close(fd);
  }
  info_.CalcTotals();
  return true;
}

bool TMailVcCounter::ApplyNotices(TKorvVwQue& queue, time_t now) {
  // The number is taken once; notices that arrive during the work stay queued for the next call.
  const int n = queue.Count();
  if (n == 0) return true;
  // With DoFileUdt off and a limit of 500, 499 notices are applied singly and 500 lead to a
  // recount. A single all-deleted notice also forces one.
  bool all = !info_.DoFileUdt && n >= info_.LimitLine;
  for (int i = 0; i < n && !all; ++i) all = queue.Get(i).dwRequest == kNoticeAllDeleted;
  if (all) {
    queue.Take(n);
    return CountAll(now);
  }
  // Bulk notice files become change notices at the front of the queue, the
  // file's last line first; the bulk notice itself stays and is passed over.
  std::vector<MailConfNotice> gained;
  for (int i = 0; i < n; ++i) {
    const MailConfNotice q = queue.Get(i);
    if (q.dwRequest != kNoticeBulkFile) continue;
    std::vector<uint32_t> ids;
    ReadBulkNoticeFile(info_.TempFolder, q.dwID, ids);
    for (uint32_t id : ids) gained.push_back({kNoticeChanged, static_cast<int32_t>(id)});
  }
  for (const auto& g : gained) queue.Insert(0, g);
  const int total = queue.Count();
  // The 1 taken off stands for the bulk notice itself. One notice with 500 lines gives a total of
  // 501 and is still applied singly at a limit of 500; 501 lines are recounted.
  if (!gained.empty() && !info_.DoFileUdt && total - 1 > info_.LimitLine) {
    queue.Take(total);
    return CountAll(now);
  }
  // The gained notices sit in front of the first n, so this number covers both and leaves later
  // arrivals alone.
  for (const auto& q : queue.Take(static_cast<int>(gained.size()) + n)) {
    const uint32_t id = static_cast<uint32_t>(q.dwID) & MLCF_ID_MASK;
    auto it = std::find_if(index_.begin(), index_.end(), [&](const Entry& e) { return e.id == id; });
    MailStatusRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.ID = id;
    if (q.dwRequest == kNoticeAdded) {
      if (!GetMailStatus(&rec) || (rec.ID & MLCF_ID_MASK) == 0) continue;
      const int32_t t = static_cast<int32_t>(rec.SendTime);
      // A record that is already indexed is taken out first, so a repeated added notice does not
      // count it twice.
      if (it != index_.end()) {
        Move(BlockOf(it->time), it->send, it->open, -1);
        index_.erase(it);
      }
      index_.push_back({id, rec.SendStatus, rec.OpenStatus, t});
      Move(BlockOf(t), rec.SendStatus, rec.OpenStatus, 1);
    } else if (q.dwRequest == kNoticeChanged || q.dwRequest == kNoticeDeleted || q.dwRequest == kNoticeMemo) {
      // Without an index entry there is no old share to take out, so the notice is passed over.
      if (it == index_.end()) continue;
      if (!GetMailStatus(&rec)) continue;
      TMailVcCount& b = BlockOf(it->time);  // a change never moves a record to another day
      Move(b, it->send, it->open, -1);
      // The record as read decides, not the kind of notice: a zero id means it is gone, so its
      // share is not put back and its entry is dropped.
      if ((rec.ID & MLCF_ID_MASK) != 0) {
        Move(b, rec.SendStatus, rec.OpenStatus, 1);
        it->send = rec.SendStatus;
        it->open = rec.OpenStatus;
      } else {
        index_.erase(it);
      }
    }
  }
  info_.CalcTotals();
  return true;
}

}  // namespace korv::mailconfvw
