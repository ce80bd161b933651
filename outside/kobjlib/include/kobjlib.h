/* kobjlib: named mutexes and events shared by every process of the system.
 *
 * One name gives one object for every process under the same system root,
 * whatever the caller's session: a leading "Global\" or "Local\" is dropped,
 * so "Global\X" and "X" name the same object. An empty or null name gives a
 * private object. Security attributes and access masks are accepted for the
 * callers' sake and otherwise ignored: objects are always open to the
 * service account and the korvane group.
 *
 * Handles are small ids, never reused; 0 is "no handle". Every entry sets the
 * calling thread's last error (KorvGetLastError): 0 on success, 183 when a
 * create found the object already existing (the handle is still valid),
 * 2 when an open finds no such object, 6 for a bad handle, 87 for a bad
 * argument, 288 when a thread releases a mutex it does not own.
 *
 * Entry numbers: 2 KorvXPCreateMutex, 3 KorvXPOpenMutex, 4 KorvXPCreateEvent,
 * 5 KorvXPOpenEvent.
 */
#ifndef KORV_KOBJLIB_H
#define KORV_KOBJLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* KorvHandle;

/* Accepted and ignored (kept so callers can pass what they built). */
typedef struct KorvSecurityAttributes {
  uint32_t nLength;
  void* lpSecurityDescriptor;
  int bInheritHandle;
} KorvSecurityAttributes;

enum {
  KORV_ERROR_SUCCESS = 0,
  KORV_ERROR_FILE_NOT_FOUND = 2,
  KORV_ERROR_INVALID_HANDLE = 6,
  KORV_ERROR_NOT_ENOUGH_MEMORY = 8,
  KORV_ERROR_INVALID_PARAMETER = 87,
  KORV_ERROR_ALREADY_EXISTS = 183,
  KORV_ERROR_NOT_OWNER = 288,
};

/* Results of the waits. */
#define KORV_WAIT_OBJECT_0 0x00000000u
#define KORV_WAIT_ABANDONED 0x00000080u
#define KORV_WAIT_TIMEOUT 0x00000102u
#define KORV_WAIT_FAILED 0xFFFFFFFFu
#define KORV_INFINITE 0xFFFFFFFFu

/* Access masks (ignored, see above). */
#define KORV_SYNCHRONIZE 0x00100000u
#define KORV_EVENT_MODIFY_STATE 0x00000002u
#define KORV_MUTEX_ALL_ACCESS 0x001F0001u
#define KORV_EVENT_ALL_ACCESS 0x001F0003u

/* Entry 2. Creates the mutex or opens the existing one (then last error 183).
 * initialOwner gives ownership to the calling thread only when the mutex is
 * new, in one step with its creation. */
KorvHandle KorvXPCreateMutex(const KorvSecurityAttributes* sa, int initialOwner, const char* name);
/* Entry 3. Opens a mutex that some live process holds; 0 with last error 2 otherwise. */
KorvHandle KorvXPOpenMutex(uint32_t desiredAccess, int inheritHandle, const char* name);
/* Entry 4. Creates the event or opens the existing one (then last error 183;
 * manualReset and initialState apply only to a new event). */
KorvHandle KorvXPCreateEvent(const KorvSecurityAttributes* sa, int manualReset, int initialState,
                             const char* name);
/* Entry 5. Opens an existing event; 0 with last error 2 otherwise. */
KorvHandle KorvXPOpenEvent(uint32_t desiredAccess, int inheritHandle, const char* name);

/* Closes the handle; a mutex owned through it stays owned until released or
 * until its owner thread's process ends. Non-zero on success. */
int KorvCloseHandle(KorvHandle handle);

/* KORV_WAIT_OBJECT_0, KORV_WAIT_ABANDONED (mutex taken, its previous owner
 * died holding it), KORV_WAIT_TIMEOUT or KORV_WAIT_FAILED. */
uint32_t KorvWaitForSingleObject(KorvHandle handle, uint32_t milliseconds);
/* Waits until any one of the objects is signalled: KORV_WAIT_OBJECT_0 + index
 * or KORV_WAIT_ABANDONED + index of the lowest signalled one (the only one
 * taken), KORV_WAIT_TIMEOUT or KORV_WAIT_FAILED. waitAll is not supported
 * (KORV_WAIT_FAILED, last error 87). At most 64 handles. */
uint32_t KorvWaitForMultipleObjects(uint32_t count, const KorvHandle* handles, int waitAll,
                                    uint32_t milliseconds);

/* Non-zero on success. */
int KorvReleaseMutex(KorvHandle mutex);
int KorvSetEvent(KorvHandle event);
int KorvResetEvent(KorvHandle event);

/* The calling thread's last error, as set by the entries above. */
uint32_t KorvGetLastError(void);
void KorvSetLastError(uint32_t error);

#ifdef __cplusplus
}  /* extern "C" */

#include <memory>

namespace korv::kobj {

struct HandleCloser {
  void operator()(void* h) const noexcept { KorvCloseHandle(h); }
};
// Owns a handle and closes it on scope exit.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Create-or-open of a named mutex and an event, owned by the result.
// alreadyExisted (optional) tells whether the object existed before.
UniqueHandle CreateMutex(const char* name, bool initialOwner = false, bool* alreadyExisted = nullptr);
UniqueHandle CreateEvent(const char* name, bool manualReset, bool initialState,
                         bool* alreadyExisted = nullptr);

// Holds a mutex between construction and destruction (released once).
class MutexLock {
 public:
  MutexLock(KorvHandle mutex, uint32_t timeoutMs = KORV_INFINITE);
  ~MutexLock();
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  // True when the mutex is held (also after an abandoned wait).
  bool Locked() const { return locked_; }
  bool Abandoned() const { return abandoned_; }

 private:
  KorvHandle mutex_;
  bool locked_ = false;
  bool abandoned_ = false;
};

}  // namespace korv::kobj
#endif

#endif /* KORV_KOBJLIB_H */
