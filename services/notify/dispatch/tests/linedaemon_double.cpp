// Plays a line daemon for the tests: opens the daemon's request
// pipe as a client, reports a finished start (type 24), optionally reports a
// ring (type 11) at once, then appends every request block it reads, byte
// for byte, to the output file until the pipe closes.
//
//   notifydispatch_linedouble <pipe name> <output file> [--ring]
#include <fcntl.h>
#include "korvrecords/textfield.h"
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "commiolib.h"
#include "korvrecords/mrb.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <pipe name> <output file> [--ring]\n", argv[0]);
    return 2;
  }
  const bool ring = argc > 3 && std::strcmp(argv[3], "--ring") == 0;
  const char* failed = nullptr;
  int ch = -1;
  for (int i = 0; i < 200 && ch < 0; ++i) {
    ch = KOROpenPipe(argv[1], KORV_MRB_SIZE, 0, &failed);
    if (ch < 0) usleep(25000);
  }
  if (ch < 0) {
    std::fprintf(stderr, "open %s failed at %s\n", argv[1], failed ? failed : "?");
    return 3;
  }
  int out = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out < 0) return 4;

  static KorvMrb m;
  std::memset(&m, 0, sizeof m);
  m.mrb_type = KORV_MRB_SETUP;
  (void)korv::records::SetFieldText(m.mrb_text.text, "linedouble setup completed.");
  if (KOR_SIM_WRITE(ch, &m, KORV_MRB_SIZE) != KORV_MRB_SIZE) return 5;
  if (ring) {
    std::memset(&m, 0, sizeof m);
    m.mrb_type = KORV_MRB_RING;
    if (KOR_SIM_WRITE(ch, &m, KORV_MRB_SIZE) != KORV_MRB_SIZE) return 6;
  }
  for (;;) {
    int n = KOR_SIM_READ(ch, &m, KORV_MRB_SIZE);
    if (n != KORV_MRB_SIZE) break;
    if (::write(out, &m, KORV_MRB_SIZE) != KORV_MRB_SIZE) return 7;
  }
  ::close(out);
  KORClosePipe(ch);
  return 0;
}
