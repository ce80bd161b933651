// The reply message file of the web-console commands, built in memory: INI
// sections with key lines, written to its file in one step. The settings
// classes add their values through the key operations; the command program
// saves the file and gives it its final name afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TKorvMutex;

// The header values of a web-console request that a reply answers.
struct TKorvRequestHeader {
  std::string Subject;
  std::string From;
  std::string Request;
  std::string Event;
  std::string Receive;
};

// The marker of a sender that is this station's web-console programs.
inline constexpr std::string_view kKorvWebInfoMarker = "KORVWEBINF";

class TKorvMemMsgFile {
 public:
  // Takes the file's lock "KorvaneMemoryMsgClassMutex<path>" (waiting
  // without limit) and holds it while the object lives; not for the
  // frame's reply (SetRenamedAfterSave), which no other process knows.
  explicit TKorvMemMsgFile(std::string path);
  ~TKorvMemMsgFile();
  TKorvMemMsgFile(const TKorvMemMsgFile&) = delete;
  TKorvMemMsgFile& operator=(const TKorvMemMsgFile&) = delete;

  // Empties the text and writes the seven header lines: Subject (the
  // request's, already made "Re: ..." by the caller), From (sender, or the
  // own-station address when sender is empty or blanks), To (the request's
  // From), the REQUEST, EVENT and RECEIVE lines, an empty line.
  void WriteHeader(const TKorvRequestHeader& request, std::string_view sender);
  // "KORVWEBINF#<Own Addr>", else "KORVWEBINF*<Own Number>", else
  // "\"<From>\"<Address>" / "<Address>" of MailServer, else "KORVWEBINF",
  // from network.dat of the service data folder (a missing file: the bare
  // marker). Raises TKorvException "自局情報の取得に失敗しました.詳細: <cause>".
  static std::string GetOwnAddress();

  // key=text; a text that begins and ends with a double quote gets one more pair.
  void WriteString(std::string_view section, std::string_view key, std::string_view text);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // The line goes directly after the section's header line (found without
  // regard to case); a missing section is added at the end with the line.
  void AddToSection(std::string_view section, std::string_view line);
  void AddLine(std::string_view line);
  // A line of a file copied into the reply: its bytes (CP932 as stored, or
  // whatever the file holds) are written unchanged, never converted.
  void AddStoredLine(std::string_view bytes);
  // Stored lines at once: bytes of whole lines, each already followed by
  // CR LF, written unchanged. They stand as one entry of Lines(), their
  // line ends inside. Nothing for an empty text.
  void AddStoredText(std::string&& bytes);
  // Writes every line with CR LF (CP932) to the path: a temporary file,
  // synced and renamed, so the reply appears whole or not at all (see
  // SetRenamedAfterSave for the frame's reply, whole once renamed). Raises
  // TKorvException "メッセージファイル(<path>)への書き込みに失敗しました。詳細：<cause>".
  void Save();

  // The web-console frame renames its reply after the command has saved it:
  // Save of a file at this path (one per process; the frame reserved the
  // name with an empty file of its own) writes that file in place and hands
  // its data to the disk before that rename, without waiting for the disk
  // (a reply is an answer the web console can ask for again).
  static void SetRenamedAfterSave(std::string path);

  const std::vector<std::string>& Lines() const { return lines_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> lines_;  // UTF-8, but the stored lines' bytes as they are
  // Per entry of lines_: converted to CP932 and given its CR LF; stored
  // (bytes unchanged) and given its CR LF; stored text that has its own.
  static constexpr unsigned char kConverted = 0, kStored = 1, kStoredText = 2;
  std::vector<unsigned char> kinds_;
  std::unique_ptr<TKorvMutex> lock_;
};
