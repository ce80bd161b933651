#include "regkeyobj.h"

std::unique_ptr<TKorvRegistry> RegKeyObjCreate() { return std::make_unique<TKorvRegistry>(); }

void RegKeyObjOpen(TKorvRegistry& obj, std::string_view keyPath, bool canCreate) {
  obj.OpenKey(keyPath, canCreate);
}

void RegKeyObjClose(TKorvRegistry& obj) { obj.CloseKey(); }

void RegKeyObjDestroy(std::unique_ptr<TKorvRegistry>& obj) {
  if (obj) obj->CloseKey();
  obj.reset();
}
