// Channels and members of the workspace: names to IDs and back, and the
// member list as JSON or text.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "korvslack/client.h"

namespace korvslack {

std::pair<std::vector<std::pair<std::string, std::string>>, Status> getChannelList(Client& cli);  // (id, name)
std::pair<std::string, Status> ResolveByName(Client& cli, const std::string& name);

struct Member {
  std::string ID, Name, RealName;
  bool IsAdmin = false, IsOwner = false, IsBot = false, IsAppUser = false;
  std::string Tz;
};

std::pair<std::vector<Member>, Status> GetMemberList(Client& cli);
std::pair<std::vector<std::string>, Status> GetID(Client& cli, const std::string& target);
std::string GetName(const std::vector<Member>& users, const std::string& id);
Status MembersJSON(std::ostream& w, const std::vector<Member>& members);
void MembersText(std::ostream& w, const std::vector<Member>& members);

}  // namespace korvslack
