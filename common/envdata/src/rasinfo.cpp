// Dial-up settings of a mail server entry.
#include "envdata/rasinfo.h"

#include "envcommon.h"
#include "korv/profile.h"
#include "korv/text.h"

using namespace envdata_detail;

void TKorvRasInfo::ReadFromIni(TKorvMemIniFile& ini, const std::string& section) {
  DialupNetworkUsed = ini.ReadBool(section, "DialupNetworkUsed", DialupNetworkUsed);
  ConnectionName = ini.ReadString(section, "ConnectionName", ConnectionName);
  Phonebook = ini.ReadString(section, "Phonebook", Phonebook);
  const int count = ini.ReadInteger(section, "PhoneCount", 0);
  for (int i = 0; i < count; ++i)
    PhoneNumbers.push_back(ini.ReadString(section, "PhoneNumber" + std::to_string(i), ""));
  UserName = DecipherSecret(ini.ReadString(section, "UserName", ""));
  Password = DecipherSecret(ini.ReadString(section, "Password", ""));
  RedialNumber = ini.ReadInteger(section, "RedialNumber", RedialNumber);
  RepeatNumber = ini.ReadInteger(section, "RepeatNumber", RepeatNumber);
  RedialInterval = ini.ReadInteger(section, "RedialInterval", RedialInterval);
  DisConnectTime = ini.ReadInteger(section, "DisConnectTime", DisConnectTime);
  PropertySaved = ini.ReadInteger(section, "PropertySaved", PropertySaved ? 1 : 0) != 0;
}

void TKorvRasInfo::WriteToIni(TKorvMemIniFile& ini, const std::string& section) {
  const int old = ini.ReadInteger(section, "PhoneCount", 0);
  for (int i = 0; i < old; ++i) ini.DeleteKey(section, "PhoneNumber" + std::to_string(i));
  ini.WriteBool(section, "DialupNetworkUsed", DialupNetworkUsed);
  ini.WriteString(section, "ConnectionName", ConnectionName);
  ini.WriteString(section, "Phonebook", Phonebook);
  ini.WriteInteger(section, "PhoneCount", static_cast<int>(PhoneNumbers.size()));
  for (size_t i = 0; i < PhoneNumbers.size(); ++i)
    ini.WriteString(section, "PhoneNumber" + std::to_string(i), PhoneNumbers[i]);
  ini.WriteString(section, "UserName", EncipherSecret(UserName));
  ini.WriteString(section, "Password", EncipherSecret(Password));
  ini.WriteInteger(section, "RedialNumber", RedialNumber);
  ini.WriteInteger(section, "RepeatNumber", RepeatNumber);
  ini.WriteInteger(section, "RedialInterval", RedialInterval);
  ini.WriteInteger(section, "DisConnectTime", DisConnectTime);
  ini.WriteInteger(section, "PropertySaved", 1);
  PropertySaved = true;
}

bool TKorvRasInfo::IsComplete() const {
  return !Phonebook.empty() && !ConnectionName.empty() && !UserName.empty() && !Password.empty() &&
         !PhoneNumbers.empty();
}

void TKorvRasInfo::LoadFromPhonebook(const std::string& phonebook, const std::string& entryName) {
  RedialNumberFromPhonebook = RedialIntervalFromPhonebook = DisConnectTimeFromPhonebook = false;
  if (!KorvFileExists(phonebook)) return;
  const korv::profile::FileLines f = korv::profile::ReadLines(phonebook);
  if (f.status != korv::profile::LoadStatus::Ok) return;
  PhoneNumbers.clear();

  bool inEntry = false;
  bool haveRules = false, haveNumber = false, haveArea = false;
  bool rules = false;
  std::string number, area;
  auto close = [&] {
    if (!number.empty())
      PhoneNumbers.push_back(rules && !area.empty() ? area + "-" + number : number);
    rules = false;
    number.clear();
    area.clear();
    haveRules = haveNumber = haveArea = false;
  };
  const std::string header = "[" + entryName + "]";
  for (const std::string& line : f.lines) {
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      if (inEntry) break;
      if (korv::text::EqualNoCase(line, header)) inEntry = true;
      continue;
    }
    if (!inEntry) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    int n = 0;
    const bool isNumber = KorvTryStrToInt(value, n);
    using korv::text::EqualNoCase;
    if (EqualNoCase(key, "RedialAttempts")) {
      RedialNumber = isNumber ? n : 0;
      RedialNumberFromPhonebook = true;
    } else if (EqualNoCase(key, "RedialSeconds")) {
      RedialInterval = isNumber ? n : 0;
      RedialIntervalFromPhonebook = true;
    } else if (EqualNoCase(key, "IdleDisconnectSeconds")) {
      DisConnectTime = isNumber ? n : 0;
      if (DisConnectTime > 0) {
        DisConnectTime /= 60;
        DisConnectTimeFromPhonebook = true;
      }
    } else if (EqualNoCase(key, "UseDialingRules") || EqualNoCase(key, "PhoneNumber") ||
               EqualNoCase(key, "AreaCode")) {
      bool& seen = EqualNoCase(key, "UseDialingRules") ? haveRules
                   : EqualNoCase(key, "PhoneNumber")   ? haveNumber
                                                       : haveArea;
      if (seen) close();  // a repeated key starts the next number's group
      seen = true;
      if (EqualNoCase(key, "UseDialingRules"))
        rules = isNumber && n != 0;
      else if (EqualNoCase(key, "PhoneNumber"))
        number = value;
      else
        area = value;
      if (haveRules && haveNumber && haveArea) close();
    }
  }
  // A group still open when the entry ends is dropped.
}

std::string FindRasPhonebookPath() { return {}; }

bool IniFileHasSections(const std::string& path) {
  if (!KorvFileExists(path)) return false;
  try {
    TKorvMemIniFile ini(path);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    return !sections.empty();
  } catch (const std::exception&) {
    return false;
  }
}
