// fuzz-libs: hostlistlib,korvclasslib
// A hosts file from arbitrary bytes, made into a host list file as the
// network monitor settings fetch one, then read back by the list's reader:
// every host read back is named on one line of the file, and its address,
// if any, is a word of that same line. A byte of the file never moves a
// host to an address the file did not give it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "NetMonDat.h"
#include "korv/codec.h"
#include "fuzz_support.h"
#include "hostlist.h"
#include "hostlistlib.h"

namespace {

// The words of each line of the file, as a hosts file splits them, in the
// text a file an operator supplies is read as (the text layer's rule: UTF-8
// after a byte-order mark or when valid, else CP932; the whole file one way).
std::vector<std::vector<std::string>> Words(std::string_view bytes) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in{korv::codec::TextFileToUtf8(bytes)};
  for (std::string line; std::getline(in, line);) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream w(line);
    std::vector<std::string> words;
    for (std::string x; w >> x;) words.push_back(x);
    out.push_back(std::move(words));
  }
  return out;
}

bool Has(const std::vector<std::string>& words, const std::string& w) {
  for (const auto& x : words)
    if (x == w) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto dir = korv::fuzz::Scratch();
  const std::string hosts = (dir / "hosts").string(), list = (dir / "hosts.dat").string();
  korv::fuzz::WriteFile(hosts, bytes);
  if (!GetHostList(nullptr, hosts.c_str(), list.c_str(), 1)) return 0;
  TKorvNMonItemList items;
  LoadHostListFile(items, list, true);
  const auto lines = Words(bytes);
  for (const auto& item : items) {
    KORV_FUZZ_CHECK(item != nullptr);
    bool found = false;
    for (const auto& words : lines)
      found = found || (Has(words, item->HostName) && (item->IPAddress.empty() || Has(words, item->IPAddress)));
    KORV_FUZZ_CHECK(found);
  }
  return 0;
}
