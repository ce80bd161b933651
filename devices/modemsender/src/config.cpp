/*
 * Turns lines of a keyword and its value into Settings. ReadConfig resets the settings and feeds a
 * file line by line to ApplyKeyword, which splits a line into words and looks up the first,
 * beginning with a table of checked fields and going on to a list of names kept as text. CONFIG
 * lines of the modem's init file reach ApplyKeyword too, through Modem::Setup. A value that fails
 * its check leaves the field as it was.
 */
#include "modemsender/config.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

namespace korv::modemsender {

namespace {

// Runs of blanks count as one separator and line ends are dropped, so "dretry  3\r\n" gives
// "dretry" and "3"; a blank line gives an empty vector.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> w;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!cur.empty()) w.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) w.push_back(cur);
  return w;
}

// Digits alone pass: a sign or an empty text is refused and out stays untouched. The callers allow
// at most 5 digits, which keeps the value within 99999 and so inside an int.
bool Number(const std::string& v, size_t maxDigits, int& out) {
  if (v.empty() || v.size() > maxDigits) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  out = std::atoi(v.c_str());
  return true;
}

struct Keyword {
  const char* name;
  std::function<bool(Settings&, const std::string&)> apply;
};

// Builds the setter for one int field. The digit count bounds the value as well: with 2, "99" is
// stored and "100" refused.
auto Num(int Settings::*field, size_t digits) {
  return [field, digits](Settings& s, const std::string& v) {
    int n = 0;
    if (!Number(v, digits, n)) return false;
    s.*field = n;
    return true;
  };
}

// A text longer than max is refused whole, not cut.
auto Text(std::string Settings::*field, size_t max) {
  return [field, max](Settings& s, const std::string& v) {
    if (v.size() > max) return false;
    s.*field = v;
    return true;
  };
}

const std::vector<Keyword>& Table() {
  static const std::vector<Keyword> table = {
      {"comport", Text(&Settings::comport, 50)},
      {"dtespeed",
       [](Settings& s, const std::string& v) {
         int n = 0;
         if (!Number(v, 5, n)) return false;
         // "9600" is well formed but becomes 38400; "115200" has six digits, so it fails in Number
         // and the earlier speed stays.
         s.dtespeed = (n == 19200 || n == 38400) ? n : 38400;
         return true;
       }},
      {"linetype",
       [](Settings& s, const std::string& v) {
         if (v != "T" && v != "P") return false;
         s.linetype = v[0];
         return true;
       }},
      {"pbxdigit",
       [](Settings& s, const std::string& v) {
         // Modem::Dial puts its own comma between these digits and the number.
         if (v.size() > 6 || v.find_first_of(" \t\n,=") != std::string::npos) return false;
         s.pbxdigit = v;
         return true;
       }},
      {"prefix_callback", Text(&Settings::prefix_callback, 50)},
      {"dretry", Num(&Settings::dretry, 2)},
      {"dretrytime", Num(&Settings::dretrytime, 2)},
      {"delayed", Num(&Settings::delayed, 2)},
      {"delayedtime", Num(&Settings::delayedtime, 3)},
      {"redialmax", Num(&Settings::redialmax, 2)},
      {"redialtime", Num(&Settings::redialtime, 3)},
      {"modemtime", Num(&Settings::modemtime, 2)},
      {"connecttime", Num(&Settings::connecttime, 2)},
      {"ringtime", Num(&Settings::ringtime, 2)},
      {"pc_connecttime", Num(&Settings::pc_connecttime, 2)},
      {"dialtime", Num(&Settings::dialtime, 3)},
      {"atdvcontime", Num(&Settings::atdvcontime, 3)},
      {"recvcontime", Num(&Settings::recvcontime, 3)},
      {"modemretry",
       [](Settings& s, const std::string& v) {
         int n = 0;
         // Zero is refused here because Modem::Init takes modemretry 0 as retrying without limit.
         if (!Number(v, 3, n) || n < 1) return false;
         s.modemretry = n;
         return true;
       }},
      {"atputmode", Text(&Settings::atputmode, 8)},
      {"modeminterval", Num(&Settings::modeminterval, 5)},
      {"CTS_control", Num(&Settings::CTS_control, 1)},
      {"flow_start", Text(&Settings::flow_start, 11)},
      {"flow_end", Text(&Settings::flow_end, 11)},
      {"flow_start0", Text(&Settings::flow_start0, 11)},
      {"flow_end0", Text(&Settings::flow_end0, 11)},
      {"lcdon", Text(&Settings::lcdon, 5)},
      {"lcdoff", Text(&Settings::lcdoff, 5)},
      {"ring3", Num(&Settings::ring3, 2)},
      {"pcputinterval", Num(&Settings::pcputinterval, 5)},
      {"noflowinterval", Num(&Settings::noflowinterval, 5)},
      {"pc_login_limittime", Num(&Settings::pc_login_limittime, 3)},
      {"pc_offsleep", Num(&Settings::pc_offsleep, 3)},
      {"msgdock_eof", Text(&Settings::msgdock_eof, 50)},
  };
  return table;
}

// The wider vocabulary: kept as text.
constexpr const char* kOthers[] = {
    "answertime", "recordtime", "answernumber", "password", "prefix", "suffix", "filewatch", "samplebit",
    "notifytime", "ring1", "ring2", "modemlog", "syslog", "renotify", "opening", "iobuffer", "beep", "recorddev",
    "playdev", "telephonedev", "modem#vbt", "modem#vra", "modem#vrn", "modem#vsp", "modem#vss", "docomo", "telmes",
    "readbyte", "writebyte", "deadtime", "spacetime", "deletebyte", "debug", "bell#vra", "bell#vrn", "modem#vts",
    "mailpassword", "messagedev", "repeattime", "script", "modem#vsd", "record#vsd", "dial#dletime",
    "bell#dletime", "ring#dletime", "vrxvtd", "dialget", "dlegetretry", "dletel", "dlebell", "dlevrx", "dlevtx",
    "dlering", "dialget#vsd", "file_making", "file_delting", "file_capacity", "file_change",
    "pc_ftpsleep", "logsize_comm", "pc_inputtime", "pc_login_limit", "pc_input_limit", "pc_logsize",
    "pc_modemint", "cmdsleep", "pc_linkdle", "masterid", "cmdexelimit", "pc_uploadtime", "nifty_road",
    "nifty_uid", "nifty_pwd", "nifty_script", "nifty_logsize", "nifty_telprefix", "nifty_telmax", "modem#s7",
    "tone_interval", "FAX_max", "people_script", "people_uid", "people_pwd", "pc_dialback", "superid",
    "cmdreport", "checking_time", "portnotify", "takeoff_notify", "takeoff_mail", "landing_none",
    "landing_exist", "modemtype", "mailtel_time", "niftyfax_time", "dialback_time", "notify", "maxmailbox",
    "mailtelretry", "file_logsize", "docomo2", "gui_logsize", "flow_end_aiwa", "flow_end_omron", "flow_end_etc",
    "wtmsglog_size", "novoicespeed", "suffix_callback", "prefix_nifty", "suffix_nifty", "mailport",
    "comportattr", "main_logsize", "mailbell", "beep#vts", "diffpath", "iconvsjis", "iconvujis", "maininterval",
    "langsjis", "langujis", "vrxend", "deadtimevrx", "sendmail", "bellcompany"};

}  // namespace

