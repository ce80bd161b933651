// Recovery of the stack store at start: entries stored by an earlier run
// are re-entered, or dropped when they no longer fit.
#include <fstream>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"
#include <optional>
#include <set>

#include "direct_fixture.h"
#include "korv/sync.h"

namespace directtest {
namespace {

class DirectRecovery : public DirectFixture {
 public:
  void SetUp() override {
    DirectFixture::SetUp();
    WriteGroup("001", {"Count=1\nEntry0=hanako,2\n"});
  }
  // An entry of an earlier run: in the store only.
  void Earlier(int status, int net, const char* group, const KorNotifyContents* contents = nullptr,
               int parallel = 0) {
    bel_NSTK_free(StoreEntry(status, net, group, contents, 0, parallel, 0, 0, 3, false));
  }
  int LastNumber() { return KORGetCurrentNotifyNumber(); }
  void SetRegIni(const char* key, const char* value) {
    korv::profile::WriteString(st->dm_regini, "ROOT\\Setting", key, value);
  }
  std::vector<int> StoredNumbers() {
    std::vector<int> out;
    for (auto& r : StoredRecords()) out.push_back(r.Number);
    return out;
  }
  std::vector<int> Numbers(KorvChain* c) {
    std::vector<int> out;
    for (NSTK* e : ChainItems(c)) out.push_back(e->NSTKID);
    return out;
  }
};

TEST_F(DirectRecovery, EntriesThatNoLongerFitAreDroppedAndTheRestKept) {
  Earlier(kNsNet, 1, "001");
  const int kept = LastNumber();
  Earlier(kNsNet, 1, "002");  // a group that is not this service's
  const int otherGroup = LastNumber();
  auto c = std::make_unique<KorNotifyContents>();
  korv::test::PutField(c->NotifyId, "0042");
  const fs::path capture = Inst() / "temp" / "cap0042.jpg";
  WriteCp932(capture, "jpeg");
  (void)korv::records::SetFieldText(c->DesktopCaptureFile, capture.c_str());
  Earlier(kNsNet, 1, "003", c.get());
  const int otherGroupWithId = LastNumber();
  Earlier(kNsNet, 2, "001");  // a net that was deleted
  const int deletedNet = LastNumber();
  NSTK* d = StoreEntry(kNsDirect, 0, "", nullptr, 1, 0, 0, 0, 3, false);
  const int direct = d->NSTKID;
  KorNotifyDirect dd{};
  dd.Media = 256;
  korv::test::PutField(dd.u.Command.Text, "true");
  ASSERT_TRUE(KORSaveNotifyDirectNumber(direct, &dd));
  bel_NSTK_free(d);
  Earlier(kNsNet, 1, "001", nullptr, /*parallel*/ 2);
  const int waitingParallel = LastNumber();
  Earlier(kNsDelete, 1, "001");  // ended before the stop

  int reloads = 0;
  DirectHooks h;
  h.reloadRequests = [&](DmState&) { return ++reloads, 0; };
  direct_set_hooks(h);
  dmain_stack_recovery(*st);

  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(Numbers(&st->dm_stack), (std::vector<int>{kept, direct}));
  EXPECT_EQ(st->dm_nstkcnt, 1);
  EXPECT_EQ(st->dm_mnstkcnt, 1);
  // What stays stored: the re-entered ones and the waiting parallel entry.
  EXPECT_EQ(StoredNumbers(), (std::vector<int>{kept, direct, waitingParallel}));
  EXPECT_TRUE(HasMessage(Msg(581, otherGroup, "002,0001,****"))) << MessageLog();
  EXPECT_TRUE(HasMessage(Msg(581, otherGroupWithId, "003,0001,0042")));
  EXPECT_FALSE(fs::exists(capture)) << "content files of a dropped entry stay behind";
  EXPECT_TRUE(HasMessage(Msg(506, deletedNet, "001", "0002"))) << MessageLog();
  // The re-entered net entry takes the service's group and goes on.
  NSTK* e = ChainItems(&st->dm_stack)[0];
  EXPECT_STREQ(e->ns_group, "001");
  EXPECT_EQ(e->ns_notified, 0);
  EXPECT_EQ(e->ns_netno, 1);
  // And is notified by the next dispatch, after the direct request of its
  // priority.
  Lines({PortSpec{}});
  dmain_dispatch_cycle(*st);
  auto blocks = Blocks(2, 2);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].mrb_nstkid, direct);
  EXPECT_EQ(blocks[1].mrb_nstkid, kept);
}

