// The InBox watch on a korvinit installation: request and data files as
// CP932 text, a recording sink and recording workers.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "deskshell.h"
#include "desktop/deskdelete.h"
#include "desktop/deskswitch.h"
#include "desktop/dtopregdat.h"
#include "desktop/inboxwatch.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using namespace korv::desktop;
namespace profile = korv::profile;
using namespace std::chrono_literals;

namespace {
const std::string kRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Consolier";

// Plays both parts the watch talks to, the console sink and the workers. Calls come from the watch
// thread: the lists are filled under m, the three counters without it, so a test reads those after
// the join.
struct Recorder : TKorvDeskTopSink, TKorvDeskWorkers {
  std::mutex m;
  std::vector<std::unique_ptr<TKorvDeskTopMsg>> posts;
  std::vector<TKorvBeep> beeps;
  std::vector<TKorvWavPlay> wavs;
  std::vector<TKorvSpeechcmd> talks;
  int endForWatch = 0, endClient = 0, endAll = 0;
  void OnRecvMsg(std::unique_ptr<TKorvDeskTopMsg> msg) override {
    std::lock_guard g(m);
    posts.push_back(std::move(msg));
  }
  void OnEndForWatch() override { ++endForWatch; }
  void OnEndClient() override { ++endClient; }
  void PostBeep(std::unique_ptr<TKorvBeep> r) override {
    std::lock_guard g(m);
    beeps.push_back(*r);
  }
  void PostWav(std::unique_ptr<TKorvWavPlay> r) override {
    std::lock_guard g(m);
    wavs.push_back(*r);
  }
  void PostSpeech(std::unique_ptr<TKorvSpeechcmd> r) override {
    std::lock_guard g(m);
    talks.push_back(*r);
  }
  void EndAll() override { ++endAll; }
  size_t Posts() {
    std::lock_guard g(m);
    return posts.size();
  }
};

// Line ends are widened while the text is still UTF-8, where the byte 0x0A is never part of a
// longer character; the conversion to CP932 comes last.
std::string Crlf(const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return korv::codec::TextToCp932(out);
}

class InboxWatch : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // The daily trash pass runs in the hour 23: these cases stand in a
    // morning, whenever they run.
    SetDeskClock([] { return korv::test::CivilTime(2026, 12, 19, 10, 15); });
    TKorvDtopRegDat::Reset();
    // An ended watch leaves this process-wide flag true, so each case has to begin with it
    // cleared.
    SetStopDeskconsole(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvDtopRegDat dat;
    dat.Load();
    box_ = TKorvDtopRegDat::GetMsgBoxDir();
    inbox_ = box_ + "/InBox";
    att_ = box_ + "/AttFiles";
    env_.Load();
    list_ = std::make_unique<TKorvDeskTopMsgList>(box_);
  }
  void TearDown() override {
    Stop();
    TKorvDtopRegDat::Reset();
    SetDeskClock({});
    KorvTest::TearDown();
  }
  void StartWatch() {
    watch_ = std::make_unique<TKorvInboxWatch>(env_, *list_, rec_, rec_);
    watch_->Start();
  }
  void Stop() {
    if (!watch_) return;
    // Signals the end as the main thread would, and resets the event after the join: sooner, the
    // thread could miss it; not at all, the next start in the same case could find it still set.
    korv::NamedEvent::Create(kMainThreadEndEvent, true, false)->Set();
    watch_->Join();
    watch_.reset();
    korv::NamedEvent::Create(kMainThreadEndEvent, true, false)->Reset();
  }
  // As the receiver leaves them: data file first, then the request by rename.
  void Arrive(const std::string& req, const std::string& requestText, const std::string& dataName = "",
              const std::string& dataText = "") {
    if (!dataName.empty()) korv::test::WriteFileBytes(att_ + "/" + dataName, Crlf(dataText));
    // The request is written under .tmp so that the watch does not meet a half-written .txt; the
    // rename within one folder makes it appear whole.
    korv::test::WriteFileBytes(inbox_ + "/" + req + ".tmp", Crlf(requestText));
    fs::rename(inbox_ + "/" + req + ".tmp", inbox_ + "/" + req + ".txt");
  }
  bool InboxEmpty() {
    // InBox also holds the watch's InboxDmy.ini, so only .txt files count as waiting requests.
    for (const auto& e : fs::directory_iterator(inbox_))
      if (e.path().extension() == ".txt") return false;
    return true;
  }
  TKorvDeskTopEnv env_;
  std::unique_ptr<TKorvDeskTopMsgList> list_;
  Recorder rec_;
  std::unique_ptr<TKorvInboxWatch> watch_;
  std::string box_, inbox_, att_;
};

