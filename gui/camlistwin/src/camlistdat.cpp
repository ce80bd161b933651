#include "korv/camlistwin/camlistdat.h"

#include <strings.h>

#include <algorithm>
#include <stdexcept>

#include "korv/registry.h"
#include "korvdat.h"

namespace {

using korv::reg::Key;
using korv::reg::Status;

// Platform failures inside the data classes; turned into the texts the
// window shows at the outer level.
struct RegError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const char* StatusText(Status s) {
  switch (s) {
    case Status::Ok: return "ok";
    case Status::NotFound: return "キーまたは値がありません";
    case Status::WrongType: return "値の型が違います";
    case Status::BadArg: return "名前が不正です";
    case Status::Io: return "レジストリを読み書きできません";
  }
  return "";
}

void Check(Status s, const std::string& what) {
  if (s != Status::Ok) throw RegError(what + ": " + StatusText(s));
}

std::unique_ptr<Key> OpenKey(const std::string& path) {
  std::unique_ptr<Key> key;
  Check(Key::Open(path, key), path);
  return key;
}

std::unique_ptr<Key> CreateKey(const std::string& path) {
  std::unique_ptr<Key> key;
  Check(Key::Create(path, key), path);
  return key;
}

std::string ReadString(const Key& key, const char* name) {
  std::string v;
  const Status s = key.GetString(name, v);
  if (s == Status::NotFound) return "";
  Check(s, key.Path() + "\\" + name);
  return v;
}

int ParseId(const std::string& name) {
  if (name.empty() || name.size() > 10 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw RegError("カメラIDが数値ではありません: " + name);
  const long long v = std::stoll(name);
  if (v > 0x7FFFFFFF) throw RegError("カメラIDが数値ではありません: " + name);
  return static_cast<int>(v);
}

template <typename F>
void Wrapped(const char* prefix, F&& body) {
  try {
    body();
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(prefix) + e.what());
  }
}

}  // namespace

void TKorvVMonCamera::Load(const Key& key) {
  Wrapped(kVMonReadError, [&] {
    uint32_t v = 0;
    Check(key.GetDword("DispIndex", v), key.Path() + "\\DispIndex");
    DispIndex = static_cast<int>(v);
    Title = ReadString(key, "title");
    if (key.GetDword("GetImageInterval", v) == Status::Ok) GetImageInterval = static_cast<int>(v);
  });
}

void TKorvVMonCamera::Save(Key& key) const {
  Wrapped(kVMonWriteError, [&] {
    Check(key.SetDword("DispIndex", static_cast<uint32_t>(DispIndex)), key.Path());
    Check(key.SetString("title", Title), key.Path());
    Check(key.SetDword("GetImageInterval", static_cast<uint32_t>(GetImageInterval)), key.Path());
  });
}

void TKorvVMonHost::Load(const Key& key, const std::string& root) {
  Wrapped(kVMonReadError, [&] {
    Cameras.clear();
    Port = ReadString(key, "Port");
    Comment = ReadString(key, "Comment");
    for (const std::string& name : key.SubKeys()) {
      auto camera = std::make_unique<TKorvVMonCamera>();
      camera->Id = ParseId(name);
      camera->Load(*OpenKey(root + "\\" + HostName + "\\" + name));
      Cameras.push_back(std::move(camera));
    }
    std::stable_sort(Cameras.begin(), Cameras.end(),
                     [](const auto& a, const auto& b) { return a->DispIndex < b->DispIndex; });
  });
}

void TKorvVMonHost::Save(Key& key, const std::string& root) const {
  Wrapped(kVMonWriteError, [&] {
    Check(key.SetString("Port", Port), key.Path());
    Check(key.SetString("Comment", Comment), key.Path());
    for (const std::string& name : key.SubKeys()) Check(key.DeleteSubKey(name), key.Path() + "\\" + name);
    for (const auto& camera : Cameras)
      camera->Save(*CreateKey(root + "\\" + HostName + "\\" + std::to_string(camera->Id)));
  });
}

void TKorvVMonHostList::Load() {
  Hosts.clear();
  std::string root = RootKey;
  std::unique_ptr<Key> key;
  if (Key::Open(root, key) != Status::Ok) {
    root = kVMonOldCameraRoot;
    if (Key::Open(root, key) != Status::Ok) return;
  }
  Wrapped(kVMonReadError, [&] {
    const std::vector<std::string> names = key->SubKeys();
    key.reset();
    for (const std::string& name : names) {
      auto host = std::make_unique<TKorvVMonHost>(name);
      host->Load(*OpenKey(root + "\\" + name), root);
      Hosts.push_back(std::move(host));
    }
  });
}

void TKorvVMonHostList::Save() const {
  korv::reg::Transaction tx;
  Wrapped(kVMonWriteError, [&] {
    Check(tx.Begun(), RootKey);
    {
      auto root = CreateKey(RootKey);
      for (const std::string& name : root->SubKeys()) Check(root->DeleteSubKey(name), RootKey + "\\" + name);
    }
    for (const auto& host : Hosts) {
      if (host->HostName.empty()) throw RegError("ホスト名がありません");
      host->Save(*CreateKey(RootKey + "\\" + host->HostName), RootKey);
    }
    // The older location goes with the same change.
    if (Key::Exists(std::string(kVMonOldRoot) + "\\ViewMonitor"))
      (void)Key::DeleteTree(std::string(kVMonOldRoot) + "\\ViewMonitor");
    Check(tx.Commit(), RootKey);
  });
}

TKorvVMonHost* TKorvVMonHostList::FindHost(const std::string& name) const {
  for (const auto& host : Hosts)
    if (host->HostName.size() == name.size() && ::strcasecmp(host->HostName.c_str(), name.c_str()) == 0)
      return host.get();
  return nullptr;
}
