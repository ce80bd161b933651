// The counter's data: records per send and confirmation state for today,
// yesterday, the day before and everything older, their percentages, the
// colour sets and the counter's own keys in the viewer user's section.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "korvdat.h"
#include "mailconflib.h"

namespace korv::mailconfvw {

class TKorvVwQue;

struct TMailVcCount {
  int32_t Total = 0, UnConf = 0, Conf = 0, Sending = 0, Sent = 0, SendErr = 0, DelvErr = 0, ReSending = 0;
  int32_t RangeStart = -1, RangeEnd = -1;
  double UnConfRate = 0, ConfRate = 0, SendingRate = 0, SentRate = 0, SendErrRate = 0, DelvErrRate = 0,
         ReSendingRate = 0;
};

struct TMailVcColor {
  std::string Name;
  uint32_t CharBack = 0xFFFFFF, CharChar = 0, BarBack = 0xC0C0C0, BarBar = 0x800000;
};

class TMailVcCntInfo {
 public:
  TMailVcCntInfo();
  int WinPosX, WinPosY;
  TMailVcCount Total, Today, Yesterday, Three, Four;
  int32_t SlotCount = 0;
  double UsageRate = 0;
  int ColorWinPosX, ColorWinPosY;
  int ColorSetType = 2;
  TKorvList<TMailVcColor> IndividualColors;
  TKorvList<TMailVcColor> ViewerColors;
  bool DoFileUdt = true;
  int LimitLine = 500;
  std::string SettingsFile, CurrentUser, RecordsFile, InstallFolder, LogFolder, TempFolder, UpdaterPath;

  bool LoadCounterSettings();
  void LoadViewerColors();
  void SaveCounterSettings();
  void ClearCounts();
  static void ClearCountBlock(TMailVcCount& block);
  static void CalcRates(TMailVcCount& block);
  void CalcTotals();
  TMailVcColor* FindColor(const std::string& name) const;
  static std::string ItemName(int index);
  const TKorvList<TMailVcColor>& ActiveColors() const { return ColorSetType != 0 ? IndividualColors : ViewerColors; }
};

// The counting itself: a full count of the records file and the moving of
// counts by change notices. One entry per counted record remembers its
// states and send time.
class TMailVcCounter {
 public:
  explicit TMailVcCounter(TMailVcCntInfo& info) : info_(info) {}
  // Counts everything again with today beginning at the local midnight of
  // now. False when the file cannot be converted or read.
  bool CountAll(time_t now);
  // Applies (and removes) the queued notices; a delete-all notice, or more
  // than LimitLine with DoFileUdt off, counts everything again.
  bool ApplyNotices(TKorvVwQue& queue, time_t now);

  struct Entry {
    uint32_t id;
    uint8_t send, open;
    int32_t time;
  };
  const std::vector<Entry>& Index() const { return index_; }

 private:
  TMailVcCount& BlockOf(int32_t t);
  static void Move(TMailVcCount& b, uint8_t send, uint8_t open, int by);
  TMailVcCntInfo& info_;
  std::vector<Entry> index_;
  int32_t midnight_ = 0;
};

// The local midnight that began the day of now.
int32_t LocalMidnight(time_t now);

}  // namespace korv::mailconfvw
