// The notification block's one key table as the monitors read it: a key
// added to the table is read by a file monitor group and a network monitor
// group, each from the section its editor's class saved on an installation
// korvinit made, and what the key says is what the group does.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "DrvProcDat.h"
#include "KvNotify.h"
#include "Kormsgmon.h"
#include "Kvfilemon.h"
#include "NetMonDat.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "korvfilemon/filemon.h"
#include "korvnotify/netmongroups.h"
#include "korvstore.h"

namespace {

namespace fs = std::filesystem;

class BlockKeyTable : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    KorvNotifyKeys().RemoveForTest(kAdded);
    TKorvRegDat::Reset();
    inst_.reset();
  }

  // The added key switches the patrol lamp on, to the relay it names.
  static constexpr const char* kAdded = "AddedByTest";
  static void LampFromAddedKey(TKorvNotifyCmn& b, const std::string& relay) {
    b.UsePLamp = true;
    b.RelayNo = relay;
  }
  // The added key's value in an editor's record (the table's test hook).
  static void SetAdded(const TKorvNotifyAddedKeys& keys, const std::string& value) {
    KorvTestValues<TKorvNotifyCmn>()[&keys.Block()] = value;
  }
  static std::string Stored(const std::string& file, const std::string& section) {
    TKorvMemIniFile ini(file);
    return ini.ReadString(section, kAdded, "(none)");
  }

  // The file monitor's groups as its service loads them.
  std::unique_ptr<korv::filemon::CKorvFMonGroupList> LoadFileGroups() {
    debug_ = std::make_unique<CKorvLogFile>("System", "fmondbg.log", true);
    op_ = std::make_unique<CKorvLogFile>("FlMon", nullptr, false);
    backup_ = std::make_unique<CKorvLogFile>("FlMonBackup", nullptr, false);
    ctx_.installPath = inst_->Install().string();
    ctx_.debugLog = debug_.get();
    ctx_.operationLog = op_.get();
    ctx_.backupLog = backup_.get();
    auto list = std::make_unique<korv::filemon::CKorvFMonGroupList>(ctx_);
    list->Load();
    return list;
  }

  std::unique_ptr<korv::test::TempInstallation> inst_;
  korv::filemon::FileMonContext ctx_;
  std::unique_ptr<CKorvLogFile> debug_, op_, backup_;
};

