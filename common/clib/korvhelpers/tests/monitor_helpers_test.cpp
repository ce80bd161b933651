// The helpers the monitor services add: custom message files, unique files,
// rendered message files, the log object and numbered message inserts.
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvhelpers/korvhelpers.h"
#include "korvhelpers/msgformat.h"
#include "korvhelpers/tempfile.h"

namespace fs = std::filesystem;
using namespace korv::helpers;
using Strings = std::vector<std::string>;

namespace {

class MonitorHelpers : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    temp_ = (Install() / "temp").string();
    fs::create_directories(temp_);
  }
  static std::string Cp932Text(const std::string& utf8) {
    std::string out;
    for (char c : korv::codec::TextToCp932(utf8)) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
  std::string temp_;
};

TEST(TokenArrayPart, SplitOfQuotedFieldsAndJoinBack) {
  const std::string text = "a, \"b,c\" ,\"d\"\"e\",";
  CKorvTokenArray t(text, ',');
  EXPECT_EQ(static_cast<Strings>(t), (Strings{"a", "b,c", "d\"e", ""}));
  EXPECT_EQ(t.Join(','), "a,\"b,c\",\"d\"\"e\",");
  EXPECT_EQ(static_cast<Strings>(CDelimitedText("two  words", ',')), (Strings{"two", "words"}));
}

// A kind the installation does not register: its reader decides what a
// missing entry means.
TEST_F(MonitorHelpers, CustomFileComesFromTheRegistryOrThrows) {
  EXPECT_THROW(GetCustomFile("TestOnlyKind"), CKorvRegException);
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\CustomFile\\TestOnlyKind", k),
            korv::reg::Status::Ok);
  EXPECT_THROW(GetCustomFile("TestOnlyKind"), CKorvRegException);  // key without the value
  try {
    RequireCustomFile("TestOnlyKind");
    ADD_FAILURE() << "no exception";
  } catch (const CKorvMissingValue& e) {
    EXPECT_EQ(e.Name(), "Setting\\CustomFile\\TestOnlyKind");
    EXPECT_EQ(MissingValueNote(e.Name()), "[Setting\\CustomFile\\TestOnlyKind がありません]");
  }
  k->SetString("CustomFileName", "data\\Template\\fmonmail.txt");
  EXPECT_EQ(GetCustomFile("TestOnlyKind"), (Install() / "data/Template/fmonmail.txt").string());
  EXPECT_EQ(RequireCustomFile("TestOnlyKind"), (Install() / "data/Template/fmonmail.txt").string());
}

TEST_F(MonitorHelpers, UniqueFilesTakeTheirExtensionPrefixAndOwnerOnlyMode) {
  struct Case {
    std::string name, ext, prefix, wantExt, wantPrefix;
  } cases[] = {
      {"", "", "", ".tmp", "TMP"},
      {"/x/report.TXT+/x/more.csv", "", "", ".TXT", "TMP"},
      {"/x/noext", "", "TFM", ".tmp", "TFM"},
      {"temp.cab", ".cab", "", ".cab", "TMP"},
      {"/x/a.txt", ".tp", "DSK", ".tp", "DSK"},
  };
  for (const auto& c : cases) {
    const std::string p = CreateUniqueTempFile(temp_, c.name, c.ext, c.prefix);
    const fs::path f(p);
    EXPECT_EQ(f.parent_path().string(), temp_);
    EXPECT_EQ(f.extension().string(), c.wantExt) << c.name;
    EXPECT_EQ(f.filename().string().rfind(c.wantPrefix, 0), 0u) << p;
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  // Only the made files are left: no temporary ".tmp" twins.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_), fs::directory_iterator{}), 5);
}

TEST_F(MonitorHelpers, UniqueFilesFromManyThreadsNeverCollide) {
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<std::string> seen;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        std::string p = CreateUniqueTempFile(temp_, "x.txt");
        std::lock_guard<std::mutex> g(mu);
        EXPECT_TRUE(seen.insert(p).second) << p;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 800u);
}

TEST_F(MonitorHelpers, MissingFolderThrowsFileException) {
  try {
    CreateUniqueTempFile(temp_ + "/absent");
    FAIL();
  } catch (const CKorvFileException& e) {
    EXPECT_EQ(e.m_lOsError, ENOENT);
  }
  EXPECT_THROW(CopyToUniqueFile(temp_ + "/nofile.txt", temp_), CKorvFileException);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_), fs::directory_iterator{}), 0);
}

TEST_F(MonitorHelpers, CopyKeepsBytesAndExtension) {
  const fs::path src = Install() / "v.dat";
  std::string bytes("a\0b\r\nc", 6);
  korv::test::WriteFileBytes(src, bytes);
  const std::string copy = CopyToUniqueFile(src.string(), temp_);
  EXPECT_EQ(fs::path(copy).extension(), ".dat");
  EXPECT_EQ(korv::test::ReadFileBytes(copy), bytes);
}

