// Value positions of a parsed JSON text, line and column numbers and
// property paths for the messages of the JSON import.
#include "jsontext.h"

#include <cstring>
#include <vector>

#include "clibutil/qu.h"

namespace korv::exim::json {

namespace {

// Walks a text cJSON accepted (or, to find a surrogate escape, one it
// refused: then it gives up quietly at anything it cannot read).
class Scanner {
 public:
  Scanner(const std::string& t, bool findSurrogate) : t_(t), findSurrogate_(findSurrogate) {}

  bool Run() {
    Ws();
    return Value(i_, 0);
  }
  std::vector<size_t> begins;
  bool found = false;
  size_t foundAt = 0;
  std::string foundPath;

 private:
  void Ws() {
    while (i_ < t_.size() && static_cast<unsigned char>(t_[i_]) <= 32) ++i_;
  }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  std::string JoinPath() const {
    std::string p;
    for (const auto& s : path_) p += s;
    return p;
  }
  // At the opening quote; leaves i_ after the closing one.
  bool String(std::string* raw) {
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    const size_t start = ++i_;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '"') {
        if (raw) raw->assign(t_, start, i_ - start);
        ++i_;
        return true;
      }
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (i_ + 1 >= t_.size()) return false;
      if (t_[i_ + 1] != 'u') {
        i_ += 2;
        continue;
      }
      if (i_ + 6 > t_.size()) return false;
      int cp = 0;
      for (size_t k = 2; k < 6; ++k) {
        const int h = Hex(t_[i_ + k]);
        if (h < 0) return false;
        cp = cp * 16 + h;
      }
      if (findSurrogate_ && cp >= 0xD800 && cp <= 0xDFFF) {
        found = true;
        foundAt = i_;
        foundPath = JoinPath();
        if (raw) foundPath += "." + std::string(t_, start, i_ - start);
        return false;
      }
      i_ += 6;
    }
    return false;
  }
  bool Value(size_t recordAt, int depth) {
    if (depth > CJSON_NESTING_LIMIT || i_ >= t_.size()) return false;
    begins.push_back(recordAt);
    const char c = t_[i_];
    if (c == '{') {
      ++i_;
      Ws();
      if (i_ < t_.size() && t_[i_] == '}') {
        ++i_;
        return true;
      }
      for (;;) {
        Ws();
        const size_t keyAt = i_;
        std::string key;
        if (!String(&key)) return false;
        Ws();
        if (i_ >= t_.size() || t_[i_] != ':') return false;
        ++i_;
        Ws();
        path_.push_back("." + key);
        if (!Value(keyAt, depth + 1)) return false;
        path_.pop_back();
        Ws();
        if (i_ >= t_.size()) return false;
        if (t_[i_] == '}') {
          ++i_;
          return true;
        }
        if (t_[i_] != ',') return false;
        ++i_;
      }
    }
    if (c == '[') {
      ++i_;
      Ws();
      if (i_ < t_.size() && t_[i_] == ']') {
        ++i_;
        return true;
      }
      for (int index = 1;; ++index) {
        Ws();
        path_.push_back("[" + std::to_string(index) + "]");
        if (!Value(i_, depth + 1)) return false;
        path_.pop_back();
        Ws();
        if (i_ >= t_.size()) return false;
        if (t_[i_] == ']') {
          ++i_;
          return true;
        }
        if (t_[i_] != ',') return false;
        ++i_;
      }
    }
    if (c == '"') return String(nullptr);
    // number, true, false, null
    const size_t start = i_;
    while (i_ < t_.size() && !std::strchr(",]} \t\r\n", t_[i_])) ++i_;
    return i_ > start;
  }

  const std::string& t_;
  bool findSurrogate_;
  size_t i_ = 0;
  std::vector<std::string> path_;
};

void PreOrder(const cJSON* n, std::vector<const cJSON*>& out) {
  out.push_back(n);
  for (const cJSON* c = n->child; c; c = c->next) PreOrder(c, out);
}

bool FindPath(const cJSON* n, const cJSON* value, std::string& path) {
  if (n == value) return true;
  int index = 1;
  for (const cJSON* c = n->child; c; c = c->next, ++index) {
    std::string sub;
    if (FindPath(c, value, sub)) {
      path = (cJSON_IsObject(n) ? "." + std::string(c->string ? c->string : "") : "[" + std::to_string(index) + "]") + sub;
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t Parse(std::string text, Parsed& out, std::string& path) {
  out = Parsed{};
  out.text = std::move(text);
  const std::string& t = out.text;
  const char* end = nullptr;
  out.root.reset(cJSON_ParseWithLengthOpts(t.data(), t.size(), &end, false));
  if (!out.root) {
    if (!end) return 1001;
    size_t stop = static_cast<size_t>(end - t.data());
    // cJSON names the last byte when it ran off the end of the text.
    if (stop + 1 >= t.size() && (stop >= t.size() || static_cast<unsigned char>(t[stop]) <= 32)) stop = t.size();
    Scanner s(t, true);
    s.Run();
    if (s.found && s.foundAt <= stop) {
      out.stop = s.foundAt;
      path = s.foundPath;
      return 1017;
    }
    out.stop = stop;
    return 1004;
  }
  Scanner s(t, false);
  std::vector<const cJSON*> order;
  PreOrder(out.root.get(), order);
  if (!s.Run() || s.begins.size() != order.size()) return 1001;
  out.begins.reserve(order.size());
  for (size_t k = 0; k < order.size(); ++k) out.begins.emplace(order[k], s.begins[k]);
  return 0;
}

void LineColumn(const std::string& text, size_t pos, int& line, int& column) {
  line = 1;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (pos >= text.size()) {
    for (const char* p = begin; p && p < end; p = QU_NextLineEx(p, end)) ++line;
    if (text.empty()) line = 1;
    column = 0;
    return;
  }
  const char* at = begin + pos;
  const char* lineStart = begin;
  for (;;) {
    const char* next = QU_NextLineEx(lineStart, end);
    if (!next || next > at) break;
    lineStart = next;
    ++line;
  }
  column = static_cast<int>(at - lineStart) + 1;
}

std::string PathOf(const cJSON* root, const cJSON* value) {
  std::string path;
  if (root && value && FindPath(root, value, path)) return path;
  return {};
}

int TypeNumber(const cJSON* v) {
  if (!v) return 2;
  switch (v->type & 0xFF) {
    case cJSON_False: return 0;
    case cJSON_True: return 1;
    case cJSON_NULL: return 2;
    case cJSON_Number: return 3;
    case cJSON_String: return 4;
    case cJSON_Array: return 5;
    case cJSON_Object: return 6;
    default: return 2;
  }
}

}  // namespace korv::exim::json
