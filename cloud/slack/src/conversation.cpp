#include "korvslack/conversation.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "korvcmd/message.h"

namespace korvslack {

namespace {

// Request, then decode, then the "ok" verdict, with the texts every
// conversation method shares.
std::pair<korvcmd::Json, Status> Answer(const Result& r, const char* sendCtx, const char* decodeCtx) {
  if (r.second) return {nullptr, sendCtx ? Error::Wrap(sendCtx, *r.second) : *r.second};
  auto [j, err] = DecodeObject(r.first);
  if (err) return {nullptr, Error::Wrap(decodeCtx, *err)};
  if (Status s = Refused(j.get())) return {nullptr, s};
  return {std::move(j), std::nullopt};
}

Status ListOf(const cJSON* obj, const char* name, const cJSON*& list) {
  list = cJSON_GetObjectItemCaseSensitive(obj, name);
  if (list && cJSON_IsNull(list)) list = nullptr;
  if (list && !cJSON_IsArray(list)) return Error::Plain(std::string("cannot unmarshal member \"") + name + "\" into a list");
  return std::nullopt;
}

Status ReadReply(const cJSON* o, ThreadReply& r) {
  if (!cJSON_IsObject(o)) return Error::Plain("cannot unmarshal a message");
  for (auto [k, dst] : {std::pair{"type", &r.Type}, {"user", &r.User}, {"text", &r.Text}, {"ts", &r.Ts}})
    if (Status e = Text(o, k, *dst)) return e;
  return std::nullopt;
}

Status ReadMessage(const cJSON* o, MessageThread& m) {
  ThreadReply head;
  if (Status e = ReadReply(o, head)) return e;
  m.Type = head.Type;
  m.User = head.User;
  m.Text = head.Text;
  m.Ts = head.Ts;
  const cJSON* list = nullptr;
  if (Status e = ListOf(o, "reactions", list)) return e;
  m.HasReactions = list != nullptr;
  if (!list) return std::nullopt;
  for (const cJSON* r = list->child; r; r = r->next) {
    if (!cJSON_IsObject(r)) return Error::Plain("cannot unmarshal a reaction");
    Reaction x;
    if (Status e = Text(r, "name", x.Name)) return e;
    const cJSON* users = nullptr;
    if (Status e = ListOf(r, "users", users)) return e;
    if (users)
      for (const cJSON* u = users->child; u; u = u->next) {
        if (!cJSON_IsString(u)) return Error::Plain("cannot unmarshal a reaction's user");
        x.Users.push_back(u->valuestring);
      }
    const cJSON* c = cJSON_GetObjectItemCaseSensitive(r, "count");
    if (c && !cJSON_IsNull(c)) {
      const std::optional<long long> count = korvcmd::WholeNumber(c);
      if (!count) return Error::Plain("cannot unmarshal member \"count\" into a number");
      x.Count = *count;
    }
    m.Reactions.push_back(std::move(x));
  }
  return std::nullopt;
}

bool HasMore(const cJSON* obj) {
  bool more = false;
  Bool(obj, "has_more", more);
  return more;
}

}  // namespace

Status Conversation::Open(Client& cli, const std::vector<std::string>& userIDs) {
  std::string users;
  for (const auto& id : userIDs) users += (users.empty() ? "" : ",") + id;
  auto [j, err] = Answer(cli.PostRequest(korvcmd::SlackMethodURL("conversations.open"), {{"users", users}}),
                         "request sending", "unmarshaling");
  if (err) return err;
  const cJSON* ch = cJSON_GetObjectItemCaseSensitive(j.get(), "channel");
  std::string id;
  if (ch && cJSON_IsObject(ch))
    if (Status e = Text(ch, "id", id)) return Error::Wrap("unmarshaling", *e);
  Target = id;
  return std::nullopt;
}

Status Conversation::PostMessage(Client& cli, const std::string& text) {
  if (Target.empty()) throw std::logic_error("post without a target");
  auto [j, err] = Answer(
      cli.PostRequest(korvcmd::SlackMethodURL("chat.postMessage"), {{"channel", Target}, {"text", text}}),
      "request sending", "unmarshaling");
  if (err) return err;
  std::string channel, ts;
  if (Status e = Text(j.get(), "channel", channel)) return Error::Wrap("unmarshaling", *e);
  if (Status e = Text(j.get(), "ts", ts)) return Error::Wrap("unmarshaling", *e);
  Target = channel;
  Ts = ts;
  return std::nullopt;
}

Status Conversation::FileUpload(Client& cli, const std::string& attachFile) {
  if (Target.empty() || Ts.empty() || attachFile.empty()) throw std::logic_error("upload before a post");
  Params p{{"channels", Target}, {"thread_ts", Ts}, {"filename", attachFile}};
  // The extension of the last element, dots around it dropped.
  const size_t slash = attachFile.find_last_of('/');
  const std::string base = slash == std::string::npos ? attachFile : attachFile.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) {
    std::string ext = base.substr(dot);
    while (!ext.empty() && ext.front() == '.') ext.erase(ext.begin());
    while (!ext.empty() && ext.back() == '.') ext.pop_back();
    p["filetype"] = ext;
  }
  auto [j, err] = Answer(cli.PostMulitpartRequest(korvcmd::SlackMethodURL("files.upload"), p, attachFile),
                         "request sending", "unmarshaling");
  return err;
}

