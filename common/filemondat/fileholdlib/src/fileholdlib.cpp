// The hold file of the file monitor, replaced whole under its lock.
#include "fileholdlib.h"

#include <strings.h>

#include <string>
#include <vector>

#include "Kvfilemon.h"
#include "korvdat.h"
#include "korvstore.h"

namespace {

constexpr const char* kSection = "Restrict_File";

std::string HoldFile() { return TKorvRegDat::GetInstallDir() + "/service/restfile.dat"; }

// A key the hold file can hold as it stands: no line break, no "=", and
// nothing a reader would take for a section or a comment.
bool IsIniKey(const std::string& key) {
  if (key.empty() || key.front() == '[' || key.front() == ';') return false;
  for (unsigned char c : key)
    if (c == '\r' || c == '\n' || c == '=' || c == '\0') return false;
  return key.front() != ' ' && key.back() != ' ';
}

// The keys of the section spelt like key without regard to case, as the
// service's profile reads compare them.
std::vector<std::string> SameKeys(TKorvMemIniFile& ini, const std::string& key) {
  std::vector<std::string> keys, out;
  ini.ReadSection(kSection, keys);
  for (const std::string& k : keys)
    if (::strcasecmp(k.c_str(), key.c_str()) == 0) out.push_back(k);
  return out;
}

// Every monitored file of the service copy, as hold keys.
std::vector<std::string> AllKeys() {
  TKorvFileMonGrpList list(FileMonServiceDir());
  list.LoadFileEntries(list.DataFile);
  std::vector<std::string> keys;
  for (const auto& e : list.FileEntries) {
    if (e->FileName.empty()) continue;
    keys.push_back(FileMonHoldKey(e->FileName));
  }
  return keys;
}

std::vector<std::string> NamedKeys(const char* names) {
  std::vector<std::string> keys;
  for (const std::string& n : KorvSplitCommaText(names ? names : ""))
    if (!n.empty()) keys.push_back(FileMonHoldKey(n));
  return keys;
}

// Each change of the hold file is one turn: two changes at once both land.
constexpr TKorvRecordKind kFileHoldRecord{92, "FileMonHold", "ファイル監視の保留", "", ""};

int Change(const std::vector<std::string>& keys, bool hold, bool eraseAll) {
  try {
    TKorvStoreTurn turn(kFileHoldRecord);
    for (const std::string& k : keys)
      if (!IsIniKey(k)) return 0;
    TKorvMemIniFile ini(HoldFile());
    ini.BeginUpdate();
    if (eraseAll) ini.EraseSection(kSection);
    for (const std::string& k : keys) {
      for (const std::string& same : SameKeys(ini, k)) ini.DeleteKey(kSection, same);
      if (hold) ini.WriteInteger(kSection, k, 1);
    }
    ini.UpdateFile();
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

extern "C" {

int isKORFilemonHold(const char* name) {
  if (!name || !*name) return 0;
  try {
    const std::string key = FileMonHoldKey(name);
    TKorvMemIniFile ini(HoldFile());
    for (const std::string& k : SameKeys(ini, key)) {
      int v = 0;
      if (KorvTryStrToInt(ini.ReadString(kSection, k, ""), v) && v == 1) return 1;
    }
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int KORFilemonHold(const char* names, int32_t all) {
  try {
    const std::vector<std::string> keys = all ? AllKeys() : NamedKeys(names);
    if (keys.empty()) return all ? 1 : 0;
    return Change(keys, true, false);
  } catch (const std::exception&) {
    return 0;
  }
}

int KORFilemonRelease(const char* names, int32_t all) {
  try {
    if (all) return Change({}, false, true);
    const std::vector<std::string> keys = NamedKeys(names);
    if (keys.empty()) return 0;
    return Change(keys, false, false);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // extern "C"
