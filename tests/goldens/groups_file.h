// The file monitor's group for the goldens, apart from the other kinds: its
// data library defines a name the trap editor defines too.
#pragma once
#include "Kvfilemon.h"
#include "groups.h"

namespace goldens {

inline Stored SaveFileGroup(const fs::path& lib) {
  const std::string folder = (lib / "FileMon").string();
  TKorvFileMonGrpList list(folder);
  TKorvFileMonGrp g(folder);
  g.Id = "入荷 ファイル";
  g.Comment = "受信 フォルダ";
  g.MonitorInterval = 120;
  // A new group's arrival time is the time it was made.
  g.ArriveDateTime.Month = 1;
  g.ArriveDateTime.Day = 15;
  g.ArriveDateTime.Hour = 9;
  g.ArriveDateTime.Minute = 30;
  g.ArriveDateTime.DayOfWeek = 1;
  auto f = std::make_unique<TKorvFileMonFileInfo>();
  f->FileName = "/srv/in/order.csv";
  f->NotifyLength = 520;
  g.Files.Add(std::move(f));
  g.Save();
  return {"FileMon", g.Section};
}

}  // namespace goldens
