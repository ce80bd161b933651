// A fresh installation with a service state, a group with nets and users,
// logs, and helpers to make stored stack entries.
#pragma once
#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvnotify/belconf.h"
#include "korvnotify/lineside.h"
#include "korvnotify/mrb.h"
#include "logcore.h"
#include "korvnotify/teststate.h"

namespace lineside_test {

namespace fs = std::filesystem;
using namespace korv::notify;

// An output stream does not create folders, so the parent folders are made first. An existing text
// is replaced as a whole, and binary mode keeps the \r\n of the ini texts exactly as the caller
// wrote them.
inline void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Asks only whether information is stored under this entry number and sequence number. The return
// value alone answers that, so no output is requested.
inline bool Stored(int nstkid, int seq) {
  return KORGetNotifyCoreInfo(nstkid, seq, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0;
}

class ServiceTest : public korv::test::KorvTest {
 protected:
  // The base fixture comes first because the paths, the notify number and the logs all rest on its
  // installation. A test may change the settings and library texts written here, but before the
  // call that is to read them.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_EQ(MakeInstallPaths(), 1);
    ASSERT_EQ(KORAllocNotifyNumber(), 1);
    st_ = std::make_unique<DmState>();
    st_->config = belconf_defaults();
    st_->setting = belconf_setting_defaults();
    st_->setting->ReDialMax = 3;
    st_->setting->LineBlockade = 0;
    std::snprintf(st_->dm_groupid, sizeof st_->dm_groupid, "001");
    std::snprintf(st_->dm_progname, sizeof st_->dm_progname, "alertcore");
    std::snprintf(st_->dm_instpath, sizeof st_->dm_instpath, "%s", Install().c_str());
    std::snprintf(st_->dm_regini, sizeof st_->dm_regini, "%s",
                  InstallPathOf(ProductPath::ServiceIni).c_str());
    st_->dm_log = LogOpen("smain", "lineside_dbg.log");
    st_->dm_msglog = LogOpen("Message", "lineside_msg.log");
    st_->dm_ev_stop = KOROpenEvent(nullptr, 1);
    ASSERT_GE(st_->dm_ev_stop, 0);
    // Net 0001: telephone user01, an IP telephone group, mail user02.
    WriteText(Install() / "service/lib/group/group.001",
              "[Settings]\r\n"
              "[0001]\r\nReNotify=1\r\nAllNotify=0\r\nNoConfirm=0\r\nCount=3\r\n"
              "Entry0=user01,0\r\nEntry1=ipg,263\r\nEntry2=user02,2\r\n");
    WriteText(Install() / "service/lib/group/userlib.dat",
              "[user01]\r\nTelephone1=0311112222\r\nTelephoneRepeat=2\r\n"
              "[user02]\r\nMailAddress1=two@example.com\r\n");
    ResultHooks h;
    // The hook keeps just the final flag of each net record, in the order of the calls, so a test
    // can compare the whole sequence. It captures this, which is why TearDown replaces the hooks
    // before the fixture object goes away.
    h.netRecord = [this](DmState&, NSTK*, const KorGroupEntry*, const KorNetGroup*,
                         const KorNotifyNetStatus*, int final) { netRecords_.push_back(final); };
    // The line-side hooks are added to the same object that already holds netRecord. This has to
    // happen before the move in the next statement, after which h must not be relied on.
    lineside_plug_result_hooks(h);
    getm_set_hooks(std::move(h));
  }

  void TearDown() override {
    // Whatever the test did, the main chain's indexes followed it.
    EXPECT_EQ(NstkCheckIndex(&st_->dm_stack), "");
    getm_set_hooks({});
    getm_set_current_port(nullptr);
    for (KorvChain* c : {&st_->dm_stack, &st_->dm_restack, &st_->dm_nonotify, &st_->dm_linewait})
      ClearChain(c);
    // The loop asks for the first port again after every unlink, so it never steps on from a port
    // that was just deleted. Ports come from new in AddPort and are owned by this chain until
    // here.
    while (auto* p = static_cast<pattr*>(ChainFirst(&st_->dm_ports))) {
      ChainUnlink(&st_->dm_ports);
      delete p;
    }
    for (int ch : st_->dm_pipe_modem) KORClosePipe(ch);
    for (auto& [n, ch] : daemonSide_) KORClosePipe(ch);
    KORClosePipe(st_->dm_pipe_iptel);
    KORCloseEvent(st_->dm_ev_stop);
    LogClose(st_->dm_log);
    LogClose(st_->dm_msglog);
    KorvTest::TearDown();
  }

  // A line daemon's port and the two ends of its pipe.
  pattr* AddPort(int number, int comPort, int portType = 1, int modemType = 0) {
    auto* pa = new pattr{};
    pa->pa_number = number;
    pa->pa_port = comPort;
    pa->PortType = portType;
    pa->ModemType = modemType;
    pa->pa_ready = 1;
    // A port number of 0 stands for a daemon without a line and gives NO_MODEM, where the extra
    // argument is simply ignored. Any other number is put into the name, so 3 gives COM3.
    std::snprintf(pa->pa_device, sizeof pa->pa_device, comPort ? "COM%d" : "NO_MODEM", comPort);
    ChainAppend(pa, &st_->dm_ports);
    // The daemon connects while the service side's select accepts it.
    const int d = korv::notify::test::ConnectDaemonPipe(*st_, number, KORV_MRB_SIZE);
    EXPECT_GE(st_->dm_pipe_modem[number], 0);
    EXPECT_GE(d, 0);
    daemonSide_[number] = d;
    return pa;
  }

  void DaemonWrite(int number, const KorvMrb& m) {
    ASSERT_EQ(KOR_SIM_WRITE(daemonSide_[number], &m, KORV_MRB_SIZE), KORV_MRB_SIZE);
  }
  // Returns false both when nothing arrives within waitMs and when less than a whole block is
  // read. Tests use the false result with a short wait to show that a daemon was sent nothing.
  bool DaemonRead(int number, KorvMrb& m, int waitMs = 2000) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(daemonSide_[number], &set);
    // The wait is split into seconds and microseconds: 2000 ms gives 2 and 0, 200 ms gives 0 and
    // 200000.
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    if (KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) != 1) return false;
    return KOR_SIM_READ(daemonSide_[number], &m, KORV_MRB_SIZE) == KORV_MRB_SIZE;
  }
  // The main loop's part: the daemon's pipe is ready, the reception reads it.
  int Serve(pattr* pa) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(st_->dm_pipe_modem[pa->pa_number], &set);
    timeval tv{5, 0};
    // This function returns a value, so a fatal ASSERT cannot be used here. After a timeout the
    // test is marked as failed, yet beldgetm is still called.
    EXPECT_EQ(KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv), 1);
    return beldgetm(*st_, pa);
  }

  // A stored net entry of net 0001 in the chain given.
  NSTK* NetEntry(int item, KorvChain* chain = nullptr, int status = kNsNet) {
    NSTK* e = bel_NSTK_alloc(*st_, false);
    EXPECT_NE(e, nullptr);
    e->ns_netno = 1;
    e->ns_status = status;
    e->ns_notified = 1;
    e->ns_notifyid = -1;
    e->ap = 3;
    std::snprintf(e->ns_group, sizeof e->ns_group, "001");
    KorNetGroup ng{};
    std::snprintf(ng.NetId, sizeof ng.NetId, "0001");
    std::snprintf(ng.GroupId, sizeof ng.GroupId, "001");
    int seq = 0;
    // The store hands back the sequence number, and the entry must carry it: Block copies it into
    // the daemon's answer, and Stored needs it to find the entry again.
    EXPECT_TRUE(KORSaveNotifyCoreInfo(e->NSTKID, &seq, &e->nstktime, 0, 0, 0, 0, 0, status, 0, 0, 0, &ng, 0, 3));
    e->ns_seq = seq;
    // The stored net status names the item this entry is for, counted like the Entry lines of the
    // group: 0 is user01, 1 the IP telephone group, 2 the mail of user02. An item of 7 has no such
    // line.
    KorNotifyNetStatus ns{item, 0, 0, 0};
    EXPECT_TRUE(KORSaveNotifyNetStatus(e->NSTKID, &ns));
    e->ns_port = 1;
    if (!chain) chain = &st_->dm_stack;
    InsertRequestByPriority(e, chain);
    // The re-stack chain has a count of its own. Entries put into the line-wait chain are counted
    // with those of the main chain.
    if (chain == &st_->dm_restack) ++st_->dm_rnstkcnt;
    else ++st_->dm_nstkcnt;
    return e;
  }

  // Builds what a daemon would send. Without an entry the entry number stays 0 and no net is
  // named; with one, the block carries the numbers by which the service finds the entry again.
  static KorvMrb Block(int type, int rcode, int result, const NSTK* e, int item = 0) {
    KorvMrb m{};
    m.mrb_type = type;
    m.mrb_rcode = rcode;
    m.mrb_result = result;
    if (e) {
      m.mrb_nstkid = e->NSTKID;
      m.mrb_nsseq = e->ns_seq;
      EXPECT_TRUE(MrbSetNet(m, "001", e->ns_netno));
      m.mrb_entryno = item;
      m.mrb_ns_status = KORV_MRB_DEST_NET;
    }
    return m;
  }

  // The logs are stored in CP932, while the expected texts in the tests are not, so the bytes are
  // converted before any comparison.
  std::string Log(const char* file) {
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / file));
  }
  std::string MsgLog() { return Log("lineside_msg.log"); }
  std::string DbgLog() { return Log("lineside_dbg.log"); }

  std::unique_ptr<DmState> st_;
  // The daemon's end of each pipe, by daemon number. The service's end is in dm_pipe_modem under
  // the same number, and TearDown closes both.
  std::map<int, int> daemonSide_;
  std::vector<int> netRecords_;
};

}  // namespace lineside_test
