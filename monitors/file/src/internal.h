// Pieces the file monitor's sources share.
#pragma once

#include <cstdio>
#include <string>

#include "korvfilemon/filemon.h"

namespace korv::filemon::detail {

// A detected file read line by line: opened without following a link and
// only when it is a regular file; lines of any length, without the line
// end, converted from CP932.
class HitFile {
 public:
  HitFile() = default;
  ~HitFile() { Close(); }
  HitFile(const HitFile&) = delete;
  HitFile& operator=(const HitFile&) = delete;
  // False with errno set when the file cannot be opened.
  bool Open(const std::string& path);
  // False at the end or on a read error (then Failed() and errno).
  bool ReadLine(std::string& utf8);
  bool Failed() const { return error_ != 0; }
  int Error() const { return error_; }
  void Close();

 private:
  FILE* fp_ = nullptr;
  int error_ = 0;
};

// Opens the hit file, or when it cannot be opened a copy of it in the
// temporary folder (prefix "TFM"), logging as the content filter does.
// False when neither can be read; copy holds the copy's path to delete.
bool OpenHitFile(const std::string& path, const char* op, const CKorvFMonGroup& group, HitFile& file,
                 std::string& copy);
// Deletes the copy made by OpenHitFile ("[%s] Delete Temp File. [%s]").
void DeleteHitCopy(const char* op, const CKorvFMonGroup& group, std::string& copy);

// A unique file in folder holding a copy of source, never read through a
// link. Throws helpers::CKorvFileException.
std::string CopyWithoutLink(const std::string& source, const std::string& folder, std::string_view name,
                            std::string_view ext, std::string_view prefix);

// The extension of a path's file name with its dot ("" when none).
std::string Extension(const std::string& path);
// The file name with its extension.
std::string FileName(const std::string& path);
bool IsTextFile(const std::string& path);

}  // namespace korv::filemon::detail
