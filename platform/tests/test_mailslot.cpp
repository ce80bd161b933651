// Mailslots between real processes.
#include "korv/mailslot.h"

#include <grp.h>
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

// Adds nothing to KorvTest. Writers run in forked children, where a failed gtest assertion would
// not reach the parent, so each child reports through its exit code and the parent checks it with
// WaitChild.
class MailslotTest : public test::KorvTest {};

// The buffer is usually larger than the message, so n must be the length Read stored, and no more
// than b.size().
std::string Text(const std::vector<std::byte>& b, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data()), n);
}

TEST_F(MailslotTest, MessagesArriveWholeInOrderWithTheirSender) {
  const std::string name = "korvane_notify_slot";
  PipeError e;
  auto slot = MailslotServer::Create(name, 4096, &e);
  ASSERT_TRUE(slot) << PipeStatusName(e.status) << " " << e.function << " " << e.code;
  // With a time-out of 0 an empty slot answers Timeout at once, and no buffer or length pointer is
  // needed for that.
  EXPECT_EQ(slot->Read(nullptr, 0, nullptr, 0), PipeStatus::Timeout);

  const std::string big(3000, 'x');
  auto child = ForkChild([&] {
    if (MailslotWrite(name, "first") != PipeStatus::Ok) return 1;
    if (MailslotWrite(name, big) != PipeStatus::Ok) return 2;
    if (MailslotWrite(name, "third message") != PipeStatus::Ok) return 3;
    return 0;
  });
  const pid_t writer = child.pid;
  // A non-zero code is the number of the write that failed.
  EXPECT_EQ(WaitChild(child, 10s), 0);  // fire and forget: done before anything is read

  std::vector<std::byte> buf(4096);
  size_t got = 0;
  PeerCred from;
  ASSERT_EQ(slot->Read(buf, &got, 5000, &from), PipeStatus::Ok);
  EXPECT_EQ(Text(buf, got), "first");
  // The writer has already exited and been reaped, so its pid has to come with the message and
  // cannot be looked up at read time.
  EXPECT_EQ(from.pid, writer);
  EXPECT_EQ(from.uid, ::geteuid());

  size_t next = 0;
  // Asking for the size leaves the message queued: the Read after it still gets all 3000 bytes.
  ASSERT_EQ(slot->NextMessageSize(&next), PipeStatus::Ok);
  EXPECT_EQ(next, big.size());
  ASSERT_EQ(slot->Read(buf, &got, 5000), PipeStatus::Ok);
  EXPECT_EQ(Text(buf, got), big);

  // A message longer than the buffer is reported, not silently cut.
  std::vector<std::byte> small(5);
  // The 13 bytes of "third message" meet a buffer of 5, so got is 5. The other 8 are gone, as the
  // next Read times out instead of returning them.
  EXPECT_EQ(slot->Read(small, &got, 5000), PipeStatus::Truncated);
  EXPECT_EQ(Text(small, got), "third");
  EXPECT_EQ(slot->LastError().status, PipeStatus::Truncated);

  EXPECT_EQ(slot->Read(buf, &got, 50), PipeStatus::Timeout);
  EXPECT_EQ(slot->NextMessageSize(&next), PipeStatus::Timeout);
}

// A message written the moment the slot appears is read with its sender.
TEST_F(MailslotTest, MessageWrittenTheMomentTheSlotAppearsIsRead) {
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    auto writer = ForkChild([&] {
      for (;;) {
        // NotFound means the slot is not there yet, so the child tries again without a pause to
        // hit the earliest moment it can. Any other failure ends it with 10 plus the status.
        const PipeStatus st = MailslotWrite("korvane_race_slot", "hello");
        if (st != PipeStatus::NotFound) return st == PipeStatus::Ok ? 0 : 10 + static_cast<int>(st);
      }
    });
    auto slot = MailslotServer::Create("korvane_race_slot", 512);
    ASSERT_TRUE(slot);
    std::vector<std::byte> buf(512);
    size_t got = 0;
    PeerCred from;
    ASSERT_EQ(slot->Read(buf, &got, 3000, &from), PipeStatus::Ok);
    EXPECT_EQ(Text(buf, got), "hello");
    EXPECT_EQ(from.pid, writer.pid);
    ASSERT_EQ(WaitChild(writer, 10s), 0);
  }
}

