// The parsed network group JSON text: cJSON's tree plus where every value
// begins in the text (cJSON keeps no positions). A scanner of ours walks the
// same text and lists the beginnings in document order (a member: the
// opening quote of its key); a pre-order walk of the tree pairs them up,
// since cJSON keeps members in source order, duplicates included.
#pragma once
#include <cjson/cJSON.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

namespace korv::exim::json {

struct TreeDeleter {
  void operator()(cJSON* p) const { cJSON_Delete(p); }
};
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

struct Parsed {
  std::string text;  // what was parsed (UTF-8)
  Tree root;
  std::unordered_map<const cJSON*, size_t> begins;
  // Set when parsing failed: where it stopped.
  size_t stop = 0;
};

// 0; 1004 syntax error (stop set); 1001 memory. A string holding a "\u"
// escape of a surrogate (cJSON refuses those as syntax) gives 1017 with
// `stop` at the escape and `path` naming the value as a refused value would.
int32_t Parse(std::string text, Parsed& out, std::string& path);

// Line and column of a position (1-based; past the end: the line after the
// last one, column 0).
void LineColumn(const std::string& text, size_t pos, int& line, int& column);

// The property path of a value (".NetGroups[1].Networks[2].TryCount"); empty
// when the value is not in the tree.
std::string PathOf(const cJSON* root, const cJSON* value);

// 0 false, 1 true, 2 null, 3 number, 4 string, 5 array, 6 object.
int TypeNumber(const cJSON* v);

}  // namespace korv::exim::json
