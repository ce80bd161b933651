// A fresh installation, a service state with its logs, stack entries made
// directly in the stack store, and the control pipe read as the service's
// request thread reads it, with the writer in a process of its own.
#pragma once
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvnotify/belconf.h"
#include "korvnotify/cancel.h"
#include "korvnotify/nstk.h"
#include "korvnotify/state.h"
#include "korvrecords/crb.h"
#include "logcore.h"
#include "notifystacklib.h"
#include "strcipher.h"
#include "korvnotify/teststate.h"

namespace canceltest {

namespace fs = std::filesystem;
using namespace korv::notify;

inline constexpr const char* kUser = "taro";
inline constexpr const char* kPassword = "s3cret";

class CancelFixture : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    st = korv::notify::test::MakeServiceState();
    std::snprintf(st->dm_instpath, sizeof st->dm_instpath, "%s", Install().c_str());
    st->dm_ev_reqq = KOROpenEvent(nullptr, 1);
    fs::create_directories(Install() / "service");
    // Numbers start away from 1: a wrapped sequence pauses for a second.
    korv::profile::WriteString((Install() / "service/korvnstk.ini").string(), "ROOTINDEX", "Sequence", "100");
    korv::profile::WriteString((Install() / "service/korvnstk.ini").string(), "ROOTINDEX", "FormatType", "2");
    // The operator of the writers' check.
    ASSERT_TRUE(korv::test::OperatorWithPin(Install(), kUser, kPassword));
    cancel_reset_hooks();
  }
  void TearDown() override {
    // Whatever the test did, the main chain's indexes followed it.
    EXPECT_EQ(NstkCheckIndex(&st->dm_stack), "");
    cancel_reset_hooks();
    for (KorvChain* c : {&st->dm_stack, &st->dm_restack, &st->dm_nonotify, &st->dm_linewait, &st->dm_timespec})
      ClearChain(c);
    while (auto* b = static_cast<ReqBlk*>(ChainFirst(&st->dm_reqq))) {
      ChainUnlink(&st->dm_reqq);
      delete b;
    }
    while (auto* p = static_cast<pattr*>(ChainFirst(&st->dm_ports))) {
      ChainUnlink(&st->dm_ports);
      delete p;
    }
    if (st->dm_ev_reqq >= 0) KORCloseEvent(st->dm_ev_reqq);
    if (st->dm_log) LogClose(st->dm_log);
    if (st->dm_msglog) LogClose(st->dm_msglog);
    st.reset();
    KorvTest::TearDown();
  }

  // ---- stack entries -------------------------------------------------------

  // A stored entry chained by priority into chain; counted by its status.
  NSTK* AddEntry(KorvChain* chain, int status, int direc, int netno, const char* group, int ap = 3) {
    NSTK* e = bel_NSTK_alloc(*st, false);
    EXPECT_NE(e, nullptr);
    e->ns_status = status;
    e->DirecNotify = direc;
    e->ns_netno = netno;
    e->ap = ap;
    e->ns_notifyid = -2;  // not read yet, as for a request just stacked
    if (group && *group) {
      std::snprintf(e->ns_group, sizeof e->ns_group, "%s", group);
      e->ns_groupno = std::atoi(group);
    }
    KorNetGroup net{};
    std::snprintf(net.NetId, sizeof net.NetId, "%04d", netno);
    std::snprintf(net.GroupId, sizeof net.GroupId, "%s", group ? group : "");
    net.GroupNo = e->ns_groupno;
    int seq = 0;
    EXPECT_TRUE(KORSaveNotifyCoreInfo(e->NSTKID, &seq, &e->nstktime, 0, direc, 0, 0, 0, status, 0, 0, 0,
                                      direc ? nullptr : &net, 0, ap));
    e->ns_seq = seq;
    InsertRequestByPriority(e, chain);
    if (status == kNsRestack)
      ++st->dm_rnstkcnt;
    else if (status == kNsNet)
      ++st->dm_nstkcnt;
    else
      ++st->dm_mnstkcnt;
    return e;
  }
  NSTK* AddNet(int netno, const char* group, int ap = 3) {
    return AddEntry(&st->dm_stack, kNsNet, 0, netno, group, ap);
  }
  // A net entry with a contents record carrying a notification ID.
  NSTK* AddNetWithId(int netno, const char* notifyId) {
    NSTK* e = AddNet(netno, "");
    auto c = std::make_unique<KorNotifyContents>();
    std::memset(c.get(), 0, sizeof *c);
    c->VMailBox = -1;
    (void)korv::records::SetFieldText(c->NotifyId, notifyId);
    EXPECT_TRUE(KORSaveNotifyAddInfo(e->NSTKID, c.get()));
    e->ns_contents = 1;
    e->ns_notifyid = -2;
    return e;
  }
  NSTK* AddDirectTel(const char* number) {
    NSTK* e = AddEntry(&st->dm_stack, kNsDirect, 1, 0, "");
    auto d = std::make_unique<KorNotifyDirect>();
    std::memset(d.get(), 0, sizeof *d);
    d->Media = KOR_MEDIA_TEL;
    (void)korv::records::SetFieldText(d->u.Tel.Number, number);
    EXPECT_TRUE(KORSaveNotifyDirectNumber(e->NSTKID, d.get()));
    return e;
  }

  static bool Stored(const NSTK* e) { return Stored(e->NSTKID, e->ns_seq); }
  static bool Stored(int id, int seq) {
    return KORGetNotifyCoreInfo(id, seq, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 1;
  }
  static int StoredStatus(const NSTK* e) {
    int status = -1;
    KORGetNotifyCoreInfo(e->NSTKID, e->ns_seq, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return status;
  }
  static std::vector<int> ChainIds(KorvChain* chain) {
    std::vector<int> ids;
    for (auto* e = static_cast<NSTK*>(ChainFirst(chain)); e; e = static_cast<NSTK*>(ChainNext(chain)))
      ids.push_back(e->NSTKID);
    return ids;
  }

  // A port record of daemon `number` whose pipe is channel.
  pattr* AddPort(int number, int channel, int busy = 0) {
    auto* pa = new pattr{};
    pa->pa_number = number;
    pa->pa_busy = busy;
    std::snprintf(pa->pa_linename, sizeof pa->pa_linename, "line%d", number);
    ChainAppend(pa, &st->dm_ports);
    st->dm_pipe_modem[static_cast<size_t>(number)] = channel;
    return pa;
  }

  // ---- the control pipe ------------------------------------------------------

  // Opens the control pipe as the service does, runs the writer program
  // with args (see crb_writer.cpp for its exit codes), and reads the one
  // record it wrote into st->dm_crb the way the request thread does. Gives
  // the writer's exit code; *got tells whether a record arrived.
  int CrbFromPeer(const std::vector<std::string>& args, bool* got) {
    const char* step = nullptr;
    const int ch = KORCreatePipe(KORV_CRB_PIPE_NAME, KORV_CRB_SIZE, 1, &step);
    EXPECT_GE(ch, 0) << (step ? step : "");
    const std::string program = korv::test::BuiltProgram("notifycancel_writer").string();
    korv::test::Child child = korv::test::ForkChild([&]() {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      return 127;
    });
    *got = false;
    auto readOne = [&](long usec) {
      KorSimFdSet set;
      KOR_SIM_FD_ZERO(&set);
      KOR_SIM_FD_SET(ch, &set);
      timeval tv{0, usec};
      if (KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) <= 0 || !KOR_SIM_FD_ISSET(ch, &set)) return;
      KorvCrb crb{};
      if (KOR_SIM_READ(ch, &crb, KORV_CRB_SIZE) != KORV_CRB_SIZE) return;
      crb.crb_time = static_cast<int32_t>(::time(nullptr));
      crb.crb_lastid = KORGetCurrentNotifyNumber();
      st->dm_crb = crb;
      *got = true;
    };
    // A writer that refuses ends without writing: wait for either.
    for (int i = 0; i < 200 && !*got; ++i) {
      const bool ended = ChildEnded(child);
      readOne(ended ? 300 * 1000 : 100 * 1000);
      if (ended) break;
    }
    const int rc = korv::test::WaitChild(child, std::chrono::seconds(20));
    KORClosePipe(ch);
    return rc;
  }

  static bool ChildEnded(const korv::test::Child& c) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == c.pid;
  }

  // ---- logs ------------------------------------------------------------------

  std::string LogText(const char* kind, const char* file) const {
    fs::path p = korv::logcore::LogFilePath(kind, file);
    if (!fs::exists(p)) return {};
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p));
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
  static size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
  }

  std::unique_ptr<DmState> st;
};

}  // namespace canceltest
