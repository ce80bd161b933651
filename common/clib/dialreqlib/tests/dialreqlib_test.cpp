// Requests sent over a connection made ahead of them or kept from the
// thread's last request, against a stand-in for the notification service's
// request pipe (records answered with receipts).
#include "dialreqlib.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/pipe.h"
#include "korv/test/fixture.h"
#include "korvrecords/nrb.h"
#include "korvrecords/textfield.h"

namespace {

using namespace std::chrono_literals;

class DialReqAheadTest : public korv::test::KorvTest {
 public:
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

// The service went away after the early connection (a restart), whether it
// had answered it or not yet (a stop while the command did its checks): the
// request connects to the new one; nothing is lost and nothing fails.
TEST_F(DialReqAheadTest, AnEarlyConnectionTheServiceClosedIsNotUsed) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "never answered");
    auto first = Serve();
    ASSERT_TRUE(first);
    if (answered) {
      std::unique_ptr<korv::PipeConnection> early = ConnectAhead(*first);
      ASSERT_TRUE(early);
    } else {
      ASSERT_EQ(KorvDialReqConnectAhead(), 1);  // queued, unanswered
    }
    first.reset();
    auto again = Serve();
    ASSERT_TRUE(again);
    const int32_t net = answered ? 8 : 10;
    std::atomic<int32_t> carried{-2};
    std::thread service([&] {
      if (auto conn = again->Accept(10000)) carried = Take(*conn);
    });
    EXPECT_EQ(Request(net), 1);
    service.join();
    EXPECT_EQ(carried.load(), net);
  }
}

// The answer to the early connection is read before the caller's lock
// (KorvDialReqReadyAhead), and the send under it looks no more: a service
// that went away in between costs nothing either, the record goes to the
// new one.
TEST_F(DialReqAheadTest, AConnectionReadiedAheadThatTheServiceClosedSinceIsReplaced) {
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed after the look" : "still open");
    auto first = Serve();
    ASSERT_TRUE(first);
    std::unique_ptr<korv::PipeConnection> early = ConnectAhead(*first);
    ASSERT_TRUE(early);
    EXPECT_EQ(KorvDialReqReadyAhead(), 1);
    const int32_t net = closed ? 12 : 11;
    std::atomic<int32_t> carried{-2};
    std::atomic<bool> second{false};
    std::unique_ptr<korv::PipeServer> again;
    std::thread service;
    if (closed) {
      early.reset();
      first.reset();
      again = Serve();
      ASSERT_TRUE(again);
      service = std::thread([&] {
        if (auto conn = again->Accept(10000)) carried = Take(*conn);
      });
    } else {
      service = std::thread([&] {
        carried = Take(*early);
        second = first->Accept(300) != nullptr;
      });
    }
    EXPECT_EQ(Request(net), 1);
    service.join();
    EXPECT_EQ(carried.load(), net);
    EXPECT_FALSE(second.load()) << "the request connected a second time";
  }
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

// A stand-in that serves many requesters at once, as the service does:
// each record carried, with the connection (in order of acceptance) it
// came over.
class ManyClients {
 public:
  explicit ManyClients(korv::PipeServer& server) : server_(server), thread_([this] { Run(); }) {}
  ~ManyClients() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::pair<int, int32_t>> Carried() {
    std::lock_guard<std::mutex> g(mu_);
    return carried_;
  }

