// The event logs are the journal: which log an entry belongs to, its type
// and source (the one mapping the message monitor and the settings programs
// share), and the sources each log lists.
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "Kormsgmon.h"

namespace korv::msgmondata {

namespace {

// Sorts journal entries into the System, Security and Application logs and collects the source
// names seen in each. ReadJournalSources walks the journal once, gives the fields of each entry to
// ClassifyJournalEntry and adds the source to the set of its log. One source list can be loaded
// alone, or TKorvEventLog fills all three from a single walk. Both throw when the journal cannot
// be opened or read to its end.
int Decimal(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

// Gives the first match, or null when the field is absent. The pointer leads into f and is good
// only as long as f is unchanged.
const std::string* Field(const JournalFields& f, std::string_view name) {
  for (const auto& [k, v] : f)
    if (k == name) return &v;
  return nullptr;
}

}  // namespace

JournalEventClass ClassifyJournalEntry(const JournalFields& f) {
  JournalEventClass c;
  const std::string* transport = Field(f, "_TRANSPORT");
  const std::string* facility = Field(f, "SYSLOG_FACILITY");
  // An absent facility becomes -1, which no test below matches, so the transport alone decides.
  const int fac = facility ? Decimal(*facility) : -1;
  const bool audit = transport && *transport == "audit";
  // Security is tested first, so a kernel entry with facility 4 lands there. Facility 10 is left
  // out of the System ranges for the same reason. Facilities 1, 2 and 16 upward go to Application
  // unless the transport says otherwise.
  if (audit || fac == 4 || fac == 10)
    c.logName = "Security";
  else if ((transport && *transport == "kernel") || fac == 0 || fac == 3 || (fac >= 5 && fac <= 9) ||
           (fac >= 11 && fac <= 15))
    c.logName = "System";
  else
    c.logName = "Application";
  const std::string* message = Field(f, "MESSAGE");
  // Audit entries take their type from the outcome in the message. One that names neither outcome
  // is typed by priority like other entries.
  if (audit && message && message->find("res=success") != std::string::npos) {
    c.type = 8;
  } else if (audit && message && message->find("res=failed") != std::string::npos) {
    c.type = 16;
  } else {
    const std::string* prio = Field(f, "PRIORITY");
    // A missing priority counts as 6 and gives type 4. Values up to 3 give 1, and 4 gives 2. Text
    // that is no number converts to 0 and so gives type 1.
    const int p = prio ? Decimal(*prio) : 6;
    c.type = p <= 3 ? 1 : p == 4 ? 2 : 4;
  }
  if (const std::string* id = Field(f, "SYSLOG_IDENTIFIER"))
    c.source = *id;
  else if (const std::string* comm = Field(f, "_COMM"))
    c.source = *comm;
  return c;
}

// The reader fetches only these fields. A field newly used in ClassifyJournalEntry must be added
// here too, or it will look absent there.
const std::vector<std::string>& JournalClassFields() {
  static const std::vector<std::string> kFields = {"_TRANSPORT", "SYSLOG_FACILITY", "MESSAGE", "PRIORITY",
                                                   "SYSLOG_IDENTIFIER", "_COMM"};
  return kFields;
}

// An unset variable gives an empty text, which ReadJournalSources takes as the machine's own
// journal.
std::string JournalDirectory() {
  const char* dir = std::getenv("KORVANE_JOURNAL_DIR");
  return dir ? dir : "";
}

}  // namespace korv::msgmondata

namespace {

struct JournalCloser {
  void operator()(sd_journal* j) const { sd_journal_close(j); }
};

}  // namespace

namespace {

// The distinct sources of every log in one walk over the journal; false
// when it cannot be opened or read.
bool ReadJournalSources(std::map<std::string, std::set<std::string>>& out) {
  using namespace korv::msgmondata;
  const std::string dir = JournalDirectory();
  sd_journal* raw = nullptr;
  const int rc = dir.empty() ? sd_journal_open(&raw, SD_JOURNAL_LOCAL_ONLY)
                             : sd_journal_open_directory(&raw, dir.c_str(), 0);
  if (rc < 0) return false;
  std::unique_ptr<sd_journal, JournalCloser> j(raw);
  // Only the fields the mapping reads; long messages are not needed whole.
  sd_journal_set_data_threshold(j.get(), 4096);
  int r = 0;
  // sd_journal_next gives 0 at the end and a negative value on failure, so r tells the two apart
  // after the loop.
  while ((r = sd_journal_next(j.get())) > 0) {
    JournalFields fields;
    for (const std::string& name : JournalClassFields()) {
      const void* data = nullptr;
      size_t len = 0;
      if (sd_journal_get_data(j.get(), name.c_str(), &data, &len) < 0) continue;
      // The data arrives as "PRIORITY=4" with a length and no terminator. The value is copied
      // because the journal may reuse the buffer on the next read.
      const std::string_view item(static_cast<const char*>(data), len);
      if (item.size() > name.size() && item[name.size()] == '=')
        fields.emplace_back(name, std::string(item.substr(name.size() + 1)));
    }
    const JournalEventClass c = ClassifyJournalEntry(fields);
    if (!c.source.empty()) out[c.logName].insert(c.source);
  }
  return r >= 0;
}

}  // namespace

// The set has already removed duplicates and sorted the names bytewise, so the list comes out in
// that order.
void TKorvEventSourceList::Fill(const std::set<std::string>& names) {
  FreeAll();
  for (const std::string& n : names) Add(std::make_unique<TKorvEventSource>(n));
}

void TKorvEventSourceList::LoadEventSources() {
  // Emptied before the read, so a failed load leaves no old sources behind.
  FreeAll();
  std::map<std::string, std::set<std::string>> sources;
  if (!ReadJournalSources(sources)) throw TKorvException(KorvKeyOpenErrorText(keyPath_));
  // A log without entries has no place in the map yet. The lookup makes an empty set, and the list
  // ends up empty without an error.
  Fill(sources[logName_]);
}

// The second argument of each list must equal a log name ClassifyJournalEntry assigns, since it is
// the key into the map of sources. The key path serves the error text.
TKorvEventLog::TKorvEventLog()
    : RootKey("SYSTEM\\CurrentControlSet\\Services\\EventLog"),
      System(RootKey + "\\System", "System"),
      Security(RootKey + "\\Security", "Security"),
      Application(RootKey + "\\Application", "Application") {}

void TKorvEventLog::LoadEventSources() {
  // One walk over the journal for the three lists.
  std::map<std::string, std::set<std::string>> sources;
  const bool read = ReadJournalSources(sources);
  for (TKorvEventSourceList* list : {&System, &Security, &Application}) {
    if (!read) {
      list->FreeAll();
      throw TKorvException(KorvKeyOpenErrorText(list->KeyPath()));
    }
    list->Fill(sources[list->LogName()]);
  }
}

TKorvEventSourceList& TKorvEventLog::ListOf(std::string_view logName) {
  if (logName == "Application") return Application;
  if (logName == "Security") return Security;
  return System;
}
