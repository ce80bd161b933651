// Dispatch of stack entries against real line-daemon pipes: each configured
// line has a daemon double (a separate process) on its request pipe that
// records every block it reads; the stack entries live in a real stack store
// and the nets, users, holds, calendars and schedules in real files of a
// fresh installation.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chainlib.h"
#include "commiolib.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvnotify/belconf.h"
#include "korvnotify/dispatch.h"
#include "korvnotify/mrb.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/nstk.h"
#include "korvrecords/mrb.h"
#include "logcore.h"
#include "notifystacklib.h"
#include "korvnotify/teststate.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::notify;
using korv::test::WaitFor;

// One line as a case describes it; Lines copies it into a pattr. A port type of 1 sends only, 2
// sends and receives, and 0 does not call out. Left at its defaults, the struct gives a free,
// ready voice modem that does both. A lineinfo of 2 is what makes a TP line count as a pager line
// in Recount.
struct PortSpec {
  int modemType = 0;
  int portType = 2;
  int lineinfo = 0;
  bool busy = false;
  bool ready = true;
  const char* device = nullptr;  // default "COM<n>"
};

// The cases lean on the differences between these users. The second has no Telephone1, so a call
// to him must carry media index 1. The third's number is flagged for the IP telephone pipe. The
// last has no telephone at all, just mail and pager. The first one's number has hyphens, which
// lets tests tell the waiting address (as written) from the number in use (digits alone).
constexpr const char* kUsers =
    "[taro]\nTelephone1=03-1111-2222\n"
    "[jiro]\nTelephone2=0333334444\n"
    "[ipuser]\nTelephone1=5001\nIsIPphone1=1\n"
    "[hanako]\nMailAddress1=hanako@example.com\nPokebellNumber=0201234567\n";

// Fixture holding one service state and its daemon doubles. A test calls Lines, then WriteNet,
// then Stack, runs a cycle, and reads back what the doubles recorded with Blocks. Nothing here
// handles daemon results, so a test that needs a line or place to come free again changes the
// state by hand.
class Dispatch : public korv::test::KorvTest {
 public:
  // One double: the service's end of its pipe, the process at the other end, and the file into
  // which it records the blocks it reads. The fixture owns the descriptor and the child; TearDown
  // closes the one and waits for the other.
  struct Daemon {
    int server = -1;
    korv::test::Child child;
    fs::path out;
  };

