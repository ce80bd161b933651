#include "korv/test/nondefault.h"

#include <memory>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace korv::test {

namespace fs = std::filesystem;

bool UseMailSink(const fs::path& install, int port, const std::string& host) {
  const fs::path net = install / "lib" / "Network" / "network.dat";
  return profile::WriteString(net.string(), "MServEntry_0", "SMTPServer", host) &&
         profile::WriteString(net.string(), "MServEntry_0", "SMTPPort", std::to_string(port));
}

bool OwnMessageText(const fs::path& install, const std::string& kind, const std::string& utf8) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Setting\\CustomFile\\" + kind, key) != reg::Status::Ok)
    return false;
  std::string name;
  if (key->GetString("CustomFileName", name) != reg::Status::Ok || name.empty()) return false;
  for (char& c : name)
    if (c == '\\') c = '/';
  std::string text;
  for (char c : codec::Utf8ToCp932(utf8)) {
    if (c == '\n') text += '\r';
    text += c;
  }
  for (const fs::path& top : {install, install / "service"}) {
    std::error_code ec;
    fs::create_directories((top / name).parent_path(), ec);
    WriteFileBytes(top / name, text);
  }
  return true;
}

bool RemoveDefaultValue(const std::string& subKey, const std::string& name) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\" + subKey, key) != reg::Status::Ok) return false;
  return key->DeleteValue(name) == reg::Status::Ok;
}

bool RemoveDefaultFile(const fs::path& install, const fs::path& relative) {
  std::error_code ec;
  return fs::remove(install / relative, ec);
}

}  // namespace korv::test