// The part before the first underscore becomes the message's Section and its section in
// RecvMsg.ini. 0x5C is the backslash, so a search for path separators byte by byte would cut this
// name apart.
const std::string kName = "表示機_20261219_101500_1_2_3.dat";  // 表 and 示 carry 0x5C trail bytes in CP932
std::string Request(const std::string& name) {
  return "From: korvane\nContent-Type: text/plain\n\n[Request]\nRequestFile=" + name + "\n";
}
}  // namespace

TEST_F(InboxWatch, RequestFilesOfEveryKind) {
  const fs::path outside = Install() / "outside.dat";
  korv::test::WriteFileBytes(outside, "keep");
  korv::test::WriteFileBytes(att_ + "/beep.wav", "RIFF");
  struct Row {
    const char* what;
    std::string request, dataName, data;
    bool allStop, stopDisp;
    size_t posts, beeps, wavs;
    // indexed means an entry 0 in RecvMsg.ini, buffered an entry 1 in RecvBuf.ini. dataKept is
    // compared just in rows with a data file, so its value in the three rows without one has no
    // effect.
    bool indexed, dataKept, buffered;
  } rows[] = {
      {"lamp message", Request(kName), kName,
       "[PatoLamp]\nUsePatoLamp=1\nSwitch=1\nUsePlampBeep=1\nPlampBeepPattern=440,100\n[Sound]\nUseSound=1\n"
       "WavFile=beep.wav\n",
       false, false, 1, 1, 1, true, true, false},
      {"traversal name", Request("..\\outside.dat"), "", "", false, false, 0, 0, 0, false, true, false},
      {"absolute name", Request(outside.string()), "", "", false, false, 0, 0, 0, false, true, false},
      {"no RequestFile", "[Request]\nOther=1\n", "", "", false, false, 0, 0, 0, false, true, false},
      {"all stop", Request(kName), kName, "[Beep]\nUseBeep=1\n", true, false, 0, 0, 0, false, false, false},
      {"switch -1 without message", Request(kName), kName, "[PatoLamp]\nSwitch=-1\n[Beep]\nUseBeep=1\n", false, false,
       0, 1, 0, false, false, false},
      {"lamp off with beep", Request(kName), kName, "[PatoLamp]\nUsePatoLamp=0\nUsePlampBeep=1\n[Beep]\nUseBeep=1\n",
       false, false, 0, 1, 0, false, false, false},
      {"while deleting", Request(kName), kName, "[Beep]\nUseBeep=1\n", false, true, 0, 1, 0, false, true, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The rows with a data file share one name, so an entry left by an earlier row would be taken
    // for this row's.
    fs::remove(att_ + "/RecvMsg.ini");
    fs::remove(att_ + "/RecvBuf.ini");
    rec_.posts.clear();
    rec_.beeps.clear();
    rec_.wavs.clear();
    env_.SetAllStop(r.allStop);
    SetStopDispMsg(r.stopDisp);
    StartWatch();
    Arrive("req1", r.request, r.dataName, r.data);
    // The request may leave InBox before its handling is complete; the join in Stop makes the
    // counts final and lets them be read without the lock.
    ASSERT_TRUE(korv::test::WaitFor([&] { return InboxEmpty(); }, 10s));
    Stop();
    EXPECT_EQ(rec_.posts.size(), r.posts);
    EXPECT_EQ(rec_.beeps.size(), r.beeps);
    EXPECT_EQ(rec_.wavs.size(), r.wavs);
    EXPECT_EQ(profile::ReadString(att_ + "/RecvMsg.ini", "表示機", kName, "") == "0", r.indexed);
    EXPECT_EQ(profile::ReadString(att_ + "/RecvBuf.ini", "RecvBuf", kName, "") == "1", r.buffered);
    if (!r.dataName.empty()) EXPECT_EQ(fs::exists(att_ + "/" + r.dataName), r.dataKept);
    EXPECT_EQ(korv::test::ReadFileBytes(outside), "keep");
    if (r.posts) {
      EXPECT_EQ(rec_.posts[0]->Section, "表示機");
      EXPECT_EQ(rec_.beeps[0].Pattern, "440,100");
      EXPECT_EQ(rec_.wavs[0].File, att_ + "/beep.wav");
    }
    fs::remove(att_ + "/" + kName);
  }
  env_.SetAllStop(false);
  // Process-wide, and the last row sets it; left on, later cases would get their messages
  // buffered.
  SetStopDispMsg(false);
}

TEST_F(InboxWatch, BurstIsTakenOnePerCycleWithoutTimeOuts) {
  // Long time-out: only the folder changes can move the cycles on.
  env_.FolderMonInterval = 30;
  for (int i = 0; i < 200; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "pc_20261219_%06d_1_2_3.dat", i);
    Arrive("r" + std::to_string(i), Request(name), name, "[PatoLamp]\nSwitch=1\n");
  }
  auto t0 = std::chrono::steady_clock::now();
  // All requests are there before the watch starts, so their own folder changes are past and
  // cannot wake it.
  StartWatch();
  ASSERT_TRUE(korv::test::WaitFor([&] { return rec_.Posts() == 200; }, 60s)) << rec_.Posts();
  // One second under the interval: a single wait that ran to its time-out would already break the
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 29s);
  EXPECT_EQ(profile::KeyNames(att_ + "/RecvMsg.ini", "pc").size(), 200u);
  EXPECT_TRUE(InboxEmpty());
}

