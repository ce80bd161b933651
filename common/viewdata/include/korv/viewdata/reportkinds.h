// The statistics report viewer's data: the record kinds of the product and of
// the motion detector (read through the environment data's record classes),
// the tree behind them and the record files of one node. Read only except
// for the copies the viewer opens.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace korv::reportview {

inline constexpr char kMotionRoot[] = "SOFTWARE\\Vantora soft\\Korvane\\Kinewatch";

struct TReptInfo {
  std::string Prefix;
  std::string DispName;
  std::string Folder;  // after path variable expansion, a local path
  int CycleType = 0;
  int Index = -1;
  bool SplitFolder = false;
  int Source = 0;  // 0 product, 1 motion detector
  bool IncPrefix = false;
  bool Visible = true;
};

struct TReptFileInfo {
  std::string Prefix;
  std::string Pattern;  // folder + "/" + glob
  std::string Name;
  int CycleType = 0;
  int ParentIndex = -1;
  int Source = 0;
};

struct ReptNode {
  std::string Text;
  int Entry = -1;  // position in ReportTree::Entries
  std::vector<ReptNode> Children;
};

struct ReportTree {
  std::vector<TReptFileInfo> Entries;
  std::vector<ReptNode> Roots;
};

struct ViewerPaths {
  std::string InstallDir;
  std::string MotionDir;
  std::string EditorProgram;
  std::string TempDir;  // empty unless it exists
};

struct ReportFile {
  std::string Name;
  std::string DateText;  // "yyyy/mm/dd hh:nn:ss", two-second steps
  std::string SizeText;  // "%6d KB"
  std::time_t Stamp = 0;
};

struct ReportListing {
  std::vector<ReportFile> Files;
  std::string Newest;
};

ViewerPaths ReadViewerPaths();
std::string ExpandPathVariables(const std::string& value, const ViewerPaths& paths);
std::string MakeFilePattern(const std::string& folder, const std::string& prefix, bool incPrefix);
// Both record roots, then CheckAndSortKinds.
std::vector<TReptInfo> ReadReportKinds(const ViewerPaths& paths);
void CheckAndSortKinds(std::vector<TReptInfo>& kinds);
ReportTree BuildReportTree(const std::vector<TReptInfo>& kinds, const ViewerPaths& paths);
bool IsKindFile(const std::string& name, const std::string& prefix);
ReportListing ListReportFiles(const std::string& pattern, const std::string& prefix);
// The folder part of a pattern, with its trailing "/".
std::string PatternFolder(const std::string& pattern);
// "X.csv" -> "X_YYYYMMDDhhmmss.csv" in local time.
std::string MakeStampedCopyName(const std::string& path, std::time_t when);
// Long paths lose leading folders ("/...\" kept once) until the rest fits 50.
std::string ShortenForDisplay(const std::string& path);

}  // namespace korv::reportview
