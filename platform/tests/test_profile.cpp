#include "korv/profile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "korv/process.h"
#include "korv/scopememo.h"
#include "korv/test/fixture.h"
#include "korv/test/synctrace.h"

namespace korv::profile {
namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;
using Names = std::vector<std::string>;

// A data file as stored: CP932, CR LF.
const std::string kSample =
    "; comment line\r\n"
    "[Users]\r\n"
    "Name = \"  Taro \" \r\n"
    "Single='x y'\r\n"
    "Empty=\r\n"
    "Blank=   \r\n"
    "OneQuote=\"\r\n"
    "TwoQuotes=\"\"\r\n"
    "Mixed=\"abc'\r\n"
    "Inner=a \"b\" c\r\n"
    "Long=abcdef\r\n"
    "Kana=a\x83\x5C\x83\x5C\r\n"          // aソソ
    "noequals\r\n"
    "Name=second\r\n"
    "  Indented  =  v  \r\n"
    "\x83\x41=katakana-a\r\n"             // ア, trail byte 'A'
    "[\x93\xFA\x96\x7B]\r\n"              // [日本]
    "\x96\xBC\x91\x4F=\x95\x5C\r\n"       // 名前=表
    "[\x83\x5D]\r\n"                      // [ゾ]: its trail byte is ']'
    "k=zo\r\n"
    "  [ Spaced ]  \r\n"
    "k=spaced\r\n"
    "[Users]\r\n"
    "Later=in the second Users\r\n";

class Profile : public korv::test::KorvTest {
 protected:
  std::string File(const std::string& name = "test.ini") const { return (Install() / name).string(); }
};

TEST_F(Profile, ReadOneValue) {
  WriteFileBytes(File(), kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    uint32_t buf;
    const char* text;
    uint32_t length;
  };
  const Case cases[] = {
      {"users", "NAME", "D", 2048, "  Taro ", 7},  // case ignored; outer blanks, one pair of quotes dropped
      {"Users", "Single", "D", 2048, "x y", 3},
      {"Users", "Empty", "D", 2048, "", 0},         // present but empty: not the default
      {"Users", "Blank", "D", 2048, "", 0},
      {"Users", "OneQuote", "D", 2048, "\"", 1},
      {"Users", "TwoQuotes", "D", 2048, "", 0},
      {"Users", "Mixed", "D", 2048, "\"abc'", 5},
      {"Users", "Inner", "D", 2048, "a \"b\" c", 7},
      {"Users", "Long", "D", 4, "abc", 3},         // cut to buffer size - 1
      {"Users", "Long", "D", 7, "abcdef", 6},
      {"Users", "Long", "D", 1, "", 0},
      {"Users", "Long", "D", 0, "", 0},
      {"Users", "Kana", "D", 3, "a", 1},           // never half a character
      {"Users", "Kana", "D", 4, "aソ", 3},
      {"Users", "Kana", "D", 6, "aソソ", 5},
      {"Users", "Indented", "D", 2048, "v", 1},
      {"Users", "  indented ", "D", 2048, "v", 1},
      {"Users", "ア", "D", 2048, "katakana-a", 10},
      {"Users", "ヂ", "D", 2048, "D", 1},          // 0x83 0x61: differs from ア only by the case of its trail byte
      {"Users", "noequals", "D", 2048, "D", 1},
      {"Users", "Later", "D", 2048, "D", 1},       // the first section of a name wins
      {"日本", "名前", "D", 2048, "表", 2},
      {"ゾ", "k", "D", 2048, "zo", 2},
      {"spaced", "K", "D", 2048, "spaced", 6},
      {"Users", "Missing", "default", 2048, "default", 7},
      {"Missing", "Name", "default", 2048, "default", 7},
      {"Missing", "Name", "default", 4, "def", 3},  // the default is cut too
      {"Missing", "Name", "ソソ", 4, "ソ", 2},
      {"Missing", "Name", "", 2048, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + " buf " + std::to_string(c.buf));
    const ProfileRead r = GetString(File(), c.section, c.key, c.def, c.buf);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.error, 0);
  }
  EXPECT_EQ(ReadString(File(), "USERS", "name", "D"), "  Taro ");
  const ProfileRead missing = GetString(File("none.ini"), "Users", "Name", "dflt", 2048);
  EXPECT_EQ(missing.text, "dflt");
  EXPECT_EQ(missing.error, 0);
}

TEST_F(Profile, EveryLineEndIsRead) {
  const std::string variants[] = {
      "[A]\r\nx=1\r\n[B]\r\ny=2\r\n",
      "[A]\nx=1\n[B]\ny=2\n",
      "[A]\rx=1\r[B]\ry=2\r",
      "[A]\r\nx=1\n[B]\ry=2",  // mixed, last line unterminated
      "\r\n\r\n[A]\n\nx=1\r\r[B]\r\n\ny=2\n\n",
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(::testing::PrintToString(v));
    WriteFileBytes(File(), v);
    EXPECT_EQ(ReadString(File(), "A", "x", "-"), "1");
    EXPECT_EQ(ReadString(File(), "B", "y", "-"), "2");
    EXPECT_EQ(ReadString(File(), "A", "y", "-"), "-");
    EXPECT_EQ(SectionNames(File()), (Names{"A", "B"}));
    EXPECT_EQ(KeyNames(File(), "b"), (Names{"y"}));
  }
}

TEST_F(Profile, ListNames) {
  WriteFileBytes(File(), kSample);
  EXPECT_EQ(SectionNames(File()), (Names{"Users", "日本", "ゾ", "Spaced", "Users"}));
  EXPECT_EQ(KeyNames(File(), "USERS"),
            (Names{"Name", "Single", "Empty", "Blank", "OneQuote", "TwoQuotes", "Mixed", "Inner",
                   "Long", "Kana", "Name", "Indented", "ア"}));
  EXPECT_EQ(KeyNames(File(), "日本"), (Names{"名前"}));
  EXPECT_TRUE(KeyNames(File(), "Missing").empty());
  EXPECT_TRUE(SectionNames(File("none.ini")).empty());
  const NameList none = GetNames(File(), std::string_view("Missing"), 100);
  EXPECT_EQ(none.length, 0u);
  EXPECT_FALSE(none.cut);
}

