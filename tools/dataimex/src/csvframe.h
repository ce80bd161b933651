// What the four CSV file kinds share: reading a whole file over the CSV
// reader with the column rules, and writing records of quoted fields.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "internal.h"

namespace korv::exim::csv {

// A whole import file as UTF-8, read by records.
class In {
 public:
  In() = default;
  ~In();
  In(const In&) = delete;
  In& operator=(const In&) = delete;
  // Frame steps 3 to 5: 0 or the result, with the reason text set.
  int32_t Open(EximContext* ctx, const char* path, const char* type, const char* versionLine, bool shortOpenLine);
  // 0 at the start of the next record, 1003 at the end of the text.
  int32_t NextRecord();
  int Line() const { return QU_Csv_GetLineNo(csv_); }
  // The next field with the leading-apostrophe rule; 1002 when longer than
  // `limit` stored bytes (0: none), 1003 when the record has no more fields,
  // 1004 for a bad quoted field.
  int32_t Field(size_t limit, std::string& out);
  int32_t Skip();
  // A decimal number in [min, max] (full-width digits too); 1019 empty.
  int32_t Int(int min, int max, int& out);
  QU_CSV* Reader() { return csv_; }

 private:
  std::string text_;
  QU_CSV* csv_ = nullptr;
  QU_STR* str_ = nullptr;
};

// "%s の %d 行 %d 列目の値..." and its log line.
void ValueError(EximContext* ctx, const char* path, int line, int column, int32_t code);

// A mark column: 1 yes, 0 no, `def` for empty; -1 invalid.
int Mark(const std::string& v, int def);

// An export file: lines gathered as UTF-8 and written whole at Close, in
// place of the file there before (CP932 while CP932 holds every text, else
// UTF-8 after a byte-order mark); an export that ends before Close, or fails
// there, leaves the previous file as it was.
class Out {
 public:
  // Frame steps 3 to 6; 0 or the result with the reason text set.
  int32_t Open(EximContext* ctx, const char* path, const char* type, const char* comment);
  // What the next record is, for the reason text of a value that cannot
  // go out ("ユーザ josé").
  void Name(std::string what) { name_ = std::move(what); }
  void Field(std::string_view v);
  void Digits(const std::string& v) { Field(!v.empty() && v[0] == '0' ? "'" + v : v); }
  void Num(long v) { Field(std::to_string(v)); }
  void EndRecord();
  void Raw(const std::string& line);
  // 0, or the error of a value of the records so far, with the reason text
  // naming its line, column and record.
  int32_t Flush();
  int32_t Close();

 private:
  EximContext* ctx_ = nullptr;
  std::string path_;
  std::string text_, record_, name_;
  bool first_ = true;
  bool open_ = false;
  int line_ = 0, column_ = 0;
  int32_t error_ = 0;
};

// The name list of the user exports: names separated by ";", each at most
// 256 bytes (1002); empty items dropped.
int32_t SplitUserList(EximContext* ctx, const char* list, std::vector<std::string>& names);
bool Selected(const std::vector<std::string>& names, const std::string& name);

}  // namespace korv::exim::csv
