// sendnotify over real sockets in a network of the test's own, with a real
// name server (NSD): every destination of a list is told its outcome as the
// sender saw it (a name that does not resolve, nothing listening, a reset,
// a catcher's refusal line, a password refused, silence, taken); the
// public line of one not reached; the sender program's line for a queued
// desktop send; and the tree's senders of several peers go through the
// entry that reports each one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/treescan.h"
#include "netrecv/wire.h"
#include "sendnotify.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

// A catcher on address:port that does `how` with each message once read.
class Catcher {
 public:
  enum How { Take, Reset, Password, Reason, Silent };
  Catcher(const std::string& address, int port, How how) : how_(how) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    thread_ = std::thread([this] { Run(); });
  }
  ~Catcher() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  int taken() const { return taken_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string msg;
      korv::netrecv::ReceiveMessage(c, msg, korv::netrecv::kMaxMessage, 10000);
      switch (how_) {
        case Take: ++taken_; ::close(c); break;
        case Reset: korv::netrecv::Refuse(c); break;
        case Password: korv::netrecv::RefuseWith(c, korv::netrecv::kReasonPassword); break;
        case Reason: korv::netrecv::RefuseWith(c, "disk full"); break;
        case Silent:
          // Holds the connection past the sender's patience.
          for (int i = 0; i < 80 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          ::close(c);
          break;
      }
    }
  }
  How how_;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> taken_{0};
  std::thread thread_;
};

struct Seen {
  std::string dest;
  int outcome;
  std::string reply;
};

void Record(void* ctx, const char* dest, int outcome, const char* reply) {
  static_cast<std::vector<Seen>*>(ctx)->push_back({dest, outcome, reply});
}

class Sendnotify : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    if (!korv::test::EnterPrivateNetwork()) GTEST_SKIP() << "no private network namespace";
    KorvTest::SetUp();
    names_ = std::make_unique<korv::test::PrivateNames>(SysRoot() / "names", "taker IN A 127.0.0.2\n");
    ASSERT_TRUE(names_->Running()) << names_->Log();
    port_ = 39000 + ::getpid() % 1000;
    file_ = SysRoot() / "msg.txt";
  }
  fs::path File() {
    korv::test::WriteFileBytes(file_, "Subject: s\n\n[Request]\nRequestFile = x.dat\n");
    return file_;
  }
  std::unique_ptr<korv::test::PrivateNames> names_;
  int port_ = 0;
  fs::path file_;
};

TEST_F(Sendnotify, EveryDestinationIsToldWhatTheSenderSaw) {
  Catcher taker("127.0.0.2", port_, Catcher::Take), reset("127.0.0.3", port_, Catcher::Reset),
      password("127.0.0.4", port_, Catcher::Password), reason("127.0.0.5", port_, Catcher::Reason),
      silent("127.0.0.7", port_, Catcher::Silent);
  for (auto* c : {&taker, &reset, &password, &reason, &silent}) ASSERT_TRUE(c->ok());
  const std::vector<Seen> want = {
      {"gone.korvane.test", KORMSENDN_UNRESOLVED, ""},  {"127.0.0.3", KORMSENDN_REFUSED, ""},
      {"127.0.0.4", KORMSENDN_PASSWORD, "refused: password"}, {"127.0.0.5", KORMSENDN_REFUSED, "refused: disk full"},
      {"127.0.0.6", KORMSENDN_NO_LISTENER, ""},         {"127.0.0.7", KORMSENDN_UNANSWERED, ""},
      {"taker.korvane.test", KORMSENDN_DELIVERED, ""},
  };
  std::string list;
  for (const auto& w : want) list += (list.empty() ? "" : "+") + w.dest;
  const std::string port = std::to_string(port_);
  std::vector<Seen> seen;
  EXPECT_EQ(KormSendn_To_Each(list.c_str(), File().c_str(), 1, port.c_str(), 0, Record, &seen), 0);
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].dest);
    EXPECT_EQ(seen[i].dest, want[i].dest);
    EXPECT_EQ(seen[i].outcome, want[i].outcome);
    EXPECT_EQ(seen[i].reply, want[i].reply);
  }
  EXPECT_EQ(taker.taken(), 1);
  EXPECT_FALSE(fs::exists(file_)) << "a delivered file is removed";
  // Nobody takes it: the result says so, every destination is still told.
  seen.clear();
  EXPECT_EQ(KormSendn_To_Each("127.0.0.3+127.0.0.6", File().c_str(), 1, port.c_str(), 0, Record, &seen), 1);
  EXPECT_EQ(seen.size(), 2u);
  // Without broadcast the first that takes it ends the run.
  seen.clear();
  EXPECT_EQ(KormSendn_To_Each("127.0.0.6+127.0.0.2+127.0.0.3", File().c_str(), 0, port.c_str(), 0, Record, &seen), 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].outcome, KORMSENDN_DELIVERED);
  // The alive check keeps the outcomes it knows: a refused password is a refusal.
  int why = -1;
  EXPECT_EQ(KormSendn_To_MessCatchWhy("127.0.0.4", File().c_str(), port.c_str(), &why), 1);
  EXPECT_EQ(why, KORMSENDN_REFUSED);
  EXPECT_EQ(KormSendn_To_MessCatchWhy("gone.korvane.test", File().c_str(), port.c_str(), &why), 1);
  EXPECT_EQ(why, KORMSENDN_UNANSWERED);
}

