// Helpers of the environment settings pages.
#include "envdata/envutil.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "envcommon.h"
#include "iplib.h"
#include "korv/filemode.h"

using namespace envdata_detail;

void ReplaceAllText(std::string& text, const std::string& pattern, const std::string& replacement) {
  if (pattern.empty()) return;
  // Text is UTF-8 in memory: a byte-wise match always starts on a character
  // boundary there, so the search cannot hit the inside of a character.
  std::string result;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(pattern, pos)) != std::string::npos; pos = hit + pattern.size()) {
    result.append(text, pos, hit - pos);
    result += replacement;
  }
  result.append(text, pos, std::string::npos);
  text = std::move(result);
}

bool ForceDirectory(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (path.size() == 2 && path[1] == ':') return true;
  if (path.empty()) return false;
  const size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return false;
  if (sep == 0) return korv::files::MkDir(path) == 0 || errno == EEXIST;
  if (!ForceDirectory(path.substr(0, sep))) return false;
  return korv::files::MkDir(path) == 0;
}

bool GetLocalHostName(std::string& name) {
  name.clear();
  if (KorvIP_SOCK_Startup(0, nullptr)) {
    char buf[512] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0) name = buf;
    KorvIP_SOCK_Cleanup();
  }
  return !name.empty();
}

bool GetLocalIpAddress(std::string& address) {
  address.clear();
  char host[512] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text))
    address = text;
  ::freeaddrinfo(res);
  return !address.empty();
}

bool IsDeskAgentPort(const std::string& port) {
  try {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(SiblingKey(kDeskAgentRoot, "Setting"))) return false;
    const int agentPort = reg.ReadInteger("NetworkPort");
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    int value = 0;
    return KorvTryStrToInt(port, value) && value == agentPort;
  } catch (const std::exception&) {
    return false;
  }
}

bool IsPhoneNumberText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; });
}

bool IsValidLineNumber(std::string_view) { return true; }
