// What the readers of the settings text file share: the text cut into lines
// and the fields of one line over the CSV reader.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "internal.h"

namespace korv::exim::oldfmt {

// The fields of one line.
class LineFields {
 public:
  explicit LineFields(const std::string& line)
      : line_(line), csv_(QU_Csv_Create(line_.c_str(), ',')), str_(QU_Str_Create(64)) {}
  ~LineFields() {
    std::free(csv_);
    if (str_) QU_Str_Free(str_);
  }
  LineFields(const LineFields&) = delete;
  LineFields& operator=(const LineFields&) = delete;
  // 0, 1002 longer than limit stored bytes (0: no limit), 1003 no field
  // left, 1004 bad quoting, 1001 no memory.
  int32_t Next(size_t limit, std::string& out) {
    out.clear();
    if (!csv_ || !str_) return 1001;
    int rc = QU_Csv_NextField(csv_, str_);
    if (rc == 1003) return 1003;
    out = QU_Str_GetString(str_);
    if (rc) return rc;
    if (limit && StoredSize(out) > limit) return 1002;
    return 0;
  }

 private:
  std::string line_;
  QU_CSV* csv_;
  QU_STR* str_;
};

// A section head of any kind: "[" ... "]".
inline bool IsHead(const std::string& f) { return !f.empty() && f.front() == '[' && f.back() == ']'; }

// Splits a text into lines (CR, LF or CR LF), line ends dropped.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p && p < end) {
    const char* next = QU_NextLineEx(p, end);
    const char* stop = next ? next : end;
    while (stop > p && (stop[-1] == '\n' || stop[-1] == '\r')) --stop;
    out.emplace_back(p, stop);
    p = next;
  }
  return out;
}

// "%s の %d 行 %d 列目の値を解釈できません。"
inline void Refuse(EximContext* ctx, const char* path, int line, int column) {
  Reason(ctx, "%s の %d 行 %d 列目の値を解釈できません。", path, line, column);
}

// A whole settings text file as UTF-8 lines: 0 or the result with the
// reason text set (NUL or text that is not CP932 gives 1004).
int32_t ReadLines(EximContext* ctx, const char* path, std::vector<std::string>& lines);

}  // namespace korv::exim::oldfmt
