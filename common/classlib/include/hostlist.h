// Host list and segment files of the network monitor (folder lib/NetMon):
// hosts_o.dat (from the node manager) and hosts_p.dat (imported) hold one
// host a line as comma text; Segment.dat names the segment of each host's
// segment key. Nothing here writes Segment.dat. Failures: TKorvException.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "NetMonDat.h"
#include "korvdat.h"

inline constexpr std::string_view kSegmentReadErrorPrefix = "セグメント情報の読み込みに失敗しました。詳細:";

class TKorvSegment {
 public:
  TKorvSegment() = default;
  virtual ~TKorvSegment() = default;
  // Text k from field k for each field present (k 1 to 5).
  void SetCommaText(std::string_view text);
  // Text 1: key; 2: name; 3: name shown instead when not empty; 4, 5 carried.
  std::array<std::string, 5> Texts;
};

class TKorvSegmentList : public TKorvList<TKorvSegment> {
 public:
  // Bound to <installation>/lib/NetMon/Segment.dat; not read yet.
  TKorvSegmentList();
  // The file's segments in place of the list's; a missing file leaves it empty.
  void Load();
  // The segment at index, null past the last one.
  TKorvSegment* GetItem(int index) const;
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
};

// The hosts of the file in place of the list's items (a missing file leaves
// it empty); segment names filled unless skipSegments.
void LoadHostListFile(TKorvNMonItemList& list, const std::string& path, bool skipSegments);
// Each item's segment name from the segment file (read on every call): the
// first segment whose key equals the item's, letter case ignored.
void AssignSegmentNames(TKorvNMonItemList& list);
// Fetches a host list (hostlistlib, fetchMode 0 node manager, 1 the file
// named by source) through a temporary file of lib/NetMon into target and
// into the list. A fetch that finds nothing empties the list and keeps target.
void SaveNetMonListViaTemp(TKorvNMonItemList& list, const std::string& source, const std::string& target,
                           int fetchMode, void* owner);
