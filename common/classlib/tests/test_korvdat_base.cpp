// Base objects: owning lists, the failure-message rule, named mutexes, edit
// locks and the shared text helpers.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "classlib_test_support.h"
#include "korvdat.h"

using namespace classlib_test;
using korv::test::WaitChild;

namespace {

struct Tracked {
  explicit Tracked(std::vector<int>& log, int id) : log_(log), id_(id) {}
  virtual ~Tracked() { log_.push_back(id_); }
  std::vector<int>& log_;
  int id_;
};

}  // namespace

TEST(KorvList, FreeAllDestroysInIndexOrderAndSkipsNulls) {
  std::vector<int> log;
  {
    TKorvList<Tracked> list;
    list.Add(std::make_unique<Tracked>(log, 1));
    list.Add(nullptr);
    list.Add(std::make_unique<Tracked>(log, 2));
    list.Add(std::make_unique<Tracked>(log, 3));
    list.FreeAll();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    list.Add(std::make_unique<Tracked>(log, 4));
  }
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3, 4}));  // the destructor frees what is left
}

TEST(KorvList, IndexErrorsAreExceptionsNotCrashes) {
  TKorvList<int> list;
  list.Add(std::make_unique<int>(5));
  EXPECT_THROW(list.Get(1), std::out_of_range);
  EXPECT_THROW(list.Get(-1), std::out_of_range);
  EXPECT_THROW(list.Delete(3), std::out_of_range);
  TKorvStrings s;
  s.Strings = {"a"};
  EXPECT_EQ(s.Get(0), "a");
  EXPECT_THROW(s.Get(1), std::out_of_range);
}

TEST(FailureRule, InnerKorvExceptionPassesOthersGetThePrefix) {
  const std::string prefix = "ユーザ情報の読み込みに失敗しました.\n詳細: ";
  EXPECT_EQ(ErrorOf([&] { KorvWrapFailure(prefix, [] { throw TKorvException("レジストリキーXが開けません"); }); }),
            "レジストリキーXが開けません");
  EXPECT_EQ(ErrorOf([&] { KorvWrapFailure(prefix, [] { throw EConvertError("'x' is not a valid integer value"); }); }),
            prefix + "'x' is not a valid integer value");
  // The wrapped failure is a TKorvException, so an outer loader passes it on unchanged.
  EXPECT_EQ(ErrorOf([&] {
              KorvWrapFailure("outer: ", [&] { KorvWrapFailure(prefix, [] { throw std::runtime_error("io"); }); });
            }),
            prefix + "io");
  EXPECT_EQ(KorvWrapFailure(prefix, [] { return 7; }), 7);
}

class KorvMutexTest : public ClassLibTest {};

TEST_F(KorvMutexTest, HoldsNestAndTheDestructorReleasesEveryHold) {
  const std::string name = "ClassLibNestMutex";
  auto m = std::make_unique<TKorvMutex>(name);
  m->Unlock();  // holds nothing: no change
  EXPECT_EQ(m->NestCount(), 0);
  auto probe = Probe({"mutex-try", name, "100"});
  EXPECT_EQ(WaitChild(probe), 0) << "an idle mutex is free for another process";

  m->Lock();
  m->Lock();
  m->Lock();
  EXPECT_EQ(m->NestCount(), 3);
  m->Unlock();
  probe = Probe({"mutex-try", name, "100"});
  EXPECT_EQ(WaitChild(probe), 1) << "two holds remain";

  m.reset();
  probe = Probe({"mutex-try", name, "2000"});
  EXPECT_EQ(WaitChild(probe), 0) << "the destructor released both remaining holds";
}

