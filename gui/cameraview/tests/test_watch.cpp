// The watch client against the simulated image watch server on loopback.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "korv/camgx/watch.h"
#include "korv/codec.h"
#include "watchsim.h"

using namespace korv::camgx;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Polls f every 10 ms on the calling thread until it returns true or the limit runs out. The
// result is false only when f still fails after the limit, so callers wrap it in ASSERT_TRUE or
// EXPECT_TRUE.
template <class F>
bool WaitFor(F f, std::chrono::milliseconds limit = 30000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look: the condition may have come true during the final sleep, after the loop's last
  // check.
  return f();
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The trace file is in CP932, while the tests search it for literals of this source, so the text
// is converted first.
std::string FileText(const fs::path& p) {
  const auto b = Slurp(p);
  return korv::codec::TextFromCp932(std::string(b.begin(), b.end()));
}

// The events handed to each client write into this object, and the tests poll it. Clients are
// locals of the test bodies, so they are destroyed before TearDown removes the directory that
// holds their trace files.
struct Fixture : ::testing::Test {
  void SetUp() override {
    // Process id and test name together keep runs side by side out of each other's directory.
    dir = fs::temp_directory_path() / ("camwatch_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A BMP3 from ImageMagick and the RGB bytes ImageMagick reads back from it.
  void MakePicture(const std::string& args, std::vector<uint8_t>& bmp, std::vector<uint8_t>& rgb) {
    const fs::path file = dir / "pic.bmp";
    const std::string cmd = "convert " + args + " BMP3:" + file.string();
    // A fatal assertion leaves only this function: after a failure the caller goes on, with both
    // vectors as it passed them.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The rgb: format is bare bytes, three a pixel from the top row down, with no header and no
    // row padding, so it can be compared by plain index.
    const std::string back = "convert " + file.string() + " -depth 8 rgb:" + (dir / "pic.rgb").string();
    ASSERT_EQ(std::system(back.c_str()), 0);
    bmp = Slurp(file);
    rgb = Slurp(dir / "pic.rgb");
  }

  // Builds a client that is not yet started, so a test can still change its settings. The camera
  // number here only names the trace file; the one sent to the server is given to Start.
  std::unique_ptr<WatchClient> Client(uint16_t port, int camera = 3) {
    auto trace = std::make_unique<GxTrace>((dir / ("Camera_" + std::to_string(camera) + ".log")).string(), 100, 8000);
    trace->SetOptions(kDate | kTime);
    trace->SetDirect(true);
    WatchEvents ev;
    ev.notice = [this, camera](int, int n, uint32_t v) {
      // The trace as it stands when the client drops (a reconnection
      // starts the file anew).
      std::string before = n == kDisconnected ? Trace(camera) : std::string();
      // The file was read before the lock is taken, so a slow read does not hold up a test that
      // polls the counts.
      std::lock_guard<std::mutex> g(mu);
      notices.emplace_back(n, v);
      if (n == kDisconnected) traceAtDrop = before;
    };
    ev.picture = [this](int, const Picture& p, uint32_t) {
      std::lock_guard<std::mutex> g(mu);
      pictures.push_back(p);
    };
    ev.connectFailed = [this](int, const std::string& t) {
      std::lock_guard<std::mutex> g(mu);
      failures.push_back(t);
    };
    // The client takes over the socket and the trace; the fixture reaches the trace only through
    // its file.
    auto c = std::make_unique<WatchClient>(0, std::make_unique<GxSocket>(port), std::move(trace), ev);
    c->SetInterval(20);
    return c;
  }
  // Takes mu itself, and std::mutex is not recursive, so it must not be called with mu held. The
  // same goes for PictureCount.
  size_t Count(int notice) {
    std::lock_guard<std::mutex> g(mu);
    size_t n = 0;
    for (auto& [k, v] : notices) n += k == notice;
    return n;
  }
  size_t PictureCount() {
    std::lock_guard<std::mutex> g(mu);
    return pictures.size();
  }
  // The camera must be the one given to Client, or another file name is read.
  std::string Trace(int camera = 3) { return FileText(dir / ("Camera_" + std::to_string(camera) + ".log")); }

  fs::path dir;
  // The event callbacks hold this while they write the four fields below.
  std::mutex mu;
  std::vector<std::pair<int, uint32_t>> notices;
  std::vector<Picture> pictures;
  std::vector<std::string> failures;
  // Overwritten at each disconnection, so it tells about the latest one.
  std::string traceAtDrop;
};

}  // namespace

TEST_F(Fixture, PicturesFromImageMagickArriveAsItReadsThem) {
  // 161 pixels of 24 bits take 483 bytes, which BMP pads to 484, so the first case also covers row
  // padding. The second has a width that needs none.
  struct Case {
    const char* name;
    std::string args;
  } cases[] = {
      {"24 bits", "-size 161x121 gradient:red-blue -type truecolor"},
      {"8 bits grey", "-size 160x120 gradient:white-black -colorspace gray -type grayscale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bmp, rgb, info, pixels;
    MakePicture(c.args, bmp, rgb);
    ASSERT_TRUE(watchsim::SplitBmp(bmp, info, pixels));
    // The lambdas refer to info and pixels, which are declared earlier and so outlive the server.
    watchsim::Server server(watchsim::Serving([&] { return info; }, [&] { return pixels; }));
    {
      // The cases share the fixture. Without this, pictures.front() would be the first case's
      // picture in the second round.
      std::lock_guard<std::mutex> g(mu);
      pictures.clear();
    }
    auto client = Client(server.Port());
    client->Start("\\\\127.0.0.1", 3);
    // Two pictures, although only the first is compared: fetching has to go on after one.
    ASSERT_TRUE(WaitFor([&] { return PictureCount() >= 2; })) << Trace();
    // Declared after the client, so it is released before the client is destroyed; callbacks that
    // need mu are not locked out during the destruction.
    std::lock_guard<std::mutex> g(mu);
    const Picture& p = pictures.front();
    // For the first case 161 * 121 * 3 = 58443 bytes.
    ASSERT_EQ(size_t(p.width) * p.height * 3, rgb.size());
    for (size_t i = 0; i < p.pixels.size(); ++i) {
      // A pixel is 0xRRGGBB in the low 24 bits: the bytes 255, 0, 0 must arrive as 0xFF0000. The
      // top byte is not compared.
      const uint32_t px = p.pixels[i];
      ASSERT_EQ(rgb[3 * i], (px >> 16) & 0xFF) << i;
      ASSERT_EQ(rgb[3 * i + 1], (px >> 8) & 0xFF) << i;
      ASSERT_EQ(rgb[3 * i + 2], px & 0xFF) << i;
    }
  }
}

TEST_F(Fixture, MessagesOnTheWireAndTheGoodbye) {
  // Two 24-bit pixels take 6 bytes, padded to 8 a row, so two rows make the 16 bytes served.
  const auto info = watchsim::InfoFor(2, 2, 24, 2, 0);
  watchsim::Server server(watchsim::Serving([&] { return info; }, [] { return std::vector<uint8_t>(16); }));
  {
    // The block ends the client while the server still runs, so that the goodbye can be logged.
    auto client = Client(server.Port(), 258);
    client->Start("127.0.0.1", 258);
    ASSERT_TRUE(WaitFor([&] { return PictureCount() >= 1; })) << Trace(258);
    EXPECT_EQ(Count(kConnected), 1u);
    EXPECT_EQ(client->State(), 2);
  }
  // The server's thread notes the goodbye once it reads the close.
  ASSERT_TRUE(WaitFor([&] {
    // An entry with cls -1 stands for the close. Reading the log without this wait could miss it.
    const auto l = server.Log();
    return !l.empty() && l.back().cls == -1;
  }));
  const auto log = server.Log();
  // Entries 0 to 4 are indexed below, so a shorter log must stop the test here.
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[0].cls, 1);
  const std::string logon(log[0].payload.begin(), log[0].payload.end());
  EXPECT_EQ(logon.back(), '\0');
  // The name goes out with two leading backslashes, although Start was given the bare address.
  EXPECT_EQ(logon.rfind("\"\\\\", 0), 0u);
  EXPECT_NE(logon.find("\" \"WIN32\""), std::string::npos);
  EXPECT_EQ(log[1].cls, 2);
  EXPECT_EQ(log[1].code, 101);
  // Camera 258 is 0x0102, sent as four bytes with the lowest first: 2, 1, 0, 0. A number below 256
  // would not show the order of the two low bytes.
  EXPECT_EQ(log[1].payload, (std::vector<uint8_t>{2, 1, 0, 0}));
  EXPECT_EQ(log[2].code, 103);
  EXPECT_EQ(log[3].cls, 3);
  EXPECT_EQ(log[3].code, 202);
  EXPECT_EQ(log[4].code, 203);
  EXPECT_EQ(log.back().cls, -1);
  const std::string t = Trace(258);
  EXPECT_NE(t.find("画像取得スレッド開始。取得間隔は20ﾐﾘ秒です"), std::string::npos);
  EXPECT_NE(t.find("デストラクタ内です。これからDisConnectに入ります"), std::string::npos);
  EXPECT_NE(t.find("接続解除完了しました"), std::string::npos);
}

// Faults of the server: each closes, skips or keeps as it should, and the
// trace says why.
TEST_F(Fixture, ServerFaults) {
  // Four 24-bit pixels take 12 bytes a row, so two rows need 24; the short picture below has 23.
  const auto good = watchsim::InfoFor(4, 2, 24, 2, 0);
  struct Case {
    const char* name;
    std::function<watchsim::Reply(const watchsim::Received&)> reply;
    std::string trace;
    bool disconnects;
  } cases[] = {
      {"negative picture length",
       [&](const watchsim::Received& m) {
         watchsim::Reply r;
         if (m.code == kInfo) r.payload = good;
         if (m.code == kPicture) r.lengthField = -5;
         return r;
       },
       "ｻｰﾊﾞから画像を取得できませんでした(" + std::to_string(LibCode(557)) + ")", true},
      {"huge info length",
       [](const watchsim::Received& m) {
         // 2147483632, still positive as a signed 32-bit number, so a check for negative lengths
         // alone would not stop it.
         watchsim::Reply r;
         if (m.code == kInfo) r.lengthField = 0x7FFFFFF0;
         return r;
       },
       "サーバとの接続に失敗しました(" + std::to_string(LibCode(557)) + ")", true},
      {"info of 103 bytes",
       [](const watchsim::Received& m) {
         watchsim::Reply r;
         if (m.code == kInfo) r.payload.assign(103, 0);
         return r;
       },
       "画像ﾃﾞｰﾀの取得に失敗しました(" + std::to_string(kErrMemory) + ")", false},
      {"short picture",
       [&](const watchsim::Received& m) {
         watchsim::Reply r;
         if (m.code == kInfo) r.payload = good;
         if (m.code == kPicture) r.payload.assign(23, 1);
         return r;
       },
       "画像ﾃﾞｰﾀが不正なので表示しません(data 23 < 24)", false},
      {"compressed picture",
       [](const watchsim::Received& m) {
         watchsim::Reply r;
         // The last argument sets the compression that the trace reports. The 64 bytes sent are
         // more than 4 by 2 pixels of 8 bits need, so the refusal cannot come from the length.
         if (m.code == kInfo) r.payload = watchsim::InfoFor(4, 2, 8, 2, 0, 1);
         if (m.code == kPicture) r.payload.assign(64, 1);
         return r;
       },
       "画像ﾃﾞｰﾀが不正なので表示しません(compression 1)", false},
      {"status 3 on the picture",
       [&](const watchsim::Received& m) {
         watchsim::Reply r;
         if (m.code == kInfo) r.payload = good;
         // The server's status turns up unchanged in the trace, as the 3 in brackets.
         if (m.code == kPicture) r.status = 3;
         return r;
       },
       "ｻｰﾊﾞから画像を取得できませんでした(3)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(mu);
      notices.clear();
      pictures.clear();
    }
    watchsim::Server server([&](const watchsim::Received& m, int) { return c.reply(m); });
    auto client = Client(server.Port());
    // Set before Start. A reconnection would start the trace anew and could wipe the line looked
    // for; without one the line stays and the count of disconnections holds at one.
    client->reconnectAttempts = 0;
    client->Start("127.0.0.1", 3);
    ASSERT_TRUE(WaitFor([&] { return Trace().find(c.trace) != std::string::npos; })) << Trace();
    if (c.disconnects) {
      EXPECT_TRUE(WaitFor([&] { return Count(kDisconnected) == 1; }));
    } else {
      // The connection stays and the next cycles ask again.
      const size_t asked = server.Log().size();
      // More than two further messages must arrive, which shows that the client keeps asking after
      // the bad reply instead of waiting on it.
      EXPECT_TRUE(WaitFor([&] { return server.Log().size() > asked + 2; }));
      EXPECT_EQ(Count(kDisconnected), 0u);
      // Rejected data must not reach the picture event.
      EXPECT_EQ(PictureCount(), 0u);
    }
  }
}

TEST_F(Fixture, SelectionRefusedAndSilentServer) {
  watchsim::Server refusing([](const watchsim::Received& m, int) {
    watchsim::Reply r;
    if (m.code == kSelectCamera) r.status = 7;
    return r;
  });
  {
    auto client = Client(refusing.Port());
    client->Start("127.0.0.1", 3);
    ASSERT_TRUE(WaitFor([&] { return !failures.empty(); }));
    // The owner gets the library's text for the server's status, while the number itself goes to
    // the trace.
    EXPECT_EQ(failures[0], GxError::MessageFor(7));
    EXPECT_NE(Trace().find("監視ｶﾒﾗ番号の送信失敗(ﾏｼﾝ名 = 127.0.0.1)(ｴﾗｰｺｰﾄﾞ = 7)"), std::string::npos);
  }
  // The first client is gone by now. Its failure would otherwise satisfy the next wait at once and
  // be taken for the silent server's.
  failures.clear();
  // A server that never answers the logon: the 5-second limit.
  watchsim::Server silent([](const watchsim::Received&, int) {
    watchsim::Reply r;
    r.silent = true;
    return r;
  });
  // Taken before the client exists, so the measured time cannot fall short of the client's own
  // wait.
  const auto start = std::chrono::steady_clock::now();
  auto client = Client(silent.Port());
  client->Start("127.0.0.1", 3);
  ASSERT_TRUE(WaitFor([&] { return !failures.empty(); }, 30000ms));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 4900ms);
  EXPECT_EQ(failures[0], "通信中にタイムアウトエラーが発生しました。(127.0.0.1)");
}

TEST_F(Fixture, ADestroyedClientDoesNotWaitForAStalledReply) {
  const auto info = watchsim::InfoFor(2, 2, 24, 2, 0);
  watchsim::Server server([&](const watchsim::Received& m, int) {
    watchsim::Reply r;
    if (m.code == kInfo) r.payload = info;
    if (m.code == kPicture) r.silent = true;
    return r;
  });
  auto client = Client(server.Port());
  client->Start("127.0.0.1", 3);
  // The fifth message is the picture request, by the order checked in
  // MessagesOnTheWireAndTheGoodbye, so the client is now waiting for a reply that does not come.
  ASSERT_TRUE(WaitFor([&] { return server.Log().size() >= 5; }));
  const auto start = std::chrono::steady_clock::now();
  client.reset();
  // Well below the time-outs of five and six seconds seen in the other tests: the destructor has
  // to break the wait, not sit it out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(Fixture, AlertInEveryCycle) {
  // The 0x40 in the information is the value that each alert notice must carry.
  const auto info = watchsim::InfoFor(2, 2, 24, 2, 0x40);
  watchsim::Server server(watchsim::Serving([&] { return info; }, [] { return std::vector<uint8_t>(16); }));
  auto client = Client(server.Port());
  client->Start("127.0.0.1", 3);
  // Three alerts from unchanging information show that the notice is repeated, not sent only on a
  // change.
  ASSERT_TRUE(WaitFor([&] { return Count(kAlert) >= 3; }));
  std::lock_guard<std::mutex> g(mu);
  for (auto& [n, v] : notices)
    if (n == kAlert) EXPECT_EQ(v, 0x40u);
}

TEST_F(Fixture, ReconnectsAfterADropAndGivesUpWhenTheServerIsGone) {
  const auto info = watchsim::InfoFor(2, 2, 24, 2, 0);
  watchsim::Server server(watchsim::Serving([&] { return info; }, [] { return std::vector<uint8_t>(16); }));
  auto client = Client(server.Port());
  client->Start("127.0.0.1", 3);
  ASSERT_TRUE(WaitFor([&] { return PictureCount() >= 1; }));
  // Cuts the open connections, but the server goes on accepting, so the reconnection can succeed.
  server.DropAll();
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return Trace().find("再接続に成功しました") != std::string::npos; }, 20000ms)) << Trace();
  // The first attempt follows the five-second pause.
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, 4900ms);
  const std::string t = Trace();
  // The file starts anew with the reconnection line.
  EXPECT_NE(t.find("再接続を試みます。間隔:5秒, 回数:5回"), std::string::npos);
  // First and last position agree when the line occurs once; they also agree, both npos, when it
  // does not occur at all.
  EXPECT_EQ(t.find("画像取得スレッド開始"), t.rfind("画像取得スレッド開始"));
  EXPECT_EQ(t.find("デストラクタ"), std::string::npos);
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(Count(kDisconnected), 1u);
  EXPECT_EQ(Count(kConnected), 2u);
  // Fetching goes on in state 1: no second start request.
  const size_t before = PictureCount();
  EXPECT_TRUE(WaitFor([&] { return PictureCount() > before; }));
  // After the first connection the state is 2, as MessagesOnTheWireAndTheGoodbye checks; after a
  // reconnection it stays 1.
  EXPECT_EQ(client->State(), 1);
  // Gone for good: five pauses and five refused tries of five seconds each.
  server.StopAccepting();
  server.DropAll();
  // Five pauses and five tries of five seconds come to 50 seconds, so the limit of 90 leaves room.
  ASSERT_TRUE(WaitFor([&] { return Trace().find("再接続に失敗しました") != std::string::npos; }, 90000ms)) << Trace();
}

