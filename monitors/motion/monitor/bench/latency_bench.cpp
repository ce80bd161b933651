// Detection to request block: a detection answer arrives on the simulated
// camera line, the camera's command object takes it, MDLostNotify takes the
// picture from the stand-in driver and hands the browser request to the
// request library, and a stand-in notification service receives the record
// on its pipe. Measured in the same run against the bare request (the
// library call alone to the same service); "vs_bare" is the ratio.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "dialreqlib.h"
#include "korv/pipe.h"
#include "korv/test/fixture.h"
#include "korv/test/viscasim.h"
#include "korvmotion/evireadcmd.h"
#include "korvmotionmon/monitor.h"
#include "korvrecords/nrb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Receives records and counts them.
class NrbSink {
 public:
  NrbSink() : server_(korv::PipeServer::Create(KORV_NRB_PIPE_NAME, KORV_NRB_SIZE)), thread_([this] { Run(); }) {}
  ~NrbSink() {
    stop_ = true;
    thread_.join();
  }
  int Count() {
    std::lock_guard lk(m_);
    return count_;
  }
  void WaitFor(int n) {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return count_ >= n; });
  }

 private:
  void Run() {
    auto nrb = std::make_unique<KorvNrb>();
    while (!stop_) {
      auto c = server_ ? server_->Accept(100) : nullptr;
      if (!c) continue;
      size_t got = 0;
      if (c->Recv(nrb.get(), sizeof *nrb, &got, 5000) == korv::PipeStatus::Ok) {
        std::lock_guard lk(m_);
        ++count_;
        cv_.notify_all();
      }
    }
  }
  std::unique_ptr<korv::PipeServer> server_;
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_DetectionToBlock(benchmark::State& state) {
  korv::test::TempInstallation inst;
  korv::test::KorvinitCreate(inst.Install());
  TKorvRegDat::Reset();
  const fs::path frames = inst.Base() / "frames";
  fs::create_directories(frames);
  korv::image::Picture pic{640, 480, std::vector<uint8_t>(640 * 480 * 3, 90)};
  korv::test::WriteFileBytes(frames / "f.ppm", korv::image::EncodePpm(pic));
  fs::create_directories(inst.SysRoot() / "capture");
  korv::test::WriteFileBytes(inst.SysRoot() / "capture" / "standin1.ini",
                             "[StandIn]\r\nName=S\r\nVersion=1\r\nFolder=" + frames.string() + "\r\n");
  TKorvMDMonSetting settings;
  settings.Load(inst.Install().string());
  settings.MotionCycleType = 0;
  korv::motion::CameraDefinitionEntry entry;
  entry.list = std::make_unique<TKorvMDMonSchList>((inst.Install() / "x.dat").string());
  entry.list->CapDriverName = "S";
  entry.list->CapDriverVersion = "1";
  TKorvBCBLog debug("System", "mdmondbg.log", false), cam("camera", "", false);
  korv::motion::CaptureWindows windows;
  entry.window = windows.CaptureInit(*entry.list, debug, cam);
  korv::test::ViscaSim sim(1);
  CKorvCOM com;
  com.OpenDevice(sim.DevicePath());
  int fds[2];
  if (::pipe(fds) != 0) return;
  entry.pipeRead = fds[0];
  entry.pipeWrite = fds[1];
  entry.dataEvent = korv::NamedEvent::Create("", true, false);
  std::atomic<int> counter{0};
  auto stop = korv::NamedEvent::Create("", true, false);
  TKorvEVIReadCmd reader(&com, false, false, stop.get(), {EVIRoute{fds[1], entry.dataEvent.get(), 1, &counter}});
  auto end = korv::NamedEvent::Create("", true, false);
  korv::motion::TMDEVIMonThread t(&settings, &counter, end.get(), &com, &entry, inst.Install().string());
  auto g = std::make_unique<TKorvMDMonGroup>(entry.list->FileName);
  g->MDMonType = 3;
  g->UseWeb = true;
  korv::test::WriteFileBytes(inst.Install() / "w.txt", "x\r\n");
  g->WebFile = (inst.Install() / "w.txt").string();
  t.SetGroup(std::move(g));
  TKorvEVICtrl ctrl(&com, &counter, false, end.get(), entry.dataEvent.get(), fds[0], 1);
  TKorvCaminf pos;
  pos.Name = "p";
  NrbSink sink;

  int sent = 0;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    sim.Inject(korv::test::ViscaSim::Bytes("90 51 ff"));
    uint8_t buf[32];
    ctrl.RecvCmd(buf, 5000);
    t.MDLostNotify(pos);
    sink.WaitFor(++sent);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  // The bare request: the library call alone.
  const std::string web = (inst.Install() / "w.txt").string();
  const KorvRequestPair pairs[] = {{"WebFile", 0, web.c_str()}, {"WebAutoRead", 0, nullptr}};
  const int runs = 50;
  const auto b0 = Clock::now();
  for (int i = 0; i < runs; ++i) {
    KORDialToWeb(2, pairs);
    sink.WaitFor(++sent);
  }
  const double bare = std::chrono::duration<double>(Clock::now() - b0).count() / runs;
  const double detection = total / static_cast<double>(state.iterations());
  state.counters["detection_ms"] = detection * 1000;
  state.counters["bare_request_ms"] = bare * 1000;
  state.counters["vs_bare"] = detection / bare;
  reader.Stop();
}
BENCHMARK(BM_DetectionToBlock)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
