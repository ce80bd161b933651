// Device locks: one named mutex per converter address, COM port or relay
// host ("netlampdrv_IP%s.lock", "lampmanlib_%s.lock", ...), the same name in
// every program that drives the device, held for one whole run. Names pass
// the object-name rule of the platform, so any address text is a safe name.
#pragma once
#include <cstdint>
#include <string>

#include "kobjlib.h"

namespace korv::dev {

class DeviceLock {
 public:
  DeviceLock() = default;
  ~DeviceLock() { Release(); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  // Creates or opens the mutex (kobjlib entry 2). False with the system
  // error in *error when it cannot be made.
  bool Create(const std::string& name, uint32_t* error = nullptr);
  // Waits for it: KORV_WAIT_OBJECT_0 / KORV_WAIT_ABANDONED (held),
  // KORV_WAIT_TIMEOUT or KORV_WAIT_FAILED.
  uint32_t Wait(uint32_t milliseconds = KORV_INFINITE);
  // Takes it without waiting: true when held.
  bool TryTake();
  // Create + Wait without limit; true when held.
  bool Take(const std::string& name, uint32_t* error = nullptr);
  bool Held() const { return held_; }
  bool Created() const { return handle_ != nullptr; }
  const std::string& Name() const { return name_; }
  // Releases (when held) and closes.
  void Release();

 private:
  KorvHandle handle_ = nullptr;
  bool held_ = false;
  std::string name_;
};

}  // namespace korv::dev
