// The agent message boxes as the web console sees them: one box's message
// files listed (name, Subject, To, From, file date and time) into a reply
// section, and one message copied into a reply without its attachments.
// Header values stay as they stand in the file (not decoded).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvdat.h"

class TKorvMemMsgFile;
class TKorvCGIRequest;
class TKorvLogPut;

class TKorvAgentMsg {
 public:
  virtual ~TKorvAgentMsg() = default;
  // Fills the fields from the file; a missing file leaves them as they are.
  // Raises TKorvException "メッセージファイル（<path>）の読込みに失敗しました。詳細：<cause>".
  virtual void LoadFromFile(const std::string& path);
  // Comma text: file name, Subject, To, From, Date, Time.
  virtual std::string GetEntryText() const;

  std::string Path;
  std::string Subject = "不明";
  std::string To;
  std::string From;
  std::string Date;
  std::string Time;
};

class TKorvMsgBox : public TKorvList<TKorvAgentMsg> {
 public:
  // Reads FolderName of the box key and every "*.txt" file of the folder.
  // Raises TKorvException.
  virtual void Load(const std::string& boxName);
  // [BoxName] with Count and Entry<i> (AddToSection order: Entry n-1 first).
  virtual void WriteEntries(TKorvMemMsgFile& reply);

  std::string FolderPath;
  std::string FolderName;
  std::string BoxName;
};

namespace korv::agentmsg {

// The boxes the web console may name: a key of its own under MsgBoxFile
// (no '\\' or '/'), never the receive folders whose unprocessed mails may
// still carry password lines.
bool IsServedBoxName(std::string_view box);

// FolderName of the box key, read through TKorvRegistry (raises
// TKorvException "レジストリキー<key>が開けません"); a box that is not
// served reads as a key that cannot be opened.
std::string ReadBoxFolderName(const std::string& boxName);
// The box folder: the box root joined with the folder name (an absolute
// folder name stands alone).
std::string BoxFolderPath(const std::string& folderName);

// A bare "*.txt" file name of a box.
bool IsMessageFileName(std::string_view name);

// Reads a plain file of the folder (no link, no climbing); nullopt with
// errno when it cannot be read.
std::optional<std::string> ReadMessageIn(const std::string& folder, std::string_view name);

// Whether the file name (without folder and extension) marks a mail of the
// POP3 receiver ("I3").
bool IsPop3MessageName(std::string_view fileName);

// The lines copied for MsgGet from a message text (CP932): all of them, or
// up to the first boundary line of a multipart message (a POP3 one: the
// second), lines as stored.
std::vector<std::string> SelectCopiedLines(std::string_view text, bool pop3);

}  // namespace korv::agentmsg

// Writes the MsgGet reply: header, "Name=<nameText>", the message's lines.
// True when saved; false after logging the cause.
bool CopyMessageToReply(const std::string& folder, const std::string& fileName, const std::string& replyPath,
                        const std::string& nameText, const TKorvCGIRequest& request, TKorvLogPut& log);
