// The fax, messenger, command, lamp and power-source part of the
// notification block that the file and message monitors store in each
// group section, with its keys in the order the section holds them.
#pragma once

#include <string>
#include <vector>

#include "KvNotify.h"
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
  // The keys a test added to the block's table, after the block's own.
  TKorvNotifyAddedKeys NotifyAdded;
};

// The block's keys in the order the section holds them: the fax keys, the
// messenger, command and patrol lamp keys as the notification block's table
// spells them (KvNotify.h), the power source keys.
inline const std::vector<KorvGroupKey<TKorvMediaNotifyBlock>>& KorvMediaNotifyKeys() {
  using B = TKorvMediaNotifyBlock;
  static const std::vector<KorvGroupKey<B>> keys = KorvJoinKeys<B>({
      {
          {"UseFax", &B::UseFax},
          {"FaxNo", &B::FaxNo},
      },
      KorvMessengerKeys<B>(),
      KorvCommandUseKeys<B>(),
      KorvLampUseKeys<B>(),
      KorvLampKeys<B>(),
      KorvLampLineKeys<B>(),
      KorvLampKindKeys<B>(),
      {
          {"UsePwSource", &B::UsePwSource},
          {"PwSourceDevice", &B::PwSourceDevice},
          {"PwSourceAction", &B::PwSourceAction},
          {"PwSourceInterval", &B::PwSourceInterval},
          {"PwSourceComNo", &B::PwSourceComNo},
          {"PwSourceChannelNo", &B::PwSourceChannelNo},
          {"PwSourceRemote", &B::PwSourceRemote},
          {"PwSourceAddr", &B::PwSourceAddr},
          {"PwSourceType", &B::PwSourceType},
          // Kept enciphered (TKorvCrypt), as the services read it.
          {{.Key = "PwSourcePass", .Kind = TKorvKeyKind::Text, .Secret = true}, &B::PwSourcePass},
      },
  });
  return keys;
}

// The block's keys read from, written to or copied between sections, in their order.
inline void KorvReadMediaNotify(TKorvMemIniFile& ini, const std::string& section, TKorvMediaNotifyBlock& b) {
  KorvReadGroupKeys(ini, section, b, KorvMediaNotifyKeys());
  TKorvIniKeyReader in(ini, section);
  b.NotifyAdded.Read(in);
}
inline void KorvWriteMediaNotify(TKorvMemIniFile& ini, const std::string& section, const TKorvMediaNotifyBlock& b) {
  KorvWriteGroupKeys(ini, section, b, KorvMediaNotifyKeys());
  TKorvIniKeyWriter out(ini, section);
  b.NotifyAdded.Write(out);
}
inline void KorvCopyMediaNotify(TKorvMediaNotifyBlock& to, const TKorvMediaNotifyBlock& from) {
  KorvCopyGroupKeys(to, from, KorvMediaNotifyKeys());
  to.NotifyAdded.Assign(from.NotifyAdded);
}
