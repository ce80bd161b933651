// The hold file of the message monitor, rewritten whole under its lock.
#include "msgmonhold.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kormsgmon.h"
#include "korvdat.h"
#include "korvstore.h"

namespace {

constexpr const char* kFileSection = "Restrict_File";
constexpr const char* kEventSection = "Restrict_Event";

std::string HoldFile() { return TKorvRegDat::GetInstallDir() + "/service/restmsgm.dat"; }

// A key the hold file can hold as it stands: no line break, no "=", and
// nothing a reader would take for a section or a comment.
bool IsIniKey(const std::string& key) {
  if (key.empty() || key.front() == '[' || key.front() == ';') return false;
  for (unsigned char c : key)
    if (c == '\r' || c == '\n' || c == '=' || c == '\0') return false;
  return key.find_first_not_of(' ') != std::string::npos && key.front() != ' ' && key.back() != ' ';
}

bool IsHeldValue(TKorvMemIniFile& ini, const char* section, const std::string& key) {
  int v = 0;
  return KorvTryStrToInt(ini.ReadString(section, key, ""), v) && v == 1;
}

// The keys of the section spelt like key without regard to case.
std::vector<std::string> SameKeys(TKorvMemIniFile& ini, const char* section, const std::string& key) {
  std::vector<std::string> keys, out;
  ini.ReadSection(section, keys);
  for (const std::string& k : keys)
    if (::strcasecmp(k.c_str(), key.c_str()) == 0) out.push_back(k);
  return out;
}

// Sets (hold) or removes (release) the keys in one replacement of the file.
// Each change of the hold file is one turn: two changes at once both land.
constexpr TKorvRecordKind kMsgHoldRecord{93, "MsgMonHold", "メッセージ監視の保留", "", ""};

bool Change(const char* section, const std::vector<std::string>& keys, bool hold, bool all) {
  try {
    TKorvStoreTurn turn(kMsgHoldRecord);
    for (const std::string& k : keys)
      if (!IsIniKey(k)) return false;
    TKorvMemIniFile ini(HoldFile());
    ini.BeginUpdate();
    if (all && !hold) {
      ini.EraseSection(section);
    } else {
      for (const std::string& k : keys) {
        for (const std::string& same : SameKeys(ini, section, k)) ini.DeleteKey(section, same);
        if (hold) ini.WriteInteger(section, k, 1);
      }
    }
    ini.UpdateFile();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> WatchedFiles() {
  const std::string folder = TKorvRegDat::GetServiceDataDir() + "/MsgMon";
  TKorvMsgMonGrpList groups(folder);
  groups.LoadGroups();
  std::vector<std::string> out;
  for (const auto& item : groups) {
    if (item->MonType != 0) continue;
    TKorvMsgMonGrp g(folder);
    g.Load(item->Section);
    for (const auto& f : g.Files) {
      if (f->FileName.empty()) continue;
      bool seen = false;
      for (const std::string& s : out) seen = seen || s == f->FileName;
      if (!seen) out.push_back(f->FileName);
    }
  }
  return out;
}

std::string EventKey(const KorHoldEventInfo& e) {
  const std::string log = e.LogGiven ? std::string(e.LogName, strnlen(e.LogName, sizeof e.LogName)) : "*";
  const std::string src =
      e.SourceGiven ? std::string(e.SourceName, strnlen(e.SourceName, sizeof e.SourceName)) : "*";
  const std::string type = e.TypeGiven ? std::to_string(e.EventType) : "*";
  return log + "-" + src + "-" + type;
}

// A record needs its texts terminated inside their fields.
bool IsSound(const KorHoldEventInfo& e) {
  return strnlen(e.LogName, sizeof e.LogName) < sizeof e.LogName &&
         strnlen(e.SourceName, sizeof e.SourceName) < sizeof e.SourceName;
}

std::vector<std::string> EventKeys(const KorHoldEventInfo* list, bool& sound) {
  std::vector<std::string> keys;
  sound = true;
  for (const KorHoldEventInfo* e = list; e; e = e->Next) {
    if (!IsSound(*e)) sound = false;
    keys.push_back(EventKey(*e));
  }
  return keys;
}

// "log-source-type": the log before the first "-", the type after the last,
// the source (which may hold "-") between them.
bool ParseEventKey(const std::string& key, KorHoldEventInfo& e) {
  const size_t a = key.find('-');
  const size_t b = key.rfind('-');
  if (a == std::string::npos || b == a) return false;
  const std::string log = key.substr(0, a), src = key.substr(a + 1, b - a - 1), type = key.substr(b + 1);
  std::memset(&e, 0, sizeof e);
  if (log != "*") {
    if (log.size() >= sizeof e.LogName) return false;
    e.LogGiven = 1;
    std::memcpy(e.LogName, log.data(), log.size());
  }
  if (src != "*") {
    if (src.size() >= sizeof e.SourceName) return false;
    e.SourceGiven = 1;
    std::memcpy(e.SourceName, src.data(), src.size());
  }
  if (type != "*") {
    int t = 0;
    if (!KorvTryStrToInt(type, t) || t < 0 || t > 0xFFFF) return false;
    e.TypeGiven = 1;
    e.EventType = static_cast<uint16_t>(t);
  }
  return true;
}

}  // namespace

extern "C" {

KorMsgMonFile* KorGetAllMsgMonFile(void) {
  try {
    KorMsgMonFile* head = nullptr;
    KorMsgMonFile** tail = &head;
    for (const std::string& name : WatchedFiles()) {
      if (name.size() >= KOR_MSGMON_PATH_MAX) continue;
      auto* node = static_cast<KorMsgMonFile*>(std::calloc(1, sizeof(KorMsgMonFile)));
      if (!node) break;
      std::memcpy(node->FileName, name.data(), name.size());
      *tail = node;
      tail = &node->Next;
    }
    return head;
  } catch (const std::exception&) {
    return nullptr;
  }
}

int isKORMsgmonFileHold(const KorMsgMonFile* file) {
  if (!file) return 0;
  try {
    TKorvMemIniFile ini(HoldFile());
    const std::string name(file->FileName, strnlen(file->FileName, sizeof file->FileName));
    for (const std::string& k : SameKeys(ini, kFileSection, name))
      if (IsHeldValue(ini, kFileSection, k)) return 1;
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

void FreeAllMsgMonFile(KorMsgMonFile* list) {
  while (list) {
    KorMsgMonFile* next = list->Next;
    std::free(list);
    list = next;
  }
}

int KORMsgmonFileHold(const char* names, int all) {
  try {
    const std::vector<std::string> keys = (!names && all) ? WatchedFiles() : KorvSplitCommaText(names ? names : "");
    if (keys.empty()) return 0;
    return Change(kFileSection, keys, true, false) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int KORMsgmonFileRelease(const char* names, int all) {
  try {
    if (!names && all) return Change(kFileSection, {}, false, true) ? 1 : 0;
    const std::vector<std::string> keys = KorvSplitCommaText(names ? names : "");
    if (keys.empty()) return 0;
    return Change(kFileSection, keys, false, false) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

KorHoldEventInfo* LoadAllMonHoldEventInfo(void) {
  try {
    TKorvMemIniFile ini(HoldFile());
    std::vector<std::string> keys;
    ini.ReadSection(kEventSection, keys);
    KorHoldEventInfo* head = nullptr;
    KorHoldEventInfo** tail = &head;
    for (const std::string& k : keys) {
      KorHoldEventInfo rec;
      if (!IsHeldValue(ini, kEventSection, k) || !ParseEventKey(k, rec)) continue;
      auto* node = static_cast<KorHoldEventInfo*>(std::calloc(1, sizeof(KorHoldEventInfo)));
      if (!node) break;
      *node = rec;
      *tail = node;
      tail = &node->Next;
    }
    return head;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void FreeHoldEventInfo(KorHoldEventInfo* info) { std::free(info); }

void FreeAllMonHoldEventInfo(KorHoldEventInfo* list) {
  while (list) {
    KorHoldEventInfo* next = list->Next;
    std::free(list);
    list = next;
  }
}

int KorEventMonHold(const KorHoldEventInfo* list, int) {
  bool sound = true;
  const std::vector<std::string> keys = EventKeys(list, sound);
  if (!sound || keys.empty()) return 0;
  return Change(kEventSection, keys, true, false) ? 1 : 0;
}

int KorEventMonRelease(const KorHoldEventInfo* list, int all) {
  if (!list && all) return Change(kEventSection, {}, false, true) ? 1 : 0;
  bool sound = true;
  const std::vector<std::string> keys = EventKeys(list, sound);
  if (!sound || keys.empty()) return 0;
  return Change(kEventSection, keys, false, false) ? 1 : 0;
}

}  // extern "C"
