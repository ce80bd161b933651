#include "korvcmd/message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "korv/codec.h"
#include "korv/test/fixture.h"

using namespace korvcmd;

namespace {
// Bytes of a UTF-8 text converted by the system's iconv program.
std::string IconvTo(const std::string& utf8, const char* to, const std::filesystem::path& dir) {
  korv::test::WriteFileBytes(dir / "in.txt", utf8);
  const std::string cmd = "iconv -f UTF-8 -t " + std::string(to) + " '" + (dir / "in.txt").string() + "' > '" +
                          (dir / "out.txt").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return korv::test::ReadFileBytes(dir / "out.txt");
}
Time At(int y, int mo, int d, int h, int mi, int s, int ms) {
  std::tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&tm)) + std::chrono::milliseconds(ms);
}
}  // namespace

TEST(CloudPaths, ReservedNames) {
  struct Case { const char* path; bool reserved; };
  const Case cases[] = {{"CON", true}, {"con.txt", true}, {"D:\\x\\Com3.log", true}, {"LPT9", true},
                        {"COM+5", true}, {"COM05", true}, {"CLOCK$", true}, {"COM0", false}, {"COM10", false},
                        {"CONSOLE", false}, {"nul.tar.gz", false}, {"/var/log/x.log", false}};
  for (const Case& c : cases) EXPECT_EQ(isReservedName(c.path), c.reserved) << c.path;
  EXPECT_TRUE(IsPathContainReservedName("D:\\logs\\aux\\x.log"));
  EXPECT_TRUE(IsPathContainReservedName("/srv/logs/con/x"));
  EXPECT_FALSE(IsPathContainReservedName("D:\\auxiliary\\x.log"));
}

TEST(CloudPaths, PathToAndFileErrors) {
  SetAppRootPathForTest("/opt/k/V3/bin");
  EXPECT_EQ(PathTo(RoomConfFileName), "/opt/k/V3/etc/room.conf");
  auto [text, err] = GetMessageFile("/nonexistent/msg.txt", EncodingUTF8);
  ASSERT_TRUE(err);
  EXPECT_EQ(PathErrString(Error::Wrap("resolving message", *err)), "not found file: /nonexistent/msg.txt");
  EXPECT_EQ(PathErrString(Error::File("open", "/x", EACCES)), "permission denied: /x");
  EXPECT_EQ(PathErrString(Error::File("open", "/x", EEXIST)), "already exists: /x");
  EXPECT_EQ(PathErrString(Error::Plain("Auth section not found")), "Auth section not found");
  EXPECT_EQ(MessageEncoding("x", 7).second->text, "from encoding invalid");
}

TEST(CloudMessages, EncodingsFromRealConverters) {
  korv::test::TempInstallation t(false);
  const std::string jp = "障害発生 ①サーバ～ ソ";
  struct Case { const char* iconvName; int enc; };
  for (const Case& c : {Case{"CP932", EncodingSJIS}, Case{"EUC-JP", EncodingEUCJP}}) {
    const std::string bytes = IconvTo(jp == "" ? "" : (c.enc == EncodingEUCJP ? "障害発生 サーバ ソ" : jp), c.iconvName, t.Base());
    korv::test::WriteFileBytes(t.Base() / "m.txt", bytes);
    auto [text, err] = GetMessageFile((t.Base() / "m.txt").string(), c.enc);
    ASSERT_FALSE(err);
    EXPECT_EQ(text, c.enc == EncodingEUCJP ? "障害発生 サーバ ソ" : jp) << c.iconvName;
  }
  // An invalid Shift-JIS pair reads as U+FFFD there (never the mark of a
  // CP932 medium), and no error.
  auto [bad, err] = MessageEncoding(std::string("A\x81\x20" "B\xFF"), EncodingSJIS);
  EXPECT_FALSE(err);
  EXPECT_EQ(bad, "A\uFFFD B\uFFFD");
  // Without -fenc a file is read as UTF-8 when it is (with or without its
  // byte-order mark), else as CP932.
  struct Auto {
    std::string bytes, text;
  } autos[] = {
      {jp, jp},
      {"\xEF\xBB\xBF" + jp, jp},
      {korv::codec::TextToCp932(jp), jp},
      {"café 5 € 😀", "café 5 € 😀"},
      {"plain", "plain"},
  };
  for (const Auto& a : autos) {
    korv::test::WriteFileBytes(t.Base() / "auto.txt", a.bytes);
    auto [text, aerr] = GetMessageFile((t.Base() / "auto.txt").string(), EncodingAuto);
    ASSERT_FALSE(aerr);
    EXPECT_EQ(text, a.text);
  }
  // UTF-8 with a byte-order mark (the stored form of a file envresolve
  // wrote) reads without it; bytes that are no UTF-8 as U+FFFD.
  EXPECT_EQ(MessageEncoding("\xEF\xBB\xBFhi", EncodingUTF8).first, "hi");
  EXPECT_EQ(MessageEncoding("h\xFFi", EncodingUTF8).first, "h\uFFFDi");
}

