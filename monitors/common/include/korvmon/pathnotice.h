// A watched path a monitor cannot read (missing, its folder gone, no right)
// is named where a person looks: the monitor's public log and the service's
// Message.log, once each time what is wrong with it changes, never at every
// look and never only in a debug log.
#pragma once

#include <string>
#include <vector>

#include "korvmon/frame.h"
#include "korvstats/korvlogfile.h"

namespace korv::mon {

// Why a watched path cannot be read, in words ("" when it can). err is the
// errno of the failed open; a missing file whose folder is missing too is
// "フォルダがありません" (the folder is what went).
std::string FileFault(const std::string& path, int err);
std::string FolderFault(const std::string& folder, int err);

// One line of a monitor in Message.log: "<number-class> <monitor>: <rest>"
// ("434-W メッセージ監視: [g] ..."), so that the journal takes its class
// and a reader sees whose it is.
void PutServiceMessage(const std::string& monitor, const std::string& publicLine);

// The text of id filled (as PutMessageLog writes it) in the public log and
// in Message.log.
void PutMessageLogAndService(::CKorvLogFile& log, const std::string& monitor, const StringTable& table, int id,
                             const std::vector<std::string>& inserts);

// What was last said of one path: true when why is a fault other than the
// one last said, so that the caller says it now; an empty why (readable
// again) forgets it.
class PathNotice {
 public:
  bool Changed(const std::string& why);
  const std::string& Said() const { return said_; }

 private:
  std::string said_;
};

}  // namespace korv::mon
