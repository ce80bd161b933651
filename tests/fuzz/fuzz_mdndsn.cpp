// fuzz-libs: mdnlib,mailconflib
// Delivery status reports, subject tags, confirmation links and encoded
// header values as a mail server (or anyone) may send them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "mdnlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& inst = korv::fuzz::Installation();
  const auto path = korv::fuzz::Scratch() / "report.txt";
  korv::fuzz::WriteFile(path, data, size);
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string z(text.c_str());  // up to the first zero byte

  char boundary[1024];
  if (MDNDSN_GetDSNBoundary(path.c_str(), boundary, sizeof boundary)) KORV_FUZZ_CHECK(std::strlen(boundary) < 1024);
  KORV_STRINGLIST* list = nullptr;
  int retry = 0;
  uint32_t n = 0;
  int32_t a = 0;
  char subject[1024], from[1024], link[1024] = "x", key[MLCF_KEY_HEX_SIZE];
  if (MDNDSN_GetDSNInfo(path.c_str(), &list, &retry, &n, &a, subject, from, link, key)) {
    KORV_FUZZ_CHECK(std::strlen(subject) < 1024 && std::strlen(from) < 1024 && std::strlen(link) < 1024);
    KORV_FUZZ_CHECK(std::strlen(key) == 0 || std::strlen(key) == 32);
  }
  Delete_Korv_StringList(list);
  char out[521];
  if (MDNDSN_Make_SendMailFile(path.c_str(), inst.c_str(), boundary, 1, out)) std::remove(out);
  uint8_t byte = 0;
  MDNDSN_Get_NotifyMailNo(z.c_str(), &n, &byte, key);
  MDNDSN_Get_WebMConfInfo(z.c_str(), &n, &a, key);
  std::free(MDNDSN_Decode_HeaderInfo(z.c_str()));
  return 0;
}
