// Password cipher binding and the GUI operation log.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include "korv/codec.h"
#include "korvdat.h"
#include "logcore.h"
#include "strcipher.h"

// The cipher is linked in, so binding cannot fail and happens once per process.
TKorvCrypt::TKorvCrypt() { LoadCipherLibrary(); }

void TKorvCrypt::LoadCipherLibrary() {}

namespace {
std::string CallCipher(int (*entry)(KorvStrCipherArgs*), std::string_view text) {
  std::string in(text);
  std::vector<char> out(in.size() * 2 + 2, '\0');
  KorvStrCipherArgs args{in.c_str(), out.data()};
  entry(&args);
  out.back() = '\0';
  return std::string(out.data());
}
}  // namespace

namespace {

// The stored texts this process could not read, each given out as a
// stand-in: a private-use mark, a random prefix of the process, its index.
struct StandIns {
  std::mutex mu;
  std::string prefix;
  std::vector<std::string> stored;
};

StandIns& TheStandIns() {
  static StandIns* s = [] {
    auto* t = new StandIns;
    std::random_device rd;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
    t->prefix = std::string("\xEE\x80\x80") + buf + ":";
    return t;
  }();
  return *s;
}

const std::string* StoredOf(std::string_view text) {
  StandIns& s = TheStandIns();
  std::lock_guard<std::mutex> lk(s.mu);
  if (text.substr(0, s.prefix.size()) != s.prefix) return nullptr;
  const std::string_view index = text.substr(s.prefix.size());
  size_t i = 0;
  if (index.empty() || index.size() > 9) return nullptr;
  for (const char c : index) {
    if (c < '0' || c > '9') return nullptr;
    i = i * 10 + static_cast<size_t>(c - '0');
  }
  return i < s.stored.size() ? &s.stored[i] : nullptr;
}

}  // namespace

std::string TKorvCrypt::Encode(std::string_view text) const {
  if (const std::string* stored = StoredOf(text)) return *stored;
  return CallCipher(&EncodeStr, text);
}

std::string TKorvCrypt::Decode(std::string_view text) const {
  std::string plain;
  const int rc = korv::strcipher::Decode(text, plain);
  if (rc == STRCIPHER_OK) return plain;
  if (rc != STRCIPHER_E_BAD_ENV || !korv::strcipher::KeyKeptFromThisAccount(korv::strcipher::KeyFile())) return {};
  StandIns& s = TheStandIns();
  std::lock_guard<std::mutex> lk(s.mu);
  size_t i = 0;
  while (i < s.stored.size() && s.stored[i] != text) ++i;
  if (i == s.stored.size()) s.stored.emplace_back(text);
  return s.prefix + std::to_string(i);
}

bool TKorvCrypt::IsStandIn(std::string_view text) { return StoredOf(text) != nullptr; }

// ---------------------------------------------------------------------------

namespace {
constexpr size_t kLogBuffer = 4096;

std::string Cut(std::string s) {
  if (s.size() > kLogBuffer - 1) s.resize(korv::codec::CutUtf8(s, kLogBuffer - 1));
  return s;
}
}  // namespace

TKorvGUILog::TKorvGUILog(std::string logName, std::string fileName, std::string tag)
    : logName_(logName.empty() ? std::string("System") : std::move(logName)),
      fileName_(std::move(fileName)),
      tag_(std::move(tag)) {}

std::string TKorvGUILog::FormatLine(std::string_view message) const {
  std::string msg = Cut(std::string(message));
  std::string pid = std::to_string(static_cast<unsigned>(::getpid()));
  if (!tag_.empty()) return Cut("[" + pid + "][" + tag_ + "] " + msg);
  return Cut("[" + pid + "] " + msg);
}

void TKorvGUILog::Write(const char* format, ...) {
  std::vector<char> buf(kLogBuffer);
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf.data(), buf.size(), format, ap);
  va_end(ap);
  std::string msg;
  if (n >= 0) {
    msg.assign(buf.data(), std::min(static_cast<size_t>(n), kLogBuffer - 1));
  }
  std::string line = FormatLine(msg);
  KorvLogHandle h = LogOpen(logName_.c_str(), fileName_.c_str());
  LogPut(h, line.c_str());
  LogClose(h);
}

bool IsValidGroupId(std::string_view text) {
  if (text.size() != 3 || text == "000" || text == "999") return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}
