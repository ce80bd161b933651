// Transfer box files: names, the envelope block, the per-file mutex, the
// mail-monitor copies with their marker block, durable copies and renames,
// and the MW record file in which both programs keep per-mail counters.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "mailxfer/runtime.h"
#include "mailxfer/settings.h"

namespace korv::mxfer {

inline constexpr std::string_view kMtaStart = "---------- MTA START ----------";
inline constexpr std::string_view kMtaEnd = "---------- MTA END ----------";
inline constexpr std::string_view kMtaErrorStart = "---------- MTA ERROR START ----------";
inline constexpr std::string_view kMtaErrorEnd = "---------- MTA ERROR END ----------";
inline constexpr std::string_view kAddrBlockOpen = "!!<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->!!";
inline constexpr std::string_view kAddrBlockClose = "##<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->##";
inline constexpr std::string_view kMailAddrKey = "MAIL_ADDR";
inline constexpr std::string_view kFromDomain = "FROM DOMAIN=";
inline constexpr std::string_view kFromIpAddr = "FROM IPADDR=";
inline constexpr std::string_view kMsgIdKey = "MSGID=";
inline constexpr std::string_view kDateKey = "DATE=";
inline constexpr std::string_view kMailFrom = "MAIL FROM:";
inline constexpr std::string_view kRcptTo = "RCPT TO:";
inline constexpr const char* kMwRecordMutex = "Korvane_SmtpSvrClt_Mutex_MwRecord_Access";

// True when a line of message data begins (any case) with a text the
// transfer reads in its files (envelope keywords and marker lines): such a
// line is stored with one more transparency dot.
bool IsTransferKeywordLine(std::string_view line);
// True when the line begins (any case) with one of the four marker lines
// that may follow a message in a file (error block, address block).
bool IsTrailerMarkerLine(std::string_view line);

// "<pid>_<tid>_<yyyymmdd>_<hhmmss><msec>_0.eml" free in the folder (the
// ".eml" and its temporary ".tmp" form); at most five tries.
bool MakeMailFileName(const std::string& folder, std::string& path, std::string& name);
// The first four fields of previous with n as the fifth, ".eml".
void MakePartialFileName(const std::string& folder, std::string& path, std::string& name,
                         const std::string& previous, int n);
// "MSGID=p<port>t<tid>d<yyyymmdd><hhmmss><msec>n<n>\n" from the file's name.
std::string MakeMsgIdLine(const std::string& path, int port);
// "<name of the folder holding the file>_<file name without extension>";
// false when the path has fewer than two folder levels.
bool MailMutexName(const std::string& path, std::string& name);
// The address of a MAIL FROM or RCPT TO line (empty: none).
std::string ExtractMailAddress(std::string_view line);

// The file name without folder and without its last extension.
std::string BaseName(const std::string& path);
std::string FileName(const std::string& path);
std::string FolderOf(const std::string& path);
// Splits a name at '_' into its fields.
std::vector<std::string> NameFields(std::string_view base);

// Durable file steps: the data reaches the disk before anyone is told.
bool SyncFile(int fd);
bool SyncFolder(const std::string& folder);
// Renames and syncs the folder(s) involved.
bool DurableRename(const std::string& from, const std::string& to);
// Copies source to target through "<target without last extension>.tmp",
// synced, then renamed. Nothing when the source is missing; logged and
// nothing when the target exists.
void CopyThenRename(const std::string& source, const std::string& target, const char* tag, const LogTarget* log);
// Copies lines of source up to (not including) the first line that begins
// with a trailer marker, through "<target>.tmp" renamed to target; the whole
// file when either cannot be opened as text. Logged with the tag.
bool CopyUpToMarkers(const std::string& source, const std::string& target, const char* tag, const LogTarget* log);
// Writes data to path through "<path>.tmp", synced and renamed.
bool WriteFileDurable(const std::string& path, std::string_view data);

// ---- MW record --------------------------------------------------------------

// The section of a mail: the first five fields of the base name, or fields
// five to nine of an ML_ copy's name.
std::string MwRecordKey(const std::string& path);
bool MwRecordWriteString(const std::string& path, const std::string& key, const std::string& value,
                         const MailTransferContext& ctx);
bool MwRecordWriteInt(const std::string& path, const std::string& key, int value, const MailTransferContext& ctx);
std::string MwRecordReadString(const std::string& path, const std::string& key, const std::string& def,
                               size_t size, const MailTransferContext& ctx);
int MwRecordReadInt(const std::string& path, const std::string& key, int def, const MailTransferContext& ctx);

// Sender-side counters of a mail's section (nothing without CopyNwTotalCnt).
void MwRecordCountReturn(const std::string& path, const MailTransferContext& ctx, const LogTarget* log);
void MwRecordBeginSending(const std::string& path, const MailTransferContext& ctx, const LogTarget* log);
void MwRecordEndSending(const std::string& path, const MailTransferContext& ctx, const LogTarget* log);
// False when the address (any case) was already recorded as sent.
bool MwRecordAddSentAddr(const std::string& path, const std::string& address, const MailTransferContext& ctx,
                         const LogTarget* log);
void MwRecordDelete(const std::string& path, const MailTransferContext& ctx, const LogTarget* log);

}  // namespace korv::mxfer
