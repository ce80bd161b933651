// A process for the tests of named objects' files: it takes one name in one
// way, round after round, and shows any second holder through files of the
// test's folder.
//   korv_sync_child <way> <name> <rounds> <seed> <dir>
// Ways that take the name as a lock, round after round (a handle made and
// closed each round unless the way keeps it):
//   mutex      Create, Lock (bounded or not), Unlock, close
//   keep       as mutex, the handle kept for a few rounds at a time
//   open       Exists and Open first, Create when the name has gone
//   exclusive  CreateExclusive: whoever makes it holds it
//   semaphore  a semaphore of one count: wait, release, close
//   event      an automatic event made set: wait, set again, close
//   probe      no lock: Exists, Open and close, over and over (<rounds> times)
//   openclose  no lock: a mutex, event or semaphore of the name made and
//              closed in turn; each must open, whoever closes the name meanwhile
// Ways for a kill: take the name, write <dir>/ready, sleep until killed.
//   hold       the mutex owned
//   holdevent  a manual event, set
//   holdsem    a semaphore of two counts, one taken
//   waitlock   Create and Lock with no bound; exit 20 when the lock was
//              abandoned, 21 when not (after writing <dir>/waiting)
// Inside each lock: <dir>/inside is made exclusively (it exists: a second
// holder), no held object file may be one already removed (a handle no later
// opener can reach), and <dir>/counter is read, bumped and written unguarded
// while <dir>/taken.log gets one byte.
// Exit codes: 0 done; 10 and up the step that failed.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "korv/sync.h"

namespace {

namespace fs = std::filesystem;
using korv::WaitResult;

bool HoldsRemovedObjectFile() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    const std::string target = fs::read_symlink(e.path(), lec).string();
    if (!lec && target.find("/objects/") != std::string::npos &&
        target.find(" (deleted)") != std::string::npos)
      return true;
  }
  return false;
}

void Touch(const fs::path& p) {
  const fs::path tmp = p.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  ::rename(tmp.c_str(), p.c_str());
}

// The work under the lock; 0 when nobody else was inside.
int Inside(const fs::path& dir, std::mt19937& rng) {
  const fs::path inside = dir / "inside";
  int mark = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (mark < 0) return 13;
  ::close(mark);
  if (HoldsRemovedObjectFile()) return 15;
  const fs::path counter = dir / "counter";
  int fd = ::open(counter.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 16;
  char buf[32] = {};
  (void)!::pread(fd, buf, sizeof buf - 1, 0);
  const std::string next = std::to_string(std::atol(buf) + 1);
  if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
  (void)!::ftruncate(fd, 0);
  (void)!::pwrite(fd, next.data(), next.size(), 0);
  ::close(fd);
  int log = ::open((dir / "taken.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (log < 0) return 17;
  (void)!::write(log, "x", 1);
  ::close(log);
  ::unlink(inside.c_str());
  return 0;
}

uint32_t SomeWait(std::mt19937& rng) { return rng() % 3 == 0 ? korv::kInfinite : rng() % 3; }

bool Taken(WaitResult r) { return r == WaitResult::Signaled; }

int Rounds(const std::string& way, const std::string& name, int rounds, std::mt19937& rng,
           const fs::path& dir) {
  std::unique_ptr<korv::NamedMutex> kept;
  for (int i = 0; i < rounds; ++i) {
    if (way == "openclose") {
      bool made = false;
      switch (i % 3) {
        case 0: made = korv::NamedMutex::Create(name) != nullptr; break;
        case 1: made = korv::NamedEvent::Create(name, false, false) != nullptr; break;
        default: made = korv::NamedSemaphore::Create(name, 1, 1) != nullptr; break;
      }
      if (!made) return 11;
      continue;
    }
    if (way == "probe") {
      if (korv::NamedMutex::Exists(name)) (void)korv::NamedMutex::Open(name);
      continue;
    }
    if (way == "semaphore" || way == "event") {
      std::unique_ptr<korv::Waitable> obj;
      korv::NamedSemaphore* sem = nullptr;
      korv::NamedEvent* ev = nullptr;
      if (way == "semaphore") {
        auto s = korv::NamedSemaphore::Create(name, 1, 1);
        sem = s.get();
        obj = std::move(s);
      } else {
        auto e = korv::NamedEvent::Create(name, false, true);
        ev = e.get();
        obj = std::move(e);
      }
      if (!obj) return 11;
      const WaitResult r = korv::WaitOne(*obj, SomeWait(rng));
      if (r == WaitResult::Timeout) continue;
      if (!Taken(r)) return 12;
      if (int bad = Inside(dir, rng)) return bad;
      if (sem != nullptr ? !sem->Release() : !ev->Set()) return 14;
      continue;
    }
    if (way == "exclusive") {
      auto m = korv::NamedMutex::CreateExclusive(name);
      if (!m) continue;  // someone holds the name
      if (int bad = Inside(dir, rng)) return bad;
      if (!m->Unlock()) return 14;
      continue;
    }
    std::unique_ptr<korv::NamedMutex> round;
    if (way == "keep" && rng() % 4 == 0) kept.reset();
    korv::NamedMutex* m = kept.get();
    if (m == nullptr) {
      if (way == "open" && korv::NamedMutex::Exists(name)) round = korv::NamedMutex::Open(name);
      if (!round) round = korv::NamedMutex::Create("Global\\" + name);
      if (!round) return 11;
      if (way == "keep") {
        kept = std::move(round);
        m = kept.get();
      } else {
        m = round.get();
      }
    }
    const uint32_t wait = SomeWait(rng);
    const WaitResult r = m->Lock(wait);
    if (r == WaitResult::Timeout && wait != korv::kInfinite) continue;
    if (!Taken(r)) return 12;
    if (int bad = Inside(dir, rng)) return bad;
    if (!m->Unlock()) return 14;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string way = argv[1], name = argv[2];
  const int rounds = std::atoi(argv[3]);
  std::mt19937 rng(static_cast<unsigned>(std::atoi(argv[4])));
  const fs::path dir = argv[5];
  auto sleepForEver = [] {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
  };
  if (way == "hold") {
    auto m = korv::NamedMutex::Create(name);
    if (!m || m->Lock(5000) != WaitResult::Signaled) return 10;
    Touch(dir / "ready");
    sleepForEver();
  }
  if (way == "holdevent") {
    auto e = korv::NamedEvent::Create(name, true, true);
    if (!e) return 10;
    Touch(dir / "ready");
    sleepForEver();
  }
  if (way == "holdsem") {
    auto s = korv::NamedSemaphore::Create(name, 2, 2);
    if (!s || s->TryAcquire() != WaitResult::Signaled) return 10;
    Touch(dir / "ready");
    sleepForEver();
  }
  if (way == "waitlock") {
    auto m = korv::NamedMutex::Create(name);
    if (!m) return 10;
    Touch(dir / "waiting");
    const WaitResult r = m->Lock(korv::kInfinite);
    if (r == WaitResult::Abandoned) return 20;
    return r == WaitResult::Signaled ? 21 : 11;
  }
  return Rounds(way, name, rounds, rng, dir);
}
