// Hand-over of commands to a receiver of the test's own on the queue pipe.
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "cmdqueue.h"
#include "korv/pipe.h"
#include "korv/test/fixture.h"

using korv::cmdqueue::Command;

namespace {

// Plays the notification service: takes one request and answers with
// `answer`, or keeps silent when answer is nullopt.
class Receiver {
 public:
  explicit Receiver(std::optional<bool> answer, std::string reason = {}) {
    server_ = korv::PipeServer::Create(korv::cmdqueue::kPipeName, korv::cmdqueue::kMaxRecord);
    if (!server_) return;
    thread_ = std::thread([this, answer, reason] {
      auto conn = server_->Accept(10000);
      if (!conn) return;
      std::string buf(korv::cmdqueue::kMaxRecord, '\0');
      size_t n = 0;
      if (conn->Recv(buf.data(), buf.size(), &n, 10000) != korv::PipeStatus::Ok) return;
      got_ = korv::cmdqueue::DecodeRequest(std::string_view(buf.data(), n));
      if (answer) {
        auto a = reason.empty() ? korv::cmdqueue::EncodeAnswer(*answer) : korv::cmdqueue::EncodeRefusal(reason);
        conn->Send(a.data(), a.size(), 1000);
      } else {
        // Silent until the client gives up and closes.
        conn->Recv(buf.data(), buf.size(), &n, korv::cmdqueue::kAnswerTimeoutMs + 3000);
      }
    });
  }
  ~Receiver() { Join(); }
  bool Ok() const { return server_ != nullptr; }
  std::optional<Command> Join() {
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  std::unique_ptr<korv::PipeServer> server_;
  std::thread thread_;
  std::optional<Command> got_;
};

class CmdQueueTest : public korv::test::KorvTest {};

}  // namespace

TEST_F(CmdQueueTest, VectorArrivesUnchangedThroughTheCEntry) {
  const char* argv[] = {"/opt/korvane/program/dialcmd", "-ni", "001,0003", "a b \"c\"\n-x", "", "日本語",
                        nullptr};
  Receiver r(true);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(MkCmd_MakeCommandExecuteFile("Dialcmd", argv, 1, 30), 1);
  auto got = r.Join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->tag, "Dialcmd");
  EXPECT_EQ(got->flag, 1);
  EXPECT_EQ(got->number, 30);
  EXPECT_EQ(got->argv, (std::vector<std::string>{"/opt/korvane/program/dialcmd", "-ni", "001,0003",
                                                 "a b \"c\"\n-x", "", "日本語"}));
}

TEST_F(CmdQueueTest, RefusalsAndAbsenceAreFailures) {
  Command c{"MsgNotify", {"/p/x", "a"}, 0, 0};
  {
    Receiver r(false);
    ASSERT_TRUE(r.Ok());
    errno = 0;
    EXPECT_FALSE(korv::cmdqueue::Put(c));
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_TRUE(r.Join());
  }
  // A refusal with its reason: the one who asked gets the words.
  {
    Receiver r(false, "プログラム[/p/x]はありません");
    ASSERT_TRUE(r.Ok());
    std::string why = "stale";
    EXPECT_FALSE(korv::cmdqueue::Put(c, &why));
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(why, "プログラム[/p/x]はありません");
    EXPECT_TRUE(r.Join());
  }
  // No service: refused at once.
  auto t0 = std::chrono::steady_clock::now();
  errno = 0;
  EXPECT_FALSE(korv::cmdqueue::Put(c));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // A service that never answers: bounded.
  {
    Receiver r(std::nullopt);
    ASSERT_TRUE(r.Ok());
    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(korv::cmdqueue::Put(c));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
  }
  // Nothing that cannot travel is sent.
  const char* none[] = {nullptr};
  EXPECT_EQ(MkCmd_MakeCommandExecuteFile("x", none, 0, 0), 0);
  EXPECT_EQ(MkCmd_MakeCommandExecuteFile("x", nullptr, 0, 0), 0);
  EXPECT_TRUE(korv::cmdqueue::EncodeRequest({"t", {""}, 0, 0}).empty());
  EXPECT_TRUE(korv::cmdqueue::EncodeRequest({"t", {"a", std::string("b\0c", 3)}, 0, 0}).empty());
}

// The service side's decoder refuses anything malformed.
TEST(CmdQueueRecord, DecoderRejectsMalformedRecords) {
  std::string good = korv::cmdqueue::EncodeRequest({"tag", {"/bin/x", "arg"}, 3, -1});
  ASSERT_FALSE(good.empty());
  auto back = korv::cmdqueue::DecodeRequest(good);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->number, -1);
  EXPECT_EQ(back->argv, (std::vector<std::string>{"/bin/x", "arg"}));

  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string huge = good;
  huge[15] = '\xff';  // tag length far past the end
  std::string zeroArgs = korv::cmdqueue::EncodeRequest({"tag", {"/bin/x"}, 0, 0});
  zeroArgs.replace(zeroArgs.size() - 4 - 6 - 4, 4, std::string("\0\0\0\0", 4));
  for (const std::string& bad : {std::string(), std::string("KCQ1"), badMagic, good.substr(0, good.size() - 1),
                                 good + "x", huge, zeroArgs}) {
    EXPECT_FALSE(korv::cmdqueue::DecodeRequest(bad)) << bad.size();
  }
  // Every cut of a good record is refused, never read past.
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(korv::cmdqueue::DecodeRequest(good.substr(0, n)));
  EXPECT_EQ(korv::cmdqueue::DecodeAnswer(korv::cmdqueue::EncodeAnswer(true)), std::optional<bool>(true));
  EXPECT_FALSE(korv::cmdqueue::DecodeAnswer(std::string("KCQA\x02\0\0\0", 8)));
  // A reason: only on a refusal, whole, cut at a character boundary.
  const std::string refusal = korv::cmdqueue::EncodeRefusal("理由");
  EXPECT_FALSE(korv::cmdqueue::DecodeAnswer(refusal));
  auto a = korv::cmdqueue::DecodeAnswerWithReason(refusal);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->queued);
  EXPECT_EQ(a->reason, "理由");
  std::string queuedWithReason = refusal;
  queuedWithReason[4] = '\x01';
  for (const std::string& bad : {queuedWithReason, refusal.substr(0, refusal.size() - 1), refusal + "x"})
    EXPECT_FALSE(korv::cmdqueue::DecodeAnswerWithReason(bad)) << bad.size();
  const std::string longReason = korv::cmdqueue::EncodeRefusal(std::string(korv::cmdqueue::kMaxReason - 1, 'x') + "あ");
  a = korv::cmdqueue::DecodeAnswerWithReason(longReason);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->reason, std::string(korv::cmdqueue::kMaxReason - 1, 'x'));
}
