// deskwatch: the desktop agent's receiver. It takes the line daemon's
// desktop requests (the catcher wire of sendnotify) from the allowed senders
// only, with the agent password line, unpacks the cabinet into AttFiles and
// leaves the request in InBox for the console; it also serves the desktop
// command queue (deskcmdqueue): one folder per tag below ExeCmd, one command
// of a tag at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korv::deskwatch {

inline constexpr const char* kTerminateEvent = "Korvane_DesktopClient_Terminate_Deskwatch_Event";
inline constexpr const char* kRequestSubject = "_%Korvane_DESKTOPCLIENT_RequestMessage";
// Bounds of what one cabinet may unpack to.
inline constexpr size_t kMaxCabinetFiles = 256;
inline constexpr uint64_t kMaxUnpackedBytes = 256ull << 20;

// A received request, its password line already removed.
struct Request {
  std::string requestFile;   // RequestFile of [Request]
  bool hasAttachment = false;
  std::string attachmentName;  // the part's file name as sent
  std::string base64;          // the part's Base64 lines, LF joined
};

// Reads the request text; nullopt with the reason in why.
std::optional<Request> ParseRequest(std::string_view msg, std::string* why);

// The senders of ServerAddress (comma text of addresses or host names, each
// resolved to its numeric addresses); an empty text gives the loopback
// addresses. Names that do not resolve go to unresolved.
std::vector<std::string> AllowedSenders(const std::string& commaText, std::vector<std::string>* unresolved = nullptr);
bool SenderAllowed(const std::string& peer, const std::vector<std::string>& allowed);

// The folders the receiver writes to.
struct Folders {
  std::filesystem::path inbox, attFiles;
};

// Unpacks the request's cabinet into AttFiles (every name plain and new;
// the data file last) and writes msg into InBox as "*.txt" by a temporary
// name; everything synced. False with the reason; nothing is left behind.
bool StoreRequest(const Folders& f, const Request& r, const std::string& msg, std::string* why,
                  std::string* requestPath = nullptr);

// What a tag of the command queue may run: the canonical program, or "".
// Sound and Talk: only wavplayer and speechcmd of programDir; CommandExecution:
// what the agent's allow-list permits; other tags nothing.
std::string AllowedCommand(const std::string& tag, const std::string& program, const std::filesystem::path& programDir);

}  // namespace korv::deskwatch