  void SetUp() override {
    KorvTest::SetUp();
    // The dispatcher's hooks are set through a free function that takes no service state, so they
    // do not live in st. The reset here and the one at the end of TearDown keep one test's hooks
    // from the next.
    dispatch_reset();
    st = korv::notify::test::MakeServiceState();
    // The cases that choose the pager device write their settings to this same path and then call
    // ReadPagerDevice, so the two paths must stay equal.
    std::snprintf(st->dm_regini, sizeof st->dm_regini, "%s", (Install() / "service/Korvsreg.ini").c_str());
    // The settings programs write the net repeat counts; their keyword
    // default 0 would leave every telephone and pager item unused.
    st->setting->NetTelRepeat = 1;
    st->setting->NetSmsRepeat = 1;
    // Numbers away from 1: a wrapped sequence pauses for a second.
    fs::create_directories(Install() / "service");
    korv::profile::WriteString((Install() / "service/korvnstk.ini").string(), "ROOTINDEX", "Sequence", "100");
    korv::profile::WriteString((Install() / "service/korvnstk.ini").string(), "ROOTINDEX", "FormatType", "2");
    WriteCp932(GroupDir() / "userlib.dat", kUsers);
    // Every day a working day: the installation's calendar has Sundays off,
    // which would turn the week-day schedules off on a Sunday run.
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "service/lib/calender/calgrp.000",
                                         "[WeekDay]\nWeekDay=0,0,0,0,0,0,0\n[Days]\n"));
    DispatchHooks h;
    // The hook reads clock afresh at each call, so a test moves time just by assigning to it
    // between two cycles; 0 means the real time. It captures the fixture, so it must not be called
    // once the fixture is gone. A test that installs its own DispatchHooks replaces this one and
    // no longer follows clock.
    h.now = [this] { return clock ? clock : time(nullptr); };
    dispatch_set_hooks(h);
  }

  void TearDown() override {
    // Whatever the test did, the main chain's indexes followed it.
    EXPECT_EQ(NstkCheckIndex(&st->dm_stack), "");
    for (auto& [n, d] : daemons) {
      // Closing the service's end is what tells the double to finish. It must then leave with 0
      // within ten seconds, so a double that crashed, or whose program could not be started (127),
      // fails the test here even if the test body never looked at it.
      KORClosePipe(d.server);
      EXPECT_EQ(korv::test::WaitChild(d.child, std::chrono::seconds(10)), 0) << "daemon double " << n;
    }
    for (KorvChain* c : {&st->dm_stack, &st->dm_restack, &st->dm_nonotify, &st->dm_linewait, &st->dm_timespec})
      ClearChain(c);
    // The port nodes were made with new, so they are deleted one by one. ChainUnlink is given no
    // node: it takes out the chain's current one, which ChainFirst has just made the head. The
    // loop ends when ChainFirst finds the chain empty.
    while (auto* p = static_cast<pattr*>(ChainFirst(&st->dm_ports))) {
      ChainUnlink(&st->dm_ports);
      delete p;
    }
    // The log handles are fields of st, so they have to be closed before st is released.
    if (st->dm_log) LogClose(st->dm_log);
    if (st->dm_msglog) LogClose(st->dm_msglog);
    st.reset();
    dispatch_reset();
    KorvTest::TearDown();
  }

  fs::path Inst() const { return Install(); }
  fs::path GroupDir() const { return Install() / "service/lib/group"; }

  static void WriteCp932(const fs::path& p, std::string_view utf8) {
    // Callers write plain line feeds, and each becomes a carriage return and line feed before the
    // text is turned into CP932. Text that already held carriage returns would get them doubled.
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }

  void WriteNet(const std::string& lines, const std::string& group = "001") {
    // The text goes under section [0001], but it may open further sections itself: the
    // dialled-number test adds net 0002 by putting a [0002] heading inside its lines.
    WriteCp932(GroupDir() / ("group." + group), "[Settings]\n[0001]\n" + lines);
  }
  void WriteHolds(const std::string& text) { WriteCp932(Install() / "lib/kvnnthld.ini", text); }
  // Every hour of the day kind closed to every medium.
  static std::string ClosedHours(const char* section) {
    std::string s = std::string("[") + section + "]\n";
    // Writes keys 0 to 23, so the result does not depend on the hour at which the test runs.
    for (int h = 0; h < 24; ++h) s += std::to_string(h) + "=1,1,1,1,1,1,1,1,1,1,1,1,1\n";
    return s;
  }
  void WriteSchedule(const std::string& text) {
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "service/lib/schedule/schgrp.000", text));
  }
  void WriteCalendarDayOffToday() {
    // The key is the real local date, not the one clock gives, so a case that uses this must leave
    // clock at 0.
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char key[40];
    // The year counts from 1900 and the month from 0 in struct tm, so 5 March 2031 (131, 2, 5)
    // becomes 20310305.
    std::snprintf(key, sizeof key, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    EXPECT_TRUE(korv::test::OwnGroupFile(Install() / "service/lib/calender/calgrp.000",
                                         std::string("[WeekDay]\nWeekDay=0,0,0,0,0,0,0\n[Days]\n") + key + "=1\n"));
  }

  // The configured lines, then the line-less daemon, each with its double.
  void Lines(const std::vector<PortSpec>& specs) {
    // Numbers start at 1 and serve as pa_number, as port and as the number in the pipe name. The
    // daemon without a line takes the number after the last line: daemon 1 after Lines({}), daemon
    // 2 after Lines({kVoice}). Many expectations below rest on this.
    int number = 0;
    for (const PortSpec& s : specs) {
      auto* p = new pattr{};
      p->pa_number = ++number;
      p->pa_port = number;
      if (s.device) std::snprintf(p->pa_device, sizeof p->pa_device, "%s", s.device);
      else std::snprintf(p->pa_device, sizeof p->pa_device, "COM%d", p->pa_port);
      std::snprintf(p->pa_linename, sizeof p->pa_linename, "%s", p->pa_device);
      p->ModemType = s.modemType;
      p->PortType = s.portType;
      p->pa_lineinfo = s.lineinfo;
      p->pa_busy = s.busy ? 1 : 0;
      p->pa_ready = s.ready ? 1 : 0;
      ChainAppend(p, &st->dm_ports);
    }
    // Its pa_port stays 0 from the value initialisation. That zero, not the device name, is how
    // Recount and the table test tell the line-less daemon from a real line.
    auto* nm = new pattr{};
    nm->pa_number = ++number;
    std::snprintf(nm->pa_device, sizeof nm->pa_device, "NO_MODEM");
    nm->PortType = 1;
    nm->ModemType = 1;
    nm->pa_ready = 1;
    ChainAppend(nm, &st->dm_ports);
    Recount();
    for (int n = 1; n <= number; ++n) StartDaemon(n);
  }

  // Derives the line counters from the port chain, as the dispatcher expects to find them. With a
  // voice modem {0,2}, a modem {1,1} and a TP pager line {2,1,2} it gives three sending lines, one
  // TP line, one TP pager line and one voice line. The line-less daemon is left out through its
  // port 0, although its type says it sends. Lines calls it once, so a test that changes pa_busy
  // later has to adjust dm_psndcnt as well.
  void Recount() {
    st->dm_psndmax = st->dm_tplines = st->dm_tpbelllines = st->dm_voicelines = 0;
    st->dm_psndcnt = 0;
    for (pattr* p : PortList()) {
      if ((p->PortType == 1 || p->PortType == 2) && p->pa_port != 0) {
        ++st->dm_psndmax;
        if (p->ModemType == 2 || p->ModemType == 4) {
          ++st->dm_tplines;
          if (p->pa_lineinfo == 2) ++st->dm_tpbelllines;
        }
        if (p->ModemType == 0) ++st->dm_voicelines;
        if (p->pa_busy) ++st->dm_psndcnt;
      }
    }
  }

  // Returns a copy of the pointers because the chain keeps a single current position, which
  // ChainFirst and ChainNext move. Callers can then loop over the vector without minding who else
  // walks the chain.
  std::vector<pattr*> PortList() {
    std::vector<pattr*> out;
    for (auto* p = static_cast<pattr*>(ChainFirst(&st->dm_ports)); p; p = static_cast<pattr*>(ChainNext(&st->dm_ports)))
      out.push_back(p);
    return out;
  }
  // Gives nullptr for a number that was not configured; the tests use the result without asking,
  // so they must pass a number that Lines handed out.
  pattr* Port(int n) {
    for (pattr* p : PortList())
      if (p->pa_number == n) return p;
    return nullptr;
  }

  // Daemon n's request pipe (0: the IP telephone service's) with a double on
  // it; the start report is read as the service does.
  void StartDaemon(int n, bool ring = false) {
    Daemon d;
    char name[64];
    if (n == 0) std::snprintf(name, sizeof name, "%s", KORV_MRB_IPTEL_PIPE_NAME);
    else std::snprintf(name, sizeof name, KORV_MRB_PIPE_FORMAT, n);
    const char* failed = nullptr;
    // The pipe has to exist before the child is started, since the double is given nothing but its
    // name to open.
    d.server = KORCreatePipe(name, KORV_MRB_SIZE, 0, &failed);
    ASSERT_GE(d.server, 0) << name << " " << (failed ? failed : "");
    d.out = Install() / ("daemon" + std::to_string(n) + ".bin");
    // The strings are built in the parent and copied into the lambda, so the child has nothing
    // left to do but exec.
    const std::string prog = korv::test::BuiltProgram("notifydispatch_linedouble").string();
    const std::string out = d.out.string();
    const std::string pipeName = name;
    d.child = korv::test::ForkChild([=] {
      if (ring) {
        execl(prog.c_str(), prog.c_str(), pipeName.c_str(), out.c_str(), "--ring", (char*)nullptr);
      } else {
        execl(prog.c_str(), prog.c_str(), pipeName.c_str(), out.c_str(), (char*)nullptr);
      }
      // Reached only when execl failed, since a successful call does not return.
      return 127;
    });
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(d.server, &set);
    // Waits at most ten seconds for the double's first block. Reading it here matters for the
    // tests that follow: left on the pipe it would count as waiting input, and a dispatch pass
    // would stop after one entry.
    timeval tv{10, 0};
    ASSERT_EQ(KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv), 1) << "no start report from " << name;
    KorvMrb m{};
    ASSERT_EQ(MrbRead(d.server, m), 0);
    ASSERT_EQ(m.mrb_type, KORV_MRB_SETUP);
    // The IP telephone service has a pipe field and an up flag of its own; the other daemons'
    // pipes are indexed by their pa_number.
    if (n == 0) {
      st->dm_pipe_iptel = d.server;
      st->dm_iptel_up = 1;  // its double has set up
    }
    else st->dm_pipe_modem[static_cast<size_t>(n)] = d.server;
    daemons[n] = std::move(d);
  }

  // The blocks daemon n has read so far, after waiting for `count` of them.
  std::vector<KorvMrb> Blocks(int n, size_t count) {
    const fs::path out = daemons.at(n).out;
    // A file the double has not created yet counts as empty rather than as an error, so the wait
    // below simply goes on.
    auto size = [&] {
      std::error_code ec;
      auto s = fs::file_size(out, ec);
      return ec ? 0 : s;
    };
    // A wait that runs out is not reported here. The caller gets the blocks that did arrive and
    // has to compare the number, which is why the tests check size() before they index. More
    // blocks than asked for are returned too, so an extra one also shows.
    WaitFor([&] { return size() >= count * KORV_MRB_SIZE; }, std::chrono::seconds(30));
    // With a count of 0 the wait above ends at once. The short pause gives a block that should not
    // have been sent the time to reach the file, so Blocks(n, 0) is the way to ask whether
    // anything more came.
    if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string bytes = korv::test::ReadFileBytes(out);
    std::vector<KorvMrb> blocks;
    // Steps by whole blocks; the tail of a block still being written is left out.
    for (size_t off = 0; off + KORV_MRB_SIZE <= bytes.size(); off += KORV_MRB_SIZE) {
      auto m = std::make_unique<KorvMrb>();
      EXPECT_TRUE(MrbFromBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + off,
                                                        KORV_MRB_SIZE),
                               *m));
      blocks.push_back(*m);
    }
    return blocks;
  }
  size_t TotalBlocks() {
    // Adds up what every double has recorded up to now, without waiting. The division drops an
    // unfinished block.
    size_t n = 0;
    for (auto& [k, d] : daemons) {
      std::error_code ec;
      auto s = fs::file_size(d.out, ec);
      if (!ec) n += s / KORV_MRB_SIZE;
    }
    return n;
  }

  // A net entry stored in the stack store and chained into the main chain.
  NSTK* Stack(int net, int ap = 3, const KorNotifyContents* contents = nullptr, const char* group = "001") {
    // Builds the entry twice, in the store and in memory, and the two must agree: number, entry
    // id, net, group, priority and time are the same in both. The stored part comes first because
    // it yields the entry id that goes into ns_seq, and the net status is written as zeros, which
    // puts the walk at item 0 with no attempt made.
    const int n = KORAllocNotifyNumber();
    EXPECT_GT(n, 0);
    KorNotifyDateTime t = NstkLocalTime(time(nullptr));
    KorNetGroup ng{};
    // Pads the net number to four digits: 1 gives 10001, and dropping the first character leaves
    // 0001. The remainder keeps a larger number from growing a fifth digit, and the five bytes
    // copied below include the terminator.
    const std::string netText = std::to_string(10000 + net % 10000).substr(1);
    std::memcpy(ng.NetId, netText.c_str(), 5);
    std::snprintf(ng.GroupId, sizeof ng.GroupId, "%s", group);
    int entryId = 0;
    EXPECT_TRUE(KORSaveNotifyCoreInfo(n, &entryId, &t, contents ? 1 : 0, 0, 0, 0, 0, kNsNet, 0, 0, 0, &ng, 0, ap));
    if (contents) {
      EXPECT_TRUE(KORSaveNotifyAddInfo(n, contents));
    }
    KorNotifyNetStatus s{};
    EXPECT_TRUE(KORSaveNotifyNetStatus(n, &s));
    NSTK* e = bel_NSTK_alloc(*st, true);
    e->NSTKID = n;
    e->ns_seq = entryId;
    e->ns_status = kNsNet;
    e->ns_netno = net;
    std::snprintf(e->ns_group, sizeof e->ns_group, "%s", group);
    e->ap = ap;
    e->nstktime = t;
    e->ns_time = NstkLocalSeconds(t);
    // -1 means no specified time; a test that wants one sets it after this returns.
    e->ns_spectime = -1;
    e->ns_notifyid = -2;
    e->ns_contents = contents ? 1 : 0;
    // The insertion picks the place by priority, so ap has to be set before it. The count of
    // entries is kept apart from the chain and is raised by hand.
    InsertRequestByPriority(e, &st->dm_stack);
    ++st->dm_nstkcnt;
    return e;
  }

  // Takes a handled entry out of the way (as its result handling would).
  void Unlink(NSTK* e) {
    // ChainSeek makes the entry the chain's current one, which is the one ChainUnlink removes. The
    // entry is freed, so the caller must not use its pointer afterwards. Setting notifycnt to 0
    // gives back the line-less place it took.
    ChainSeek(e, &st->dm_stack);
    ChainUnlink(&st->dm_stack);
    bel_NSTK_free(e);
    st->notifycnt = 0;
  }
  static bool InChain(KorvChain* c, const NSTK* e) {
    // Compares addresses: an entry that moves from one chain to another stays the same object, so
    // its pointer tells which chain holds it now. The walk moves the chain's current position.
    for (auto* p = static_cast<NSTK*>(ChainFirst(c)); p; p = static_cast<NSTK*>(ChainNext(c)))
      if (p == e) return true;
    return false;
  }
  static KorNotifyNetStatus NetStatus(int n) {
    KorNotifyNetStatus s{};
    EXPECT_TRUE(KORGetNotifyNetStatus(n, &s));
    return s;
  }
  static bool Stored(int n, int entryId) {
    // The store is asked with both the notification number and the entry id, so callers must keep
    // both from before the cycle, which may free the entry in memory.
    int status = 0;
    return KORGetNotifyCoreInfo(n, entryId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0;
  }
  static int StoredStatus(int n, int entryId) {
    // The lookup's result is not looked at: if it leaves status alone, the answer is 0.
    int status = 0;
    KORGetNotifyCoreInfo(n, entryId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr);
    return status;
  }
  std::string DebugLog() const {
    // A log that nobody has written to yet reads as an empty string, so a test can check that a
    // line is absent without first making the file. The text is turned back from CP932 so it can
    // be compared with the literals here.
    fs::path p = korv::logcore::LogFilePath("System", "smain.log");
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  std::string MessageLog() const {
    fs::path p = korv::logcore::LogFilePath("Message", "message.log");
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by one character after a match, so overlapping matches count separately.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<DmState> st;
  std::map<int, Daemon> daemons;
  // The dispatcher's present time in seconds, or 0 for the real clock.
  time_t clock = 0;
};

// ---- the decision table --------------------------------------------------------

enum class Outcome { Sent, LineWait, NoNotify, TimeSpecified, Deleted, Restacked };

// One row of the table: the state before a single cycle and what must have become of the entry
// after it. The fields after outcome matter only for the outcome their remark names. What setup
// puts into the contents reaches the entry only if contents is true; otherwise the entry is stored
// without any.
struct Case {
  const char* name;
  std::vector<PortSpec> lines;
  const char* net;                                  // lines of net 0001 of group 001
  std::function<void(Dispatch&, KorNotifyContents&)> setup;  // files, contents, state
  bool contents = false;
  Outcome outcome = Outcome::Sent;
  int daemon = 1;        // Sent: pa_number (0: IP telephone service)
  int type = 1;          // Sent: mrb_type
  int entryNo = 0;       // Sent: mrb_entryno
  int mediaIndex = 0;    // Sent: mrb_mediaindex
  int waitKind = 0;      // LineWait: ns_waitkind
  const char* waitAddr = "";
  bool counted = true;   // Sent to the line-less daemon: counts against NotifyMaxCount
};

const PortSpec kVoice{0, 2};
const PortSpec kVoiceSendOnly{0, 1};
const PortSpec kTp{2, 1};
const PortSpec kTpPager{2, 1, 2};

// An item names a user and a medium: 0 is the telephone, 1 the pager, 2 mail. A command has no
// user and uses 256, followed by its own fields.
const char* const kTaro = "Count=1\nEntry0=taro,0\n";
// Two items with different media show that the walk moved on: if the first is skipped, the block
// is a mail and carries entry number 1.
const char* const kTelThenMail = "Count=2\nEntry0=taro,0\nEntry1=hanako,2\n";

// Builds the rows afresh for the parameter generator. Several rows come in pairs that differ in
// one point, such as a device name or one key in the net, so that this point alone explains the
// different outcome. Change both rows of a pair together.
std::vector<Case> Cases() {
  auto none = [](Dispatch&, KorNotifyContents&) {};
  return {
      {"VoiceCallOnVoiceModem", {kVoice}, kTaro, none, false, Outcome::Sent, 1, KORV_MRB_TEL},
      {"SecondTelephoneNumber", {kVoice}, "Count=1\nEntry0=jiro,0\n", none, false, Outcome::Sent, 1, KORV_MRB_TEL, 0, 1},
      {"TpVoiceGoesToTpDevice", {kVoice, kTp}, kTaro,
       [](Dispatch&, KorNotifyContents& c) { korv::test::PutField(c.Voice, "alarm.TP"); },
       true, Outcome::Sent, 2, KORV_MRB_TPTEL},
      {"TpVoiceWithoutTpLineUsesVoiceModem", {kVoice}, kTaro,
       [](Dispatch&, KorNotifyContents& c) { korv::test::PutField(c.Voice, "alarm.tp"); },
       true, Outcome::Sent, 1, KORV_MRB_TEL},
      {"SpokenTextNeverNeedsTpDevice", {kVoice, kTp}, kTaro,
       [](Dispatch&, KorNotifyContents& c) {
         // The same name ending as in the two rows before, but with VoiceType 1 the field is text
         // to be spoken and not a file, so its ending must not pull the call to the TP line.
         c.VoiceType = 1;
         korv::test::PutField(c.Voice, "alarm.tp");
       },
       true, Outcome::Sent, 1, KORV_MRB_TEL},
      {"PagerOnTpPagerLine", {kVoice, kTpPager}, "Count=1\nEntry0=hanako,1\n", none, false, Outcome::Sent, 2,
       KORV_MRB_BELL},
      {"PagerThroughModemWhenConfigured", {kVoice, kTpPager}, "Count=1\nEntry0=hanako,1\n",
       [](Dispatch& t, KorNotifyContents&) {
         // The file alone changes nothing in the running state; ReadPagerDevice has to be called
         // after it is written.
         t.WriteCp932(t.Inst() / "service/Korvsreg.ini", "[ROOT\\Setting\\PokeBell]\nPokebellDevice=M\n");
         ReadPagerDevice(*t.st);
       },
       false, Outcome::Sent, 1, KORV_MRB_BELL},
      {"LowerCaseModemLetterCountsAsTheTpDevice", {kVoice, kTpPager}, "Count=1\nEntry0=hanako,1\n",
       [](Dispatch& t, KorNotifyContents&) {
         t.WriteCp932(t.Inst() / "service/Korvsreg.ini", "[ROOT\\Setting\\PokeBell]\nPokebellDevice=m\n");
         ReadPagerDevice(*t.st);
       },
       false, Outcome::Sent, 2, KORV_MRB_BELL},
      {"OnlyTpLinesPagerGoesWithoutLine", {PortSpec{2, 1, 1}}, "Count=1\nEntry0=hanako,1\n", none, false,
       Outcome::Sent, 2, KORV_MRB_BELL},
      {"MailGoesToLinelessDaemon", {kVoice}, "Count=1\nEntry0=hanako,2\n", none, false, Outcome::Sent, 2,
       KORV_MRB_MAIL},
      {"CommandGoesToLinelessDaemon", {kVoice}, "Count=1\nEntry0=,256,cmd,ls,0,0\n", none, false, Outcome::Sent, 2,
       KORV_MRB_COMMAND},
      {"CommandWithAfterActionIsNotCounted", {kVoice}, "Count=1\nEntry0=,256,cmd,ls,0,0,CMD.001\n",
       [](Dispatch& t, KorNotifyContents&) { t.WriteCp932(t.GroupDir() / "CMD.001", "[Command]\nDoAction_1=1\n"); },
       false, Outcome::Sent, 2, KORV_MRB_COMMAND, 0, 0, 0, "", false},
      {"IpTelephoneNumberGoesToIpService", {kVoice}, "Count=1\nEntry0=ipuser,0\n",
       [](Dispatch& t, KorNotifyContents&) { t.StartDaemon(0); }, false, Outcome::Sent, 0, KORV_MRB_IPTEL},
      {"HeldMediumSkipsToNextItem", {kVoice}, kTelThenMail,
       [](Dispatch& t, KorNotifyContents&) { t.WriteHolds("[Media]\nTel=1\n"); }, false, Outcome::Sent, 2,
       KORV_MRB_MAIL, 1},
      {"HeldUserSkipsToNextItem", {kVoice}, kTelThenMail,
       [](Dispatch& t, KorNotifyContents&) { t.WriteHolds("[User]\ntaro=1\n"); }, false, Outcome::Sent, 2,
       KORV_MRB_MAIL, 1},
      {"HeldNetEndsTheEntry", {kVoice}, kTelThenMail,
       [](Dispatch& t, KorNotifyContents&) { t.WriteHolds("[NetId]\n001/0001=1\n"); }, false, Outcome::Deleted},
      {"HoldOfOtherGroupsNetHoldsNothing", {kVoice}, kTaro,
       [](Dispatch& t, KorNotifyContents&) { t.WriteHolds("[NetId]\n002/0001=1\n"); }, false, Outcome::Sent, 1,
       KORV_MRB_TEL},
      {"CalendarDayOffWithClosedHolidayHours", {kVoice}, kTaro,
       [](Dispatch& t, KorNotifyContents&) {
         // Both writes are needed: the calendar makes today a day off, and that makes the closed
         // holiday hours apply. The next row leaves the calendar as a working day and the same
         // schedule stops nothing.
         t.WriteCalendarDayOffToday();
         t.WriteSchedule(Dispatch::ClosedHours("ScheduleHoliDay"));
       },
       false, Outcome::NoNotify},
      {"WorkingDayIgnoresClosedHolidayHours", {kVoice}, kTaro,
       [](Dispatch& t, KorNotifyContents&) { t.WriteSchedule(Dispatch::ClosedHours("ScheduleHoliDay")); }, false,
       Outcome::Sent, 1, KORV_MRB_TEL},
      {"ScheduleHourClosed", {kVoice}, kTaro,
       [](Dispatch& t, KorNotifyContents&) { t.WriteSchedule(Dispatch::ClosedHours("ScheduleWeekDay")); }, false,
       Outcome::NoNotify},
      {"ContentsThatSkipTheScheduleAreSent", {kVoice}, kTaro,
       [](Dispatch& t, KorNotifyContents& c) {
         t.WriteSchedule(Dispatch::ClosedHours("ScheduleWeekDay"));
         // The hours are closed as in the row before, so the entry is sent only because of this
         // flag. The row has to store its contents for the flag to be seen.
         c.NotUseSch = 1;
       },
       true, Outcome::Sent, 1, KORV_MRB_TEL},
      {"NoFreeLineVoiceModemBusy", {PortSpec{0, 2, 0, true}}, kTaro, none, false, Outcome::LineWait, 0, 0, 0, 0, 1,
       "03-1111-2222"},
      {"LineNotReady", {PortSpec{0, 2, 0, false, false}}, kTaro, none, false, Outcome::LineWait, 0, 0, 0, 0, 1,
       "03-1111-2222"},
      {"LineOfWrongKindPagerReception", {PortSpec{3, 1}}, kTaro, none, false, Outcome::LineWait, 0, 0, 0, 0, 2,
       "03-1111-2222"},
      {"ReceiveOnlyLineDoesNotCallOut", {PortSpec{0, 0}, kVoiceSendOnly}, kTaro, none, false, Outcome::Sent, 2,
       KORV_MRB_TEL},
      {"TwoLinesOnOneDeviceNeverBusyAtOnce",
       {PortSpec{0, 1, 0, true, true, "COM7"}, PortSpec{1, 1, 0, false, true, "COM7"}},
       "Count=1\nEntry0=hanako,1\n",
       [](Dispatch& t, KorNotifyContents&) {
         t.WriteCp932(t.Inst() / "service/Korvsreg.ini", "[ROOT\\Setting\\PokeBell]\nPokebellDevice=M\n");
         ReadPagerDevice(*t.st);
       },
       false, Outcome::LineWait, 0, 0, 0, 0, 2, "0201234567"},
      {"LinesOnOtherDevicesAreFree",
       {PortSpec{0, 1, 0, true, true, "COM7"}, PortSpec{1, 1, 0, false, true, "COM8"}},
       "Count=1\nEntry0=hanako,1\n",
       [](Dispatch& t, KorNotifyContents&) {
         t.WriteCp932(t.Inst() / "service/Korvsreg.ini", "[ROOT\\Setting\\PokeBell]\nPokebellDevice=M\n");
         ReadPagerDevice(*t.st);
       },
       false, Outcome::Sent, 2, KORV_MRB_BELL},
      {"LinelessLimitReached", {kVoice}, "Count=1\nEntry0=,256,cmd,ls,0,0\n",
       [](Dispatch& t, KorNotifyContents&) {
         // Two of two line-less places are taken, so the command waits; it has neither a line kind
         // nor an address to wait for.
         t.st->NotifyMaxCount = 2;
         t.st->notifycnt = 2;
       },
       false, Outcome::LineWait, 0, 0, 0, 0, 0, ""},
      // Mails have the relay's bound instead of the line-less limit.
      {"MailGoesBesideTheLinelessLimit", {kVoice}, "Count=1\nEntry0=hanako,2\n",
       [](Dispatch& t, KorNotifyContents&) {
         // The same full count as in the row before, yet the mail goes out, and notifycnt rises to
         // 3, past the limit.
         t.st->NotifyMaxCount = 2;
         t.st->notifycnt = 2;
       },
       false, Outcome::Sent, 2, KORV_MRB_MAIL},
      {"RelayBoundReached", {kVoice}, "Count=1\nEntry0=hanako,2\n",
       [](Dispatch& t, KorNotifyContents&) {
         // Two mails that exist nowhere else are marked as out, which uses up a bound of 2. The
         // real mail then has to wait, under the waiting kind for mail.
         t.st->MailRelayConcurrency = 2;
         t.st->MailOut(90001);
         t.st->MailOut(90002);
         t.st->notifycnt = 2;
       },
       false, Outcome::LineWait, 0, 0, 0, 0, kLineMail, ""},
      {"SpecifiedTimeLater", {kVoice}, kTaro, none, false, Outcome::TimeSpecified},
      {"EndOfNetKeptForConfirmation", {kVoice}, "Count=1\nNoConfirm=0\nEntry0=nobody,2\n",
       [](Dispatch& t, KorNotifyContents&) {
         // The user of the net's one item is not in the user file, so the net runs out without a
         // block. This row and the next set the same call-in state; the NoConfirm=0 in this net is
         // what keeps the entry instead of deleting it.
         t.st->dm_callin = 1;
         t.st->config->ring1 = 3;
       },
       false, Outcome::Restacked},
      {"EndOfNetWithoutConfirmationDeleted", {kVoice}, "Count=1\nEntry0=nobody,2\n",
       [](Dispatch& t, KorNotifyContents&) {
         t.st->dm_callin = 1;
         t.st->config->ring1 = 3;
       },
       false, Outcome::Deleted},
  };
}

class DispatchTable : public Dispatch, public ::testing::WithParamInterface<Case> {};

TEST_P(DispatchTable, DecisionAndBlock) {
  // The order of the steps counts: setup runs after Lines, so it can change the state and the
  // counters, and before Stack, so the contents are complete when they are stored.
  const Case& c = GetParam();
  Lines(c.lines);
  WriteNet(c.net);
  auto contents = std::make_unique<KorNotifyContents>();
  contents->BellMessageType = 1;
  (void)korv::records::SetFieldText(contents->BellMessage, "ディスク容量不足");
  c.setup(*this, *contents);
  NSTK* e = Stack(1, 2, c.contents ? contents.get() : nullptr);
  // Copied before the cycle, because an entry that ends there is freed and its pointer can no
  // longer be read.
  const int id = e->NSTKID, seq = e->ns_seq;
  if (c.outcome == Outcome::TimeSpecified) e->ns_spectime = static_cast<int32_t>(time(nullptr) + 3600);
  // Taken after setup, since some rows start with places in use; the checks below look at the
  // change and not at the absolute count.
  const int psnd = st->dm_psndcnt, lineless = st->notifycnt;

  dmain_dispatch_cycle(*st);
  EXPECT_EQ(st->dm_fatal, 0) << DebugLog();

  switch (c.outcome) {
    case Outcome::Sent: {
      auto blocks = Blocks(c.daemon, 1);
      ASSERT_EQ(blocks.size(), 1u) << DebugLog();
      const KorvMrb& m = blocks[0];
      EXPECT_EQ(m.mrb_type, c.type);
      EXPECT_EQ(m.mrb_arg, MrbAttemptStamp(0, 1));  // the first attempt of the first circuit
      EXPECT_EQ(m.mrb_id, 1);
      EXPECT_EQ(MrbGroupId(m), "001");
      EXPECT_EQ(MrbNetId(m), "0001");
      EXPECT_EQ(m.mrb_ns_status, KORV_MRB_DEST_NET);
      EXPECT_EQ(m.mrb_entryno, c.entryNo);
      EXPECT_EQ(m.mrb_mediaindex, c.mediaIndex);
      EXPECT_EQ(m.mrb_nstkid, id);
      EXPECT_EQ(m.mrb_nsseq, seq);
      EXPECT_EQ(m.mrb_ap, 2);
      EXPECT_EQ(m.mrb_nstktime, e->ns_time);
      EXPECT_EQ(m.mrb_nstkrealcnt, 1);
      EXPECT_EQ(m.mrb_dialerr, 0);
      EXPECT_EQ(m.mrb_rcode, 0);
      EXPECT_EQ(m.mrb_addinfo, c.contents ? 1 : 0);
      if (c.contents) {
        EXPECT_EQ(korv::records::FieldText(m.mrb_notifyinfo.Voice), korv::records::FieldText(contents->Voice));
        // Texts travel in CP932.
        EXPECT_EQ(korv::records::StoredFieldBytes(m.mrb_notifyinfo.BellMessage), korv::codec::TextToCp932("ディスク容量不足"));
      }
      // Counts over every double, so a second block sent to a different daemon would show as well.
      EXPECT_EQ(TotalBlocks(), 1u) << "one block per entry";
      EXPECT_TRUE(InChain(&st->dm_stack, e)) << "stays in the main chain until its result";
      EXPECT_EQ(e->ns_notified, 1);
      // The IP telephone service is no configured line: its entries carry port 99 and have their
      // own counter, and the count of busy lines must not move.
      if (c.daemon == 0) {
        EXPECT_EQ(e->ns_port, 99);
        EXPECT_EQ(st->ipptel_notifycnt, 1);
        EXPECT_EQ(st->dm_psndcnt, psnd);
      } else {
        EXPECT_EQ(e->ns_port, c.daemon);
        pattr* line = Port(c.daemon);
        // A real line is marked busy and counted in dm_psndcnt. The line-less daemon is never
        // busy; it takes several blocks at a time, and its load is counted in notifycnt instead.
        if (line->pa_port != 0) {
          EXPECT_EQ(line->pa_busy, 1);
          EXPECT_EQ(st->dm_psndcnt, psnd + 1);
          EXPECT_EQ(st->notifycnt, lineless);
        } else {
          EXPECT_EQ(line->pa_busy, 0);
          EXPECT_EQ(st->dm_psndcnt, psnd);
          // The command with an action after it is the row that leaves the count as it was.
          EXPECT_EQ(st->notifycnt, lineless + (c.counted ? 1 : 0));
        }
        // Calls, TP calls and pager calls note when they were sent; mails and commands must leave
        // pa_sendtime at 0.
        const bool timed = c.type == KORV_MRB_TEL || c.type == KORV_MRB_TPTEL || c.type == KORV_MRB_BELL;
        EXPECT_EQ(line->pa_sendtime != 0, timed);
      }
      break;
    }
    case Outcome::LineWait: {
      EXPECT_TRUE(InChain(&st->dm_linewait, e));
      EXPECT_EQ(e->ns_waitkind, c.waitKind);
      EXPECT_STREQ(e->ns_waitaddr, c.waitAddr);
      EXPECT_EQ(e->ns_port, 0);
      // The stored position must not move while an entry waits. A retry counted here would use up
      // an attempt nobody made, and with one repeat allowed the item would be passed over once the
      // line came free.
      KorNotifyNetStatus s = NetStatus(id);
      EXPECT_EQ(s.EntryNo, 0);
      EXPECT_EQ(s.Retry, 0) << "the same item is tried again";
      EXPECT_EQ(TotalBlocks(), 0u);
      EXPECT_EQ(st->dm_psndcnt, psnd);
      break;
    }
    case Outcome::NoNotify:
      EXPECT_TRUE(InChain(&st->dm_nonotify, e));
      EXPECT_NE(DebugLog().find("notify_event:Now time is nonotify time."), std::string::npos);
      EXPECT_EQ(TotalBlocks(), 0u);
      break;
    case Outcome::TimeSpecified:
      EXPECT_TRUE(InChain(&st->dm_timespec, e));
      // The service's next wake-up time is the entry's own time, as no other entry is waiting for
      // one.
      EXPECT_EQ(st->dm_next_time, e->ns_spectime);
      EXPECT_EQ(TotalBlocks(), 0u);
      break;
    case Outcome::Deleted:
      // The entry was the only one, so an empty chain proves it is gone without touching the freed
      // pointer.
      EXPECT_TRUE(ChainFirst(&st->dm_stack) == nullptr);
      EXPECT_TRUE(ChainFirst(&st->dm_restack) == nullptr);
      EXPECT_EQ(st->dm_nstkcnt, 0);
      EXPECT_FALSE(Stored(id, seq)) << "the stored entry is deleted";
      EXPECT_EQ(TotalBlocks(), 0u);
      break;
    case Outcome::Restacked:
      EXPECT_TRUE(InChain(&st->dm_restack, e));
      EXPECT_EQ(e->ns_status, kNsRestack);
      // The new status has to reach the store too, not just memory, and the entry moves from one
      // counter to the other.
      EXPECT_EQ(StoredStatus(id, seq), kNsRestack);
      EXPECT_EQ(st->dm_nstkcnt, 0);
      EXPECT_EQ(st->dm_rnstkcnt, 1);
      EXPECT_EQ(TotalBlocks(), 0u);
      break;
  }
}

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Entries, DispatchTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// ---- order, waiting and lines ----------------------------------------------------

std::vector<int> Ids(const std::vector<KorvMrb>& blocks) {
  std::vector<int> ids;
  for (const KorvMrb& m : blocks) ids.push_back(m.mrb_nstkid);
  return ids;
}

TEST_F(Dispatch, LowerPriorityValuesAreSentFirstWithinOneCycle) {
  Lines({});
  WriteNet("Count=1\nEntry0=hanako,2\n");
  NSTK* a3 = Stack(1, 3);
  NSTK* b2 = Stack(1, 2);
  NSTK* c1 = Stack(1, 1);
  // Priority 0 is treated as 3 and so comes last, behind the 3 that was stacked before it. Entries
  // of equal priority keep their order of arrival, which gives 1, 1, 2, 3, 0.
  NSTK* d0 = Stack(1, 0);  // chained as 3
  NSTK* e1 = Stack(1, 1);
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Ids(Blocks(1, 5)), (std::vector<int>{c1->NSTKID, e1->NSTKID, b2->NSTKID, a3->NSTKID, d0->NSTKID}));
  EXPECT_EQ(st->notifycnt, 5);
  EXPECT_NE(DebugLog().find("belnotify:nstkcnt=5 mnstkcnt=0 notifycnt=5 psndcnt=0"), std::string::npos);
}

TEST_F(Dispatch, NewEntriesGoFirstUnlessFifoIsSet) {
  for (int fifo : {0, 1}) {
    SCOPED_TRACE(fifo ? "UseNotifyFIFO 1" : "UseNotifyFIFO 0");
    // The second round needs daemon 1's pipe and recording again, so the first round's double must
    // have ended before Lines starts another. Chains, ports and counters are emptied by hand
    // because SetUp does not run between the rounds.
    if (!daemons.empty()) {
      // A second round on fresh daemons.
      for (auto& [n, d] : daemons) {
        KORClosePipe(d.server);
        EXPECT_EQ(korv::test::WaitChild(d.child, std::chrono::seconds(10)), 0);
      }
      daemons.clear();
      for (KorvChain* c : {&st->dm_stack, &st->dm_linewait}) ClearChain(c);
      while (auto* p = static_cast<pattr*>(ChainFirst(&st->dm_ports))) {
        ChainUnlink(&st->dm_ports);
        delete p;
      }
      // Without this the first round's two blocks could satisfy the wait for the second round's.
      fs::remove(Install() / "daemon1.bin");
      st->notifycnt = 0;
      st->dm_nstkcnt = 0;
    }
    Lines({});
    WriteNet("Count=1\nEntry0=hanako,2\n");
    st->UseNotifyFIFO = fifo;
    // An entry notified before whose waiting time is over, ahead of a new one.
    NSTK* old = Stack(1, 3);
    // Both entries may be sent and have the same priority, and the old one stands first. With FIFO
    // off, the one never notified overtakes it; with FIFO on, the order of arrival holds.
    old->ns_notified = 1;
    old->ns_lasttime = static_cast<int32_t>(time(nullptr) - 3600);
    NSTK* fresh = Stack(1, 3);
    dmain_dispatch_cycle(*st);
    auto ids = Ids(Blocks(1, 2));
    if (fifo) EXPECT_EQ(ids, (std::vector<int>{old->NSTKID, fresh->NSTKID}));
    else EXPECT_EQ(ids, (std::vector<int>{fresh->NSTKID, old->NSTKID}));
  }
}

TEST_F(Dispatch, AnEntryWaitsItsStageTimeAfterItsLastResult) {
  Lines({});
  WriteNet("Count=1\nEntry0=hanako,2\n");
  const time_t t0 = time(nullptr);
  struct Row {
    int stage;
    int status;
    int minutes;  // the keyword's value set below
  };
  // Four different values, so a stage that used the wrong keyword would give a wrong time. Only
  // stages 1 and 4 share one.
  st->setting->RepeatTime = 7;
  st->setting->Notify = 3;
  st->setting->ReNotify = 11;
  st->config->redialtime = 13;
  const Row rows[] = {{1, kNsNet, 7}, {2, kNsNet, 3}, {3, kNsNet, 11}, {4, kNsNet, 7}, {5, kNsNet, 13}};
  for (const Row& r : rows) {
    SCOPED_TRACE("stage " + std::to_string(r.stage));
    NSTK* e = Stack(1, 3);
    e->ns_notified = 1;
    e->ns_stage = r.stage;
    e->ns_lasttime = static_cast<int32_t>(t0);
    EXPECT_EQ(dispatch_wait_seconds(*st, e), r.minutes * 60);
    const size_t before = TotalBlocks();
    // One second short of the wait the entry must stay; at the full time it goes. For stage 1 that
    // is 419 and 420 seconds after the last result, so the limit itself counts as over.
    clock = t0 + r.minutes * 60 - 1;
    belnotify(*st, 1);
    EXPECT_EQ(Blocks(1, before).size(), before) << "taken before its time";
    EXPECT_EQ(e->ns_port, 0);
    clock = t0 + r.minutes * 60;
    belnotify(*st, 1);
    auto blocks = Blocks(1, before + 1);
    ASSERT_EQ(blocks.size(), before + 1);
    EXPECT_EQ(blocks.back().mrb_nstkid, e->NSTKID);
    // Takes the sent entry away and frees the line-less place, so the next row's block is the only
    // one that can be added.
    Unlink(e);
  }
  // The direct and indirect kinds wait by their own keywords at stage 1.
  NSTK probe{};
  probe.ns_stage = 1;
  st->setting->VMTelTime = 2;
  st->config->dialback_time = 45;
  st->config->niftyfax_time = 50;
  st->setting->RepeatTimeDirect = 4;
  // The units differ: VMTelTime and RepeatTimeDirect are minutes (2 gives 120 seconds, 4 gives
  // 240), while the dialback and fax times are used as seconds just as they stand.
  const std::pair<int, int> direct[] = {{kNsVoiceMail, 120}, {kNsDialback, 45}, {kNsNiftyFax, 50}, {kNsDirect, 240}};
  for (auto [status, seconds] : direct) {
    probe.ns_status = status;
    EXPECT_EQ(dispatch_wait_seconds(*st, &probe), seconds) << "status " << status;
  }
  // A direct entry keeps its own time at stage 5 as well; redialtime would have given 780 seconds.
  probe.ns_stage = 5;
  probe.ns_status = kNsDirect;
  EXPECT_EQ(dispatch_wait_seconds(*st, &probe), 240);
}

TEST_F(Dispatch, EntryWaitingForALineIsSentToTheSameItemWhenOneIsFree) {
  Lines({PortSpec{0, 2, 0, true}});
  WriteNet("Count=2\nEntry0=taro,0\nEntry1=jiro,0\n");
  NSTK* e = Stack(1);
  dmain_dispatch_cycle(*st);
  ASSERT_TRUE(InChain(&st->dm_linewait, e));
  // Nothing changes while the line stays busy.
  dmain_dispatch_cycle(*st);
  EXPECT_TRUE(InChain(&st->dm_linewait, e));
  EXPECT_EQ(TotalBlocks(), 0u);
  // The result came back: the line is free again.
  Port(1)->pa_busy = 0;
  // The busy flag and the count belong together; clearing one alone would leave the dispatcher
  // with lines and counter that disagree.
  st->dm_psndcnt = 0;
  dmain_dispatch_cycle(*st);
  auto blocks = Blocks(1, 1);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].mrb_entryno, 0) << "the net did not move on while it waited";
  EXPECT_EQ(blocks[0].mrb_type, KORV_MRB_TEL);
  EXPECT_TRUE(InChain(&st->dm_stack, e));
  // The line notes the number in digits alone, so the same number written with or without hyphens
  // is recognised as being dialled.
  EXPECT_STREQ(Port(1)->pa_numberinuse, "0311112222");
  KorNotifyNetStatus s = NetStatus(e->NSTKID);
  EXPECT_EQ(s.EntryNo, 0);
  // The attempt is counted now that a block has gone out; the two cycles spent waiting added
  // nothing.
  EXPECT_EQ(s.Retry, 1);
}