TEST_F(Profile, ListCutToTheBuffer) {
  // Stored list: "a\0bb\0ccc\0" plus the closing zero = 10 bytes.
  WriteFileBytes(File(), "[S]\r\na=1\r\nbb=2\r\nccc=3\r\n[T]\r\n\x83\x5C\x83\x5C=4\r\n");
  struct Case {
    const char* section;
    uint32_t buf;
    Names names;
    uint32_t length;
    bool cut;
  };
  const Case cases[] = {
      {"S", 100, {"a", "bb", "ccc"}, 9, false},
      {"S", 10, {"a", "bb", "ccc"}, 9, false},
      {"S", 9, {"a", "bb", "cc"}, 7, true},
      {"S", 7, {"a", "bb"}, 5, true},
      {"S", 5, {"a", "b"}, 3, true},
      {"S", 4, {"a"}, 2, true},
      {"S", 2, {}, 0, true},
      {"S", 0, {}, 0, true},
      {"T", 6, {"ソソ"}, 5, false},
      {"T", 5, {"ソ"}, 3, true},  // the cut never splits a character
      {"T", 4, {"ソ"}, 2, true},
      {"T", 3, {}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " buf " + std::to_string(c.buf));
    const NameList l = GetNames(File(), std::string_view(c.section), c.buf);
    EXPECT_EQ(l.names, c.names);
    EXPECT_EQ(l.length, c.length);
    EXPECT_EQ(l.cut, c.cut);
    if (c.cut && c.buf >= 2) {
      EXPECT_EQ(l.length, c.buf - 2);
    }
  }
  // The list form of GetString: each name followed by a zero byte.
  const ProfileRead keys = GetString(File(), "S", std::nullopt, "", 100);
  EXPECT_EQ(keys.text, std::string("a\0bb\0ccc\0", 9));
  EXPECT_EQ(keys.length, 9u);
  const ProfileRead sections = GetString(File(), std::nullopt, std::nullopt, "", 100);
  EXPECT_EQ(sections.text, std::string("S\0T\0", 4));
  EXPECT_EQ(sections.length, 4u);
}

TEST_F(Profile, GrowingBufferListsASectionOfAnySize) {
  // How the callers list: grow while the answer is size - 2 or more.
  std::string content = "[Big]\r\n";
  Names expected;
  for (int i = 0; i < 300; ++i) {
    expected.push_back("Key" + std::to_string(i));
    content += expected.back() + "=v\r\n";
  }
  WriteFileBytes(File(), content);
  uint32_t size = 64;
  NameList l = GetNames(File(), std::string_view("Big"), size);
  while (l.length >= size - 2) {
    size += 64;
    l = GetNames(File(), std::string_view("Big"), size);
  }
  EXPECT_FALSE(l.cut);
  EXPECT_EQ(l.names, expected);
}

struct WriteCase {
  const char* what;
  std::optional<std::string> before;  // nullopt: no file
  std::optional<std::string> section, key, value;
  std::optional<std::string> after;   // nullopt: still no file
};

