// The small registry object of the desktop tools: one key of
// HKEY_LOCAL_MACHINE at a time (full key paths), values read and written
// through its Registry accessor.
#pragma once

#include <memory>
#include <string_view>

#include "korvdat.h"

std::unique_ptr<TKorvRegistry> RegKeyObjCreate();
// Closes a key still open, then opens (creating only when allowed); a key
// that cannot be opened raises TKorvException "レジストリキー%sが開けません".
void RegKeyObjOpen(TKorvRegistry& obj, std::string_view keyPath, bool canCreate);
void RegKeyObjClose(TKorvRegistry& obj);
void RegKeyObjDestroy(std::unique_ptr<TKorvRegistry>& obj);
