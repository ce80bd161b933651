// The viewer channel with real local-socket clients.
#include <gtest/gtest.h>

#include <string>

#include "korv/test/fixture.h"
#include "korvpowermon/viewer.h"
#include "localsock.h"

namespace {

using korv::powermon::StatusViewerServer;
using korv::test::WaitFor;

struct Viewer {
  KorvLSock* s = nullptr;
  Viewer() {
    int code = 0;
    s = Korv_LSock_Create(1, &code);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(Korv_LSock_Connect(s, korv::powermon::kViewerServerName), 0);
  }
  ~Viewer() { Close(); }
  void Close() {
    if (s) Korv_LSock_Close(s);
    s = nullptr;
  }
  // The next message within ms ("" when none, "<gone>" when closed).
  std::string Next(uint32_t ms) {
    char buf[64];
    uint32_t n = 0;
    const int r = Korv_LSock_RecvTimed(s, buf, sizeof buf, &n, ms);
    if (r == 2000) return "<gone>";
    return r == 0 ? std::string(buf, n) : std::string();
  }
};

class ViewerChannel : public korv::test::KorvTest {};

TEST_F(ViewerChannel, UpdatesReachEveryViewerAndGoneViewersAreDropped) {
  StatusViewerServer srv;
  ASSERT_TRUE(srv.Create());
  ASSERT_TRUE(srv.Listen());
  ASSERT_TRUE(srv.StartAccept());
  EXPECT_TRUE(srv.NotifyViewerUpdate(1, 1));  // nobody listens: dropped
  Viewer a, b;
  ASSERT_TRUE(WaitFor([&] { return srv.ViewerCount() == 2; }, std::chrono::seconds(30)));
  ASSERT_TRUE(srv.NotifyViewerUpdate(12, 3));
  const std::string want("\x00\x00\x00\x00\x0c\x00\x03\x00", 8);
  EXPECT_EQ(a.Next(2000), want);
  EXPECT_EQ(b.Next(2000), want);
  b.Close();
  EXPECT_TRUE(srv.NotifyViewerUpdate(300, 2));
  EXPECT_TRUE(srv.NotifyViewerUpdate(300, 2));
  EXPECT_EQ(srv.ViewerCount(), 1u);
  EXPECT_EQ(a.Next(2000), std::string("\x00\x00\x00\x00\x2c\x01\x02\x00", 8));
  EXPECT_EQ(a.Next(2000).size(), 8u);
  // The stop closes the remaining viewer's connection.
  srv.Stop();
  EXPECT_EQ(a.Next(2000), "<gone>");
  EXPECT_EQ(korv::powermon::ViewerUpdate(70000, 1)[4], 70000 & 0xFF);
}

TEST_F(ViewerChannel, ASecondServerCannotTakeTheName) {
  StatusViewerServer one, two;
  ASSERT_TRUE(one.Create());
  ASSERT_TRUE(one.Listen());
  ASSERT_TRUE(two.Create());
  EXPECT_FALSE(two.Listen());
  EXPECT_EQ(two.LastError(), 1012);
}

}  // namespace