TEST_F(DirectRecovery, WalkPositionOfAStoredEntrySurvivesAndOrphanStatusGoes) {
  WriteGroup("001", {"Count=2\nEntry0=hanako,2\nEntry1=taro,2\n"});
  Earlier(kNsNet, 1, "001");
  const int kept = LastNumber();
  KorNotifyNetStatus where{};
  where.EntryNo = 1;
  where.NetRetry = 1;
  ASSERT_TRUE(KORSaveNotifyNetStatus(kept, &where));
  // Left behind by an entry that is no longer stored: its status data, and
  // a status file of an earlier installation.
  KorNotifyNetStatus gone{4, 0, 2, 0};
  ASSERT_TRUE(KORSaveNotifyNetStatus(9998, &gone));
  const fs::path orphan = Inst() / "service" / "NoticeStatus" / "ns9999.dat";
  WriteCp932(orphan, "[x]\r\nEntryNo=0\r\n");
  const fs::path other = Inst() / "service" / "NoticeStatus" / "mm9999.dat";
  WriteCp932(other, "x");

  dmain_stack_recovery(*st);

  ASSERT_EQ(Numbers(&st->dm_stack), (std::vector<int>{kept}));
  KorNotifyNetStatus back{};
  ASSERT_TRUE(KORGetNotifyNetStatus(kept, &back));
  EXPECT_EQ(back.EntryNo, 1);
  EXPECT_EQ(back.NetRetry, 1);
  char value[32];
  EXPECT_EQ(KORGetNotifyStatusValue(9998, "EntryNo", value, sizeof value), 0);
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(DirectRecovery, ChangedGroupIsKeptWhenTheSettingSaysSo) {
  SetRegIni("NetGrpChangedSaveDialcmd", "1");
  Earlier(kNsNet, 1, "001");
  const int kept = LastNumber();
  Earlier(kNsNet, 1, "002");
  const int other = LastNumber();
  dmain_stack_recovery(*st);
  EXPECT_EQ(Numbers(&st->dm_stack), (std::vector<int>{kept, other}));
  // It named no group of its own (group number 0): it takes the service's.
  EXPECT_STREQ(ChainItems(&st->dm_stack)[1]->ns_group, "001");
  EXPECT_EQ(StoredRecords().size(), 2u);
  EXPECT_EQ(MessageLog().find(Msg(581, other, "002,0001,****")), std::string::npos);
}

TEST_F(DirectRecovery, StackIsDiscardedWhenAskedOrOfAnOldForm) {
  struct Case {
    const char* name;
    std::function<void(DirectRecovery&)> setup;
    bool oldForm;
  };
  const std::vector<Case> cases = {
      {"ErrDialcmdNoSrvc", [](DirectRecovery& t) { t.SetRegIni("ErrDialcmdNoSrvc", "1"); }, false},
      {"CanAllStackOption", [](DirectRecovery& t) { t.st->dm_canallstack = 1; }, false},
      {"SequenceFileOfTheOldForm", [](DirectRecovery&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Earlier(kNsNet, 1, "001");
    Earlier(kNsDirect, 0, "");
    c.setup(*this);
    if (c.oldForm) {
      // Only the number, and a key of the old form that must go.
      std::filesystem::remove(SeqFile());
      korv::profile::WriteString(SeqFile(), "ROOTINDEX", "Sequence", "123");
      korv::profile::WriteString(SeqFile(), "ROOTINDEX", "OldKey", "x");
    }
    const std::string before = korv::profile::ReadString(SeqFile(), "ROOTINDEX", "Sequence", "");
    dmain_stack_recovery(*st);
    EXPECT_TRUE(StoredRecords().empty());
    EXPECT_TRUE(ChainItems(&st->dm_stack).empty());
    EXPECT_EQ(korv::profile::ReadString(SeqFile(), "ROOTINDEX", "Sequence", ""), before);
    EXPECT_EQ(korv::profile::ReadString(SeqFile(), "ROOTINDEX", "FormatType", ""), "2");
    if (c.oldForm) {
      EXPECT_EQ(before, "123");
      EXPECT_EQ(korv::profile::ReadString(SeqFile(), "ROOTINDEX", "OldKey", "gone"), "gone");
    }
    // The count of what was thrown away, and why.
    const char* why = c.oldForm ? "旧形式の通知番号ファイル"
                                : (st->dm_canallstack ? "起動オプション/CanAllStackの指定" : "設定ErrDialcmdNoSrvc");
    EXPECT_TRUE(HasMessage(Msg(335, why, "通知スタックの通知", 2))) << MessageLog();
  }
}

// A sequence file that cannot be read as one is not an old layout: the stack
// is recovered, the file made anew after the last number in use (what stood
// there kept aside), numbering goes on after it, and Message.log says what
// was found and done.
TEST_F(DirectRecovery, ALostOrSpoiltSequenceFileIsMadeAnewAndTheStackRecovered) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* found;  // the text Message.log gives
    bool aside;         // what stood there was moved to service/Temp
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "inner"); }, "ファイルではありません", true},
      {"missing", [](const fs::path&) {}, "ありません", false},
      {"emptied", [](const fs::path& f) { korv::test::WriteFileBytes(f, ""); }, "空です", false},
      {"no number", [](const fs::path& f) { korv::test::WriteFileBytes(f, "[ROOTINDEX]\r\nSequence=abc\r\nFormatType=2\r\n"); },
       "正しい形式ではありません", true},
      {"bytes", [](const fs::path& f) { korv::test::WriteFileBytes(f, std::string("\x00\xff\x01junk\x00", 8)); },
       "正しい形式ではありません", true},
      {"a link", [](const fs::path& f) { fs::create_symlink("/nonexistent/korvnstk.ini", f); }, "ファイルではありません",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Earlier(kNsNet, 1, "001");
    const int first = LastNumber();
    Earlier(kNsDirect, 0, "");
    const int last = LastNumber();
    fs::remove(SeqFile());
    c.spoil(SeqFile());
    dmain_stack_recovery(*st);
    EXPECT_EQ(StoredNumbers(), (std::vector<int>{first, last})) << "stack thrown away";
    EXPECT_EQ(Numbers(&st->dm_stack).size(), 2u);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(SeqFile())));
    EXPECT_EQ(korv::profile::ReadString(SeqFile(), "ROOTINDEX", "Sequence", ""), std::to_string(last));
    EXPECT_EQ(korv::profile::ReadString(SeqFile(), "ROOTINDEX", "FormatType", ""), "2");
    std::vector<fs::path> kept;
    std::error_code ec;
    for (auto& f : fs::directory_iterator(Inst() / "service" / "Temp", ec))
      if (f.path().filename().string().rfind("korvnstk.ini.", 0) == 0) kept.push_back(f.path());
    ASSERT_EQ(kept.size(), c.aside ? 1u : 0u);
    const std::string aside = c.aside ? " 元の内容は[" + kept[0].string() + "]に移しました。" : "";
    EXPECT_TRUE(HasMessage(Msg(332, SeqFile().c_str(), c.found, last, aside.c_str()))) << MessageLog();
    EXPECT_EQ(KORAllocNotifyNumber(), last + 1);
  }
}

