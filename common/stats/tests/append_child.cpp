// Helper program of the tests: writes records as another process would.
//   append <kind> <count> <tag>   count records of 14 fields, the first <tag>
//   abandon <kind>                takes the kind's mutex and ends holding it
//   object <kind> <count> <tag> [<text>]
//                                 count lines through CKorvRecord with the
//                                 monitors' rule, fields with blanks, commas
//                                 and quotes (the second field text, else
//                                 "作成")
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korv/sync.h"
#include "korvstats/korvrecord.h"
#include "korvstats/recordwriter.h"

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "append") {
    const std::string kind = argv[2];
    const int count = std::atoi(argv[3]);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> f(14);
      f[0] = argv[4];
      f[1] = "dest,with \"quotes\"," + std::to_string(i);
      f[2] = std::to_string(i);
      f[9] = "山田 太郎";
      f[11] = "line one\r\nline two";
      if (korv::stats::Korv_Add_Record(kind, f) != 0) ++failed;
    }
    return failed ? 1 : 0;
  }
  if (argc >= 5 && std::string(argv[1]) == "object") {
    CKorvRecord rec(argv[2], {}, korv::stats::MonitorRecordField);
    const int count = std::atoi(argv[3]);
    const std::string text = argc >= 6 ? argv[5] : "作成";
    int failed = 0;
    for (int i = 0; i < count; ++i) {
      rec.clear();
      rec.push_back(argv[4]);
      rec.push_back(text);
      rec.push_back("/data/in/a b,\"" + std::to_string(i) + "\".txt");
      if (rec.WriteRecord() != 1) ++failed;
    }
    return failed ? 1 : 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "abandon") {
    auto m = korv::stats::Lock_Record_File(argv[2]);
    if (!m) return 2;
    std::printf("locked\n");
    std::fflush(stdout);
    _exit(0);  // ends while owning the mutex
  }
  return 3;
}
