// Dial-up networking settings of a mail server entry, stored with the entry
// in network.dat, and the reading of a dial-up phonebook entry.
#pragma once

#include <string>
#include <vector>

#include "korvdat.h"

class TKorvRasInfo {
 public:
  TKorvRasInfo() = default;
  virtual ~TKorvRasInfo() = default;

  // Each key with the member as default; PhoneNumber<i> are appended to the
  // list (not emptied first); UserName and Password are deciphered.
  void ReadFromIni(TKorvMemIniFile& ini, const std::string& section);
  // Drops the section's old PhoneNumber<i> keys, writes every member
  // (UserName and Password enciphered) and PropertySaved=1.
  void WriteToIni(TKorvMemIniFile& ini, const std::string& section);
  // Phonebook, connection, user name and password set, at least one number.
  bool IsComplete() const;
  // Fills redial count and interval, disconnect time and the access points
  // from the entry of an INI-form phonebook the operator picked; a missing
  // or unreadable phonebook changes nothing but the from-phonebook flags.
  void LoadFromPhonebook(const std::string& phonebook, const std::string& entryName);

  bool DialupNetworkUsed = false;
  std::string ConnectionName;
  std::string Phonebook;
  std::vector<std::string> PhoneNumbers;
  std::string UserName;  // in clear; enciphered in the file
  std::string Password;  // in clear; enciphered in the file
  int RedialNumber = 1;
  int RepeatNumber = 0;
  int RedialInterval = 10;
  int DisConnectTime = 0;
  bool PropertySaved = false;
  bool RedialNumberFromPhonebook = false;
  bool RedialIntervalFromPhonebook = false;
  bool DisConnectTimeFromPhonebook = false;
};

// The machine's dial-up phonebook: this system keeps none, so always empty;
// the operator picks a phonebook file instead.
std::string FindRasPhonebookPath();
// True when the file exists and, read as an in-memory INI file, has a section.
bool IniFileHasSections(const std::string& path);
