// The launcher definition file program/kvnlauncher.csv (CP932, CR LF, LF or
// CR lines): one node a line, up to seven comma-separated fields (caption,
// level, program, parameters, working folder, icon file, icon index); blank
// and "#" lines skipped; no quoting. Failures: TKorvException, or the
// class library's EConvertError for a level or icon index that is no number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvdat.h"

class TKorvLauncherDat {
 public:
  virtual ~TKorvLauncherDat() = default;
  void ParseLine(std::string_view line);

  std::string Caption;
  int Level = 0;
  std::string Program;  // relative to the program folder; empty: a folder
  std::string Parameters;
  std::string WorkDir;
  std::string IconFile;  // relative to the program folder
  int IconIndex = -1;    // -1: IconFile
};

// The argument vector and folder a node starts with: its program in the
// program folder, its parameters split into words; false for a folder node
// or a program that is not a plain name in the program folder.
bool LauncherStartVector(const TKorvLauncherDat& d, const std::string& programDir, std::vector<std::string>& argv,
                         std::string& workDir);

class TKorvLauncherList : public TKorvList<TKorvLauncherDat> {
 public:
  explicit TKorvLauncherList(std::string fileName) : fileName_(std::move(fileName)) {}
  // "ランチャー定義ファイルありません" when missing or unreadable.
  void LoadFile();
  void Parse();
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
  bool loaded_ = false;
  std::vector<std::string> lines_;
};
