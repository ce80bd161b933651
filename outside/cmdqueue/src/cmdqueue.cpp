#include "cmdqueue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "korv/pipe.h"

namespace korv::cmdqueue {

namespace {

constexpr char kReqMagic[4] = {'K', 'C', 'Q', '1'};
constexpr char kAnsMagic[4] = {'K', 'C', 'Q', 'A'};
constexpr char kCancelMagic[4] = {'K', 'C', 'Q', 'C'};

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool GetU32(std::string_view in, size_t& pos, uint32_t& v) {
  if (in.size() - pos < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
  pos += 4;
  return true;
}

bool GetStr(std::string_view in, size_t& pos, std::string& s) {
  uint32_t len = 0;
  if (!GetU32(in, pos, len) || in.size() - pos < len) return false;
  s.assign(in.substr(pos, len));
  pos += len;
  return s.find('\0') == std::string::npos;
}

bool PutStr(std::string& out, const std::string& s) {
  if (s.find('\0') != std::string::npos) return false;
  PutU32(out, static_cast<uint32_t>(s.size()));
  out += s;
  return true;
}

}  // namespace

std::string EncodeRequest(const Command& cmd) {
  if (cmd.argv.empty() || cmd.argv[0].empty() || cmd.argv.size() > kMaxArgs) return {};
  std::string out(kReqMagic, 4);
  PutU32(out, static_cast<uint32_t>(cmd.flag));
  PutU32(out, static_cast<uint32_t>(cmd.number));
  if (!PutStr(out, cmd.tag)) return {};
  PutU32(out, static_cast<uint32_t>(cmd.argv.size()));
  for (const auto& a : cmd.argv)
    if (!PutStr(out, a)) return {};
  if (out.size() > kMaxRecord) return {};
  return out;
}

std::optional<Command> DecodeRequest(std::string_view rec) {
  if (rec.size() < 4 || rec.size() > kMaxRecord || std::memcmp(rec.data(), kReqMagic, 4) != 0)
    return std::nullopt;
  size_t pos = 4;
  Command c;
  uint32_t flag = 0, number = 0, argc = 0;
  if (!GetU32(rec, pos, flag) || !GetU32(rec, pos, number) || !GetStr(rec, pos, c.tag) ||
      !GetU32(rec, pos, argc))
    return std::nullopt;
  if (argc == 0 || argc > kMaxArgs) return std::nullopt;
  c.flag = static_cast<int32_t>(flag);
  c.number = static_cast<int32_t>(number);
  c.argv.resize(argc);
  for (auto& a : c.argv)
    if (!GetStr(rec, pos, a)) return std::nullopt;
  if (pos != rec.size() || c.argv[0].empty()) return std::nullopt;
  return c;
}

std::string EncodeAnswer(bool queued) {
  std::string out(kAnsMagic, 4);
  PutU32(out, queued ? 1u : 0u);
  return out;
}

std::optional<bool> DecodeAnswer(std::string_view rec) {
  if (rec.size() != 8 || std::memcmp(rec.data(), kAnsMagic, 4) != 0) return std::nullopt;
  size_t pos = 4;
  uint32_t v = 0;
  GetU32(rec, pos, v);
  if (v > 1) return std::nullopt;
  return v == 1;
}

std::string EncodeRefusal(std::string_view reason) {
  std::string out = EncodeAnswer(false);
  size_t n = std::min(reason.size(), kMaxReason);
  // Never half a character.
  while (n > 0 && n < reason.size() && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80) --n;
  PutStr(out, std::string(reason.substr(0, n)));
  return out;
}

std::optional<Answer> DecodeAnswerWithReason(std::string_view rec) {
  if (rec.size() == 8) {
    auto plain = DecodeAnswer(rec);
    if (!plain) return std::nullopt;
    return Answer{*plain, {}};
  }
  if (rec.size() < 12 || rec.size() > 12 + kMaxReason || std::memcmp(rec.data(), kAnsMagic, 4) != 0)
    return std::nullopt;
  size_t pos = 4;
  uint32_t v = 0;
  GetU32(rec, pos, v);
  Answer a;
  if (v != 0 || !GetStr(rec, pos, a.reason) || pos != rec.size()) return std::nullopt;
  return a;
}

std::string EncodeCancel() { return std::string(kCancelMagic, 4); }

bool IsCancelRequest(std::string_view record) {
  return record.size() == 4 && std::memcmp(record.data(), kCancelMagic, 4) == 0;
}

namespace {
// One record to the receiver and its answer; errno as for Put.
bool Send(const std::string& rec, std::string* refusal = nullptr) {
  if (refusal) refusal->clear();
  PipeError err;
  auto conn = PipeConnect(kPipeName, kConnectTimeoutMs, &err, kMaxRecord);
  if (!conn) {
    errno = err.status == PipeStatus::NotFound ? ENOENT
            : err.status == PipeStatus::Busy   ? ETIMEDOUT
            : err.code                         ? err.code
                                               : ECONNREFUSED;
    return false;
  }
  if (conn->Send(rec.data(), rec.size(), kAnswerTimeoutMs) != PipeStatus::Ok) {
    errno = conn->LastError().code ? conn->LastError().code : EPIPE;
    return false;
  }
  char buf[16 + kMaxReason];
  size_t got = 0;
  auto st = conn->Recv(buf, sizeof buf, &got, kAnswerTimeoutMs);
  if (st != PipeStatus::Ok) {
    errno = st == PipeStatus::Timeout ? ETIMEDOUT : EPIPE;
    return false;
  }
  auto ans = DecodeAnswerWithReason(std::string_view(buf, got));
  if (!ans) {
    errno = EPROTO;
    return false;
  }
  if (!ans->queued) {
    if (refusal) *refusal = ans->reason;
    errno = ECONNREFUSED;
    return false;
  }
  return true;
}
}  // namespace

bool Put(const Command& cmd, std::string* refusal) {
  if (refusal) refusal->clear();
  std::string rec = EncodeRequest(cmd);
  if (rec.empty()) {
    errno = EINVAL;
    return false;
  }
  return Send(rec, refusal);
}

bool Cancel() { return Send(EncodeCancel()); }

}  // namespace korv::cmdqueue

extern "C" int MkCmd_MakeCommandExecuteFile(const char* tag, const char* const* argv, int flag,
                                            int number) {
  if (!argv || !argv[0]) {
    errno = EINVAL;
    return 0;
  }
  korv::cmdqueue::Command c;
  c.tag = tag ? tag : "";
  for (size_t i = 0; argv[i]; ++i) {
    if (i >= korv::cmdqueue::kMaxArgs) {
      errno = EINVAL;
      return 0;
    }
    c.argv.emplace_back(argv[i]);
  }
  c.flag = flag;
  c.number = number;
  return korv::cmdqueue::Put(c) ? 1 : 0;
}

extern "C" int MkCmd_CancelQueuedCommands(void) { return korv::cmdqueue::Cancel() ? 1 : 0; }
