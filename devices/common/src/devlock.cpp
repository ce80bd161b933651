#include "devcommon/devlock.h"

namespace korv::dev {

bool DeviceLock::Create(const std::string& name, uint32_t* error) {
  Release();
  name_ = name;
  handle_ = KorvXPCreateMutex(nullptr, 0, name.c_str());
  if (!handle_) {
    if (error) *error = KorvGetLastError();
    return false;
  }
  return true;
}

uint32_t DeviceLock::Wait(uint32_t milliseconds) {
  if (!handle_) return KORV_WAIT_FAILED;
  uint32_t rc = KorvWaitForSingleObject(handle_, milliseconds);
  if (rc == KORV_WAIT_OBJECT_0 || rc == KORV_WAIT_ABANDONED) held_ = true;
  return rc;
}

bool DeviceLock::TryTake() {
  uint32_t rc = Wait(0);
  return rc == KORV_WAIT_OBJECT_0 || rc == KORV_WAIT_ABANDONED;
}

bool DeviceLock::Take(const std::string& name, uint32_t* error) {
  if (!Create(name, error)) return false;
  uint32_t rc = Wait(KORV_INFINITE);
  if (rc == KORV_WAIT_OBJECT_0 || rc == KORV_WAIT_ABANDONED) return true;
  if (error) *error = KorvGetLastError();
  return false;
}

void DeviceLock::Release() {
  if (handle_) {
    if (held_) KorvReleaseMutex(handle_);
    KorvCloseHandle(handle_);
  }
  handle_ = nullptr;
  held_ = false;
}

}  // namespace korv::dev
