/*
 * Puts named mutexes and events behind opaque handles, on top of korv::NamedMutex and
 * korv::NamedEvent. A create or open call wraps the object, stores it in one process-wide table
 * and returns its id; waits, releases and event calls look the id up and share ownership while
 * they work. The outcome goes to a thread-local error, which must be read on the same thread
 * before another entry overwrites it. The C++ wrappers at the end add owned handles and scoped
 * locking over the same entries.
 */
#include "kobjlib.h"

#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korv/sync.h"

namespace {

// One per thread, so a call on another thread cannot change the result between an entry and
// KorvGetLastError.
thread_local uint32_t t_lastError = 0;

void SetError(uint32_t e) { t_lastError = e; }

// The entries fill exactly one of the two pointers. The empty one tells the kind, which is how
// KorvReleaseMutex refuses an event and KorvSetEvent a mutex.
struct Object {
  std::unique_ptr<korv::NamedMutex> mutex;
  std::unique_ptr<korv::NamedEvent> event;
  // The pointer is borrowed: it is valid only while the Object lives.
  korv::Waitable* Waitable() const {
    if (mutex) return mutex.get();
    return event.get();
  }
};

// Handles are ids from a counter, never reused, so a stale handle fails
// cleanly instead of reaching another object.
class HandleTable {
 public:
  KorvHandle Add(std::shared_ptr<Object> obj) {
    std::lock_guard lock(mu_);
    uintptr_t id = next_;
    // Handles run 0x1000, 0x1004, 0x1008 and so on, which leaves 0 free for "no handle".
    next_ += 4;
    objects_.emplace(id, std::move(obj));
    return reinterpret_cast<KorvHandle>(id);
  }
  // Hands out a shared pointer, so the object outlives a KorvCloseHandle on another thread while
  // the caller still uses it.
  std::shared_ptr<Object> Get(KorvHandle h) {
    std::lock_guard lock(mu_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(h));
    return it == objects_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Object> Remove(KorvHandle h) {
    std::lock_guard lock(mu_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(h));
    if (it == objects_.end()) return nullptr;
    // Moved out before the erase, so the object is destroyed in the caller, after the table's lock
    // is released.
    auto obj = std::move(it->second);
    objects_.erase(it);
    return obj;
  }

 private:
  std::mutex mu_;
  uintptr_t next_ = 0x1000;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects_;
};

HandleTable& Table() {
  static auto* table = new HandleTable;  // outlives static destructors of callers
  return *table;
}

// "Global\X" and "Local\X" name the object "X": one namespace for everyone.
std::string ObjectName(const char* name) {
  // Null turns into the empty name, which the create entries pass on and the open entries refuse.
  if (name == nullptr) return {};
  std::string_view n(name);
  for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (n.size() >= prefix.size()) {
      bool same = true;
      // Letter case is ignored in the prefix only; the rest of the name is kept as given.
      for (size_t i = 0; i < prefix.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(n[i])) ==
               std::tolower(static_cast<unsigned char>(prefix[i]));
      if (same) {
        n.remove_prefix(prefix.size());
        // At most one prefix is dropped: "Global\Local\X" becomes "Local\X".
        break;
      }
    }
  }
  return std::string(n);
}

// Turns a wait result into the return code and sets the last error to match. A timeout is a normal
// outcome with error 0. An abandoned mutex at index 2 gives 0x82.
uint32_t WaitCode(korv::WaitResult r, uint32_t index) {
  switch (r) {
    case korv::WaitResult::Signaled:
      SetError(0);
      return KORV_WAIT_OBJECT_0 + index;
    case korv::WaitResult::Abandoned:
      SetError(0);
      return KORV_WAIT_ABANDONED + index;
    case korv::WaitResult::Timeout:
      SetError(0);
      return KORV_WAIT_TIMEOUT;
    case korv::WaitResult::Failed:
      break;
  }
  SetError(KORV_ERROR_INVALID_HANDLE);
  return KORV_WAIT_FAILED;
}

}  // namespace

