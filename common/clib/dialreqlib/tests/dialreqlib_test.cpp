// A request sent over a connection made ahead of it, against a stand-in for
// the notification service's request pipe (records answered with receipts).
#include "dialreqlib.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "kobjlib.h"
#include "korv/pipe.h"
#include "korv/test/fixture.h"
#include "korvrecords/nrb.h"

namespace {

using namespace std::chrono_literals;

class DialReqAheadTest : public korv::test::KorvTest {
 protected:
  static std::unique_ptr<korv::PipeServer> Serve() {
    auto s = korv::PipeServer::Create(KORV_NRB_PIPE_NAME, KORV_NRB_SIZE);
    if (s) s->SetSendsReceipts(true);
    return s;
  }
  // Reads one record over conn and answers with a receipt; the net number it
  // carried, -1 when none came.
  static int32_t Take(korv::PipeConnection& conn) {
    auto nrb = std::make_unique<KorvNrb>();
    size_t got = 0;
    if (conn.Recv(nrb.get(), sizeof *nrb, &got, 10000) != korv::PipeStatus::Ok || got != sizeof *nrb) return -1;
    KorvReqReceipt r{};
    std::memcpy(r.magic, KORV_REQ_RECEIPT_MAGIC, 4);
    r.nstkid = nrb->nrb_nstkid;
    if (conn.Send(&r, sizeof r, 5000) != korv::PipeStatus::Ok) return -1;
    return nrb->nrb_netid;
  }
  // Connects ahead while the server takes the connection; the server's side of it.
  static std::unique_ptr<korv::PipeConnection> ConnectAhead(korv::PipeServer& server) {
    std::unique_ptr<korv::PipeConnection> early;
    std::thread accept([&] { early = server.Accept(10000); });
    const int connected = KorvDialReqConnectAhead();
    accept.join();
    return connected == 1 ? std::move(early) : nullptr;
  }
  static int Request(int32_t net) {
    KorvRequestPair pairs[] = {{"NodeName", 0, "host1"}};
    return KorvDialReqNet(net, 1, pairs);
  }
};

TEST_F(DialReqAheadTest, TheRecordGoesOverTheConnectionMadeAhead) {
  auto server = Serve();
  ASSERT_TRUE(server);
  std::atomic<int32_t> carried{-2};
  std::atomic<bool> second{false};
  std::thread service([&] {
    auto conn = server->Accept(10000);
    if (!conn) return;
    carried = Take(*conn);
    conn.reset();
    second = server->Accept(300) != nullptr;
  });
  EXPECT_EQ(KorvDialReqConnectAhead(), 1);
  EXPECT_EQ(Request(7), 1);
  service.join();
  EXPECT_EQ(carried.load(), 7);
  EXPECT_FALSE(second.load()) << "the request connected a second time";
}

// The service went away after the early connection (a restart): the request
// connects to the new one; nothing is lost and nothing fails.
TEST_F(DialReqAheadTest, AnEarlyConnectionTheServiceClosedIsNotUsed) {
  auto first = Serve();
  ASSERT_TRUE(first);
  std::unique_ptr<korv::PipeConnection> early = ConnectAhead(*first);
  ASSERT_TRUE(early);
  early.reset();
  first.reset();
  auto again = Serve();
  ASSERT_TRUE(again);
  std::atomic<int32_t> carried{-2};
  std::thread service([&] {
    if (auto conn = again->Accept(10000)) carried = Take(*conn);
  });
  EXPECT_EQ(Request(8), 1);
  service.join();
  EXPECT_EQ(carried.load(), 8);
}

// The service drops a requester that sends nothing for 10 s; an early
// connection that old may be dropped just as the record goes out, so past
// half that time the request connects anew (and the old one is closed).
TEST_F(DialReqAheadTest, AnEarlyConnectionPastItsTimeIsReplaced) {
  auto server = Serve();
  ASSERT_TRUE(server);
  std::unique_ptr<korv::PipeConnection> early = ConnectAhead(*server);
  ASSERT_TRUE(early);
  std::this_thread::sleep_for(5500ms);
  std::atomic<int32_t> carried{-2};
  std::thread service([&] {
    // A one-client server takes the next only once the first is closed.
    early.reset();
    if (auto conn = server->Accept(10000)) carried = Take(*conn);
  });
  EXPECT_EQ(Request(9), 1);
  service.join();
  EXPECT_EQ(carried.load(), 9);
}

TEST_F(DialReqAheadTest, WithoutAServiceConnectingAheadFailsAtOnce) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KorvDialReqConnectAhead(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_EQ(Request(1), 0);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORV_DIALREQ_E_NOSERVICE));
}

}  // namespace
