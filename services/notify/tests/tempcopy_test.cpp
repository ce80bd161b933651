// Temporary copies of content files in the installation's temp folder, and
// the exit codes that are system exceptions.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "korv/test/fixture.h"
#include "korvnotify/tempcopy.h"
#include "logcore.h"

namespace {

using namespace korv::notify;
namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

class TempCopy : public korv::test::KorvTest {
 protected:
  fs::path Temp() { return Install() / "temp"; }
  std::set<std::string> TempFiles() {
    std::set<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Temp(), ec)) out.insert(e.path().string());
    return out;
  }
  fs::path Source(const std::string& name, const std::string& content) {
    fs::path p = Install() / "service" / "Temp" / name;
    WriteFileBytes(p, content);
    return p;
  }
  std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
      size_t p = list.find('+', start);
      out.push_back(list.substr(start, p == std::string::npos ? p : p - start));
      if (p == std::string::npos) return out;
      start = p + 1;
    }
  }
};

TEST_F(TempCopy, CopyKeepsExtensionAndContent) {
  std::string wav("RIFF\0\0\0\0WAVEfmt ", 16);
  fs::path src = Source("alarm.wav", wav);
  std::string copy;
  ASSERT_NE(CreateTempCopyFile(src.c_str(), copy), 0);
  fs::path p(copy);
  EXPECT_EQ(p.parent_path(), Temp());
  EXPECT_EQ(p.extension(), ".wav");
  EXPECT_EQ(p.filename().string().rfind("mcn", 0), 0u);
  EXPECT_EQ(ReadFileBytes(p), wav);
  EXPECT_EQ(TempFiles(), std::set<std::string>{copy});  // nothing else left behind
  // A second copy gets a name of its own.
  std::string copy2;
  ASSERT_NE(CreateTempCopyFile(src.c_str(), copy2), 0);
  EXPECT_NE(copy2, copy);
  // A source with the temporary names' extension keeps the temporary name.
  fs::path tmpSrc = Source("note.tmp", "x");
  std::string copy3;
  ASSERT_NE(CreateTempCopyFile(tmpSrc.c_str(), copy3), 0);
  EXPECT_EQ(fs::path(copy3).extension(), ".tmp");
  EXPECT_EQ(ReadFileBytes(copy3), "x");
  // Without an extension the copy has none either.
  fs::path bare = Source("README", "bare");
  std::string copy4;
  ASSERT_NE(CreateTempCopyFile(bare.c_str(), copy4), 0);
  EXPECT_EQ(fs::path(copy4).extension(), "");
  EXPECT_EQ(ReadFileBytes(copy4), "bare");
  EXPECT_EQ(TempFiles().size(), 4u);
}

TEST_F(TempCopy, FailedCopiesLeaveNoFiles) {
  KorvLogHandle log = LogOpen("System", "tempcopy.log");
  std::string copy;
  EXPECT_EQ(CreateTempCopyFile((Install() / "missing.txt").c_str(), copy, log), 0);
  EXPECT_EQ(copy, "");
  EXPECT_EQ(CreateTempCopyFile(Install().c_str(), copy, log), 0);  // a folder
  fs::path target = Source("real.txt", "secret");
  fs::path link = Install() / "service" / "Temp" / "link.txt";
  fs::create_symlink(target, link);
  EXPECT_EQ(CreateTempCopyFile(link.c_str(), copy, log), 0);  // never through a link
  LogClose(log);
  EXPECT_TRUE(TempFiles().empty());
  std::string text = ReadFileBytes(Install() / "log" / "tempcopy.log");
  EXPECT_NE(text.find("CreateTempCopyFile:CopyFile("), std::string::npos) << text;
}

TEST_F(TempCopy, ListsAreCopiedInOrder) {
  fs::path a = Source("a.txt", "A"), b = Source("b.wav", "B"), c = Source("c.jpg", "C");
  std::string list = a.string() + "+" + b.string() + "+" + c.string();
  std::string out;
  ASSERT_EQ(CopyTempFile(list.c_str(), out), 1);
  auto parts = Split(out);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(ReadFileBytes(parts[0]), "A");
  EXPECT_EQ(ReadFileBytes(parts[1]), "B");
  EXPECT_EQ(ReadFileBytes(parts[2]), "C");
  EXPECT_EQ(fs::path(parts[1]).extension(), ".wav");
  EXPECT_EQ(CopyTempFile("", out), 1);
  EXPECT_EQ(out, "");
  // A failure further on keeps the copies made so far.
  std::string bad = a.string() + "+" + (Install() / "nope.txt").string() + "+" + c.string();
  EXPECT_EQ(CopyTempFile(bad.c_str(), out), 0);
  ASSERT_EQ(Split(out).size(), 1u);
  EXPECT_EQ(ReadFileBytes(out), "A");
}

