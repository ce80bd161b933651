// The import of edited trap events into a large trapd.conf against awk
// copying the same file line by line (the bare cost of reading and writing
// it), in the same run: bench_trapdconf [megabytes, 20 by default] [runs].
// The import rewrites every fifth event; both write the whole file anew.
// Reports the seconds of each (best of the runs) and their ratio.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "korv/process.h"
#include "trapdconf.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  char tmpl[] = "/tmp/korvbenchtrapd.XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const fs::path conf = dir / "trapd.conf", exportFile = dir / "export.ini", copy = dir / "awk.conf";

  std::string text, import;
  for (int i = 0; text.size() < megabytes << 20; ++i) {
    const std::string name = "event" + std::to_string(i);
    text += "EVENT " + name + " .1.3.6.1.4.1.99.0." + std::to_string(i) + " \"Status Alarms\" Major\r\n";
    text += "FORMAT Agent $A reports $1 on interface $2 with value $3\r\n";
    text += "EXEC /opt/ov/bin/notify -n " + name + " -s major\r\nNODES node1 node2\r\nSDESC\r\n";
    text += "The device sent a trap that needs attention.\r\nEDESC\r\n#\r\n";
    if (i % 5 == 0) import += "[" + name + "]\r\nEXEC=dialcmd -ni 001/0001 -n " + name + "\r\nNODES=\r\n";
  }
  std::ofstream(exportFile, std::ios::binary) << import;

  double best = 1e9, bestAwk = 1e9;
  for (int r = 0; r < runs; ++r) {
    std::ofstream(conf, std::ios::binary | std::ios::trunc) << text;
    korv::trapevent::CTrapeventedDoc doc;
    doc.trapdConfPath = conf.string();
    doc.exportPath = exportFile.string();
    std::time_t stamp = 1000 + r;
    doc.now = [&] { return stamp; };
    const auto t0 = Clock::now();
    if (!doc.ImportFile({})) {
      std::fprintf(stderr, "import failed\n");
      return 1;
    }
    best = std::min(best, Seconds(t0));
    fs::remove(korv::trapevent::MakeBackupName(conf.string(), stamp));

    korv::SpawnOptions opt;
    opt.stdoutSpec = korv::StdioSpec::ToFile(copy, false);
    const auto t1 = Clock::now();
    auto p = korv::Process::Spawn({"/usr/bin/awk", "{ print }", conf.string()}, opt);
    if (!p || !p->Wait(600000)) return 1;
    bestAwk = std::min(bestAwk, Seconds(t1));
  }
  std::printf("trapd.conf %zu MB: import %.3f s, awk copy %.3f s, ratio %.2f\n",
              static_cast<size_t>(fs::file_size(conf) >> 20), best, bestAwk, best / bestAwk);
  fs::remove_all(dir);
  return 0;
}
