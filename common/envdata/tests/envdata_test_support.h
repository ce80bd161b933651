// Shared by the environment settings tests: a fresh installation per test,
// the CP932 fixtures, registry import and export, and files as they lie on disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "bdmgr.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace envdata_test {

inline std::string FixturePath(const std::string& name) {
  return std::string(KORV_ENVDATA_FIXTURES) + "/" + name;
}
// The fixtures name folders under the machine's default system root; a test
// reads them under its own, so that nothing it runs writes to the machine's.
inline std::string Fixture(const std::string& name) {
  return korv::test::OnOwnRoot(korv::test::ReadFileBytes(FixturePath(name)));
}

// UTF-8 text with '\n' line ends as it lies on disk: CP932 with CR LF.
inline std::string Disk(std::string_view utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return korv::codec::TextToCp932(crlf);
}

inline const std::string kProductRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane";
inline const std::string kRoot = kProductRoot + "\\Korvane";

class EnvDataTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  std::string InstallPath(const std::string& rel) const { return (Install() / rel).string(); }
  std::string NetworkDat() const { return InstallPath("lib/Network/network.dat"); }
  void WriteText(const std::string& path, std::string_view utf8) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    korv::test::WriteFileBytes(path, Disk(utf8));
  }
  void WriteBytes(const std::string& path, std::string_view bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    korv::test::WriteFileBytes(path, bytes);
  }
  static std::string Bytes(const std::string& path) { return korv::test::ReadFileBytes(path); }
  void ImportFixture(const std::string& name) const {
    std::string error;
    ASSERT_EQ(korv::reg::ImportReg(korv::test::FixtureOnOwnRoot(FixturePath(name)).string(), &error), korv::reg::Status::Ok) << error;
  }
  // The REGEDIT4 export of a key and its subtree.
  std::string Export(const std::string& key) const {
    const std::string file = (Install() / "export.reg").string();
    EXPECT_EQ(korv::reg::ExportReg(key, file), korv::reg::Status::Ok);
    std::string bytes = korv::test::ReadFileBytes(file);
    std::filesystem::remove(file);
    return bytes;
  }
  // Registry values for quick set-up.
  static void SetDword(const std::string& key, const std::string& name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(key, k), korv::reg::Status::Ok);
    ASSERT_EQ(k->SetDword(name, v), korv::reg::Status::Ok);
  }
  static void SetString(const std::string& key, const std::string& name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(key, k), korv::reg::Status::Ok);
    ASSERT_EQ(k->SetString(name, v), korv::reg::Status::Ok);
  }
  static std::string GetString(const std::string& key, const std::string& name) {
    std::unique_ptr<korv::reg::Key> k;
    if (korv::reg::Key::Open(key, k) != korv::reg::Status::Ok) return "<no key>";
    std::string v;
    if (k->GetString(name, v) != korv::reg::Status::Ok) return "<no value>";
    return v;
  }
  static int64_t GetDword(const std::string& key, const std::string& name) {
    std::unique_ptr<korv::reg::Key> k;
    if (korv::reg::Key::Open(key, k) != korv::reg::Status::Ok) return -1000;
    uint32_t v = 0;
    if (k->GetDword(name, v) != korv::reg::Status::Ok) return -1001;
    return v;
  }
};

}  // namespace envdata_test

namespace envdata_test {

// Installs the voice board libraries under the names the registry gives and
// publishes, as the board manager does, the card and the CT boxes they
// report. config: "cards=<n>", "channels=<n>[,<n>...]" (of the cards),
// "box=<id>,<card type>,<IPv4 address>,<online 0|1>" lines.
inline void InstallVoiceBoard(const std::filesystem::path& sysroot, const std::string& config) {
  const std::filesystem::path sys = sysroot / "system";
  // The libraries linked in as the package's set-up does.
  {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    auto link = korv::Process::Spawn({korv::test::BuiltProgram("korvinit").string(), "link"}, o);
    ASSERT_TRUE(link);
    ASSERT_EQ(korv::test::EndCode(*link, 60000), 0) << "korvinit link";
  }
  korv::voiceboard::BoardState state;
  int cards = 0;
  std::vector<int> channels;
  std::istringstream in(config);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    std::vector<std::string> v;
    std::stringstream parts(line.substr(eq + 1));
    std::string p;
    while (std::getline(parts, p, ',')) v.push_back(p);
    if (key == "cards" && !v.empty()) cards = std::atoi(v[0].c_str());
    if (key == "channels")
      for (const auto& c : v) channels.push_back(std::atoi(c.c_str()));
    if (key == "box" && v.size() == 4) {
      korv::voiceboard::BoxState b;
      b.id = std::atoi(v[0].c_str());
      b.cardType = std::atoi(v[1].c_str());
      b.ip = v[2];
      b.online = std::atoi(v[3].c_str());
      b.state = b.online ? 4 : 1;
      b.host = "127.0.0.1";
      b.port = 1;
      state.boxes.push_back(b);
    }
  }
  for (int i = 0; i < cards; ++i) {
    korv::voiceboard::CardState c;
    c.index = i;
    c.host = "127.0.0.1";
    c.port = 1;
    c.channels = i < static_cast<int>(channels.size()) ? channels[i] : 0;
    c.online = 1;
    state.cards.push_back(c);
  }
  korv::voiceboard::WriteState(sys / "bdmgr.state", state);
}

}  // namespace envdata_test
