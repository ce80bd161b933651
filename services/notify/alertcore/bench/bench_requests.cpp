// Request intake of the service: many concurrent writers on the request
// pipe, the request thread reading each record whole, storing it in the
// journal and queuing it by priority. Measures records per second from the
// first write to the last record queued (no stack entries: the main loop is
// not running).
#include <benchmark/benchmark.h>
#include "korvrecords/textfield.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "alertcore/service.h"
#include "commiolib.h"
#include "korv/test/fixture.h"

using namespace korv::notify;

static void BM_RequestIntake(benchmark::State& state) {
  const int writers = static_cast<int>(state.range(0));
  const int perWriter = 200;
  korv::test::TempInstallation inst;
  auto st = std::make_unique<DmState>();
  std::snprintf(st->dm_progname, sizeof st->dm_progname, "alertcore");
  st->dm_ev_reqq = KOROpenEvent(nullptr, 1);
  st->dm_ev_getreq_end = KOROpenEvent(nullptr, 1);
  dmain_open_fifo(*st);
  // Every record is stored in the journal before it is queued.
  if (!JournalOpen(*st)) {
    state.SkipWithError("the request journal cannot be opened");
    return;
  }
  StartRequestThread(*st);
  auto nrb = std::make_unique<KorvNrb>();
  std::memset(nrb.get(), 0, sizeof *nrb);
  nrb->nrb_type = KORV_NRB_TYPE_NOTIFY;
  nrb->nrb_netid = 1;
  korv::records::SetFieldText(nrb->nrb_groupid, "001");
  // Numbered (the stack's number allocation is not measured), each record
  // its own number: a number sent again is the same request.
  std::atomic<int32_t> number{1};
  int64_t total = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
      threads.emplace_back([&, w] {
        KorvNrb rec = *nrb;
        rec.nrb_ap = 1 + w % 5;
        for (int i = 0; i < perWriter; ++i) {
          rec.nrb_nstkid = number.fetch_add(1);
          const char* step = nullptr;
          int ch = KOROpenPipe(KORV_NRB_PIPE_NAME, KORV_NRB_SIZE, 1, &step);
          if (ch >= 0) KOR_SIM_WRITE(ch, &rec, KORV_NRB_SIZE);
        }
      });
    // The queued blocks are taken as the main loop takes them (the journal
    // and the intake's count of queued requests, its back-pressure, learn
    // it), without making entries.
    const size_t want = static_cast<size_t>(writers) * perWriter;
    size_t got = 0;
    while (got < want) {
      std::vector<ReqBlk*> taken;
      {
        std::lock_guard<std::mutex> g(st->dm_reqq_lock);
        while (auto* b = static_cast<ReqBlk*>(ChainFirst(&st->dm_reqq))) {
          ChainUnlink(&st->dm_reqq);
          taken.push_back(b);
        }
      }
      if (taken.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      for (ReqBlk* b : taken) {
        dmain_reqq_taken(b, false);
        FreeReqBlk(b);
      }
      got += taken.size();
    }
    for (auto& t : threads) t.join();
    total += static_cast<int64_t>(want);
  }
  state.SetItemsProcessed(total);
  StopRequestThread(*st, 5000);
  JournalClose();
  for (int ch : {st->dm_pipe_crb, st->dm_pipe_nrb, st->dm_pipe_crb2, st->dm_pipe_isd, st->dm_pipe_iptel})
    KORClosePipe(ch);
}
BENCHMARK(BM_RequestIntake)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
