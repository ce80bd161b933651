// One conversation: open it with members, post a message, upload a file
// into the message's thread, close it; and read its history with every
// thread reply and reaction, printed as JSON or text.
#pragma once
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "korvslack/client.h"
#include "korvslack/users.h"

namespace korvslack {

struct Conversation {
  std::string Target;  // channel name or ID; after a post the channel's ID
  std::string Ts;      // the posted message's timestamp

  Status Open(Client& cli, const std::vector<std::string>& userIDs);
  Status PostMessage(Client& cli, const std::string& text);
  Status FileUpload(Client& cli, const std::string& attachFile);
  void Close(Client& cli);  // answer and failure ignored
};

// The message: the file when named, else the text when not empty, else
// standard input to its end; then its variables expanded.
std::pair<std::string, Status> ResolveMessage(const korvcmd::Cancel& ctx, const std::string& fileName,
                                              const std::string& text, int fenc, const std::string& ident);

struct ThreadReply {
  std::string Type, User, Text, Ts;
};
struct Reaction {
  std::string Name;
  std::vector<std::string> Users;
  long long Count = 0;
};
struct MessageThread {
  std::string Type, User, Text, Ts;
  std::vector<ThreadReply> Replies;
  bool HasReactions = false;  // false: written as null
  std::vector<Reaction> Reactions;
};

// Replies requests in flight at most while a history page is read.
inline constexpr size_t kMaxRepliesInFlight = 8;

struct History {
  std::string Channel;
  std::vector<MessageThread> Messages;

  Status Get(Client& cli, const std::string& channelID, const std::string& latest, const std::string& oldest);
  Status JSON(std::ostream& w) const;
  // Every message, also one whose ts cannot be read: it is written without
  // its date, and log (when set) gets one line saying why.
  Status Text(std::ostream& w, const std::function<void(const std::string&)>& log = {}) const;
};

std::pair<std::vector<ThreadReply>, Status> getConversationReply(Client& cli, const std::string& channel,
                                                                 const std::string& ts,
                                                                 const std::vector<Member>& users);
// The time of a ts: digits, optionally "." and up to six digits, the whole
// text; "ts invalid syntax(nil)" for anything else, "ts out of range" for
// seconds past the clock's range.
std::pair<std::chrono::system_clock::time_point, Status> parseTs(const std::string& ts);

}  // namespace korvslack
