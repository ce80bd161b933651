// Command-line options of the cloud commands: "-name value", "-name=value",
// one or two dashes, booleans alone or "=true"/"=false"; a later occurrence
// replaces an earlier one; parsing stops at the first word that is not an
// option, at a lone "-", at "--" (consumed) and at the first error. The
// parser prints nothing; its errors carry the fixed texts the usage reports show.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "korvcloud/error.h"

namespace korvcmd {

class FlagSet {
 public:
  void String(const std::string& name, std::string* dst) { flags_[name] = {Kind::String, dst}; }
  void Bool(const std::string& name, bool* dst) { flags_[name] = {Kind::Bool, dst}; }
  void Int64(const std::string& name, int64_t* dst) { flags_[name] = {Kind::Int, dst}; }
  korv::cloud::Status Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return rest_; }
  bool Seen(const std::string& name) const { return seen_.count(name) > 0; }

 private:
  enum class Kind { String, Bool, Int };
  struct Flag { Kind kind; void* dst; };
  std::map<std::string, Flag> flags_;
  std::map<std::string, bool> seen_;
  std::vector<std::string> rest_;
};

// The flags of the verbs that send a message file: -i, -profile, -file,
// -fenc (its raw text) and -h.
void AddMessageFileFlags(FlagSet& f, std::string* ident, std::string* profile, std::string* file, std::string* fenc,
                         bool* help);

// A text in double quotes with special characters escaped.
std::string Quote(const std::string& s);

}  // namespace korvcmd
