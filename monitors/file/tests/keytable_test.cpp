// The notification block's one key table as the monitors read it: a key
// added to the table is read by a file monitor group and a network monitor
// group, each from the section its editor's class saved on an installation
// korvinit made, and what the key says is what the group does.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "KvNotify.h"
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
  // Deliberately not what an editor writes: the added key exists only in
  // this test's table, and the groups' editor classes write the keys of
  // their own layouts; its one line is put into the section they saved.
  static void PutAddedKey(const std::string& file, const std::string& section, const std::string& value) {
    TKorvMemIniFile ini(file);
    ini.WriteString(section, kAdded, value);
    ini.UpdateFile();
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
  // A file monitor group as its editor's OK saves it, no patrol lamp chosen.
  std::string fileSection;
  {
    TKorvFileMonGrp g(FileMonSettingsDir());
    g.Id = "keytable";
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = (inst_->Install() / "watch" / "*.txt").string();
    g.Files.Add(std::move(f));
    g.Save();
    fileSection = g.Section;
  }
  const std::string fileDat = (fs::path(FileMonSettingsDir()) / "FileMon.dat").string();
  PutAddedKey(fileDat, fileSection, "3");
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
    g.Save(netList.GetFileName(), netList.NetMonType == 0);
    netSection = g.Section;
  }
  PutAddedKey(netList.GetFileName(), netSection, "5");

  // Without the key in the table neither group uses the lamp.
  {
    auto files = LoadFileGroups();
    ASSERT_EQ(files->m_groups.size(), 1u);
    EXPECT_FALSE(files->m_groups[0]->m_bUsePLamp);
    korv::notify::NetMonGroup net;
    net.key = netSection;
    ASSERT_EQ(korv::notify::ReadNetMonGroup(net, netList.GetFileName()), 1);
    EXPECT_FALSE(net.UsePLamp);
  }

  // Added once, to the table: both groups act on it.
  KorvNotifyKeys().AddForTest(kAdded, &LampFromAddedKey);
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

}  // namespace
