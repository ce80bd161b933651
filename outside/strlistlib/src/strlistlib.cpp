// Lists of texts in the order they were added.
#include "strlistlib.h"

#include <new>
#include <string>
#include <vector>

struct KORV_STRINGLIST {
  std::vector<std::string> items;
  // Starts at -1 so that the first NextString, which asks for current + 1, gets index 0.
  int current = -1;  // index of the text last given out
};

extern "C" {

KORV_STRINGLIST* Korv_StringList(void) { return new (std::nothrow) KORV_STRINGLIST; }

void Delete_Korv_StringList(KORV_STRINGLIST* list) { delete list; }

int Korv_StringList_Add(KORV_STRINGLIST* list, const char* text) {
  if (!list || !text) return 0;
  // Lack of memory becomes a return value here, so that bad_alloc does not reach C callers.
  try {
    list->items.emplace_back(text);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int Korv_StringList_Count(const KORV_STRINGLIST* list) { return list ? static_cast<int>(list->items.size()) : 0; }

// Also moves the cursor: after index 2, NextString gives index 3. A refused index leaves it alone,
// so at the end NextString keeps returning null until another text is added.
const char* Korv_StringList_GetString(KORV_STRINGLIST* list, int index) {
  if (!list || index < 0 || static_cast<size_t>(index) >= list->items.size()) return nullptr;
  list->current = index;
  return list->items[static_cast<size_t>(index)].c_str();
}

const char* Korv_StringList_NextString(KORV_STRINGLIST* list) {
  if (!list) return nullptr;
  return Korv_StringList_GetString(list, list->current + 1);
}

}  // extern "C"
