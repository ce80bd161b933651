// Writes records for the tests with several processes: mailconf_writer <tag> <count>.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kobjlib.h"
#include "mailconflib.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int tag = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    MailStatusRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.AcceptID = tag;
    rec.NotifyID = static_cast<int16_t>(i);
    std::snprintf(rec.ToAddr, sizeof rec.ToAddr, "w%d-%d@example.test", tag, i);
    if (!SetMailStatus(&rec) || rec.ID == 0) {
      std::fprintf(stderr, "SetMailStatus failed: %u\n", KorvGetLastError());
      return 1;
    }
  }
  return 0;
}
