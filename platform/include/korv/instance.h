// One running copy of a resident program per system root. The first to
// start holds its program's instance for its whole life (a lock the system
// drops when the process ends, however it ends); a second one started by
// hand beside it would double every mail and command, or share pipes and
// events the first relies on, so it learns who holds the instance instead.
//
// A holder whose starter has already ended (the service that started it
// died and it is ending on that news) is waited for, within a bound: a new
// start of the service does not find its children's places taken by the
// previous ones still stopping.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korv::instance {

// Who holds an instance: its process and the process that started it.
struct Holder {
  pid_t pid = 0;     // 0: not known (it had not written itself yet)
  pid_t parent = 0;  // its starter when it took the instance
};

enum class Taken {
  Yes,     // this process holds it until it ends
  Held,    // another live process holds it (holder says which)
  Failed,  // the instance could not be looked at (errno)
};

// How long a holder whose starter has ended is waited for.
inline constexpr std::chrono::seconds kOrphanWait{10};

// Takes the instance of the program name in the current system root.
Taken Take(std::string_view name, Holder* holder, std::chrono::milliseconds orphanWait = kOrphanWait);

// Who holds the instance of name now, if anyone.
std::optional<Holder> HolderOf(std::string_view name);

// "another <name> runs on this system root (pid N, started by pid M)".
std::string HeldText(std::string_view name, const Holder& holder);

// For a manager whose child ended with its program's "held" code: the reason
// the manager ends with ("<name> cannot start: another ..."), when another
// copy still holds the child's place; nothing otherwise.
std::optional<std::string> ChildHeldReason(std::string_view name, int code, int heldCode);

}  // namespace korv::instance
