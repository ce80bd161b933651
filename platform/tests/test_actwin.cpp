// Activation sockets of hidden windows between real processes.
#include "korv/actwin.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace korv {
namespace {

using namespace std::chrono_literals;
using test::ForkChild;
using test::WaitChild;

// Runs sender and owner in separate processes and checks both ends of the exchange, including the
// error paths. A sender names the window by class and caption, passes a message with two
// parameters and waits for the answer or its own timeout. The owner takes the message with Receive
// and answers with Reply. A failed assertion in a forked child would not reach the parent, so
// children report by exit code, where 10 plus a status marks an unexpected send result.
constexpr const char* kClass = "KorvaneWindow";
constexpr const char* kMain = "KorvaneKORVDefMutex";

class ActivationTest : public test::KorvTest {};

// The window exists before the fork, so the child looks it up once without retrying. Its exit code
// 1 means not found, 2 a wrong first answer and 3 a failed second exchange.
TEST_F(ActivationTest, SecondProcessFindsTheWindowAndGetsTheAnswer) {
  PipeError e;
  auto win = ActivationWindow::Create(kClass, kMain, &e);
  ASSERT_TRUE(win) << PipeStatusName(e.status) << " " << e.function << " " << e.code;

  auto second = ForkChild([&] {
    if (!FindActivationWindow(kClass, kMain)) return 1;
    long result = -1;
    PipeStatus st = SendActivationMessage(kClass, kMain, kActivationMessage, kActivateBringToFront, 0,
                                          10000, &result);
    if (st != PipeStatus::Ok) return 10 + static_cast<int>(st);
    if (result != 1) return 2;
    // A second message on the same window, with the other parameters.
    st = SendActivationMessage(kClass, kMain, kActivationMessage, kActivateReload, -5, 10000, &result);
    return st == PipeStatus::Ok && result == 77 ? 0 : 3;
  });

  pollfd p{win->Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);  // what a socket notifier sees
  ActivationRequest req;
  ASSERT_EQ(win->Receive(&req, 0), PipeStatus::Ok);
  // The literal pins the number that travels: changing kActivationMessage fails here, and the zero
  // below does the same for kActivateBringToFront.
  EXPECT_EQ(req.msg, 1124u);
  EXPECT_EQ(req.wParam, 0u);
  EXPECT_EQ(req.lParam, 0);
  EXPECT_EQ(req.sender.pid, second.pid);
  EXPECT_EQ(win->Reply(1), PipeStatus::Ok);

  ASSERT_EQ(win->Receive(&req, 10000), PipeStatus::Ok);
  EXPECT_EQ(req.msg, kActivationMessage);
  EXPECT_EQ(req.wParam, kActivateReload);
  EXPECT_EQ(req.lParam, -5);
  // This form names the request it answers, while the earlier Reply took only the result.
  EXPECT_EQ(win->Reply(req, 77), PipeStatus::Ok);
  EXPECT_EQ(WaitChild(second, 10s), 0);
  EXPECT_EQ(win->Receive(&req, 0), PipeStatus::Timeout);
}

// A sender that finds the window the moment it appears is answered: its
// message carries the credentials the window checks.
TEST_F(ActivationTest, MessageSentTheMomentTheWindowAppearsIsTaken) {
  // The outcome depends on timing, hence the many rounds. Each round destroys its window at the
  // end, so the next sender starts with none to find.
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    auto sender = ForkChild([&] {
      for (;;) {
        long result = -1;
        PipeStatus st = SendActivationMessage(kClass, "KorvaneRaceWindow", kActivationMessage, 0, 0, 3000, &result);
        // Only NotFound is retried. A window that can be found but does not answer properly ends
        // the loop with a failing exit code.
        if (st == PipeStatus::NotFound) continue;
        return st == PipeStatus::Ok && result == 1 ? 0 : 10 + static_cast<int>(st);
      }
    });
    auto win = ActivationWindow::Create(kClass, "KorvaneRaceWindow");
    ASSERT_TRUE(win);
    ActivationRequest req;
    ASSERT_EQ(win->Receive(&req, 3000), PipeStatus::Ok);
    EXPECT_EQ(req.sender.pid, sender.pid);
    EXPECT_EQ(win->Reply(req, 1), PipeStatus::Ok);
    ASSERT_EQ(WaitChild(sender, 10s), 0);
  }
}

