// One group of each kind stored by the kind's own data class on the
// installation, for the goldens of the saved bytes and of the windows that
// show them. The values are plain ones the editors offer; no password, whose
// enciphered form changes from save to save.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "DrvProcDat.h"
#include "Dskmondat.h"
#include "Pwrmondat.h"
#include "SnmpMonDat.h"
#include "SrvMonDat.h"
#include "WebSrvMonDat.h"
#include "korvdat.h"

namespace goldens {

namespace fs = std::filesystem;

// The kind's folder below the installation's lib folder and the section its
// group was stored under (drawn at random on the first save).
struct Stored {
  std::string folder;
  std::string section;
};

inline Stored SaveServiceGroup(const fs::path& lib) {
  const std::string folder = (lib / "SrvcMon").string();
  TKorvSrvmonGrpList list(folder);
  TKorvSrvmonGrp g(folder);
  g.Id = "基幹サービス";
  g.Comment = "ssh と cron";
  g.NotifyStartState = true;
  g.RebootWaitTime = 30;
  for (const char* name : {"cron", "ssh"}) {
    auto e = std::make_unique<TKorvSrvmonMonSrv>();
    e->ServiceName = name;
    e->DisplayName = std::string(name) + " daemon";
    g.MonSrvs.Add(std::move(e));
  }
  g.UseMail = true;
  auto mail = std::make_unique<TKorvNotifyMail>();
  mail->Address = "admin@example.com";
  g.MailList.Add(std::move(mail));
  g.Save();
  return {"SrvcMon", g.Section};
}

inline Stored SaveTrapGroup(const fs::path& lib) {
  const std::string folder = (lib / "SnmpMon").string();
  TKorvSnmpMonGrpList list(folder);
  TKorvSnmpMonGrp g(folder);
  g.Id = "ルータ監視";
  g.Comment = "コア ルータ";
  g.MonitorAllTrap = false;
  g.MonitorEnterPriseId = true;
  g.EnterPriseIds.Add(std::make_unique<TKorvSnmpEnterPrise>("1.3.6.1.4.1.99"));
  g.Save();
  return {"SnmpMon", g.Section};
}

inline Stored SaveWebGroup(const fs::path& lib, const fs::path& install) {
  const std::string folder = (lib / "WebSrvMon").string();
  const std::string tmpl = (install / "data" / "Template" / "webmonfil.dat").string();
  TKorvWebSrvmonGrpList list(folder, tmpl);
  TKorvWebSrvmonGrp g(folder, tmpl);
  g.Id = "ショップ";
  g.Comment = "販売 サイト";
  g.InterfaceNo = 1;
  g.InterfaceString = "10.88.0.1";
  g.SrcPort = "8080";
  g.DstAddr = "10.88.0.2";
  g.FilterAllType = 1;
  g.AddFilter(1, "<httpcode>", "</httpcode>", "~errorcode~", "500", 0);
  g.Save();
  return {"WebSrvMon", g.Section};
}

inline Stored SaveDriverGroup(const fs::path& lib) {
  const std::string folder = (lib / "DrvMon").string();
  TKorvDrvmonGrpList list(folder);
  TKorvDrvmonGrp g(folder);
  g.Id = "ディスク ドライバ";
  g.Comment = "sd";
  g.Save();
  return {"DrvMon", g.Section};
}

inline Stored SaveProcessGroup(const fs::path& lib) {
  const std::string folder = (lib / "ProcMon").string();
  TKorvPrmonGrpList list(folder);
  TKorvPrmonGrp g(folder);
  g.Id = "常駐 プロセス";
  g.Comment = "cron";
  g.Save();
  return {"ProcMon", g.Section};
}

inline Stored SaveDiskGroup(const fs::path& lib) {
  const std::string folder = (lib / "DiskcapMon").string();
  TKorvDiskcapmonGrpList list(folder);
  TKorvDiskcapmonGrp g(folder);
  g.Id = "データ領域";
  g.Comment = "/srv";
  g.Save();
  return {"DiskcapMon", g.Section};
}

inline Stored SavePowerGroup(const fs::path& lib) {
  const std::string folder = (lib / "PowerMon").string();
  TKorvPowermonGrpList list(folder);
  TKorvPowermonGrp g(folder);
  g.Id = "本社 サーバ群";
  g.Comment = "\"重要\"";
  g.MonitorIntervalType = 1;
  g.MonitorFixHour = 7;
  g.MonitorFixMin = 5;
  g.DftPc_MonType = 4;
  g.DftPc_MemVal = 80;
  g.Hosts = std::make_unique<TKorvPowermonHostList>();
  auto pc = std::make_unique<TKorvPowermonHost>();
  pc->HostAddr = "192.0.2.1";
  pc->HostName = "web 1";
  g.Hosts->Add(std::move(pc));
  g.Save();
  return {"PowerMon", g.Section};
}

}  // namespace goldens
