// Test helper: one AIVoiceMain run in a process of its own; prints the last
// error in hexadecimal and exits with the entry's result.
#include <cstdio>

#include "aivoicedrv/aivoicedrv.h"

// The driver keeps its last error in its own copy of the object library.
extern "C" unsigned KorvGetLastError(void);

int main(int argc, char** argv) {
  int rc = AIVoiceMain(argc, argv);
  std::printf("%08x\n", KorvGetLastError());
  return rc;
}
