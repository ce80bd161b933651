// The environment settings in web-console replies and requests, over the
// environment settings data (envdata): the keys and their order as the web
// console reads and sends them.
//
// A request is overlaid on the stored settings: a key the request carries
// replaces the stored value, a list changes only when the request carries a
// section of it. Everything is checked before anything is stored; a value
// that cannot be taken refuses the whole request (TKorvException naming the
// key). Secrets go out masked, or not at all.
#pragma once

#include <string>

#include "envdata/option.h"
#include "korvdat.h"
#include "korvmsgfile.h"

namespace wcenv {

inline constexpr std::string_view kMask = "********";

// The general options (sections Common, ComDetail, Net, VMail), the lines,
// the statistics kinds, in the reply's order.
void WriteOptionToReply(TKorvOption& option, TKorvMemMsgFile& reply);
// Overlays the request on a loaded option object; raises TKorvException
// "環境設定の読み込みに失敗しました。詳細: <key>" for a value it refuses.
void ReadOptionFromRequest(TKorvOption& option, TKorvMemIniFile& request);

// The statistics kinds with record files (SysEnvSta), or the error line.
void WriteStatisFilesToReply(TKorvMemMsgFile& reply);

// Whether the kind's key holds SplitFolder not 0 (its files lie in
// sub-folders; the web console does not show it).
bool IsSplitFolderKind(const TKorvStatis& kind);
// The folder with ~KorvInstPath~ replaced by the installation folder.
std::string ExpandFolder(const std::string& folder);
// Plain files of the folder whose names begin with prefix (case ignored).
std::vector<std::string> ListRecordFiles(const std::string& folder, const std::string& prefix);

}  // namespace wcenv