TEST_F(BlockKeyTable, AKeyAddedToTheTableIsActedOnByAFileAndANetworkMonitorGroup) {
  KorvNotifyKeys().AddForTest(kAdded, &LampFromAddedKey);

  // A file monitor group as its editor's OK saves it, no patrol lamp chosen
  // but the added key set.
  const std::string fileDat = (fs::path(FileMonSettingsDir()) / "FileMon.dat").string();
  std::string fileSection;
  {
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Id = "keytable";
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = (inst_->Install() / "watch" / "*.txt").string();
    g.Files.Add(std::move(f));
    SetAdded(g.NotifyAdded, "3");
    g.Save();
    fileSection = g.Section;
  }
  EXPECT_EQ(Stored(fileDat, fileSection), "3");
  {
    // The editor reads it back, and a copy of the group keeps it.
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Load(fileSection);
    EXPECT_EQ(KorvTestValues<TKorvNotifyCmn>()[&g.NotifyAdded.Block()], "3");
    TKorvFileMonGrp copy(FileMonSettingsDir());
    copy.Assign(g);
    EXPECT_EQ(KorvTestValues<TKorvNotifyCmn>()[&copy.NotifyAdded.Block()], "3");
  }
  // The service reads its copy, which its start makes of lib/.
  fs::create_directories(FileMonServiceDir());
  fs::copy_file(fileDat, fs::path(FileMonServiceDir()) / "FileMon.dat", fs::copy_options::overwrite_existing);

  // A network monitor group as netmonset's OK saves it.
  fs::create_directories(TKorvRegDat::GetNetMonDir());
  TKorvNMonGroupList netList(TKorvRegDat::GetNetMonDir());
  netList.LoadSettings();
  std::string netSection;
  {
    TKorvNMonGroup g;
    g.ID = "keytable";
    auto h = std::make_unique<TKorvNMonItem>();
    h->HostName = "db01";
    h->IPAddress = "192.0.2.7";
    g.Add(std::move(h));
    SetAdded(g.NotifyAdded, "5");
    g.Save(netList.GetFileName(), netList.NetMonType == 0);
    netSection = g.Section;
  }
  EXPECT_EQ(Stored(netList.GetFileName(), netSection), "5");
  {
    TKorvNMonGroup g;
    g.Section = netSection;
    g.Load(netList.GetFileName());
    EXPECT_EQ(KorvTestValues<TKorvNotifyCmn>()[&g.NotifyAdded.Block()], "5");
  }

  // Both groups act on it.
  {
    auto files = LoadFileGroups();
    ASSERT_EQ(files->m_groups.size(), 1u);
    const auto& fg = *files->m_groups[0];
    EXPECT_TRUE(fg.m_bUsePLamp);
    EXPECT_EQ(fg.m_strRelayNo, "3");
    ASSERT_NE(fg.Block(), nullptr);
    EXPECT_EQ(KorvTestValues<TKorvNotifyCmn>()[fg.Block()], "3");

    korv::notify::NetMonGroup net;
    net.key = netSection;
    ASSERT_EQ(korv::notify::ReadNetMonGroup(net, netList.GetFileName()), 1);
    EXPECT_TRUE(net.UsePLamp);
    ASSERT_NE(net.plamp, nullptr);
    EXPECT_EQ(net.plamp->RelayNo, "5");
  }

  // Without the key in the table neither group uses the lamp: the sections
  // chose none.
  KorvNotifyKeys().RemoveForTest(kAdded);
  auto files = LoadFileGroups();
  ASSERT_EQ(files->m_groups.size(), 1u);
  EXPECT_FALSE(files->m_groups[0]->m_bUsePLamp);
  korv::notify::NetMonGroup net;
  net.key = netSection;
  ASSERT_EQ(korv::notify::ReadNetMonGroup(net, netList.GetFileName()), 1);
  EXPECT_FALSE(net.UsePLamp);
}

// The other editors whose groups hold the block's keys in a layout of their
// own: each save writes the added key, each load reads it back and each
// copy keeps it.
TEST_F(BlockKeyTable, EveryEditorOfAGroupLayoutSavesLoadsAndCopiesAnAddedKey) {
  KorvNotifyKeys().AddForTest(kAdded);
  const fs::path lib = inst_->Install() / "lib";
  auto roundTrip = [&](const char* what, auto make, auto fileOf) {
    SCOPED_TRACE(what);
    std::string section, file;
    {
      auto g = make();
      SetAdded(g->NotifyAdded, std::string("値-") + what);
      g->Save();
      section = g->Section;
      file = fileOf(*g);
    }
    EXPECT_EQ(Stored(file, section), std::string("値-") + what);
    auto back = make();
    back->Load(section);
    EXPECT_EQ(KorvTestValues<TKorvNotifyCmn>()[&back->NotifyAdded.Block()], std::string("値-") + what);
    auto copy = make();
    if constexpr (requires { copy->Assign(*back, 0); })
      copy->Assign(*back, 0);
    else
      copy->Assign(*back);
    EXPECT_EQ(KorvTestValues<TKorvNotifyCmn>()[&copy->NotifyAdded.Block()], std::string("値-") + what);
  };
  fs::create_directories(lib / "MsgMon");
  roundTrip(
      "msg", [&] { return std::make_unique<TKorvMsgMonGrp>((lib / "MsgMon").string()); },
      [](const TKorvMsgMonGrp& g) { return g.DataFile(); });
  fs::create_directories(lib / "DrvMon");
  roundTrip(
      "drv", [&] { return std::make_unique<TKorvDrvmonGrp>((lib / "DrvMon").string()); },
      [](const TKorvDrvmonGrp& g) { return g.DataFile; });
  fs::create_directories(lib / "ProcMon");
  roundTrip(
      "proc", [&] { return std::make_unique<TKorvPrmonGrp>((lib / "ProcMon").string()); },
      [](const TKorvPrmonGrp& g) { return g.DataFile; });
}

}  // namespace
