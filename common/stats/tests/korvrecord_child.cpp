// Writes records of a kind for the tests with several processes:
//   korvrecord_child <kind> write <count> <field>
//   korvrecord_child <kind> hold <ms> <field>   (opens, waits, writes, closes)
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "korvstats/korvrecord.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string kind = argv[1], mode = argv[2], field = argv[4];
  const int n = std::atoi(argv[3]);
  if (mode == "write") {
    for (int i = 0; i < n; ++i) {
      CKorvRecord r(kind);
      r.AddField(field);
      if (r.WriteRecord() != 1) return 1;
    }
    return 0;
  }
  CKorvRecord r(kind);
  if (r.Open() != 1) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(n));
  r.AddField(field);
  const int ok = r.WriteLine();
  r.Close();
  return ok == 1 ? 0 : 1;
}
