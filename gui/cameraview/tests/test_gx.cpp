// Framing, error texts, picture checks and the trace file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include <netdb.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "korv/camgx/error.h"
#include "korv/camgx/net.h"
#include "korv/codec.h"
#include "korv/camgx/picture.h"
#include "korv/camgx/trace.h"
#include "korv/camgx/wire.h"
#include "watchsim.h"

using namespace korv::camgx;
namespace fs = std::filesystem;

TEST(WatchWire, HeaderIsLittleEndianAndLengthChecked) {
  MsgHeader h;
  h.length = 21;
  h.status = -2;
  h.code = 203;
  h.cls = kGoodbye;
  uint8_t raw[kHeaderSize];
  EncodeHeader(h, raw);
  EXPECT_EQ(raw[0], 21);
  EXPECT_EQ(raw[8], 203);
  // Bytes 12 to 15 are cls. kGoodbye is -1, so they are all 0xFF; a status of -2 in this place
  // would begin with 0xFE.
  EXPECT_EQ(raw[12], 0xFF);
  EXPECT_EQ(raw[15], 0xFF);
  const MsgHeader back = DecodeHeader(raw);
  EXPECT_EQ(back.status, -2);
  EXPECT_EQ(back.cls, -1);
  // The length is signed, so a negative one has to be refused as well as one that is too large.
  // kDataRoom itself still fits.
  h.length = -1;
  EXPECT_FALSE(PayloadFits(h));
  h.length = int32_t(kDataRoom);
  EXPECT_TRUE(PayloadFits(h));
  h.length = int32_t(kDataRoom) + 1;
  EXPECT_FALSE(PayloadFits(h));
}

TEST(WatchWire, LogonTextOfOpOnPc1) {
  const std::string t = GxClient::LogonText("PC1", "op");
  EXPECT_EQ(t, "\"\\\\PC1\" \"op\" \"WIN32\"");
  // The three quoted parts have 7, 4 and 7 characters and two spaces stand between them: 20, and
  // 21 with the zero byte.
  EXPECT_EQ(t.size() + 1, 21u);  // with its zero byte
}

// SetError puts a context in parentheses unless it already has them, and an empty context adds
// nothing to the text.
TEST(WatchErrors, ContextsAndTexts) {
  GxError e;
  e.SetError(2, "GxSocket::Connect");
  EXPECT_EQ(e.ErrorContext(), "(GxSocket::Connect)");
  EXPECT_EQ(e.GetErrorMessage(), "0002:システムは指定されたファイルを見つけることができません。(GxSocket::Connect)");
  e.SetError(kErrTimeout, "(already)");
  EXPECT_EQ(e.ErrorContext(), "(already)");
  EXPECT_EQ(e.GetErrorMessage(), "通信中にタイムアウトエラーが発生しました。(already)");
  // A library code without a text of its own falls back to a sentence with the bare number, 999
  // and not the value LibCode makes of it.
  e.SetError(LibCode(999), "");
  EXPECT_EQ(e.ErrorContext(), "");
  EXPECT_EQ(e.GetErrorMessage(), "An error occurred. Error code is 999.");
  EXPECT_EQ(GxError::MessageFor(-3), "-003:LZERROR - 圧縮後のファイル形式が壊れています。");
  EXPECT_EQ(GxError::MessageFor(999999), "システムからエラーコード 999999 が報告されましたが、エラー内容を特定できません。");
}

