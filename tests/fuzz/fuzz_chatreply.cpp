// fuzz-libs: korvslack,phonecallcore,lineworkscore
// What the chat services answer, from arbitrary bytes: Slack's Web API
// methods (member and channel lists, a channel's history with each thread's
// replies, opening a conversation, posting, uploading), Twilio's answer to
// a call's execution and LINE WORKS's answers to a room creation (its room
// ID stored in the room record) and a post. The first byte picks the
// operation; the answers follow, each ending with the byte 0xff and "CHAT",
// its first byte naming the method it answers (in turn for each method;
// none left: the request fails as a lost connection would).
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korvcmd/config.h"
#include "korvcmd/http.h"
#include "korvcmd/slack.h"
#include "korvslack/client.h"
#include "korvslack/conversation.h"
#include "korvslack/users.h"
#include "lineworks.h"
#include "phonecall.h"

namespace {

namespace fs = std::filesystem;

const char* const kMethods[] = {"users.list", "conversations.list", "conversations.history", "conversations.replies",
                                "conversations.open", "chat.postMessage", "files.upload", "conversations.close",
                                "twilio", "room.create", "message.push"};
constexpr int kMethodCount = static_cast<int>(std::size(kMethods));

// Answers every method with its own answers in turn. Replies of a thread
// are asked from several threads at once: they are answered by the thread's
// ts (and cursor), so the same input always gives the same answers, and a
// thread is asked at most four times (a server that pages forever).
class ScriptedSlack final : public korvslack::Client {
 public:
  explicit ScriptedSlack(const std::vector<std::string>& pieces) {
    for (const std::string& p : pieces)
      if (!p.empty()) answers_[static_cast<unsigned char>(p[0]) % kMethodCount].push_back(p.substr(1));
  }
  korvslack::Result GetRequest(const std::string& url, const korvcmd::Params& p) override { return Answer(url, p); }
  korvslack::Result PostMulitpartRequest(const std::string& url, const korvcmd::Params& p, const std::string&) override {
    return Answer(url, p);
  }
  korvslack::Result PostRequest(const std::string& url, const korvcmd::Params& p) override { return Answer(url, p); }
  // The next answer of a method outside Slack.
  std::optional<std::string> Next(int method) {
    std::lock_guard lk(mu_);
    auto& q = answers_[method];
    if (taken_[method] >= q.size()) return std::nullopt;
    return q[taken_[method]++];
  }

 private:
  static std::string Param(const korvcmd::Params& p, const char* name) {
    auto it = p.find(name);
    return it == p.end() ? std::string() : korvcmd::ParamText(it->second);
  }
  korvslack::Result Answer(const std::string& url, const korvcmd::Params& p) {
    const std::string method = url.substr(url.rfind('/') + 1);
    int m = 0;
    while (m < kMethodCount && method != kMethods[m]) ++m;
    KORV_FUZZ_CHECK(m < 8);
    if (method == "conversations.replies") {
      std::lock_guard lk(mu_);
      const std::string key = Param(p, "ts");
      const auto& q = answers_[m];
      if (q.empty() || ++askedPerThread_[key] > 4) return Lost();
      const size_t pick = std::hash<std::string>{}(key + "\n" + Param(p, "cursor")) % q.size();
      return {q[pick], std::nullopt};
    }
    if (auto a = Next(m)) return {*a, std::nullopt};
    return Lost();
  }
  static korvslack::Result Lost() { return {"", korv::cloud::Error::Http("connection lost")}; }

  std::mutex mu_;
  std::map<int, std::vector<std::string>> answers_;
  std::map<int, size_t> taken_;
  std::map<std::string, int> askedPerThread_;
};

bool IsJson(const std::string& text) {
  cJSON* j = cJSON_ParseWithLength(text.data(), text.size());
  cJSON_Delete(j);
  return j != nullptr;
}

struct Setup {
  fs::path attach;
  Setup() {
    const fs::path dir = korv::fuzz::Scratch() / "chat";
    fs::create_directories(dir);
    attach = dir / "report.csv";
    korv::fuzz::WriteFile(attach, "a,b\r\n");
    korvcmd::RoomConfPath = (dir / "room.ini").string();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  ScriptedSlack slack(korv::fuzz::Pieces(data + 1, size - 1, "\xff" "CHAT"));
  switch (data[0] % 6) {
    case 0: {
      korvslack::History h;
      if (!h.Get(slack, "C0123", (data[0] & 8) ? "1700000300.000100" : "", "")) {
        std::ostringstream json, text;
        KORV_FUZZ_CHECK(!h.JSON(json));
        KORV_FUZZ_CHECK(IsJson(json.str()));
        (void)h.Text(text, [](const std::string& why) { KORV_FUZZ_CHECK(!why.empty()); });
      }
      break;
    }
    case 1: {
      auto [members, err] = korvslack::GetMemberList(slack);
      if (!err) {
        std::ostringstream json, text;
        KORV_FUZZ_CHECK(!korvslack::MembersJSON(json, members));
        KORV_FUZZ_CHECK(IsJson(json.str()));
        korvslack::MembersText(text, members);
      }
      auto [ids, ierr] = korvslack::GetID(slack, "Alice,Bob");
      KORV_FUZZ_CHECK(ierr || ids.size() == 2);
      break;
    }
    case 2: {
      auto [id, err] = korvslack::ResolveByName(slack, "general");
      KORV_FUZZ_CHECK(!err || id.empty());
      break;
    }
    case 3: {
      korvslack::Conversation c;
      if (!c.Open(slack, {"U1", "U2"}) && !c.Target.empty() && !c.PostMessage(slack, "停電が発生しました") &&
          !c.Ts.empty() && !c.Target.empty())
        (void)c.FileUpload(slack, setup.attach.string());
      if (!c.Target.empty()) c.Close(slack);
      break;
    }
    case 4:
      while (auto body = slack.Next(8)) {
        const korv::cloud::Status s = phonecall::ReadExecutionReply(*body);
        KORV_FUZZ_CHECK(!s || !s->text.empty());
      }
      break;
    default: {
      // A room made before stays as it was whatever the new one is called.
      std::error_code ec;
      fs::remove(korvcmd::RoomConfPath, ec);
      KORV_FUZZ_CHECK(!lineworks::registerNewTalkRoomID("既存", "room-0001"));
      int n = 0;
      while (auto body = slack.Next(9)) {
        auto [roomId, err] = korvcmd::AnalyzeRoomCreateReply(&*body);
        if (err) continue;
        // Stored as answered, or refused with the record as it was.
        const std::string name = "room" + std::to_string(++n);
        if (!lineworks::registerNewTalkRoomID(name, roomId)) {
          auto [back, berr] = lineworks::resolveRoomNameToRoomID(name);
          KORV_FUZZ_CHECK(!berr && back == roomId);
        }
        auto [kept, kerr] = lineworks::resolveRoomNameToRoomID("既存");
        KORV_FUZZ_CHECK(!kerr && kept == "room-0001");
      }
      while (auto body = slack.Next(10)) (void)korvcmd::AnalyzeResponse(&*body);
    }
  }
  return 0;
}