TEST_F(ActivationTest, MissingWindowGivesNotFound) {
  long result = 42;
  PipeError e;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(FindActivationWindow(kClass, kMain));
  EXPECT_EQ(SendActivationMessage(kClass, kMain, kActivationMessage, 0, 0, 5000, &result, &e),
            PipeStatus::NotFound);
  // The send was allowed 5000 ms, so finishing within a second shows that a missing window is
  // reported at once rather than waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(e.status, PipeStatus::NotFound);

  // Same caption, other class; and the other way round: different windows.
  auto win = ActivationWindow::Create("OtherClass", kMain);
  ASSERT_TRUE(win);
  EXPECT_FALSE(FindActivationWindow(kClass, kMain));
  EXPECT_TRUE(FindActivationWindow("OtherClass", kMain));
  EXPECT_FALSE(FindActivationWindow("OtherClass", "KorvaneNetEditor_1"));
  // The class is matched without regard to case, the caption with it: the lower-case caption below
  // must not match.
  EXPECT_TRUE(FindActivationWindow("OTHERCLASS", kMain));
  EXPECT_FALSE(FindActivationWindow("OtherClass", "korvanekorvdefmutex"));

  // A window whose owner died leaves a file that nobody answers.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child owns the window and writes one byte once Create has returned, so the parent's read
  // below keeps it from looking too early. The child then pauses until it is killed and never runs
  // the window's destructor.
  auto owner = ForkChild([&] {
    auto w = ActivationWindow::Create(kClass, kMain);
    char c = w ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    return 0;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(FindActivationWindow(kClass, kMain));
  PipeError ce;
  EXPECT_FALSE(ActivationWindow::Create(kClass, kMain, &ce));
  EXPECT_EQ(ce.status, PipeStatus::AlreadyExists);
  ::kill(owner.pid, SIGKILL);
  // Waiting for the child makes sure the owner is really gone before the lookups that expect no
  // window.
  WaitChild(owner, 10s);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_FALSE(FindActivationWindow(kClass, kMain));
  EXPECT_EQ(SendActivationMessage(kClass, kMain, kActivationMessage, 0, 0, 2000, &result),
            PipeStatus::NotFound);
  // The dead owner's leftover must not block a new window of the same name, unlike the live owner
  // above, which gave AlreadyExists.
  auto again = ActivationWindow::Create(kClass, kMain);
  EXPECT_TRUE(again);
  again.reset();
  EXPECT_FALSE(FindActivationWindow(kClass, kMain));
}

TEST_F(ActivationTest, OwnerThatNeverAnswersGivesTimeout) {
  auto win = ActivationWindow::Create(kClass, "KorvaneGroupEditor_3");
  ASSERT_TRUE(win);
  auto sender = ForkChild([&] {
    long result = -1;
    auto t0 = std::chrono::steady_clock::now();
    PipeStatus st = SendActivationMessage(kClass, "KorvaneGroupEditor_3", kActivationMessage, 0, 0, 300,
                                          &result);
    auto took = std::chrono::steady_clock::now() - t0;
    if (st != PipeStatus::Timeout) return 10 + static_cast<int>(st);
    // The lower bound sits a little under the 300 ms timeout to allow for timer slack; the upper
    // one is wide for slow machines.
    return took >= 250ms && took < 5s ? 0 : 2;
  });
  EXPECT_EQ(WaitChild(sender, 10s), 0);

  // Taken only now: the answer has nobody to go to, and must not block the owner.
  ActivationRequest req;
  // The sender has already exited, yet its message is still queued and is received normally.
  ASSERT_EQ(win->Receive(&req, 1000), PipeStatus::Ok);
  EXPECT_NE(win->Reply(req, 1), PipeStatus::Ok);
}

TEST_F(ActivationTest, MessagesOfRefusedSendersAreDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another account";
  if (KorvaneGid() < 0) GTEST_SKIP() << "no korvane group";
  std::vector<std::string> logged;
  SetPipeLogHook([&](const std::string& line) { logged.push_back(line); });
  auto win = ActivationWindow::Create(kClass, kMain);
  ASSERT_TRUE(win);
  std::filesystem::path file;
  for (const auto& entry : std::filesystem::directory_iterator(WindowsDir())) file = entry.path();
  ASSERT_FALSE(file.empty());
  // Opens the folders up to the parent of the system root, and then the socket file, to other
  // accounts. Otherwise file permissions could stop the stranger before the window's own check of
  // the sender is reached.
  for (auto p = file.parent_path();; p = p.parent_path()) {
    ::chmod(p.c_str(), 0711);
    if (p == SysRoot().parent_path() || !p.has_parent_path()) break;
  }
  ::chmod(file.c_str(), 0666);

  auto stranger = ForkChild([&] {
    // Groups go first and the user id last, because a process that has given up root may no longer
    // change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    long result = 0;
    PipeStatus st = SendActivationMessage(kClass, kMain, kActivationMessage, 0, 0, 1000, &result);
    return st == PipeStatus::Timeout ? 0 : 10 + static_cast<int>(st);
  });
  ActivationRequest req;
  // Waiting 1500 ms outlasts the sender's 1000 ms. The dropped message shows up as a plain timeout
  // on both sides, and only the log line tells of it.
  EXPECT_EQ(win->Receive(&req, 1500), PipeStatus::Timeout);
  EXPECT_EQ(WaitChild(stranger, 10s), 0);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("uid=65534"), std::string::npos) << logged[0];
  // The hook refers to the local vector, so it must be removed before that goes out of scope.
  SetPipeLogHook(nullptr);
}

}  // namespace
}  // namespace korv
