// Statistics record settings: one registry subkey per record kind under
// Setting\Record.
#pragma once

#include <string>

#include "korvdat.h"

class TKorvStatis {
 public:
  explicit TKorvStatis(std::string keyPath = "") : KeyPath(std::move(keyPath)) {}
  virtual ~TKorvStatis() = default;

  // Raises TKorvException.
  void Load();
  // Writes the values the kind offers. Raises TKorvException.
  void Save();
  bool CanSetExtension() const { return ExtensionOffered; }
  bool CanQuoteNumbers() const { return QuoteOffered; }
  // The kind's identifier (the last part of the key path).
  std::string Kind() const;

  std::string KeyPath;
  bool ExtensionOffered = false;
  bool QuoteOffered = false;
  std::string DispName;
  int CycleType = 0;  // 0 none, 1 daily, 2 monthly, 3 yearly file
  std::string FileExtention;
  std::string HeaderLine;
  std::string PrefixName;
  std::string FolderPath;  // may hold ~KorvInstPath~
  int NumberType = 0;
  int Index = 0;
  bool AllNotifyReportEnabled = false;
  int AllNotifyReport = 1;
  int Visible = 1;
  // Read only: the files lie in sub-folders / the prefix may stand anywhere.
  int SplitFolder = 0;
  int IncPrefixName = 0;
};

class TKorvStatisList : public TKorvList<TKorvStatis> {
 public:
  // Appends one loaded kind per subkey. Raises TKorvException.
  void Load();
  // Ascending index, kinds with -1 after all others.
  void SortByIndex();
  void Save();
};

// The item at the position, or null when the position is not below the count.
TKorvStatis* GetItemBelowCount(const TKorvStatisList& list, int position);
// "出力しない", "日毎に出力する", "月毎に出力する", "年毎に出力する" for 0-3.
std::string StatisCycleText(int cycleType);