TEST_F(Sendnotify, ThePublicLineNamesTheDestinationAndTheCause) {
  struct Row {
    int outcome;
    const char* reply;
    const char* line;
  };
  const Row rows[] = {
      {KORMSENDN_UNRESOLVED, "", "通知番号[7] 001,0004,**** デスクトップ[pc]への通知が失敗しました。(名前解決できません)"},
      {KORMSENDN_NO_LISTENER, "", "通知番号[7] 001,0004,**** デスクトップ[pc]への通知が失敗しました。(接続を拒否されました)"},
      {KORMSENDN_UNREACHABLE, "", "通知番号[7] 001,0004,**** デスクトップ[pc]への通知が失敗しました。(相手に到達できません)"},
      {KORMSENDN_UNANSWERED, "", "通知番号[7] 001,0004,**** デスクトップ[pc]への通知が失敗しました。(時間内に応答がありません)"},
      {KORMSENDN_REFUSED, "", "通知番号[7] 001,0004,**** デスクトップ[pc]への通知が失敗しました。(受け付けを拒否されました)"},
      {KORMSENDN_REFUSED, "refused: disk full",
       "通知番号[7] 001,0004,**** デスクトップ[pc]への通知が失敗しました。(受け付けを拒否されました: disk full)"},
      {KORMSENDN_PASSWORD, "refused: password",
       "通知番号[7] 001,0004,**** デスクトップ[pc]への通知が失敗しました。(パスワードを拒否されました)"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(KormSendn_NotReachedLine("通知番号[7] 001,0004,****", "デスクトップ", "pc", r.outcome, r.reply), r.line);
}

// The program the command queue starts for one console: a console that
// refuses the password is named in Message.log with the notification.
TEST_F(Sendnotify, TheSenderProgramNamesAConsoleItCouldNotReach) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  std::string cipher;
  ASSERT_EQ(korv::strcipher::Encode("desk-pw", cipher), 0);
  ASSERT_TRUE(korv::test::AgentPasswordSet(Install(), cipher));
  // The sender reads the service's copy, which the service makes at its start.
  ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
  Catcher password("127.0.0.4", port_, Catcher::Password);
  ASSERT_TRUE(password.ok());
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("sendnotify").string(), "-c", "127.0.0.4", "-f",
                                 File().string(), "-d", "-i", std::to_string(port_), "-a", "-r",
                                 "通知番号[9] 001,0004,****", "-n", "pc-pw(127.0.0.4)"},
                                {});
  ASSERT_TRUE(p);
  EXPECT_EQ(korv::test::EndCode(*p, 30000), 1);
  EXPECT_FALSE(fs::exists(file_)) << "-d: the copy is removed, delivered or not";
  const std::string log = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log/Message.log"));
  EXPECT_NE(log.find("通知番号[9] 001,0004,**** デスクトップ[pc-pw(127.0.0.4)]への通知が失敗しました。(パスワードを拒否されました)"),
            std::string::npos)
      << log;
}

// Every production call of the entries that answer for the whole list with
// one result sends to one destination at a time (broadcast 0); a send to
// several peers goes through the entry that reports each one.
TEST(SendnotifyTree, NoSenderOfSeveralPeersDropsTheirOutcomes) {
  std::vector<std::string> found;
  for (const auto& f : korv::test::ProductionSources(KORV_SOURCE_DIR)) {
    if (f.rel.string().rfind("common/clib/sendnotify/", 0) == 0) continue;
    for (const char* entry : {"KormSendn_To_MessCatch", "KormSendn_To_DeskAgent"})
      for (const auto& c : korv::test::CallsOf(f.text, entry)) {
        if (c.args.size() < 3 || c.args[0].rfind("const char*", 0) == 0) continue;  // a declaration
        if (c.args[2] != "0") found.push_back(f.rel.string() + ":" + std::to_string(c.line) + " " + entry);
      }
  }
  EXPECT_TRUE(found.empty()) << [&] {
    std::string s;
    for (const auto& x : found) s += x + "\n";
    return s;
  }();
}

}  // namespace