TEST_F(InboxWatch, StopRecvMsgHoldsRequestsUntilCleared) {
  env_.FolderMonInterval = 1;
  StartWatch();
  // The dummy file shows that the watch is up, so the hold meets a running watch.
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(inbox_ + "/InboxDmy.ini"); }, 30s));
  StopStartRecvNotice(true);
  Arrive("held", Request(kName), kName, "[PatoLamp]\nSwitch=1\n");
  // Two and a half intervals of one second, so that waits time out more than once while the hold
  // is on.
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(InboxEmpty());
  EXPECT_EQ(rec_.Posts(), 0u);
  // Nothing new arrives after this; the held request itself has to be found by a later cycle.
  StopStartRecvNotice(false);
  ASSERT_TRUE(korv::test::WaitFor([&] { return rec_.Posts() == 1; }, 30s));
}

TEST_F(InboxWatch, EventsOfOtherProcessesEndTheWatch) {
  struct Row {
    const char* event;
    int forWatch, client;
  } rows[] = {{kFromKorvaneEvent, 0, 1}, {kEndEvent, 1, 0}, {kMainThreadEndEvent, 0, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.event);
    rec_.endForWatch = rec_.endClient = rec_.endAll = 0;
    SetStopDeskconsole(false);
    watch_ = std::make_unique<TKorvInboxWatch>(env_, *list_, rec_, rec_);
    watch_->Start();
    std::this_thread::sleep_for(300ms);
    auto child = korv::test::ForkChild([&] { return korv::NamedEvent::Create(r.event, true, false)->Set() ? 0 : 1; });
    ASSERT_EQ(korv::test::WaitChild(child), 0);
    // No Stop here: the join returns because the row's event alone ended the watch.
    watch_->Join();
    watch_.reset();
    EXPECT_EQ(rec_.endForWatch, r.forWatch);
    EXPECT_EQ(rec_.endClient, r.client);
    EXPECT_EQ(rec_.endAll, 1);
    EXPECT_TRUE(IsStopDeskconsole());
    // Left set, the event could end the watch of a later row or case at once.
    korv::NamedEvent::Create(r.event, true, false)->Reset();
  }
}

