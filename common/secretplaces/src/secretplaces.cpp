/*
 * Holds the table of password places and masks those passwords in the text of a data file.
 * MaskFileText walks the bytes line by line, remembers the current section, and tests each key
 * against both PasswordName and the file rows of the table. A hit replaces either the whole value
 * or single comma fields, whose byte ranges come from CommaFields. The caller passes the place in
 * the form Where returns, or the rows will not match. Nothing is shared but the constant table.
 */
#include "korv/secretplaces.h"

#include <fnmatch.h>

#include <cctype>
#include <utility>
#include <vector>

namespace korv::secrets {

namespace {

// Registry rows have no section, so code that matches sections must check held first. Field
// numbers count from 0. In file text, names such as "Password" are masked even without a row; the
// rows matter most for names like "UserName" and for the comma fields.
constexpr StoredPassword kPlaces[] = {
    {Held::Registry, "Korvane\\Setting", nullptr, "ProxyPass", -1},
    {Held::Registry, "Korvane\\Setting", nullptr, "MasterID", -1},
    {Held::Registry, "Korvane\\Setting", nullptr, "VMailPassword", -1},
    {Held::Registry, "Korvane\\Setting\\NIFTY", nullptr, "Password", -1},
    {Held::Registry, "Korvane\\Setting\\MailChk", nullptr, "Password", -1},
    {Held::Registry, "Korvane\\Setting\\MailChk", nullptr, "CmdPassword", -1},
    {Held::Registry, "Korvane\\Setting\\IPPhone\\SipUA\\ServerInfo*", nullptr, "Password", -1},
    // The operation console's saved sign-in.
    {Held::Registry, "Korvane\\Setting\\Other\\NotifyMonitorOperation", nullptr, "PassWord", -1},
    // The desktop agent's password, typed in its console's settings window.
    {Held::Registry, "Consolier\\Setting", nullptr, "AgentPassword", -1},
    // Mail confirmation mailboxes: POP3 password and client secret.
    {Held::File, "Network/network.dat", "Mail_Confirm", "MailAddrEntry_*", 3},
    {Held::File, "Network/network.dat", "Mail_Confirm", "MailAddrEntry_*", 16},
    // Mail servers, their dial-up account and the message agent.
    {Held::File, "Network/network.dat", "*", "Pop3Pass", -1},
    {Held::File, "Network/network.dat", "*", "SMTPPassword", -1},
    {Held::File, "Network/network.dat", "*", "UserName", -1},
    {Held::File, "Network/network.dat", "*", "Password", -1},
    // User files of the group folder.
    {Held::File, "group/*", "*", "Password", -1},
    {Held::File, "group/*", "*", "MailPassword", -1},
    {Held::File, "group/*", "*", "MsgHarborPass", -1},
    // Net items of the group files: the patrol lamp's password (field 9),
    // the display board's agent and command passwords (fields 8 and 9).
    {Held::File, "group/group.*", "*", "Entry*", 8},
    {Held::File, "group/group.*", "*", "Entry*", 9},
    // Mail monitor account files, their filters' patrol lamps included.
    {Held::File, "mailchk/MAL*.dat", "Own", "Password", -1},
    {Held::File, "mailchk/MAL*.dat", "Own", "ExChangeClientSecret", -1},
    {Held::File, "mailchk/MAL*.dat", "*", "PLampPass", -1},
    // Network monitor pager and patrol lamp passwords.
    {Held::File, "NetMon/netmon_?.dat", "*", "CatcherPassword", -1},
    {Held::File, "NetMon/netmon_?.dat", "*", "PLampPass", -1},
    // The mail confirmation viewers' manager and users.
    {Held::File, "data/kvmlvusr.ini", "*", "ManagerPassword", -1},
    {Held::File, "data/kvmlvusr.ini", "*", "WinPassword", -1},
};


bool Matches(const char* pattern, const std::string& text) {
  // Without FNM_PATHNAME a "*" also matches "/", and FNM_NOESCAPE makes a backslash an ordinary
  // character, as registry paths need.
  return ::fnmatch(pattern, text.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

}  // namespace

std::span<const StoredPassword> Places() { return kPlaces; }

// Ranges include the quotes but not the blanks around a field: `a, "b,c"` gives 0 to 1 and 3 to 8.
// An empty field between commas gives from equal to to, so later fields keep their numbers, while
// a comma at the very end adds no field. A blank ends an unquoted field just as a comma does.
std::vector<CommaField> CommaFields(std::string_view value) {
  std::vector<CommaField> out;
  const size_t n = value.size();
  // The cast matters: with a signed char, CP932 and UTF-8 bytes above 0x7F would be negative and
  // pass for blanks.
  auto blank = [&](size_t i) { return static_cast<unsigned char>(value[i]) <= ' '; };
  size_t p = 0;
  while (p < n && blank(p)) ++p;
  while (p < n) {
    const size_t start = p;
    const bool quoted = value[p] == '"';
    if (quoted) {
      for (++p; p < n; ++p)
        if (value[p] == '"') {
          // A doubled quote is part of the text and does not close the field. A quote that is
          // never closed runs to the end of the value.
          if (p + 1 < n && value[p + 1] == '"') {
            ++p;
            continue;
          }
          ++p;
          break;
        }
    } else {
      while (p < n && !blank(p) && value[p] != ',') ++p;
    }
    out.push_back({start, p, quoted});
    while (p < n && blank(p)) ++p;
    if (p < n && value[p] == ',')
      for (++p; p < n && blank(p);) ++p;
  }
  return out;
}

bool PasswordName(std::string_view name) {
  std::string upper;
  for (const unsigned char c : name) upper += static_cast<char>(std::toupper(c));
  // Found anywhere in the name, so "DftPc_Passwrd" matches through "PASS" and "WinPwd" through
  // "PWD".
  return upper.find("PASS") != std::string::npos || upper.find("PWD") != std::string::npos;
}

std::string Where(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  const size_t last = p.find_last_of('/');
  // A path with no slash, or only a leading one, is returned whole; this also keeps last - 1 from
  // wrapping. For "lib/group/userlib.dat" last is 9 and before is 3, so the result starts at 4.
  if (last == std::string::npos || last == 0) return p;
  const size_t before = p.find_last_of('/', last - 1);
  return p.substr(before == std::string::npos ? 0 : before + 1);
}

std::string MaskFileText(std::string_view where, std::string_view bytes, size_t* masked) {
  // Cleared before the early return below, so bytes with a NUL in them report 0.
  if (masked) *masked = 0;
  if (bytes.find('\0') != std::string_view::npos) return std::string(bytes);
  const std::string place(where);
  std::string out, section;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    // The line is cut before its CR LF or LF; those bytes are copied over unchanged at the end of
    // the loop.
    size_t body = end;
    if (body > pos && bytes[body - 1] == '\r') --body;
    std::string line(bytes.substr(pos, body - pos));
    // A first line may open with the byte-order mark.
    const size_t lead = pos == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    if (line.size() > lead && line[lead] == '[') {
      const size_t close = line.rfind(']');  // the last one: a CP932 trail byte may be ']'
      // A header without a closing bracket leaves the previous section in force.
      if (close != std::string::npos && close > lead) section = line.substr(lead + 1, close - lead - 1);
    } else if (const size_t eq = line.find('='); eq != std::string::npos && eq > lead && line[lead] != ';') {
      std::string key = line.substr(lead, eq - lead);
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
      std::string value = line.substr(eq + 1);
      bool whole = PasswordName(key);
      std::vector<int> fields;
      // Every row is tried, since several can match one key: "Entry1" in "group/group.001"
      // collects fields 8 and 9. A single whole-value row outweighs the fields.
      for (const auto& s : kPlaces) {
        if (s.held != Held::File || !Matches(s.place, place) || !Matches(s.section, section) ||
            !Matches(s.name, key))
          continue;
        if (s.field < 0) whole = true;
        else fields.push_back(s.field);
      }
      if (whole && !value.empty()) {
        value = std::string(kMask);
        if (masked) ++*masked;
      } else if (!fields.empty()) {
        const auto ranges = CommaFields(value);
        // Back to front: a masked field changes the length of what follows.
        for (size_t i = ranges.size(); i-- > 0;) {
          // With "1,2,3,4,5,6,7,8,lamp-pw,cmd-pw,11" field 8 is bytes 16 to 23 and field 9 is 24
          // to 30. Masking field 8 first would make the text one byte longer and put field 9 out
          // of place.
          bool hit = false;
          for (int f : fields) hit |= f == static_cast<int>(i);
          // An empty field stays empty and is not counted, as with an empty whole value.
          if (!hit || ranges[i].from == ranges[i].to) continue;
          value = value.substr(0, ranges[i].from) + std::string(kMask) + value.substr(ranges[i].to);
          if (masked) ++*masked;
        }
      }
      // The part up to "=" is taken from the line itself, so a byte-order mark and blanks after
      // the key survive.
      line = line.substr(0, eq + 1) + value;
    }
    out += line;
    // On a last line without LF, end + 1 lies past the bytes; the min keeps the length from
    // running over.
    out.append(bytes.substr(body, std::min(end + 1, bytes.size()) - body));
    pos = end + 1;
  }
  return out;
}

}  // namespace korv::secrets
