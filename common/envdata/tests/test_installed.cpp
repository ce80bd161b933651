// The settings classes on the installation korvinit makes: every class loads
// it, an unchanged save keeps it as it is, and the complete fixture has the
// shape of what the producer and the settings classes write.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "korvstore.h"
#include "envdata/option.h"
#include "envdata/security.h"
#include "envdata_test_support.h"
#include "korv/process.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using envdata_test::kProductRoot;
using envdata_test::kRoot;

class InstalledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    inst_.reset();
  }
  fs::path Install() const { return inst_->Install(); }
  std::string NetworkDat() const { return (Install() / "lib/Network/network.dat").string(); }
  std::string Export(const std::string& key) const {
    const std::string file = (inst_->Base() / "export.reg").string();
    EXPECT_EQ(korv::reg::ExportReg(key, file), korv::reg::Status::Ok);
    std::string bytes = korv::test::ReadFileBytes(file);
    fs::remove(file);
    return bytes;
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
};

// REGEDIT4 text as key -> value name -> type word ("dword", "hex(1)", "sz").
using Shape = std::map<std::string, std::map<std::string, std::string>>;
Shape ShapeOf(const std::string& reg) {
  Shape shape;
  std::istringstream in(reg);
  std::string line, key;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      key = line.substr(1, line.size() - 2);
      shape[key];
      continue;
    }
    if (key.empty() || line.empty() || line[0] != '"') continue;
    const size_t end = line.find("\"=");
    if (end == std::string::npos) continue;
    const std::string name = line.substr(1, end - 1);
    const std::string data = line.substr(end + 2);
    std::string type = "sz";
    if (data.rfind("dword:", 0) == 0) type = "dword";
    else if (data.rfind("hex", 0) == 0) type = data.substr(0, data.find(':'));
    shape[key][name] = type;
  }
  return shape;
}

// "key\\name" -> data line of a REGEDIT4 export; "[section]name" -> value of an INI file.
std::map<std::string, std::string> Entries(const std::string& text, bool ini) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line, head;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 1 && line.front() == '[') {
      head = ini ? line : line.substr(1, line.size() - 2) + "\\";
      if (!ini) out["[" + head + "]"];
    } else if (ini) {
      if (const size_t eq = line.find('='); eq != std::string::npos) out[head + line.substr(0, eq)] = line.substr(eq + 1);
    } else if (!line.empty() && line[0] == '"') {
      if (const size_t eq = line.find("\"="); eq != std::string::npos) out[head + line.substr(1, eq - 1)] = line.substr(eq + 2);
    }
  }
  return out;
}

// The network.dat sections a save writes in full whatever was loaded: the
// mail server entries (every key, the dial-up part included), the operation
// mode and the mail confirmation.
bool AlwaysWritten(const std::string& k) {
  for (const char* s : {"[MailServer]", "[MServEntry_0]", "[Common]", "[Own]", "[Mail_Confirm]"})
    if (k.rfind(s, 0) == 0) return true;
  return false;
}

TEST_F(InstalledTest, EverySettingsClassLoadsTheInstallationAndAnUnchangedSaveKeepsIt) {
  TKorvStoreTurn turn(kEnvRecord);  // one writer: its loads and saves in one turn
  const auto before = Entries(Export(kProductRoot), false);
  const auto netBefore = Entries(korv::test::ReadFileBytes(NetworkDat()), true);
  {
    TKorvOption o;
    ASSERT_NO_THROW(o.Load());
    EXPECT_EQ(o.ShowProgramName, "notepad.exe");
    EXPECT_EQ(o.Modem_vrn, -28);
    EXPECT_EQ(o.MailSrvDat->Count(), 1);
    EXPECT_FALSE(o.LogList->LogFolder.empty());
    TKorvSecurityInfo security;
    EXPECT_NO_THROW(security.Load());
    ASSERT_NO_THROW(o.Save());
  }
  // The registry: every value as it was, none added.
  const auto after = Entries(Export(kProductRoot), false);
  for (const auto& [k, v] : after) {
    auto it = before.find(k);
    if (it == before.end()) ADD_FAILURE() << "added " << k;
    else EXPECT_EQ(it->second, v) << k;
  }
  for (const auto& [k, v] : before)
    if (!after.count(k)) ADD_FAILURE() << "lost " << k;
  // network.dat: every value kept; added keys only in the sections the save writes whole.
  const auto netAfter = Entries(korv::test::ReadFileBytes(NetworkDat()), true);
  for (const auto& [k, v] : netBefore) {
    auto it = netAfter.find(k);
    if (it == netAfter.end()) ADD_FAILURE() << "network.dat lost " << k;
    else EXPECT_EQ(it->second, v) << k;
  }
  for (const auto& [k, v] : netAfter) {
    if (!netBefore.count(k)) {
      EXPECT_TRUE(AlwaysWritten(k)) << "network.dat gained " << k;
    }
  }
  // A second save of a second object changes nothing at all.
  const std::string reg2 = Export(kProductRoot);
  const std::string net2 = korv::test::ReadFileBytes(NetworkDat());
  TKorvOption again;
  ASSERT_NO_THROW(again.Load());
  again.Save();
  EXPECT_EQ(Export(kProductRoot), reg2);
  EXPECT_EQ(korv::test::ReadFileBytes(NetworkDat()), net2);
}

// The complete fixture that the other tests import: every key it shares with
// the installation after a save through the settings classes holds the same
// value names with the same types, so it cannot drift from the producer.
TEST_F(InstalledTest, TheCompleteFixtureHasTheShapeTheProducerAndTheSettingsClassesWrite) {
  TKorvStoreTurn turn(kEnvRecord);  // one writer: its loads and saves in one turn
  {
    TKorvOption o;
    ASSERT_NO_THROW(o.Load());
    o.Save();
  }
  const Shape produced = ShapeOf(Export(kProductRoot));
  const Shape fixture = ShapeOf(envdata_test::Fixture("settings.reg"));
  // Values of features the installation leaves off, which the fixture turns
  // on: a site default of Config and the receiver values of a supported GPS.
  const auto featureOnly = [](const std::string& key, const std::string& name) {
    return (key == kRoot + "\\Config" && name == "NotifyMaxCountDefault") ||
           (key == kRoot + "\\Setting\\GPSreader" && name != "GPSsuport");
  };
  // Entries of the lists hold the values of their own kind (an extension,
  // a prefix, a code file), so only the list keys themselves are compared.
  const auto entry = [](const std::string& key) {
    for (const char* list : {"\\Setting\\Log\\", "\\Setting\\Record\\", "\\Setting\\PokeBell\\",
                             "\\Setting\\Command\\"})
      if (key.rfind(kRoot + list, 0) == 0) return true;
    return false;
  };
  int shared = 0;
  for (const auto& [key, values] : fixture) {
    auto it = produced.find(key);
    if (it == produced.end() || entry(key)) continue;
    ++shared;
    for (const auto& [name, type] : values) {
      auto v = it->second.find(name);
      if (v == it->second.end()) {
        if (featureOnly(key, name)) continue;
        ADD_FAILURE() << key << "\\" << name << " is in the fixture, not in the installation";
        continue;
      }
      EXPECT_EQ(v->second, type) << key << "\\" << name;
    }
    for (const auto& [name, type] : it->second)
      if (!values.count(name)) ADD_FAILURE() << key << "\\" << name << " is in the installation, not in the fixture";
  }
  EXPECT_GE(shared, 8);
}

}  // namespace