// A server that stalls in the middle of a reply: the read gives up with the
// library's time-out after six seconds without progress, the client
// disconnects and reconnects, and the new connection is served.
TEST_F(Fixture, AStalledReplyIsGivenUpAndTheClientReconnects) {
  const auto info = watchsim::InfoFor(2, 2, 24, 2, 0);
  struct Case {
    const char* name;
    int32_t code;
    std::string trace;
  } cases[] = {
      {"picture header, then nothing", kPicture,
       "ｻｰﾊﾞから画像を取得できませんでした(" + std::to_string(kErrTimeout) + ")"},
      {"information header, then nothing", kInfo,
       "サーバとの接続に失敗しました(" + std::to_string(kErrTimeout) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(mu);
      notices.clear();
      pictures.clear();
    }
    // Written on the server's side and read by the test while both run, hence atomic. It is
    // declared before the server, whose lambda refers to it.
    std::atomic<bool> stalled{false};
    watchsim::Server server([&](const watchsim::Received& m, int connection) {
      watchsim::Reply r;
      if (m.code == kInfo) r.payload = info;
      if (m.code == kPicture) r.payload.assign(16, 1);
      // Only the first connection stalls; the one after the reconnection gets full answers, so
      // pictures can arrive.
      if (m.code == c.code && connection == 0) {
        r.stallAfterHeader = true;
        stalled = true;
      }
      return r;
    });
    auto client = Client(server.Port());
    client->Start("127.0.0.1", 3);
    ASSERT_TRUE(WaitFor([&] { return stalled.load(); }));
    // The poll may notice the stall some 10 ms late, which is why the lower bound below is 5900 ms
    // and not the full six seconds.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return Count(kDisconnected) == 1; }, 20000ms)) << Trace();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 5900ms);
    EXPECT_LT(took, 15000ms);
    {
      std::lock_guard<std::mutex> g(mu);
      // Looks in the copy taken at the drop, since the live file may already have been started
      // anew.
      EXPECT_NE(traceAtDrop.find(c.trace), std::string::npos) << traceAtDrop;
    }
    // The failure line is in the file the reconnection starts anew; the
    // owner saw the disconnection, and the next connection serves pictures.
    ASSERT_TRUE(WaitFor([&] { return server.Connections() == 2 && PictureCount() >= 1; }, 20000ms)) << Trace();
    EXPECT_NE(Trace().find("再接続に成功しました"), std::string::npos) << Trace();
  }
}

