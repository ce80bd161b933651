// The worker frame in-process: workers in threads answer whole blocks on
// the real request pipe, once each; the file helpers refuse links.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "linedaemon/state.h"
#include "linedaemon/agent.h"
#include "linedaemon/workers.h"
#include "logcore.h"

namespace korv::linedaemon {
namespace {

namespace fs = std::filesystem;

class WorkerTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ResetDm();
    Dm().instPath = Install().string();
    Dm().iniPath = (Install() / "service/Korvsreg.ini").string();
    Dm().dm_no = 7;
    fs::create_directories(Install() / "service/Temp");
  }
};

// Each worker sleeps a little so that many run at once, then answers with
// a block whose every text byte carries its number.
int EchoWorker(MrbPtr m) {
  usleep(static_cast<useconds_t>((m->mrb_nsseq % 7) * 1000));
  m->mrb_rcode = 0;
  m->mrb_result = m->mrb_nsseq;
  std::memset(korv::test::FieldBytes(m->mrb_text.text), 'A' + m->mrb_nsseq % 26, sizeof m->mrb_text.text);
  WriteWorkerResult(*m, "EchoWorker");
  return 0;
}

TEST_F(WorkerTest, ThreadWorkersAnswerWholeBlocksOnceEach) {
  const char* step = nullptr;
  const std::string name = "korvane_worker_test_" + std::to_string(getpid());
  const int server = KORCreatePipe(name.c_str(), KORV_MRB_SIZE, 0, &step);
  ASSERT_GE(server, 0) << (step ? step : "");
  Dm().dm_portno = 0;  // no line: every worker in a thread of its own
  constexpr int kCount = 200;
  // The client's open waits for the server's accept (in its select).
  std::atomic<int> client{-1};
  std::thread starter([&] {
    const int c = KOROpenPipe(name.c_str(), KORV_MRB_SIZE, 0, nullptr);
    if (c < 0) return;
    Dm().dm_mifd = c;
    client = c;
    for (int i = 0; i < kCount; ++i) {
      std::memset(&Dm().dm_mrb, 0, sizeof Dm().dm_mrb);
      Dm().dm_mrb.mrb_type = KORV_MRB_MAIL;
      Dm().dm_mrb.mrb_nsseq = i;
      StartWorker("test", "EchoWorker", EchoWorker, true);
    }
  });
  std::set<int> seen;
  for (int i = 0; i < kCount; ++i) {
    KorvMrb m{};
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(server, &set);
    timeval tv{30, 0};
    ASSERT_EQ(KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv), 1);
    ASSERT_EQ(KOR_SIM_READ(server, &m, KORV_MRB_SIZE), KORV_MRB_SIZE);
    EXPECT_EQ(m.mrb_type, KORV_MRB_MAIL);
    EXPECT_EQ(m.mrb_result, m.mrb_nsseq);
    const char want = static_cast<char>('A' + m.mrb_nsseq % 26);
    for (char c : std::string_view(korv::test::FieldBytes(m.mrb_text.text), sizeof m.mrb_text.text)) ASSERT_EQ(c, want) << "block " << m.mrb_nsseq << " interleaved";
    EXPECT_TRUE(seen.insert(m.mrb_nsseq).second) << "answered twice: " << m.mrb_nsseq;
  }
  starter.join();
  EXPECT_EQ(seen.size(), static_cast<size_t>(kCount));
  ASSERT_GE(client.load(), 0);
  KORClosePipe(client);
  KORClosePipe(server);
}

TEST_F(WorkerTest, InlineWithALineRunsOnTheCallingThread) {
  Dm().dm_portno = 3;
  static std::thread::id ran;
  Dm().dm_mrb.mrb_nsseq = 42;
  StartWorker("test", "inline", [](MrbPtr m) {
    ran = std::this_thread::get_id();
    EXPECT_EQ(m->mrb_nsseq, 42);
    return 0;
  }, true);
  EXPECT_EQ(ran, std::this_thread::get_id());
}

TEST_F(WorkerTest, FileHelpers) {
  const fs::path dir = Install() / "files";
  fs::create_directories(dir);
  {
    FILE* f = fopen((dir / "a.txt").c_str(), "wb");
    fputs("one\r\ntwo\nthree", f);
    fclose(f);
  }
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadTextLines((dir / "a.txt").string(), lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));

  fs::create_symlink(dir / "a.txt", dir / "link.txt");
  errno = 0;
  EXPECT_EQ(OpenNoFollow((dir / "link.txt").string()), nullptr);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(OpenNoFollow(dir.string()), nullptr);  // a folder is no file
  EXPECT_FALSE(ReadTextLines((dir / "missing.txt").string(), lines));

  EXPECT_EQ(SplitPlus("a+b++c+"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitPlus("").empty());

  const std::string tmp = MakeTempFile("EMP");
  ASSERT_FALSE(tmp.empty());
  EXPECT_EQ(fs::path(tmp).parent_path(), Install() / "service/Temp");
  EXPECT_EQ(fs::status(tmp).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(WorkerTest, FilesReceivedFromAnAgent) {
  const fs::path dir = Install() / "InBox";
  fs::create_directories(dir);
  auto put = [&](const char* name, const std::string& text) {
    FILE* f = fopen((dir / name).c_str(), "wb");
    fputs(text.c_str(), f);
    fclose(f);
    return (dir / name).string();
  };
  auto logText = [](const char* file) {
    std::string t;
    if (FILE* f = fopen(korv::logcore::LogFilePath("System", file).c_str(), "rb")) {
      char b[4096];
      size_t n;
      while ((n = fread(b, 1, sizeof b, f)) > 0) t.append(b, n);
      fclose(f);
    }
    return t;
  };
  // Keep-alive: deleted and counted.
  const std::string keep = put("a.dat", "_$Keep~Alive~Check~Data\r\nrest\r\n");
  EXPECT_EQ(belagent_recv_file(keep, 0), 0);
  EXPECT_FALSE(fs::exists(keep));
  EXPECT_NE(logText("keepalivem.log").find(korv::codec::TextToCp932("キープアライブ")), std::string::npos);
  // The same text with a trailing blank is a mail.
  const std::string mail = put("b.dat", "_$Keep~Alive~Check~Data \r\nrest\r\n");
  EXPECT_EQ(belagent_recv_file(mail, 0), 0);
  EXPECT_TRUE(fs::exists(dir / "b.txt"));
  // No password seen: deleted as an illegal message.
  const std::string bad = put("c.dat", "x\n");
  EXPECT_EQ(belagent_recv_file(bad, 2), 0);
  EXPECT_FALSE(fs::exists(bad));
  EXPECT_NE(logText("errorfilem.log").find(korv::codec::TextToCp932("不正なメッセージ")), std::string::npos);
  // No extension: left alone, the status comes back.
  const std::string plain = put("noext", "x\n");
  EXPECT_EQ(belagent_recv_file(plain, 1), 1);
  EXPECT_TRUE(fs::exists(plain));
}

}  // namespace
}  // namespace korv::linedaemon
