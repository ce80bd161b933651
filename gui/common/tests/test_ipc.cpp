// Single-instance activation and edit locks: receivers in this process,
// and real program instances started side by side.
#include <signal.h>

#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "korv/forms/hidewnd.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace fs = std::filesystem;
using korv::test::WaitFor;

namespace {

class ActivationTest : public korv::test::KorvTest {
 protected:
  // Sends from another thread while this one runs the event loop, as
  // another program would.
  static int SendAndPump(const std::string& name, uintptr_t w, intptr_t l, uint32_t timeoutMs = 5000) {
    // The launch policy must be async: a deferred task would never become ready in the loop below.
    // The arguments are copied into the thread's lambda.
    auto result = std::async(std::launch::async, [=] { return TKorvCliIpc::Send(name, w, l, timeoutMs); });
    // The handler runs on this thread, so the event loop must turn while the sender waits; a plain
    // get() here would leave the message unanswered until the timeout.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      QTest::qWait(5);
    return result.get();
  }
};

TEST_F(ActivationTest, ReceiverGetsTheMessageAndTheSenderWaitsForTheHandler) {
  TKorvSrvIpc ipc(nullptr);
  std::vector<std::pair<uintptr_t, intptr_t>> got;
  // Written on this thread and read on the sender's, hence atomic.
  std::atomic<bool> handlerDone{false};
  ipc.OnReceive = [&](TKorvSrvIpc* sender, uintptr_t w, intptr_t l) {
    EXPECT_EQ(sender, &ipc);
    QTest::qWait(200);  // a slow handler: the sender still waits for it
    got.emplace_back(w, l);
    handlerDone = true;
  };
  ASSERT_TRUE(ipc.CreateHandle("KorvaneFormsTestIpc"));
  // The whole name has to match: a longer name that begins the same finds nothing.
  EXPECT_TRUE(TKorvCliIpc::FindReceiver("KorvaneFormsTestIpc"));
  EXPECT_FALSE(TKorvCliIpc::FindReceiver("KorvaneFormsTestIpcOther"));

  // The send is written out here because the flag must be checked on the sender's thread right
  // after Send returns, which proves that it waited for the slow handler to end.
  auto result = std::async(std::launch::async, [&] {
    int r = TKorvCliIpc::Send("KorvaneFormsTestIpc", KORV_IPC_TO_FRONT, 0);
    EXPECT_TRUE(handlerDone.load());
    return r;
  });
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) QTest::qWait(5);
  EXPECT_EQ(result.get(), 1);
  EXPECT_EQ(SendAndPump("KorvaneFormsTestIpc", KORV_IPC_RELOAD, 42), 1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<uintptr_t, intptr_t>{0, 0}));
  // The second value reaches the handler unchanged, and the messages arrive in the order they were
  // sent.
  EXPECT_EQ(got[1], (std::pair<uintptr_t, intptr_t>{1, 42}));
}

TEST_F(ActivationTest, SendsThatFindNoAnsweringReceiver) {
  // No receiver at all.
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneNobodyHere", 0, 0, 500), 0);

  // A receiver without a handler: default processing, the sender is answered.
  {
    TKorvSrvIpc ipc(nullptr);
    ASSERT_TRUE(ipc.CreateHandle("KorvaneNoHandler"));
    // The answer is 1 even with no handler set, so 1 means that the receiver answered, not that
    // something was done.
    EXPECT_EQ(SendAndPump("KorvaneNoHandler", 0, 0), 1);
  }
  // Gone with its owner: later sends find nothing.
  EXPECT_FALSE(TKorvCliIpc::FindReceiver("KorvaneNoHandler"));
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneNoHandler", 0, 0, 500), 0);

  // A receiver whose program does not answer in time (its GUI thread is busy).
  TKorvSrvIpc busy(nullptr);
  ASSERT_TRUE(busy.CreateHandle("KorvaneBusy"));
  // Send is called on the very thread that owns the receiver, so no event loop runs to answer it
  // and the 300 ms pass. The result 0 thus stands both for no receiver and for one that stays
  // silent.
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneBusy", 0, 0, 300), 0);
}

TEST_F(ActivationTest, OneReceiverPerNameAndDestroyedOwners) {
  auto owner = std::make_unique<QObject>();
  auto* ipc = new TKorvSrvIpc(owner.get());
  ASSERT_TRUE(ipc->CreateHandle("KorvaneOnce"));
  TKorvSrvIpc second(nullptr);
  EXPECT_FALSE(second.CreateHandle("KorvaneOnce"));
  // A refused name leaves no handle behind, and the same object can try again, as it does at the
  // end once the name is free.
  EXPECT_FALSE(second.HandleAllocated());

  // A handler that destroys the receiver's owner: the sender still gets its answer.
  ipc->OnReceive = [&](TKorvSrvIpc*, uintptr_t, intptr_t) { owner.reset(); };
  // The handler deletes the receiver while the receiver is still calling it, so nothing after that
  // call may touch its members, yet the answer must still go out. The ipc pointer is dangling from
  // here on.
  EXPECT_EQ(SendAndPump("KorvaneOnce", 0, 0), 1);
  EXPECT_EQ(owner, nullptr);
  EXPECT_FALSE(TKorvCliIpc::FindReceiver("KorvaneOnce"));
  EXPECT_TRUE(second.CreateHandle("KorvaneOnce"));
}

TEST_F(ActivationTest, LockerInOneProcess) {
  TKorvLocker a("KorvaneFormsTestLock");
  TKorvLocker b("KorvaneFormsTestLock");
  EXPECT_TRUE(a.Lock());
  EXPECT_TRUE(a.Lock());  // held already
  EXPECT_FALSE(b.Lock());
  // Locks are not counted: a was locked twice, and this single Unlock is enough for b to get the
  // lock.
  a.Unlock();
  EXPECT_TRUE(b.Lock());
}

