// Variable sets of notification texts and their conversion: those of the
// variable conversion library (varconvlib.h), under the service's names.
#pragma once
#include "varconvlib.h"

namespace korv::notify {

using korv::varconv::kVarFile;
using korv::varconv::kVarRoutine;
using korv::varconv::kVarText;
using korv::varconv::TextOrigin;
using korv::varconv::VarKind;
using korv::varconv::VarRoutine;
using NotifyVarItem = korv::varconv::VarItem;
using NotifyVarSet = korv::varconv::VarSet;

using korv::varconv::IncludedFileText;
using korv::varconv::RequestFileAllowed;
using korv::varconv::VariableFileAllowed;
using korv::varconv::VariableFileFolders;

}  // namespace korv::notify
