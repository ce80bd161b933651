// A library that only a rare road calls (sound, fonts, cabinets), opened
// when that road first runs instead of at the start of every program that
// links the road. A service program stays resident: each library the loader
// maps at its start keeps its relocations, symbol tables and start-up work
// for as long as the service runs, whether the road is ever taken or not.
//
//   struct Sound { decltype(&snd_pcm_open) snd_pcm_open; ... };
//   const Sound* Lib() {
//     static const std::optional<Sound> s = [] () -> std::optional<Sound> {
//       void* h = korv::lazylib::Open(KORV_ALSA_SONAME);
//       Sound e{};
//       if (!h || !korv::lazylib::Bind(h, e.snd_pcm_open, "snd_pcm_open") || ...) return std::nullopt;
//       return e;
//     }();
//     return s ? &*s : nullptr;
//   }
//
// The library is looked for by its SONAME (the name a link records, cmake's
// korv_soname), in the loader's own folders, so the road gets the file that
// a link at start would have mapped. A road whose library cannot be opened
// fails as that road's own error (no device, no font, cabinet not read) and
// the program runs on.
#pragma once

#include <dlfcn.h>

#include <string>

namespace korv::lazylib {

// The library, opened once for the process and kept (RTLD_NOW, RTLD_LOCAL);
// null when it cannot be, the loader's reason in *why.
void* Open(const char* soname, std::string* why = nullptr);

// slot = the entry name of an open library, typed as its header declares it;
// false when the library has no such entry.
template <class F>
bool Bind(void* lib, F*& slot, const char* name) {
  void* p = ::dlsym(lib, name);
  slot = reinterpret_cast<F*>(p);
  return p != nullptr;
}

}  // namespace korv::lazylib