TEST_F(TempCopy, AListThatWouldGrowTooLongStopsWithoutOrphans) {
  // Each copy's name is about as long as the temp folder path plus 14 bytes.
  fs::path a = Source("a.txt", "A");
  size_t each = (Temp() / "mcnXXXXXX.txt").string().size() + 1;
  size_t fits = kFileListMax / each;
  std::string list;
  for (size_t i = 0; i < fits + 2; ++i) list += (list.empty() ? "" : "+") + a.string();
  KorvLogHandle log = LogOpen("System", "tempcopy_long.log");
  std::string out;
  EXPECT_EQ(CopyTempFile(list.c_str(), out, log), 0);
  LogClose(log);
  EXPECT_LE(out.size(), kFileListMax);
  auto parts = Split(out);
  EXPECT_EQ(parts.size(), fits);
  // Only the listed copies exist: the one that did not fit is gone.
  EXPECT_EQ(TempFiles(), std::set<std::string>(parts.begin(), parts.end()));
  std::string text = ReadFileBytes(Install() / "log" / "tempcopy_long.log");
  EXPECT_NE(text.find("CopyTempFile:Can't Create Temp File. Because Length of FileName Over."),
            std::string::npos);
}

TEST_F(TempCopy, ContentsCopyReplacesFileListsByTheirConditions) {
  fs::path msg = Source("m.txt", "message"), wav = Source("w.wav", "wave");
  KorNotifyContents in{};
  in.BellMessageType = 0;  // names a file
  korv::records::SetFieldText(in.BellMessage, msg.c_str());
  korv::records::SetFieldText(in.Voice, (wav.string() + "+" + msg.string()).c_str());
  in.UserInfoType = 0;     // a text, not a file
  korv::records::SetFieldText(in.UserInfo, msg.c_str());
  in.BoardMsgType1 = 1;
  korv::records::SetFieldText(in.BoardMsg1, msg.c_str());
  in.ImMsgType = 1;        // a text
  korv::records::SetFieldText(in.ImMessage, "hello");
  korv::records::SetFieldText(in.DesktopFrameFile[3], wav.c_str());
  korv::records::SetFieldText(in.MailFile, (Install() / "gone.txt").c_str());  // fails: keeps its text
  korv::records::SetFieldText(in.NotifyId, "0042");
  KorNotifyContents out{};
  EXPECT_EQ(CopyTempAddInfo(in, out), 1);
  auto isCopy = [&](const auto& f) { return fs::path(korv::records::FieldText(f)).parent_path() == Temp(); };
  EXPECT_TRUE(isCopy(out.BellMessage));
  EXPECT_EQ(ReadFileBytes(korv::records::FieldText(out.BellMessage)), "message");
  auto voice = Split(korv::records::FieldText(out.Voice));
  ASSERT_EQ(voice.size(), 2u);
  EXPECT_EQ(ReadFileBytes(voice[0]), "wave");
  EXPECT_EQ(ReadFileBytes(voice[1]), "message");
  EXPECT_EQ(korv::records::FieldText(out.UserInfo), korv::records::FieldText(in.UserInfo));
  EXPECT_TRUE(isCopy(out.BoardMsg1));
  EXPECT_EQ(korv::records::FieldText(out.ImMessage), "hello");
  EXPECT_TRUE(isCopy(out.DesktopFrameFile[3]));
  EXPECT_EQ(korv::records::FieldText(out.MailFile), korv::records::FieldText(in.MailFile));
  EXPECT_EQ(korv::records::FieldText(out.NotifyId), "0042");
  EXPECT_EQ(korv::records::FieldText(out.FaxFile), "");

  // The same from a stored entry.
  ASSERT_NE(KORSaveNotifyAddInfo(321, &in), 0);
  KorNotifyContents stored{};
  EXPECT_EQ(CopyTempAddInfoOfEntry(321, stored), 1);
  EXPECT_TRUE(isCopy(stored.BellMessage));
  EXPECT_NE(korv::records::FieldText(stored.BellMessage), korv::records::FieldText(out.BellMessage));
}

TEST(ExitCodes, SystemExceptionCodesAreRecognised) {
  const uint32_t yes[] = {0x80,       0x40000005, 0x80000001, 0x80000002, 0x80000003, 0x80000004,
                          0xC0000005, 0xC0000006, 0xC0000008, 0xC0000017, 0xC000001D, 0xC0000025,
                          0xC0000026, 0xC000008C, 0xC0000090, 0xC0000096, 0xC00000FD, 0xC000013A,
                          0xC00002B4, 0xC00002B5};
  const uint32_t no[] = {0,          1,          3,          0x7F,       0x81,       255,
                         0x80000000, 0x80000005, 0xC0000000, 0xC0000007, 0xC000008B, 0xC0000097,
                         0xC00002B3, 0xC00002B6, 0xFFFFFFFF, 0x40000004};
  for (uint32_t c : yes) EXPECT_EQ(IsExceptionExitCode(c), 1) << std::hex << c;
  for (uint32_t c : no) EXPECT_EQ(IsExceptionExitCode(c), 0) << std::hex << c;
}

}  // namespace
