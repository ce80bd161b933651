/*
 * Turns command-line options into the text commands for a signal lamp, without doing any input or
 * output itself. ParseCommandLine only collects words into an OptionRecord; Validate then checks
 * them, fills gaps from the stored settings and produces a Job; DeviceCommands and ModeName read
 * nothing but that Job. The link between them is the Job's eight-character pattern, where position
 * n stands for output n, '1' selects it and '2' makes it blink. In an off list '1' means switch
 * off instead. DeviceCommands relies on a Job that Validate accepted.
 */
#include "isalamp.h"

#include <algorithm>
#include <climits>

namespace isalamp {

namespace {

constexpr size_t kField = 255;

bool OneOf(const std::string& a, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return a == n; });
}

// A decimal value as the command takes it: 0 when absent or not a number.
int DecimalOrZero(const std::string& s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= s.size()) return 0;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    // Tested after every digit, so v cannot overflow however long the input is. 2147483647 is
    // accepted, 2147483648 gives 0.
    if (v > INT_MAX) return 0;
  }
  return static_cast<int>(neg ? -v : v);
}

void SetResult(Job& job, const char* text) {
  // The first message wins; later errors only keep the flag set.
  if (job.result.empty()) job.result = text;
  job.argumentError = true;
}

// Marks of the -s value: contacts 1-16; false for a bad item.
bool Contacts(const std::string& value, bool marks[17]) {
  std::fill(marks, marks + 17, false);
  if (value == "all") {
    std::fill(marks + 1, marks + 17, true);
    return true;
  }
  size_t pos = 0;
  int items = 0;
  while (pos < value.size()) {
    size_t c = value.find(':', pos);
    std::string item = value.substr(pos, c == std::string::npos ? std::string::npos : c - pos);
    pos = c == std::string::npos ? value.size() : c + 1;
    // At most 17 items are looked at; anything after them is ignored.
    if (++items > 17) break;
    // Digits only and at most four of them, so std::stoi cannot throw. "0016" is contact 16,
    // "1::2" fails on its empty item, and a single trailing colon is accepted.
    if (item.empty() || item.size() > 4 || item.find_first_not_of("0123456789") != std::string::npos) return false;
    int n = std::stoi(item);
    if (n < 1 || n > 16) return false;
    marks[n] = true;
  }
  return true;
}

std::string PatternFrom(Mode mode, const bool m[17]) {
  std::string p = "00000000";
  switch (mode) {
    case Mode::OnList:
    case Mode::Pattern:
      for (int k = 1; k <= 5; ++k)
        if (m[k]) p[k - 1] = '1';
      // Contacts 13-15 are the blinking form of outputs 1-3. They are written last and so override
      // a steady mark: "1:13" gives "20000000".
      for (int k = 13; k <= 15; ++k)
        if (m[k]) p[k - 13] = '2';
      break;
    case Mode::OffList:
      for (int k = 1; k <= 8; ++k) p[k - 1] = m[k] ? '1' : '0';
      break;
    case Mode::BlinkList:
      // Both numberings reach the same three outputs, so "2" and "14" each give "02000000".
      for (int k = 1; k <= 3; ++k)
        if (m[k]) p[k - 1] = '2';
      for (int k = 13; k <= 15; ++k)
        if (m[k]) p[k - 13] = '2';
      break;
    case Mode::OnAll: p = "11111000"; break;
    case Mode::BlinkAll: p = "22200000"; break;
    default: break;
  }
  return p;
}

}  // namespace

