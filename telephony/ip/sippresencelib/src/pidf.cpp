// The presence document reader: a small tag walker over the raw PIDF text.
// Quotes count only inside tags, comments are passed over, and every tuple
// is judged by its own basic text.
#include <sys/random.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "korv/codec.h"
#include "sippresencelib.h"

struct SipPresenceInfo {
  int basic = KORV_SIPP_NOT_REPORTED;
  int encoding = 1;  // 4 UTF-8, 1 the system's Japanese code page
  int64_t activities = -1;
  std::string note;
};

namespace siplib_presence {
bool Random(uint32_t* value) {
  return ::getrandom(value, sizeof *value, 0) == static_cast<ssize_t>(sizeof *value);
}
}  // namespace siplib_presence

namespace {

enum class Kind { Start, End, Empty };

struct Node {
  Kind kind;
  size_t lt;     // position of '<'
  size_t gt;     // position of '>'
  std::string name;  // local name
};

constexpr const char* kActivities[] = {
    "appointment", "away", "breakfast", "busy", "dinner", "holiday", "in_transit", "looking-for-work", "lunch",
    "meal", "meeting", "on-the-phone", "other", "performance", "permanent-absence", "playing", "presentation",
    "shopping", "sleeping", "spectator", "steering", "travel", "tv", "unknown", "vacation", "working", "worship"};

// The tags of the document in order; comments and CDATA sections are text.
bool Tokenize(std::string_view doc, std::vector<Node>& out) {
  size_t pos = 0;
  while ((pos = doc.find('<', pos)) != std::string_view::npos) {
    if (doc.substr(pos).starts_with("<!--")) {
      size_t e = doc.find("-->", pos + 4);
      if (e == std::string_view::npos) return true;  // the rest is an open comment
      pos = e + 3;
      continue;
    }
    if (doc.substr(pos).starts_with("<![CDATA[")) {
      size_t e = doc.find("]]>", pos + 9);
      if (e == std::string_view::npos) return true;
      pos = e + 3;
      continue;
    }
    // The tag ends at the first '>' outside a quoted attribute value.
    size_t q = pos + 1;
    char quote = 0;
    for (; q < doc.size(); ++q) {
      if (quote) {
        if (doc[q] == quote) quote = 0;
      } else if (doc[q] == '"' || doc[q] == '\'') {
        quote = doc[q];
      } else if (doc[q] == '>') {
        break;
      }
    }
    if (q >= doc.size()) return out.empty() ? false : true;
    Node n;
    n.lt = pos;
    n.gt = q;
    const char before = doc[q - 1];
    if (before == '/' || before == '?') n.kind = Kind::Empty;
    else if (doc[pos + 1] == '/') n.kind = Kind::End;
    else n.kind = Kind::Start;
    size_t b = pos + 1;
    if (b < q && (doc[b] == '/' || doc[b] == '?' || doc[b] == '!')) ++b;
    size_t e = b;
    while (e < q && !std::isspace(static_cast<unsigned char>(doc[e])) && doc[e] != '/' && doc[e] != '>' && doc[e] != '?')
      ++e;
    std::string_view name = doc.substr(b, e - b);
    if (size_t c = name.find(':'); c != std::string_view::npos) name.remove_prefix(c + 1);
    n.name = std::string(name);
    out.push_back(std::move(n));
    pos = q + 1;
  }
  return true;
}

// Index of the matching end tag of a start tag (nodes.size() when none).
size_t MatchingEnd(const std::vector<Node>& nodes, size_t i) {
  int depth = 0;
  for (size_t j = i; j < nodes.size(); ++j) {
    if (nodes[j].kind == Kind::Start) ++depth;
    else if (nodes[j].kind == Kind::End && --depth == 0) return j;
  }
  return nodes.size();
}

// Direct children of node i.
std::vector<size_t> Children(const std::vector<Node>& nodes, size_t i) {
  std::vector<size_t> out;
  if (nodes[i].kind != Kind::Start) return out;
  const size_t end = MatchingEnd(nodes, i);
  for (size_t j = i + 1; j < end && j < nodes.size();) {
    if (nodes[j].kind == Kind::End) break;
    out.push_back(j);
    j = nodes[j].kind == Kind::Start ? MatchingEnd(nodes, j) + 1 : j + 1;
  }
  return out;
}

std::string_view Text(std::string_view doc, const std::vector<Node>& nodes, size_t i) {
  if (nodes[i].kind != Kind::Start) return {};
  const size_t end = MatchingEnd(nodes, i);
  if (end >= nodes.size()) return {};
  return doc.substr(nodes[i].gt + 1, nodes[end].lt - nodes[i].gt - 1);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The shorter is the beginning of the longer; an empty text matches nothing.
bool Matches(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  const size_t n = std::min(a.size(), b.size());
  return a.substr(0, n) == b.substr(0, n);
}

bool Attribute(std::string_view tag, std::string_view want, std::string& value) {
  size_t p = 1;
  while (p < tag.size() && !std::isspace(static_cast<unsigned char>(tag[p]))) ++p;
  while (p < tag.size()) {
    while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) ++p;
    size_t b = p;
    while (p < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[p])) || std::strchr("-.:_", tag[p]))) ++p;
    std::string_view name = tag.substr(b, p - b);
    if (name.empty()) return false;
    while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) ++p;
    if (p >= tag.size() || tag[p] != '=') return false;
    ++p;
    while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p]))) ++p;
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) return false;
    const char q = tag[p];
    size_t e = tag.find(q, p + 1);
    if (e == std::string_view::npos) return false;
    if (name == want) {
      value = std::string(tag.substr(p + 1, e - p - 1));
      return true;
    }
    p = e + 1;
  }
  return false;
}

}  // namespace