TEST_F(InboxWatch, RequestsThatWaitedAreTakenInTheFirstCycleOfEveryStart) {
  env_.FolderMonInterval = 30;  // only the dummy file's write may wake the first wait
  // From the second round on InboxDmy.ini is already there, and its rewriting must wake the first
  // wait just the same.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Arrive("waited", Request(kName), kName, "[PatoLamp]\nSwitch=1\n");
    const size_t before = rec_.Posts();
    auto t0 = std::chrono::steady_clock::now();
    StartWatch();
    ASSERT_TRUE(korv::test::WaitFor([&] { return rec_.Posts() == before + 1; }, 40s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    Stop();
  }
}

// The pass over the trash lists at start-up ends before a request is taken:
// a file the workers list for later deletion while it plays must outlive it.
TEST_F(InboxWatch, StartUpTrashPassEndsBeforeTheFirstRequest) {
  const std::string prog = TKorvDtopRegDat::GetProgramDir() + "/desktrash";
  const fs::path real = fs::read_symlink(prog);
  // Puts a script in the place of desktrash that waits one second and then runs the real program
  // with the same arguments, so the start-up pass is still busy while the request lies in InBox.
  korv::test::WriteFileBytes(prog, "#!/bin/sh\nsleep 1\nexec '" + real.string() + "' \"$@\"\n");
  fs::permissions(prog, fs::perms::owner_all);
  const std::string old = att_ + "/vm_20261218_090000_0001_000_WAV_1-0000.wav";
  korv::test::WriteFileBytes(old, "RIFF");
  ASSERT_TRUE(KorDtpTrashFile(old.c_str(), 3));

  Arrive("first", Request(kName), kName, "[PatoLamp]\nSwitch=1\n");
  StartWatch();
  ASSERT_TRUE(korv::test::WaitFor([&] { return rec_.Posts() == 1; }, 40s));
  // As the sound worker does before the player starts.
  const std::string playing = att_ + "/vm_20261219_101500_0002_000_WAV_1-0000.wav";
  korv::test::WriteFileBytes(playing, "RIFF");
  ASSERT_TRUE(KorDtpTrashFile(playing.c_str(), 3));
  // Listed before the start, this file is deleted by the start-up pass; being gone at the first
  // post shows that the pass was over.
  EXPECT_FALSE(fs::exists(old));
  // Longer than the script's second: a pass still running would read the new entry and delete the
  // file within this time.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(fs::exists(playing));
}

// The agent switch may tell a console to end as soon as the console is up,
// while the watch is still in its start-up trash pass (made slow here on
// purpose): the signal must not be lost.
TEST_F(InboxWatch, AnEndFromOutsideDuringTheStartUpPassIsNotLost) {
  const std::string prog = TKorvDtopRegDat::GetProgramDir() + "/desktrash";
  const fs::path real = fs::read_symlink(prog);
  korv::test::WriteFileBytes(prog, "#!/bin/sh\nsleep 1\nexec '" + real.string() + "' \"$@\"\n");
  fs::permissions(prog, fs::perms::owner_all);
  StartWatch();
  auto child = korv::test::ForkChild(
      [&] { return korv::NamedEvent::Create(kFromKorvaneEvent, true, false)->Set() ? 0 : 1; });
  ASSERT_EQ(korv::test::WaitChild(child), 0);
  // The result is kept and judged after Stop, which joins the thread even when the wait failed.
  // endClient at 1 shows that the outside event was acted on, as Stop's own event calls no
  // OnEndClient.
  const bool ended = korv::test::WaitFor([&] { return IsStopDeskconsole(); }, 20s);
  Stop();
  EXPECT_TRUE(ended);
  EXPECT_EQ(rec_.endClient, 1);
  korv::NamedEvent::Create(kFromKorvaneEvent, true, false)->Reset();
}
