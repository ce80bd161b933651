// The environment settings as a record of the store layer.
#pragma once

#include <string>

#include "korvstore.h"

// The environment settings are one record (id ""): the environment window
// holds its lock while it is open. Its turn comes before the users' (a
// save may change the administrator's mail address).
inline constexpr TKorvRecordKind kEnvRecord{5, "Env", "環境設定", "KorvaneEnvEditMutex", "環境設定ウィンドウ"};

// The TP reading settings (registry Zoradozerez, the word file): id ""; the
// speech settings window holds its lock. Its turn is the environment's, as
// the two records share the repeat count (Setting\TpRepeatCount).
inline constexpr TKorvRecordKind kSpeechRecord{5, "Env", "テキスト音声変換", "KorvaneSpeechEditMutex",
                                               "テキスト音声変換の設定ウィンドウ"};

// The message agent settings (network.dat's agent sections, Mail\Path,
// Mail\Setting): id ""; the agent settings window holds its lock. In the
// environment's turn, as the two records share keys of network.dat.
inline constexpr TKorvRecordKind kAgentRecord{5, "Env", "エージェント設定", "KorvaneAgentEditMutex",
                                              "エージェントの設定ウィンドウ"};

// The keys of network.dat that the environment and the agent settings both
// hold: each record writes them only when it changed them since its load,
// and then claims the other's window lock too.
struct TKorvSharedNetworkKeys {
  bool UseStandby = false;
  std::string MainKorvAddr;
  bool UseParallel = false;
  std::string OwnAddr;
  std::string PortNo;
  bool operator==(const TKorvSharedNetworkKeys&) const = default;
};

// The remote command permissions (the agent's commands and protocols): id
// ""; the remote command settings window holds its lock.
inline constexpr TKorvRecordKind kRemoteCmdRecord{5, "Env", "リモートコマンドの許可", "KorvaneRemoteCmdEditMutex",
                                                  "リモートコマンドの設定ウィンドウ"};
