// The service state record right after start, its error record and the
// numbered lines it writes to the operation log.
#include <gtest/gtest.h>

#include <string>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvnotify/state.h"
#include "logcore.h"

namespace {

using namespace korv::notify;

class State : public korv::test::KorvTest {};

TEST_F(State, FreshRecordHasZeroCountersAndClosedChannels) {
  auto st = std::make_unique<DmState>();
  EXPECT_EQ(st->dm_nstkcnt, 0);
  EXPECT_EQ(st->dm_mnstkcnt, 0);
  EXPECT_EQ(st->dm_rnstkcnt, 0);
  EXPECT_EQ(st->dm_psndcnt, 0);
  EXPECT_EQ(st->notifycnt, 0);
  EXPECT_EQ(st->ipptel_notifycnt, 0);
  EXPECT_EQ(st->dm_crbcnt.load(), 0);
  EXPECT_EQ(st->dm_next_time, -1);
  for (int ch : {st->dm_pipe_crb, st->dm_pipe_nrb, st->dm_pipe_crb2, st->dm_pipe_isd}) EXPECT_EQ(ch, -1);
  for (int n = 0; n <= kMaxLineDaemons; ++n) {
    EXPECT_EQ(st->dm_pipe_modem[n], -1);
    EXPECT_EQ(st->dm_daemon_pid[n], -1);
  }
  EXPECT_EQ(st->NotifyMaxCount, 50);
  EXPECT_EQ(st->UseNotifyFIFO, 0);
  EXPECT_EQ(st->ConverterCorp, 1);
  EXPECT_EQ(st->dm_fatal, 0);
  EXPECT_EQ(ChainFirst(&st->dm_reqq), nullptr);
  EXPECT_EQ(ChainFirst(&st->dm_stack), nullptr);
  EXPECT_EQ(st->dm_errinfo.code, 0);
  EXPECT_EQ(st->dm_errinfo.selector, 0);
  st->dm_nstkcnt = 2;
  st->dm_rnstkcnt = 3;
  EXPECT_EQ(st->NstkRealCount(), 5);
}

TEST_F(State, ErrorRecordCutsTheFunctionText) {
  DmState st;
  dmain_set_errinfo(st, "KORCreatePipe", 209);
  EXPECT_STREQ(st.dm_errinfo.function, "KORCreatePipe");
  EXPECT_EQ(st.dm_errinfo.code, 209);
  EXPECT_EQ(st.dm_errinfo.selector, 0);
  dmain_set_errinfo(st, "KorvCopyDataFilesAndMore", 208, 32);
  EXPECT_STREQ(st.dm_errinfo.function, "KorvCopyDataFil");
  EXPECT_EQ(std::string(st.dm_errinfo.function).size(), 15u);
  EXPECT_EQ(st.dm_errinfo.selector, 32);
}

TEST_F(State, NumberedMessagesAreWrittenWithTheirValues) {
  DmState st;
  st.dm_msglog = LogOpen("Message", "state_message.log");
  ASSERT_NE(st.dm_msglog, nullptr);
  EXPECT_EQ(dmain_msg(st, 300, "001", "01-02"), 0);
  EXPECT_EQ(dmain_msg(st, 500, 17, "001,0012,0042"), 0);
  EXPECT_EQ(dmain_msg(st, 545, 18, 2026, 12, 17, 9, 5, 7), 0);
  EXPECT_EQ(dmain_msg(st, 301), 0);
  EXPECT_EQ(dmain_msg(st, 99999), 0);  // unknown: an empty line
  LogClose(st.dm_msglog);
  std::string text =
      korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "state_message.log"));
  EXPECT_NE(text.find("グループ[001] バージョン[01-02]"), std::string::npos) << text;
  EXPECT_NE(text.find("通知番号[17] 通知を開始します。[001,0012,0042]"), std::string::npos);
  EXPECT_NE(text.find("(2026/12/17 09:05:07)"), std::string::npos);
  EXPECT_NE(text.find(MessageText(301)), std::string::npos);
  // The buffer holds the text of the last number.
  EXPECT_STREQ(st.dm_msgbuf, "");
  EXPECT_EQ(MessageText(4008), "電話");
}

}  // namespace
