// wclogfile run as the agent service runs it, on installations made by
// korvinit create: requests as CP932 mail files, replies compared byte for
// byte; names that lead out of the log folder answered as missing files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "handlers.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "korv/path.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

// Tests append "\\Setting\\Log" or "\\Config" to this. The first must stay equal to the key the
// program opens, or the tests would change a setting it never reads.
constexpr const char* kRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

std::string Cp(const std::string& utf8) { return korv::codec::TextToCp932(utf8); }

// The code goes into a header line and the parameters into the body. The EVENT and RECEIVE values
// come back unchanged in the reply, so Reply() below repeats the same literals.
std::string Request(const std::string& code, const std::vector<std::string>& body) {
  return korv::test::WebRequestText(
      {"Subject: ファイル", "From: web@example.org", "To: korvane@example.org",
       "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_5",
       "_%Korvane_WEBCONSOLE_RECEIVE: r5.txt"},
      body);
}

class Wclogfile : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat dat;
    own_ = TKorvMemMsgFile::GetOwnAddress();
    TRegistryEx reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kRoot) + "\\Setting\\Log", false));
    // The folder is read from the registry value the program uses. The tests take it as an
    // absolute path, both to write files and to word the expected not-found lines.
    logDir_ = reg.ReadString("LogFolder");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& bytes) { return korv::test::RunWebProgram(Install(), "wclogfile", bytes); }
  // Builds the exact bytes of a reply: six header lines, an empty line, then the body, each ended
  // by CR LF. An empty body therefore ends at the separator line. Body lines are appended as
  // given, so callers convert Japanese text with Cp() first.
  std::string Reply(const std::string& code, const std::vector<std::string>& cp932Body) {
    std::string r;
    for (const std::string& l :
         {Cp("Subject: Re: ファイル"), "From: " + Cp(own_), std::string("To: web@example.org"),
          "_%Korvane_WEBCONSOLE_REQUEST: " + code, std::string("_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_5"),
          std::string("_%Korvane_WEBCONSOLE_RECEIVE: r5.txt"), std::string()})
      r += l + "\r\n";
    for (const std::string& l : cp932Body) r += l + "\r\n";
    return r;
  }
  // Needs the Log key to exist already. The value takes effect at the next Run, because the
  // program reads it anew for each request.
  void SetLogFolder(const std::string& v) {
    TRegistryEx reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kRoot) + "\\Setting\\Log", false));
    reg.WriteString("LogFolder", v);
  }
  std::string own_;
  std::string logDir_;
};

