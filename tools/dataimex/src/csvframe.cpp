// The CSV file frame: first line, comment line, fields, value errors.
#include "csvframe.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/filemode.h"

namespace korv::exim::csv {

In::~In() {
  std::free(csv_);
  if (str_) QU_Str_Free(str_);
}

int32_t In::Open(EximContext* ctx, const char* path, const char* type, const char* versionLine, bool shortOpenLine) {
  std::string raw;
  if (int32_t rc = ReadImportFile(ctx, path, raw)) {
    if (shortOpenLine)
      Debug("failed to open [%s].", path);
    else
      Debug("failed to open [%s]. (code:%d)", path, rc);
    if (rc != 1017) Reason(ctx, "指定されたファイル %s を開けませんでした。", path);
    return rc;
  }
  if (!ImportFileText(raw, text_)) {
    Debug("file format of [%s] is invalid.", path);
    Reason(ctx, "インポートするファイル %s の書式が不正です。", path);
    return 1004;
  }
  csv_ = QU_Csv_Create(text_.c_str(), ',');
  str_ = QU_Str_Create(256);
  if (!csv_ || !str_) return 1001;
  Debug("opened [%s].", path);
  char f1[128], f2[128];
  int r = QU_Csv_GetNextField(csv_, f1, sizeof f1);
  int major = -1, minor = -1;
  bool ok = false;
  if (r != 0) {
    Debug("failed to read file type token. (code:%d)", r);
  } else if (std::strcmp(f1, type) != 0) {
    Debug("file type token not matched. (value:%s)", f1);
  } else if ((r = QU_Csv_GetNextField(csv_, f2, sizeof f2)) != 0) {
    Debug("failed to read file format token. (code:%d)", r);
  } else {
    int used = 0;
    if (std::sscanf(f2, "QX%2d-%2d%n", &major, &minor, &used) != 2 || major < 0 || minor < 0) {
      Debug("failed to parse file format token. (value:%s)", f2);
    } else if (major > 255 || minor > 255 || f2[used] != '\0') {
      Debug("parsed file format is invalid. (value:%s)", f2);
    } else {
      ok = true;
    }
  }
  if (!ok) {
    Debug("file format of [%s] is invalid.", path);
    Reason(ctx, "インポートするファイル %s の書式が不正です。", path);
    return 1004;
  }
  Debug(versionLine, major, minor);
  return 0;
}

int32_t In::NextRecord() { return QU_Csv_NextLine(csv_) == 0 ? 0 : 1003; }

int32_t In::Field(size_t limit, std::string& out) {
  out.clear();
  int rc = QU_Csv_NextField(csv_, str_);
  if (rc == 1003) return 1003;
  std::string v = QU_Str_GetString(str_);
  if (rc != 0) return rc;
  if (v.size() >= 2 && v[0] == '\'' && v[1] == '0') v.erase(0, 1);
  if (limit && StoredSize(v) > limit) {
    out = korv::codec::HeadForCp932(v, limit);
    return 1002;
  }
  out = std::move(v);
  return 0;
}

int32_t In::Skip() { return QU_Csv_SkipField(csv_); }

int32_t In::Int(int min, int max, int& out) { return QU_Csv_GetNextInt(csv_, min, max, &out); }

void ValueError(EximContext* ctx, const char* path, int line, int column, int32_t code) {
  switch (code) {
    case 1002:
      Reason(ctx, "%s の %d 行 %d 列目の値が長すぎます。", path, line, column);
      Debug("detected too long data at (%d, %d) in [%s].", line, column, path);
      break;
    case 1003:
      Reason(ctx, "%s の %d 行 %d 列目の値が定義されていません。", path, line, column);
      Debug("needed value was not found at (%d, %d) in [%s].", line, column, path);
      break;
    case 1015:
      Reason(ctx, "%s の %d 行 %d 列目の値は範囲外です。", path, line, column);
      Debug("detected a value out of range at (%d, %d) in [%s].", line, column, path);
      break;
    default:
      Reason(ctx, "%s の %d 行 %d 列目の値を解釈できません。", path, line, column);
      Debug("detected invalid data at (%d, %d) in [%s].", line, column, path);
      break;
  }
}

int Mark(const std::string& v, int def) {
  if (v.empty()) return def;
  if (v == "○" || v == "o" || v == "O" || v == "1") return 1;
  if (v == "×" || v == "x" || v == "X" || v == "0") return 0;
  return -1;
}

int32_t Out::Open(EximContext* ctx, const char* path, const char* type, const char* comment) {
  std::error_code ec;
  if (fs::exists(path, ec) && !ctx->overwriteMode) {
    Debug("encounted an I/O error on opening CSV file. (code:%d, errno:%d, file:%s)", kOutputExists, EEXIST, path);
    Reason(ctx, "指定されたファイル %s はすでに存在します。", path);
    return kOutputExists;
  }
  // The file is written at Close; a folder it cannot go into is said now.
  if (!ExportPathUsable(path)) {
    Debug("encounted an I/O error on opening CSV file. (code:%d, errno:%d, file:%s)", 1009, errno ? errno : ENOENT,
          path);
    Reason(ctx, "指定されたファイル %s を開けませんでした。", path);
    return 1009;
  }
  ctx_ = ctx;
  path_ = path;
  open_ = true;
  Debug("opened %s.", path);
  if (!type) return 0;  // the caller writes its own first lines
  char head[128];
  std::snprintf(head, sizeof head, "%s,QX%02d-%02d,Windows", type, Lib().product.major, Lib().product.minor);
  Raw(head);
  Raw(comment);
  return 0;
}

void Out::Field(std::string_view v) {
  std::string q;
  ++column_;
  if (!error_ && (error_ = FormatCsvField(v, q)) == 0 && StoredSize(q) > 2047) {
    error_ = 1002;
    if (ctx_)
      Reason(ctx_, "出力するファイル %s の %d 行 %d 列目の値（%s）は2047バイトを超えるため出力できません。",
             path_.c_str(), line_ + 1, column_, name_.empty() ? "-" : name_.c_str());
  }
  if (!first_) record_ += ',';
  first_ = false;
  record_ += q;
}

void Out::EndRecord() {
  text_ += record_ + "\r\n";
  record_.clear();
  first_ = true;
  column_ = 0;
  ++line_;
  name_.clear();
}

void Out::Raw(const std::string& line) {
  text_ += line + "\r\n";
  ++line_;
}

int32_t Out::Flush() { return error_; }

int32_t Out::Close() {
  if (!open_) return 0;
  open_ = false;
  if (error_) return error_;
  if (const int err = WriteExportFile(path_, ExportBytes(text_, false))) {
    Debug("encounted an I/O error on writing file. (code:%d, errno:%d, file:%s)", 1009, err, path_.c_str());
    if (ctx_) Reason(ctx_, "指定されたファイル %s に書き込めませんでした。", path_.c_str());
    return 1009;
  }
  return 0;
}

int32_t SplitUserList(EximContext* ctx, const char* list, std::vector<std::string>& names) {
  names.clear();
  if (!list) return 0;
  const std::string_view l(list);
  size_t i = 0;
  while (i <= l.size()) {
    size_t e = l.find(';', i);
    if (e == std::string_view::npos) e = l.size();
    std::string item(l.substr(i, e - i));
    i = e + 1;
    if (item.empty()) continue;
    if (StoredSize(item) > 256) {
      Debug("failed to split user name list. (code:%d, value:%s)", 1002, list);
      Reason(ctx, "ユーザ名が長すぎます。");
      return 1002;
    }
    names.push_back(std::move(item));
  }
  return 0;
}

bool Selected(const std::vector<std::string>& names, const std::string& name) {
  if (names.empty()) return true;
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

}  // namespace korv::exim::csv
