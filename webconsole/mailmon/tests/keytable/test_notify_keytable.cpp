// The notification block's one key table: files the settings windows wrote
// load and save again byte for byte, and a key added to the table is read
// and written by the block's load, its save, its copy and the console's reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Dskmondat.h"
#include "KvNotify.h"
#include "MailMonDat.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "korvstore.h"
#include "mmreply.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

const fs::path kSaved = fs::path(WCMAILMON_TEST_DATA) / "saved";

class NotifyKeyTable : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    TKorvRegDat::Reset();
    mail_ = TKorvRegDat::GetMailChkDir();
    disk_ = TKorvRegDat::GetDiskcapMonDir();
    fs::create_directories(mail_);
    fs::create_directories(disk_);
    for (const auto& e : fs::directory_iterator(kSaved))
      fs::copy_file(e.path(), (e.path().filename() == "DiskcapMon.dat" ? disk_ : mail_) / e.path().filename());
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    inst_.reset();
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  fs::path mail_, disk_;
};

// The account's client secret is enciphered anew at each save, with the
// key of the installation that saves it (the file comes from another): its
// value is left out of the comparison.
std::string WithoutClientSecret(std::string bytes) {
  const std::string key = "\r\nExChangeClientSecret=";
  const size_t at = bytes.find(key);
  if (at == std::string::npos) return bytes;
  const size_t from = at + key.size();
  return bytes.erase(from, bytes.find("\r\n", from) - from);
}

// Saved by the mail monitor's and the disk monitor's settings windows of the
// code before the table, on installations korvinit made.
TEST_F(NotifyKeyTable, FilesTheSettingsWindowsSavedLoadAndSaveByteForByte) {
  {
    TKorvStoreTurn turn(kMailMonRecord);
    TKorvMailMonItem a;
    a.LoadFromFile((mail_ / "MAL0042.dat").string());
    a.Changed = true;
    a.SaveToFile((mail_ / "MAL0042.dat").string());
  }
  {
    TKorvStoreTurn turn(kDiskcapMonRecord);
    TKorvDiskcapmonGrp g(disk_.string());
    g.Load("1901");
    g.Save();
  }
  for (const auto& e : fs::directory_iterator(kSaved)) {
    SCOPED_TRACE(e.path().filename().string());
    const fs::path now = (e.path().filename() == "DiskcapMon.dat" ? disk_ : mail_) / e.path().filename();
    ASSERT_TRUE(fs::exists(now));
    EXPECT_EQ(WithoutClientSecret(ReadFileBytes(now)), WithoutClientSecret(ReadFileBytes(e.path())));
  }
}

// A key added once: the test's value lives beside the record object.
std::map<const TKorvNotifyCmn*, std::string>& Added() { return KorvTestValues<TKorvNotifyCmn>(); }

class AddedKey {
 public:
  AddedKey() { KorvNotifyKeys().AddForTest("AddedByTest"); }
  ~AddedKey() { KorvNotifyKeys().RemoveForTest("AddedByTest"); }
};

std::string IniValue(const fs::path& file, const std::string& section) {
  TKorvMemIniFile ini(file.string(), false);
  return ini.ReadString(section, "AddedByTest", "(none)");
}

TEST_F(NotifyKeyTable, AKeyAddedToTheTableIsReadAndWrittenEverywhere) {
  AddedKey added;
  const fs::path file = mail_ / "MAL0042.dat";
  {
    TKorvStoreTurn turn(kMailMonRecord);
    TKorvMailMonItem a;
    a.LoadFromFile(file.string());
    ASSERT_GT(a.Count(), 0);
    Added()[a.DefaultFilter.get()] = "既定の値";
    Added()[a.Get(0)] = "フィルタの値";
    a.Changed = true;
    a.SaveToFile(file.string());
  }
  EXPECT_EQ(IniValue(file, "_Filter_Default"), "既定の値");
  EXPECT_EQ(IniValue(file, "Filter0"), "フィルタの値");

  std::unique_ptr<TKorvStoreTurn> turn = std::make_unique<TKorvStoreTurn>(kMailMonRecord);
  TKorvMailMonItem back;
  back.LoadFromFile(file.string());
  EXPECT_EQ(Added()[back.DefaultFilter.get()], "既定の値");
  EXPECT_EQ(Added()[back.Get(0)], "フィルタの値");

  TKorvNotifyCmn copy;
  copy.Assign(*back.Get(0));
  EXPECT_EQ(Added()[&copy], "フィルタの値");

  // The console's reply carries it after the block's fifty keys (a reply
  // section lists its keys last written first).
  TKorvMemMsgFile reply((mail_ / "reply.txt").string());
  wcmailmon::AccountToReply(back, reply);
  reply.Save();
  const std::string text = korv::codec::TextFromCp932(ReadFileBytes(mail_ / "reply.txt"));
  const size_t section = text.find("[0042-Notify]\r\n");
  ASSERT_NE(section, std::string::npos) << text;
  EXPECT_EQ(text.find("UnFilterNotify=99\r\nAddedByTest=既定の値\r\nPLampUseConverter=", section), section + 15)
      << text.substr(section, 200);

  // The disk group's block is the same block.
  turn.reset();
  TKorvStoreTurn diskTurn(kDiskcapMonRecord);
  TKorvDiskcapmonGrp g(disk_.string());
  g.Load("1901");
  Added()[&g] = "ディスクの値";
  g.Save();
  EXPECT_EQ(IniValue(disk_ / "DiskcapMon.dat", "1901"), "ディスクの値");
  TKorvDiskcapmonGrp again(disk_.string());
  again.Load("1901");
  EXPECT_EQ(Added()[&again], "ディスクの値");
}

}  // namespace
