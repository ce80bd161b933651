// The default installation: the product root key with its start values and
// the standard folders of the installation folder.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace korv::install {

// Folders (relative to the installation folder) that every installation has.
const std::vector<std::string>& StandardFolders();

// Creates the installation below installDir and the product root key in the
// registry of the current system root: PATH00, ProductsInfo start values,
// mail box folders, log folder. Existing values are kept (safe to repeat).
void CreateDefault(const std::filesystem::path& installDir);

}  // namespace korv::install
