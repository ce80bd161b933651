#include "board.h"

#include <dlfcn.h>

#include "korv/path.h"
#include "korv/sysroot.h"
#include "korv/trustedlib.h"

namespace korv::pbdetect {

bool LoadBoard(const std::string& fileName, Board& b, std::string* why) {
  if (!korv::path::IsSafeFileName(fileName)) {
    if (why) *why = "not a plain file name: " + fileName;
    return false;
  }
  void* h = korv::LoadTrustedLibrary(korv::SystemDir() / fileName, why);
  if (!h) return false;
  auto table = reinterpret_cast<void* (*)(int)>(::dlsym(h, "voiceboard_ordinal"));
  if (!table) {
    if (why) *why = "no ordinal table";
    ::dlclose(h);
    return false;
  }
  bool ok = true;
  auto get = [&](auto& fn, int ordinal) {
    void* p = table(ordinal);
    if (!p) ok = false;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
  };
  get(b.open, 1);
  get(b.close, 2);
  get(b.select, 4);
  get(b.geteventinfo, 5);
  get(b.getstatus, 6);
  get(b.answer, 8);
  get(b.hook, 9);
  get(b.signaldetectctrl, 10);
  get(b.sendsignal, 11);
  get(b.playwav, 12);
  get(b.recwav, 13);
  get(b.getlasterror, 14);
  get(b.getchinfo, 15);
  get(b.getparameter, 17);
  get(b.setparameter, 18);
  get(b.busconnect, 19);
  if (!ok) {
    if (why) *why = "an entry is missing";
    ::dlclose(h);
    return false;
  }
  b.loaded = true;
  return true;
}

}  // namespace korv::pbdetect