TEST_F(Profile, WriteDeleteAndErase) {
  const WriteCase cases[] = {
      {"creates the file", std::nullopt, "S", "K", "V", "[S]\r\nK=V\r\n"},
      {"adds a missing section at the end", "[A]\r\nx=1\r\n", "B", "y", "2",
       "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
      {"replaces a key in place, any case", "[A]\r\nX = 1\r\nz=3\r\n", "a", "x", "9",
       "[A]\r\nX=9\r\nz=3\r\n"},
      {"replaces the first of duplicate keys", "[A]\r\nx=1\r\nx=2\r\n", "A", "x", "3",
       "[A]\r\nx=3\r\nx=2\r\n"},
      {"writes into the first of duplicate sections", "[A]\r\nx=1\r\n[A]\r\ny=2\r\n", "A", "y", "3",
       "[A]\r\nx=1\r\ny=3\r\n[A]\r\ny=2\r\n"},
      {"appends a missing key as the last entry", "[A]\r\nx=1\r\n\r\n[B]\r\nz=0\r\n", "A", "y", "2",
       "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=0\r\n"},
      {"fills an empty section", "[A]\r\n[B]\r\n", "A", "k", "v", "[A]\r\nk=v\r\n[B]\r\n"},
      {"appends after an unterminated last line", "[A]\r\nx=1", "A", "y", "2",
       "[A]\r\nx=1\r\ny=2\r\n"},
      {"keeps unknown lines", "; note\r\n[A]\r\nnoequals\r\nx=1\r\n", "A", "x", "2",
       "; note\r\n[A]\r\nnoequals\r\nx=2\r\n"},
      {"rewrites other line ends as CR LF", "[A]\nx=1\r[B]\ny=2\n", "B", "y", "3",
       "[A]\r\nx=1\r\n[B]\r\ny=3\r\n"},
      {"stores CP932", std::nullopt, "日本", "名前", "ソ表", "[\x93\xFA\x96\x7B]\r\n\x96\xBC\x91\x4F=\x83\x5C\x95\x5C\r\n"},
      {"matches CP932 names", "[\x93\xFA\x96\x7B]\r\n\x96\xBC\x91\x4F=x\r\n", "日本", "名前", "y",
       "[\x93\xFA\x96\x7B]\r\n\x96\xBC\x91\x4F=y\r\n"},
      {"does not fold a trail byte", "[A]\r\n\x83\x41=1\r\n", "A", "ヂ", "2",
       "[A]\r\n\x83\x41=1\r\n\x83\x61=2\r\n"},
      {"a value CP932 cannot hold turns the file into UTF-8", "; n\x95\x5C\r\n[A]\r\nx=\x83\x5C\r\n", "S", "K",
       "a😀é", "\xEF\xBB\xBF; n表\r\n[A]\r\nx=ソ\r\n[S]\r\nK=a😀é\r\n"},
      {"so does a section name", std::nullopt, "café", "K", "1", "\xEF\xBB\xBF[café]\r\nK=1\r\n"},
      {"and a key name", "[A]\r\n", "A", "€", "1", "\xEF\xBB\xBF[A]\r\n€=1\r\n"},
      {"a UTF-8 file stays UTF-8", "\xEF\xBB\xBF[A]\r\nx=é\r\n", "A", "x", "plain",
       "\xEF\xBB\xBF[A]\r\nx=plain\r\n"},
      {"a UTF-8 file matches its names", "\xEF\xBB\xBF[Café]\r\nÉ=1\r\n[ゾ]\r\nk=1\r\n", "ゾ", "K", "2",
       "\xEF\xBB\xBF[Café]\r\nÉ=1\r\n[ゾ]\r\nk=2\r\n"},
      {"deleting a name CP932 lacks leaves a CP932 file", "[A]\r\nx=1\r\n", "A", "é", std::nullopt,
       "[A]\r\nx=1\r\n"},
      {"a wave dash is no fullwidth tilde", "[A]\r\nk=\x81\x60\r\n", "A", "k", "〜",
       "\xEF\xBB\xBF[A]\r\nk=〜\r\n"},
      {"empty value", "[S]\r\nK=V\r\n", "S", "K", "", "[S]\r\nK=\r\n"},
      {"deletes a key", "[A]\r\nx=1\r\ny=2\r\n[B]\r\nx=3\r\n", "a", "X", std::nullopt,
       "[A]\r\ny=2\r\n[B]\r\nx=3\r\n"},
      {"deleting a missing key changes nothing", "[A]\nx=1\n", "A", "y", std::nullopt, "[A]\nx=1\n"},
      {"deleting in a missing section changes nothing", "[A]\nx=1\n", "B", "x", std::nullopt,
       "[A]\nx=1\n"},
      {"deleting in a missing file creates nothing", std::nullopt, "A", "x", std::nullopt, std::nullopt},
      {"erases a section with all its lines", "[A]\r\nx=1\r\n;c\r\n\r\n[B]\r\ny=2\r\n[C]\r\n", "b",
       std::nullopt, std::nullopt, "[A]\r\nx=1\r\n;c\r\n\r\n[C]\r\n"},
      {"erases only the first of duplicate sections", "[A]\r\nx=1\r\n[A]\r\ny=2\r\n", "A",
       std::nullopt, std::nullopt, "[A]\r\ny=2\r\n"},
      {"erasing a missing section changes nothing", "[A]\nx=1\n", "B", std::nullopt, std::nullopt,
       "[A]\nx=1\n"},
      {"erasing in a missing file creates nothing", std::nullopt, "A", std::nullopt, std::nullopt,
       std::nullopt},
      {"no key means erase even with a value", "[A]\r\nx=1\r\n[B]\r\n", "A", std::nullopt, "v",
       "[B]\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string f = File();
    fs::remove(f);
    if (c.before) WriteFileBytes(f, *c.before);
    const auto opt = [](const std::optional<std::string>& s) {
      return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    EXPECT_TRUE(WriteString(f, opt(c.section), opt(c.key), opt(c.value)));
    if (c.after) {
      EXPECT_EQ(::testing::PrintToString(ReadFileBytes(f)), ::testing::PrintToString(*c.after));
    } else {
      EXPECT_FALSE(fs::exists(f));
    }
  }
  // Nothing but the data file is left in the folder (no temporary or lock files).
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(Install()))
    if (e.is_regular_file()) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (Names{"test.ini"}));
}

TEST_F(Profile, WrittenValuesReadBack) {
  const std::string f = File();
  struct Case {
    const char* written;
    const char* read;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"C:\\ソフト\\表", "C:\\ソフト\\表"},
      {"ｶﾅ①㈱髙", "ｶﾅ①㈱髙"},
      {"  padded  ", "padded"},      // blanks around a value do not survive
      {"\"quoted\"", "quoted"},      // one pair of quotes is taken off on reading
      {"\"\"quoted\"\"", "\"quoted\""},
      {"a=b=c", "a=b=c"},
      {"[not a section]", "[not a section]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    ASSERT_TRUE(WriteString(f, "S", "K", c.written));
    EXPECT_EQ(ReadString(f, "S", "K", "-"), c.read);
  }
}

TEST_F(Profile, RefusesWhatWouldBreakTheFile) {
  const std::string f = File();
  const std::string before = "[A]\r\nx=1\r\n";
  WriteFileBytes(f, before);
  struct Case {
    const char* what;
    std::optional<std::string_view> section, key, value;
  };
  const Case cases[] = {
      {"line break in a value", "A", "x", "1\r\n[Evil]\r\ny=2"},
      {"LF in a value", "A", "x", "1\ny=2"},
      {"NUL in a value", "A", "x", std::string_view("a\0b", 3)},
      {"line break in a key", "A", "x\ny", "1"},
      {"'=' in a key", "A", "x=y", "1"},
      {"key looking like a header", "A", " [B]", "1"},
      {"line break in a section", "A]\r\n[B", "x", "1"},
      {"no section with a key", std::nullopt, "x", "1"},
      {"no section with a value", std::nullopt, std::nullopt, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errno = 0;
    EXPECT_FALSE(WriteString(f, c.section, c.key, c.value));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ReadFileBytes(f), before);
  }
  // Nothing to flush: all three absent is a success that changes nothing.
  EXPECT_TRUE(WriteString(f, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(ReadFileBytes(f), before);
}

TEST_F(Profile, ReadInt) {
  WriteFileBytes(File(), "[N]\r\na=12\r\nb=-5\r\nc= 7x\r\nd=x\r\ne=\r\nf=\"42\"\r\ng=+3\r\n");
  struct Case {
    const char* key;
    int32_t value;
  };
  const Case cases[] = {{"a", 12}, {"b", -5}, {"c", 7}, {"d", 0}, {"e", 0}, {"f", 42}, {"g", 3},
                        {"missing", 99}};
  for (const auto& c : cases) EXPECT_EQ(ReadInt(File(), "N", c.key, 99), c.value) << c.key;
}

TEST_F(Profile, FileModeAndLinksKept) {
  const std::string f = File();
  WriteFileBytes(f, "[A]\r\nx=1\r\n");
  ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
  ASSERT_TRUE(WriteString(f, "A", "x", "2"));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A link stays a link; its target gets the new content.
  const std::string link = File("link.ini");
  fs::create_symlink(f, link);
  ASSERT_TRUE(WriteString(link, "A", "y", "3"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(f), "[A]\r\nx=2\r\ny=3\r\n");

  // A new file is not open to everybody.
  const std::string fresh = File("fresh.ini");
  ASSERT_TRUE(WriteString(fresh, "A", "x", "1"));
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);
}

TEST_F(Profile, UnreadableAndUnwritableFiles) {
  // A folder in place of the file: reads answer the default and say why.
  const std::string dir = File("dir.ini");
  fs::create_directory(dir);
  const ProfileRead r = GetString(dir, "A", "x", "dflt", 100);
  EXPECT_EQ(r.text, "dflt");
  EXPECT_NE(r.error, 0);
  EXPECT_NE(GetNames(dir, std::nullopt, 100).error, 0);
  EXPECT_EQ(ReadLines(dir).status, LoadStatus::Error);
  EXPECT_FALSE(WriteString(dir, "A", "x", "1"));
  EXPECT_FALSE(WriteString(File("nofolder/x.ini"), "A", "x", "1"));
  EXPECT_EQ(errno, ENOENT);

  // A FIFO must not hang a reader or a writer.
  const std::string fifo = File("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(GetString(fifo, "A", "x", "dflt", 100).text, "dflt");
  EXPECT_EQ(ReadLines(fifo).status, LoadStatus::Error);
  EXPECT_FALSE(WriteString(fifo, "A", "x", "1"));
  EXPECT_FALSE(WriteString(fifo, "A", "x", std::nullopt));
}

TEST_F(Profile, ReadOnlyFileIsNotWritten) {
  // Run as an ordinary user (root may write anything), in a folder of its own.
  const auto check = [] {
    std::string dir = (fs::temp_directory_path() / "korv_profile_ro.XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return 10;
    const std::string ro = dir + "/ro.ini";
    WriteFileBytes(ro, "[A]\r\nx=1\r\n");
    int rc = 0;
    if (::chmod(ro.c_str(), 0440) != 0) rc = 11;
    else if (WriteString(ro, "A", "x", "2")) rc = 12;
    else if (errno != EACCES) rc = 13;
    else if (ReadFileBytes(ro) != "[A]\r\nx=1\r\n") rc = 14;
    else if (ReadString(ro, "A", "x", "-") != "1") rc = 15;
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  korv::test::Child child = korv::test::ForkChild([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 20;
    return check();
  });
  EXPECT_EQ(korv::test::WaitChild(child), 0);
}

TEST_F(Profile, ReadLinesForOwnCopies) {
  EXPECT_EQ(ReadLines(File("none.ini")).status, LoadStatus::Missing);
  WriteFileBytes(File(), "[\x93\xFA\x96\x7B]\r\n Key=\"v\"\rx\n\nlast");
  const FileLines l = ReadLines(File());
  EXPECT_EQ(l.status, LoadStatus::Ok);
  EXPECT_EQ(l.lines, (Names{"[日本]", " Key=\"v\"", "x", "", "last"}));
}

// A UTF-8 file whose bytes after the mark are no UTF-8 (a settings line
// "\xEF\xBB\xBF\x82"), and a CP932 file with a byte that is no character,
// read as U+FFFD in every answer (never as they stand), the file's count said
// once in the program's log naming it; a request handed in without the mark
// reads as UTF-8 when it is.
TEST_F(Profile, EveryReadIsCheckedAndItsCountSaidOnce) {
  static std::vector<std::pair<std::string, size_t>> said;
  said.clear();
  korv::codec::SetUnreadableHook([](std::string_view source, size_t n) { said.emplace_back(std::string(source), n); });
  WriteFileBytes(File("u.ini"), "\xEF\xBB\xBF[S\x82]\r\nK=a\xFF\xFE" "b\r\nJ=é\r\n");
  EXPECT_EQ(SectionNames(File("u.ini")), (Names{"S\uFFFD"}));
  const FileLines u = ReadLines(File("u.ini"));
  EXPECT_EQ(u.lines, (Names{"[S\uFFFD]", "K=a\uFFFD\uFFFDb", "J=é"}));
  WriteFileBytes(File("c.ini"), "[S]\r\nK=\x83\x5C\xFF\r\n");
  EXPECT_EQ(ReadString(File("c.ini"), "S", "K", ""), "ソ\uFFFD");
  EXPECT_EQ(ReadString(File("c.ini"), "S", "K", ""), "ソ\uFFFD");
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0], (std::pair<std::string, size_t>{File("u.ini"), 3}));
  EXPECT_EQ(said[1], (std::pair<std::string, size_t>{File("c.ini"), 1}));

  WriteFileBytes(File("request.txt"), "[Common]\r\nComment=José 髙橋 😀\r\n");
  EXPECT_EQ(ReadLines(File("request.txt"), korv::codec::Origin::HandedIn).lines,
            (Names{"[Common]", "Comment=José 髙橋 😀"}));
  EXPECT_EQ(said.size(), 2u);
  korv::codec::SetUnreadableHook(nullptr);
}

// A name is found as the reader gave it: in a CP932 file written by another
// tool, 髙 in its NEC form (ED/EE rows), which the codec spells in its IBM
// form, and a name holding U+FFFD where the file holds a byte that is no
// character. A write to such a name changes that entry (the file then goes
// to UTF-8, where the names are spelled as they read), never a second one.
TEST_F(Profile, NamesAreFoundAsTheyRead) {
  const std::string f = File();
  const std::string nec = "\xEE\xE0";  // 髙, NEC-selected IBM extension
  WriteFileBytes(f, "[" + nec + "\x8B\xB4]\r\nName=" + nec + "\r\n[B\xFF]\r\nK=v\r\n");
  EXPECT_EQ(SectionNames(f), (Names{"髙橋", "B\uFFFD"}));
  EXPECT_EQ(KeyNames(f, "髙橋"), (Names{"Name"}));
  EXPECT_EQ(ReadString(f, "髙橋", "Name", ""), "髙");
  EXPECT_EQ(ReadString(f, "B\uFFFD", "K", ""), "v");
  ASSERT_TRUE(WriteString(f, "髙橋", "Name", "髙木"));
  EXPECT_EQ(SectionNames(f), (Names{"髙橋", "B\uFFFD"}));
  EXPECT_EQ(ReadString(f, "髙橋", "Name", ""), "髙木");
  ASSERT_TRUE(WriteString(f, "B\uFFFD", "K", "w"));
  EXPECT_EQ(ReadLines(f).lines, (Names{"[髙橋]", "Name=髙木", "[B\uFFFD]", "K=w"}));
}

TEST_F(Profile, TwoProcessesWritingOneFileLoseNothing) {
  const std::string f = File();
  constexpr int kWrites = 500;
  const auto writer = [&](const char* prefix) {
    return [&f, prefix] {
      for (int i = 0; i < kWrites; ++i)
        if (!WriteString(f, "Shared", std::string(prefix) + std::to_string(i), std::to_string(i)))
          return 1;
      return 0;
    };
  };
  korv::test::Child a = korv::test::ForkChild(writer("a"));
  korv::test::Child b = korv::test::ForkChild(writer("b"));
  EXPECT_EQ(korv::test::WaitChild(a), 0);
  EXPECT_EQ(korv::test::WaitChild(b), 0);
  const Names keys = KeyNames(f, "Shared");
  EXPECT_EQ(keys.size(), 2u * kWrites);
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(ReadString(f, "Shared", "a" + std::to_string(i), "lost"), std::to_string(i));
    EXPECT_EQ(ReadString(f, "Shared", "b" + std::to_string(i), "lost"), std::to_string(i));
  }
}

TEST_F(Profile, ThreadsWriteWhileReadersSeeWholeFiles) {
  const std::string f = File();
  constexpr int kThreads = 4, kWrites = 100;
  std::string initial;
  for (int t = 0; t < kThreads; ++t) initial += "[T" + std::to_string(t) + "]\r\n";
  initial += "[Tail]\r\nend=1\r\n";
  WriteFileBytes(f, initial);
  std::atomic<bool> done{false};
  std::atomic<int> halfSeen{0}, failures{0};
  std::thread reader([&] {
    // Writers only add lines above the last one: a reader of a partly
    // written file would miss it.
    while (!done)
      if (ReadString(f, "Tail", "end", "missing") != "1") ++halfSeen;
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      const std::string section = "T" + std::to_string(t);
      for (int i = 0; i < kWrites; ++i) {
        if (!WriteString(f, section, "k", std::to_string(i))) ++failures;
        if (!WriteString(f, section, "n" + std::to_string(i), "x")) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(halfSeen, 0);
  for (int t = 0; t < kThreads; ++t) {
    const std::string section = "T" + std::to_string(t);
    EXPECT_EQ(KeyNames(f, section).size(), 1u + kWrites);
    EXPECT_EQ(ReadString(f, section, "k", "-"), std::to_string(kWrites - 1));
  }
  EXPECT_EQ(ReadString(f, "Tail", "end", "-"), "1");
}

TEST_F(Profile, WritesAreSyncedBeforeTheyReturn) {
  // What a crash right after the call must not lose: the new content is
  // synced under its temporary name, renamed over the file, and the folder
  // synced after the rename; a whole batch of edits is one such replace.
  const std::string f = File();
  const std::string probe = korv::test::BuiltProgram("korv_store_probe").string();
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::string args;
    std::string after;
  };
  const Case cases[] = {
      {"a new file", std::nullopt, "S K V", "[S]\r\nK=V\r\n"},
      {"an existing file", "[S]\r\nK=1\r\n", "S K 2", "[S]\r\nK=2\r\n"},
      {"several edits, one write", "[S]\r\nK=1\r\n", "S K 2 T A b S L 3", "[S]\r\nK=2\r\nL=3\r\n[T]\r\nA=b\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(f);
    if (c.before) WriteFileBytes(f, *c.before);
    int rc = -1;
    const auto calls = korv::test::TraceStoreCalls("'" + probe + "' profile '" + f + "' " + c.args, File("strace.log"), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFileBytes(f), c.after);
    EXPECT_TRUE(korv::test::DurablyReplaced(calls, f)) << ::testing::PrintToString(calls);
    size_t renames = 0;
    for (const std::string& call : calls) renames += call.rfind("rename", 0) == 0;
    EXPECT_EQ(renames, 1u) << ::testing::PrintToString(calls);
  }
}

TEST_F(Profile, ManyChangesInOneWriteEndAsOneByOne) {
  using E = Change;
  const std::optional<std::string> none;
  // Each sequence runs once as single writes and once as one WriteBatch;
  // the files must end byte for byte alike.
  const std::vector<std::vector<E>> sequences = {
      {{"Users", "Name", "new"}, {"users", "Added", "1"}, {"New", "k", "v"}, {"New", "k", "w"}},
      {{"Users", none, none}, {"Users", "Later", "x"}, {"Users", none, none}, {"Users", "again", "y"}},
      {{"日本", "名前", "裏"}, {"ゾ", "k", none}, {"ゾ", "z", "1"}, {" Spaced ", "k", "sp"}},
      {{"Users", "Name", none}, {"Users", "Name", none}, {"Users", "Name", "back"}, {"Missing", "x", none}},
      {{"Users", "  Indented ", "i"}, {"Users", "ア", "a"}, {"Users", "ヂ", "di"}, {"Tail", none, none}},
  };
  const std::string one = File("one.ini"), batch = File("batch.ini");
  for (const auto& seq : sequences) {
    SCOPED_TRACE(::testing::PrintToString(seq.front().section));
    WriteFileBytes(one, kSample);
    WriteFileBytes(batch, kSample);
    for (const E& e : seq) {
      std::optional<std::string_view> key, value;
      if (e.key) key = *e.key;
      if (e.value) value = *e.value;
      ASSERT_TRUE(WriteString(one, e.section, key, value));
    }
    ASSERT_TRUE(WriteBatch(batch, seq));
    EXPECT_EQ(::testing::PrintToString(ReadFileBytes(batch)), ::testing::PrintToString(ReadFileBytes(one)));

    // A document fed the same edits holds what the file holds.
    Document doc(kSample);
    for (const E& e : seq) {
      bool changed = false;
      ASSERT_TRUE(doc.Apply(e, changed));
    }
    EXPECT_EQ(doc.Stored(), ReadFileBytes(one));
    EXPECT_EQ(doc.Lines(), ReadLines(one).lines);
  }

  // One bad edit refuses the whole write and leaves the file as it was.
  WriteFileBytes(batch, kSample);
  const std::vector<E> bad = {{"Users", "ok", "1"}, {"Users", "a=b", "2"}};
  errno = 0;
  EXPECT_FALSE(WriteBatch(batch, bad));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ReadFileBytes(batch), kSample);
  // Deletes alone create no file.
  EXPECT_TRUE(WriteBatch(File("none.ini"), std::vector<E>{{"A", "x", none}, {"B", none, none}}));
  EXPECT_FALSE(fs::exists(File("none.ini")));
}


// A file missing when a scope first looks stays missing for the scope (an
// optional file asked for many times), unless the thread writes it itself.
TEST_F(Profile, ReadScopeRemembersAMissingFile) {
  const std::string f = File("optional.ini");
  {
    ReadScope scope;
    EXPECT_EQ(7, ReadInt(f, "N", "A", 7));
    WriteFileBytes(f, "[N]\r\nA=1\r\n");  // another program's
    EXPECT_EQ(7, ReadInt(f, "N", "A", 7)) << "still missing in the scope";
    ASSERT_TRUE(WriteString(f, "N", "B", "2"));
    EXPECT_EQ(1, ReadInt(f, "N", "A", 7)) << "the thread's own write is seen";
    EXPECT_EQ(2, ReadInt(f, "N", "B", 0));
  }
  ASSERT_EQ(0, ::unlink(f.c_str()));
  {
    ReadScope scope;
    EXPECT_EQ(7, ReadInt(f, "N", "A", 7));
  }
  WriteFileBytes(f, "[N]\r\nA=3\r\n");
  EXPECT_EQ(3, ReadInt(f, "N", "A", 7)) << "after the scope";
}

// A file written a moment ago (too fresh for the shared cache) is read
// once per scope: its content as first read answers every key of the scope.
TEST_F(Profile, ReadScopeReadsAFreshFileOnce) {
  const std::string f = File("fresh.ini");
  WriteFileBytes(f, "[N]\r\nA=1\r\nB=1\r\n");
  {
    ReadScope scope;
    EXPECT_EQ(1, ReadInt(f, "N", "A", 0));
    WriteFileBytes(f, "[N]\r\nA=2\r\nB=2\r\n");  // in place, same size
    EXPECT_EQ(1, ReadInt(f, "N", "B", 0)) << "another key from the content first read";
    EXPECT_EQ(1, ReadInt(f, "N", "A", 0));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), KeyNames(f, "N"));
    ASSERT_TRUE(WriteString(f, "N", "C", "3"));
    EXPECT_EQ(2, ReadInt(f, "N", "A", 0)) << "the thread's own write reads the file anew";
    EXPECT_EQ(3, ReadInt(f, "N", "C", 0));
  }
  WriteFileBytes(f, "[N]\r\nA=4\r\n");
  EXPECT_EQ(4, ReadInt(f, "N", "A", 0)) << "after the scope";
}

// Reads under a ReadScope look at a file once; what the thread writes
// itself is seen at once, a change by others at the latest after the scope,
// and other threads' reads are not in the scope.
TEST_F(Profile, ReadScopeSeesItsOwnWritesAndLaterChanges) {
  const std::string f = File("scope.ini");
  auto replace = [&](const std::string& text) {  // whole, as an editor does
    const std::string tmp = f + ".new";
    WriteFileBytes(tmp, text);
    ASSERT_EQ(0, ::rename(tmp.c_str(), f.c_str()));
  };
  replace("[N]\r\nA=1\r\nB=1\r\n");
  EXPECT_EQ(0u, ReadScopeId());
  uint64_t id = 0;
  {
    ReadScope scope;
    id = ReadScopeId();
    EXPECT_NE(0u, id);
    EXPECT_EQ(1, ReadInt(f, "N", "A", 0));
    EXPECT_EQ(1, ReadInt(f, "N", "B", 0));
    replace("[N]\r\nA=2\r\nB=2\r\n");  // another program's change
    std::atomic<int> other{0};
    std::thread([&] { other = ReadInt(f, "N", "A", 0); }).join();
    EXPECT_EQ(2, other.load()) << "another thread's reads are not in the scope";
    {
      ReadScope inner;
      EXPECT_EQ(id, ReadScopeId()) << "one number for the outermost scope";
      ASSERT_TRUE(WriteString(f, "N", "C", "3"));
      EXPECT_EQ(3, ReadInt(f, "N", "C", 0)) << "the thread's own write";
    }
    EXPECT_EQ(3, ReadInt(f, "N", "C", 0)) << "after an inner scope's end";
    EXPECT_EQ(2, ReadInt(f, "N", "A", 0)) << "the write looked at the file anew";
    EXPECT_EQ("", ReadString(f, "N", "Missing", "")) << "a key that is not there";
  }
  EXPECT_EQ(0u, ReadScopeId());
  {
    ReadScope next;
    EXPECT_NE(id, ReadScopeId()) << "a new number for the next scope";
  }
  replace("[N]\r\nA=4\r\n");
  EXPECT_EQ(4, ReadInt(f, "N", "A", 0)) << "a change after the scope";
  EXPECT_EQ(0, ReadInt(f, "N", "C", 0));
}


// A file written a moment ago is read by a scope once and then kept for the
// scopes after it while the settings' change counter stays (nothing that
// raises it has written since), until it has settled and is read once more;
// a raise of the counter has the next scope read it again. A plain read,
// outside a scope, reads a young file each time. Reads are counted by the
// file's opens (inotify): a look at its times opens nothing.
TEST_F(Profile, AScopeKeepsAYoungFileWhileTheSettingsCounterStays) {
  const std::string f = File("walk.ini");
  WriteFileBytes(f, "[N]\r\nA=1\r\n");
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, f.c_str(), IN_OPEN), 0);
  auto opens = [&] {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = ::read(in, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) ++n;
    return n;
  };
  auto inScope = [&] {
    ReadScope scope;
    return ReadInt(f, "N", "A", 0) + ReadInt(f, "N", "A", 0);
  };
  EXPECT_EQ(2, inScope());
  EXPECT_EQ(opens(), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(2, inScope());
  EXPECT_EQ(opens(), 0) << "kept while the counter stays";
  SettingsChanged();
  EXPECT_EQ(2, inScope());
  EXPECT_EQ(opens(), 1) << "read again after a raise";
  // (Events alike in a row are told as one: each read is counted alone.)
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(1, ReadInt(f, "N", "A", 0));
    EXPECT_EQ(opens(), 1) << "a plain read of a young file reads it";
  }
  // Settled: read once more, then kept whatever reads it.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  EXPECT_EQ(2, inScope());
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(2, inScope());
  EXPECT_EQ(1, ReadInt(f, "N", "A", 0));
  EXPECT_EQ(opens(), 0);
  // A replace in another process through this layer: seen by the next scope.
  auto child = korv::test::ForkChild([&] { return WriteString(f, "N", "A", "5") ? 0 : 1; });
  ASSERT_EQ(korv::test::WaitChild(child), 0);
  EXPECT_EQ(10, inScope());
  ::close(in);
}

// Look names what stands at a path by the readers' own look: inside a scope
// it is the scope's one look, shared with the reads (a file that appears
// after a scope found it missing stays missing for the scope).
TEST_F(Profile, LookSharesTheScopesLookWithItsReads) {
  const std::string f = File("look.ini"), g = File("later.ini");
  WriteFileBytes(f, "[N]\r\nA=1\r\n");
  fs::create_directory(File("folder.ini"));
  int error = -1;
  EXPECT_EQ(LoadStatus::Ok, Look(f, &error));
  EXPECT_EQ(0, error);
  EXPECT_EQ(LoadStatus::Missing, Look(g, &error));
  EXPECT_EQ(0, error);
  EXPECT_EQ(LoadStatus::Error, Look(File("folder.ini"), &error));
  EXPECT_EQ(EISDIR, error);
  {
    ReadScope scope;
    EXPECT_EQ(LoadStatus::Missing, Look(g));
    WriteFileBytes(g, "[N]\r\nA=2\r\n");
    EXPECT_EQ(LoadStatus::Missing, Look(g)) << "one look a scope";
    EXPECT_EQ(0, ReadInt(g, "N", "A", 0)) << "the reads take the same look";
    EXPECT_EQ(LoadStatus::Ok, Look(f));
    ASSERT_EQ(0, ::unlink(f.c_str()));
    EXPECT_EQ(1, ReadInt(f, "N", "A", 0)) << "the bytes of the scope's look";
  }
  EXPECT_EQ(LoadStatus::Ok, Look(g)) << "seen after the scope";
  EXPECT_EQ(LoadStatus::Missing, Look(f));
}

// Everything one read answers, to set reads inside a scope against reads
// without one.
std::string AllOf(const std::string& f, const char* section, const char* key, const char* def, uint32_t buf) {
  const ProfileRead g = GetString(f, std::string_view(section), std::string_view(key), def, buf);
  return ::testing::PrintToString(std::make_tuple(ReadString(f, section, key, def), ReadInt(f, section, key, -9), g.text,
                                                  g.length, g.error != 0));
}

// A scope keeps each answer it gave; a key asked again answers from what it
// kept, and must answer as a read without a scope does, whatever was asked
// before it in the scope (another buffer size, another reader).
TEST_F(Profile, ReadScopeAnswersAsReadsWithoutIt) {
  WriteFileBytes(File(), kSample);
  WriteFileBytes(File("empty.ini"), "");
  WriteFileBytes(File("bare.ini"), "[Only]\r\n");
  fs::create_directory(File("dir.ini"));
  struct Case {
    const char* file;
    const char* section;
    const char* key;
    const char* def;
    uint32_t buf;
  };
  const Case cases[] = {
      {"test.ini", "Users", "Name", "D", 2048},     {"test.ini", "users", "NAME", "D", 2048},
      {"test.ini", "Users", "Name", "D", 4},        {"test.ini", "Users", "Name", "D", 1},
      {"test.ini", "Users", "Empty", "D", 2048},    {"test.ini", "Users", "Missing", "default", 2048},
      {"test.ini", "Users", "Missing", "default", 3}, {"test.ini", "Nowhere", "Name", "D", 2048},
      {"test.ini", "Users", "Kana", "D", 2048},     {"test.ini", "Users", "Kana", "D", 3},
      {"test.ini", "日本", "名前", "D", 2048},      {"test.ini", "Users", "Later", "D", 2048},
      {"test.ini", "Users", "ア", "D", 2048},       {"test.ini", "Users", "Indented", "D", 2048},
      {"empty.ini", "Users", "Name", "D", 2048},    {"bare.ini", "Only", "k", "D", 2048},
      {"bare.ini", "Only", "", "D", 2048},          {"missing.ini", "Users", "Name", "D", 2048},
      {"missing.ini", "Users", "Name", "", 2048},   {"dir.ini", "Users", "Name", "D", 2048},
  };
  std::vector<std::string> plain;
  for (const Case& c : cases) plain.push_back(AllOf(File(c.file), c.section, c.key, c.def, c.buf));
  const Names plainKeys = KeyNames(File(), "Users");
  {
    ReadScope scope;
    for (int round = 0; round < 2; ++round)
      for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << c.file << " [" << c.section << "] " << c.key << " buf " << c.buf
                                          << " round " << round);
        EXPECT_EQ(plain[i], AllOf(File(c.file), c.section, c.key, c.def, c.buf));
      }
    // List reads of the scope see the same file.
    EXPECT_EQ(KeyNames(File(), "Users"), plainKeys);
    EXPECT_EQ(SectionNames(File("bare.ini")), (Names{"Only"}));
  }
  EXPECT_EQ(::testing::PrintToString(std::make_tuple(std::string("  Taro "), 0, std::string("  Taro "), 7u, false)),
            plain[0]);
  EXPECT_EQ(::testing::PrintToString(std::make_tuple(std::string("D"), -9, std::string("D"), 1u, true)),
            plain.back())
      << "a folder in place of the file";
}

