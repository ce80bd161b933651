// Entries of the system event log written to the systemd journal, through
// the platform's journal writer: the journal library and what it loads (its
// compression and crypto libraries) would stay resident in every service
// that can write an event.
#include "eventlib.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "korv/journal.h"

namespace {

std::mutex g_mu;
std::string g_source = "Korvane";

std::string Clean(const char* s) {
  std::string out(s ? s : "");
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace

extern "C" void EventLog_SetSource(const char* source) {
  std::lock_guard<std::mutex> g(g_mu);
  std::string s = Clean(source);
  for (char& c : s)
    if (c == '\n' || c == '\t') c = ' ';
  if (s.size() > 64) s.resize(64);
  g_source = s.empty() ? "Korvane" : s;
}

extern "C" int EventLog_Report(int type, uint32_t eventId, int count, const char* const* strings) {
  if (count < 0 || count > 64 || (count > 0 && !strings)) {
    errno = EINVAL;
    return 0;
  }
  std::string message;
  std::vector<std::string> fields;
  for (int i = 0; i < count; ++i) {
    const std::string t = Clean(strings[i]);
    if (i) message += ' ';
    message += t;
    fields.push_back("KORVANE_EVENT_STRING_" + std::to_string(i + 1) + "=" + t);
  }
  std::string source;
  {
    std::lock_guard<std::mutex> g(g_mu);
    source = g_source;
  }
  char hex[9];
  EventLog_FormatId(eventId, hex);
  const std::string id = std::string(EVENTLOG_ID_FIELD) + "=" + hex;
  const int prio = type == EVENTLOG_TYPE_ERROR ? 3 : type == EVENTLOG_TYPE_WARNING ? 4 : 6;
  fields.push_back("MESSAGE=" + message);
  fields.push_back("PRIORITY=" + std::to_string(prio));
  fields.push_back("SYSLOG_IDENTIFIER=" + source);
  fields.push_back(id);
  fields.push_back("KORVANE_EVENT_TYPE=" + std::to_string(type));
  // No journal listening is a failure the caller can tell, not an entry
  // dropped in silence.
  if (::access("/run/systemd/journal/socket", F_OK) != 0) {
    errno = ENOENT;
    return 0;
  }
  std::vector<korv::journal::Field> entry;
  for (const auto& f : fields) {
    const size_t eq = f.find('=');
    entry.emplace_back(std::string_view(f).substr(0, eq), std::string_view(f).substr(eq + 1));
  }
  errno = 0;
  if (!korv::journal::Send(entry)) {
    if (errno == 0) errno = EIO;
    return 0;
  }
  return 1;
}

extern "C" void EventLog_FormatId(uint32_t id, char* out) { std::snprintf(out, 9, "%08X", id); }

extern "C" int EventLog_ParseId(const char* text, size_t len, uint32_t* id) {
  if (!text || len == 0 || len > 8) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < len; ++i) {
    const char c = text[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return 0;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  if (id) *id = v;
  return 1;
}
