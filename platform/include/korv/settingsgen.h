// The settings' change counter as a number a reader keeps and compares: it
// moves at every write through the settings' writers (SettingsChanged in
// profile.h). A reader that keeps what it looked at across its own steps
// looks again once it moved.
#pragma once
#include <cstdint>

namespace korv::profile {

// The counter of this process's system root now; 0 where there is none.
// No system call once the thread has found its root.
uint64_t SettingsGeneration();

}  // namespace korv::profile