// What others do to a file while a scope reads it (another program's
// write, a write in place, a replace, a removal) is not seen in the scope,
// not even by a key first asked after it, and is seen right after it. Files
// settled long enough for the shared cache and files just written alike.
TEST_F(Profile, ReadScopeHidesOthersChangesUntilItEnds) {
  const std::string probe = korv::test::BuiltProgram("korv_store_probe").string();
  const std::string before = "[N]\r\nA=1\r\nB=1\r\n";
  struct Change {
    const char* what;
    std::function<void(const std::string&)> apply;
    std::optional<std::pair<int, int>> after;  // A and B; nullopt: the file is gone
  };
  const std::vector<Change> changes = {
      {"another program's write",
       [&](const std::string& f) {
         auto p = korv::Process::Spawn({probe, "profile", f, "N", "A", "2", "N", "B", "2"});
         ASSERT_TRUE(p);
         EXPECT_EQ(korv::test::EndCode(*p, 30000), 0);
       },
       std::make_pair(2, 2)},
      {"a write in place, same size", [](const std::string& f) { WriteFileBytes(f, "[N]\r\nA=3\r\nB=3\r\n"); },
       std::make_pair(3, 3)},
      {"a replace", [](const std::string& f) {
         WriteFileBytes(f + ".new", "[N]\r\nB=4\r\n");
         ASSERT_EQ(0, ::rename((f + ".new").c_str(), f.c_str()));
       },
       std::make_pair(0, 4)},
      {"a removal", [](const std::string& f) { ASSERT_EQ(0, ::unlink(f.c_str())); }, std::nullopt},
  };
  auto name = [](bool settled, size_t i) { return (settled ? "settled" : "fresh") + std::to_string(i) + ".ini"; };
  for (size_t i = 0; i < changes.size(); ++i) WriteFileBytes(File(name(true, i)), before);
  // Settled: unchanged for more than two seconds when first read.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  for (const bool settled : {true, false}) {
    for (size_t i = 0; i < changes.size(); ++i) {
      const Change& c = changes[i];
      SCOPED_TRACE(::testing::Message() << (settled ? "settled: " : "fresh: ") << c.what);
      const std::string f = File(name(settled, i));
      if (!settled) WriteFileBytes(f, before);
      EXPECT_EQ(1, ReadInt(f, "N", "B", 0)) << "read once before, outside a scope";
      {
        ReadScope scope;
        EXPECT_EQ(1, ReadInt(f, "N", "A", 0));
        c.apply(f);
        EXPECT_EQ(1, ReadInt(f, "N", "A", 0)) << "a key asked before";
        EXPECT_EQ("1", ReadString(f, "N", "B", "")) << "a key first asked after the change";
        EXPECT_EQ((Names{"A", "B"}), KeyNames(f, "N"));
        EXPECT_EQ((std::vector<std::string>{"[N]", "A=1", "B=1"}), ReadLines(f).lines);
        {
          ReadScope inner;
          EXPECT_EQ(1, ReadInt(f, "N", "B", 0)) << "an inner scope is the same scope";
        }
        EXPECT_EQ(1, ReadInt(f, "N", "A", 0)) << "after an inner scope's end";
      }
      const int a = c.after ? c.after->first : 0, b = c.after ? c.after->second : 0;
      EXPECT_EQ(a, ReadInt(f, "N", "A", 0)) << "after the scope";
      EXPECT_EQ(b, ReadInt(f, "N", "B", 0));
      ReadScope next;
      EXPECT_EQ(a, ReadInt(f, "N", "A", 0)) << "in the next scope";
      EXPECT_EQ(c.after ? LoadStatus::Ok : LoadStatus::Missing, ReadLines(f).status);
    }
  }
}

