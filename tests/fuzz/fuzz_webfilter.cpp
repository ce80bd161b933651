// fuzz-libs: korvwebmon
// What the web monitor's filter makes of a captured packet: the record as
// the capture file holds it (the IPv4 packet, zeros to the record size)
// and the packet alone, each through the address and port conditions, the
// packet text, the packet data log and the filter entries. The first byte
// picks the group's conditions (bit 0 "any entry", bit 1 destination port
// 80, bit 2 source address 10.88.0.1, bit 3 no entries); the rest is the
// group's filter entries, one a line ("<type>|<start tag>|<end tag>|<value>"),
// then "\xffWEB" and the packet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korvwebmon/filter.h"
#include "korvwebmon/webcommon.h"

namespace {

using namespace korv::webmon;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

WebGroupDef Group(uint8_t how, const std::string& entries) {
  WebGroupDef g;
  g.id = "web1";
  g.filterAllType = how & 1;
  if (how & 2) g.dstPort = "80";
  if (how & 4) g.srcAddr = "10.88.0.1";
  if (how & 8) return g;
  for (const std::string& line :
       korv::fuzz::Pieces(reinterpret_cast<const uint8_t*>(entries.data()), entries.size(), "\n")) {
    if (g.filters.size() == 8) break;
    const auto f = korv::fuzz::Pieces(reinterpret_cast<const uint8_t*>(line.data()), line.size(), "|");
    if (f.size() != 4) continue;
    FilterEntry e;
    e.type = f[0] == "1" ? 1 : 0;
    e.tagStart = f[1];
    e.tagEnd = f[2];
    e.value = f[3];
    e.target = "~errorcode~";
    g.filters.push_back(std::move(e));
  }
  g.filterCnt = static_cast<int>(g.filters.size());
  return g;
}

struct Seen {
  int rc = -1;
  PacketData data;
  MatchRecord match;
  std::vector<std::string> lines;
};

Seen Filter(const WebGroupDef& g, const uint8_t* rec, size_t len) {
  Seen s;
  s.rc = IsMatchData(&g, rec, len, &s.data, &s.match,
                     [&](const std::vector<std::string>& lines) { s.lines.insert(s.lines.end(), lines.begin(), lines.end()); });
  KORV_FUZZ_CHECK(s.rc == 0 || s.rc == 1 || s.rc == 2);
  // The text keeps no line break, zero or other control byte but the tab.
  for (char c : s.data.text) {
    const auto b = static_cast<unsigned char>(c);
    KORV_FUZZ_CHECK(b == '\t' || (b >= 0x20 && b != 0x7F));
  }
  KORV_FUZZ_CHECK(s.data.text.size() <= len);
  if (s.rc == 0 && !g.filters.empty()) {
    KORV_FUZZ_CHECK(s.match.found);
    const bool known = std::any_of(g.filters.begin(), g.filters.end(), [&](const FilterEntry& e) {
      return e.value == s.match.entry.value && e.tagStart == s.match.entry.tagStart &&
             e.tagEnd == s.match.entry.tagEnd && e.type == s.match.entry.type;
    });
    KORV_FUZZ_CHECK(known);
  }
  if (s.rc != 2 && !s.data.text.empty() && !g.filters.empty()) {
    MatchRecord again;
    KORV_FUZZ_CHECK(FilterText(g, Lower(s.data.text), &again) == (s.rc == 0));
  }
  // The data log holds the whole text, in pieces of at most 900 bytes.
  if (!s.lines.empty()) {
    const std::string head = g.id + " :";
    std::string joined;
    for (size_t i = 0; i < s.lines.size(); ++i) {
      std::string l = s.lines[i];
      KORV_FUZZ_CHECK(l.rfind(head, 0) == 0);
      l.erase(0, head.size());
      if (i == 0) {
        const std::string open = "【Src/" + s.data.srcAddr + "/" + s.data.srcPort + "】【Dst/" + s.data.dstAddr + "/" +
                                 s.data.dstPort + "】【";
        KORV_FUZZ_CHECK(l.rfind(open, 0) == 0);
        l.erase(0, open.size());
      }
      if (i + 1 == s.lines.size()) {
        const std::string close = "】";
        KORV_FUZZ_CHECK(l.size() >= close.size() && l.compare(l.size() - close.size(), close.size(), close) == 0);
        l.erase(l.size() - close.size());
      }
      KORV_FUZZ_CHECK(l.size() <= 900);
      joined += l;
    }
    KORV_FUZZ_CHECK(joined == s.data.text);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = all.find("\xff" "WEB");
  if (cut == std::string::npos) return 0;
  const WebGroupDef g = Group(data[0], all.substr(0, cut));
  const std::string packet = all.substr(cut + 4, kRecordSize);

  // The record as the filter reads it from the capture file.
  std::vector<uint8_t> record(kRecordSize, 0);
  std::memcpy(record.data(), packet.data(), packet.size());
  const Seen fromFile = Filter(g, record.data(), record.size());
  // The packet alone, in a buffer of its own size.
  std::vector<uint8_t> alone(packet.begin(), packet.end());
  const Seen fromPacket = Filter(g, alone.empty() ? nullptr : alone.data(), alone.size());

  // Where the packet holds its whole TCP header, the zeros behind it
  // change nothing.
  const size_t ihl = packet.empty() ? 0 : static_cast<size_t>(packet[0] & 0x0F) * 4;
  if (packet.size() >= 24 && packet.size() >= ihl + 13) {
    KORV_FUZZ_CHECK(fromFile.data.text == fromPacket.data.text);
    KORV_FUZZ_CHECK(fromFile.rc == fromPacket.rc);
  }
  return 0;
}