// The same stall in answer to the camera selection ends the first
// connection with the time-out text.
TEST_F(Fixture, AStalledSelectionFailsTheConnection) {
  watchsim::Server server([](const watchsim::Received& m, int) {
    watchsim::Reply r;
    if (m.code == kSelectCamera) {
      r.stallAfterHeader = true;
      // The header announces four bytes that never follow, so the client has something to wait
      // for.
      r.lengthField = 4;
    }
    return r;
  });
  const auto start = std::chrono::steady_clock::now();
  auto client = Client(server.Port());
  client->Start("127.0.0.1", 3);
  ASSERT_TRUE(WaitFor([&] { return !failures.empty(); }, 20000ms));
  const auto took = std::chrono::steady_clock::now() - start;
  // This is the six-second limit of a reply that stalls midway, not the five seconds of an
  // unanswered logon.
  EXPECT_GE(took, 5900ms);
  // The text is the library's own for the time-out code, unlike the silent logon, whose text names
  // the host.
  EXPECT_EQ(failures[0], GxError::MessageFor(kErrTimeout));
  EXPECT_NE(Trace().find("監視ｶﾒﾗ番号の送信失敗(ﾏｼﾝ名 = 127.0.0.1)(ｴﾗｰｺｰﾄﾞ = " + std::to_string(kErrTimeout) + ")"),
            std::string::npos)
      << Trace();
}

