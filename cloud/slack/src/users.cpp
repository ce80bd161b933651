#include "korvslack/users.h"

namespace korvslack {

namespace {

// Reads the named members of each element of list into records.
template <class F>
Status EachObject(const cJSON* obj, const char* name, F&& f) {
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(obj, name);
  if (!list || cJSON_IsNull(list)) return std::nullopt;
  if (!cJSON_IsArray(list)) return Error::Plain(std::string("cannot unmarshal member \"") + name + "\" into a list");
  for (const cJSON* e = list->child; e; e = e->next) {
    if (!cJSON_IsObject(e)) return Error::Plain(std::string("cannot unmarshal an element of \"") + name + "\"");
    if (Status s = f(e)) return s;
  }
  return std::nullopt;
}

}  // namespace

std::pair<std::vector<std::pair<std::string, std::string>>, Status> getChannelList(Client& cli) {
  Params p{{"types", std::string("public_channel,private_channel")}};
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    auto [body, err] = cli.GetRequest(korvcmd::SlackMethodURL("conversations.list"), p);
    if (err) return {{}, Error::Wrap("conversation.list", *err)};
    auto [j, jerr] = DecodeObject(body);
    Status s = jerr;
    std::vector<std::pair<std::string, std::string>> page;
    if (!s)
      s = EachObject(j.get(), "channels", [&](const cJSON* c) -> Status {
        std::pair<std::string, std::string> ch;
        if (Status e = Text(c, "id", ch.first)) return e;
        if (Status e = Text(c, "name", ch.second)) return e;
        page.push_back(std::move(ch));
        return std::nullopt;
      });
    if (s) return {{}, Error::Wrap("unmarshaling", *s)};
    if (Status r = Refused(j.get())) return {{}, *r};
    out.insert(out.end(), page.begin(), page.end());
    const std::string next = NextCursor(j.get());
    if (next.empty()) return {out, std::nullopt};
    p["cursor"] = next;
  }
}

std::pair<std::string, Status> ResolveByName(Client& cli, const std::string& name) {
  auto [list, err] = getChannelList(cli);
  if (err) return {"", err};
  for (const auto& [id, n] : list)
    if (n == name) return {id, std::nullopt};
  return {"", Error::Plain(name + " channel not found")};
}

std::pair<std::vector<Member>, Status> GetMemberList(Client& cli) {
  Params p{{"include_locale", true}};
  std::vector<Member> out;
  for (;;) {
    auto [body, err] = cli.GetRequest(korvcmd::SlackMethodURL("users.list"), p);
    if (err) return {{}, Error::Wrap("get members", *err)};
    auto [j, jerr] = DecodeObject(body);
    Status s = jerr;
    std::vector<Member> page;
    if (!s)
      s = EachObject(j.get(), "members", [&](const cJSON* o) -> Status {
        Member m;
        for (auto [k, dst] : {std::pair{"id", &m.ID}, {"name", &m.Name}, {"real_name", &m.RealName}, {"tz", &m.Tz}})
          if (Status e = Text(o, k, *dst)) return e;
        for (auto [k, dst] : {std::pair{"is_admin", &m.IsAdmin}, {"is_owner", &m.IsOwner}, {"is_bot", &m.IsBot},
                              {"is_app_user", &m.IsAppUser}})
          if (Status e = Bool(o, k, *dst)) return e;
        page.push_back(std::move(m));
        return std::nullopt;
      });
    if (s) return {{}, Error::Wrap("users unmarshaling", *s)};
    if (Status r = Refused(j.get())) return {{}, *r};
    out.insert(out.end(), page.begin(), page.end());
    const std::string next = NextCursor(j.get());
    if (next.empty()) return {out, std::nullopt};
    p["cursor"] = next;
  }
}

std::pair<std::vector<std::string>, Status> GetID(Client& cli, const std::string& target) {
  std::vector<std::string> names;
  for (size_t b = 0;;) {
    const size_t c = target.find(',', b);
    names.push_back(target.substr(b, c == std::string::npos ? std::string::npos : c - b));
    if (c == std::string::npos) break;
    b = c + 1;
  }
  auto [users, err] = GetMemberList(cli);
  if (err) return {{}, err};
  std::vector<std::string> ids;
  for (const auto& n : names) {
    const Member* hit = nullptr;
    for (const auto& m : users)
      if (m.RealName == n) {
        hit = &m;
        break;
      }
    if (!hit) return {{}, Error::Plain(n + " member not found ")};
    ids.push_back(hit->ID);
  }
  return {ids, std::nullopt};
}

std::string GetName(const std::vector<Member>& users, const std::string& id) {
  for (const auto& m : users)
    if (m.ID == id) return m.RealName;
  return id;
}

Status MembersJSON(std::ostream& w, const std::vector<Member>& members) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::string out = "{\"members\":[";
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    out += (i ? ",{" : "{");
    out += "\"id\":" + JsonText(m.ID) + ",\"name\":" + JsonText(m.Name) + ",\"real_name\":" + JsonText(m.RealName) +
           ",\"is_admin\":" + b(m.IsAdmin) + ",\"is_owner\":" + b(m.IsOwner) + ",\"is_bot\":" + b(m.IsBot) +
           ",\"is_app_user\":" + b(m.IsAppUser) + ",\"tz\":" + JsonText(m.Tz) + "}";
  }
  out += "]}\n";
  w << out;
  w.flush();
  if (!w) return Error::Wrap("marshaling", Error::Plain("write failed"));
  return std::nullopt;
}

void MembersText(std::ostream& w, const std::vector<Member>& members) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  for (const auto& m : members)
    w << "ID: " << m.ID << "\n    name: " << m.Name << "\n    real_name: " << m.RealName << "\n    is_admin: "
      << b(m.IsAdmin) << "\n    is_owner: " << b(m.IsOwner) << "\n    is_bot: " << b(m.IsBot)
      << "\n    is_app_user: " << b(m.IsAppUser) << "\n    tz: " << m.Tz << "\n\n";
  w.flush();
}

}  // namespace korvslack