 private:
  void Run() {
    std::vector<std::unique_ptr<korv::PipeConnection>> conns;
    while (!stop_) {
      std::vector<pollfd> fds{{server_.ListenFd(), POLLIN, 0}};
      for (int fd : server_.PendingFds()) fds.push_back({fd, POLLIN, 0});
      const size_t first = fds.size();
      for (auto& c : conns) fds.push_back({c ? c->Fd() : -1, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (auto& c : server_.AcceptReady()) conns.push_back(std::move(c));
      for (size_t i = first; i < fds.size(); ++i) {
        if (fds[i].revents == 0 || !conns[i - first]) continue;
        const int32_t net = DialReqAheadTest::Take(*conns[i - first]);
        if (net < 0) {
          conns[i - first].reset();  // the requester closed it
          continue;
        }
        std::lock_guard<std::mutex> g(mu_);
        carried_.emplace_back(static_cast<int>(i - first), net);
      }
    }
  }
  korv::PipeServer& server_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::pair<int, int32_t>> carried_;
  std::thread thread_;
};

// A thread's requests go over the connection its first one made; a forked
// child makes its own, and the parent's survives the child's end.
TEST_F(DialReqAheadTest, AThreadKeepsItsConnectionForItsNextRequests) {
  auto server = Serve();
  ASSERT_TRUE(server);
  std::vector<std::pair<int, int32_t>> carried;
  {
    ManyClients service(*server);
    // A request is sent, not yet read, when Request returns: wait for the
    // stand-in to have read it, so that each lands in the order sent.
    auto carriedReach = [&](size_t n) { return korv::test::WaitFor([&] { return service.Carried().size() >= n; }); };
    for (int32_t net = 1; net <= 20; ++net) EXPECT_EQ(Request(net), 1) << net;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(Request(30) == 1 ? 0 : 1);
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(carriedReach(21));
    EXPECT_EQ(Request(21), 1);
    ASSERT_TRUE(carriedReach(22));
    carried = service.Carried();
  }
  ASSERT_EQ(carried.size(), 22u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(carried[i], std::make_pair(0, static_cast<int32_t>(i + 1)));
  EXPECT_EQ(carried[20], std::make_pair(1, 30)) << "the child's request went over a connection of its own";
  EXPECT_EQ(carried[21], std::make_pair(0, 21)) << "the parent's connection outlived the child";
}

TEST_F(DialReqAheadTest, WithoutAServiceConnectingAheadFailsAtOnce) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KorvDialReqConnectAhead(), 0);
  EXPECT_EQ(KorvDialReqReadyAhead(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_EQ(Request(1), 0);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORV_DIALREQ_E_NOSERVICE));
}

// Texts go into the record whole, in the fields' stored form: CP932 where
// CP932 holds them (as before), else UTF-8 after EF BB BF. A text past its
// field is cut at a character boundary and, once the service has the
// request (under the number its receipt gives), Message.log names the
// request and the field; a text that is no UTF-8 is read as CP932 and
// named too. A name past its field refuses the request.
TEST_F(DialReqAheadTest, TextsGoWholeALongTextIsCutAndNamedALongNameRefuses) {
  auto server = Serve();
  ASSERT_TRUE(server);
  auto nrb = std::make_unique<KorvNrb>();
  auto answer = [&](int32_t number) {
    auto conn = server->Accept(10000);
    if (!conn) return;
    size_t got = 0;
    if (conn->Recv(nrb.get(), sizeof *nrb, &got, 10000) != korv::PipeStatus::Ok) return;
    KorvReqReceipt r{};
    std::memcpy(r.magic, KORV_REQ_RECEIPT_MAGIC, 4);
    r.nstkid = number;  // the number the service gave (the request had none)
    (void)conn->Send(&r, sizeof r, 5000);
  };
  std::string longInfo;  // 300 characters CP932 lacks: 600 bytes of UTF-8, 603 stored
  for (int i = 0; i < 300; ++i) longInfo += "é";
  std::thread service([&] { answer(4711); });
  KorvRequestPair pairs[] = {{"UserInfoType", 0, nullptr},
                             {"UserInfo", 0, longInfo.c_str()},
                             {"NodeName", 0, "host1"},
                             {"BoardMsgType1", 0, nullptr},
                             {"BoardMsg1", 0, "\x8F\xE1\x8A\x51 Ma\xDF"},
                             {"BellMessage", 0, "障害 ① 髙 café € 😀"},
                             {"BellMessageType", 2, nullptr}};
  EXPECT_EQ(KorvDialReqMail("josé@example.test", 7, pairs), 1);
  service.join();
  const KorNotifyContents& c = nrb->nrb_contents;
  EXPECT_EQ(korv::records::FieldText(c.BellMessage), "障害 ① 髙 café € 😀");
  EXPECT_EQ(korv::records::StoredFieldBytes(c.BellMessage).substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(korv::records::FieldText(c.NodeName), "host1");
  EXPECT_EQ(korv::records::StoredFieldBytes(c.NodeName), "host1") << "CP932 holds it: stored as before";
  EXPECT_EQ(korv::records::FieldText(nrb->nrb_dest.direct.u.Mail.Addr), "josé@example.test");
  EXPECT_EQ(korv::records::FieldText(c.BoardMsg1), "障害 Maﾟ") << "no UTF-8: read as CP932";
  const std::string info = korv::records::FieldText(c.UserInfo);
  EXPECT_EQ(info, longInfo.substr(0, 516)) << "cut to 520 bytes of the stored form, at a character";
  const std::string log = korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log/Message.log"));
  EXPECT_NE(log.find("通知要求(通知番号=4711)のUserInfoは520バイトを超えるため、文字の切れ目で切って受け付けました。"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("通知要求(通知番号=4711)のBoardMsg1はUTF-8のテキストでないため、CP932のテキストとして受け付けました。"),
            std::string::npos)
      << log;
  for (const char* quiet : {"NodeName", "BellMessage", "宛先"}) EXPECT_EQ(log.find(quiet), std::string::npos) << quiet;

  // With receipts deferred the line waits for the receipt and its number.
  std::thread deferred([&] { answer(4712); });
  KorvDialReqDeferReceipts(1);
  const std::string longBell(2100, 'x');
  KorvRequestPair later[] = {{"BellMessage", 0, longBell.c_str()}, {"BellMessageType", 2, nullptr}};
  EXPECT_EQ(KorvDialReqMail("b@example.test", 2, later), 1);
  EXPECT_EQ(KorvDialReqAwaitReceipts(), 1);
  KorvDialReqDeferReceipts(0);
  deferred.join();
  EXPECT_EQ(korv::records::FieldText(nrb->nrb_contents.BellMessage), std::string(2048, 'x'));
  EXPECT_NE(korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log/Message.log"))
                .find("通知要求(通知番号=4712)のBellMessageは2048バイトを超える"),
            std::string::npos);

  // A name is never cut: a path or an address too long for its field is refused.
  KorvNrb built{};
  const std::string longPath = "/srv/" + std::string(513, 'p') + "é";  // 520 bytes, 523 stored
  KorvRequestPair file[] = {{"MailFile", 0, longPath.c_str()}};
  EXPECT_EQ(KorvDialReqBuild(&built, 6, "a@example.test", nullptr, 0, 0, 1, file), KORV_DIALREQ_E_BADARG);
  const std::string fits = "/srv/" + std::string(510, 'p') + "é";  // 517 bytes, 520 stored
  KorvRequestPair file2[] = {{"MailFile", 0, fits.c_str()}};
  EXPECT_EQ(KorvDialReqBuild(&built, 6, "a@example.test", nullptr, 0, 0, 1, file2), 0u);
  EXPECT_EQ(korv::records::FieldText(built.nrb_contents.MailFile), fits);
  const std::string longAddr = std::string(508, 'a') + "@é.jp";  // 514 bytes
  EXPECT_EQ(KorvDialReqBuild(&built, 6, longAddr.c_str(), nullptr, 0, 0, 0, nullptr), KORV_DIALREQ_E_BADARG);
  // A bell text naming files (type 0) is a name too.
  KorvRequestPair files[] = {{"BellMessage", 0, longBell.c_str()}, {"BellMessageType", 0, nullptr}};
  EXPECT_EQ(KorvDialReqBuild(&built, 6, "a@example.test", nullptr, 0, 0, 2, files), KORV_DIALREQ_E_BADARG);
}

// A net request the service stored but whose net the running service does
// not hold: its receipt says so, and the entry answers 0 with its own error
// (the request was taken: its files are the service's).
TEST_F(DialReqAheadTest, AReceiptOfANetTheRunningServiceLacksEndsTheEntryWithItsOwnError) {
  auto server = Serve();
  ASSERT_TRUE(server);
  // The first connection is closed before the second request is sent: that
  // one goes over a new connection, not the kept one the service let go.
  std::promise<void> closed;
  std::thread service([&] {
    for (int i = 0; i < 2; ++i) {
      auto conn = server->Accept(10000);
      if (!conn) return;
      auto nrb = std::make_unique<KorvNrb>();
      size_t got = 0;
      if (conn->Recv(nrb.get(), sizeof *nrb, &got, 10000) != korv::PipeStatus::Ok) return;
      KorvReqReceipt r{};
      std::memcpy(r.magic, nrb->nrb_netid == 2 ? KORV_REQ_NONET_MAGIC : KORV_REQ_RECEIPT_MAGIC, 4);
      r.nstkid = 80 + i;
      (void)conn->Send(&r, sizeof r, 5000);
      if (i == 0) {
        conn.reset();
        closed.set_value();
      }
    }
  });
  KorvRequestPair pairs[] = {{"NodeName", 0, "host1"}};
  EXPECT_EQ(KorvDialReqNet(2, 1, pairs), 0);
  EXPECT_EQ(KorvGetLastError(), static_cast<uint32_t>(KORV_DIALREQ_E_NONET));
  EXPECT_EQ(KorvDialReqCanDeleteFiles(), 0);
  closed.get_future().wait();
  EXPECT_EQ(KorvDialReqNet(1, 1, pairs), 1);
  service.join();
  EXPECT_EQ(KorvDialReqTakeNotHeld(nullptr, 0, nullptr), 0);  // said by the entry itself

  // Receipts deferred (as dialcmd sends a net list): the next record still
  // goes, and each net not held is kept for the caller, in send order.
  std::thread deferred([&] {
    auto conn = server->Accept(10000);
    if (!conn) return;
    for (int i = 0; i < 3; ++i) {
      auto nrb = std::make_unique<KorvNrb>();
      size_t got = 0;
      if (conn->Recv(nrb.get(), sizeof *nrb, &got, 10000) != korv::PipeStatus::Ok) return;
      KorvReqReceipt r{};
      std::memcpy(r.magic, nrb->nrb_netid == 1 ? KORV_REQ_RECEIPT_MAGIC : KORV_REQ_NONET_MAGIC, 4);
      r.nstkid = 90 + i;
      (void)conn->Send(&r, sizeof r, 5000);
    }
  });
  KorvDialReqDeferReceipts(1);
  KorvRequestPair grouped[] = {{"NetGrpId", 0, "007"}};
  EXPECT_EQ(KorvDialReqNet(2, 1, grouped), 1);
  EXPECT_EQ(KorvDialReqNet(1, 1, pairs), 1);
  EXPECT_EQ(KorvDialReqNet(3, 1, pairs), 1);
  EXPECT_EQ(KorvDialReqAwaitReceipts(), 1);
  KorvDialReqDeferReceipts(0);
  deferred.join();
  char group[8] = "x";
  int32_t net = 0;
  ASSERT_EQ(KorvDialReqTakeNotHeld(group, sizeof group, &net), 1);
  EXPECT_STREQ(group, "007");
  EXPECT_EQ(net, 2);
  ASSERT_EQ(KorvDialReqTakeNotHeld(group, sizeof group, &net), 1);
  EXPECT_STREQ(group, "");
  EXPECT_EQ(net, 3);
  EXPECT_EQ(KorvDialReqTakeNotHeld(group, sizeof group, &net), 0);
}

}  // namespace