TEST_F(Wclogfile, GetDatfServesFilesOfTheLogFolder) {
  const fs::path dir(logDir_);
  // Once the CR LF pairs are folded, the pieces are the first text, an empty line, "x\ry",
  // "\rfront" and "last". A lone CR after text cuts the piece, so "y" is dropped. A leading CR
  // stays, because the cut is looked for only after the first other byte.
  WriteFileBytes(dir / "smain.log", Cp("一行目\r\n\r\nx\ry\r\n\rfront\nlast"));
  WriteFileBytes(dir / "empty.log", "");
  // These bytes are not clean CP932 text. They must come back unchanged, which holds only while
  // file lines go into the reply as stored bytes.
  WriteFileBytes(dir / "raw.log", "\xff\xfe raw \x80 \xc3\xa9\r\n");
  WriteFileBytes(dir / "feeds.log", "\n\n\n");
  fs::create_directories(dir / "sub");
  WriteFileBytes(dir / "sub" / "a.log", "in sub\r\n");
  const std::string l4095(4095, 'L');
  // The first line is 4,096 bytes with its LF, one more than a piece holds. The LF becomes a piece
  // of its own and yields an empty line. The 5,000 M's split into 4,095 and 905.
  WriteFileBytes(dir / "long.log", l4095 + "\n" + std::string(5000, 'M') + "\n");
  // The "Other" case expects the same body as "GetDatf", since the program serves its one command
  // under any code and only echoes the code.
  struct Case {
    std::string code, body;
    std::vector<std::string> reply;
  } cases[] = {
      {"GetDatf", "InFile=smain.log", {Cp("一行目"), "", "x", "\rfront", "last"}},
      {"Other", "InFile=smain.log", {Cp("一行目"), "", "x", "\rfront", "last"}},
      {"GetDatf", "InFile=empty.log", {}},
      {"GetDatf", "InFile=raw.log", {"\xff\xfe raw \x80 \xc3\xa9"}},
      {"GetDatf", "InFile=feeds.log", {"", "", ""}},
      {"GetDatf", "InFile=sub\\a.log", {"in sub"}},
      {"GetDatf", "InFile=sub/../sub/a.log", {"in sub"}},
      {"GetDatf", "InFile=long.log", {l4095, "", std::string(4095, 'M'), std::string(905, 'M')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const WebRun r = Run(Request(c.code, {c.body}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.Reply(), Reply(c.code, c.reply));
    EXPECT_TRUE(r.Logged("ファイル入力が完了しました"));
    EXPECT_FALSE(fs::exists(r.requestPath));
  }
  // Without InFile the handler gives up before it makes a reply, so the run fails with 255. A name
  // that is given but not found is an answered request with exit code 0.
  const WebRun none = Run(Request("GetDatf", {"Other=1"}));
  EXPECT_EQ(none.exitCode, 255);
  EXPECT_TRUE(none.replies.empty());
  EXPECT_TRUE(none.Logged("ファイルが見つかりません。ファイル名[]"));
  EXPECT_TRUE(none.Logged("ファイル入出力が失敗しました"));
}

// Nothing outside the log folder is read: climbing, absolute and drive
// names, links (to files and to folders) and folders get the not-found line.
TEST_F(Wclogfile, NamesLeadingOutOfTheLogFolder) {
  const fs::path dir(logDir_);
  const fs::path outside = Install() / "secret.txt";
  WriteFileBytes(outside, "secret\r\n");
  fs::create_directories(Install() / "elsewhere");
  WriteFileBytes(Install() / "elsewhere" / "x.log", "secret\r\n");
  fs::create_symlink(outside, dir / "link.log");
  fs::create_symlink(Install() / "elsewhere", dir / "linkdir");
  fs::create_directories(dir / "folder");
  // With no writer, a blocking open of the FIFO would hang the run. The program opens it
  // non-blocking and then refuses it as no regular file.
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  for (const std::string& name :
       {std::string("..\\secret.txt"), std::string("../secret.txt"), std::string("sub/../../secret.txt"),
        outside.string(), std::string("C:\\secret.txt"), std::string("\\secret.txt"), std::string("link.log"),
        std::string("linkdir/x.log"), std::string("folder"), std::string("fifo.log"), std::string("missing.log"), std::string("C:secret.txt")}) {
    SCOPED_TRACE(name);
    const WebRun r = Run(Request("GetDatf", {"InFile=" + name}));
    // The answer quotes the name as requested, not the form with its backslashes turned that is
    // used for opening.
    const std::string full = korv::path::Join(logDir_, name);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.Reply(), Reply("GetDatf", {"KorvWBH-Error_001 File Not Found." + full}));
    EXPECT_TRUE(r.Logged("ファイルが見つかりません。ファイル名[" + full + "]"));
  }
}

// A mount point inside the log folder leads elsewhere; a log folder around
// the system root never hands out its files.
TEST_F(Wclogfile, MountPointsAndTheSystemRootAreNotServed) {
  const fs::path dir(logDir_);
  fs::create_directories(Install() / "elsewhere");
  WriteFileBytes(Install() / "elsewhere" / "x.log", "secret\r\n");
  fs::create_directories(dir / "bound");
  // The bind mount needs the right to mount. Where that is missing, the test fails and does not
  // pass unseen.
  const bool mounted =
      std::system(("mount --bind '" + (Install() / "elsewhere").string() + "' '" + (dir / "bound").string() + "'").c_str()) == 0;
  if (mounted) {
    const WebRun r = Run(Request("GetDatf", {"InFile=bound/x.log"}));
    // Unmounted before the comparison, so that the mount does not outlast a failed check into the
    // teardown.
    std::system(("umount '" + (dir / "bound").string() + "'").c_str());
    EXPECT_EQ(r.Reply(), Reply("GetDatf", {"KorvWBH-Error_001 File Not Found." + logDir_ + "/bound/x.log"}));
  } else {
    ADD_FAILURE() << "mount --bind is not available here";
  }
  // The log folder set to the folder that holds the system root.
  const fs::path base = SysRoot().parent_path();
  std::string inside;
  // Links are passed over: one would be refused for being a link, and the test would say nothing
  // about the system root rule.
  for (const auto& e : fs::recursive_directory_iterator(SysRoot()))
    if (e.is_regular_file() && !e.is_symlink()) {
      inside = fs::relative(e.path(), base).string();
      break;
    }
  ASSERT_FALSE(inside.empty());
  SetLogFolder(base.string());
  // The counter-check: a file beside the system root is still served, so the refusal below comes
  // from the file's place and not from the changed folder.
  WriteFileBytes(base / "plain.log", "ok\r\n");
  EXPECT_EQ(Run(Request("GetDatf", {"InFile=plain.log"})).Reply(), Reply("GetDatf", {"ok"}));
  const WebRun r = Run(Request("GetDatf", {"InFile=" + inside}));
  EXPECT_EQ(r.Reply(), Reply("GetDatf", {"KorvWBH-Error_001 File Not Found." + base.string() + "/" + inside}));
}

TEST_F(Wclogfile, AnEmptyOrRelativeLogFolderServesNothing) {
  WriteFileBytes(Install() / "log" / "smain.log", "x\r\n");
  for (const std::string& folder : {std::string(""), std::string("log"), std::string("..\\log")}) {
    SCOPED_TRACE(folder);
    SetLogFolder(folder);
    const WebRun r = Run(Request("GetDatf", {"InFile=smain.log"}));
    // An empty folder is shown as a single backslash, so the expected path is "\/smain.log".
    const std::string full = (folder.empty() ? std::string("\\") : korv::path::MapWindowsPath(folder)) + "/smain.log";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.Reply(), Reply("GetDatf", {"KorvWBH-Error_001 File Not Found." + full}));
  }
  TRegistryEx reg;
  // A missing key is a failed request with no reply, unlike the empty value above, which is
  // answered as a missing file.
  ASSERT_TRUE(reg.DeleteKey(std::string(kRoot) + "\\Setting\\Log"));
  const WebRun r = Run(Request("GetDatf", {"InFile=smain.log"}));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_TRUE(r.replies.empty());
  EXPECT_TRUE(r.Logged(std::string("ログ設定の読み込みに失敗しました。詳細: レジストリキー") + kRoot +
                       "\\Setting\\Logが開けません"));
}

TEST_F(Wclogfile, TheReplyCapStopsAtALineEnd) {
  WriteFileBytes(fs::path(logDir_) / "smain.log", "12345678\r\n12345678\r\n12345678\r\n");
  {
    TRegistryEx reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kRoot) + "\\Config", false));
    // Each line counts 8 bytes plus CR LF, so the sums run 10, 20, 30. The third would pass 29 and
    // is left out; a cap of 30 would let all three through.
    reg.WriteInteger("WebReplyMaxBytes", 29);
  }
  const WebRun r = Run(Request("GetDatf", {"InFile=smain.log"}));
  EXPECT_EQ(r.exitCode, 0);
  // The reply says where it was cut.
  EXPECT_EQ(r.Reply(), Reply("GetDatf", {"12345678", "12345678", "KorvWBH-Error_102 Reply Truncated." + logDir_ + "/smain.log"}));
  // The count covers the file's lines only. The truncation line is added after the cap has been
  // applied and is not counted.
  EXPECT_TRUE(r.Logged("返信の上限29バイトに達したため、2行を返します。ファイル名[" + logDir_ + "/smain.log]"));
}

}  // namespace