// Mails past the relay's bound wait; as places come free they go out as
// many at a time as there are places, not one a cycle (a monitor's batch
// would else leave one mail at a time after its first bound's worth).
TEST_F(Dispatch, MailsWaitingForTheRelayGoOutAsManyAsItsBoundHasRoomFor) {
  Lines({});
  WriteNet("Count=1\nEntry0=hanako,2\n");
  st->MailRelayConcurrency = 3;
  std::vector<NSTK*> entries;
  for (int i = 0; i < 8; ++i) entries.push_back(Stack(1, 3));
  dmain_dispatch_cycle(*st);
  ASSERT_EQ(Blocks(1, 3).size(), 3u) << DebugLog();
  EXPECT_EQ(st->MailsOut(), 3);
  for (int i = 3; i < 8; ++i) EXPECT_TRUE(InChain(&st->dm_linewait, entries[static_cast<size_t>(i)])) << i;
  // Two answers came: two places are free, and one cycle fills both.
  for (int i = 0; i < 2; ++i) {
    // MailAnswered is true because this mail was out, and it gives the relay place back. The
    // line-less count is kept separately and has to be lowered too, as the result handling is not
    // run here.
    EXPECT_TRUE(st->MailAnswered(entries[static_cast<size_t>(i)]->NSTKID));
    --st->notifycnt;
  }
  dmain_dispatch_cycle(*st);
  auto blocks = Blocks(1, 5);
  ASSERT_EQ(blocks.size(), 5u) << DebugLog();
  EXPECT_EQ(Ids(blocks), (std::vector<int>{entries[0]->NSTKID, entries[1]->NSTKID, entries[2]->NSTKID,
                                           entries[3]->NSTKID, entries[4]->NSTKID}))
      << "in the order they came";
  EXPECT_EQ(st->MailsOut(), 3);
  for (int i = 5; i < 8; ++i) EXPECT_TRUE(InChain(&st->dm_linewait, entries[static_cast<size_t>(i)])) << i;
  // No place free: nothing leaves the waiting chain.
  dmain_dispatch_cycle(*st);
  // A count of 0 makes Blocks pause and then return all it has, so five means that nothing came
  // after the fifth.
  EXPECT_EQ(Blocks(1, 0).size(), 5u);
  for (int i = 5; i < 8; ++i) EXPECT_TRUE(InChain(&st->dm_linewait, entries[static_cast<size_t>(i)])) << i;
}

