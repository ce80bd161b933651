// Stack entries written and read: the work the notification service does
// for every request it stacks and every result it evaluates.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "korv/test/fixture.h"
#include "korvrecords/textfield.h"
#include "notifystacklib.h"

namespace {

// For plain char arrays such as NetId[5]: at most N - 1 bytes are copied, and the last byte is set
// to zero because strncpy leaves a text that fills the space unterminated. "0001" just fits.
template <size_t N>
void Set(char (&dst)[N], const std::string& text) {
  std::strncpy(dst, text.c_str(), N - 1);
  dst[N - 1] = '\0';
}
template <size_t N, size_t L>
void Set(korv::records::TextField<N, L>& dst, const std::string& text) {
  (void)korv::records::SetFieldText(dst, text);
}

KorNotifyContents Contents() {
  KorNotifyContents c{};
  // Zero-initialising would leave 0 here, while -1 is the value for no mailbox.
  c.VMailBox = -1;
  c.BellMessageType = 1;
  Set(c.BellMessage, "ディスク容量が不足しています: /var 95%");
  c.VoiceType = 0;
  c.VoiceTemp = 1;
  Set(c.Voice, "/opt/korvane/temp/mcn1234.wav");
  c.MailFileTemp = 1;
  Set(c.MailFile, "/opt/korvane/temp/mcn1235.txt");
  Set(c.NotifyId, "0042");
  Set(c.NodeName, "server01");
  return c;
}

// Number, core record, contents, direct destination and net status.
int WriteEntry(const KorNotifyContents& c) {
  const int n = KORAllocNotifyNumber();
  // An ID of 0 asks the store for a new record, so each call adds an entry and replaces none.
  int id = 0;
  KorNotifyDateTime t{};
  t.wYear = 2024, t.wMonth = 5, t.wDay = 1, t.wHour = 10;
  KorNetGroup net{};
  Set(net.NetId, "0001");
  Set(net.GroupId, "001");
  // Value 1 is 1 for an entry with contents, value 2 is 0 for a net notification, value 5 is 1 for
  // temporary content files, and the closing 3 is the priority.
  KORSaveNotifyCoreInfo(n, &id, &t, 1, 0, 0, 0, 1, 1, 0, 0, 0, &net, 0, 3);
  KORSaveNotifyAddInfo(n, &c);
  KorNotifyNetStatus st{1, 0, 0, 0};
  KORSaveNotifyNetStatus(n, &st);
  return id;
}

void BM_WriteEntry(benchmark::State& state) {
  korv::test::TempInstallation inst;
  const KorNotifyContents c = Contents();
  for (auto _ : state) benchmark::DoNotOptimize(WriteEntry(c));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteEntry)->Unit(benchmark::kMicrosecond);

void BM_ReadEntry(benchmark::State& state) {
  korv::test::TempInstallation inst;
  const KorNotifyContents c = Contents();
  const int id = WriteEntry(c);
  // The entry just written took the last number given out in this fresh installation, so the
  // current number is its number.
  const int n = KORGetCurrentNotifyNumber();
  for (auto _ : state) {
    // The status is the only core field asked for; the other out pointers may be null.
    int status = 0;
    KORGetNotifyCoreInfo(n, id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
    KorNotifyContents out;
    KORGetNotifyAddInfo(n, &out);
    KorNotifyNetStatus st;
    KORGetNotifyNetStatus(n, &st);
    // Using a field of the contents keeps the compiler from dropping the result.
    benchmark::DoNotOptimize(!out.BellMessage.empty());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadEntry)->Unit(benchmark::kMicrosecond);

void BM_AllocNumber(benchmark::State& state) {
  korv::test::TempInstallation inst;
  for (auto _ : state) benchmark::DoNotOptimize(KORAllocNotifyNumber());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocNumber)->Unit(benchmark::kMicrosecond);

// A walk over a stack of 1,000 entries, as the service does at start.
void BM_WalkStack(benchmark::State& state) {
  korv::test::TempInstallation inst;
  const KorNotifyContents c = Contents();
  // The stack is filled before the timed loop, so only the walk is measured.
  for (int i = 0; i < 1000; ++i) WriteEntry(c);
  for (auto _ : state) {
    // Each pass needs a cursor of 0 to begin a new walk; a used cursor would find nothing left.
    int32_t cursor = 0;
    NstkRecord rec;
    int count = 0;
    while (KvnNstkBaseReadSequential(&cursor, &rec)) ++count;
    benchmark::DoNotOptimize(count);
  }
  // One pass reads 1,000 records, so the rate shown is per record: 20 passes count as 20,000
  // items.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WalkStack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