// This machine's codes go through tables of their own: an errno value that
// meets a number of the server's Windows table, and getaddrinfo's results,
// which meet the LZ numbers, read as what happened.
TEST(WatchErrors, ThisMachinesCodesReadAsWhatHappened) {
  // SysCode and NameCode mark where a number comes from. EIO is errno 5, and 5 from the server
  // means access denied, so the two must not share a text.
  const struct {
    uint32_t code;
    std::string text;
  } rows[] = {
      {SysCode(EIO), "errno 5:入出力エラーが発生しました。"},
      {SysCode(ESRCH), "errno 3:システムエラーが発生しました。（No such process）"},
      {SysCode(ECONNREFUSED), "errno 111:接続を拒否されました（サーバが待ち受けていません）。"},
      {SysCode(ENOSYS), "errno 38:システムエラーが発生しました。（Function not implemented）"},
      {NameCode(EAI_NONAME), "名前解決エラー EAI_NONAME:ホスト名が見つかりません（名前解決で該当するアドレスがありません）。"},
      {NameCode(EAI_AGAIN),
       "名前解決エラー EAI_AGAIN:ホスト名を今は解決できません（DNSサーバが応答しないか、使えるDNSサーバがありません）。"},
      {NameCode(EAI_FAIL), "名前解決エラー EAI_FAIL:ホスト名を解決できません（DNSサーバがエラーを返しました）。"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(GxError::MessageFor(r.code), r.text);
    // The results of getaddrinfo are negative here: EAI_AGAIN is -3, and MessageFor(-3) is an
    // LZERROR text. This would catch a code that went through without its mark.
    EXPECT_EQ(GxError::MessageFor(r.code).find("LZERROR"), std::string::npos);
  }
  // The server's status 5 is still its Windows text.
  EXPECT_EQ(GxError::MessageFor(5), "0005:アクセスは拒否されました。ファイルの属性又はセキュリティを見直してください。");
}

TEST(WatchBuffer, ReadBeyondDataAndGrowBeyondRoom) {
  GxBuffer b;
  std::vector<uint8_t> data(103, 7), out(104);
  ASSERT_TRUE(b.Write(data.data(), data.size(), 0));
  // One byte more than was written: the read fails as a whole and does not return a shorter piece.
  EXPECT_FALSE(b.Read(out.data(), 104, 0));
  EXPECT_EQ(b.ErrorCode(), kErrMemory);
  EXPECT_FALSE(b.SetLength(kDataRoom + 1));
  EXPECT_EQ(b.ErrorCode(), kErrResize);
  // The refused SetLength left the 103 bytes as they were.
  EXPECT_EQ(b.Length(), 103u);
}

// Unsound descriptions and short data are refused with the reason; the
// picture given keeps what it held.
TEST(WatchPicture, UnsoundRecordsAreRefused) {
  // The two short cases miss by one byte. Five pixels at 24 bits take 15 bytes, padded to 16, so
  // two rows need 32. Five pixels at 8 bits are padded to 8, and a height of -3 still means three
  // rows, so 24.
  struct Case {
    const char* name;
    std::vector<uint8_t> info;
    size_t dataSize;
    const char* why;
  } cases[] = {
      {"header 12", watchsim::InfoFor(4, 2, 24, 2, 0, 0, 12), 64, "header size 12"},
      {"bits 4", watchsim::InfoFor(4, 2, 4, 2, 0), 64, "bit count 4"},
      {"bits 0", watchsim::InfoFor(4, 2, 0, 2, 0), 64, "bit count 0"},
      {"rle", watchsim::InfoFor(4, 2, 8, 2, 0, 1), 64, "compression 1"},
      {"width 0", watchsim::InfoFor(0, 2, 24, 2, 0), 64, "size 0x2"},
      {"short rows", watchsim::InfoFor(5, 2, 24, 2, 0), 31, "data 31 < 32"},
      {"short top-down", watchsim::InfoFor(5, -3, 8, 2, 0), 23, "data 23 < 24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InfoRecord rec;
    // ParseInfo accepts each of these records, which shows that the refusal comes from
    // DecodePicture.
    ASSERT_TRUE(ParseInfo(c.info.data(), c.info.size(), rec));
    std::vector<uint8_t> data(c.dataSize, 0x55);
    Picture pic;
    pic.width = 9;
    std::string why;
    EXPECT_FALSE(DecodePicture(rec, data.data(), data.size(), pic, why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(pic.width, 9);
  }
  InfoRecord rec;
  std::vector<uint8_t> short103(103);
  // A record that is too short is refused earlier, by ParseInfo.
  EXPECT_FALSE(ParseInfo(short103.data(), short103.size(), rec));
}

TEST(WatchPicture, RowOrderAndPadding) {
  // 3 x 2 at 24 bits: rows of 9 bytes padded to 12; bottom-up.
  const auto info = watchsim::InfoFor(3, 2, 24, 2, 0);
  InfoRecord rec;
  ASSERT_TRUE(ParseInfo(info.data(), info.size(), rec));
  std::vector<uint8_t> data(24, 0);
  // Byte 0 is the blue of the first stored pixel. Byte 14 is 12 + 2, the red of the first pixel in
  // the second stored row. Stored bottom-up, that second row is the top one, so pixels[0] is red
  // and pixels[3], the start of the lower row, is blue.
  data[0] = 0x30;   // bottom-left blue
  data[14] = 0x40;  // top-left red (second stored row)
  Picture pic;
  std::string why;
  ASSERT_TRUE(DecodePicture(rec, data.data(), data.size(), pic, why)) << why;
  EXPECT_EQ(pic.pixels[0], 0xFF400000u);
  EXPECT_EQ(pic.pixels[3], 0xFF000030u);
  // The same bytes top-down.
  const auto down = watchsim::InfoFor(3, -2, 24, 2, 0);
  ASSERT_TRUE(ParseInfo(down.data(), down.size(), rec));
  ASSERT_TRUE(DecodePicture(rec, data.data(), data.size(), pic, why));
  // With a negative height the first stored row is the top one, so the blue pixel moves to index
  // 0.
  EXPECT_EQ(pic.pixels[0], 0xFF000030u);
}

// The process number in the folder name keeps test programs that run side by side out of each
// other's files.
class TraceDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("camtrace_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(TraceDir, LinesHavePrefixesAndTheFileIsPrivate) {
  const std::string file = (dir / "Camera_3.log").string();
  {
    // Earlier content, to show that a new trace replaces it and does not append.
    std::ofstream(file) << "old lines\r\n";
  }
  // For the lines kept in memory, 10 is the width in bytes and 3 the number of lines.
  GxTrace t(file, 10, 3);
  t.SetOptions(kDate | kTime);
  t.SetDirect(true);
  t.Put("接続解除完了しました");
  t.Printf("tab\there %u", 5u);
  for (int i = 0; i < 3; ++i) t.Put("line " + std::to_string(i));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The file already existed with the default rights of this process, so 0600 shows that the trace
  // does not keep the old rights.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all.find("old lines"), std::string::npos);
  // The tab is still a tab in the file; only the lines in memory show a dot for it.
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}[ \d]{3}:\d\d\.\d{3} tab\there 5\r\n)");
  EXPECT_TRUE(std::regex_search(all, line)) << all;
  // The file holds the text in CP932, whole.
  EXPECT_NE(all.find(korv::codec::TextToCp932("接続解除完了しました") + "\r\n"), std::string::npos);
  // The ring keeps the last three, cut to 10 bytes, control bytes as dots.
  const auto ring = t.Lines();
  ASSERT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring[0].substr(ring[0].size() - 12), "line 0    \r\n");
  GxTrace t2(file, 10, 3);
  t2.SetDirect(true);
  t2.Put("tab\tx");
  EXPECT_EQ(t2.Lines()[0].substr(t2.Lines()[0].size() - 12), "tab.x     \r\n");
}

TEST_F(TraceDir, ALinkInPlaceOfTheFileIsNotFollowed) {
  const fs::path target = dir / "target";
  { std::ofstream(target) << "keep"; }
  const fs::path link = dir / "Camera_1.log";
  fs::create_symlink(target, link);
  GxTrace t(link.string(), 100, 10);
  t.SetDirect(true);
  t.Put("x");
  // Both checks count: the trace reports an error, and the target still reads "keep", so nothing
  // was written through the link.
  EXPECT_NE(t.ErrorCode(), 0u);
  std::ifstream in(target);
  std::string s;
  in >> s;
  EXPECT_EQ(s, "keep");
}

TEST(TracePlace, RuntimeDirElseCache) {
  const char* old = getenv("XDG_RUNTIME_DIR");
  // Copied, because the pointer from getenv may not survive the setenv below. A variable that was
  // not set before stays unset at the end.
  const std::string keep = old ? old : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
  EXPECT_EQ(TracePath(4), "/run/user/77/Camera_4.log");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(TracePath(4), std::string(getenv("HOME")) + "/.cache/korvane/Camera_4.log");
  if (old) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}