// A place an answer gives back goes to the next waiting mail at once, one
// mail a place; nothing else of the stack is walked there (a new entry waits
// for the pass).
TEST_F(Dispatch, APlaceGivenBackSendsTheNextWaitingMailAndNothingElse) {
  Lines({});
  WriteNet("Count=1\nEntry0=hanako,2\n");
  st->MailRelayConcurrency = 3;
  std::vector<NSTK*> entries;
  for (int i = 0; i < 6; ++i) entries.push_back(Stack(1, 3));
  dmain_dispatch_cycle(*st);
  ASSERT_EQ(Blocks(1, 3).size(), 3u) << DebugLog();
  // With three mails out under a bound of 3 the call must do nothing, although three more are
  // waiting.
  dispatch_relay_room(*st);
  EXPECT_EQ(Blocks(1, 0).size(), 3u) << "no place was free";
  // Stacked in the main chain after the others began to wait. It could be sent, so it would show
  // if the call walked more than the waiting mails.
  NSTK* fresh = Stack(1, 3);
  EXPECT_TRUE(st->MailAnswered(entries[0]->NSTKID));
  --st->notifycnt;
  dispatch_relay_room(*st);
  auto blocks = Blocks(1, 4);
  ASSERT_EQ(blocks.size(), 4u) << DebugLog();
  EXPECT_EQ(blocks[3].mrb_nstkid, entries[3]->NSTKID) << "the first that waited";
  EXPECT_EQ(st->MailsOut(), 3);
  EXPECT_EQ(Blocks(1, 0).size(), 4u);
  for (size_t i = 4; i < 6; ++i) EXPECT_TRUE(InChain(&st->dm_linewait, entries[i])) << i;
  EXPECT_TRUE(InChain(&st->dm_stack, fresh));
  EXPECT_EQ(fresh->ns_port, 0);
}

