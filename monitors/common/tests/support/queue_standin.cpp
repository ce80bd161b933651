/*
 * A background thread serves one pipe connection at a time: it decodes the request, keeps it if
 * accepted, and answers. Tests poll the kept commands from their own thread, so mu_ guards the
 * list. The free functions search argument vectors and parse the recorder program's output file.
 */
#include "queue_standin.h"

#include <chrono>
#include <filesystem>

#include "korv/test/fixture.h"

namespace korv::montest {

QueueStandIn::QueueStandIn(std::string_view pipeName, bool accept)
    : server_(korv::PipeServer::Create(pipeName, korv::cmdqueue::kMaxRecord)), accept_(accept) {
  // Started in the body, not the initializer list, because Loop uses stop_, mu_ and cmds_, which
  // are declared after thread_.
  thread_ = std::thread([this] { Loop(); });
}

QueueStandIn::~QueueStandIn() {
  // Loop sees this only between connections, so the join can last as long as an exchange in
  // progress.
  stop_ = true;
  thread_.join();
}

std::vector<korv::cmdqueue::Command> QueueStandIn::Commands() {
  std::lock_guard<std::mutex> g(mu_);
  return cmds_;
}

bool QueueStandIn::WaitCount(size_t n, int ms) {
  return korv::test::WaitFor([&] { return Commands().size() >= n; }, std::chrono::milliseconds(ms));
}

void QueueStandIn::Loop() {
  while (!stop_ && server_) {
    auto c = server_->Accept(50);
    if (!c) continue;
    std::vector<std::byte> buf(korv::cmdqueue::kMaxRecord);
    size_t n = 0;
    // As patient as the requester is for its answer: on a busy machine the
    // stand-in must not be the side that gives up first.
    if (c->Recv(buf, &n, korv::cmdqueue::kAnswerTimeoutMs) != korv::PipeStatus::Ok) continue;
    auto cmd = korv::cmdqueue::DecodeRequest(std::string_view(reinterpret_cast<const char*>(buf.data()), n));
    const bool take = cmd.has_value() && accept_;
    // Stored before the answer goes out, so a requester holding its answer already finds the
    // command in Commands().
    if (take) {
      std::lock_guard<std::mutex> g(mu_);
      cmds_.push_back(*cmd);
    }
    std::string a = korv::cmdqueue::EncodeAnswer(take);
    c->Send(a.data(), a.size(), korv::cmdqueue::kAnswerTimeoutMs);
  }
}

std::string OptionValue(const std::vector<std::string>& argv, std::string_view option) {
  for (size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == option) return argv[i + 1];
  return {};
}

bool HasWord(const std::vector<std::string>& argv, std::string_view word) {
  for (const auto& a : argv)
    if (a == word) return true;
  return false;
}

bool ReadRecorded(const std::string& file, Recorded& out, int ms) {
  std::string text;
  const bool done = korv::test::WaitFor(
      [&] {
        text = std::filesystem::exists(file) ? korv::test::ReadFileBytes(file) : std::string();
        return text.find("END\n") != std::string::npos;
      },
      std::chrono::milliseconds(ms));
  if (!done) return false;
  out = {};
  size_t pos = 0;
  while (text.compare(pos, 4, "ARG[") == 0) {
    const size_t end = text.find("]\n", pos);
    // For "ARG[ab]\n" at pos 0, end is 6, the argument is 2 characters from 4, and the next pos is
    // 8.
    out.argv.push_back(text.substr(pos + 4, end - pos - 4));
    pos = end + 2;
  }
  if (text.compare(pos, 3, "IN\n") == 0) {
    // The last END counts, since the input may itself contain that text.
    const size_t end = text.rfind("END\n");
    out.input = text.substr(pos + 3, end - pos - 3);
  }
  return true;
}

}  // namespace korv::montest