void Conversation::Close(Client& cli) { (void)cli.PostRequest(korvcmd::SlackMethodURL("conversations.close"), {{"channel", Target}}); }

std::pair<std::string, Status> ResolveMessage(const korvcmd::Cancel& ctx, const std::string& fileName,
                                              const std::string& text, int fenc, const std::string& ident) {
  std::string msg;
  if (!fileName.empty()) {
    auto [t, err] = korvcmd::GetMessageFile(fileName, fenc);
    if (err) return {"", Error::Wrap("resolving message", *err)};
    msg = std::move(t);
  } else if (!text.empty()) {
    msg = text;
  } else {
    auto [t, err] = korvcmd::GetMessageFromReader(ctx, STDIN_FILENO);
    if (err) return {"", Error::Wrap("resolving message", *err)};
    msg = std::move(t);
  }
  std::map<std::string, std::string> vars;
  if (!ident.empty()) vars["ID"] = ident;
  return {korvcmd::ConvertEnvironment(korvcmd::ConvertVariable(msg, vars, std::chrono::system_clock::now())),
          std::nullopt};
}

std::pair<std::vector<ThreadReply>, Status> getConversationReply(Client& cli, const std::string& channel,
                                                                 const std::string& ts,
                                                                 const std::vector<Member>& users) {
  if (channel.empty() || ts.empty()) throw std::logic_error("replies without a channel or a timestamp");
  Params p{{"channel", channel}, {"ts", ts}};
  std::vector<ThreadReply> out;
  for (;;) {
    auto [j, err] = Answer(cli.GetRequest(korvcmd::SlackMethodURL("conversations.replies"), p), nullptr,
                           "reply unmarshaling");
    if (err) return {{}, err};
    const cJSON* list = nullptr;
    if (Status e = ListOf(j.get(), "messages", list)) return {{}, Error::Wrap("reply unmarshaling", *e)};
    std::vector<ThreadReply> page;
    if (list)
      for (const cJSON* o = list->child; o; o = o->next) {
        ThreadReply r;
        if (Status e = ReadReply(o, r)) return {{}, Error::Wrap("reply unmarshaling", *e)};
        if (r.Ts == ts) continue;  // the parent comes back first
        r.User = GetName(users, r.User);
        page.push_back(std::move(r));
      }
    out.insert(out.end(), page.begin(), page.end());
    if (!HasMore(j.get())) return {out, std::nullopt};
    p["cursor"] = NextCursor(j.get());
  }
}

Status History::Get(Client& cli, const std::string& channelID, const std::string& latest, const std::string& oldest) {
  if (channelID.empty()) throw std::logic_error("history without a channel");
  // Named, not a structured binding: the reply tasks below capture it.
  auto members = GetMemberList(cli);
  if (members.second) return members.second;
  const auto& users = members.first;
  Channel = channelID;
  Params p{{"channel", channelID}, {"inclusive", std::string("true")}};
  if (!latest.empty()) p["latest"] = latest;
  if (!oldest.empty()) p["oldest"] = oldest;
  for (;;) {
    auto [j, err] = Answer(cli.GetRequest(korvcmd::SlackMethodURL("conversations.history"), p), "listing conversation",
                           "history unmarshaling");
    if (err) return err;
    const cJSON* list = nullptr;
    if (Status e = ListOf(j.get(), "messages", list)) return Error::Wrap("history unmarshaling", *e);
    std::vector<MessageThread> page;
    if (list)
      for (const cJSON* o = list->child; o; o = o->next) {
        MessageThread m;
        if (Status e = ReadMessage(o, m)) return Error::Wrap("history unmarshaling", *e);
        page.push_back(std::move(m));
      }

    // Each message's replies, a bounded number of requests at a time (a
    // request per message at once draws rate-limit refusals on busy
    // channels). The first failure stops new requests; those in flight end.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mu;
    Status first;
    auto task = [&](MessageThread& m) -> Status {
      try {
        m.User = GetName(users, m.User);
        auto [replies, rerr] = getConversationReply(cli, channelID, m.Ts, users);
        if (rerr) return Error::Wrap("getting conversation reply", *rerr);
        m.Replies = std::move(replies);
        for (auto& r : m.Reactions)
          for (auto& u : r.Users) u = GetName(users, u);
        return std::nullopt;
      } catch (const std::exception& e) {
        return Error::Plain(std::string("history reply task failed: ") + e.what());
      }
    };
    auto worker = [&] {
      for (;;) {
        if (failed.load()) return;
        const size_t i = next.fetch_add(1);
        if (i >= page.size()) return;
        if (Status s = task(page[i])) {
          std::lock_guard lk(mu);
          if (!first) first = s;
          failed = true;
        }
      }
    };
    std::vector<std::thread> pool;
    for (size_t k = 0; k < std::min(kMaxRepliesInFlight, page.size()); ++k) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    if (first) return first;
    for (auto& m : page) Messages.push_back(std::move(m));
    if (!HasMore(j.get())) return std::nullopt;
    p["cursor"] = NextCursor(j.get());
  }
}