TEST_F(MailslotTest, WritersLearnWhenNobodyReads) {
  const std::string name = "korvane_slot_owner";
  PipeError e;
  EXPECT_EQ(MailslotWrite(name, "x", &e), PipeStatus::NotFound);
  EXPECT_EQ(e.function, "connect");

  auto slot = MailslotServer::Create(name, 128);
  ASSERT_TRUE(slot);
  // One reader per name, also from another process.
  auto second = ForkChild([&] {
    // The parent still holds the slot here, so exit code 0 means the second Create was refused for
    // that reason and no other.
    PipeError ce;
    auto s = MailslotServer::Create(name, 128, &ce);
    return !s && ce.status == PipeStatus::AlreadyExists ? 0 : 1;
  });
  EXPECT_EQ(WaitChild(second, 10s), 0);
  EXPECT_EQ(MailslotWrite(name, "x"), PipeStatus::Ok);

  // A reader that died leaves a file nobody answers: NotFound, and the name can be taken again.
  slot.reset();
  // The owner writes a byte once Create has returned, so the kill cannot come before the slot
  // exists.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  auto owner = ForkChild([&] {
    auto s = MailslotServer::Create(name, 128);
    char c = s ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    return 0;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  ::kill(owner.pid, SIGKILL);
  // Waiting makes sure the owner is gone before the next write. Its result is not checked, since
  // the child was killed and has no exit code of its own.
  WaitChild(owner, 10s);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(MailslotWrite(name, "x"), PipeStatus::NotFound);
  auto again = MailslotServer::Create(name, 128, &e);
  EXPECT_TRUE(again) << PipeStatusName(e.status);
}

TEST_F(MailslotTest, FullQueueMakesTheWriterWaitThenGiveUp) {
  const std::string name = "korvane_slot_full";
  auto slot = MailslotServer::Create(name, 64);
  ASSERT_TRUE(slot);
  // Nobody reads: the queue fills, and a writer is told after its time-out.
  PipeStatus st = PipeStatus::Ok;
  int sent = 0;
  auto t0 = std::chrono::steady_clock::now();
  // The cap of 100000 ends the loop should the queue never fill.
  while (st == PipeStatus::Ok && sent < 100000) {
    st = MailslotWrite(name, "m", nullptr, 200);
    if (st == PipeStatus::Ok) ++sent;
  }
  EXPECT_EQ(st, PipeStatus::Busy);
  EXPECT_GT(sent, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // Everything that was accepted is there to read.
  size_t got = 0;
  char b[4];
  int read = 0;
  while (slot->Read(b, sizeof b, &got, 0) == PipeStatus::Ok) ++read;
  // Equal counts also show that the write answered with Busy left no message behind.
  EXPECT_EQ(read, sent);
}

TEST_F(MailslotTest, MessagesOfRefusedSendersAreDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as another account";
  if (KorvaneGid() < 0) GTEST_SKIP() << "no korvane group";
  std::vector<std::string> logged;
  SetPipeLogHook([&](const std::string& line) { logged.push_back(line); });
  const std::string name = "korvane_slot_guarded";
  auto slot = MailslotServer::Create(name, 128);
  ASSERT_TRUE(slot);
  // Let the file system through, so only the sender check stands in the way.
  const auto file = MailslotsDir() / ObjectFileName(name);
  // Each directory from the slot's own up to the parent of SysRoot gets 0711, which lets another
  // account pass through without listing it.
  for (auto p = file.parent_path();; p = p.parent_path()) {
    ::chmod(p.c_str(), 0711);
    if (p == SysRoot().parent_path() || !p.has_parent_path()) break;
  }
  ::chmod(file.c_str(), 0666);

  auto stranger = ForkChild([&] {
    // Groups go first, because after setuid the process no longer has the privilege to change
    // them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    return MailslotWrite(name, "from nobody") == PipeStatus::Ok ? 0 : 3;
  });
  // The refused sender still sees Ok, as the drop happens on the reading side. Waiting for it here
  // puts its message ahead of root's.
  ASSERT_EQ(WaitChild(stranger, 10s), 0);
  auto friendly = ForkChild([&] { return MailslotWrite(name, "from root") == PipeStatus::Ok ? 0 : 1; });
  ASSERT_EQ(WaitChild(friendly, 10s), 0);

  std::vector<std::byte> buf(128);
  size_t got = 0;
  // One Read passes over the stranger's message and returns the one behind it.
  ASSERT_EQ(slot->Read(buf, &got, 5000), PipeStatus::Ok);
  EXPECT_EQ(Text(buf, got), "from root");
  EXPECT_EQ(slot->Read(buf, &got, 50), PipeStatus::Timeout);
  // One line for the dropped message, and none for root's.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("uid=65534"), std::string::npos) << logged[0];
  SetPipeLogHook(nullptr);
}

}  // namespace
}  // namespace korv