TEST_F(Dispatch, ANumberBeingDialledIsNotDialledOnASecondLine) {
  Lines({kVoiceSendOnly, kVoiceSendOnly});
  WriteNet("Count=1\nEntry0=taro,0\n");
  // Both nets go into one group file, with net 0002 opened inside the text; its user has a
  // different number from net 0001's.
  WriteNet("Count=1\nEntry0=taro,0\n[0002]\nCount=1\nEntry0=jiro,0\n");
  NSTK* first = Stack(1, 1);
  NSTK* same = Stack(1, 2);
  NSTK* other = Stack(2, 3);
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Ids(Blocks(1, 1)), std::vector<int>{first->NSTKID});
  EXPECT_EQ(Ids(Blocks(2, 1)), std::vector<int>{other->NSTKID}) << "the second line takes another number";
  EXPECT_TRUE(InChain(&st->dm_linewait, same));
  EXPECT_STREQ(same->ns_waitaddr, "03-1111-2222");
  EXPECT_EQ(st->dm_psndcnt, 2);
  // Line 1 is done with the number; the waiting entry may have it now.
  Port(1)->pa_busy = 0;
  // The line's release by hand has three parts: the busy flag, the number in use, and the count of
  // busy lines, which goes from 2 to 1.
  Port(1)->pa_numberinuse[0] = '\0';
  st->dm_psndcnt = 1;
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Ids(Blocks(1, 2)), (std::vector<int>{first->NSTKID, same->NSTKID}));
}