// The thread's own write is seen at once in its scope, also for keys the
// scope answered before, and readers that keep their finds for the scope's
// number (ScopeMemo) find nothing kept after it.
TEST_F(Profile, ReadScopeSeesItsOwnWriteOfAKeyItAnswered) {
  const std::string f = File("own.ini");
  WriteFileBytes(f, "[N]\r\nA=1\r\n");
  thread_local ScopeMemo<std::string, int> kept;
  ReadScope scope;
  const uint64_t id = ReadScopeId();
  EXPECT_EQ(1, ReadInt(f, "N", "A", 0));
  EXPECT_EQ("", ReadString(f, "N", "B", ""));
  EXPECT_EQ(nullptr, kept.Find("A"));
  kept.Keep("A", 1);
  ASSERT_NE(nullptr, kept.Find("A"));
  {
    ReadScope inner;
    ASSERT_TRUE(WriteBatch(f, std::vector<Change>{{"N", "A", "5"}, {"N", "B", "b"}}));
    EXPECT_EQ(5, ReadInt(f, "N", "A", 0));
  }
  EXPECT_EQ(5, ReadInt(f, "N", "A", 0)) << "after the inner scope";
  EXPECT_EQ("b", ReadString(f, "N", "B", "")) << "a key answered as missing before";
  EXPECT_EQ("b", GetString(f, std::string_view("N"), std::string_view("B"), "", 100).text);
  EXPECT_NE(id, ReadScopeId()) << "a new number after the write";
  EXPECT_NE(0u, ReadScopeId());
  EXPECT_EQ(nullptr, kept.Find("A"));
  ASSERT_TRUE(DeleteKey(f, "N", "A"));
  EXPECT_EQ(7, ReadInt(f, "N", "A", 7));
}

