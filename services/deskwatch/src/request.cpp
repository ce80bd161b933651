// The request text of a desktop notification, and the senders taken.
#include <strings.h>

#include <algorithm>

#include "deskwatch.h"
#include "desktop/deskenv.h"
#include "desktop/deskitem.h"

namespace korv::deskwatch {

namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

bool FieldIs(std::string_view line, std::string_view name, std::string* value) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      strncasecmp(line.data(), name.data(), name.size()) != 0)
    return false;
  if (value) *value = Trim(line.substr(name.size() + 1));
  return true;
}

// A parameter of a header value (name="x" or name=x), case-blind name.
std::optional<std::string> Param(const std::string& value, std::string_view name) {
  for (size_t at = 0; at < value.size();) {
    const size_t semi = value.find(';', at);
    std::string part = Trim(std::string_view(value).substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    const size_t eq = part.find('=');
    if (eq != std::string::npos && Trim(std::string_view(part).substr(0, eq)).size() == name.size() &&
        strncasecmp(Trim(std::string_view(part).substr(0, eq)).c_str(), name.data(), name.size()) == 0) {
      std::string v = Trim(std::string_view(part).substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  // The first parameter may follow the type without a ';' ("multipart/mixed boundary=...").
  return std::nullopt;
}

std::vector<std::string_view> Lines(std::string_view msg) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < msg.size()) {
    size_t lf = msg.find('\n', pos);
    size_t end = lf == std::string_view::npos ? msg.size() : lf;
    std::string_view l = msg.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    pos = lf == std::string_view::npos ? msg.size() : lf + 1;
  }
  return out;
}

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

}  // namespace

std::optional<Request> ParseRequest(std::string_view msg, std::string* why) {
  const auto lines = Lines(msg);
  size_t i = 0;
  bool subject = false;
  std::string boundary;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    std::string v;
    if (FieldIs(lines[i], "Subject", &v)) subject = v == kRequestSubject;
    else if (FieldIs(lines[i], "Content-Type", &v)) boundary = Param(v, "boundary").value_or("");
  }
  if (!subject) {
    Fail(why, "not a desktop request (Subject)");
    return std::nullopt;
  }
  if (i >= lines.size()) {
    Fail(why, "no body");
    return std::nullopt;
  }
  ++i;
  Request r;
  const std::string open = "--" + boundary, close = "--" + boundary + "--";
  // The INI part: [Request] RequestFile, up to the first delimiter.
  bool inRequest = false, found = false;
  for (; i < lines.size(); ++i) {
    const std::string_view l = lines[i];
    if (!boundary.empty() && (l == open || l == close)) break;
    const std::string t = Trim(l);
    if (!t.empty() && t.front() == '[') {
      inRequest = t.size() > 2 && t.back() == ']' && strcasecmp(t.substr(1, t.size() - 2).c_str(), "Request") == 0;
      continue;
    }
    const size_t eq = t.find('=');
    if (inRequest && !found && eq != std::string::npos && strcasecmp(Trim(std::string_view(t).substr(0, eq)).c_str(), "RequestFile") == 0) {
      r.requestFile = Trim(std::string_view(t).substr(eq + 1));
      found = true;
    }
  }
  if (!found || r.requestFile.empty()) {
    Fail(why, "no RequestFile");
    return std::nullopt;
  }
  if (!korv::desktop::IsPlainAttachedName(r.requestFile)) {
    Fail(why, "RequestFile is not a plain file name");
    return std::nullopt;
  }
  if (boundary.empty() || i >= lines.size() || lines[i] == close) return r;
  // The attachment part: headers, then Base64 up to the next delimiter.
  ++i;
  bool base64 = false;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    std::string v;
    if (FieldIs(lines[i], "Content-Transfer-Encoding", &v)) base64 = strcasecmp(v.c_str(), "base64") == 0;
    else if (FieldIs(lines[i], "Content-Disposition", &v)) r.attachmentName = Param(v, "filename").value_or("");
  }
  if (!base64) {
    Fail(why, "the attachment is not Base64");
    return std::nullopt;
  }
  bool ended = false;
  for (++i; i < lines.size(); ++i) {
    if (lines[i] == open || lines[i] == close) {
      ended = true;
      break;
    }
    r.base64.append(lines[i]).push_back('\n');
  }
  if (!ended) {
    Fail(why, "the attachment has no closing delimiter");
    return std::nullopt;
  }
  r.hasAttachment = true;
  return r;
}

std::vector<std::string> AllowedSenders(const std::string& commaText, std::vector<std::string>* unresolved) {
  return korv::desktop::ServerAddresses(commaText, unresolved);
}

bool SenderAllowed(const std::string& peer, const std::vector<std::string>& allowed) {
  return std::find(allowed.begin(), allowed.end(), peer) != allowed.end();
}

}  // namespace korv::deskwatch
