// What the wcnet tests share: requests, the installation's files, snapshots.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/snapshot.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"

namespace wcnet_test {

namespace fs = std::filesystem;

inline std::vector<std::string> Header(const std::string& code) {
  return {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "To: korvane@example.org",
          "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
          "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"};
}

inline std::string Request(const std::string& code, const std::vector<std::string>& body) {
  return korv::test::WebRequestText(Header(code), body);
}

// An NEntry request: the Net section with the given keys and entry lines.
inline std::string NEntry(const std::string& gid, const std::string& net, bool isNew,
                          const std::vector<std::string>& entries, const std::vector<std::string>& more = {}) {
  std::vector<std::string> body = {"[Net]", std::string("NewEntry=") + (isNew ? "1" : "0"), "NetID=" + net,
                                   "NetGrpID=" + gid, "Comment=網" + net, "ReNotify=2"};
  body.push_back("Count=" + std::to_string(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) body.push_back("Entry" + std::to_string(i) + "=" + entries[i]);
  body.insert(body.end(), more.begin(), more.end());
  return Request("NEntry", body);
}

inline std::string Text(const fs::path& p) { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)); }

// The lines of one section of an INI text (CR LF), its header included.
inline std::vector<std::string> Section(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  bool in = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    if (!line.empty() && line[0] == '[') in = line == "[" + name + "]";
    if (in) out.push_back(line);
  }
  return out;
}

// Every file below lib/ and service/lib/ with its bytes (links by their text).
using Tree = std::map<std::string, std::string>;
inline Tree Snapshot(const fs::path& install) {
  Tree t;
  for (const char* top : {"lib", "service/lib"})
    for (auto& [rel, bytes] : korv::test::TakeTree(install / top)) t[(install / top / rel).string()] = std::move(bytes);
  return t;
}
inline void Restore(const fs::path& install, const Tree& t) {
  for (const auto& [p, bytes] : Snapshot(install))
    if (!t.count(p)) fs::remove(p);
  for (const auto& [p, bytes] : t)
    if (bytes.rfind(korv::test::kLinkMark, 0) != 0) korv::test::WriteFileBytes(p, bytes);
}

}  // namespace wcnet_test
