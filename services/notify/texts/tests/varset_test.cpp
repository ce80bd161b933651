/*
 * Checks how variables in notification texts are replaced, which files they may read, and how host
 * and COM port targets are recognised. A NotifyVarSet is filled with Add and then applied with
 * Solve, whose origin argument decides whether file contents and routines are honoured.
 * VariableFileAllowed is tested on its own with real files, folders and links in the installation.
 * The host checks work on plain strings and need no fixture.
 */
#include "korvnotify/hostcheck.h"
#include "korvnotify/varset.h"
#include "msglib.h"
#include "texts_fixture.h"

namespace korv::notify::testing {
namespace {

class VarSetTest : public TextsTest {};

// Expected error texts come from the message library, so a change of wording there does not break
// these tests.
std::string Msg(int n) { return KorvMsgText(n); }

TEST_F(VarSetTest, TextVariablesAreReplacedOnceInTableOrder) {
  NotifyVarSet set;
  ASSERT_TRUE(set.Add("~date~", "2026 12/17", kVarText));
  ASSERT_TRUE(set.Add("~node~", "srv ~date~ %KEY%", kVarText));  // a value is never rescanned
  ASSERT_TRUE(set.Add("%KEY%", "k-value", kVarText));
  ASSERT_TRUE(set.Add("?host?", "srv1", kVarText));
  ASSERT_TRUE(set.Add("~node~", "second definition", kVarText));  // the first one wins
  ASSERT_TRUE(set.Add("~サーバ~", "日本", kVarText));
  // Add refuses an item with an empty name, a routine item without a routine, and a kind it does
  // not know.
  EXPECT_FALSE(set.Add("", "x", kVarText));
  EXPECT_FALSE(set.Add("~r~", "", kVarRoutine));  // a routine item needs its routine
  EXPECT_FALSE(set.Add("~x~", "", 4));

  // A tilde that starts no known variable is copied and the scan goes on with the next character.
  // In "~~date~" the first tilde therefore stays and the rest becomes the date.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"at ~date~ on ~node~", "at 2026 12/17 on srv ~date~ %KEY%"},
      {"%KEY% and ?host? and %OTHER%", "k-value and srv1 and %OTHER%"},
      {"~unknown~ ~ ~~date~", "~unknown~ ~ ~2026 12/17"},
      {"ホスト~サーバ~です", "ホスト日本です"},
      {"", ""},
      {"no variables at all", "no variables at all"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(set.Solve(c.text, out, TextOrigin::Request));
    EXPECT_EQ(out, c.want) << c.text;
  }
}

// File contents, "~attachfile:~" and routines are administrator features:
// honoured for files inside the data folders only, never in request texts.
TEST_F(VarSetTest, FileContentOnlyInAdministratorTextsAndDataFolders) {
  fs::path inside = Install() / "lib" / "msg.txt";
  WriteCp932(inside, "障害です");
  fs::path tempFile = Install() / "service" / "Temp" / "u.txt";
  WriteCp932(tempFile, "temp text");
  fs::path outside = inst_->Base() / "secret.txt";
  WriteCp932(outside, "secret");
  fs::path topLevel = Install() / "top.txt";  // installation folder, but no data folder
  WriteCp932(topLevel, "top");
  // The link's own path lies in a data folder but its target does not, so comparing the start of
  // the path would not be enough to refuse it.
  fs::path link = Install() / "data" / "link.txt";
  fs::create_directories(link.parent_path());
  fs::create_symlink(outside, link);

  // Counts the routine's runs, to show that it is not called when the item is added or for a
  // request text.
  int calls = 0;
  NotifyVarSet set;
  // For this kind the value is a path, and the file's content takes the variable's place.
  set.Add("~UserInformation~", inside.string(), kVarFile);
  // The routine receives the variable's name with its tildes, as the expected "dump of
  // ~ovtopodump~" shows.
  set.Add("~ovtopodump~", "", kVarRoutine, [&](const std::string& name) {
    ++calls;
    return "dump of " + name;
  });

  // A refused or missing file does not make Solve fail; a message replaces the variable. 7100
  // stands for a place that is not allowed, including a path that climbs out through "..", and
  // 7101 for a file missing from an allowed folder.
  struct Case {
    std::string text;
    TextOrigin origin;
    std::string want;
  } cases[] = {
      {"[~UserInformation~]", TextOrigin::Admin, "[障害です]"},
      {"[~UserInformation~]", TextOrigin::Request, "[~UserInformation~]"},
      {"~ovtopodump~", TextOrigin::Admin, "dump of ~ovtopodump~"},
      {"~ovtopodump~", TextOrigin::Request, "~ovtopodump~"},
      {"<~attachfile:" + inside.string() + "~>", TextOrigin::Admin, "<障害です>"},
      {"<~attachfile:" + tempFile.string() + "~>", TextOrigin::Admin, "<temp text>"},
      {"<~attachfile:" + inside.string() + "~>", TextOrigin::Request,
       "<~attachfile:" + inside.string() + "~>"},
      {"<~attachfile:" + outside.string() + "~>", TextOrigin::Admin, "<" + Msg(7100) + ">"},
      {"<~attachfile:" + topLevel.string() + "~>", TextOrigin::Admin, "<" + Msg(7100) + ">"},
      {"<~attachfile:" + link.string() + "~>", TextOrigin::Admin, "<" + Msg(7100) + ">"},
      {"<~attachfile:" + (Install() / "lib/../../secret.txt").string() + "~>", TextOrigin::Admin,
       "<" + Msg(7100) + ">"},
      {"<~attachfile:" + (Install() / "lib/none.txt").string() + "~>", TextOrigin::Admin,
       "<" + Msg(7101) + ">"},
      {"<~attachfile:/etc/passwd~>", TextOrigin::Admin, "<" + Msg(7100) + ">"},
      {"~attachfile: no closing tilde", TextOrigin::Admin, "~attachfile: no closing tilde"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(set.Solve(c.text, out, c.origin));
    EXPECT_EQ(out, c.want) << c.text;
  }
  // Two cases name the routine, but only the one with the Admin origin runs it.
  EXPECT_EQ(calls, 1);
}

TEST_F(VarSetTest, VariableFileFolders) {
  fs::create_directories(Install() / "service" / "temp");
  WriteCp932(Install() / "data" / "Template" / "a.txt", "a");
  WriteCp932(Install() / "temp" / "b.txt", "b");
  fs::create_directories(Install() / "lib" / "sub");
  // c.txt really exists behind this link, so its refusal is due to the link and not to a missing
  // file.
  fs::create_directory_symlink(inst_->Base(), Install() / "lib" / "linkdir");
  WriteCp932(inst_->Base() / "c.txt", "c");

  // To be allowed, a path must be absolute, lead to an existing plain file in one of the data
  // folders and pass through no link.
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {(Install() / "data/Template/a.txt").string(), true},
      {(Install() / "temp/b.txt").string(), true},
      {(Install() / "lib/linkdir/c.txt").string(), false},  // a link on the way
      {(Install() / "lib/sub").string(), false},            // a folder, no file
      {(Install() / "temp/missing.txt").string(), false},
      {(Install() / "mail/InBox/x").string(), false},
      {"relative/temp/b.txt", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(VariableFileAllowed(c.path), c.allowed) << c.path;
}

TEST(HostCheck, HostPortSyntax) {
  // Ports run from 1 to 65535, so 0 and 65536 fail. Several colons without brackets are read as an
  // IPv6 address with no port; brackets separate address and port and are removed. A leading
  // hyphen is refused, as a program given the host as an argument could take it for an option.
  struct Case {
    std::string text;
    bool allowPort;
    bool ok;
    std::string host, port;
  } cases[] = {
      {"10.0.0.5", true, true, "10.0.0.5", ""},
      {"10.0.0.5:1234", true, true, "10.0.0.5", "1234"},
      {"10.0.0.5:1234", false, false, "", ""},
      {"lamp-01.example.com", true, true, "lamp-01.example.com", ""},
      {"lamp_01", true, true, "lamp_01", ""},
      {"[2001:db8::1]:80", true, true, "2001:db8::1", "80"},
      {"2001:db8::1", true, true, "2001:db8::1", ""},
      {"-p", true, false, "", ""},
      {"host -p 9", true, false, "", ""},
      {"host:0", true, false, "", ""},
      {"host:65536", true, false, "", ""},
      {"host:12a", true, false, "", ""},
      {"host:", true, false, "", ""},
      {"a..b", true, false, "", ""},
      {"host;rm", true, false, "", ""},
      {"", true, false, "", ""},
      {"ホスト", true, false, "", ""},
  };
  for (const auto& c : cases) {
    std::string h, p;
    EXPECT_EQ(SplitHostPort(c.text, c.allowPort, h, p), c.ok) << c.text;
    // Host and port are compared only after success; what a failed call leaves in them is not laid
    // down here.
    if (c.ok) {
      EXPECT_EQ(h, c.host) << c.text;
      EXPECT_EQ(p, c.port) << c.text;
    }
  }
  // The second argument is the lowest port number accepted: COM0 passes with 0 and fails with 1.
  // At least one digit is required, and nothing may follow the digits.
  EXPECT_TRUE(IsComTarget("COM0", 0));
  EXPECT_FALSE(IsComTarget("COM0", 1));
  EXPECT_TRUE(IsComTarget("COM12", 1));
  EXPECT_FALSE(IsComTarget("COM", 0));
  EXPECT_FALSE(IsComTarget("COM3 -x", 0));
}

}  // namespace
}  // namespace korv::notify::testing
