// The one export of mailconvlib.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "korv/filemode.h"
#include "mailconv/convert.h"
#include "mailconvlib.h"

extern "C" __attribute__((visibility("default"))) int KVMLCV_Convert_Mail(const char* inputPath,
                                                                         const char* outputPath,
                                                                         char* recipient) {
  using namespace korv::mailconv;
  if (inputPath == nullptr || outputPath == nullptr) return 0;
  FILE* in = nullptr;
  // the writer may still be finishing the file: five tries, 200 ms apart
  for (int attempt = 0; attempt < 5 && in == nullptr; ++attempt) {
    in = std::fopen(inputPath, "rb");
    if (in == nullptr && attempt < 4) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (in == nullptr) return 0;
  FILE* out = korv::files::OpenStream(outputPath, korv::files::Kind::File, "wb");
  if (out == nullptr) {
    std::fclose(in);
    return 0;
  }
  ConvertResult r = ConvertMail(in, out, ConfiguredHeaderMode());
  if (r.result == 2 && recipient != nullptr) {
    std::memcpy(recipient, r.recipient.data(), r.recipient.size());
    recipient[r.recipient.size()] = '\0';
  }
  std::fclose(in);
  std::fclose(out);
  return 1;
}