// Outside a scope every read sees the file as it stands now, also when it
// goes back and forth between two contents of one size (answers are kept
// by content, and a fresh file is read again each time).
TEST_F(Profile, ReadsWithoutAScopeSeeEveryChange) {
  const std::string f = File("flip.ini");
  for (int i = 0; i < 20; ++i) {
    const std::string v = std::to_string(i % 2);
    WriteFileBytes(f, "[N]\r\nA=" + v + "\r\n");
    ASSERT_EQ(v, ReadString(f, "N", "A", "")) << i;
    ASSERT_EQ(i % 2, ReadInt(f, "N", "A", -1)) << i;
    std::atomic<int> other{-1};
    std::thread([&] { other = ReadInt(f, "N", "A", -1); }).join();
    ASSERT_EQ(i % 2, other.load()) << "another thread, " << i;
  }
}


// What an operator gives reads back as given, whatever CP932 holds, and a
// file CP932 can hold keeps its bytes.
TEST_F(Profile, NamesAndValuesAreStoredExactly) {
  const std::string f = File();
  const std::string cp932 = "[Group1]\r\nPath=/srv/\x83\x5C\x83\x74\x83\x67/*.log\r\n";  // ソフト
  WriteFileBytes(f, cp932);
  ASSERT_TRUE(WriteString(f, "Group1", "Path", "/srv/ソフト/*.log"));
  EXPECT_EQ(ReadFileBytes(f), cp932);  // nothing changed: byte for byte
  const char* values[] = {"/srv/watch/données/*.txt", "/var/logs/café.log", "𠮷野家", "5 €", "a〜b", "¥100",
                          "raw \xFF byte"};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(WriteString(f, "Group1", "Path", v));
    // A byte that is no UTF-8 is stored as given but never read as it stands.
    const std::string read = std::string_view(v) == "raw \xFF byte" ? "raw \uFFFD byte" : v;
    EXPECT_EQ(ReadString(f, "Group1", "Path", "-"), read);
    EXPECT_EQ(GetString(f, "Group1", "Path", "-", 2048).text, read);
    Document doc;
    ASSERT_EQ(Document::Load(f, doc), LoadStatus::Ok);
    EXPECT_TRUE(doc.IsUtf8());
  }
  // The earlier names keep their text in the UTF-8 file.
  ASSERT_TRUE(WriteString(f, "Group1", "Path", "/srv/ソフト/*.log"));
  EXPECT_EQ(ReadLines(f).lines, (Names{"[Group1]", "Path=/srv/ソフト/*.log"}));
  EXPECT_EQ(ReadFileBytes(f).substr(0, 3), "\xEF\xBB\xBF");
}

