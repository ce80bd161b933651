// Host name alias list: one text file of the installation (its name in the
// registry value CustomFileName of Setting\CustomFile\AliasList), one
// "host,alias" comma text a line; empty lines and lines starting "#" skipped.
#pragma once

#include <string>
#include <string_view>

#include "korvdat.h"

class TKorvHostNameAlias {
 public:
  virtual ~TKorvHostNameAlias() = default;
  // Field 1 host name, field 2 alias, each empty when missing.
  void SetFromCommaText(std::string_view text);
  std::string HostName;
  std::string Alias;
};

class TKorvHostNameAliasList : public TKorvList<TKorvHostNameAlias> {
 public:
  // Learns the file's path; an unset name leaves it empty (the list then
  // stays empty). Failures: TKorvException.
  TKorvHostNameAliasList();
  // The file's entries; a missing file gives none. Failures: TKorvException.
  void Load();
  // None outside the list.
  TKorvHostNameAlias* GetAlias(int index) const { return index >= 0 && index < Count() ? Get(index) : nullptr; }
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
};