TEST_F(MonitorHelpers, RenderedFileHasHeadsVariablesAndFileLines) {
  const fs::path t1 = Install() / "t1.txt", t2 = Install() / "t2.txt", hit = Install() / "hit.txt";
  korv::test::WriteFileBytes(t1, Cp932Text("件名 ~FMonFile~\nbefore ~FMonFileContent~ after\n"));
  korv::test::WriteFileBytes(t2, Cp932Text("second ~Missing~\n"));
  korv::test::WriteFileBytes(hit, Cp932Text("hit line 1\nヒット 2\n"));
  CKorvMsgVarArray vars;
  vars.Add(std::make_unique<CKorvMsgVar>("~FMonFile~", "a b.txt"));
  vars.Add(std::make_unique<CKorvMsgVar>("~FMonFileContent~", hit.string(), true));
  const Strings heads = {"password"};
  const std::string out = WriteLinesToNewFile(vars, t1.string() + "+" + t2.string(), temp_, &heads);
  EXPECT_EQ(fs::path(out).extension(), ".txt");
  EXPECT_EQ(korv::test::ReadFileBytes(out),
            Cp932Text("password\n件名 a b.txt\nbefore \nhit line 1\nヒット 2\n after\nsecond ~Missing~\n"));

  // A missing template: nothing is left behind.
  EXPECT_THROW(WriteLinesToNewFile(vars, (Install() / "gone.txt").string(), temp_, nullptr), CKorvFileException);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_), fs::directory_iterator{}), 1);
}

// A message file keeps every character: CP932 while CP932 holds the whole
// text (as it always was), else UTF-8; either is read back whole by the
// readers of message files, and a UTF-8 template or inserted file is read
// as such, never one line at a time as the other code page.
TEST_F(MonitorHelpers, MessageFilesKeepEveryCharacter) {
  const fs::path cp = Install() / "cp.txt", u8 = Install() / "u8.txt", hit = Install() / "hit.txt";
  // A CP932 file whose second line alone would pass for UTF-8 ("ﾃｽ" is
  // C3 BD, the UTF-8 of "ý").
  korv::test::WriteFileBytes(cp, Cp932Text("警報 ~Line~\nﾃｽ\n"));
  korv::test::WriteFileBytes(u8, "障害 ~File~ 終\r\n");
  korv::test::WriteFileBytes(hit, "ALARM é € 😀 髙 ① end\n");
  const std::string whole = "é € 😀 髙 ①";
  struct Case {
    std::string name, templ, value, want;
  } cases[] = {
      {"CP932 stays CP932", cp.string(), "ディスク 髙 ①", "警報 ディスク 髙 ①\r\nﾃｽ\r\n"},
      {"what CP932 lacks", cp.string(), "caf" + whole + " 5 Müller", "警報 caf" + whole + " 5 Müller\r\nﾃｽ\r\n"},
      {"a UTF-8 template and file", u8.string(), "x", "障害 \r\nALARM é € 😀 髙 ① end\r\n 終\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKorvMsgVarArray vars;
    vars.Add(std::make_unique<CKorvMsgVar>("~Line~", c.value));
    vars.Add(std::make_unique<CKorvMsgVar>("~File~", hit.string(), true));
    const std::string out = WriteLinesToNewFile(vars, c.templ, temp_, nullptr);
    const std::string bytes = korv::test::ReadFileBytes(out);
    EXPECT_EQ(bytes.find('?'), std::string::npos);
    EXPECT_EQ(korv::codec::TextFileToUtf8(bytes), c.want);
    std::string asCp932;
    const bool holds = korv::codec::ExactToCp932(c.want, asCp932);
    EXPECT_EQ(holds, bytes == asCp932) << "CP932 exactly when it holds the text";
  }
}

// The list a cabinet packs names files as the file system does: a path
// CP932 cannot hold, or holds in other bytes, is written as it stands.
TEST_F(MonitorHelpers, PathListKeepsThePathsBytes) {
  const fs::path list = Install() / "l.lst";
  korv::test::WriteFileBytes(list, "");
  WritePathList(list.string(), {"/srv/données/é € 😀 髙 ①.txt", "/srv/a.log"});
  EXPECT_EQ(korv::test::ReadFileBytes(list), "/srv/données/é € 😀 髙 ①.txt\r\n/srv/a.log\r\n");
}

TEST(MessageInserts, HighestNumberAndFilling) {
  EXPECT_EQ(HighestInsertNumber("a %1 b %3 c"), 3);
  EXPECT_EQ(HighestInsertNumber("100%% sure %12"), 12);
  EXPECT_EQ(HighestInsertNumber("none"), 0);
  EXPECT_EQ(FormatInserts("A %1 B %2 C %3", {"x"}), "A x B %2 C %3");
  EXPECT_EQ(FormatInserts("402-I ファイルが作成されました。ファイル名=%1", {"/in/a%1.txt"}),
            "402-I ファイルが作成されました。ファイル名=/in/a%1.txt");
  EXPECT_EQ(FormatInserts("%2-%1 100%%", {"a", "b"}), "b-a 100%");
  std::string text;
  EXPECT_TRUE(GetSystemErrorText(ENOENT, text));
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