// The journal's and the book's numbers count too: a file made anew goes on
// after the last of them, and a current file behind them is moved on.
TEST_F(DirectRecovery, NumberingGoesOnAfterTheLastNumberTheCallerKnows) {
  Earlier(kNsNet, 1, "001");
  const int stored = LastNumber();
  fs::remove(SeqFile());
  dmain_check_sequence(*st, {stored + 40, stored + 7});
  EXPECT_EQ(st->dm_seqfile, NSTK_SEQ_MISSING);
  dmain_stack_recovery(*st);
  EXPECT_EQ(Numbers(&st->dm_stack), (std::vector<int>{stored}));
  EXPECT_TRUE(HasMessage(Msg(332, SeqFile().c_str(), "ありません", stored + 40, ""))) << MessageLog();
  EXPECT_EQ(KORAllocNotifyNumber(), stored + 41);

  // A file put back from a copy that is behind what was given out since.
  korv::profile::WriteString(SeqFile(), "ROOTINDEX", "Sequence", "5");
  dmain_check_sequence(*st, {stored + 90});
  EXPECT_EQ(st->dm_seqfile, NSTK_SEQ_CURRENT);
  EXPECT_TRUE(HasMessage(Msg(333, SeqFile().c_str(), 5, stored + 90, stored + 90))) << MessageLog();
  EXPECT_EQ(KORAllocNotifyNumber(), stored + 91);

  // Numbers around the wrap: the last given is the one before the widest gap.
  TearDown();
  SetUp();
  korv::profile::WriteString(SeqFile(), "ROOTINDEX", "Sequence", "2");
  dmain_check_sequence(*st, {9999990, 9999999, 3, 1});
  EXPECT_EQ(KORAllocNotifyNumber(), 4);
}