extern "C" {

KorvHandle KorvXPCreateMutex(const KorvSecurityAttributes* /*sa*/, int initialOwner,
                             const char* name) {
  // Exceptions must not leave a C entry, so whatever is thrown in here becomes error 8 and a null
  // handle.
  try {
    bool existed = false;
    auto obj = std::make_shared<Object>();
    obj->mutex = korv::NamedMutex::Create(ObjectName(name), initialOwner != 0, &existed);
    if (!obj->mutex) {
      SetError(KORV_ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    KorvHandle h = Table().Add(std::move(obj));
    // Set after the handle is stored: 183 comes together with a valid handle, so callers must not
    // take a non-zero error alone as a failure.
    SetError(existed ? KORV_ERROR_ALREADY_EXISTS : 0);
    return h;
  } catch (...) {
    SetError(KORV_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

KorvHandle KorvXPOpenMutex(uint32_t /*desiredAccess*/, int /*inheritHandle*/, const char* name) {
  std::string n = ObjectName(name);
  // A nameless object is private and cannot be looked up, so this is a bad argument (87) and not
  // "not found" (2).
  if (n.empty()) {
    SetError(KORV_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    auto obj = std::make_shared<Object>();
    obj->mutex = korv::NamedMutex::Open(n);
    if (!obj->mutex) {
      SetError(KORV_ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    KorvHandle h = Table().Add(std::move(obj));
    SetError(0);
    return h;
  } catch (...) {
    SetError(KORV_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

KorvHandle KorvXPCreateEvent(const KorvSecurityAttributes* /*sa*/, int manualReset,
                             int initialState, const char* name) {
  try {
    bool existed = false;
    auto obj = std::make_shared<Object>();
    obj->event = korv::NamedEvent::Create(ObjectName(name), manualReset != 0, initialState != 0, &existed);
    if (!obj->event) {
      SetError(KORV_ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    KorvHandle h = Table().Add(std::move(obj));
    SetError(existed ? KORV_ERROR_ALREADY_EXISTS : 0);
    return h;
  } catch (...) {
    SetError(KORV_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

KorvHandle KorvXPOpenEvent(uint32_t /*desiredAccess*/, int /*inheritHandle*/, const char* name) {
  std::string n = ObjectName(name);
  if (n.empty()) {
    SetError(KORV_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    auto obj = std::make_shared<Object>();
    obj->event = korv::NamedEvent::Open(n);
    if (!obj->event) {
      SetError(KORV_ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    KorvHandle h = Table().Add(std::move(obj));
    SetError(0);
    return h;
  } catch (...) {
    SetError(KORV_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

// Takes the id out of the table for good; closing the same handle twice fails with 6 the second
// time.
int KorvCloseHandle(KorvHandle handle) {
  // The object itself goes when the last waiter using it lets go.
  if (!Table().Remove(handle)) {
    SetError(KORV_ERROR_INVALID_HANDLE);
    return 0;
  }
  SetError(0);
  return 1;
}

uint32_t KorvWaitForSingleObject(KorvHandle handle, uint32_t milliseconds) {
  auto obj = Table().Get(handle);
  if (!obj) {
    SetError(KORV_ERROR_INVALID_HANDLE);
    return KORV_WAIT_FAILED;
  }
  korv::WaitResult r = obj->mutex ? obj->mutex->Lock(milliseconds)
                                  : korv::WaitOne(*obj->event, milliseconds);
  return WaitCode(r, 0);
}

uint32_t KorvWaitForMultipleObjects(uint32_t count, const KorvHandle* handles, int waitAll,
                                    uint32_t milliseconds) {
  // The limit of 64 also keeps the return codes apart: the highest index, 63, gives 0x3F when
  // signalled, below the 0x80 where the abandoned codes begin.
  if (count == 0 || count > 64 || handles == nullptr || waitAll != 0) {
    SetError(KORV_ERROR_INVALID_PARAMETER);
    return KORV_WAIT_FAILED;
  }
  // Keeps every object alive during the wait, because waitables holds bare pointers that a close
  // on another thread could otherwise leave dangling.
  std::vector<std::shared_ptr<Object>> objs;
  std::vector<korv::Waitable*> waitables;
  objs.reserve(count);
  waitables.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto obj = Table().Get(handles[i]);
    // One unknown handle ends the call before the wait starts, so no object has been taken.
    if (!obj) {
      SetError(KORV_ERROR_INVALID_HANDLE);
      return KORV_WAIT_FAILED;
    }
    // Must come before the move below, which empties obj. The pointer stays good, as the move does
    // not relocate the Object.
    waitables.push_back(obj->Waitable());
    objs.push_back(std::move(obj));
  }
  size_t index = 0;
  korv::WaitResult r = korv::WaitAny(waitables, milliseconds, &index);
  return WaitCode(r, static_cast<uint32_t>(index));
}

int KorvReleaseMutex(KorvHandle mutex) {
  auto obj = Table().Get(mutex);
  if (!obj || !obj->mutex) {
    SetError(KORV_ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!obj->mutex->Unlock()) {
    SetError(KORV_ERROR_NOT_OWNER);
    return 0;
  }
  SetError(0);
  return 1;
}

// Common part of setting and resetting: a handle that is unknown or belongs to a mutex fails with
// 6.
static int EventOp(KorvHandle event, bool set) {
  auto obj = Table().Get(event);
  if (!obj || !obj->event) {
    SetError(KORV_ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!(set ? obj->event->Set() : obj->event->Reset())) {
    SetError(KORV_ERROR_INVALID_HANDLE);
    return 0;
  }
  SetError(0);
  return 1;
}

int KorvSetEvent(KorvHandle event) { return EventOp(event, true); }
int KorvResetEvent(KorvHandle event) { return EventOp(event, false); }

uint32_t KorvGetLastError(void) { return t_lastError; }
void KorvSetLastError(uint32_t error) { t_lastError = error; }

}  // extern "C"

namespace korv::kobj {

UniqueHandle CreateMutex(const char* name, bool initialOwner, bool* alreadyExisted) {
  UniqueHandle h(KorvXPCreateMutex(nullptr, initialOwner ? 1 : 0, name));
  // Reads the last error directly after the create, before another entry on this thread replaces
  // it.
  if (alreadyExisted) *alreadyExisted = h && KorvGetLastError() == KORV_ERROR_ALREADY_EXISTS;
  return h;
}

UniqueHandle CreateEvent(const char* name, bool manualReset, bool initialState,
                         bool* alreadyExisted) {
  UniqueHandle h(KorvXPCreateEvent(nullptr, manualReset ? 1 : 0, initialState ? 1 : 0, name));
  if (alreadyExisted) *alreadyExisted = h && KorvGetLastError() == KORV_ERROR_ALREADY_EXISTS;
  return h;
}

// A bad handle or a timeout does not throw but leaves the lock not held, so callers have to ask
// Locked(). The handle is not owned and must outlive the lock.
MutexLock::MutexLock(KorvHandle mutex, uint32_t timeoutMs) : mutex_(mutex) {
  uint32_t r = KorvWaitForSingleObject(mutex, timeoutMs);
  // An abandoned wait has taken the mutex as well, so it counts as held and gets released.
  locked_ = r == KORV_WAIT_OBJECT_0 || r == KORV_WAIT_ABANDONED;
  abandoned_ = r == KORV_WAIT_ABANDONED;
}

MutexLock::~MutexLock() {
  if (locked_) {
    // KorvReleaseMutex sets the last error itself; the earlier value is put back so that leaving
    // the scope does not hide it.
    uint32_t saved = KorvGetLastError();
    KorvReleaseMutex(mutex_);
    KorvSetLastError(saved);
  }
}

}  // namespace korv::kobj