bool IsKeyword(const std::string& word) {
  for (const auto& k : Table())
    if (word == k.name) return true;
  for (const char* o : kOthers)
    if (word == o) return true;
  return false;
}

// True means that the keyword is known, not that its value was stored: "dretry 100" returns true
// and changes nothing. False is left for a blank line or an unknown word, which Setup logs. Words
// after the second are ignored.
bool ApplyKeyword(Settings& s, const std::string& line) {
  const auto w = Words(line);
  if (w.empty()) return false;
  const std::string value = w.size() > 1 ? w[1] : std::string();
  for (const auto& k : Table())
    if (w[0] == k.name) {
      if (w.size() > 1) k.apply(s, value);
      return true;
    }
  for (const char* o : kOthers)
    if (w[0] == o) {
      if (w.size() > 1 && value.size() <= 256) s.others[o] = value;
      return true;
    }
  return false;
}

// Starts from the defaults, so nothing of an earlier read survives. When the file cannot be
// opened, s has already been reset.
int ReadConfig(const std::string& path, Settings& s) {
  s = Settings{};
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 4;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, f)) {
    // A comment needs its # in the first column.
    if (buf[0] == '#') continue;
    ApplyKeyword(s, buf);
  }
  std::fclose(f);
  // Overrides whatever ring3 the file gave. DialEnd writes the value into S0; a CONFIG line in the
  // init file can still set it later.
  s.ring3 = 0;
  return 0;
}

}  // namespace korv::modemsender
