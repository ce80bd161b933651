#include "korv/path.h"

#include <cctype>
#include <system_error>
#include <vector>

namespace korv::path {

std::string MapWindowsPath(std::string_view windowsPath) {
  if (windowsPath.find('\\') == std::string_view::npos) return std::string(windowsPath);
  std::string_view rest = windowsPath;
  // "X:" drive prefix: dropped, so "X:\dir" becomes the absolute "/dir".
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0])))
    rest.remove_prefix(2);
  std::string out(rest);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string Join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out.append(name);
  return out;
}

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

namespace {

std::filesystem::path Normalised(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path r = std::filesystem::weakly_canonical(p, ec);
  if (ec) {
    r = std::filesystem::absolute(p, ec);
    if (ec) r = p;
  }
  return r.lexically_normal();
}

}  // namespace

bool IsInside(const std::filesystem::path& base, const std::filesystem::path& p) {
  if (base.empty() || p.empty()) return false;
  const auto parts = [](const std::filesystem::path& x) {
    std::vector<std::filesystem::path> v;
    for (const auto& e : x)
      if (!e.empty() && e != ".") v.push_back(e);
    return v;
  };
  const auto b = parts(Normalised(base));
  const auto q = parts(Normalised(p.is_relative() ? base / p : p));
  // Strictly below: all of base's parts, then at least one more.
  if (q.size() <= b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] != q[i]) return false;
  return true;
}

std::string ObjectNameFromPath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\' || c == '/') c = '_';
  return out;
}

}  // namespace korv::path
