// Reads kept for the next runs (root/registry.kept): a run whose settings
// nobody changed answers from the file without opening the database, and
// every change, by whatever writer, is seen by the next run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace fs = std::filesystem;
using korv::reg::Key;
using korv::reg::Status;

namespace {

// The store's own test keys, outside the product's.
const std::string kBase = "HKEY_LOCAL_MACHINE\\SOFTWARE\\RegKeptTest";

// The descriptors of the database this process has open: a forked child
// has its parent's too, so a run compares them before and after.
std::vector<std::string> DatabaseFds() {
  std::vector<std::string> fds;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target.filename() == "registry.db") fds.push_back(e.path().filename().string());
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

// A text CP932 cannot carry whole, and Japanese at some length: the file
// keeps the stored bytes.
const std::string kJ = "é€😀 " + [] {
  std::string t;
  for (int i = 0; i < 40; ++i) t += "監視の設定値";
  return t;
}();

// What a run of a program reads at its start, as text: the values, a
// missing value and key, the subkeys and value names.
std::string ReadSettings() {
  std::string out;
  std::unique_ptr<Key> a;
  if (Key::Open(kBase + "\\A", a) != Status::Ok) return "no key A";
  uint32_t n = 0;
  std::string s;
  out += a->GetDword("keptn", n) == Status::Ok ? "n=" + std::to_string(n) : "n missing";
  out += a->GetString("keptS", s) == Status::Ok ? " s=" + s : " s missing";
  out += a->GetString("keptJ", s) == Status::Ok ? (s == kJ ? " j" : " j changed") : " j missing";
  out += a->GetDword("none", n) == Status::NotFound ? " none missing" : " none found";
  std::unique_ptr<Key> gone;
  out += Key::Open(kBase + "\\Gone", gone) == Status::NotFound ? " Gone missing" : " Gone found";
  std::unique_ptr<Key> base;
  if (Key::Open(kBase, base) != Status::Ok) return out + " no base";
  out += " subkeys:";
  for (const auto& k : base->SubKeys()) out += " " + k;
  out += " names:";
  for (const auto& v : a->ValueNames()) out += " " + v;
  return out;
}

struct Reads {
  std::string read;
  bool databaseOpen = true;
  int code = -1;
};

// A new process reading the settings (in a view, as programs load them, or
// read by read), reporting through a file.
Reads RunReads(bool inView = true) {
  const fs::path report = fs::path(::testing::TempDir()) / ("kept-run." + std::to_string(::getpid()));
  fs::remove(report);
  korv::test::Child c = korv::test::ForkChild([&] {
    const auto before = DatabaseFds();
    std::string read;
    {
      std::optional<korv::reg::ReadView> view;
      if (inView) view.emplace();
      read = ReadSettings();
    }
    korv::test::WriteFileBytes(report, (DatabaseFds() != before ? "1" : "0") + read);
    std::exit(0);
    return 0;
  });
  Reads r;
  r.code = korv::test::WaitChild(c, std::chrono::seconds(60));
  const std::string text = korv::test::ReadFileBytes(report);
  fs::remove(report);
  if (!text.empty()) {
    r.databaseOpen = text[0] == '1';
    r.read = text.substr(1);
  }
  return r;
}

// Another process's change, made and finished while the caller waits.
int InOtherProcess(const std::function<int()>& body) {
  korv::test::Child c = korv::test::ForkChild([&] {
    std::exit(body());
    return 0;
  });
  return korv::test::WaitChild(c, std::chrono::seconds(60));
}

int Sqlite(const std::string& sql) {
  const std::string cmd = "/usr/bin/sqlite3 '" + (korv::SysRoot() / "registry.db").string() + "' \"" + sql + "\"";
  return std::system(cmd.c_str());
}

class RegistryKeptTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // Written by this process, whose connection stays open as the
    // service's does: the log keeps its frames between the runs.
    std::unique_ptr<Key> a, b;
    ASSERT_EQ(Key::Create(kBase + "\\A", a), Status::Ok);
    ASSERT_EQ(a->SetDword("keptn", 1), Status::Ok);
    ASSERT_EQ(a->SetString("keptS", "first"), Status::Ok);
    ASSERT_EQ(a->SetString("keptJ", kJ), Status::Ok);
    ASSERT_EQ(Key::Create(kBase + "\\B", b), Status::Ok);
  }
  fs::path File() const { return SysRoot() / "registry.kept"; }
};