extern "C" {

SipPresenceInfo* Korv_SipP_ParsePresenceInfo(const SipPresenceMessage* msg, int* code) {
  int dummy = 0;
  int& rc = code ? *code : dummy;
  if (!msg) {
    rc = 9000;
    return nullptr;
  }
  auto* info = new (std::nothrow) SipPresenceInfo;
  if (!info) {
    rc = 1001;
    return nullptr;
  }
  auto bad = [&]() -> SipPresenceInfo* {
    delete info;
    rc = 1004;
    return nullptr;
  };
  std::string_view doc(msg->text);
  doc.remove_prefix(std::min(msg->bodyOffset, doc.size()));
  if (doc.empty()) {
    rc = 0;
    return info;
  }
  size_t lead = 0;
  while (lead < doc.size() && std::isspace(static_cast<unsigned char>(doc[lead]))) ++lead;
  std::vector<Node> nodes;
  try {
    if (!Tokenize(doc, nodes)) return bad();
  } catch (...) {
    delete info;
    rc = 1001;
    return nullptr;
  }
  if (nodes.empty() || nodes[0].lt != lead) return bad();
  std::string enc;
  if (!Attribute(doc.substr(nodes[0].lt, nodes[0].gt - nodes[0].lt), "encoding", enc)) return bad();
  info->encoding = strcasecmp(enc.c_str(), "UTF-8") == 0 ? 4 : 1;
  // The root element follows the declaration.
  size_t root = nodes[0].kind == Kind::Start ? MatchingEnd(nodes, 0) + 1 : 1;
  if (root >= nodes.size() || nodes[root].kind == Kind::End) return bad();
  bool decided = false;
  for (size_t child : Children(nodes, root)) {
    const std::string& name = nodes[child].name;
    if (name == "tuple") {
      for (size_t st : Children(nodes, child)) {
        if (nodes[st].name != "status") continue;
        for (size_t b : Children(nodes, st)) {
          if (nodes[b].name != "basic") continue;
          const std::string_view text = Trim(Text(doc, nodes, b));
          if (!decided && Matches(text, "open")) {
            info->basic = KORV_SIPP_OPEN;
            decided = true;
          } else if (!decided && Matches(text, "closed")) {
            info->basic = KORV_SIPP_CLOSED;
            decided = true;
          }
          break;
        }
        break;
      }
    } else if (name == "person") {
      for (size_t p : Children(nodes, child)) {
        if (Matches(nodes[p].name, "activities")) {
          info->activities = 0;
          for (size_t a : Children(nodes, p)) {
            for (size_t k = 0; k < sizeof kActivities / sizeof kActivities[0]; ++k) {
              if (Matches(nodes[a].name, kActivities[k])) {
                info->activities |= int64_t{1} << k;
                break;
              }
            }
          }
        } else if (Matches(nodes[p].name, "note")) {
          info->note += Text(doc, nodes, p);
        }
      }
    }
  }
  rc = 0;
  return info;
}

void Korv_SipP_FreePresenceInfo(SipPresenceInfo* info) { delete info; }

int Korv_SipP_GetPresence_BasicStatus(const SipPresenceInfo* info, int* value) {
  if (!info || !value) return 9000;
  *value = info->basic;
  return 0;
}

int Korv_SipP_GetPresence_Activities(const SipPresenceInfo* info, uint32_t* bits) {
  if (!info || !bits) return 9000;
  if (info->activities < 0) return 1003;
  *bits = static_cast<uint32_t>(info->activities);
  return 0;
}

int Korv_SipP_GetPresence_Note(const SipPresenceInfo* info, char* buffer, size_t size) {
  if (!info) return 9000;
  std::string out;
  if (info->encoding == 4) {
    out = info->note;
  } else if (!korv::codec::TryToUtf8(info->note, korv::codec::Codepage::Cp932, out)) {
    return 9999;
  }
  if (!buffer) return static_cast<int>(out.size());
  if (size < out.size() + 1) return 1002;
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return 0;
}

}  // extern "C"