// A requester that takes a number while the file is gone goes on after the
// last number any taker wrote (the store may hold none of them); the start
// then says so and the file carries no mark any more.
TEST_F(DirectRecovery, ANumberTakenWhileTheFileIsGoneGoesOnAndTheStartSaysSo) {
  korv::profile::WriteString(SeqFile(), "ROOTINDEX", "Sequence", "700");
  ASSERT_EQ(KORAllocNotifyNumber(), 701);  // then its entry ended: nothing stored
  fs::remove(SeqFile());
  EXPECT_EQ(KORAllocNotifyNumber(), 702);
  EXPECT_EQ(korv::profile::ReadString(SeqFile(), "ROOTINDEX", "FormatType", ""), "2");
  korv::test::WriteFileBytes(SeqFile(), "");
  EXPECT_EQ(KORAllocNotifyNumber(), 703);
  dmain_stack_recovery(*st);
  EXPECT_TRUE(HasMessage(Msg(334, SeqFile().c_str(), "空だった", 703))) << MessageLog();
  EXPECT_EQ(korv::profile::ReadString(SeqFile(), "ROOTINDEX", "Rebuilt", "none"), "none");
  EXPECT_EQ(KORAllocNotifyNumber(), 704);
}

TEST_F(DirectRecovery, HostRequestsAreIssuedAgain) {
  NSTK* e = StoreEntry(kNsNet, 1, "001", nullptr, 0, 0, 0, 0, 3, false);
  const int n = e->NSTKID;
  int seq = e->ns_seq;
  KorNetGroup ng{};
  std::snprintf(ng.NetId, sizeof ng.NetId, "0001");
  std::snprintf(ng.GroupId, sizeof ng.GroupId, "001");
  ASSERT_TRUE(KORSaveNotifyCoreInfo(n, &seq, &e->nstktime, 0, 0, 0, 0, 0, kNsNet, 0, 0, 0, &ng, /*value10*/ 1, 3));
  ASSERT_TRUE(KORSaveNotifyHostInfo(n, 0, 1, "192.0.2.7"));
  bel_NSTK_free(e);

  KorvNrb seen{};
  int calls = 0;
  DrecbHooks dh;
  dh.analyzeHost = [&](DmState& s) {
    ++calls;
    seen = s.dm_nrb;
    return 0;
  };
  drecb_set_hooks(dh);
  dmain_stack_recovery(*st);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(korv::records::FieldText(seen.nrb_hostname), "192.0.2.7");
  EXPECT_EQ(seen.nrb_byhost, 0);
  EXPECT_EQ(seen.nrb_byaddr, 1);
  EXPECT_EQ(seen.nrb_netid, 1);
  EXPECT_EQ(seen.nrb_nstkid, n);
  EXPECT_EQ(seen.nrb_type, KORV_NRB_TYPE_NOTIFY);
  EXPECT_FALSE(Stored(n, seq));
  EXPECT_TRUE(ChainItems(&st->dm_stack).empty());
}