// ---------------------------------------------------------------------------
// Two programs

class InstanceTest : public korv::test::KorvTest {
 protected:
  std::unique_ptr<korv::Process> StartProbe(const std::string& name, const fs::path& marker,
                                            bool minimized = false) {
    std::vector<std::string> argv{korv::test::BuiltProgram("forms_instance_probe").string(),
                                  "--name", name, "--marker", marker.string()};
    if (minimized) argv.push_back("--minimized");
    korv::SpawnOptions opt;
    // The offscreen platform lets the probe's window exist without a display.
    opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    opt.stderrSpec = korv::StdioSpec::Null();
    korv::SpawnError err;
    auto p = korv::Process::Spawn(argv, opt, &err);
    EXPECT_TRUE(p) << err.Message();
    return p;
  }
  static std::vector<std::string> Lines(const fs::path& marker) {
    // A marker that does not exist yet gives an empty list, so callers can poll before the probe
    // has written anything.
    std::ifstream in(marker);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  static bool HasLine(const fs::path& marker, const std::string& prefix) {
    // rfind from position 0 matches only at the start of a line.
    for (const auto& l : Lines(marker))
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

TEST_F(InstanceTest, SecondStartBringsTheFirstToTheFrontAndEnds) {
  const std::string name = "KorvaneKORVDefMutex";
  const fs::path m1 = inst_->Base() / "first.txt", m2 = inst_->Base() / "second.txt";
  // It starts minimised so that the later "minimized=0" shows a real change.
  auto first = StartProbe(name, m1, /*minimized=*/true);
  ASSERT_TRUE(WaitFor([&] { return HasLine(m1, "owner"); }));
  // Owning the name and having a receiver are waited for separately, since the second start can
  // only reach the first through its receiver.
  ASSERT_TRUE(WaitFor([&] { return TKorvCliIpc::FindReceiver(name); }));

  auto second = StartProbe(name, m2);
  auto status = second->Wait(20000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Exited());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(Lines(m2), (std::vector<std::string>{"second 0"}));

  // The first got 1124 with wParam 0 and is no longer minimised.
  ASSERT_TRUE(WaitFor([&] { return HasLine(m1, "msg"); }));
  EXPECT_EQ(Lines(m1).back(), "msg 0 0 minimized=0 visible=1");
  EXPECT_TRUE(first->IsRunning());

  // Reload goes to the running program's reload handler.
  auto r = std::async(std::launch::async, [&] { return TKorvCliIpc::Send(name, KORV_IPC_RELOAD, 0); });
  EXPECT_EQ(r.get(), 1);
  // No waiting is needed: Send returns only after the handler has finished, so the line is already
  // there.
  EXPECT_TRUE(HasLine(m1, "reload"));
  first->Terminate(5000, SIGTERM);
}

TEST_F(InstanceTest, EditLockIsSeenByOthersAndFreedWhenItsHolderIsKilled) {
  const std::string name = "KorvaneFileMonMutex_Grp_Disk C";
  const fs::path m1 = inst_->Base() / "holder.txt";
  auto holder = StartProbe(name, m1);
  ASSERT_TRUE(WaitFor([&] { return HasLine(m1, "owner"); }));

  // Another program sees the purpose taken.
  TKorvLocker other(name);
  EXPECT_FALSE(other.Lock());
  EXPECT_TRUE(korv::NamedMutex::Exists(name));
  EXPECT_TRUE(TKorvCliIpc::FindReceiver(name));

  // SIGKILL cannot be caught, so the holder runs no clean-up code and the name must come free
  // through the end of the process alone.
  ASSERT_TRUE(holder->Kill(SIGKILL));
  ASSERT_TRUE(holder->Wait(10000).has_value());

  // Freed with the process: lock and receiver are gone.
  EXPECT_TRUE(WaitFor([&] { return !korv::NamedMutex::Exists(name); }));
  EXPECT_FALSE(TKorvCliIpc::FindReceiver(name));
  // The locker that was refused above is used again, so a failed Lock does not spoil the object.
  EXPECT_TRUE(other.Lock());
  // Without this the next probe would find the name taken by this test and never report itself as
  // owner.
  other.Unlock();

  // And a new program takes the purpose over.
  const fs::path m2 = inst_->Base() / "next.txt";
  auto next = StartProbe(name, m2);
  ASSERT_TRUE(WaitFor([&] { return HasLine(m2, "owner"); }));
  EXPECT_FALSE(other.Lock());
  next->Terminate(5000, SIGTERM);
}

TEST_F(InstanceTest, AdministratorRightsOfRootAndOfOtherUsers) {
  korv::SpawnOptions opt;
  opt.stderrSpec = korv::StdioSpec::Null();
  auto self = korv::Process::Spawn({korv::test::BuiltProgram("forms_instance_probe").string(), "--admin-check"}, opt);
  ASSERT_TRUE(self);
  auto st = self->Wait(10000);
  ASSERT_TRUE(st.has_value());
  // The probe reports through its exit code: 0 for administrator rights, 1 for none.
  EXPECT_EQ(st->code, ::geteuid() == 0 ? 0 : 1);

  // Only root can start a process as another user. The skip ends the test here, after the check of
  // the current user has run.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The same options are used again with only the user and group added, so a different exit code
  // comes from the changed identity.
  opt.runUid = 65534;
  opt.runGid = 65534;
  auto nobody = korv::Process::Spawn({korv::test::BuiltProgram("forms_instance_probe").string(), "--admin-check"}, opt);
  ASSERT_TRUE(nobody);
  st = nobody->Wait(10000);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->code, 1);
}

}  // namespace