// Two sections whose names differ only in a character CP932 lacks are two
// sections, in a CP932 file and in a UTF-8 one; so are two keys.
TEST_F(Profile, NamesThatDifferInALackingCharacterNeverCollide) {
  for (const bool startUtf8 : {false, true}) {
    SCOPED_TRACE(startUtf8 ? "UTF-8 file" : "CP932 file");
    const std::string f = File();
    fs::remove(f);
    // What older writers left: the lossy forms of such names ('?' and the
    // mark, in the file's own form).
    WriteFileBytes(f, startUtf8 ? "\xEF\xBB\xBF[caf?]\r\nUser=old\r\n[caf〓]\r\nUser=old2\r\n"
                                : "[caf?]\r\nUser=old\r\n[caf\x81\xAC]\r\nUser=old2\r\n");
    EXPECT_EQ(ReadString(f, "café", "User", "-"), "-");
    EXPECT_EQ(ReadString(f, "cafè", "User", "-"), "-");
    EXPECT_TRUE(KeyNames(f, "café").empty());
    ASSERT_TRUE(WriteString(f, "café", "User", "Élodie"));
    ASSERT_TRUE(WriteString(f, "cafè", "User", "Ève"));
    ASSERT_TRUE(WriteString(f, "cafè", "Ké", "1"));
    ASSERT_TRUE(WriteString(f, "cafè", "Kè", "2"));
    EXPECT_EQ(ReadString(f, "café", "User", "-"), "Élodie");
    EXPECT_EQ(ReadString(f, "cafè", "User", "-"), "Ève");
    EXPECT_EQ(ReadString(f, "caf?", "User", "-"), "old");
    EXPECT_EQ(ReadString(f, "caf〓", "User", "-"), "old2");
    EXPECT_EQ(KeyNames(f, "cafè"), (Names{"User", "Ké", "Kè"}));
    EXPECT_EQ(SectionNames(f), (Names{"caf?", "caf〓", "café", "cafè"}));
    ASSERT_TRUE(EraseSection(f, "café"));
    EXPECT_EQ(SectionNames(f), (Names{"caf?", "caf〓", "cafè"}));
  }
}