TEST_F(Dispatch, SendAndReceiveLineStaysWithItsLastNotificationForNotifytime) {
  Lines({PortSpec{0, 2}, PortSpec{0, 2}});
  st->setting->Notifytime = 10;
  // A fixed time will do, because notify_check is given the present time as an argument and the
  // clock hook plays no part.
  const time_t t0 = 1'800'000'000;
  NSTK e17{}, e18{};
  e17.NSTKID = 17;
  e18.NSTKID = 18;
  Port(1)->pa_lastnstkid = 17;
  Port(1)->pa_lasttime = t0;
  struct Row {
    const char* what;
    NSTK* entry;
    time_t now;
    bool line2Busy;
    int result;
    int line;
  } rows[] = {
      {"another notification takes the other line", &e18, t0 + 60, false, 0, 2},
      {"or waits when there is none", &e18, t0 + 60, true, -1, 0},
      {"the same notification gets its line back", &e17, t0 + 60, true, 0, 1},
      {"after Notifytime minutes the line is free", &e18, t0 + 600, true, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Port(2)->pa_busy = r.line2Busy ? 1 : 0;
    EXPECT_EQ(notify_check(*st, r.now, r.entry, true, kLineVoice), r.result);
    if (r.result == 0) {
      ASSERT_NE(dispatch_current_line(), nullptr);
      EXPECT_EQ(dispatch_current_line()->pa_number, r.line);
    }
  }
  st->setting->Notifytime = 0;
  EXPECT_EQ(notify_check(*st, t0 + 60, &e18, true, kLineVoice), 0) << "no reservation with Notifytime 0";
  EXPECT_EQ(dispatch_current_line()->pa_number, 1);
}

TEST_F(Dispatch, LineChoicePrefersSendOnlyLinesAndKeepsTheLinelessLimit) {
  Lines({PortSpec{0, 2}, PortSpec{1, 1}, PortSpec{2, 1, 2}});
  struct Row {
    int kind;
    bool needsLine;
    int line;  // 0: none (result non-zero)
  } rows[] = {
      {kLineVoice, true, 1},   // only the voice modem serves kind 1
      {kLineModem, true, 2},   // a send-only line before a send-and-receive one
      {kLineTp, true, 3},
      {kLineTpPager, true, 3},
      {kLineNone, false, 4},   // the daemon without a line
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("line kind " + std::to_string(r.kind));
    EXPECT_EQ(notify_check(*st, time(nullptr), nullptr, r.needsLine, r.kind), 0);
    ASSERT_NE(dispatch_current_line(), nullptr);
    EXPECT_EQ(dispatch_current_line()->pa_number, r.line);
  }
  Port(3)->pa_lineinfo = 1;
  EXPECT_EQ(notify_check(*st, time(nullptr), nullptr, true, kLineTpPager), -1);
  st->NotifyMaxCount = 3;
  st->notifycnt = 3;
  EXPECT_EQ(notify_check(*st, time(nullptr), nullptr, false, kLineNone), 1);
  st->NotifyMaxCount = 0;
  EXPECT_EQ(notify_check(*st, time(nullptr), nullptr, false, kLineNone), 0) << "0 is no limit";
}

TEST_F(Dispatch, WaitingEntryFallsBackToTheLinesThatExist) {
  // A TP wait with no TP line left becomes a voice-modem wait, and so on.
  Lines({PortSpec{1, 1}});
  NSTK e{};
  e.NSTKID = 5;
  // The only real line is a plain modem. TP, TP pager and voice waits must all end there, or an
  // entry would wait for a kind of line that is no longer configured.
  EXPECT_EQ(isLineFreeForWait(*st, time(nullptr), &e, kLineTp, "0311112222"), 0);
  EXPECT_EQ(dispatch_current_line()->pa_number, 1);
  EXPECT_EQ(isLineFreeForWait(*st, time(nullptr), &e, kLineTpPager, "0311112222"), 0);
  EXPECT_EQ(isLineFreeForWait(*st, time(nullptr), &e, kLineVoice, "0311112222"), 0);
  Port(1)->pa_busy = 1;
  std::snprintf(Port(1)->pa_numberinuse, sizeof Port(1)->pa_numberinuse, "0311112222");
  // The number is passed with hyphens and stored without them. With its only line busy, the entry
  // has to go on waiting.
  EXPECT_EQ(isLineFreeForWait(*st, time(nullptr), &e, kLineVoice, "03-1111-2222"), -1);
  EXPECT_EQ(isLineFreeForWait(*st, time(nullptr), &e, kLineNone, ""), 0);
  EXPECT_EQ(dispatch_current_line()->pa_number, 2);
}

// ---- failures and giving way ------------------------------------------------------

TEST_F(Dispatch, AnEntryWhoseCalendarCannotBeReadDoesNotHoldUpTheOthers) {
  Lines({});
  WriteNet("Count=1\nEntry0=hanako,2\n");
  // Group 002 names a calendar of its own that does not exist.
  WriteCp932(GroupDir() / "group.002", "[Settings]\nCalenderType=1\n[0001]\nCount=1\nEntry0=hanako,2\n");
  // Same priority as the good entry but stacked first, so the pass meets the failure before the
  // entry that must still go out.
  NSTK* broken = Stack(1, 1, nullptr, "002");
  NSTK* good = Stack(1, 1);
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Ids(Blocks(1, 1)), std::vector<int>{good->NSTKID});
  EXPECT_EQ(st->dm_fatal, 0);
  // It waits for the next hour, said once, instead of being taken again at
  // every pass.
  EXPECT_TRUE(InChain(&st->dm_nonotify, broken));
  EXPECT_EQ(broken->ns_port, 0);
  EXPECT_EQ(Count(DebugLog(), "notify_event:isKORWeekDay() error."), 1u);
  const std::string said = "通知番号[" + std::to_string(broken->NSTKID) + "] " + MakeNotifyIdText(*st, broken) +
                           " カレンダー[calgrp.002]を読み込めないため、";
  EXPECT_EQ(Count(MessageLog(), said), 1u) << MessageLog();
  // The entry has left the main chain, so another cycle within the hour does not try the calendar
  // again and the error stays logged once.
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Count(DebugLog(), "notify_event:isKORWeekDay() error."), 1u);
  // The hour's release takes it again; still unreadable, it waits again
  // without a second line; once readable it is notified.
  bel_NSTK_chain_release(*st, 3);
  dmain_dispatch_cycle(*st);
  EXPECT_TRUE(InChain(&st->dm_nonotify, broken));
  EXPECT_EQ(Count(MessageLog(), said), 1u);
  WriteCp932(Install() / "service/lib/calender/calgrp.002", "[WeekDay]\nWeekDay=0,0,0,0,0,0,0\n");
  bel_NSTK_chain_release(*st, 3);
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Ids(Blocks(1, 2)), (std::vector<int>{good->NSTKID, broken->NSTKID}));
}

