// The check of an installation against the rule of owners and modes
// (korv/filemode.h): every path under the system root and the installation
// folder, each of its kind, the program folders, the voice board layer's
// links and the key road's set-user-ID copy (program/korvkey, the service
// account's, korv/install.h) as the named exceptions.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korv::test {

// One line per path that breaks the rule: what it is and what it should be.
// owner: the account that must own what a set-up run made; with
// strictOwner false, root may own it too (a file a root-run program made
// later), and so may the members (accounts of the group that wrote
// there). Sockets of the service's pipes count as files; hidden entries at
// the top of the system root (the account's home) are left out, and so are
// owner-only work files in temp/ and service/Temp (unique temporary files
// are made owner-only; a program stopped mid-way leaves its own behind).
std::vector<std::string> ModeRuleViolations(const std::filesystem::path& sysroot, const std::filesystem::path& install,
                                            uid_t owner, gid_t group, bool strictOwner = true,
                                            const std::vector<uid_t>& members = {});

// "" when the path (not followed) has the mode (permission and
// set-group-ID bits) and, when root runs the test and the group korvane
// exists, that group; otherwise what it has instead.
std::string RuleModeMismatch(const std::filesystem::path& path, mode_t mode);

// The process's umask for one scope: the writers under test (and what they
// spawn) must not depend on it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

}  // namespace korv::test
