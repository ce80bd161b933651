// Shared set-up of the tests: a fresh installation with a stack store,
// nets and users in real files, a service state with its two logs, and
// line-daemon doubles (separate processes) on the real request pipes.
#pragma once
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "alertcore/service.h"
#include "chainlib.h"
#include "commiolib.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korvnotify/belconf.h"
#include "korvnotify/direct.h"
#include "korvnotify/dispatch.h"
#include "korvnotify/drecb.h"
#include "korvnotify/mrb.h"
#include "korvnotify/nstk.h"
#include "korvrecords/mrb.h"
#include "logcore.h"
#include "notifystacklib.h"
#include "korvnotify/teststate.h"

namespace directtest {

namespace fs = std::filesystem;
using namespace korv::notify;

struct PortSpec {
  int modemType = 0;  // 0 voice modem
  int portType = 2;   // 2 send and receive
  bool busy = false;
};

inline constexpr const char* kUsers =
    "[taro]\nTelephone1=03-1111-2222\nTelephone3=0333334444\n"
    "[ipuser]\nTelephone1=5001\nIsIPphone1=1\n"
    "[hanako]\nMailAddress1=hanako@example.com\nMailAddress3=hanako@example.net\n"
    "PokebellNumber=0201234567\nMsgHarborNAddr=10.0.0.9\n"
    "[nobody]\n";

class DirectFixture : public korv::test::KorvTest {
 public:
  struct Daemon {
    int server = -1;
    korv::test::Child child;
    fs::path out;
  };

  void SetUp() override {
    KorvTest::SetUp();
    dispatch_reset();
    direct_reset();
    st = korv::notify::test::MakeServiceState();
    std::snprintf(st->dm_regini, sizeof st->dm_regini, "%s", (Install() / "service/Korvsreg.ini").c_str());
    st->setting->NetTelRepeat = 1;
    st->setting->NetSmsRepeat = 1;
    // Numbers away from 1: a wrapped sequence pauses for a second.
    fs::create_directories(Install() / "service");
    korv::profile::WriteString(SeqFile(), "ROOTINDEX", "Sequence", "100");
    korv::profile::WriteString(SeqFile(), "ROOTINDEX", "FormatType", "2");
    WriteCp932(GroupDir() / "userlib.dat", kUsers);
    DispatchHooks h;
    direct_fill_dispatch_hooks(h);
    dispatch_set_hooks(h);
  }

  void TearDown() override {
    // Whatever the test did, the main chain's indexes followed it.
    EXPECT_EQ(NstkCheckIndex(&st->dm_stack), "");
    for (auto& [n, d] : daemons) {
      KORClosePipe(d.server);
      EXPECT_EQ(korv::test::WaitChild(d.child, std::chrono::seconds(10)), 0) << "daemon double " << n;
    }
    daemons.clear();
    for (KorvChain* c : {&st->dm_stack, &st->dm_restack, &st->dm_nonotify, &st->dm_linewait, &st->dm_timespec})
      ClearChain(c);
    while (auto* p = static_cast<pattr*>(ChainFirst(&st->dm_ports))) {
      ChainUnlink(&st->dm_ports);
      delete p;
    }
    if (st->dm_log) LogClose(st->dm_log);
    if (st->dm_msglog) LogClose(st->dm_msglog);
    st.reset();
    dispatch_reset();
    direct_reset();
    drecb_set_hooks({});
    KorvTest::TearDown();
  }

  fs::path Inst() const { return Install(); }
  std::string SeqFile() const { return (Install() / "service/korvnstk.ini").string(); }
  fs::path GroupDir() const { return Install() / "service/lib/group"; }

