// The strict INI document of the cloud commands: nothing is trimmed,
// comments are whole lines starting with '#' or ';', names compare byte for
// byte, and a save writes every section and key sorted with CR LF.
#pragma once
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "korvcloud/error.h"

namespace korv::cloud {

class Ini {
 public:
  using Section = std::map<std::string, std::string>;

  Status Load(std::istream& in);
  Status LoadFromFile(const std::string& fileName);
  // Writes nothing and fails when a name or value would not read back as
  // it is (a line break, '=' in a key, an unnamed section, a key line that
  // reads as a comment or a section head, a line past the reader's limit).
  Status Save(std::ostream& out) const;
  // Writes a temporary file beside the target, syncs it and renames it over
  // the target, so a reader never sees half a file.
  Status SaveToFile(const std::string& fileName) const;

  std::vector<std::string> EnumSection() const;
  std::vector<std::string> EnumKey(const std::string& section) const;
  bool SelectSection(const std::string& section);
  std::pair<std::string, Status> GetString(const std::string& key) const;
  std::pair<long long, Status> GetInt(const std::string& key) const;
  std::pair<std::string, Status> GetStringEx(const std::string& section, const std::string& key);
  void SetStringEx(const std::string& section, const std::string& key, const std::string& value);

  const std::map<std::string, Section>& Sections() const { return m_; }

 private:
  std::map<std::string, Section> m_;
  std::string currentSection_;
};

// Decimal integer: optional sign, then digits, nothing else.
Status ParseDecimal(const std::string& text, long long& out);

}  // namespace korv::cloud