Status History::JSON(std::ostream& w) const {
  std::string out = "{\"channel\":" + JsonText(Channel) + ",\"messages\":[";
  for (size_t i = 0; i < Messages.size(); ++i) {
    const MessageThread& m = Messages[i];
    out += (i ? ",{" : "{");
    out += "\"type\":" + JsonText(m.Type) + ",\"user\":" + JsonText(m.User) + ",\"text\":" + JsonText(m.Text) +
           ",\"ts\":" + JsonText(m.Ts) + ",\"replies\":[";
    for (size_t k = 0; k < m.Replies.size(); ++k) {
      const ThreadReply& r = m.Replies[k];
      out += (k ? ",{" : "{");
      out += "\"type\":" + JsonText(r.Type) + ",\"user\":" + JsonText(r.User) + ",\"text\":" + JsonText(r.Text) +
             ",\"ts\":" + JsonText(r.Ts) + "}";
    }
    out += "],\"reactions\":";
    if (!m.HasReactions) {
      out += "null";
    } else {
      out += "[";
      for (size_t k = 0; k < m.Reactions.size(); ++k) {
        const Reaction& r = m.Reactions[k];
        out += (k ? ",{" : "{");
        out += "\"name\":" + JsonText(r.Name) + ",\"users\":[";
        for (size_t u = 0; u < r.Users.size(); ++u) out += (u ? "," : "") + JsonText(r.Users[u]);
        out += "],\"count\":" + std::to_string(r.Count) + "}";
      }
      out += "]";
    }
    out += "}";
  }
  out += "]}\n";
  w << out;
  w.flush();
  if (!w) return Error::Wrap("marshaling", Error::Plain("write failed"));
  return std::nullopt;
}

namespace {

std::string Stamp(std::chrono::system_clock::time_point t) {
  const time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

// A ts is the seconds since the epoch in digits, optionally a point and up
// to six digits (1 to 3 milliseconds, 4 to 6 microseconds), the whole text;
// seconds past the clock's range are refused, never wrapped.
std::pair<std::chrono::system_clock::time_point, Status> parseTs(const std::string& ts) {
  using Clock = std::chrono::system_clock;
  constexpr long long kNanosPerSecond = 1000000000;
  const long long maxNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::duration::max()).count();
  size_t i = 0;
  long long secs = 0;
  bool outOfRange = false;
  for (; i < ts.size() && ts[i] >= '0' && ts[i] <= '9'; ++i) {
    if (secs > maxNanos / kNanosPerSecond) outOfRange = true;
    else secs = secs * 10 + (ts[i] - '0');
  }
  const size_t secsEnd = i;
  long long frac = 0;
  size_t fracDigits = 0;
  if (i < ts.size() && ts[i] == '.') {
    for (++i; i < ts.size() && ts[i] >= '0' && ts[i] <= '9' && fracDigits < 7; ++i, ++fracDigits)
      frac = frac * 10 + (ts[i] - '0');
  }
  if (secsEnd == 0 || i != ts.size() || fracDigits > 6) return {{}, Error::Plain("ts invalid syntax(nil)")};
  const long long nanos = frac * (fracDigits <= 3 ? 1000000 : 1000);
  if (outOfRange || secs > maxNanos / kNanosPerSecond ||
      (secs == maxNanos / kNanosPerSecond && nanos > maxNanos % kNanosPerSecond))
    return {{}, Error::Plain("ts out of range")};
  const auto since = std::chrono::nanoseconds(secs * kNanosPerSecond + nanos);
  return {Clock::time_point(std::chrono::duration_cast<Clock::duration>(since)), std::nullopt};
}

Status History::Text(std::ostream& w, const std::function<void(const std::string&)>& log) const {
  // A message whose ts cannot be read is written without its date.
  auto when = [&](const std::string& ts, const std::string& user) -> std::string {
    auto [t, err] = parseTs(ts);
    if (!err) return " " + Stamp(t);
    if (log) log(err->text + " (ts \"" + ts.substr(0, 64) + "\" of " + user + "): message written without its date");
    return "";
  };
  for (const MessageThread& m : Messages) {
    w << "<" << m.User << ">" << when(m.Ts, m.User) << " wrote\n" << m.Text << "\n\n";
    for (const ThreadReply& r : m.Replies)
      w << "    <" << r.User << ">" << when(r.Ts, r.User) << " wrote\n    " << r.Text << "\n\n";
    if (m.HasReactions) {
      for (const Reaction& r : m.Reactions) {
        w << "    Reaction: " << r.Name << " count:" << r.Count << "\n";
        for (const auto& u : r.Users) w << "        " << u << "\n";
      }
      w << "\n";
    }
  }
  w.flush();
  return std::nullopt;
}

}  // namespace korvslack
