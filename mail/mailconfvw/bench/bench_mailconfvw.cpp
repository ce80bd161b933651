// Notices per second through the updater to 8 clients, against one mailslot
// reader alone; and the full read of 50,000 records into rows, against a
// plain read of the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "korv/mailconfvw/helpers.h"
#include "korv/mailconfvw/listdata.h"
#include "korv/mailslot.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "mailconflib.h"

namespace fs = std::filesystem;
namespace mcv = korv::mailconfvw;

namespace {

constexpr int kClients = 8;
constexpr int kBatch = 2000;

void Write(const char* slot, int i) {
  MailConfNotice n{1, i};
  while (korv::MailslotWrite(slot, std::string_view(reinterpret_cast<const char*>(&n), sizeof n)) !=
         korv::PipeStatus::Ok) {
  }
}

void BM_BareMailslot(benchmark::State& state) {
  korv::test::TempInstallation inst;
  auto slot = korv::MailslotServer::Create("bench_bare_slot", 64);
  for (auto _ : state) {
    std::thread reader([&] {
      for (int got = 0; got < kBatch;) {
        MailConfNotice n;
        size_t size = 0;
        if (slot->Read(&n, sizeof n, &size, 1000) == korv::PipeStatus::Ok) ++got;
      }
    });
    for (int i = 0; i < kBatch; ++i) Write("bench_bare_slot", i);
    reader.join();
  }
  state.counters["notices/s"] = benchmark::Counter(static_cast<double>(kBatch) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

void BM_UpdaterTo8Clients(benchmark::State& state) {
  korv::test::TempInstallation inst;
  auto upd = korv::Process::Spawn({korv::test::BuiltProgram("mailconfupd").string()});
  std::vector<std::unique_ptr<korv::PipeConnection>> clients;
  for (int i = 0; i < kClients; ++i) {
    std::unique_ptr<korv::PipeConnection> c;
    for (int t = 0; t < 100 && !c; ++t) {
      c = korv::PipeConnect(mcv::kUpdaterPipe, 1000, nullptr, sizeof(MailConfNotice));
      if (!c) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!c) {
      state.SkipWithError("no updater");
      return;
    }
    MailConfNotice reg{6, i};
    c->Send(&reg, sizeof reg);
    clients.push_back(std::move(c));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto _ : state) {
    std::vector<std::thread> readers;
    for (auto& c : clients)
      readers.emplace_back([&c] {
        for (int got = 0; got < kBatch;) {
          MailConfNotice n;
          size_t size = 0;
          if (c->Recv(&n, sizeof n, &size, 5000) != korv::PipeStatus::Ok) return;
          ++got;
        }
      });
    for (int i = 0; i < kBatch; ++i) Write(mcv::kServiceSlot, i);
    for (auto& r : readers) r.join();
  }
  state.counters["notices/s"] = benchmark::Counter(static_cast<double>(kBatch) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
  upd->Terminate(3000, SIGTERM);
}

std::string MakeRecords(const korv::test::TempInstallation& inst, int count) {
  const fs::path file = inst.Install() / "MCONF/Mlcffile.dat";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660);
  std::vector<char> buf(MLCF_REC_SIZE * 1000);
  for (int base = 0; base < count; base += 1000) {
    std::memset(buf.data(), 0, buf.size());
    for (int i = 0; i < 1000; ++i) {
      MailStatusRec r;
      std::memset(&r, 0, sizeof r);
      r.ID = static_cast<uint32_t>(base + i + 1);
      r.SendTime = 1700000000u + static_cast<uint32_t>(base + i);
      r.SendStatus = static_cast<uint8_t>(i % 5);
      r.GroupID = 1;
      r.NetID = 2;
      r.NotifyID = 3;
      std::snprintf(r.UserName, sizeof r.UserName, "user%d", i);
      std::snprintf(r.ToAddr, sizeof r.ToAddr, "user%d@example.jp", i);
      std::snprintf(r.Subject, sizeof r.Subject, "subject %d", base + i);
      std::memcpy(buf.data() + static_cast<size_t>(i) * MLCF_REC_SIZE, &r, sizeof r);
    }
    if (::write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) break;
  }
  ::close(fd);
  return file.string();
}

void BM_PlainReadOf50000(benchmark::State& state) {
  korv::test::TempInstallation inst;
  const std::string file = MakeRecords(inst, 50000);
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
  }
  fs::remove(file);
}

void BM_RowsOf50000(benchmark::State& state) {
  korv::test::TempInstallation inst;
  const std::string file = MakeRecords(inst, 50000);
  std::vector<std::unique_ptr<mcv::TKorvVwListData>> rows;
  for (auto _ : state) {
    if (!mcv::ReadAllRows(file, inst.Install().string(), rows) || rows.size() != 50000) state.SkipWithError("rows");
  }
  fs::remove(file);
}

}  // namespace

BENCHMARK(BM_BareMailslot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdaterTo8Clients)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainReadOf50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowsOf50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