  static void WriteCp932(const fs::path& p, std::string_view utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  // Nets of a group: each text is the body of its section "[000n]".
  void WriteGroup(const std::string& group, const std::vector<std::string>& nets) {
    std::string text = "[Settings]\n";
    for (size_t i = 0; i < nets.size(); ++i) {
      char sec[32];
      std::snprintf(sec, sizeof sec, "[%04zu]\n", i + 1);
      text += sec + nets[i];
    }
    WriteCp932(GroupDir() / ("group." + group), text);
  }
  void WriteHolds(const std::string& text) { WriteCp932(Install() / "lib/kvnnthld.ini", text); }
  static std::string ClosedHours(const char* section) {
    std::string s = std::string("[") + section + "]\n";
    for (int h = 0; h < 24; ++h) s += std::to_string(h) + "=1,1,1,1,1,1,1,1,1,1,1,1,1\n";
    return s;
  }

  // The configured lines, then the line-less daemon, each with its double.
  void Lines(const std::vector<PortSpec>& specs) {
    int number = 0;
    for (const PortSpec& s : specs) {
      auto* p = new pattr{};
      p->pa_number = ++number;
      p->pa_port = number;
      std::snprintf(p->pa_device, sizeof p->pa_device, "COM%d", p->pa_port);
      std::snprintf(p->pa_linename, sizeof p->pa_linename, "%s", p->pa_device);
      p->ModemType = s.modemType;
      p->PortType = s.portType;
      p->pa_busy = s.busy ? 1 : 0;
      p->pa_ready = 1;
      ChainAppend(p, &st->dm_ports);
      ++st->dm_psndmax;
      if (s.modemType == 0) ++st->dm_voicelines;
      if (s.busy) ++st->dm_psndcnt;
    }
    auto* nm = new pattr{};
    nm->pa_number = ++number;
    std::snprintf(nm->pa_device, sizeof nm->pa_device, "NO_MODEM");
    nm->PortType = 1;
    nm->ModemType = 1;
    nm->pa_ready = 1;
    ChainAppend(nm, &st->dm_ports);
    for (int n = 1; n <= number; ++n) StartDaemon(n);
  }

  // Daemon n's request pipe (0: the IP telephone service's) with a double.
  void StartDaemon(int n) {
    Daemon d;
    char name[64];
    if (n == 0) std::snprintf(name, sizeof name, "%s", KORV_MRB_IPTEL_PIPE_NAME);
    else std::snprintf(name, sizeof name, KORV_MRB_PIPE_FORMAT, n);
    const char* failed = nullptr;
    d.server = KORCreatePipe(name, KORV_MRB_SIZE, 0, &failed);
    ASSERT_GE(d.server, 0) << name << " " << (failed ? failed : "");
    d.out = Install() / ("daemon" + std::to_string(n) + ".bin");
    const std::string prog = korv::test::BuiltProgram("notifydispatch_linedouble").string();
    const std::string out = d.out.string();
    const std::string pipeName = name;
    d.child = korv::test::ForkChild([=] {
      execl(prog.c_str(), prog.c_str(), pipeName.c_str(), out.c_str(), (char*)nullptr);
      return 127;
    });
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(d.server, &set);
    timeval tv{10, 0};
    ASSERT_EQ(KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv), 1) << "no start report from " << name;
    KorvMrb m{};
    ASSERT_EQ(MrbRead(d.server, m), 0);
    ASSERT_EQ(m.mrb_type, KORV_MRB_SETUP);
    if (n == 0) {
      st->dm_pipe_iptel = d.server;
      st->dm_iptel_up = 1;  // its double has set up
    }
    else st->dm_pipe_modem[static_cast<size_t>(n)] = d.server;
    daemons[n] = std::move(d);
  }

  // The blocks daemon n has read, after waiting for `count` of them.
  std::vector<KorvMrb> Blocks(int n, size_t count) {
    const fs::path out = daemons.at(n).out;
    auto size = [&] {
      std::error_code ec;
      auto s = fs::file_size(out, ec);
      return ec ? 0 : s;
    };
    korv::test::WaitFor([&] { return size() >= count * KORV_MRB_SIZE; }, std::chrono::seconds(30));
    if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string bytes = korv::test::ReadFileBytes(out);
    std::vector<KorvMrb> blocks;
    for (size_t off = 0; off + KORV_MRB_SIZE <= bytes.size(); off += KORV_MRB_SIZE) {
      auto m = std::make_unique<KorvMrb>();
      EXPECT_TRUE(MrbFromBytes(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + off, KORV_MRB_SIZE), *m));
      blocks.push_back(*m);
    }
    return blocks;
  }