// Lengths and cuts count bytes of the CP932 form in a UTF-8 file too (a
// character CP932 lacks as its mark's two), never inside a character: a
// Japanese value keeps the room it had in the CP932 file.
TEST_F(Profile, AUtf8FileIsMeasuredAsItsCp932Form) {
  const std::string f = File();
  ASSERT_TRUE(WriteString(f, "S", "J", "監視運用管理部門担当"));  // 20 bytes in CP932, 30 in UTF-8
  ProfileRead r = GetString(f, "S", "J", "", 21);
  EXPECT_EQ(r.text, "監視運用管理部門担当");
  EXPECT_EQ(r.length, 20u);
  ASSERT_TRUE(WriteString(f, "S", "K", "éｶé"));  // the file turns UTF-8
  r = GetString(f, "S", "J", "", 21);
  EXPECT_EQ(r.text, "監視運用管理部門担当");
  EXPECT_EQ(r.length, 20u);
  r = GetString(f, "S", "J", "", 20);
  EXPECT_EQ(r.text, "監視運用管理部門担");
  EXPECT_EQ(r.length, 18u);
  r = GetString(f, "S", "K", "", 4);
  EXPECT_EQ(r.text, "éｶ");
  EXPECT_EQ(r.length, 3u);
  r = GetString(f, "S", "K", "", 6);
  EXPECT_EQ(r.text, "éｶé");
  EXPECT_EQ(r.length, 5u);
  ASSERT_TRUE(WriteString(f, "ééé", "K", "1"));
  const NameList l = GetNames(f, std::nullopt, 6);
  EXPECT_TRUE(l.cut);
  EXPECT_EQ(l.names, (Names{"S", "é"}));
}

}  // namespace
}  // namespace korv::profile
