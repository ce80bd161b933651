#include "deskcmdqueue.h"

#include <cerrno>
#include <vector>

#include "cmdqueue.h"
#include "korv/pipe.h"

extern "C" int DeskCmd_MakeCommandExecuteFile(const char* tag, const char* const* argv, int flag) {
  if (!tag || !argv || !argv[0]) {
    errno = EINVAL;
    return 0;
  }
  korv::cmdqueue::Command cmd;
  cmd.tag = tag;
  for (const char* const* a = argv; *a; ++a) cmd.argv.emplace_back(*a);
  cmd.flag = flag;
  const std::string record = korv::cmdqueue::EncodeRequest(cmd);
  if (record.empty()) {
    errno = EINVAL;
    return 0;
  }
  if (!korv::PipeExists(KORV_DESKCMDQUEUE_PIPE)) {
    errno = ENOENT;
    return 0;
  }
  korv::PipeError err;
  auto c = korv::PipeConnect(KORV_DESKCMDQUEUE_PIPE, korv::cmdqueue::kConnectTimeoutMs, &err, record.size());
  if (!c) {
    errno = err.status == korv::PipeStatus::NotFound ? ENOENT : ETIMEDOUT;
    return 0;
  }
  if (c->Send(record.data(), record.size(), korv::cmdqueue::kAnswerTimeoutMs) != korv::PipeStatus::Ok) {
    errno = ECONNREFUSED;
    return 0;
  }
  std::vector<char> buf(64);
  size_t n = 0;
  if (c->Recv(buf.data(), buf.size(), &n, korv::cmdqueue::kAnswerTimeoutMs) != korv::PipeStatus::Ok) {
    errno = ETIMEDOUT;
    return 0;
  }
  auto answer = korv::cmdqueue::DecodeAnswer(std::string_view(buf.data(), n));
  if (!answer) {
    errno = EPROTO;
    return 0;
  }
  if (!*answer) errno = ECONNREFUSED;
  return *answer ? 1 : 0;
}
