/*
 * Checks mail-file reading, address parsing, period arithmetic and Message-ID numbering against
 * exact results. The mail-file tests write known bytes to a file, read it through a handle and
 * close that handle, because an open file keeps a second open waiting. The Message-ID tests work
 * on a counter kept in the store under mail\Config, so each starts from a known number. Where
 * several processes draw from it, every child writes its IDs to a file and the parent compares
 * them once all children have exited.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvmail/boxes.h"
#include "maillib.h"
#include "pop3.h"

namespace fs = std::filesystem;
using korv::test::WriteFileBytes;

namespace {

class MailFileTest : public korv::test::KorvTest {
 protected:
  // Writes the bytes to a new file and returns its open handle, which the test must close. EXPECT
  // is used because the ASSERT macros need a function returning void.
  HMAILFILE Open(const std::string& text) {
    fs::path p = Install() / "temp" / ("m" + std::to_string(n_++) + ".txt");
    fs::create_directories(p.parent_path());
    WriteFileBytes(p, text);
    HMAILFILE h = MF_OpenMailFile(p.c_str());
    EXPECT_NE(h, MF_INVALID_HANDLE);
    return h;
  }
  // Gives each Open of a test another file name. Reusing the name of a file still open would block
  // in MF_OpenMailFile.
  int n_ = 0;
};

std::string Search(HMAILFILE h, const char* name) {
  char out[1024];
  if (!MF_SearchHeader(h, name, out, sizeof out)) return "<none>";
  return out;
}

TEST_F(MailFileTest, HeaderSearchJoinsHitsAndContinuations) {
  HMAILFILE h = Open("To: a@example.test\r\nSubject: part one\r\n\tpart two\r\nto: b@example.test\r\n"
                     "From: x@example.test\r\n\r\nTo: body@example.test\r\n");
  // The second hit is spelled "to:", so this search ignores case. Hits are joined by a comma under
  // the first one's name, and the To: line after the blank line is not counted.
  EXPECT_EQ(Search(h, "To: "), "To: a@example.test,b@example.test");
  // The line break and the tab of a continuation are dropped with no space put in, hence
  // "onepart".
  EXPECT_EQ(Search(h, "Subject: "), "Subject: part onepart two");
  EXPECT_EQ(Search(h, "Cc: "), "<none>");
  char out[256];
  // The Ex search does reach the body, and it minds case: "to: body" finds nothing.
  ASSERT_EQ(MF_SearchHeaderEx(h, "To: body", out, sizeof out), 1);
  EXPECT_STREQ(out, "To: body@example.test");
  EXPECT_EQ(MF_SearchHeaderEx(h, "to: body", out, sizeof out), 0);
  // The output is bounded by the caller's buffer.
  char small[8];
  ASSERT_EQ(MF_SearchHeader(h, "To: ", small, sizeof small), 1);
  // Seven characters and the terminating null fill the eight bytes.
  EXPECT_STREQ(small, "To: a@e");
  EXPECT_EQ(MF_CloseMailFile(h), 1);
  EXPECT_EQ(MF_CloseMailFile(nullptr), 0);
}

TEST_F(MailFileTest, LinesAndLongLinesCutAtCharacters) {
  // 4094 ASCII bytes then a two-byte character straddling the 4095 limit.
  std::string longLine(4094, 'a');
  longLine += "\x82\xa0";
  longLine += std::string(900, 'b');
  HMAILFILE h = Open("first\r\n" + longLine + "\r\nlast");
  char buf[4097];
  int eof = 0, complete = 0;
  ASSERT_EQ(korv::maillib::Read1LineEx(h, buf, 4095, &eof, &complete), 1);
  EXPECT_STREQ(buf, "first");
  EXPECT_EQ(complete, 1);
  ASSERT_EQ(korv::maillib::Read1LineEx(h, buf, 4095, &eof, &complete), 1);
  // The limit of 4095 would take the lead byte \x82 without its trail byte, so the cut falls one
  // byte earlier, at 4094, and complete stays 0 to say that the line goes on.
  EXPECT_EQ(std::strlen(buf), 4094u);
  EXPECT_EQ(complete, 0);
  ASSERT_EQ(korv::maillib::Read1LineEx(h, buf, 4095, &eof, &complete), 1);
  EXPECT_EQ(std::string(buf, 2), "\x82\xa0");
  // The rest of the line starts with the whole character: 2 + 900 = 902 bytes.
  EXPECT_EQ(std::strlen(buf), 902u);
  EXPECT_EQ(complete, 1);
  ASSERT_EQ(korv::maillib::Read1LineEx(h, buf, 4095, &eof, &complete), 1);
  EXPECT_STREQ(buf, "last");
  // Reading past the last line still returns 1; only eof tells a reader to stop.
  ASSERT_EQ(korv::maillib::Read1LineEx(h, buf, 4095, &eof, &complete), 1);
  EXPECT_EQ(eof, 1);
  ASSERT_EQ(MF_InitFilePointer(h), 1);
  ASSERT_EQ(MF_Read1Line(h, buf, &eof), 1);
  EXPECT_STREQ(buf, "first");
  EXPECT_EQ(MF_GetFileSize(h), static_cast<long>(7 + longLine.size() + 2 + 4));
  MF_CloseMailFile(h);
}

TEST_F(MailFileTest, OpenHoldsTheFilesMutex) {
  fs::path p = Install() / "temp" / "locked.txt";
  fs::create_directories(p.parent_path());
  WriteFileBytes(p, "To: a@example.test\r\n\r\n");
  HMAILFILE h = MF_OpenMailFile(p.c_str());
  ASSERT_NE(h, MF_INVALID_HANDLE);
  std::atomic<bool> opened{false};
  // The second open runs in its own thread because it waits until the first handle is closed; on
  // this thread it would never return.
  std::thread t([&] {
    HMAILFILE h2 = MF_OpenMailFile(p.c_str());
    opened = true;
    MF_CloseMailFile(h2);
  });
  // The wait gives an open that fails to block time to show itself. A slow thread start cannot
  // make the check below fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(opened);
  MF_CloseMailFile(h);
  t.join();
  EXPECT_TRUE(opened);
  EXPECT_EQ(MF_OpenMailFile((p.string() + ".missing").c_str()), MF_INVALID_HANDLE);
}

// Returns the parsed addresses in list order, copied before the list is freed. A null list gives
// an empty vector.
std::vector<std::string> Addrs(const char* text) {
  std::vector<std::string> out;
  AA_ADDRESS_LIST* l = AA_AnalyzeAddress(text);
  for (AA_ADDRESS* a = l ? l->first : nullptr; a; a = a->next) out.emplace_back(a->address);
  if (l) {
    // prevLast of the last entry is null exactly when the list has one entry.
    EXPECT_EQ(l->last->prevLast == nullptr, out.size() == 1);
  }
  AA_FreeMemory(l);
  return out;
}

TEST(AddressList, Cases) {
  using V = std::vector<std::string>;
  // The comma inside the quotes does not split the entry. The blank after a separating comma stays
  // in the address, here and in the cases below.
  EXPECT_EQ(Addrs("To: \"Taro, Yamada\" <taro@example.test>, jiro@example.test"),
            (V{"taro@example.test", " jiro@example.test"}));
  EXPECT_EQ(Addrs("(comment)a@example.test"), V{"a@example.test"});
  // A comment before the first address is skipped, but one before a later address loses that
  // entry.
  EXPECT_EQ(Addrs("x@example.test, (comment)a@example.test"), V{"x@example.test"});
  // An entry without an at sign is left out and parsing goes on with the next.
  EXPECT_EQ(Addrs("nobody, b@example.test"), V{" b@example.test"});
  EXPECT_EQ(Addrs("a@example.test (Alice)"), V{"a@example.test "});
  // An unclosed angle bracket or quote yields no address at all.
  EXPECT_EQ(Addrs("Bob <bob@example.test"), V{});
  EXPECT_EQ(Addrs("\"unterminated <a@example.test>"), V{});
  EXPECT_EQ(Addrs(""), V{});
  // An entry longer than the entry buffer never overruns it.
  std::string huge = "To: " + std::string(5000, 'x') + "@example.test, ok@example.test";
  // The oversized entry is dropped whole, not cut short, and the one after it is still found.
  EXPECT_EQ(Addrs(huge.c_str()), V{" ok@example.test"});
}

// The period checks log through the mail library: on a root of the test's own.
class History : public korv::test::KorvTest {};

// The second argument picks the unit: 1 day, 2 week, 3 month, 4 year. A period has passed from the
// very minute it falls due, so one day from 31 January 10:00 is false at 9:59 and true at 10:00.
TEST_F(History, PeriodArithmetic) {
  using korv::maillib::DateRec;
  using korv::maillib::PeriodPassed;
  const DateRec jan31{0, 2026, 1, 31, 10, 0};
  EXPECT_FALSE(PeriodPassed(jan31, 1, 1, DateRec{0, 2026, 2, 1, 9, 59}));
  EXPECT_TRUE(PeriodPassed(jan31, 1, 1, DateRec{0, 2026, 2, 1, 10, 0}));
  // February has no 31st, and the due date is not pulled back to the 28th: the month is still open
  // at 23:59 that day and over by 1 March 10:00. 29 February plus a year behaves alike.
  EXPECT_FALSE(PeriodPassed(jan31, 3, 1, DateRec{0, 2026, 2, 28, 23, 59}));
  EXPECT_TRUE(PeriodPassed(jan31, 3, 1, DateRec{0, 2026, 3, 1, 10, 0}));
  EXPECT_TRUE(PeriodPassed(DateRec{0, 2025, 12, 15, 8, 0}, 3, 1, DateRec{0, 2026, 1, 15, 8, 0}));
  EXPECT_FALSE(PeriodPassed(DateRec{0, 2025, 12, 15, 8, 0}, 3, 1, DateRec{0, 2026, 1, 15, 7, 59}));
  EXPECT_TRUE(PeriodPassed(DateRec{0, 2024, 2, 29, 0, 0}, 4, 1, DateRec{0, 2025, 3, 1, 0, 0}));
  EXPECT_FALSE(PeriodPassed(DateRec{0, 2024, 2, 29, 0, 0}, 4, 1, DateRec{0, 2025, 2, 28, 23, 0}));
  EXPECT_TRUE(PeriodPassed(DateRec{0, 2026, 12, 30, 0, 0}, 2, 1, DateRec{0, 2027, 1, 6, 0, 0}));
  // Units outside 1 to 4, here 0 and 9, never pass, even after decades.
  EXPECT_FALSE(PeriodPassed(jan31, 0, 1, DateRec{0, 2099, 1, 1, 0, 0}));
  EXPECT_FALSE(PeriodPassed(jan31, 9, 1, DateRec{0, 2099, 1, 1, 0, 0}));
}

class Values : public korv::test::KorvTest {};

// The stored number is the one given out next, and 29999 is followed by 0.
TEST_F(Values, MessageIdCounterWrapsAndDateHasTheZone) {
  ASSERT_TRUE(korv::mail::SetRegDword("mail\\Config", "CreateMessageIDNumber", 29999));
  char id[300];
  ASSERT_EQ(SMTP_CreateMessageID(id), 1);
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(<\d{14}\.29999@[^>]+>)"))) << id;
  ASSERT_EQ(SMTP_CreateMessageID(id), 1);
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(<\d{14}\.0@[^>]+>)"))) << id;
  setenv("TZ", "Asia/Tokyo", 1);
  // The C library takes up a changed TZ at tzset. The variable is removed again below so that
  // later tests in this process do not run in this zone.
  tzset();
  std::string d = korv::maillib::MakeDateHeaderValue();
  unsetenv("TZ");
  tzset();
  EXPECT_TRUE(std::regex_match(d, std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d \+0900)"))) << d;
}


// The number of a Message-ID (between its dot and its at sign); -1 for
// anything not of that form.
long MessageIdNumber(const std::string& id) {
  std::smatch m;
  static const std::regex form(R"(<\d{14}\.(\d+)@[^>]+>)");
  return std::regex_match(id, m, form) ? std::stol(m[1]) : -1;
}

// Processes taking Message-IDs at the same time never get the same one, and
// a process started after them goes on from the number they left: every
// number from the first taken on is taken exactly once.
TEST_F(Values, MessageIdsTakenAtOnceAndAfterARestartAreAllDifferent) {
  constexpr int kProcesses = 6, kEach = 120;
  const fs::path dir = fs::path(::testing::TempDir()) / ("msgids." + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Forks a child that takes n IDs and then writes them to its own file. A refused ID ends it with
  // code 1, which the wait below reports.
  auto take = [&](const std::string& name, int n) {
    return korv::test::ForkChild([=] {
      std::string out;
      char id[300];
      for (int i = 0; i < n; ++i) {
        if (SMTP_CreateMessageID(id) != 1) std::exit(1);
        out += id;
        out += '\n';
      }
      WriteFileBytes(dir / name, out);
      std::exit(0);
      return 0;
    });
  };
  std::vector<korv::test::Child> children;
  // All children are started before the first is waited for, so that their calls overlap.
  for (int p = 0; p < kProcesses; ++p) children.push_back(take("p" + std::to_string(p), kEach));
  for (auto& c : children) ASSERT_EQ(korv::test::WaitChild(c, std::chrono::seconds(120)), 0);
  // A start after they all ended: the number lives in the store.
  korv::test::Child later = take("later", 1);
  ASSERT_EQ(korv::test::WaitChild(later, std::chrono::seconds(60)), 0);
  std::set<std::string> ids;
  std::set<long> numbers;
  size_t taken = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string text = korv::test::ReadFileBytes(e.path());
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string id = text.substr(at, end - at);
      ++taken;
      ids.insert(id);
      numbers.insert(MessageIdNumber(id));
    }
  }
  fs::remove_all(dir);
  // Six times 120 IDs and the later one make 721. This must be an ASSERT, since the checks below
  // dereference the ends of the set.
  ASSERT_EQ(taken, size_t{kProcesses * kEach + 1});
  EXPECT_EQ(ids.size(), taken);
  EXPECT_EQ(numbers.size(), taken);
  EXPECT_EQ(*numbers.begin(), 0);
  // 721 different numbers from 0 to 720 leave no room for a gap.
  EXPECT_EQ(*numbers.rbegin(), kProcesses * kEach);
}

// Threads of several processes taking Message-IDs at once, across the
// counter's wrap: each gets a number of its own, the numbers run on from
// the stored one without a gap, and the store holds the next after them.
TEST_F(Values, MessageIdsTakenByManyThreadsAtOnceAcrossTheWrapAreEachTakenOnce) {
  constexpr int kProcesses = 3, kThreads = 8, kEach = 40;
  constexpr uint32_t kStart = 29800;
  ASSERT_TRUE(korv::mail::SetRegDword("mail\\Config", "CreateMessageIDNumber", kStart));
  const fs::path dir = fs::path(::testing::TempDir()) / ("msgidthreads." + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<korv::test::Child> children;
  for (int p = 0; p < kProcesses; ++p)
    children.push_back(korv::test::ForkChild([=] {
      // Sized before the threads start, and each thread appends only to its own string, so no lock
      // is needed.
      std::vector<std::string> out(kThreads);
      std::vector<std::thread> threads;
      std::atomic<bool> failed{false};
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          char id[300];
          for (int i = 0; i < kEach; ++i) {
            // A thread only notes the failure; the child turns it into its exit code after the
            // joins.
            if (SMTP_CreateMessageID(id) != 1) failed = true;
            out[t] += id;
            out[t] += '\n';
          }
        });
      for (auto& th : threads) th.join();
      std::string all;
      for (const auto& o : out) all += o;
      WriteFileBytes(dir / ("p" + std::to_string(p)), all);
      std::exit(failed ? 1 : 0);
      return 0;
    }));
  for (auto& c : children) ASSERT_EQ(korv::test::WaitChild(c, std::chrono::seconds(120)), 0);
  // A multiset keeps duplicates, so a number taken twice shows in the comparison.
  std::multiset<long> numbers;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string text = korv::test::ReadFileBytes(e.path());
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      numbers.insert(MessageIdNumber(text.substr(at, end - at)));
  }
  fs::remove_all(dir);
  constexpr long kTaken = long{kProcesses} * kThreads * kEach;
  ASSERT_EQ(numbers.size(), size_t{kTaken});
  std::multiset<long> expected;
  // 960 numbers from 29800 on: 200 up to 29999, then 0 to 759, which leaves 760 in the store.
  for (long i = 0; i < kTaken; ++i) expected.insert((kStart + i) % 30000);
  EXPECT_TRUE(numbers == expected) << "a number taken twice or one skipped";
  EXPECT_EQ(korv::mail::RegDword("mail\\Config", "CreateMessageIDNumber").value_or(0), (kStart + kTaken) % 30000);
}

// A number that cannot be stored is not given out: the store refuses every
// change while a restore is pending, and a Message-ID then would be the
// same as the next one.
TEST_F(Values, NoMessageIdIsGivenWhoseNextNumberCannotBeStored) {
  char id[300];
  ASSERT_EQ(SMTP_CreateMessageID(id), 1);
  const long first = MessageIdNumber(id);
  ASSERT_GE(first, 0) << id;
  const fs::path pending = Install() / "temp" / "RestorePending";
  fs::create_directories(pending);
  WriteFileBytes(pending / "files.plan", "KORVPLAN1\n");  // a restore's plan: the pending state
  EXPECT_EQ(SMTP_CreateMessageID(id), 0);
  // The buffer is emptied, so the ID of the call before cannot be taken for a new one.
  EXPECT_STREQ(id, "");
  fs::remove_all(pending);
  ASSERT_EQ(SMTP_CreateMessageID(id), 1);
  // The refused call used up no number.
  EXPECT_EQ(MessageIdNumber(id), first + 1) << id;
}

}  // namespace
