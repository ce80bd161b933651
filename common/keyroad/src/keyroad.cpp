#include "korv/keyroad.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "keywork.h"
#include "strcipher.h"

namespace korv::keyroad {

namespace {

thread_local std::string t_why;

// This process may use the keys itself: each is readable, or missing (a
// missing key is the work's own answer).
bool KeysReadable() {
  for (const auto& f : {korv::strcipher::KeyFile(), korv::strcipher::TransferKeyFile()})
    if (::access(f.c_str(), R_OK) != 0 && errno != ENOENT) return false;
  return true;
}

// The helper's answer to a carry: "D <flag> <text>", "N" or "E <why>".
Carried ByHelper(const std::string& request) {
  Carried c;
  std::string answer;
  std::string why;
  if (!korv::strcipher::AskKeyHelper(request, answer, why)) {
    t_why = korv::strcipher::KeyHelperUnreachable(why);
    return c;
  }
  if (answer == "N") {
    c.outcome = Outcome::NotOurs;
  } else if (answer.size() >= 4 && answer[0] == 'D' && answer[1] == ' ' && answer[3] == ' ') {
    c.outcome = Outcome::Done;
    c.plainIsText = answer[2] == '1';
    c.text = answer.substr(4);
  } else {
    c.outcome = Outcome::Failed;
    t_why = "korvkey: " + (answer.size() > 2 ? answer.substr(2) : answer);
  }
  return c;
}

Carried InProcess(int rc, std::string out, bool isText, const std::string& why) {
  Carried c;
  if (rc == work::kDone) {
    c.outcome = Outcome::Done;
    c.text = std::move(out);
    c.plainIsText = isText;
  } else if (rc == work::kNotOurs) {
    c.outcome = Outcome::NotOurs;
  } else {
    c.outcome = Outcome::Failed;
    t_why = why;
  }
  return c;
}

}  // namespace

std::string HelperPath() { return korv::strcipher::KeyHelperPath(); }

std::string Why() { return t_why; }

Carried ToTransferKey(std::string_view stored) {
  if (stored.empty()) return {Outcome::NotOurs, {}, false};
  if (KeysReadable()) {
    std::string out, why;
    bool isText = false;
    const int rc = work::ToTransfer(stored, out, isText, why);
    return InProcess(rc, std::move(out), isText, why);
  }
  return ByHelper("T " + std::string(stored));
}

Carried FromTransferKey(std::string_view marked) {
  if (marked.empty()) return {Outcome::NotOurs, {}, false};
  if (KeysReadable()) {
    std::string out, why;
    const int rc = work::FromTransfer(marked, out, why);
    return InProcess(rc, std::move(out), true, why);
  }
  return ByHelper("F " + std::string(marked));
}

std::optional<bool> Passes(std::string_view stored, std::string_view typed) {
  if (stored.empty() || typed.empty()) return false;
  if (stored.find_first_of(" \r\n") != std::string_view::npos) return false;
  if (KeysReadable()) {
    bool same = false;
    std::string why;
    const int rc = work::Passes(stored, typed, same, why);
    if (rc == work::kNoKey) {
      t_why = "アカウント " + korv::strcipher::ThisAccount() + ": " + why;
      return std::nullopt;
    }
    return rc == work::kDone && same;
  }
  std::string answer, why;
  std::string request = "P " + std::string(stored) + " " + korv::strcipher::Hex(typed);
  const bool asked = korv::strcipher::AskKeyHelper(request, answer, why);
  ::explicit_bzero(request.data(), request.size());
  if (!asked) {
    t_why = korv::strcipher::KeyHelperUnreachable(why);
    return std::nullopt;
  }
  if (answer == "Y") return true;
  if (answer == "N") return false;
  t_why = korv::strcipher::KeyHelperUnreachable(answer.size() > 2 ? answer.substr(2) : answer);
  return std::nullopt;
}

}  // namespace korv::keyroad