bool SafeToken(const std::string& t) {
  if (t.empty() || t[0] == '-') return false;
  // The unsigned type matters: bytes from 0x80 up pass, while as signed values they would compare
  // below the blank and be refused.
  for (unsigned char c : t)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

Verb ParseCommandLine(const std::vector<std::string>& argv, OptionRecord& o) {
  if (argv.size() <= 1) return Verb::Setup;
  // The word counts at any position, even as the value of an option, whereas "init" must be the
  // sole argument.
  for (auto& a : argv)
    if (a == "setup") return Verb::Setup;
  if (argv.size() == 2 && argv[1] == "init") return Verb::Init;
  const size_t n = argv.size();
  // An overlong value is cut to 255 bytes and the first such option is remembered, so that
  // Validate can report it by name.
  auto field = [&](const std::string& name, const std::string& value, std::string& out) {
    if (value.size() > kField) {
      if (o.tooLong.empty()) o.tooLong = name;
      out = value.substr(0, kField);
    } else {
      out = value;
    }
  };
  // The index does not skip values, so each word is also tested as an option. "-l -w" stores "-w"
  // as the address and sets hasPattern too.
  for (size_t i = 0; i < n; ++i) {
    const std::string& a = argv[i];
    bool has = i + 1 < n;
    const std::string next = has ? argv[i + 1] : std::string();
    if (a == "-a" || a == "-s") {
      if (!has || OneOf(next, {"-a", "-s", "-w", "-l", "-u", "-p", "-o", "-y", "-i"})) continue;
      field(a, next, a == "-a" ? o.action : o.relay);
    } else if (a == "-w") {
      o.hasPattern = true;
      if (has) field(a, next, o.pattern);
    } else if (a == "-y") {
      if (has) o.stored = next == "0";
    } else if (a == "-l") {
      if (has) field(a, next, o.address);
    } else if (a == "-u") {
      if (has) field(a, next, o.user);
    } else if (a == "-p") {
      if (!has) continue;
      // A lone "-" sets just the flag. Validate copies o.password without looking at it, so the
      // caller must have filled in the password by then.
      o.passwordFromStdin = next == "-";
      if (!o.passwordFromStdin) field(a, next, o.password);
    } else if (a == "-o") {
      if (has) field(a, next, o.autoOff);
    } else if (a == "-m") {
      if (has) field(a, next, o.expect);
    } else if (a == "-c") {
      if (has) field(a, next, o.commandFile);
    } else if (a == "-i") {
      if (has) o.callId = next.substr(0, 9);
    }
  }
  return Verb::Options;
}

// Most errors return at once. A missing address or a missing contact list only marks the job as
// failed, so the remaining fields still get filled in and checked. The job is reset first, so
// nothing survives from an earlier call.
bool Validate(const OptionRecord& o, const Settings& s, Job& job) {
  job = Job();
  bool failed = false;
  if (o.stored) {
    job.address = s.address;
    job.user = s.user;
    job.password = s.password;
  } else {
    job.address = o.address;
    job.user = o.user.empty() ? "root" : o.user;
    job.password = o.password;
  }
  if (job.address.empty()) {
    // The placeholder would not pass SafeToken itself; the else branch keeps it from being tested.
    job.address = "-";
    SetResult(job, "IPアドレス指定なし");
    failed = true;
  } else if (!SafeToken(job.address)) {
    SetResult(job, "-l 指定不正");
    return false;
  }
  // An empty user can only come from the stored settings, since the command line falls back to
  // "root".
  if (!job.user.empty() && !SafeToken(job.user)) {
    SetResult(job, "-u 指定不正");
    return false;
  }
  // SafeToken is not used here because a password may be empty or start with '-'.
  for (unsigned char c : job.password)
    if (c <= ' ' || c == 0x7F) {
      SetResult(job, "-p 指定不正");
      return false;
    }
  if (!o.tooLong.empty()) {
    std::string text = o.tooLong + " 指定不正";
    SetResult(job, text.c_str());
    return false;
  }
  job.autoOff = DecimalOrZero(o.autoOff);

  if (o.hasPattern) {
    job.mode = Mode::Pattern;
    if (o.pattern.size() != 16 || o.pattern.find_first_not_of("01") != std::string::npos) {
      SetResult(job, "-w 指定不正(指定接点が16接点未満または0,1以外)");
      return false;
    }
    bool marks[17] = {};
    // The string is read from its right end, the last character being contact 1.
    // "0000000000000101" marks contacts 1 and 3 and gives "10100000".
    for (int k = 1; k <= 16; ++k) marks[k] = o.pattern[16 - k] == '1';
    job.pattern = PatternFrom(Mode::Pattern, marks);
  } else {
    std::string action = o.action;
    // The stored mode fills in for a missing -a whether or not the stored address and login are
    // used.
    if (action.empty()) action = s.mode == 1 ? "on" : s.mode == 2 ? "off" : s.mode == 3 ? "blink" : "";
    std::string def;
    // The stored relay becomes a one-output pattern, 3 giving "00100000". Outside 1-5 it stays
    // empty and counts as not set.
    if (s.relay >= 1 && s.relay <= 5) {
      def = "00000000";
      def[s.relay - 1] = '1';
    }
    if (action.empty()) {
      SetResult(job, "-a 指定なし");
      return false;
    }
    if (action != "keepalive" && o.relay.empty() && def.empty()) {
      SetResult(job, "-s 指定なし");
      failed = true;
    }
    bool all = o.relay == "all";
    if (action == "on") job.mode = all ? Mode::OnAll : Mode::OnList;
    else if (action == "off") job.mode = all ? Mode::OffAll : Mode::OffList;
    else if (action == "blink") job.mode = all ? Mode::BlinkAll : Mode::BlinkList;
    else if (action == "keepalive") job.mode = Mode::KeepAlive;
    else {
      SetResult(job, "-a 指定不正");
      return false;
    }
    if (job.mode == Mode::KeepAlive) {
      job.pattern = "00000000";
    } else if (!o.relay.empty()) {
      bool marks[17];
      if (!Contacts(o.relay, marks)) {
        SetResult(job, "-s 指定不正");
        return false;
      }
      job.pattern = PatternFrom(job.mode, marks);
    } else {
      job.pattern = def;
      // Only outputs 1-3 can blink: stored relay 2 becomes "02000000", while relay 4 leaves no
      // output marked.
      if (job.mode == Mode::BlinkList && !def.empty())
        for (int k = 0; k < 8; ++k) job.pattern[k] = k < 3 && def[k] == '1' ? '2' : '0';
    }
  }
  job.expectLit = o.expect == "alive" ? 1 : 0;
  job.commandFile = o.commandFile;
  job.callId = o.callId.empty() ? "-" : o.callId;
  if (failed) job.argumentError = true;
  return !failed;
}

std::vector<std::string> DeviceCommands(const Job& job) {
  std::vector<std::string> out;
  // Outputs 1-5 marked '1' (when on counts) or '2'; with auto-off every
  // TurnOff first, then the timed commands.
  auto timed = [&](const std::string& pattern, bool includeOn) {
    std::vector<std::string> offs, ons;
    for (int n = 1; n <= 5 && n <= static_cast<int>(pattern.size()); ++n) {
      char c = pattern[n - 1];
      // Without includeOn a '1' yields no verb, so a blink list never turns an output on steadily.
      const char* verb = c == '2' ? "Blink" : (c == '1' && includeOn) ? "TurnOn" : nullptr;
      if (!verb) continue;
      std::string rly = "RLY" + std::to_string(n);
      // Pattern "20100000" with autoOff 30 gives RLY1 TurnOff, RLY3 TurnOff, RLY1 Blink -t 30,
      // RLY3 TurnOn -t 30. Zero or a negative time means no timer.
      if (job.autoOff > 0) {
        offs.push_back(rly + " TurnOff");
        ons.push_back(rly + " " + verb + " -t " + std::to_string(job.autoOff));
      } else {
        ons.push_back(rly + " " + verb);
      }
    }
    out.insert(out.end(), offs.begin(), offs.end());
    out.insert(out.end(), ons.begin(), ons.end());
  };
  switch (job.mode) {
    case Mode::OnList: timed(job.pattern, true); break;
    // One command covers all outputs and takes no time, so autoOff has no effect in this mode.
    case Mode::OnAll: out.push_back("ACOP 11111111"); break;
    case Mode::OffList:
      // Reads positions 1-5 without a length check, so the pattern must be at least that long.
      // Validate leaves it empty when it fails for lack of contacts.
      for (int n = 1; n <= 5; ++n)
        if (job.pattern[n - 1] == '1') out.push_back("RLY" + std::to_string(n) + " TurnOff");
      break;
    case Mode::OffAll: out.push_back("ALOF"); break;
    case Mode::BlinkList: timed(job.pattern, false); break;
    // Passes a fixed pattern through the same path as a blink list, so the timer applies here as
    // well.
    case Mode::BlinkAll: timed("22200000", false); break;
    case Mode::Pattern: out.push_back("ACOP " + job.pattern); break;
    case Mode::KeepAlive: out.push_back("ACOP"); break;
    case Mode::Invalid: break;
  }
  // Five outputs with two commands each make ten at most, so the present modes just fit this
  // limit.
  if (out.size() > 10) out.resize(10);
  return out;
}

const char* ModeName(const Job& job) {
  switch (job.mode) {
    // Only the on list is renamed by a timer. A timed blink is still reported as Blink.
    case Mode::OnList: return job.autoOff > 0 ? "AutoOff" : "ON";
    case Mode::OnAll: return "ON";
    case Mode::OffList:
    case Mode::OffAll: return "OFF";
    case Mode::BlinkList:
    case Mode::BlinkAll: return "Blink";
    case Mode::Pattern: return "OnOff";
    default: return "-";
  }
}

}  // namespace isalamp
