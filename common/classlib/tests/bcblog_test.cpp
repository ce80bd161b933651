#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "bcblog.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "logcore.h"

namespace {

class BcbLogTest : public korv::test::KorvTest {};

TEST_F(BcbLogTest, ThreadPrefixAndPlainLines) {
  TKorvBCBLog plain("System", "bcbplain.log", false);
  TKorvBCBLog tagged("System", "bcbtagged.log", true);
  EXPECT_EQ(plain.LineFor("abc"), "abc");
  EXPECT_EQ(tagged.LineFor("abc"), "[" + std::to_string(::syscall(SYS_gettid)) + "] abc");
  plain.Put("abc");
  plain.PutFormat("n=%d s=%s", 7, "日本");
  const std::string text = korv::codec::TextFromCp932(
      korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "bcbplain.log")));
  EXPECT_NE(text.find("] abc\r\n"), std::string::npos);
  EXPECT_NE(text.find("] n=7 s=日本\r\n"), std::string::npos);
}

TEST_F(BcbLogTest, LongFormatIsCutNotOverrun) {
  TKorvBCBLog log("System", "bcblong.log", false);
  const std::string big(10000, 'x');
  log.PutFormat("%s", big.c_str());
  const std::string text =
      korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "bcblong.log"));
  EXPECT_NE(text.find(std::string(4095, 'x') + "\r\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(4096, 'x')), std::string::npos);
}

TEST_F(BcbLogTest, ThreadsWriteWholeLines) {
  TKorvBCBLog log("System", "bcbthreads.log", true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log.PutFormat("thread%d line%03d %s", t, i, std::string(200, 'a' + t).c_str());
    });
  for (auto& t : threads) t.join();
  std::istringstream in(korv::test::ReadFileBytes(korv::logcore::LogFilePath("System", "bcbthreads.log")));
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    const auto pos = line.find("thread");
    ASSERT_NE(pos, std::string::npos) << line;
    const char c = static_cast<char>('a' + (line[pos + 6] - '0'));
    EXPECT_EQ(line.substr(line.size() - 202), " " + std::string(200, c) + "\r") << line;
  }
  EXPECT_EQ(lines, 800);
}

TEST_F(BcbLogTest, FailedOpenWritesNothing) {
  TKorvBCBLog log("", "", false);  // an empty log name cannot be opened
  EXPECT_FALSE(log.IsOpen());
  log.Put("lost");
}

}  // namespace