// A walk that cannot read what it needs (here the entry's end marks) would
// fail again at every pass: the notification ends as a net that ran out,
// the operation log names the entry and the item, and the others go on.
TEST_F(Dispatch, AnEntryWhoseWalkCannotReadItsDataEndsWithAPublicLine) {
  Lines({});
  WriteNet("Count=1\nEntry0=hanako,2\n");
  // An end mark the walk cannot read, in the status file an earlier
  // installation left for the next entry; the stack takes it in as it is.
  const int next = KORGetCurrentNotifyNumber() + 1;
  WriteCp932(Install() / "service/NoticeStatus" / ("ns" + std::to_string(next) + ".dat"),
             "[" + std::to_string(next) + "]\nEntry0=bad\n");
  NSTK* broken = Stack(1, 1);
  NSTK* good = Stack(1, 1);
  const int id = broken->NSTKID, seq = broken->ns_seq;
  ASSERT_EQ(id, next);
  char mark[16] = {};
  // Checks the ground the test stands on: if stacking had cleared the mark, the walk would succeed
  // and the test would prove nothing.
  ASSERT_EQ(KORGetNotifyStatusValue(id, "Entry0", mark, sizeof mark), 1);
  ASSERT_STREQ(mark, "bad");
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Ids(Blocks(1, 1)), std::vector<int>{good->NSTKID});
  EXPECT_EQ(st->dm_fatal, 0);
  EXPECT_FALSE(Stored(id, seq));
  EXPECT_EQ(st->dm_nstkcnt, 1);
  const fs::path log = korv::logcore::LogFilePath("Message", "message.log");
  const std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(log));
  char line[512];
  std::snprintf(line, sizeof line, "通知番号[%d] 001,0001,**** ネットの通知先[Entry0]を読み込めないため、通知を中止しました。", id);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // The first and the last match are at the same place, so the line was written exactly once.
  EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST_F(Dispatch, EntryWithoutItsStoredDataIsRemoved) {
  Lines({});
  WriteNet("Count=1\nEntry0=hanako,2\n");
  // Stored properly at first, so the entry is chained as one with contents; the file is spoiled
  // afterwards, and the failure comes when the dispatcher reads it back.
  auto contents = std::make_unique<KorNotifyContents>();
  contents->BellMessageType = 1;
  NSTK* lost = Stack(1, 1, contents.get());
  const int lostId = lost->NSTKID, lostSeq = lost->ns_seq;
  NSTK* good = Stack(1, 1);
  // A text without its type cannot be used.
  WriteCp932(Install() / "service/NoticeInfo" / ("ni" + std::to_string(lostId) + ".dat"),
             "[" + std::to_string(lostId) + "]\nBellMessage=x\n");
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Ids(Blocks(1, 1)), std::vector<int>{good->NSTKID});
  EXPECT_EQ(st->dm_fatal, 0);
  EXPECT_EQ(st->dm_nstkcnt, 1);
  EXPECT_FALSE(Stored(lostId, lostSeq));
  EXPECT_NE(DebugLog().find("notify_event:KORGetNotifyAddInfo() error."), std::string::npos);
}

TEST_F(Dispatch, ShortWriteIsFatalAndTheEntryIsNotMarkedSent) {
  Lines({kVoice});
  WriteNet(kTaro);
  // A new set of hooks replaces the one from SetUp as a whole, so the time hook has to be given
  // again.
  DispatchHooks h;
  h.now = [] { return time(nullptr); };
  // Claims 1000 bytes written and sends nothing. Anything short of a whole block must count as a
  // failure, and the log line gives the number returned.
  h.writeBlock = [](int, const KorvMrb&) { return 1000; };
  dispatch_set_hooks(h);
  NSTK* e = Stack(1);
  NSTK* next = Stack(1);
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(st->dm_fatal, 1);
  EXPECT_EQ(e->ns_port, 0);
  EXPECT_EQ(next->ns_port, 0) << "the pass ends at the failure";
  // A line marked busy for a block its daemon never got whole would wait for a result that cannot
  // come.
  EXPECT_EQ(Port(1)->pa_busy, 0);
  EXPECT_EQ(st->dm_psndcnt, 0);
  EXPECT_NE(DebugLog().find("notify_event:WRITE(MRB[0]) error. [1000]"), std::string::npos);
}

// A block that never went out (its daemon died under the write) leaves
// the walk where it was: the next start sends that very attempt, for a new
// entry and for one taken up again after a restart, instead of counting it
// as made and ending the net with no one told.
class DispatchWriteLost : public Dispatch, public ::testing::WithParamInterface<bool> {};

