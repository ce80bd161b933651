// Creates the default installation (first run) and shows what it holds.
//   korvinit create <installation folder>
//   korvinit show
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "korv/install.h"
#include "korv/registry.h"
#include "korv/sysroot.h"

namespace fs = std::filesystem;
using namespace korv;

static std::string Show(const reg::Value& v) {
  switch (v.type) {
    case reg::Type::Dword: {
      uint32_t d = 0;
      if (v.data.size() >= 4) std::memcpy(&d, v.data.data(), 4);
      return "dword " + std::to_string(d);
    }
    case reg::Type::Sz:
    case reg::Type::ExpandSz: {
      std::string s(v.data.begin(), v.data.end());
      while (!s.empty() && s.back() == '\0') s.pop_back();
      return "\"" + s + "\"";
    }
    default:
      return std::to_string(v.data.size()) + " byte(s)";
  }
}

static void ShowKey(const std::string& path, int depth) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(path, key) != reg::Status::Ok) return;
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  std::cout << indent << "[" << path << "]\n";
  for (const auto& name : key->ValueNames()) {
    reg::Value v;
    if (key->Query(name, v) == reg::Status::Ok)
      std::cout << indent << "  " << (name.empty() ? "@" : name) << " = " << Show(v) << "\n";
  }
  for (const auto& sub : key->SubKeys()) ShowKey(path + "\\" + sub, depth + 1);
}

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "create") == 0) {
    try {
      install::CreateDefault(fs::absolute(argv[2]));
    } catch (const std::exception& e) {
      std::cerr << "korvinit: " << e.what() << "\n";
      return 1;
    }
    std::cout << "installation ready: " << reg::InstallPath() << "\n";
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "show") == 0) {
    std::cout << "system root: " << SysRoot().string() << "\n";
    std::string inst = reg::InstallPath();
    if (inst.empty()) {
      std::cout << "no installation\n";
      return 1;
    }
    std::cout << "installation folder: " << inst << "\n\nregistry:\n";
    ShowKey(std::string(reg::kProductRoot), 1);
    std::cout << "\nfolders:\n";
    for (const auto& f : install::StandardFolders()) {
      std::error_code ec;
      bool ok = fs::is_directory(fs::path(inst) / f, ec);
      std::cout << "  " << f << (ok ? "" : "  (missing)") << "\n";
    }
    return 0;
  }
  std::cerr << "usage: korvinit create <installation folder> | korvinit show\n";
  return 2;
}
