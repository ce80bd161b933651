// Every monitor that watches a path names one it cannot read: on an
// installation korvinit made, each monitor's group saved by its editor's
// data class with a path whose folder is missing, watched by the real
// service tree. Each names the path and why in its public log and in
// Message.log, once; a folder made and removed again is named again, once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Dskmondat.h"
#include "Kormsgmon.h"
#include "Kvfilemon.h"
#include "korv/codec.h"
#include "korv/test/serviceroad.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using namespace std::chrono_literals;

using korv::test::Occurrences;

struct Watcher {
  const char* monitor;   // as Message.log names it
  const char* log;       // its public log
  std::string folder;    // below the installation: missing at the start
  std::string watched;   // the path the group names, inside the folder
  std::string line;      // what its public log says of it
  bool comesBack;        // the path can be made readable (a mount cannot)
  std::function<void(const TKorvRegDat&, const fs::path&)> save;
};

class WatchedPathsRoad : public korv::test::ServiceRoadTest {
 protected:
  std::string Log(const std::string& name) const { return LogText(name); }
  std::string Lib(const char* kind) const { return (Install() / "lib" / kind).string(); }
};

TEST_F(WatchedPathsRoad, EachMonitorNamesAPathWhoseFolderIsMissingInItsLogAndInMessageLogOncePerChange) {
  const fs::path base = Install() / "gone";
  std::vector<Watcher> rows = {
      {"メッセージ監視", "MsgMon.log", (base / "applog").string(), (base / "applog" / "app.log").string(),
       "434-W [textlog] 監視するファイル " + (base / "applog" / "app.log").string() + " を読めません（フォルダがありません）",
       true,
       [&](const TKorvRegDat&, const fs::path& file) {
         TKorvMsgMonGrpList common(Lib("MsgMon"));
         common.LoadCommonSettings();
         common.SaveCommonSettings();
         TKorvMsgMonGrp g(Lib("MsgMon"));
         g.Id = "textlog";
         g.MonType = 0;
         // Not the installation's: a look every second (the editor's is a minute).
         g.MonitorInterval = 1;
         auto f = std::make_unique<TKorvMsgMonFile>();
         f->FileName = file.string();
         auto t = std::make_unique<TKorvMsgMonTerm>();
         t->Text = "DISKFULL";
         f->Terms.Add(std::move(t));
         g.Files.Add(std::move(f));
         g.UseMail = true;
         g.MailAddr = "ops@example.test";
         g.Save();
       }},
      {"ファイル監視", "FlMon.log", (base / "inbox").string(), (base / "inbox" / "*.csv").string(),
       "425-W [files] 監視するフォルダ " + (base / "inbox").string() + " を監視できません（フォルダがありません）",
       true,
       [&](const TKorvRegDat&, const fs::path& file) {
         TKorvFileMonGrp g(FileMonSettingsDir());
         g.Id = "files";
         // Not the editor's default: a look every second.
         g.MonitorInterval = 1;
         g.UseMail = true;
         g.MailAddr = "ops@example.test";
         auto e = std::make_unique<TKorvFileMonFileInfo>();
         e->FileName = file.string();
         g.Files.Add(std::move(e));
         g.Save();
       }},
      {"ディスク容量監視", "DiskcapMon.log", (base / "disks").string(), (base / "disks" / "data").string(),
       "1415-E [disk] " + (base / "disks" / "data").string() + "ドライブは存在しませんので監視を中断します。",
       false,
       [&](const TKorvRegDat&, const fs::path& root) {
         TKorvDiskcapmonGrpList common(Lib("DiskcapMon"));
         common.LoadCommonSettings();
         common.SaveCommonSettings();
         TKorvDiskcapmonGrp g(Lib("DiskcapMon"));
         g.Id = "disk";
         // Not the installation's: a check every second (the editor's is 30).
         g.MonitorInterval = 1;
         // A disk the editor once offered, mounted there no more.
         g.RootPath = root.string();
         g.FileSystem = "ext4";
         g.DriveType = 3;
         g.TotalVolMB = 100;
         g.UseNet = true;
         g.NetIDList = {"0001"};
         g.Save();
       }},
  };
  {
    TKorvRegDat::Reset();
    TKorvRegDat reg;
    reg.Load();
    for (const Watcher& w : rows) w.save(reg, w.watched);
  }
  StartService();
  for (const Watcher& w : rows) {
    SCOPED_TRACE(w.monitor);
    ASSERT_TRUE(WaitFor([&] { return Log(w.log).find(w.line) != std::string::npos; }, 60s)) << Log(w.log);
    const std::string inMessageLog = w.line.substr(0, w.line.find(' ')) + " " + w.monitor + ": " +
                                     w.line.substr(w.line.find(' ') + 1);
    EXPECT_TRUE(WaitFor([&] { return Log("Message.log").find(inMessageLog) != std::string::npos; }, 10s))
        << Log("Message.log");
  }
  // Several looks later each is still said once.
  std::this_thread::sleep_for(4s);
  for (const Watcher& w : rows) {
    SCOPED_TRACE(w.monitor);
    EXPECT_EQ(Occurrences(Log(w.log), w.line), 1u) << Log(w.log);
    EXPECT_EQ(Occurrences(Log("Message.log"), w.monitor + std::string(": ")), 1u) << Log("Message.log");
  }
  // Made, then gone again: named again, once.
  for (const Watcher& w : rows) {
    if (!w.comesBack) continue;
    fs::create_directories(w.folder);
    korv::test::WriteFileBytes(fs::path(w.folder) / "app.log", "start\r\n");
  }
  std::this_thread::sleep_for(3s);
  for (const Watcher& w : rows)
    if (w.comesBack) fs::remove_all(w.folder);
  for (const Watcher& w : rows) {
    SCOPED_TRACE(w.monitor);
    const size_t times = w.comesBack ? 2 : 1;
    EXPECT_TRUE(WaitFor([&] { return Occurrences(Log(w.log), w.line) >= times; }, 20s)) << Log(w.log);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(Occurrences(Log(w.log), w.line), times) << Log(w.log);
    EXPECT_EQ(Occurrences(Log("Message.log"), w.monitor + std::string(": ")), times) << Log("Message.log");
  }
}

}  // namespace