TEST_F(Fixture, ServesOverIpv6) {
  const auto info = watchsim::InfoFor(2, 2, 24, 2, 0);
  // The final true makes the server listen on IPv6, to match the ::1 given to Start.
  watchsim::Server server(watchsim::Serving([&] { return info; }, [] { return std::vector<uint8_t>(16); }), true);
  auto client = Client(server.Port());
  client->Start("::1", 3);
  ASSERT_TRUE(WaitFor([&] { return PictureCount() >= 1; })) << Trace();
}

namespace {

// What the viewer shows for a camera at host: the client's failed connection.
std::string ConnectFailure(Fixture& f, const std::string& host) {
  auto client = f.Client(1);
  client->Start(host, 3);
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(f.mu);
    return !f.failures.empty();
  }, 60000ms));
  // Destroyed before mu is taken below: a callback during the destruction may need the lock.
  client.reset();
  std::lock_guard<std::mutex> g(f.mu);
  return f.failures.empty() ? std::string() : f.failures[0];
}

// The text names a name that could not be resolved, and the host.
void SaysTheNameDoesNotResolve(const std::string& text, const std::string& host) {
  // rfind from position 0 equal to 0 means that the text starts with this prefix; whatever EAI_
  // name follows is accepted.
  EXPECT_EQ(text.rfind("名前解決エラー EAI_", 0), 0u) << text;
  EXPECT_NE(text.find("ホスト名"), std::string::npos) << text;
  EXPECT_NE(text.find("(" + host + ")"), std::string::npos) << text;
  EXPECT_EQ(text.find("LZERROR"), std::string::npos) << text;
}

}  // namespace

