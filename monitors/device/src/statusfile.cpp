#include "korvdevmon/statusfile.h"

#include <unistd.h>

#include <mutex>

#include "korv/profile.h"
#include "korvdevmon/common.h"

namespace korv::devmon {

std::string StatusFilePath() { return DevMonFile("DevMon_Status.dat"); }

void StatusWrite(const std::string& section, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(Proc().statusLock);
  korv::profile::WriteString(StatusFilePath(), section, key, value);
}

std::string StatusRead(const std::string& section, const std::string& key, const std::string& def) {
  std::lock_guard<std::mutex> lock(Proc().statusLock);
  return korv::profile::GetString(StatusFilePath(), section, key, def, 32).text;
}

std::vector<std::string> StatusSections() {
  std::lock_guard<std::mutex> lock(Proc().statusLock);
  return korv::profile::SectionNames(StatusFilePath());
}

void StatusDelete() {
  std::lock_guard<std::mutex> lock(Proc().statusLock);
  ::unlink(StatusFilePath().c_str());
}

}  // namespace korv::devmon