TEST_F(DirectRecovery, StopDuringTheWalkLeavesTheEntriesStored) {
  Earlier(kNsNet, 1, "001");
  Earlier(kNsNet, 1, "001");
  st->dm_ev_stop = KOROpenEvent(nullptr, 1);
  ASSERT_GE(st->dm_ev_stop, 0);
  ASSERT_EQ(KORSetEvent(st->dm_ev_stop), 1);
  int stops = 0;
  DirectHooks h;
  h.stopCheck = [&](DmState&) { ++stops; };
  direct_set_hooks(h);
  dmain_stack_recovery(*st);
  KORCloseEvent(st->dm_ev_stop);
  st->dm_ev_stop = -1;
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(StoredRecords().size(), 2u);
  EXPECT_TRUE(ChainItems(&st->dm_stack).empty());
}

// Requesters take numbers (a shared block, as dialcmd does) while the
// service starts; the first start of an installation finds the sequence
// file of the old form and rewrites it. No number is given out twice and
// the sequence never goes back behind a number given out.
TEST_F(DirectRecovery, NumbersTakenWhileTheSequenceFileIsConvertedAreNeverGivenTwice) {
  constexpr int kRequesters = 4, kRounds = 150;
  const fs::path stop = Inst() / "stop";
  std::vector<korv::test::Child> children;
  for (int p = 0; p < kRequesters; ++p) {
    const fs::path out = Inst() / ("numbers" + std::to_string(p));
    children.push_back(korv::test::ForkChild([out, stop] {
      KORSetNotifyNumberReserve(1);
      KORSetNotifyNumberSharedReserve(100);
      std::ofstream f(out);
      for (int i = 0; i < 200000 && !fs::exists(stop); ++i) {
        const int n = KORAllocNotifyNumber();
        if (n <= 0) return 2;
        f << n << '\n';
      }
      return f.good() ? 0 : 3;
    }));
  }
  // An old form again before each start, under the requesters' own mutex.
  auto numbers = korv::NamedMutex::Create("VANTORA_SOFT_KORVANE_NSTKTIME_MUTEX");
  ASSERT_TRUE(numbers);
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(numbers->Lock(60000), korv::WaitResult::Signaled);
    korv::profile::WriteString(SeqFile(), "ROOTINDEX", "FormatType", "1");
    numbers->Unlock();
    dmain_stack_recovery(*st);
    ASSERT_EQ(korv::profile::ReadString(SeqFile(), "ROOTINDEX", "FormatType", ""), "2");
  }
  korv::test::WriteFileBytes(stop, "");
  for (auto& c : children) ASSERT_EQ(korv::test::WaitChild(c, std::chrono::seconds(120)), 0);

  std::vector<int> all;
  for (int p = 0; p < kRequesters; ++p) {
    std::ifstream f(Inst() / ("numbers" + std::to_string(p)));
    for (int n; f >> n;) all.push_back(n);
  }
  ASSERT_GT(all.size(), 1000u);
  std::map<int, int> given;
  for (int n : all) ++given[n];
  std::string twice;
  for (auto& [n, times] : given)
    if (times > 1 && twice.size() < 200) twice += " " + std::to_string(n) + "x" + std::to_string(times);
  EXPECT_TRUE(twice.empty()) << all.size() << " numbers, given more than once:" << twice;
  EXPECT_GE(std::stoi(korv::profile::ReadString(SeqFile(), "ROOTINDEX", "Sequence", "0")), given.rbegin()->first);
}

}  // namespace
}  // namespace directtest
