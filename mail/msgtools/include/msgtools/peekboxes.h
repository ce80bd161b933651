// The mail boxes of the message view: the box tree of Mail\MailView, the
// message records of each box folder and the header scan that fills them.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korv::msgpeek {

struct PeekMessage {
  std::string fileName;
  std::string date;       // YYYY/MM/DD hh:mm:ss from the name
  std::string subject;    // UTF-8, as a mail reader shows it (encoded words decoded)
  std::string sender;
  std::string recipient;
  bool readable = false;
};

struct PeekBox {
  std::string keyName;
  std::string displayName;
  std::string folderName;  // as stored (backslashes)
  bool shown = false;
  bool read = false;  // FolderName and ShowWindow were read
  std::vector<std::unique_ptr<PeekBox>> subBoxes;
  std::vector<PeekMessage> messages;
};

struct PeekOptions {
  bool showAllFiles = false;  // -a
  bool askRoot = false;       // -p
};
PeekOptions ParseOptions(const std::vector<std::string>& args);

struct PeekRoot {
  std::string root;  // mapped folder; empty when unavailable
  std::vector<std::unique_ptr<PeekBox>> boxes;
  bool showAllFiles = false;
  std::string error;  // the message to show, empty when none
};

// Reads the root folder (unless given) and the tree of Mail\MailView.
void LoadBoxTree(PeekRoot& root, const std::optional<std::string>& givenRoot);
// Reads FolderName/ShowWindow and scans the folder, then the sub-boxes.
bool LoadBox(PeekBox& box, const std::string& root, bool showAll);
void RescanBox(PeekBox& box, const std::string& root, bool showAll);
void ClearBoxMessages(PeekBox& box, bool recursive);
// The box folder on disk.
std::string BoxPath(const std::string& root, const PeekBox& box);

// Fills a record from a file of the folder; false when the name has no
// underscore or the file cannot be read.
bool ParseMessageFile(PeekMessage& msg, const std::string& fileName, const std::string& folder);
bool ParseMessageFile(PeekMessage& msg, const std::string& fileName, const std::string& folder, int seekLines);
// The header scan over at most seekLines lines of text.
void ScanHeader(PeekMessage& msg, const std::string& text, int seekLines);
int ReadSeekLineCount();
std::string GetOwnAddress();

}  // namespace korv::msgpeek
