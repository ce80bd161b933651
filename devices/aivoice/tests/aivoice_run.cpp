// Test helper: one AIVoiceMain run in a process of its own; prints the last
// error in hexadecimal and exits with the entry's result.
#include <cstdio>

#include "korv/front.h"
#include "aivoicedrv/aivoicedrv.h"

// The driver keeps its last error in its own copy of the object library.
extern "C" unsigned KorvGetLastError(void);

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"aivoice_run", "usage: aivoice_run (-i <host> | -l <serial port>) [-p <port>] [-ct <type>]\n"
    "       [-m play|playforce|keepalive|stop] [-d <text> | -df <file>] [-cf <word file>]\n"
    "       [-c <count>] [-ep <n>] [-esv <n>] [-ssc <n>] [-vol <n>] [-dl]\n"
    "One run of the AI voice device driver; prints its last error code.", 1})) return *end;
  int rc = AIVoiceMain(argc, argv);
  std::printf("%08x\n", KorvGetLastError());
  return rc;
}
