#include "netrecv/cancelreq.h"

#include <string_view>
#include <vector>

#include "korv/codec.h"

namespace korv::netrecv {
namespace {

constexpr size_t kMaxFrom = 512;
constexpr size_t kMaxValue = 255;

bool Plain(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// Takes `prefix "value"` off the front of s.
bool TakeQuoted(std::string_view& s, std::string_view prefix, std::string& out) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  const size_t close = s.find('"');
  if (close == std::string_view::npos || close == 0 || close > kMaxValue) return false;
  const std::string_view v = s.substr(0, close);
  if (!Plain(v)) return false;
  out.assign(v);
  s.remove_prefix(close + 1);
  return true;
}

}  // namespace

bool ParseCancelRequest(const std::string& msg, CancelRequest& out) {
  if (msg.size() > 4096) return false;
  std::vector<std::string_view> lines;
  std::string_view rest(msg);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  if (lines.size() != 4) return false;
  constexpr std::string_view kFrom = "From: ";
  if (lines[0].substr(0, kFrom.size()) != kFrom || lines[0].size() - kFrom.size() > kMaxFrom || !Plain(lines[0]))
    return false;
  if (std::string(lines[1]) != std::string("Subject: ") + kCancelSubject || !lines[2].empty()) return false;
  std::string_view cmd = lines[3];
  std::string user, key, seq;
  if (!TakeQuoted(cmd, "_$WBHAdministratorCommand[cancelcmd -u \"", user) || !TakeQuoted(cmd, " -p \"", key) ||
      !TakeQuoted(cmd, " -seq \"", seq) || cmd != "]")
    return false;
  if (seq.size() > 7) return false;
  int32_t n = 0;
  for (char c : seq) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1) return false;
  CancelRequest r;
  r.seqNo = n;
  if (!codec::ExactFromCp932(lines[0].substr(kFrom.size()), r.from) || !codec::ExactFromCp932(user, r.user) ||
      !codec::ExactFromCp932(key, r.key))
    return false;
  out = std::move(r);
  return true;
}

}  // namespace korv::netrecv
