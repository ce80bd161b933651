/*
 * Matches options with one or two dashes against a table of registered names and writes each value
 * straight into the caller's variable. Parsing stops at the first word that is not an option, and
 * the words from there on become the rest, which is set after an error too. Options ahead of a
 * faulty one have already taken effect when the error is returned.
 */
#include "korvcmd/flags.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace korvcmd {

using korv::cloud::Error;
using korv::cloud::Status;

// Control characters appear as escapes, so byte 0x1b becomes \x1b, while bytes from 0x80 up pass
// unchanged and UTF-8 text stays readable.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  char hex[8];
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7f) {
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

Status FlagSet::Parse(const std::vector<std::string>& args) {
  rest_.clear();
  size_t i = 0;
  auto restFrom = [&](size_t k) { rest_.assign(args.begin() + static_cast<long>(k), args.end()); };
  while (i < args.size()) {
    const std::string& a = args[i];
    // A lone "-" is too short to be an option and stays in the rest as an ordinary word.
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      restFrom(i);
      return Error::Plain("bad flag syntax: " + a);
    }
    ++i;
    bool hasValue = false;
    std::string value;
    // Only the first '=' splits: "-file=a=b" gives the value "a=b", and "-i=" gives an empty
    // value, not a missing one.
    const size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      restFrom(i);
      if (name == "help" || name == "h") return Error::Plain("flag: help requested");
      return Error::Plain("flag provided but not defined: -" + name);
    }
    Flag& f = it->second;
    // A Boolean does not take the next word: in "-h false" the flag becomes true and "false" ends
    // the parsing.
    if (f.kind == Kind::Bool) {
      bool v = true;
      if (hasValue) {
        if (value == "1" || value == "t" || value == "T" || value == "true" || value == "TRUE" || value == "True") v = true;
        else if (value == "0" || value == "f" || value == "F" || value == "false" || value == "FALSE" || value == "False") v = false;
        else {
          restFrom(i);
          return Error::Plain("invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
        }
      }
      *static_cast<bool*>(f.dst) = v;
    } else {
      if (!hasValue) {
        if (i >= args.size()) {
          restFrom(i);
          return Error::Plain("flag needs an argument: -" + name);
        }
        // The next word is the value even if it starts with a dash, so "-file -x" stores "-x".
        value = args[i++];
      }
      if (f.kind == Kind::String) {
        *static_cast<std::string*>(f.dst) = value;
      } else {
        // Decimal, or with a 0x / 0 prefix, as the option parser reads whole numbers.
        errno = 0;
        char* end = nullptr;
        const long long v = value.empty() ? 0 : std::strtoll(value.c_str(), &end, 0);
        // strtoll skips leading blanks, hence the search for them. The empty test must come first,
        // because end is still null then.
        if (value.empty() || *end != '\0' || value.find_first_of(" \t\n") != std::string::npos) {
          restFrom(i);
          return Error::Plain("invalid value " + Quote(value) + " for flag -" + name + ": parse error");
        }
        if (errno == ERANGE) {
          restFrom(i);
          return Error::Plain("invalid value " + Quote(value) + " for flag -" + name + ": value out of range");
        }
        *static_cast<int64_t*>(f.dst) = v;
      }
    }
    seen_[name] = true;
  }
  restFrom(i);
  return std::nullopt;
}

void AddMessageFileFlags(FlagSet& f, std::string* ident, std::string* profile, std::string* file, std::string* fenc,
                         bool* help) {
  f.String("i", ident);
  f.String("profile", profile);
  f.String("file", file);
  f.String("fenc", fenc);
  f.Bool("h", help);
}

}  // namespace korvcmd
