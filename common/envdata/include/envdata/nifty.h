// The dial-up mail account (Setting\NIFTY) and its installed access points
// (Setting\NIFTY\ROAD\<Name>, read only).
#pragma once

#include <cstdint>
#include <string>

#include "korvdat.h"

class TKorvRoadDat {
 public:
  explicit TKorvRoadDat(std::string name = "") : Name(std::move(name)) {}
  virtual ~TKorvRoadDat() = default;
  // Raises (the key text, or the registry error).
  void Load();

  std::string Name;
  std::string DispName;
  std::string CustomFile;
  int32_t Index = 0;
};

class TKorvNiftyDat : public TKorvList<TKorvRoadDat> {
 public:
  // Appends the access points, sorted by Index. Raises.
  void Load();
  // Never creates the key. Raises.
  void Save();

  std::string UserName;
  std::string Password;  // as stored (enciphered)
  std::string AreaCode;
  int MaxAp = 1;
  std::string RoadName;
  std::string ModemCmd;
  bool UseSendMail = false;
  bool niftyUsed = true;
};

int CompareRoadIndex(const TKorvRoadDat* a, const TKorvRoadDat* b);
