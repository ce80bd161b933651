// VoIP gateways (Setting\IPPhone\SipUA\ServerInfo<n>, or the two legacy
// gateways as values of SipUA) and CT boxes (Setting\IPPhone\CTBOX\<box ID>,
// one per box the CT-box library reports).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "envdata/ctboxsource.h"
#include "korvdat.h"

struct TKorvVgw {
  std::string ServerAddr;
  uint16_t ServerPort = 5060;
  std::string PrefixNumber;
  bool UseBindAddr = false;
  std::string BindAddr;
  std::string DisplayName = "Korvane";
  std::string UserName;
  std::string Password;  // in clear; enciphered in ServerInfo<n>
  bool ExeRegist = true;

  // Resets this entry and second, then reads the legacy single values of
  // SipUA (first gateway here, second into second); errors end it silently.
  void LoadLegacySipUA(TKorvVgw& second);
};

struct TKorvCtb {
  uint16_t Type = 0;
  std::string IPAddress;
  uint16_t LineNum = 1;
};

class TKorvVgwArrayImpl;
class TKorvCtbArrayImpl;

class TKorvVgwArray {
 public:
  TKorvVgwArray();
  ~TKorvVgwArray();
  int GetCount() const;
  // std::out_of_range for an index at or past the count.
  TKorvVgw& At(int index);
  void Insert(int index, const TKorvVgw& entry);
  void Delete(int index);
  // The legacy gateways when there are any, else ServerInfo1, 2, ... up to
  // the first missing one. Registry problems end the reading silently.
  void Load();
  // All or nothing: legacy values and every SipUA subkey removed, the
  // gateways written as ServerInfo<n> (password enciphered). Raises
  // TKorvException "VoIPゲートウェイ設定の書き込みに失敗しました\n詳細: ...".
  void Save();

 private:
  std::unique_ptr<TKorvVgwArrayImpl> impl_;
};

// The CT-box library could not list its boxes: "メモリ不足が発生しました" or
// "予期せぬエラーが発生しました" (no board manager running, for one).
class ECtBoxListing : public TKorvException {
 public:
  using TKorvException::TKorvException;
};

class TKorvCtbArray {
 public:
  // The boxes come from the given library (none: no box is listed).
  explicit TKorvCtbArray(TKorvCtBoxSource* boxes = nullptr);
  ~TKorvCtbArray();
  int GetCount() const;
  TKorvCtb& At(int index);
  // Grows with default entries or shrinks to the count (a box listing that
  // holds more boxes than were loaded gets entries for all of them).
  void SetCount(int count);
  // One entry per box the CT-box library lists, from its CTBOX subkey
  // (made when missing). Raises ECtBoxListing when the library fails (the
  // array stays empty).
  void Load();
  // All or nothing: the CTBOX subkeys rewritten for the boxes the library
  // lists. Raises ECtBoxListing as Load (nothing written), or "CTBOX設定の書き込みに失敗しました\n詳細: ...".
  void Save();

 private:
  TKorvCtBoxSource* boxes_;
  std::unique_ptr<TKorvCtbArrayImpl> impl_;
};
