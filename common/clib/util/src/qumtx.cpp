// Named mutex objects over the platform's cross-process mutexes.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include "clibutil/qu.h"
#include "clibutil/quhelpers.h"
#include "korv/sync.h"
#include "marks.h"

struct QU_MTX {
  uint32_t mark;
  std::unique_ptr<korv::NamedMutex> mutex;
};

namespace {

bool Valid(const QU_MTX* m) { return m && m->mark == clibutil::kMtxMark && m->mutex; }

// "Global\" and "Local\" name the same object: there is one namespace here.
std::string_view BareName(std::string_view name) {
  for (std::string_view prefix : {"Global\\", "Local\\"}) {
    if (name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
  }
  return name;
}

}  // namespace

extern "C" {

int QU_Mtx_Create(const char* name, QU_MTX** mutex) {
  if (!mutex) return E_NULL_ARGS;
  *mutex = nullptr;
  auto* m = new (std::nothrow) QU_MTX{};
  if (!m) return E_NOMEMORY;
  errno = 0;
  try {
    m->mutex = korv::NamedMutex::Create(name ? BareName(name) : std::string_view());
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  } catch (...) {
  }
  if (!m->mutex) {
    int err = errno;
    delete m;
    if (err == EACCES || err == EPERM) return E_ACCESS_DENIED;
    if (err == ENOMEM) return E_NOMEMORY;
    return E_UNEXPECTED;
  }
  m->mark = clibutil::kMtxMark;
  *mutex = m;
  return E_OK;
}

int QU_Mtx_Lock(QU_MTX* mutex, uint32_t milliseconds) {
  if (!mutex) return E_NULL_ARGS;
  if (!Valid(mutex)) return E_INVALID_ARGS;
  switch (mutex->mutex->Lock(milliseconds)) {
    case korv::WaitResult::Signaled:
    case korv::WaitResult::Abandoned:
      return E_OK;
    case korv::WaitResult::Timeout:
      return E_TIMEOUT;
    default:
      return E_UNEXPECTED;
  }
}

int QU_Mtx_Unlock(QU_MTX* mutex) {
  if (!mutex) return E_NULL_ARGS;
  if (!Valid(mutex)) return E_INVALID_ARGS;
  return mutex->mutex->Unlock() ? E_OK : E_INVALID_OPERATION;
}

void QU_Mtx_Free(QU_MTX* mutex) {
  if (!Valid(mutex)) return;
  for (int i = 0; i < 100 && mutex->mutex->Unlock(); ++i) {
  }
  mutex->mark = clibutil::kDeadMark;
  delete mutex;
}

void* QU_Mtx_GetHandle(QU_MTX* mutex) { return Valid(mutex) ? mutex->mutex.get() : nullptr; }

int QU_Mtx_InitNullDaclSa(KOR_SECURITY_ATTRIBUTES* sa) {
  if (!sa) return 0;
  void* sd = std::calloc(1, 20);
  if (!sd) return 0;
  sa->nLength = 12;
  sa->lpSecurityDescriptor = sd;
  sa->bInheritHandle = 0;
  return 1;
}

}  // extern "C"