  // A stored and chained entry. Net entries (status 1) name net and group.
  NSTK* StoreEntry(int status, int net, const char* group, const KorNotifyContents* contents, int direct,
                   int parallel = 0, int value8 = 0, int parcount = 0, int ap = 3, bool chain = true) {
    const int n = KORAllocNotifyNumber();
    EXPECT_GT(n, 0);
    KorNotifyDateTime t = NstkLocalTime(time(nullptr));
    KorNetGroup ng{};
    if (!direct) {
      std::snprintf(ng.NetId, sizeof ng.NetId, "%04d", net);
      std::snprintf(ng.GroupId, sizeof ng.GroupId, "%s", group);
    }
    int entryId = 0;
    EXPECT_TRUE(KORSaveNotifyCoreInfo(n, &entryId, &t, contents ? 1 : 0, direct, 0, 0, 0, status, parallel, value8,
                                      parcount, &ng, 0, ap));
    if (contents) {
      EXPECT_TRUE(KORSaveNotifyAddInfo(n, contents));
    }
    if (!direct) {
      KorNotifyNetStatus s{};
      EXPECT_TRUE(KORSaveNotifyNetStatus(n, &s));
    }
    NSTK* e = bel_NSTK_alloc(*st, true);
    e->NSTKID = n;
    e->ns_seq = entryId;
    e->ns_status = status;
    e->DirecNotify = direct;
    e->ns_netno = direct ? 0 : net;
    if (!direct) std::snprintf(e->ns_group, sizeof e->ns_group, "%s", group);
    e->ap = ap;
    e->nstktime = t;
    e->ns_time = NstkLocalSeconds(t);
    e->ns_spectime = -1;
    e->ns_notifyid = -2;
    e->ns_contents = contents ? 1 : 0;
    e->ns_parallel = parallel;
    e->ns_value8 = value8;
    e->ns_parcount = parcount;
    if (chain) {
      InsertRequestByPriority(e, &st->dm_stack);
      if (status == kNsNet) ++st->dm_nstkcnt;
      else ++st->dm_mnstkcnt;
    }
    return e;
  }
  NSTK* StoreDirect(const KorNotifyDirect& d, const KorNotifyContents* contents = nullptr) {
    NSTK* e = StoreEntry(kNsDirect, 0, "", contents, 1);
    EXPECT_TRUE(KORSaveNotifyDirectNumber(e->NSTKID, &d));
    return e;
  }
  // Sets (or with nullopt removes) one key of the entry's stored contents file.
  void SetInfoKey(int n, const char* key, std::optional<std::string_view> value) {
    ASSERT_TRUE(korv::profile::WriteString((Inst() / "service/NoticeInfo" / ("ni" + std::to_string(n) + ".dat")).string(),
                                           std::to_string(n), key, value));
  }
  // A message-catcher destination; the store leaves an empty text out, so
  // both keys are written here as the request handling stores them.
  NSTK* StoreCatcher(const char* lineNum, const char* addr) {
    KorNotifyDirect d{};
    d.Media = 5;
    NSTK* e = StoreDirect(d);
    SetInfoKey(e->NSTKID, "MsgHarborLineNum", lineNum);
    SetInfoKey(e->NSTKID, "MsgHarborNAddr", addr);
    return e;
  }
  NSTK* StoreIndirect(const char* user, int media, int index, int status = kNsIndirect) {
    NSTK* e = StoreEntry(status, 0, "", nullptr, 1);
    KorNotifyIndirect in{};
    (void)korv::records::SetFieldText(in.UserId, user);
    in.Media = media;
    in.MediaIndex = index;
    EXPECT_TRUE(KORSaveNotifyIndirectInfo(e->NSTKID, &in));
    return e;
  }

  static bool Stored(int n, int entryId) {
    return KORGetNotifyCoreInfo(n, entryId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr) != 0;
  }
  static std::vector<NstkRecord> StoredRecords() {
    std::vector<NstkRecord> out;
    int32_t cursor = 0;
    NstkRecord r{};
    while (KvnNstkBaseReadSequential(&cursor, &r)) out.push_back(r);
    return out;
  }
  static bool InChain(KorvChain* c, const NSTK* e) {
    for (auto* p = static_cast<NSTK*>(ChainFirst(c)); p; p = static_cast<NSTK*>(ChainNext(c)))
      if (p == e) return true;
    return false;
  }
  static std::vector<NSTK*> ChainItems(KorvChain* c) {
    std::vector<NSTK*> out;
    for (auto* p = static_cast<NSTK*>(ChainFirst(c)); p; p = static_cast<NSTK*>(ChainNext(c))) out.push_back(p);
    return out;
  }

  std::string LogText(const char* kind, const char* file) const {
    fs::path p = korv::logcore::LogFilePath(kind, file);
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  std::string DebugLog() const { return LogText("System", "smain.log"); }
  std::string MessageLog() const { return LogText("Message", "message.log"); }
  static std::string Msg(int n, ...) {
    std::string fmt = MessageText(n);
    char buf[4096];
    va_list ap;
    va_start(ap, n);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(buf, sizeof buf, fmt.c_str(), ap);
#pragma GCC diagnostic pop
    va_end(ap);
    return buf;
  }
  bool HasMessage(const std::string& text) const {
    return MessageLog().find("] " + text + "\r\n") != std::string::npos;
  }

  std::unique_ptr<DmState> st;
  std::map<int, Daemon> daemons;
};

}  // namespace directtest
