// Where every piece of shared state lives: one system root per installation
// (KORVANE_SYSROOT, default /var/lib/korvane). Tests give each case its own.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace korv {

// The system root, read from KORVANE_SYSROOT on every call (tests switch it).
std::filesystem::path SysRoot();

// Makes the system root folder itself (and its parents). Only the set-up of
// an installation calls it (korvinit create, through install::CreateDefault):
// every other folder maker refuses to make the root, so a program started on
// a root that does not exist leaves nothing behind.
bool MakeSysRoot();

namespace detail {
// True when dir names the system root (read as SysRoot does, without its
// default's hook) and MakeSysRoot is not making it now.
bool RootNotToBeMade(const std::filesystem::path& dir);
// Tests: called whenever SysRoot gives the machine's default root, so that a
// test touching it without a root of its own fails (null: nothing is called).
void SetDefaultRootHook(void (*hook)());
}  // namespace detail

// Sub-folders of the root; created on first use (files::MakeFolder).
std::filesystem::path ObjectsDir();    // named mutexes, events, semaphores
std::filesystem::path PipesDir();      // message pipes
std::filesystem::path MailslotsDir();  // mailslots
std::filesystem::path WindowsDir();    // activation sockets of hidden windows
// The Windows folder and the system folder of the product's settings and
// run-time libraries: both are <system root>/system.
std::filesystem::path SystemDir();

// The per-user settings folder (the application data of the old platform):
// $XDG_CONFIG_HOME/korvane, else ~/.config/korvane with the home from $HOME
// or the user database. Created 0700 on first use; empty when the user has
// no home.
std::filesystem::path UserSettingsDir();

// Creates a folder (and parents) by the rule of korv/filemode.h (2770, group korvane).
void EnsureDir(const std::filesystem::path& dir);

// The gid of the korvane group, or -1 when the group does not exist.
long KorvaneGid();
// The uid of the korvane service account, or -1 when it does not exist.
long KorvaneUid();

// True when a peer with these credentials may talk to our pipes and sockets:
// root, the service account, our own uid, or a member of the korvane group.
bool PeerAllowed(unsigned uid, unsigned gid, int pid);

// Administrator rights of the settings programs: root, or a member of the
// korvane group with write access to the system root.
bool IsAdministrator(unsigned euid, const std::vector<unsigned>& groups, long korvaneGid,
                     bool sysRootWritable);
bool HasAdminRights();

// Turns an object name into a file name: '/' and '\\' become '_' (as the
// product does for names built from paths), control bytes and '%' are %-escaped.
std::string ObjectFileName(std::string_view name);

}  // namespace korv