TEST_F(KorvMutexTest, ExcludesThreadsOfOneProcess) {
  TKorvMutex a("ClassLibThreadMutex");
  a.Lock();
  std::atomic<bool> got{false};
  std::thread t([&] {
    TKorvMutex b("ClassLibThreadMutex");
    b.Lock();
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got.load());
  a.Unlock();
  t.join();
  EXPECT_TRUE(got.load());
}

TEST_F(KorvMutexTest, MutexForAllWaitsForTheHolderInAnotherProcess) {
  const std::string marker = (inst_->Base() / "forall").string();
  auto holder = Probe({"mutexall-hold", "KorvaneCalenderMutex_calgrp.001", marker, "300"});
  ASSERT_TRUE(korv::test::WaitFor([&] { return Exists(marker + ".locked"); }));
  TKorvMutexForAll m("KorvaneCalenderMutex_calgrp.001");
  m.Lock();
  EXPECT_TRUE(Exists(marker + ".released")) << "Lock returned before the holder let go";
  m.Unlock();
  EXPECT_EQ(WaitChild(holder), 0);

  // Nested holds, all undone by the destructor; the platform mutex of the
  // same name is the same object.
  auto held = std::make_unique<TKorvMutexForAll>("usergrp.dat");
  held->Lock();
  held->Lock();
  auto probe = Probe({"mutex-try", "usergrp.dat", "100"});
  EXPECT_EQ(WaitChild(probe), 1);
  held.reset();
  probe = Probe({"mutex-try", "Global\\usergrp.dat", "2000"});
  EXPECT_EQ(WaitChild(probe), 0);
}

TEST_F(KorvMutexTest, LockerIsOneHolderPerNameAcrossProcesses) {
  const std::string name = "KorvaneKORVDefMutex";
  TKorvLocker first(name);
  EXPECT_TRUE(first.Lock());
  EXPECT_TRUE(first.Lock()) << "a second Lock on the holder is true";
  TKorvLocker second(name);
  EXPECT_FALSE(second.Lock()) << "the same process, another locker";
  auto other = Probe({"locker", name});
  EXPECT_EQ(WaitChild(other), 1) << "another process sees the purpose taken";

  first.Unlock();
  EXPECT_TRUE(second.Lock());
  second.Unlock();

  // A holder that dies gives the purpose free again.
  const std::string marker = (inst_->Base() / "locker").string();
  auto holder = Probe({"locker-hold", name, marker, "60000"});
  ASSERT_TRUE(korv::test::WaitFor([&] { return Exists(marker); }));
  EXPECT_FALSE(first.Lock());
  ::kill(holder.pid, SIGKILL);
  WaitChild(holder);
  EXPECT_TRUE(korv::test::WaitFor([&] { return first.Lock(); }, std::chrono::seconds(5)));
}

TEST_F(KorvMutexTest, ManyLockersRaceForOneNameAndExactlyOneWins) {
  const std::string name = "ClassLibRaceLocker";
  const std::string marker = (inst_->Base() / "race").string();
  std::vector<korv::test::Child> kids;
  for (int i = 0; i < 6; ++i) kids.push_back(Probe({"locker-hold", name, marker + std::to_string(i), "60000"}));
  auto won = [&](int i) { return Exists(marker + std::to_string(i)); };
  ASSERT_TRUE(korv::test::WaitFor([&] {
    for (int i = 0; i < 6; ++i)
      if (won(i)) return true;
    return false;
  }));
  int winners = 0;
  for (int i = 0; i < 6; ++i) {
    if (won(i)) {
      ++winners;
      continue;
    }
    EXPECT_EQ(WaitChild(kids[static_cast<size_t>(i)], std::chrono::seconds(30)), 1) << "loser " << i;
  }
  for (int i = 0; i < 6; ++i)
    if (won(i)) {
      ::kill(kids[static_cast<size_t>(i)].pid, SIGKILL);
      WaitChild(kids[static_cast<size_t>(i)]);
    }
  EXPECT_EQ(winners, 1);
}

// ---------------------------------------------------------------------------

TEST(CommaText, WriteTable) {
  struct Case {
    std::vector<std::string> fields;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"", ""}, ","},
      {{"a", "b", "c"}, "a,b,c"},
      {{"", "256", "Title"}, ",256,Title"},
      {{"C:\\Program Files"}, "\"C:\\Program Files\""},
      {{"a,b"}, "\"a,b\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"日本語", "ﾃﾞｽｸﾄｯﾌﾟ"}, "日本語,ﾃﾞｽｸﾄｯﾌﾟ"},
      {{"1", "0", "1"}, "1,0,1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KorvCommaText(c.fields), c.text);
    // And back, except where a trailing comma adds no field on reading.
    if (c.text.empty() || c.text.back() != ',') {
      EXPECT_EQ(KorvSplitCommaText(c.text), c.fields) << c.text;
    }
  }
}

TEST(CommaText, ReadTable) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a,", {"a"}},  // a comma at the end adds no field
      {",a", {"", "a"}},
      {"a,,b", {"a", "", "b"}},
      {"a b", {"a", "b"}},  // a blank ends an unquoted field
      {"  a ,  b", {"a", "b"}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"unclosed", {"unclosed"}},
      {",256,Title,cmd,0,1,", {"", "256", "Title", "cmd", "0", "1"}},
      {"1,0,1,1,0,0,1\r", {"1", "0", "1", "1", "0", "0", "1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(KorvSplitCommaText(c.text), c.fields) << "[" << c.text << "]";
}

TEST(CommaText, ReadWithTheTrailingEmptyField) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,", {"a", ""}},
      {"InBox,a.txt,", {"InBox", "a.txt", ""}},
      {"a,,", {"a", "", ""}},
      {",", {"", ""}},
      {"a, ", {"a"}},  // only a comma that is the last byte
      {"a ,", {"a", ""}},
      {"\"x,\",", {"x,", ""}},
      {"a,b", {"a", "b"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(KorvSplitCommaText(c.text, true), c.fields) << "[" << c.text << "]";
}

TEST(Numbers, ConversionTable) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {
      {"0", true, 0},        {"42", true, 42},      {"-7", true, -7},         {"+3", true, 3},
      {"  12", true, 12},    {"$1F", true, 31},     {"0x10", true, 16},       {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},             {"2147483648", false, 0}, {"12a", false, 0},
      {"", false, 0},        {"12 ", false, 0},     {"abc", false, 0},        {"-", false, 0},
  };
  for (const auto& c : cases) {
    int v = -99;
    EXPECT_EQ(KorvTryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_EQ(ErrorOf([] { KorvStrToInt("x1"); }), "'x1' is not a valid integer value");
}

TEST(NewNames, DrawsUntilFreeAndGivesUpWhenTheSpaceIsFull) {
  std::set<std::string> taken;
  for (int i = 0; i < 32768; ++i)
    if (i != 1234) taken.insert("CMD_0001_" + std::to_string(i));
  auto form = [](int n) { return "CMD_0001_" + std::to_string(n); };
  auto isTaken = [&](const std::string& n) { return taken.count(n) > 0; };
  EXPECT_EQ(KorvDrawFreeName(form, isTaken), "CMD_0001_1234");

  // Names from a number modulo 9999 (0000 to 9998): the last free one is found too.
  std::set<std::string> keys;
  for (int i = 0; i < 9999; ++i)
    if (i != 9998) keys.insert(std::to_string(i));
  EXPECT_EQ(KorvDrawFreeName([](int n) { return std::to_string(n % 9999); },
                             [&](const std::string& n) { return keys.count(n) > 0; }),
            "9998");

  taken.insert("CMD_0001_1234");
  std::string msg = ErrorOf([&] { KorvDrawFreeName(form, isTaken); });
  EXPECT_NE(msg.find("空いている名前が見つかりません"), std::string::npos) << msg;
  int draws = 0;
  ErrorOf([&] { KorvDrawFreeName(form, [&](const std::string&) { return ++draws > 0; }, 500); });
  EXPECT_EQ(draws, 500) << "a bounded number of draws";
}

TEST(NewNames, FileNamesFromDataAreChecked) {
  for (const char* good : {"山田太郎", "user.1", "a..b", "CMD_0003_000012345.001"})
    EXPECT_NO_THROW(KorvCheckFileName(good, "ユーザ名")) << good;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "tab\tname", "line\nbreak"})
    EXPECT_THROW(KorvCheckFileName(bad, "ユーザ名"), TKorvException) << bad;
  EXPECT_EQ(ErrorOf([] { KorvCheckFileName("a/b", "ユーザ名"); }), "ユーザ名に使用できない名前です: a/b");
}

TEST(Files, CopyReplacesTheTargetWhole) {
  korv::test::TempInstallation inst(false);
  std::string a = (inst.Base() / "a").string(), b = (inst.Base() / "b").string();
  korv::test::WriteFileBytes(a, "new content");
  korv::test::WriteFileBytes(b, "old content that is longer");
  EXPECT_TRUE(KorvCopyFile(a, b));
  EXPECT_EQ(korv::test::ReadFileBytes(b), "new content");
  EXPECT_FALSE(KorvCopyFile((inst.Base() / "missing").string(), b));
  EXPECT_EQ(korv::test::ReadFileBytes(b), "new content");
  EXPECT_TRUE(KorvForceDirectories((inst.Base() / "x/y/z").string()));
  EXPECT_TRUE(KorvDirExists((inst.Base() / "x/y/z").string()));
}