const char* const kFirst = "n=1 s=first j none missing Gone missing subkeys: A B names: keptn keptS keptJ";

TEST_F(RegistryKeptTest, ARunAfterAnotherAnswersFromTheFileWithoutTheDatabase) {
  const Reads first = RunReads();
  ASSERT_EQ(first.code, 0);
  EXPECT_EQ(first.read, kFirst);
  EXPECT_TRUE(first.databaseOpen);
  // Made by the rule of the system root's files, as the database is.
  struct stat kept {}, db {};
  ASSERT_EQ(::stat(File().c_str(), &kept), 0);
  ASSERT_EQ(::stat((SysRoot() / "registry.db").c_str(), &db), 0);
  EXPECT_EQ(kept.st_mode & 07777, db.st_mode & 07777);
  EXPECT_EQ(kept.st_gid, db.st_gid);
  for (bool inView : {true, false}) {
    SCOPED_TRACE(inView ? "in a view" : "read by read");
    const Reads next = RunReads(inView);
    ASSERT_EQ(next.code, 0);
    EXPECT_EQ(next.read, kFirst);
    EXPECT_FALSE(next.databaseOpen);
  }
}

// A change, what the run right after it reads, and whether that run opens
// the database.
struct Change {
  const char* name;
  std::function<int()> change;
  std::string after;
  bool databaseOpen = true;
};

// Each change in turn, each made while the runs answer from the file: the
// run after it reads what it says, and the run after that the same, from
// the file.
void ExpectEachChange(const std::string& first, const std::vector<Change>& changes) {
  ASSERT_EQ(RunReads().read, first);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(RunReads().databaseOpen) << "the run before the change reads the file";
    ASSERT_EQ(c.change(), 0);
    const Reads next = RunReads();
    EXPECT_EQ(next.read, c.after);
    EXPECT_EQ(next.databaseOpen, c.databaseOpen);
    const Reads again = RunReads();
    EXPECT_EQ(again.read, c.after);
    EXPECT_FALSE(again.databaseOpen);
  }
}

// Each change is seen by the run after it, and that run keeps the new
// state for the runs after it.
TEST_F(RegistryKeptTest, EveryChangeIsSeenByTheNextRun) {
  ExpectEachChange(kFirst, {
      {"a value written by another process",
       [] {
         return InOtherProcess([] {
           std::unique_ptr<Key> a;
           return Key::Open(kBase + "\\A", a) == Status::Ok && a->SetDword("keptn", 2) == Status::Ok ? 0 : 1;
         });
       },
       "n=2 s=first j none missing Gone missing subkeys: A B names: keptn keptS keptJ"},
      // A writer outside this layer raises no generation: the log's state
      // alone tells the runs.
      {"a value changed by the sqlite3 program",
       [] { return Sqlite("UPDATE vals SET data = CAST('other' || char(0) AS BLOB) WHERE fold = 'kepts';"); },
       "n=2 s=other j none missing Gone missing subkeys: A B names: keptn keptS keptJ"},
      {"a value made by this process",
       [] {
         std::unique_ptr<Key> a;
         return Key::Open(kBase + "\\A", a) == Status::Ok && a->SetDword("none", 9) == Status::Ok ? 0 : 1;
       },
       "n=2 s=other j none found Gone missing subkeys: A B names: keptn keptS keptJ none"},
      {"a key removed and one made",
       [] {
         std::unique_ptr<Key> g;
         return Key::DeleteTree(kBase + "\\B") == Status::Ok && Key::Create(kBase + "\\Gone", g) == Status::Ok ? 0 : 1;
       },
       "n=2 s=other j none found Gone found subkeys: A Gone names: keptn keptS keptJ none"},
  });
}