TEST_P(DispatchWriteLost, ABlockThatDidNotGoOutIsSentAtTheNextStartAsTheSameAttempt) {
  const bool resumed = GetParam();
  Lines({});
  WriteNet("Count=1\nEntry0=hanako,2\n");
  NSTK* e = Stack(1);
  size_t before = 0;
  int stamp = 0;
  if (resumed) {
    // Its first block went out; the service stopped before the answer, and
    // the next start took it up to send again.
    dmain_dispatch_cycle(*st);
    auto sent = Blocks(1, 1);
    ASSERT_EQ(sent.size(), 1u);
    // The stamp of the attempt that went out; after the failed write the same stamp must be sent
    // again.
    stamp = sent[0].mrb_arg;
    before = 1;
    // Puts the entry into the state of one taken up after a restart: no port, not notified, marked
    // to resume. The indexes have to be told once the port is cleared, and the line-less place and
    // the relay place are both given back.
    e->ns_port = 0;
    e->ns_notified = 0;
    e->ns_resume = 1;
    NstkSendableChanged(e);
    st->notifycnt = 0;
    st->MailAnswered(e->NSTKID);
  }
  // Read after the preparation above, so the comparison covers the failed write alone, for the new
  // entry as well as for the resumed one.
  const KorNotifyNetStatus kept = NetStatus(e->NSTKID);
  DispatchHooks h;
  h.now = [] { return time(nullptr); };
  h.writeBlock = [](int, const KorvMrb&) { return -1; };
  dispatch_set_hooks(h);
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(st->dm_fatal, 1);
  EXPECT_EQ(e->ns_port, 0);
  const KorNotifyNetStatus after = NetStatus(e->NSTKID);
  EXPECT_EQ(after.EntryNo, kept.EntryNo);
  EXPECT_EQ(after.Retry, kept.Retry);
  EXPECT_EQ(after.NetRetry, kept.NetRetry);
  EXPECT_EQ(e->ns_resume, resumed ? 1 : 0) << "the stop's list of entries out names it";

  // The next start: the line takes blocks again.
  h.writeBlock = nullptr;
  dispatch_set_hooks(h);
  st->dm_fatal = 0;
  dmain_dispatch_cycle(*st);
  auto blocks = Blocks(1, before + 1);
  ASSERT_EQ(blocks.size(), before + 1);
  EXPECT_EQ(blocks.back().mrb_entryno, 0);
  EXPECT_EQ(e->ns_port, 1);
  // The attempt whose answer never came, or the first one.
  EXPECT_EQ(blocks.back().mrb_arg, resumed ? stamp : MrbAttemptStamp(0, 1));
  EXPECT_EQ(MessageLog().find("ネットの通知を終了しました"), std::string::npos) << MessageLog();
}

INSTANTIATE_TEST_SUITE_P(NewOrTakenUpAgain, DispatchWriteLost, ::testing::Bool(),
                         [](const auto& i) { return std::string(i.param ? "TakenUpAgain" : "New"); });

TEST_F(Dispatch, InvalidStatusInTheMainChainIsFatal) {
  Lines({});
  NSTK* e = Stack(1);
  // A restacked entry belongs in the chain of its own, so meeting that status in the main chain
  // means the state is broken, and the pass stops instead of skipping the entry.
  e->ns_status = kNsRestack;
  belnotify(*st, 1);
  EXPECT_EQ(st->dm_fatal, 1);
  EXPECT_NE(DebugLog().find("belnotify_pass:Invalid NSTK. ns_status=2"), std::string::npos);
}

TEST_F(Dispatch, PassGivesWayToWaitingInput) {
  WriteNet("Count=1\nEntry0=hanako,2\n");
  // The line-less daemon reports a ring before anything is sent: a block
  // is waiting on its pipe when the dispatch runs.
  auto* nm = new pattr{};
  nm->pa_number = 1;
  std::snprintf(nm->pa_device, sizeof nm->pa_device, "NO_MODEM");
  nm->PortType = 1;
  nm->ModemType = 1;
  nm->pa_ready = 1;
  ChainAppend(nm, &st->dm_ports);
  StartDaemon(1, true);
  // The start report was read by StartDaemon, so what is waiting now is the ring. The cycle must
  // not run before it has arrived, or the pass would not be interrupted.
  ASSERT_TRUE(WaitFor([&] { return CheckReceiveMrb(*st) != 0; }, std::chrono::seconds(30)));
  NSTK* a = Stack(1, 1);
  NSTK* b = Stack(1, 1);
  NSTK* c = Stack(1, 2);
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Ids(Blocks(1, 1)), std::vector<int>{a->NSTKID}) << "one entry, then the main loop reads";
  EXPECT_EQ(b->ns_port, 0);
  EXPECT_EQ(c->ns_port, 0);
  // Read the ring: the next cycle goes on; queued control records stop it again.
  KorvMrb ring{};
  ASSERT_EQ(MrbRead(daemons.at(1).server, ring), 0);
  EXPECT_EQ(ring.mrb_type, KORV_MRB_RING);
  // The ring is gone, and a queued control record alone must stop the pass after one entry in the
  // same way: first a, then b, and c only when neither is waiting.
  st->dm_crbcnt = 1;
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Ids(Blocks(1, 2)), (std::vector<int>{a->NSTKID, b->NSTKID}));
  st->dm_crbcnt = 0;
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Ids(Blocks(1, 3)), (std::vector<int>{a->NSTKID, b->NSTKID, c->NSTKID}));
}

TEST_F(Dispatch, StopEventFoundWhileCheckingInputRunsTheStopCheck) {
  Lines({});
  st->dm_ev_stop = KOROpenEvent(nullptr, 1);
  ASSERT_GE(st->dm_ev_stop, 0);
  int stops = 0;
  DispatchHooks h;
  h.stopCheck = [&](DmState&) { ++stops; };
  dispatch_set_hooks(h);
  EXPECT_EQ(CheckReceiveMrb(*st), 0);
  EXPECT_EQ(stops, 0);
  KORSetEvent(st->dm_ev_stop);
  // The result is still 0, since a stop event is no block from a daemon; the call reports the stop
  // through the hook instead.
  EXPECT_EQ(CheckReceiveMrb(*st), 0);
  EXPECT_EQ(stops, 1);
  KORCloseEvent(st->dm_ev_stop);
  // The handle is closed, so the field goes back to a value that names no event.
  st->dm_ev_stop = -1;
}

// ---- chains released by the cycle --------------------------------------------------

TEST_F(Dispatch, NoNotifyTimeEntriesComeBackInTheNextHour) {
  Lines({kVoice});
  WriteNet(kTaro);
  WriteSchedule(ClosedHours("ScheduleWeekDay"));
  // Rounds down to a full hour, so the times below fall where they should: 10 and 3000 seconds lie
  // in the same hour, 3600 in the next.
  const time_t hour = (time(nullptr) / 3600) * 3600;
  clock = hour + 10;
  NSTK* e = Stack(1);
  dmain_dispatch_cycle(*st);
  ASSERT_TRUE(InChain(&st->dm_nonotify, e));
  // The schedule opens; the entry waits for the hour to change.
  WriteSchedule("[ScheduleWeekDay]\n");
  clock = hour + 3000;
  dmain_dispatch_cycle(*st);
  EXPECT_TRUE(InChain(&st->dm_nonotify, e));
  clock = hour + 3600;
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Ids(Blocks(1, 1)), std::vector<int>{e->NSTKID});
  EXPECT_TRUE(InChain(&st->dm_stack, e));
}

TEST_F(Dispatch, TimeSpecifiedEntryIsSentWhenItsTimeComes) {
  Lines({kVoice});
  WriteNet(kTaro);
  const time_t t0 = time(nullptr);
  clock = t0;
  NSTK* e = Stack(1);
  e->ns_spectime = static_cast<int32_t>(t0 + 120);
  dmain_dispatch_cycle(*st);
  ASSERT_TRUE(InChain(&st->dm_timespec, e));
  EXPECT_NE(DebugLog().find("It is not time still specified. ID=<" + std::to_string(e->NSTKID) + ">"),
            std::string::npos);
  // One second early it stays; at the exact second it goes. Once it has left, no wake-up time
  // remains and dm_next_time is -1.
  clock = t0 + 119;
  dmain_dispatch_cycle(*st);
  EXPECT_TRUE(InChain(&st->dm_timespec, e));
  clock = t0 + 120;
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(Ids(Blocks(1, 1)), std::vector<int>{e->NSTKID});
  EXPECT_EQ(st->dm_next_time, -1);
}

TEST_F(Dispatch, StandbyWithALiveMainServiceDropsNewEntries) {
  Lines({kVoice});
  WriteNet(kTaro);
  DispatchHooks h;
  // Reports the main service as alive. The standby must then send nothing, and drops the entry
  // from the chain, the count and the store.
  h.standbyMainAlive = [](DmState&) { return true; };
  dispatch_set_hooks(h);
  NSTK* e = Stack(1);
  const int id = e->NSTKID, seq = e->ns_seq;
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(TotalBlocks(), 0u);
  EXPECT_TRUE(ChainFirst(&st->dm_stack) == nullptr);
  EXPECT_EQ(st->dm_nstkcnt, 0);
  EXPECT_FALSE(Stored(id, seq));
}

TEST_F(Dispatch, NetCommandsRunAroundTheFirstBlockAndAtTheEnd) {
  Lines({});
  WriteNet("Count=1\nEntry0=hanako,2\n");
  std::vector<std::string> calls;
  DispatchHooks h;
  h.now = [] { return time(nullptr); };
  h.netCommand = [&](DmState&, NSTK*, const char* which, const NetUser* user) {
    // Records the order of the calls; the user is null for commands that concern the net as a
    // whole.
    calls.push_back(std::string(which) + (user ? ":" + user->UserId : ""));
  };
  dispatch_set_hooks(h);
  NSTK* e = Stack(1);
  dmain_dispatch_cycle(*st);
  ASSERT_EQ(Blocks(1, 1).size(), 1u);
  EXPECT_EQ(calls, (std::vector<std::string>{"CmdInit", "CmdUser:hanako"}));
  // The result came back and the mail was used up: the net ends.
  e->ns_port = 0;
  NstkSendableChanged(e);
  e->ns_lasttime = 0;
  st->notifycnt = 0;
  st->setting->RepeatMail = 1;
  calls.clear();
  dmain_dispatch_cycle(*st);
  EXPECT_EQ(calls, std::vector<std::string>{"CmdEnd"});
  EXPECT_EQ(st->dm_nstkcnt, 0);
}

}  // namespace
