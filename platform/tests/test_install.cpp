// The default installation's standard message files of the mail monitor:
// registry entries naming files that an independent decoder reads as CP932,
// and a repeated installation that keeps what the operator changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "korv/install.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::KorvTest;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

const char* const kPresets[] = {"MmonCatcher", "MmonMsnger", "MmonTEL", "MmonFAX1", "MmonBoard", "MmonSpeech"};

std::string EntryKey(const std::string& name) {
  return std::string(korv::reg::kProductRoot) + "\\Setting\\CustomFile\\" + name;
}

std::optional<std::string> Value(const std::string& name, const char* value) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(EntryKey(name), k) != korv::reg::Status::Ok) return std::nullopt;
  std::string v;
  if (k->GetString(value, v) != korv::reg::Status::Ok) return std::nullopt;
  return v;
}

void Set(const std::string& name, const char* value, const std::string& text) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(EntryKey(name), k), korv::reg::Status::Ok);
  ASSERT_EQ(k->SetString(value, text), korv::reg::Status::Ok);
}

class InstallTest : public KorvTest {
 protected:
  fs::path FileOf(const std::string& name) {
    auto v = Value(name, "CustomFileName");
    return v ? fs::path(korv::path::Join(Install().string(), korv::path::MapWindowsPath(*v))) : fs::path();
  }
  // The file decoded by iconv, strictly (any byte that is not CP932 fails).
  std::optional<std::string> Iconv(const fs::path& file) {
    const fs::path out = Install() / "temp" / "iconv.out";
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(out);
    auto p = korv::Process::Spawn({"iconv", "-f", "CP932", "-t", "UTF-8", file.string()}, o);
    if (!p) return std::nullopt;
    auto st = p->Wait(30000);
    if (!st || !st->Exited() || st->code != 0) return std::nullopt;
    return ReadFileBytes(out);
  }
};

TEST_F(InstallTest, MailMonitorMessageFilesAreInstalledAsCp932Text) {
  std::set<std::string> files;
  for (const char* name : kPresets) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Value(name, "CustomFileName"));
    EXPECT_FALSE(Value(name, "DispName").value_or("").empty());  // what the settings window lists
    const fs::path file = FileOf(name);
    files.insert(file.string());
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    const std::string bytes = ReadFileBytes(file);
    // CR LF line ends only.
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
      }
    }
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    const auto text = Iconv(file);
    ASSERT_TRUE(text) << "not CP932: " << file;
    EXPECT_NE(text->find("~MailSubject~"), std::string::npos) << *text;
    EXPECT_NE(text->find("メール"), std::string::npos) << *text;

    // The agent's mail actions share three of these files and fill in only
    // the sender, the subject and the mail text; any other name would reach
    // the reader unexpanded.
    const std::string n(name);
    if (n == "MmonCatcher" || n == "MmonTEL" || n == "MmonFAX1") {
      static const std::regex var("~[A-Za-z0-9:_-]+~");
      for (auto it = std::sregex_iterator(text->begin(), text->end(), var); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(std::set<std::string>({"~MailSenderName~", "~MailSenderAddr~", "~MailSubject~",
                                           "~ReceivedMail~"})
                        .count(it->str()))
            << it->str();
    }
  }
  EXPECT_EQ(files.size(), std::size(kPresets));  // six files, none shared
  // Only a telephone text ending in ".tp" has its variables filled in before it is spoken.
  EXPECT_EQ(FileOf("MmonTEL").extension(), ".tp");
}

TEST_F(InstallTest, RepeatedInstallationKeepsWhatTheOperatorChanged) {
  const fs::path catcher = FileOf("MmonCatcher");
  const fs::path tel = FileOf("MmonTEL");
  const fs::path board = FileOf("MmonBoard");
  const fs::path speech = FileOf("MmonSpeech");
  WriteFileBytes(catcher, "own text\r\n");                   // edited file
  Set("MmonTEL", "CustomFileName", "lib\\own\\tel.tp");    // another file chosen
  fs::remove(tel);                                          // ... and the old one removed
  Set("MmonMsnger", "DispName", "Messenger");               // renamed entry
  fs::remove(board);                                        // file lost, value still names it
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Open(EntryKey("MmonSpeech"), k), korv::reg::Status::Ok);
    ASSERT_EQ(k->DeleteValue("CustomFileName"), korv::reg::Status::Ok);  // value lost
  }
  const std::string speechText = ReadFileBytes(speech);

  korv::install::CreateDefault(Install());

  EXPECT_EQ(ReadFileBytes(catcher), "own text\r\n");
  EXPECT_EQ(Value("MmonTEL", "CustomFileName"), "lib\\own\\tel.tp");
  EXPECT_FALSE(fs::exists(tel));  // not brought back beside the operator's choice
  EXPECT_EQ(Value("MmonMsnger", "DispName"), "Messenger");
  ASSERT_TRUE(fs::exists(board));
  EXPECT_TRUE(Iconv(board));
  EXPECT_EQ(FileOf("MmonSpeech"), speech);
  EXPECT_EQ(ReadFileBytes(speech), speechText);
  // No temporary file is left beside the message files.
  for (const auto& e : fs::directory_iterator(catcher.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
}

}  // namespace
