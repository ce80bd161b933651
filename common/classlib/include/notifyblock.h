// The fax, messenger, command, lamp and power-source part of the
// notification block that the file and message monitors store in each
// group section, with its keys in the order the section holds them.
#pragma once

#include <string>

#include "mongrpops.h"

struct TKorvMediaNotifyBlock {
  bool UseFax = false;
  std::string FaxNo;
  bool UseMessenger = false;
  std::string MessengerTo;
  bool UseCommand = false;
  int ExeMethod = 0;
  bool UsePLamp = false;
  int PLampOn = 1;
  bool PLampAutoOff = false;
  int PLampInterval = 60;
  std::string RelayNo = "0";
  int PLampComNo = 0, PLampChannelNo = 0, PLampRelayCorp = 0;
  bool PLampRemote = false;
  std::string PLampAddr;
  int PLampType = 0;
  std::string PLampPass;
  bool UsePwSource = false;
  int PwSourceDevice = 1, PwSourceAction = 0, PwSourceInterval = 10, PwSourceComNo = 0, PwSourceChannelNo = 0;
  bool PwSourceRemote = false;
  std::string PwSourceAddr;
  int PwSourceType = 0;
  std::string PwSourcePass;
};

inline const KorvGroupKey<TKorvMediaNotifyBlock> kKorvMediaNotifyKeys[] = {
    {"UseFax", &TKorvMediaNotifyBlock::UseFax},
    {"FaxNo", &TKorvMediaNotifyBlock::FaxNo},
    {"UseMessenger", &TKorvMediaNotifyBlock::UseMessenger},
    {"MessengerTo", &TKorvMediaNotifyBlock::MessengerTo},
    {"UseCommand", &TKorvMediaNotifyBlock::UseCommand},
    {"ExeMethod", &TKorvMediaNotifyBlock::ExeMethod},
    {"UsePLamp", &TKorvMediaNotifyBlock::UsePLamp},
    {"PLampOn", &TKorvMediaNotifyBlock::PLampOn},
    {"PLampAutoOff", &TKorvMediaNotifyBlock::PLampAutoOff},
    {"PLampInterval", &TKorvMediaNotifyBlock::PLampInterval},
    {"RelayNo", &TKorvMediaNotifyBlock::RelayNo},
    {"PLampComNo", &TKorvMediaNotifyBlock::PLampComNo},
    {"PLampChannelNo", &TKorvMediaNotifyBlock::PLampChannelNo},
    {"PLampRelayCorp", &TKorvMediaNotifyBlock::PLampRelayCorp},
    {"PLampRemote", &TKorvMediaNotifyBlock::PLampRemote},
    {"PLampAddr", &TKorvMediaNotifyBlock::PLampAddr},
    {"PLampType", &TKorvMediaNotifyBlock::PLampType},
    // Kept enciphered (TKorvCrypt), as the services read them.
    {{.Key = "PLampPass", .Kind = TKorvKeyKind::Text, .Secret = true}, &TKorvMediaNotifyBlock::PLampPass},
    {"UsePwSource", &TKorvMediaNotifyBlock::UsePwSource},
    {"PwSourceDevice", &TKorvMediaNotifyBlock::PwSourceDevice},
    {"PwSourceAction", &TKorvMediaNotifyBlock::PwSourceAction},
    {"PwSourceInterval", &TKorvMediaNotifyBlock::PwSourceInterval},
    {"PwSourceComNo", &TKorvMediaNotifyBlock::PwSourceComNo},
    {"PwSourceChannelNo", &TKorvMediaNotifyBlock::PwSourceChannelNo},
    {"PwSourceRemote", &TKorvMediaNotifyBlock::PwSourceRemote},
    {"PwSourceAddr", &TKorvMediaNotifyBlock::PwSourceAddr},
    {"PwSourceType", &TKorvMediaNotifyBlock::PwSourceType},
    {{.Key = "PwSourcePass", .Kind = TKorvKeyKind::Text, .Secret = true}, &TKorvMediaNotifyBlock::PwSourcePass},
};

// The block's keys read from, written to or copied between sections, in their order.
inline void KorvReadMediaNotify(TKorvMemIniFile& ini, const std::string& section, TKorvMediaNotifyBlock& b) {
  KorvReadGroupKeys(ini, section, b, kKorvMediaNotifyKeys);
}
inline void KorvWriteMediaNotify(TKorvMemIniFile& ini, const std::string& section, const TKorvMediaNotifyBlock& b) {
  KorvWriteGroupKeys(ini, section, b, kKorvMediaNotifyKeys);
}
inline void KorvCopyMediaNotify(TKorvMediaNotifyBlock& to, const TKorvMediaNotifyBlock& from) {
  KorvCopyGroupKeys(to, from, kKorvMediaNotifyKeys);
}
