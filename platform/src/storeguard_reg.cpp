// The parts of the writers' guard that ask the registry, apart from the
// rest so that a file writer linked whole needs no database library.
#include <atomic>
#include <string>

#include "korv/registry.h"
#include "korv/storeguard.h"
#include "korv/text.h"
#include "storeguard_detail.h"

namespace korv::pending {

std::string StoreRefusal() { return StoreRefusal(korv::reg::detail::InstallPathNow()); }

std::string RefuseRegistryStore(std::string_view keyPath) {
  std::string why = RegistryRefusalText(keyPath);
  if (!why.empty()) detail::SayRefusal(why);
  return why;
}

std::string RegistryRefusalText(std::string_view keyPath) {
  if (InRestoreTurn()) return {};
  // Every root a restore puts back lies below this one (the snapshot's roots).
  static constexpr std::string_view kVantora[] = {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft",
                                                   "HKLM\\SOFTWARE\\Vantora soft"};
  bool below = false;
  for (std::string_view root : kVantora)
    below = below || (text::StartsNoCase(keyPath, root) &&
                      (keyPath.size() == root.size() || keyPath[root.size()] == '\\'));
  if (!below) return {};
  const std::string install = korv::reg::detail::InstallPathNow();
  if (install.empty()) return {};
  return StoreRefusal(install);
}

}  // namespace korv::pending

namespace korv::startread {

void SetStartReadSayer(StartReadSayer sayer) {
  detail::g_installPath.store(&korv::reg::detail::InstallPathNow);
  detail::g_sayer.store(sayer);
}

namespace {
const StartValue* RowOf(std::string_view keyPath, std::string_view valueName) {
  // The key below the product root, or "..\\<key>" below its parent.
  const std::string_view product = korv::reg::kProductRoot;
  const std::string_view maker = product.substr(0, product.rfind('\\'));
  std::string key;
  if (text::StartsNoCase(keyPath, product) && keyPath.size() > product.size() + 1 && keyPath[product.size()] == '\\')
    key = std::string(keyPath.substr(product.size() + 1));
  else if (text::StartsNoCase(keyPath, maker) && keyPath.size() > maker.size() + 1 && keyPath[maker.size()] == '\\')
    key = "..\\" + std::string(keyPath.substr(maker.size() + 1));
  else
    return nullptr;
  for (const StartValue& v : StartReadValues())
    if (text::EqualNoCase(key, v.key) && (v.value == "*" || text::EqualNoCase(valueName, v.value))) return &v;
  return nullptr;
}
}  // namespace

bool WatchesValue(std::string_view keyPath, std::string_view valueName) {
  return detail::g_sayer.load() && RowOf(keyPath, valueName);
}

void StoredValue(std::string_view keyPath, std::string_view valueName) {
  const StartReadSayer sayer = detail::g_sayer.load();
  if (!sayer) return;
  const StartValue* v = RowOf(keyPath, valueName);
  if (!v || !ServiceRuns()) return;
  Waiting w{std::string(keyPath) + "\\" + std::string(valueName), std::string(v->what)};
  {
    std::lock_guard<std::mutex> lock(detail::g_waitingMu);
    detail::g_waiting[detail::Fold(w.stored)] = {w, false};
  }
  sayer(w);
}

}  // namespace korv::startread
