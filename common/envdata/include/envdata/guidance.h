// Guidance message files of the voice scripts: '#' comment lines, one '$'
// title line, then the message lines (CP932 text). The window rewrites a
// message; comments and title stay as read.
#pragma once

#include <string>
#include <vector>

#include "korvdat.h"

class TKorvGuidance {
 public:
  explicit TKorvGuidance(std::string fileName);
  virtual ~TKorvGuidance() = default;

  // Reads the file under its named mutex. Raises TKorvException
  // "ガイダンスファイルの読み込みに失敗しました。\n詳細:<cause>".
  void Load();
  // When changed: writes comments, title and message as one replacement of
  // the file under its named mutex, then clears Changed. Raises
  // TKorvException "ガイダンスファイルの書き込みに失敗しました。\n詳細:<cause>"
  // (Changed stays set).
  void Save();

  // The file's lines taken apart / put together as described above.
  void ParseLines(const std::vector<std::string>& lines);
  std::vector<std::string> BuildLines() const;

  std::string FileName;
  std::string MutexName;  // "KorvaneFileMutex<path>", '/' and '\' as '_'
  bool Changed = false;
  TKorvStrings Comments;
  std::string Title;
  TKorvStrings Message;
};

class TKorvGuidanceList : public TKorvList<TKorvGuidance> {
 public:
  // kind 1: <install>/data/SCRIPT/IpTelScript/guidance (IpTelScript2 when
  // that does not exist), language variants (.en, .zh, .ko) left out; any
  // other kind: <install>/data/SCRIPT/SCRIPT2/guidance. Every *.txt file of
  // the folder, by name. Raises TKorvException.
  void Load(int kind);
  // Saves every entry in order; the first failure ends it.
  void SaveAll();

  std::string Folder;
};

// The entry at the index, or null when the index is past the last entry.
TKorvGuidance* GetListItemOrNull(const TKorvGuidanceList& list, int index);