// A host that does not resolve, whatever the machine's resolver answers
// (no such name, or no answer at all): the text is about names.
TEST_F(Fixture, AHostThatDoesNotResolveIsNamedAsSuch) {
  // The top-level domain .invalid is reserved and never resolves, so no real host can answer.
  SaysTheNameDoesNotResolve(ConnectFailure(*this, "cam.nosuch.invalid"), "cam.nosuch.invalid");
}

// Inside a mount namespace whose /etc/resolv.conf is empty and a network
// namespace of its own (no resolver to ask, as in an outage): the same.
TEST_F(Fixture, WithoutAResolverTheNameIsNamedAsUnresolved) {
  if (::geteuid() != 0) GTEST_SKIP() << "namespaces need root";
  const fs::path empty = dir / "resolv.conf";
  // A bind mount needs an existing file as its source.
  std::ofstream(empty).close();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // The namespaces are changed in a child, so the test process and the tests after it keep theirs.
  // The child sends its text back through the pipe.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    // Sent as it stands if one of the calls below fails, so the parent can tell a failed setup
    // from a wrong error text.
    std::string text = "no namespace";
    // The mounts are made private first, recursively, so that the bind over /etc/resolv.conf does
    // not spread to the machine's own mount namespace.
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(empty.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0) {
      GxSocket socket(1);
      text = socket.Connect("cam.nosuch.invalid", 3000) ? std::string("connected")
                                                         : socket.GetErrorMessage();
    }
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  // Reads until end of file, which comes only because the parent has closed its own copy of the
  // write end. Reading before waitpid also keeps a child from blocking on a full pipe.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_NE(text, "no namespace");
  EXPECT_EQ(text.rfind("名前解決エラー EAI_", 0), 0u) << text;
  EXPECT_NE(text.find("ホスト名"), std::string::npos) << text;
  // With the socket used directly, the brackets hold the function's name, where the client's text
  // has the host.
  EXPECT_NE(text.find("(GxSocket::Connect)"), std::string::npos) << text;
  EXPECT_EQ(text.find("LZERROR"), std::string::npos) << text;
}
