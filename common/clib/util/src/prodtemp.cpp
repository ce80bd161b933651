/*
 * Picks the temp directory: "/temp" under the install path if that is set and shorter than 510
 * bytes, else the system's, or empty on error.
 */
#include "clibutil/prodtemp.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "korv/registry.h"

namespace clibutil {

std::string ProductTempPath() {
  std::string install = korv::reg::InstallPath();
  if (!install.empty() && install.size() < 510) return install + "/temp";
  std::error_code ec;
  auto t = std::filesystem::temp_directory_path(ec);
  return ec ? std::string() : t.string();
}

int GetProductTempPath(char* buf) {
  if (!buf) return 0;
  std::string p = ProductTempPath();
  // buf must hold 521 bytes.
  if (p.empty() || p.size() > 520) return 0;
  std::memcpy(buf, p.c_str(), p.size() + 1);
  return 1;
}

}  // namespace clibutil