TEST(CloudMessages, StdinReaderEndsOnCancel) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Cancel ctx;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Trigger();
  });
  auto [text, err] = GetMessageFromReader(ctx, p[0]);
  t.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "context canceled");
  Cancel ctx2;
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  close(p[1]);
  EXPECT_EQ(GetMessageFromReader(ctx2, p[0]).first, "abc");
  close(p[0]);
}

TEST(CloudVariables, BracesAndDates) {
  setenv("TZ", "UTC0", 1);
  tzset();
  const Time t = At(2024, 3, 5, 7, 8, 9, 123);
  const std::map<std::string, std::string> vars = {{"ID", "A1"}};
  struct Case { const char* in; const char* out; };
  const Case cases[] = {{"{%y/%m/%d %H:%M:%S}", "2024/03/05 07:08:09"}, {"{%b %d}", "Mar 05"}, {"{%s}", "123"},
                        {"{at %H}", "at 07"}, {"{ID}", "A1"}, {"{Id}", "{Id}"}, {"{}", "{}"},
                        {"{a{ID}c}", "{aA1c}"}, {"%y", "%y"}, {"x{ID}{ID}y", "xA1A1y"}, {"{{ID}}", "{A1}"}};
  for (const Case& c : cases) EXPECT_EQ(ConvertVariable(c.in, vars, t), c.out) << c.in;
  // A value is not expanded again.
  EXPECT_EQ(ConvertVariable("{ID}", {{"ID", "{%y}"}}, t), "{%y}");
}

TEST(CloudVariables, EnvironmentAndWithheldNames) {
  setenv("KV_A", "x", 1);
  setenv("KV_EMPTY", "", 1);
  setenv("KV_LOOP", "%KV_A%", 1);
  setenv("DB_PASSWORD", "hunter2", 1);
  setenv("https_proxy", "http://u:p@127.0.0.1:1", 1);
  setenv("KvToken", "t0k", 1);
  unsetenv("KV_NO_SUCH");
  struct Case { const char* in; const char* out; };
  const Case cases[] = {{"%KV_A%", "x"}, {"%KV_NO_SUCH%", "%KV_NO_SUCH%"}, {"100%", "100%"},
                        {"%KV_A%B%", "xB%"}, {"[%KV_EMPTY%]", "[]"}, {"%%KV_A%", "%x"},
                        {"%KV_LOOP%", "%KV_A%"}, {"%kv_a%", "%kv_a%"},
                        {"%DB_PASSWORD%", "%DB_PASSWORD%"}, {"%https_proxy%", "%https_proxy%"},
                        {"%KvToken%", "%KvToken%"}};
  for (const Case& c : cases) EXPECT_EQ(ConvertEnvironment(c.in), c.out) << c.in;
}
