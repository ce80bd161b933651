// The camera hosts the camera viewer polls, as the registry holds them:
// <root>\Setting\ViewMonitor\Camera\<host> (Port, Comment) and below it
// <camera id> (DispIndex, title, GetImageInterval).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korv::reg {
class Key;
}

inline constexpr char kVMonCameraRoot[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\ViewMonitor\\Camera";
// The older location, read when the current one is missing and removed after a save.
inline constexpr char kVMonOldRoot[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Sentrova";
inline constexpr char kVMonOldCameraRoot[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Sentrova\\ViewMonitor\\Camera";
inline constexpr int kVMonMaxHosts = 10;
inline constexpr int kVMonDefaultInterval = 100;

class TKorvVMonCamera {
 public:
  int Id = 0;
  int DispIndex = 0;
  std::string Title;
  int GetImageInterval = kVMonDefaultInterval;

  void Load(const korv::reg::Key& key);
  void Save(korv::reg::Key& key) const;
};

class TKorvVMonHost {
 public:
  TKorvVMonHost() = default;
  explicit TKorvVMonHost(std::string hostName) : HostName(std::move(hostName)) {}

  std::string HostName;
  std::string Port = "41000";
  std::string Comment;
  std::vector<std::unique_ptr<TKorvVMonCamera>> Cameras;

  // key: the host's key; root: the key path that holds the hosts.
  void Load(const korv::reg::Key& key, const std::string& root);
  void Save(korv::reg::Key& key, const std::string& root) const;
};

class TKorvVMonHostList {
 public:
  const std::string RootKey = kVMonCameraRoot;
  std::vector<std::unique_ptr<TKorvVMonHost>> Hosts;

  // Throw TKorvException with the read or write error text.
  void Load();
  // The whole list replaces what is stored, in one registry transaction:
  // a failed save leaves the stored list as it was.
  void Save() const;
  // Without regard to case; null when there is none.
  TKorvVMonHost* FindHost(const std::string& name) const;
};

inline constexpr char kVMonReadError[] = "レジストリの読み込み中にエラーが発生しました.\n詳細: ";
inline constexpr char kVMonWriteError[] = "レジストリの書き込み中にエラーが発生しました.\n詳細：";
