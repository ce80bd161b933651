// Lists a box of 10,000 message files with the view's folder scan and, in the
// same run, greps the same files for their first Subject line; prints both
// times and the ratio.   msgpeek_bench [count]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "msgtools/peekboxes.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  korv::test::TempInstallation inst;
  const auto box = inst.Install() / "mail" / "InBox";
  std::filesystem::create_directories(box);
  std::string body;
  for (int i = 0; i < 40; ++i) body += "line " + std::to_string(i) + " of the notification text\r\n";
  for (int i = 0; i < count; ++i) {
    korv::test::WriteFileBytes(box / ("M_20261220101112_1_" + std::to_string(i) + ".txt"),
                               "From: korvane@example.jp\r\nTo: op@example.jp\r\nSubject: message " +
                                   std::to_string(i) + "\r\n\r\n" + body);
  }
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  korv::msgpeek::PeekBox b;
  b.keyName = "InBox";
  if (!korv::msgpeek::LoadBox(b, (inst.Install() / "mail").string(), false)) return 1;
  const double view = std::chrono::duration<double>(Clock::now() - t0).count();
  const std::string cmd = "cd '" + box.string() + "' && find . -name '*.txt' -print0 | xargs -0 grep -m1 '^Subject:' > /dev/null";
  t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) return 1;
  const double grep = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%d messages listed: view %.3f s, grep -m1 %.3f s, ratio %.2f\n", static_cast<int>(b.messages.size()),
              view, grep, view / grep);
  return 0;
}
