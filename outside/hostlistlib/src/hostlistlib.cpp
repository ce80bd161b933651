// Host lists from hosts files and host name files.
#include "hostlistlib.h"

#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/registry.h"
#include "korv/trustedlib.h"
#include "netmon/ovw.h"


namespace {

bool IsAddress(const std::string& s) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// A field as comma text: quoted when it holds a blank or another byte the
// reader ends an unquoted field at (any byte up to 0x20), a comma or a quote.
std::string Field(const std::string& s) {
  bool plain = true;
  for (unsigned char c : s)
    if (c <= 0x20 || c == ',' || c == '"') plain = false;
  if (plain) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A zero byte or another control byte in a name or an address: the list's
// readers would cut or shift the line's fields at it.
bool HasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool FromHostsFile(const std::string& source, std::vector<std::string>& lines) {
  std::ifstream file(source, std::ios::binary);
  if (!file) return false;
  // A hosts file is UTF-8 on Linux; one of the old platform is CP932.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return false;
  std::istringstream in(korv::codec::TextFileToUtf8(bytes));
  std::string line;
  for (unsigned number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string first, second;
    if (!(words >> first)) continue;
    words >> second;
    if (HasControl(first) || HasControl(second)) {
      std::fprintf(stderr, "hostlistlib: %s line %u: a host name or address holds a control byte; line refused\n",
                   source.c_str(), number);
      continue;
    }
    std::string name, address;
    if (IsAddress(first)) {
      address = first;
      name = second.empty() ? first : second;
    } else {
      name = first;
    }
    lines.push_back(Field(name) + "," + Field(address) + ",,,,,,");
  }
  return !lines.empty();
}

// The folder of the node manager plugin, as the network monitor reads it.
std::string PluginFolder() {
  std::unique_ptr<korv::reg::Key> key;
  std::string folder;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\NetMon", key) ==
      korv::reg::Status::Ok)
    (void)key->GetString("NetMonOVW_DLLpath", folder);
  return folder;
}

// Every object of the node manager's database that has an IP address.
bool FromNodeManager(std::vector<std::string>& lines) {
  const std::string folder = PluginFolder();
  if (folder.empty()) return false;
  std::string why;
  void* lib = korv::LoadTrustedLibrary(std::filesystem::path(folder) / "OVW.DLL", &why);
  if (lib == nullptr) {
    if (!why.empty()) std::fprintf(stderr, "hostlistlib: %s\n", why.c_str());
    return false;
  }
  struct Closer {
    void* lib;
    ~Closer() { ::dlclose(lib); }
  } closer{lib};
  auto init = reinterpret_cast<OVwDbInit_t>(::dlsym(lib, "OVwDbInit"));
  auto done = reinterpret_cast<OVwDbDone_t>(::dlsym(lib, "OVwDbDone"));
  auto fieldId = reinterpret_cast<OVwDbFieldNameToFieldId_t>(::dlsym(lib, "OVwDbFieldNameToFieldId"));
  auto list = reinterpret_cast<OVwDbListObjectsByFieldValue_t>(::dlsym(lib, "OVwDbListObjectsByFieldValue"));
  auto value = reinterpret_cast<OVwDbGetFieldValue_t>(::dlsym(lib, "OVwDbGetFieldValue"));
  auto freeList = reinterpret_cast<OVwDbFreeObjectIdList_t>(::dlsym(lib, "OVwDbFreeObjectIdList"));
  auto freeValue = reinterpret_cast<OVwDbFreeFieldValue_t>(::dlsym(lib, "OVwDbFreeFieldValue"));
  if (!init || !done || !fieldId || !list || !value || !freeList || !freeValue) return false;
  if (init() != 0) return false;
  const OVwFieldId address = fieldId("IP Address");
  const OVwFieldId hostname = fieldId("IP Hostname");
  OVwObjectIdList* ids = address ? list(address, nullptr) : nullptr;
  auto text = [&](OVwObjectId id, OVwFieldId field) {
    std::string out;
    if (!field) return out;
    if (OVwFieldValue* v = value(id, field)) {
      if (v->kind == OVW_VALUE_TEXT && v->u.text) out = v->u.text;
      freeValue(v);
    }
    return out;
  };
  if (ids != nullptr) {
    for (uint32_t i = 0; i < ids->count; ++i) {
      const std::string addr = text(ids->ids[i], address);
      std::string name = text(ids->ids[i], hostname);
      if (name.empty()) name = addr;
      lines.push_back(Field(name) + "," + Field(addr) + ",,,,,,");
    }
    freeList(ids);
  }
  done();
  return ids != nullptr;
}

bool WriteList(const std::string& outFile, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  // The list lies in the installation: its rule of modes, not the caller's
  // umask, and its form: CP932 while CP932 holds every name as itself and
  // its bytes do not read as UTF-8 (the list's readers take valid UTF-8 for
  // UTF-8, as an operator's list may be), else UTF-8 after its mark.
  size_t unread = 0;
  std::string stored = korv::codec::StoredText(text);
  if (korv::codec::TextFileToUtf8(stored, &unread) != text) stored = korv::codec::StoredText(text, true);
  return korv::files::Replace(outFile, stored, korv::files::Kind::File) == 0;
}

}  // namespace

bool GetHostList(void* /*owner*/, const char* source, const char* outFile, int mode) {
  if (outFile == nullptr || *outFile == '\0') return false;
  std::vector<std::string> lines;
  if (mode == 0 && (source == nullptr || *source == '\0')) {
    if (!FromNodeManager(lines)) return false;
  } else if (mode != 1 || source == nullptr || !FromHostsFile(source, lines)) {
    return false;
  }
  return WriteList(outFile, lines);
}
