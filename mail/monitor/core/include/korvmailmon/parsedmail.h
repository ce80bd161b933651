// The parsed received mail: how every part of the mail monitor looks at one
// received mail after the mail conversion library has turned it into
// readable text (header fields decoded, text parts unpacked; stored as
// CP932 while CP932 holds the text, else as UTF-8 after a byte-order mark).
// Load splits that text into header fields, body lines and the first
// plain-text part, recognises delivery reports and read-confirmation
// requests, and tests the mail-check password line.
//
// Texts here are UTF-8: each line of a CP932 file is converted once when
// it is read. Lines end at LF, with or without CR.
//
// Bounds: a file longer than kMaxMailFileBytes is not read (result 1); the
// content type is examined for its boundary within 2,047 bytes; the text
// body is only the first text/plain part at the top level, so nesting never
// makes the readers recurse.
//
// Used by the notify thread and the filters (library korvmailmonfilter),
// the trash-box handling of the scan, and the forward/relay action
// (CreateForwardMail).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korv::mailmon {

inline constexpr size_t kMaxMailFileBytes = 64u * 1024u * 1024u;
inline constexpr size_t kMaxContentTypeBytes = 2047;

inline constexpr std::string_view kMtaStartLine = "---------- MTA START ----------";
inline constexpr std::string_view kMtaEndLine = "---------- MTA END ----------";
inline constexpr std::string_view kInfoStartLine = "---------------- Original Mail Information ----------------";
inline constexpr std::string_view kInfoEndLine = "-----------------------------------------------------------";

// What CreateForwardMail writes.
struct ForwardMailOptions {
  std::string targetPath;                 // created or replaced
  const std::vector<std::string>* addresses = nullptr;  // forward addresses, or none
  bool informationBlock = false;          // received From/Reply-To/To/Cc at the top of the text
  bool keepAddresses = false;             // leave To, Cc and Bcc as received
  std::string subjectPrefix;              // "" = none
  std::string fromAddress;                // "" = the received From value
  std::string replyToAddress;             // "" = the received Reply-To line stays
  int priorityMode = 1;                   // 0 none, 1 as received, other: the fixed level
  int priorityLevel = 3;                  // 1 to 5 with a fixed level
};

class CKorvMlMnMail {
 public:
  enum LoadResult { kLoadOk = 0, kLoadFailed = 1, kLoadPasswordMismatch = 2 };

  explicit CKorvMlMnMail(std::string filePath);

  // Reads FilePath. 0 read; 1 the file could not be opened or read (fields
  // as far as they got, no header analysis); 2 read, but the password (not
  // empty) was not the first non-empty body line, or the mail has no body
  // line to carry it. The matching password line is left out of Lines.
  int Load(std::string_view password);

  // Sender name and address, boundary, delivery report, priority; run by
  // Load after a result of 0 or 2.
  void AnalyzeHeader(const std::string& xPriority, const std::string& xMsPriority);

  // The list readers empty the list first; false when no list is given.
  bool GetMailHeaderArray(std::vector<std::string>* list) const;   // up to the first empty line
  bool GetMailRawBodyArray(std::vector<std::string>* list) const;  // every line behind it
  bool GetMailBodyArray(std::vector<std::string>* list) const;     // the text body
  // The same lines written one after the other without separators.
  bool GetMailBody(std::string* stream) const;
  bool GetMailHeader(std::string* stream) const;

  // "高", "やや高", "通常", "やや低", "低" for 1 to 5, else "なし".
  static std::string PriorityText(int priority);
  std::string PriorityText() const { return PriorityText(Priority); }

  // Writes the forward or relay mail file (CP932, CR LF, synced). False
  // after a failure (logged); what was written stays for the caller to delete.
  bool CreateForwardMail(const ForwardMailOptions& options) const;

  std::string FilePath;
  std::vector<std::string> Lines;  // header, the first empty line, body; MTA block left out
  std::string Subject;
  std::string From;
  std::string ReplyTo;
  std::string ContentType;
  std::string Boundary;
  std::string SenderName;
  std::string SenderAddr;
  std::string To;
  std::string Cc;
  std::string Date;
  std::string MessageId;
  std::string XMailer;
  int Priority = 0;  // 1 highest .. 5 lowest, 0 none
  bool DispositionNotificationRequested = false;
  bool DeliveryStatus = false;

 private:
  // Index of the first empty line of Lines, or Lines.size().
  size_t HeaderEnd() const;
};

// Reads the part header that starts at lines[at] (the "--boundary" line):
// the Content-type value with folded lines joined. *next gets the index
// behind the part header's empty line (lines.size() when there is none).
std::string PartContentType(const std::vector<std::string>& lines, size_t at, size_t* next);

// Text helpers of the mail monitor (ASCII case folding only).
bool StartsNoCase(std::string_view text, std::string_view prefix);
bool IsBlankChar(char c);

}  // namespace korv::mailmon