// A service walks its settings at its start (thousands of reads) and stays;
// a short program reads a few dozen at every run, and every run reads and
// decodes the whole file. The walk stays out of the file, so the short runs
// answer from one of their own reads, not from one that holds the walk.
TEST_F(RegistryKeptTest, AServicesWalkOfItsSettingsStaysOutOfTheFileTheShortRunsRead) {
  // Deliberately not an installation's settings: a key of this test's own
  // outside the product's key (as kBase's others), which no program reads;
  // its 3,000 values stand for the thousands a service reads at its start,
  // more than a new installation holds.
  {
    korv::reg::Transaction tx;
    ASSERT_EQ(tx.Begun(), Status::Ok);
    std::unique_ptr<Key> w;
    ASSERT_EQ(Key::Create(kBase + "\\Walked", w), Status::Ok);
    for (int i = 0; i < 3000; ++i)
      ASSERT_EQ(w->SetString("setting" + std::to_string(i), "a setting's value of some forty bytes"), Status::Ok);
    ASSERT_EQ(tx.Commit(), Status::Ok);
  }
  const std::string reads = "n=1 s=first j none missing Gone missing subkeys: A B Walked names: keptn keptS keptJ";
  // The walk before the short runs and between them: in a view, as a
  // service loads its settings, and read by read.
  for (bool inView : {true, false}) {
    SCOPED_TRACE(inView ? "a walk in a view" : "a walk read by read");
    ASSERT_EQ(InOtherProcess([inView] {
                std::optional<korv::reg::ReadView> view;
                if (inView) view.emplace();
                std::unique_ptr<Key> w;
                if (Key::Open(kBase + "\\Walked", w) != Status::Ok) return 1;
                std::string v;
                int read = 0;
                for (const auto& name : w->ValueNames()) read += w->GetString(name, v) == Status::Ok;
                return read == 3000 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(RunReads().read, reads);
    const Reads next = RunReads();
    EXPECT_EQ(next.read, reads);
    EXPECT_FALSE(next.databaseOpen);
    // The short runs' reads are some 1.5 KB; the walk's would be some 200 KB.
    EXPECT_LT(fs::file_size(File()), 8u << 10);
  }
}

// A file that is not whole, not of this form, of another state or not a
// plain file is never answered from: the run reads the database.
TEST_F(RegistryKeptTest, AFileNotOfTheStateNowIsNotAnsweredFrom) {
  ASSERT_EQ(RunReads().read, kFirst);
  const std::string good = korv::test::ReadFileBytes(File());
  ASSERT_GT(good.size(), 80u);
  // The file as the state before a change left it.
  std::unique_ptr<Key> a;
  ASSERT_EQ(Key::Open(kBase + "\\A", a), Status::Ok);
  ASSERT_EQ(a->SetDword("keptn", 5), Status::Ok);
  const std::string now = "n=5 s=first j none missing Gone missing subkeys: A B names: keptn keptS keptJ";
  ASSERT_EQ(RunReads().read, now);
  const std::string current = korv::test::ReadFileBytes(File());
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  auto own = [&](const std::string& bytes, bool asLink = false) {
    ASSERT_TRUE(korv::test::OwnKeptReads(SysRoot(), bytes, asLink));
  };
  std::string changed = current;
  changed[changed.size() / 2] ^= 0x20;
  const Case cases[] = {
      {"of the state before the change", [&] { own(good); }},
      {"cut short", [&] { own(current.substr(0, current.size() / 2)); }},
      {"a byte changed", [&] { own(changed); }},
      {"empty", [&] { own(""); }},
      {"another form", [&] { own("KRGKEPT2" + current.substr(8)); }},
      {"a link to a file of this state", [&] { own(current, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    const Reads r = RunReads();
    EXPECT_EQ(r.read, now);
    EXPECT_TRUE(r.databaseOpen);
  }
}

// A view answered from the file sees the state of its first read, even
// when another process writes meanwhile; the next run sees the write.
TEST_F(RegistryKeptTest, AViewAnsweredFromTheFileSeesOneState) {
  ASSERT_EQ(RunReads().read, kFirst);
  const fs::path report = fs::path(::testing::TempDir()) / ("kept-view." + std::to_string(::getpid()));
  korv::test::Child c = korv::test::ForkChild([&] {
    const auto before = DatabaseFds();
    std::string out;
    {
      korv::reg::ReadView view;
      std::unique_ptr<Key> a;
      uint32_t n = 0;
      std::string s;
      if (Key::Open(kBase + "\\A", a) != Status::Ok || a->GetDword("keptn", n) != Status::Ok) std::exit(2);
      const int wrote = InOtherProcess([] {
        std::unique_ptr<Key> o;
        return Key::Open(kBase + "\\A", o) == Status::Ok && o->SetDword("keptn", 7) == Status::Ok &&
                       o->SetString("keptS", "later") == Status::Ok
                   ? 0
                   : 1;
      });
      if (wrote != 0) std::exit(3);
      if (a->GetString("keptS", s) != Status::Ok) std::exit(4);
      out = std::to_string(n) + " " + s + (DatabaseFds() != before ? " database" : " file");
    }
    korv::test::WriteFileBytes(report, out);
    std::exit(0);
    return 0;
  });
  ASSERT_EQ(korv::test::WaitChild(c, std::chrono::seconds(60)), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(report), "1 first file");
  fs::remove(report);
  EXPECT_EQ(RunReads().read, "n=7 s=later j none missing Gone missing subkeys: A B names: keptn keptS keptJ");
}

// A write of one value alone (a counter another program raises with each
// mail) leaves every other kept read to the next run: that run opens no
// database when it reads nothing the write changed, and whatever the write
// changed is read anew. Writes of more than one value, of keys, and of
// writers outside this layer leave the whole file to be read anew.
TEST_F(RegistryKeptTest, AValueWrittenAloneLeavesTheOtherReadsKept) {
  {
    std::unique_ptr<Key> c;
    ASSERT_EQ(Key::Create(kBase + "\\Counter", c), Status::Ok);
    ASSERT_EQ(c->SetDword("number", 0), Status::Ok);
  }
  auto inOther = [](std::function<bool(Key& a, Key& counter)> body) {
    return [body] {
      return InOtherProcess([&] {
        std::unique_ptr<Key> a, c;
        return Key::Open(kBase + "\\A", a) == Status::Ok && Key::Open(kBase + "\\Counter", c) == Status::Ok &&
                       body(*a, *c)
                   ? 0
                   : 1;
      });
    };
  };
  const char* const first = "n=1 s=first j none missing Gone missing subkeys: A B Counter names: keptn keptS keptJ";
  ExpectEachChange(first, {
      {"another key's value raised", inOther([](Key&, Key& c) { return c.SetDword("number", 1) == Status::Ok; }),
       first, false},
      {"another key's value raised again", inOther([](Key&, Key& c) { return c.SetDword("number", 2) == Status::Ok; }),
       first, false},
      {"another key's value made and removed",
       inOther([](Key&, Key& c) {
         return c.SetString("other", "x") == Status::Ok && c.DeleteValue("other") == Status::Ok;
       }),
       first, false},
      {"a value the runs read changed", inOther([](Key& a, Key&) { return a.SetDword("keptn", 3) == Status::Ok; }),
       "n=3 s=first j none missing Gone missing subkeys: A B Counter names: keptn keptS keptJ", true},
      {"a value the runs look for made", inOther([](Key& a, Key&) { return a.SetDword("none", 4) == Status::Ok; }),
       "n=3 s=first j none found Gone missing subkeys: A B Counter names: keptn keptS keptJ none", true},
      {"a value the runs read removed", inOther([](Key& a, Key&) { return a.DeleteValue("keptS") == Status::Ok; }),
       "n=3 s missing j none found Gone missing subkeys: A B Counter names: keptn keptJ none", true},
      {"a value the runs read and the counter in one transaction",
       inOther([](Key& a, Key& c) {
         korv::reg::Transaction tx;
         return tx.Begun() == Status::Ok && c.SetDword("number", 5) == Status::Ok &&
                a.SetString("keptS", "again") == Status::Ok && tx.Commit() == Status::Ok;
       }),
       "n=3 s=again j none found Gone missing subkeys: A B Counter names: keptn keptJ none keptS", true},
      {"the counter, then a value the runs read by the sqlite3 program",
       [&] {
         if (inOther([](Key&, Key& c) { return c.SetDword("number", 6) == Status::Ok; })() != 0) return 1;
         return Sqlite("UPDATE vals SET data = CAST('sql' || char(0) AS BLOB) WHERE fold = 'kepts';");
       },
       "n=3 s=sql j none found Gone missing subkeys: A B Counter names: keptn keptJ none keptS", true},
      {"the counter by this process, whose connection stays open",
       [] {
         std::unique_ptr<Key> c;
         return Key::Open(kBase + "\\Counter", c) == Status::Ok && c->SetDword("number", 7) == Status::Ok ? 0 : 1;
       },
       "n=3 s=sql j none found Gone missing subkeys: A B Counter names: keptn keptJ none keptS", false},
  });
  std::unique_ptr<Key> counter;
  uint32_t n = 0;
  ASSERT_EQ(Key::Open(kBase + "\\Counter", counter), Status::Ok);
  EXPECT_EQ(counter->GetDword("number", n), Status::Ok);
  EXPECT_EQ(n, 7u);
}

// Runs started after each write of a value see it, while other processes
// raise a counter of another key as fast as they can: a kept read carried
// over a write never hides a later one.
TEST_F(RegistryKeptTest, NoRunSeesAValueOlderThanTheLastWriteBeforeItWhileACounterMoves) {
  {
    std::unique_ptr<Key> c;
    ASSERT_EQ(Key::Create(kBase + "\\Counter", c), Status::Ok);
  }
  const fs::path stop = fs::path(::testing::TempDir()) / ("kept-stop." + std::to_string(::getpid()));
  fs::remove(stop);
  std::vector<korv::test::Child> raisers;
  for (int w = 0; w < 3; ++w)
    raisers.push_back(korv::test::ForkChild([&] {
      std::unique_ptr<Key> c;
      if (Key::Open(kBase + "\\Counter", c) != Status::Ok) std::exit(1);
      for (uint32_t i = 0; !fs::exists(stop); ++i)
        if (c->SetDword("number" + std::to_string(w), i) != Status::Ok) std::exit(2);
      std::exit(0);
      return 0;
    }));
  std::unique_ptr<Key> a;
  ASSERT_EQ(Key::Open(kBase + "\\A", a), Status::Ok);
  int stale = 0, fromFile = 0;
  for (uint32_t i = 10; i < 210; ++i) {
    ASSERT_EQ(a->SetDword("keptn", i), Status::Ok);
    const Reads r = RunReads(i % 2 == 0);
    ASSERT_EQ(r.code, 0);
    if (r.read.rfind("n=" + std::to_string(i) + " ", 0) != 0) ++stale;
    // The run right after reads n anew; one more run may answer from the file.
    const Reads again = RunReads();
    if (again.read.rfind("n=" + std::to_string(i) + " ", 0) != 0) ++stale;
    if (!again.databaseOpen) ++fromFile;
  }
  korv::test::WriteFileBytes(stop, "stop");
  for (auto& c : raisers) EXPECT_EQ(korv::test::WaitChild(c, std::chrono::seconds(60)), 0);
  fs::remove(stop);
  EXPECT_EQ(stale, 0);
  // Not a speed figure: only that the counter's writers do not keep every
  // run from the file.
  std::printf("runs answered from the file while the counters moved: %d of 200\n", fromFile);
}

// The POSIX locks this process holds on the file, as the kernel lists them.
int OwnLocksOn(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return -1;
  std::ifstream in("/proc/locks");
  const std::string pid = std::to_string(::getpid()), ino = ":" + std::to_string(st.st_ino);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string id, kind, how, mode, owner, where;
    w >> id >> kind >> how >> mode >> owner >> where;
    if (kind == "POSIX" && owner == pid && where.size() > ino.size() &&
        where.compare(where.size() - ino.size(), ino.size(), ino) == 0)
      ++n;
  }
  return n;
}

// Looking at the log's state never lets go of the locks this process's
// connections hold on the index: another process opening the database then
// would find none, start the index anew and cut it under their mapping.
TEST_F(RegistryKeptTest, LookingAtTheStateKeepsTheConnectionsLocks) {
  // A root of its own: no connection of this test process holds it.
  const fs::path fresh = SysRoot() / "fresh";
  ASSERT_EQ(::setenv("KORVANE_SYSROOT", fresh.c_str(), 1), 0);  // the fixture restores it
  ASSERT_TRUE(korv::MakeSysRoot());  // as the set-up makes a root: no program does
  const int code = InOtherProcess([&] {
    std::unique_ptr<Key> a;
    if (Key::Create(kBase + "\\A", a) != Status::Ok || a->SetDword("keptn", 1) != Status::Ok) return 1;
    const int held = OwnLocksOn(fresh / "registry.db-shm");
    if (held <= 0) return 2;
    for (int round = 0; round < 3; ++round) {
      {
        korv::reg::ReadView view;  // looks at the state, answers from the database
        (void)ReadSettings();
      }
      if (OwnLocksOn(fresh / "registry.db-shm") < held) return 3;
      if (InOtherProcess([] { return ReadSettings().rfind("n=1", 0) == 0 ? 0 : 1; }) != 0) return 4;
      // Through this process's own mapping of the index.
      std::unique_ptr<Key> k;
      if (Key::Create(kBase + "\\Round" + std::to_string(round), k) != Status::Ok) return 5;
      uint32_t n = 0;
      if (a->GetDword("keptn", n) != Status::Ok || n != 1) return 6;
    }
    return 0;
  });
  EXPECT_EQ(code, 0) << "3: its locks on the index were let go; 128 + 7: the index was cut under its mapping";
}

}  // namespace
