// Registry files against another registry editor: Wine's regedit, started
// by the test in a private prefix, reads our REGEDIT4 exports (CP932 text in
// hex included) and writes "Windows Registry Editor Version 5.00" files
// (UTF-16LE) that our import must read back to the same values.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using korv::reg::Key;
using korv::reg::Status;
using korv::reg::Type;
using korv::reg::Value;

namespace {

const std::string kBase = "HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest";
const char* const kWine = "/usr/lib/wine/wine64";
const char* const kWineServer = "/usr/lib/wine/wineserver";

std::unique_ptr<Key> MustCreate(const std::string& path) {
  std::unique_ptr<Key> k;
  EXPECT_EQ(Key::Create(path, k), Status::Ok) << path;
  return k;
}

// Every key and value below a key, one line each, sorted: the two editors
// need not list subkeys in the same order.
void DumpInto(const std::string& path, std::vector<std::string>& out) {
  std::unique_ptr<Key> k;
  if (Key::Open(path, k) != Status::Ok) {
    out.push_back("<no key " + path + ">");
    return;
  }
  out.push_back("[" + k->Path() + "]");
  for (const auto& n : k->ValueNames()) {
    Value v;
    EXPECT_EQ(k->Query(n, v), Status::Ok);
    std::string line = "[" + k->Path() + "] " + n + " type " + std::to_string(static_cast<uint32_t>(v.type)) + ":";
    char buf[4];
    for (uint8_t b : v.data) {
      std::snprintf(buf, sizeof buf, " %02x", b);
      line += buf;
    }
    out.push_back(line);
  }
  for (const auto& s : k->SubKeys()) DumpInto(path + "\\" + s, out);
}

std::string Dump(const std::string& path) {
  std::vector<std::string> lines;
  DumpInto(path, lines);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

class RegistryPeerTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    prefix_ = SysRoot().parent_path() / "wine";
    fs::create_directories(prefix_);
  }
  void TearDown() override {
    // Only the server of this test's own prefix.
    std::system(("WINEPREFIX='" + prefix_.string() + "' " + kWineServer + " -k 2>/dev/null").c_str());
    KorvTest::TearDown();
  }
  fs::path File(const std::string& name) const { return SysRoot().parent_path() / name; }
  static std::string WinePath(const fs::path& p) {
    std::string s = "Z:" + p.string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
  }
  // Runs a Wine program. Its ANSI code page follows the locale's name: 932
  // for a Japanese one (what a REGEDIT4 file is read with), even where the
  // system lacks that locale; then only ASCII arguments come through, so
  // arguments in Japanese go with the C.UTF-8 locale.
  int Wine(const std::string& args, const char* locale = "ja_JP.UTF-8") const {
    const std::string cmd = "env -u DISPLAY WINEPREFIX='" + prefix_.string() +
                            "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LC_ALL=" + locale + " timeout 180 " +
                            kWine + " " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }

  fs::path prefix_;
};

TEST_F(RegistryPeerTest, OurExportThroughTheOtherEditorComesBackUnchanged) {
  struct stat st;
  ASSERT_EQ(::stat(kWine, &st), 0) << kWine << " missing: scripts/setup installs wine64";

  auto k = MustCreate(kBase);
  ASSERT_EQ(k->SetString("", "既定値"), Status::Ok);
  ASSERT_EQ(k->SetString("Path", "C:\\Korvane\\\"q\""), Status::Ok);
  ASSERT_EQ(k->SetDword("Count", 42), Status::Ok);
  ASSERT_EQ(k->SetBinary("Bin", {0x01, 0xff, 0x00}), Status::Ok);
  ASSERT_EQ(k->SetString("Exp", "%SystemRoot%\\表示", Type::ExpandSz), Status::Ok);
  ASSERT_EQ(k->SetMultiString("Multi", {"一", "two", "ソ表"}), Status::Ok);
  ASSERT_EQ(k->Set("Q", {Type::Qword, {1, 2, 3, 4, 5, 6, 7, 8}}), Status::Ok);
  ASSERT_EQ(k->SetString("Line", "a\r\nソ"), Status::Ok);  // written as hex(1)
  auto sub = MustCreate(kBase + "\\日本語");
  ASSERT_EQ(sub->SetString("名前", "ソ表\\"), Status::Ok);
  ASSERT_EQ(sub->SetString("Exp2", "%TEMP%", Type::ExpandSz), Status::Ok);
  const std::string before = Dump(kBase);

  const fs::path ours = File("ours.reg"), theirs = File("theirs.reg");
  std::string err;
  ASSERT_EQ(korv::reg::ExportReg(kBase, ours.string(), &err), Status::Ok) << err;
  ASSERT_EQ(Wine("regedit /S '" + WinePath(ours) + "'"), 0);
  ASSERT_EQ(Wine("regedit /E '" + WinePath(theirs) + "' '" + kBase + "'"), 0);
  const std::string written = korv::test::ReadFileBytes(theirs);
  ASSERT_EQ(written.rfind("\xff\xfeW\0i\0n\0", 0), 0u) << "not a version 5.00 file";

  ASSERT_EQ(Key::DeleteTree(kBase), Status::Ok);
  ASSERT_EQ(korv::reg::ImportReg(theirs.string(), &err), Status::Ok) << err;
  EXPECT_EQ(Dump(kBase), before);
}

TEST_F(RegistryPeerTest, ValuesTheOtherEditorStoredReadBackFromItsFile) {
  struct stat st;
  ASSERT_EQ(::stat(kWine, &st), 0) << kWine << " missing: scripts/setup installs wine64";
  const std::string key = "HKLM\\Software\\RegTest";
  ASSERT_EQ(Wine("reg add '" + key + "' /v Exp /t REG_EXPAND_SZ /d '%SystemRoot%\\表' /f", "C.UTF-8"), 0);
  ASSERT_EQ(Wine("reg add '" + key + "' /v Multi /t REG_MULTI_SZ /d 'a\\0日本' /f", "C.UTF-8"), 0);
  ASSERT_EQ(Wine("reg add '" + key + "\\ソフト' /v Text /t REG_SZ /d 'ソ表' /f", "C.UTF-8"), 0);
  const fs::path theirs = File("theirs.reg");
  ASSERT_EQ(Wine("regedit /E '" + WinePath(theirs) + "' '" + kBase + "'", "C.UTF-8"), 0);

  std::string err;
  ASSERT_EQ(korv::reg::ImportReg(theirs.string(), &err), Status::Ok) << err;
  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Open(kBase, k), Status::Ok);
  Value v;
  ASSERT_EQ(k->Query("Exp", v), Status::Ok);
  EXPECT_EQ(v.type, Type::ExpandSz);
  std::string s;
  EXPECT_EQ(k->GetString("Exp", s), Status::Ok);
  EXPECT_EQ(s, "%SystemRoot%\\表");
  std::vector<std::string> m;
  EXPECT_EQ(k->GetMultiString("Multi", m), Status::Ok);
  EXPECT_EQ(m, (std::vector<std::string>{"a", "日本"}));
  ASSERT_EQ(Key::Open(kBase + "\\ソフト", k), Status::Ok);
  EXPECT_EQ(k->GetString("Text", s), Status::Ok);
  EXPECT_EQ(s, "ソ表");
}

}  // namespace
