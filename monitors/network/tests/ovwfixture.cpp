// A node manager database for the tests: objects read at every OVwDbInit
// from the file named by KORV_OVW_DB, one per line
//   <object id>|<IP Address>|<TopM Node ID>|<IP Status>[|<IP Hostname>]
// A missing file makes OVwDbInit fail (error 2001); a line "fail-list"
// makes every object list fail (error 2002).
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "netmon/ovw.h"

namespace {

struct Object {
  OVwObjectId id;
  std::string address;
  OVwObjectId top;
  int32_t status;
  std::string hostname;
};
std::vector<Object> g_objects;
bool g_failList = false;
int g_error = 0;

enum : OVwFieldId { kAddress = 11, kTop = 12, kStatus = 13, kHostname = 14 };

char* Copy(const std::string& s) {
  char* out = static_cast<char*>(std::calloc(s.size() + 1, 1));
  std::memcpy(out, s.data(), s.size());
  return out;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int OVwDbInit(void) {
  g_objects.clear();
  g_failList = false;
  const char* file = std::getenv("KORV_OVW_DB");
  std::ifstream in(file ? file : "");
  if (!in) {
    g_error = 2001;
    return -1;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line == "fail-list") g_failList = true;
    std::istringstream f(line);
    std::string id, addr, top, status, hostname;
    if (!std::getline(f, id, '|') || !std::getline(f, addr, '|') || !std::getline(f, top, '|') ||
        !std::getline(f, status, '|'))
      continue;
    std::getline(f, hostname);
    g_objects.push_back({static_cast<OVwObjectId>(std::stoul(id)), addr, static_cast<OVwObjectId>(std::stoul(top)),
                         std::stoi(status), hostname});
  }
  return 0;
}

#ifndef OVW_PARTIAL
__attribute__((visibility("default"))) void OVwDbDone(void) { g_objects.clear(); }
#endif

__attribute__((visibility("default"))) int OVwError(void) { return g_error; }

__attribute__((visibility("default"))) OVwFieldId OVwDbFieldNameToFieldId(const char* name) {
  if (std::strcmp(name, "IP Address") == 0) return kAddress;
  if (std::strcmp(name, "TopM Node ID") == 0) return kTop;
  if (std::strcmp(name, "IP Status") == 0) return kStatus;
  if (std::strcmp(name, "IP Hostname") == 0) return kHostname;
  g_error = 2003;
  return 0;
}

__attribute__((visibility("default"))) OVwObjectIdList* OVwDbListObjectsByFieldValue(OVwFieldId field,
                                                                                     const OVwFieldValue* value) {
  if (g_failList || field != kAddress || (value && value->kind != OVW_VALUE_TEXT)) {
    g_error = 2002;
    return nullptr;
  }
  auto* list = static_cast<OVwObjectIdList*>(std::calloc(1, sizeof(OVwObjectIdList)));
  list->ids = static_cast<OVwObjectId*>(std::calloc(g_objects.size() + 1, sizeof(OVwObjectId)));
  for (const auto& o : g_objects)
    if (!value || o.address == value->u.text) list->ids[list->count++] = o.id;
  return list;
}

__attribute__((visibility("default"))) OVwFieldValue* OVwDbGetFieldValue(OVwObjectId object, OVwFieldId field) {
  for (const auto& o : g_objects) {
    if (o.id != object) continue;
    auto* v = static_cast<OVwFieldValue*>(std::calloc(1, sizeof(OVwFieldValue)));
    if (field == kTop) {
      v->kind = OVW_VALUE_OBJECT;
      v->u.object = o.top;
    } else if (field == kAddress || field == kHostname) {
      v->kind = OVW_VALUE_TEXT;
      v->u.text = Copy(field == kAddress ? o.address : o.hostname);
    } else {
      v->kind = OVW_VALUE_INTEGER;
      v->u.integer = o.status;
    }
    return v;
  }
  g_error = 2004;
  return nullptr;
}

__attribute__((visibility("default"))) void OVwDbFreeObjectIdList(OVwObjectIdList* list) {
  if (!list) return;
  std::free(list->ids);
  std::free(list);
}

__attribute__((visibility("default"))) void OVwDbFreeFieldValue(OVwFieldValue* value) {
  if (value && value->kind == OVW_VALUE_TEXT) std::free(value->u.text);
  std::free(value);
}

}  // extern "C"
