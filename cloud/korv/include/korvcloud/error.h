// Error values of the cloud commands. A step that adds context keeps the
// inner error as its cause, so a command picks its report and exit code by
// the kinds found in the chain (an HTTP failure stays one however wrapped).
#pragma once
#include <memory>
#include <optional>
#include <string>

namespace korv::cloud {

enum class ErrKind { Plain, File, HTTP, LineAPI, Slack };

struct Error {
  ErrKind kind = ErrKind::Plain;
  std::string text;     // the whole text, causes included
  std::string message;  // HTTP / LineAPI / Slack: the error's own message
  std::string op, path; // File: the failed operation and its path
  int sysErr = 0;       // File: errno
  std::shared_ptr<const Error> cause;

  static Error Plain(std::string text);
  static Error Http(std::string message);
  static Error LineApi(std::string message);
  // A refusal answered by Slack (its error code) or Twilio (its message).
  static Error SlackApi(std::string message);
  // "<op> <path>: <strerror>"
  static Error File(std::string op, std::string path, int err);
  // "<context>: <inner text>", inner kept as cause.
  static Error Wrap(std::string context, Error inner);
  // A text of its own with the inner error kept as cause.
  static Error WithCause(std::string text, Error inner);

  // The first error of the kind in the chain (this one included), or null.
  const Error* Find(ErrKind k) const;
};

// Empty when the step succeeded.
using Status = std::optional<Error>;

}  // namespace korv::cloud
