// The network monitor group's one key table: files the settings program
// wrote load and save again byte for byte, and a key added to the table is
// read and written by the load, the save, the console's reply and request.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "NetMonDat.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "korvstore.h"
#include "nmonreply.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

class NMonKeyTable : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    TKorvRegDat::Reset();
    dir_ = TKorvRegDat::GetNetMonDir();
    fs::create_directories(dir_);
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    inst_.reset();
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  fs::path dir_;
};

std::vector<std::string> Sections(const fs::path& file) {
  TKorvMemIniFile ini(file.string(), false);
  std::vector<std::string> s;
  ini.ReadSections(s);
  return s;
}

// Saved by the network monitor settings program (netmonset) of the code
// before the table, on an installation korvinit made: each group loaded and
// saved again leaves the file and its calendar and schedule files as they were.
TEST_F(NMonKeyTable, FilesTheSettingsProgramSavedLoadAndSaveByteForByte) {
  const fs::path saved = fs::path(WCNETMON_TEST_DATA) / "saved";
  for (const auto& e : fs::directory_iterator(saved)) fs::copy_file(e.path(), dir_ / e.path().filename());
  for (const char* name : {"netmon_o.dat", "netmon_p.dat"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir_ / name;
    const std::vector<std::string> sections = Sections(file);
    ASSERT_EQ(sections.size(), 2u);
    TKorvStoreTurn turn(kNetMonRecord);
    for (const std::string& s : sections) {
      // A section the settings program's own test wrote by hand (no save
      // wrote it) stays as it is.
      if (TKorvMemIniFile(file.string(), false).ReadString(s, "PLampRelayCorp", "").empty()) continue;
      TKorvNMonGroup g;
      g.Section = s;
      g.Load(file.string());
      g.Save(file.string(), std::string(name) == "netmon_o.dat");
    }
  }
  for (const auto& e : fs::directory_iterator(saved)) {
    SCOPED_TRACE(e.path().filename().string());
    EXPECT_EQ(ReadFileBytes(dir_ / e.path().filename()), ReadFileBytes(e.path()));
  }
}

// A key added once: the test's value lives beside the record object.
std::map<const TKorvNMonGroup*, std::string>& Added() { return KorvTestValues<TKorvNMonGroup>(); }

class AddedKey {
 public:
  AddedKey() { NMonGroupKeys().AddForTest("AddedByTest"); }
  ~AddedKey() { NMonGroupKeys().RemoveForTest("AddedByTest"); }
};

TEST_F(NMonKeyTable, AKeyAddedToTheTableIsReadAndWrittenEverywhere) {
  AddedKey added;
  const std::string file = (dir_ / "netmon_o.dat").string();
  TKorvStoreTurn turn(kNetMonRecord);
  TKorvNMonGroup g;
  g.ID = "追加";
  Added()[&g] = "値 一";
  g.Save(file, true);
  {
    TKorvMemIniFile ini(file, false);
    EXPECT_EQ(ini.ReadString(g.Section, "AddedByTest", "none"), "値 一");
  }

  TKorvNMonGroup back;
  back.Section = g.Section;
  back.Load(file);
  EXPECT_EQ(Added()[&back], "値 一");

  // The console's reply carries it, after the keys it had before (a reply
  // section lists its keys last written first).
  TKorvMemMsgFile reply((dir_ / "reply.txt").string());
  wcnetmon::GroupToReply(back, reply);
  reply.Save();
  const std::string text = korv::codec::TextFromCp932(ReadFileBytes(dir_ / "reply.txt"));
  EXPECT_NE(text.find("Count=0\r\nAddedByTest=値 一\r\nPLampRelayCorp=0\r\n"), std::string::npos) << text;

  // Its request sets it; the save writes what the request set.
  const fs::path req = dir_ / "request.req";
  korv::test::WriteFileBytes(req, korv::codec::TextToCp932("[NetMon]\r\nAddedByTest=値 二\r\n"));
  TKorvMemIniFile request(req.string(), false);
  wcnetmon::GroupFromRequest(back, request);
  EXPECT_EQ(Added()[&back], "値 二");
  back.Save(file, true);
  TKorvNMonGroup again;
  again.Section = g.Section;
  again.Load(file);
  EXPECT_EQ(Added()[&again], "値 二");
}

// The two passwords are the table's secrets for every door: the console
// shows the mask and takes a new one in clear, the file keeps the
// enciphered form the settings program wrote.
TEST_F(NMonKeyTable, PasswordsAreTheTablesSecretsInTheFileAndTheConsole) {
  const fs::path saved = fs::path(WCNETMON_TEST_DATA) / "saved";
  for (const auto& e : fs::directory_iterator(saved)) fs::copy_file(e.path(), dir_ / e.path().filename());
  const std::string file = (dir_ / "netmon_p.dat").string();
  const std::string storedCatcher = "0SeUwYH6XYtNio4", storedLamp = "luvuOVNg3D8i";
  std::set<std::string> secrets;
  for (const auto& k : NMonGroupKeys().All())
    if (k.Def.Secret) secrets.insert(std::string(k.Def.Key));
  EXPECT_EQ(secrets, (std::set<std::string>{"CatcherPassword", "PLampPass"}));

  TKorvStoreTurn turn(kNetMonRecord);
  TKorvNMonGroup g;
  g.Section = "0003";
  g.Load(file);
  EXPECT_EQ(g.CatcherPassword, storedCatcher);
  TKorvMemMsgFile reply((dir_ / "reply.txt").string());
  wcnetmon::GroupToReply(g, reply);
  const auto& lines = reply.Lines();
  for (const char* line : {"CatcherPassword=********", "PLampPass=********"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find(storedCatcher), std::string::npos) << l;
    EXPECT_EQ(l.find(storedLamp), std::string::npos) << l;
  }

  // The mask sent back keeps the stored secret; a new one is enciphered.
  const fs::path req = dir_ / "request.req";
  korv::test::WriteFileBytes(req, "[NetMon]\r\nCatcherPassword=********\r\nPLampPass=new-lamp\r\n");
  TKorvMemIniFile request(req.string(), false);
  wcnetmon::GroupFromRequest(g, request);
  g.Save(file, false);
  TKorvMemIniFile ini(file, false);
  EXPECT_EQ(ini.ReadString("0003", "CatcherPassword", ""), storedCatcher);
  const std::string lamp = ini.ReadString("0003", "PLampPass", "");
  EXPECT_NE(lamp, "new-lamp");
  EXPECT_EQ(TKorvCrypt().Decode(lamp), "new-lamp");
}

}  // namespace
