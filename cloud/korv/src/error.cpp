/*
 * Builds error values and searches their cause chains. The kind-specific builders make the
 * innermost link, and Wrap and WithCause add outer links of kind Plain. Find walks from the
 * outermost link inwards, so a wrapped HTTP error is still found by its kind.
 */
#include "korvcloud/error.h"

#include <cstring>

namespace korv::cloud {

Error Error::Plain(std::string text) {
  Error e;
  e.text = std::move(text);
  return e;
}

Error Error::Http(std::string message) {
  Error e;
  e.kind = ErrKind::HTTP;
  e.text = message;
  e.message = std::move(message);
  return e;
}

Error Error::LineApi(std::string message) {
  Error e;
  e.kind = ErrKind::LineAPI;
  e.text = message;
  e.message = std::move(message);
  return e;
}

Error Error::SlackApi(std::string message) {
  Error e;
  e.kind = ErrKind::Slack;
  e.text = message;
  e.message = std::move(message);
  return e;
}

Error Error::File(std::string op, std::string path, int err) {
  Error e;
  e.kind = ErrKind::File;
  // The text is composed before op and path are moved from.
  e.text = op + " " + path + ": " + std::strerror(err);
  e.op = std::move(op);
  e.path = std::move(path);
  e.sysErr = err;
  return e;
}

Error Error::Wrap(std::string context, Error inner) {
  std::string text = context + ": " + inner.text;
  return WithCause(std::move(text), std::move(inner));
}

Error Error::WithCause(std::string text, Error inner) {
  Error e;
  e.text = std::move(text);
  // The cause is shared and const, so copies of an error point to one unchanging chain.
  e.cause = std::make_shared<const Error>(std::move(inner));
  return e;
}

const Error* Error::Find(ErrKind k) const {
  for (const Error* e = this; e; e = e->cause.get())
    if (e->kind == k) return e;
  return nullptr;
}

}  // namespace korv::cloud
