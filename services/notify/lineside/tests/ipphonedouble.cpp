// Stands in for the IP telephone service in the tests: opens the client
// side of its pipe, writes the blocks its arguments name, in order, then
// reads until the service side closes the pipe (at most 20 s). Once every
// block is written it makes the file KORV_DOUBLE_WRITTEN names, if set: a
// test that waits for it reads the whole burst, however busy the machine.
//
// Arguments, one block each:
//   type:rcode:result:nstkid:item[:text]  a whole block; an entry number
//                                     above 0 names group 001, net 0001
//   short                             a piece of a block (a broken write)
//   pause                             waits 200 ms before the next one
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commiolib.h"
#include "korvnotify/mrb.h"
#include "korvrecords/mrb.h"

int main(int argc, char** argv) {
  const int ch = KOROpenPipe(KORV_MRB_IPTEL_PIPE_NAME, KORV_MRB_SIZE, 0, nullptr);
  if (ch < 0) return 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "pause") {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    KorvMrb m{};
    if (a == "short") {
      if (KOR_SIM_WRITE(ch, &m, 100) != 100) return 4;
      continue;
    }
    std::vector<std::string> f;
    size_t p = 0;
    for (int k = 0; k < 5; ++k) {
      const size_t q = a.find(':', p);
      f.push_back(a.substr(p, q == std::string::npos ? std::string::npos : q - p));
      p = q == std::string::npos ? a.size() : q + 1;
    }
    m.mrb_type = std::atoi(f[0].c_str());
    m.mrb_rcode = std::atoi(f[1].c_str());
    m.mrb_result = std::atoi(f[2].c_str());
    m.mrb_nstkid = std::atoi(f[3].c_str());
    m.mrb_entryno = std::atoi(f[4].c_str());
    if (m.mrb_nstkid > 0) korv::notify::MrbSetNet(m, "001", 1);
    if (p < a.size()) korv::notify::MrbSetText(m, a.substr(p));
    if (KOR_SIM_WRITE(ch, &m, KORV_MRB_SIZE) != KORV_MRB_SIZE) return 4;
  }
  if (const char* written = std::getenv("KORV_DOUBLE_WRITTEN"); written && *written) std::ofstream{written};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(ch, &set);
    timeval tv{0, 200000};
    if (KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) == 1) {
      KorvMrb m{};
      if (KOR_SIM_READ(ch, &m, KORV_MRB_SIZE) <= 0) break;
    }
  }
  KORClosePipe(ch);
  return 0;
}
