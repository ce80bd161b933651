#include "cstrlib.h"

#include <new>
#include <string>
#include <vector>

struct CStrList {
  std::vector<std::string> items;
};

extern "C" CStrList* CStrSplit(const char* text, char separator) {
  if (!text) return nullptr;
  auto* list = new (std::nothrow) CStrList;
  if (!list) return nullptr;
  std::string cur;
  for (const char* p = text;; ++p) {
    if (*p == separator || *p == '\0') {
      list->items.push_back(cur);
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  return list;
}

extern "C" const char* CStrGetItem(const CStrList* list, int n) {
  if (!list || n < 0 || static_cast<size_t>(n) >= list->items.size()) return nullptr;
  return list->items[static_cast<size_t>(n)].c_str();
}

extern "C" int CStrCount(const CStrList* list) {
  return list ? static_cast<int>(list->items.size()) : 0;
}

extern "C" void CStrFree(CStrList* list) { delete list; }
