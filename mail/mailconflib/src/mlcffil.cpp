/*
 * Keeps confirmation records in flat files whose slots are addressed by record number, with a
 * bitmap index that says which numbers are in use. MlCfIdx works on the bitmap and takes no lock
 * itself; MlCfFil puts its calls to it, and its own work on the record, key and Message-ID files,
 * between Enter and Leave on a named mutex. A new record gets its number first, then its key, then
 * its data; deleting frees the number and then wipes or cuts the slots. FileFail turns the errno
 * of a failed step into the thread's last error, which Leave preserves.
 */
#include "korv/filemode.h"
#include "mlcffil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kobjlib.h"
#include "korv/path.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"

namespace korv::mlcf {

namespace {

constexpr const char* kRecFile = "Mlcffile.dat";
constexpr const char* kIdxFile = "Mlcfidx.bmp";
constexpr const char* kKeyFile = "Mlcfkey.dat";
constexpr const char* kMsgIdFile = "Mlcfmsgid.dat";

// A descriptor closed on scope exit.
class Fd {
 public:
  // -1 stands for "no descriptor", so the result of a failed open can be passed straight in and
  // tested with ok().
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

int OpenRw(const std::string& p) { return korv::files::OpenOrCreate(p.c_str(), korv::files::Kind::File, O_RDWR | O_CLOEXEC); }

// Fails the step: the errno becomes the thread's last error.
int FileFail() {
  // EIO stands in for an errno of 0, so that a failure never reports the success code.
  KorvSetLastError(errno ? static_cast<uint32_t>(errno) : EIO);
  return 0;
}

// End of file is not an error: the result is true with *got below n, so callers must check *got.
// On a read error *got is not written.
bool PreadAll(int fd, void* buf, size_t n, off_t off, size_t* got) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, off + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return true;
}

// Writing past the end of a file leaves a gap that reads as zeros, so slots can be filled in any
// order.
bool PwriteAll(int fd, const void* buf, size_t n, off_t off) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, off + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

// Puts the bytes together one by one, so the result does not depend on the CPU's byte order: 05 00
// 00 40 is 0x40000005, record 5 with its memo flag.
uint32_t LoadWord(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void StoreWord(unsigned char* p, uint32_t w) {
  p[0] = static_cast<unsigned char>(w);
  p[1] = static_cast<unsigned char>(w >> 8);
  p[2] = static_cast<unsigned char>(w >> 16);
  p[3] = static_cast<unsigned char>(w >> 24);
}

// The whole index (at most 1 MB).
bool ReadIndex(int fd, std::vector<uint32_t>& words) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // Rounds down to whole words: a file of 10 bytes counts as two words.
  size_t bytes = static_cast<size_t>(st.st_size) / 4 * 4;
  std::vector<unsigned char> raw(bytes);
  size_t got = 0;
  if (!PreadAll(fd, raw.data(), bytes, 0, &got)) return false;
  words.resize(got / 4);
  for (size_t i = 0; i < words.size(); ++i) words[i] = LoadWord(&raw[i * 4]);
  return true;
}

// Searches from the top down. For the words {1, 0x10} it stops at word 1, bit 4, which is number
// 32 + 4 + 1 = 37; 0 means that no bit is set.
uint32_t MaxOf(const std::vector<uint32_t>& words) {
  for (size_t w = words.size(); w-- > 0;) {
    if (words[w] == 0) continue;
    for (int b = 31; b >= 0; --b)
      if (words[w] & (1u << b)) return static_cast<uint32_t>(w * 32 + static_cast<size_t>(b) + 1);
  }
  return 0;
}

// Numbers start at 1, and 0 would wrap round in n - 1, so callers rule it out first. Record 3
// starts at byte 5432, its key at 32 and its Message-IDs at 2048.
off_t RecOffset(uint32_t n) { return static_cast<off_t>(n - 1) * MLCF_REC_SIZE; }
off_t KeyOffset(uint32_t n) { return static_cast<off_t>(n - 1) * MLCF_KEY_SIZE; }
off_t MsgIdOffset(uint32_t n) { return static_cast<off_t>(n - 1) * MLCF_MSGID_SIZE; }

bool SyncFd(int fd) { return ::fdatasync(fd) == 0; }

}  // namespace

const mail::DbgLog& Dbg() {
  static const mail::DbgLog log("MlcfDbg.log");
  return log;
}

// An empty string means that the installation folder is unknown. The path functions below pass it
// on, and callers report it as ENOENT.
std::string McofFolder() {
  auto inst = mail::InstallFolder();
  return inst ? path::Join(*inst, "MCONF") : std::string();
}
static std::string InMconf(const char* name) {
  std::string f = McofFolder();
  return f.empty() ? f : path::Join(f, name);
}
std::string RecordFilePath() { return InMconf(kRecFile); }
std::string IndexFilePath() { return InMconf(kIdxFile); }
std::string KeyFilePath() { return InMconf(kKeyFile); }
std::string MsgIdFilePath() { return InMconf(kMsgIdFile); }
std::string MemoFilePath(uint32_t id) {
  std::string f = McofFolder();
  if (f.empty()) return f;
  // The mask removes the memo flag, so 5 and 0x40000005 both name MVM_5.txt.
  return path::Join(path::Join(f, "MEMO"), "MVM_" + std::to_string(id & MLCF_ID_MASK) + ".txt");
}

// ---- index --------------------------------------------------------------------

uint32_t MlCfIdx::Allocate() {
  std::string p = IndexFilePath();
  if (p.empty()) {
    KorvSetLastError(ENOENT);
    return 0;
  }
  Fd fd(OpenRw(p));
  if (!fd.ok()) return FileFail();
  std::vector<uint32_t> words;
  if (!ReadIndex(fd.get(), words)) return FileFail();
  // The lowest free number wins, so freed numbers are used again before the file grows. A first
  // word of 0x0000000B has bit 2 clear and gives number 3.
  for (size_t i = 0; i < words.size() && i < MLCF_MAX_INDEX_WORDS; ++i) {
    // A full word must be skipped, as the search for a clear bit below has no other end.
    if (words[i] == 0xFFFFFFFFu) continue;
    int j = 0;
    while (words[i] & (1u << j)) ++j;
    unsigned char b[4];
    StoreWord(b, words[i] | (1u << j));
    if (!PwriteAll(fd.get(), b, 4, static_cast<off_t>(i * 4)) || !SyncFd(fd.get())) return FileFail();
    return static_cast<uint32_t>(i * 32 + static_cast<size_t>(j) + 1);
  }
  // 250000 words of 32 bits allow 8000000 numbers.
  if (words.size() >= MLCF_MAX_INDEX_WORDS) {
    KorvSetLastError(MLCF_E_NO_FREE);
    return 0;
  }
  // Every word is full, or the file is empty, so a new word with bit 0 set is appended. After two
  // full words the number is 65 and the file is 12 bytes long.
  unsigned char b[4];
  StoreWord(b, 1);
  // Any stray bytes after the last whole word are overwritten.
  if (!PwriteAll(fd.get(), b, 4, static_cast<off_t>(words.size() * 4)) ||
      ::ftruncate(fd.get(), static_cast<off_t>(words.size() * 4 + 4)) != 0 || !SyncFd(fd.get()))
    return FileFail();
  return static_cast<uint32_t>(words.size() * 32 + 1);
}

// Needs n of at least 1. Only a number beyond the last word is reported as not in use; clearing a
// bit that is already clear succeeds.
int MlCfIdx::Free(uint32_t n, uint32_t* newMax) {
  std::string p = IndexFilePath();
  if (p.empty()) {
    KorvSetLastError(ENOENT);
    return 0;
  }
  Fd fd(OpenRw(p));
  if (!fd.ok()) return FileFail();
  std::vector<uint32_t> words;
  if (!ReadIndex(fd.get(), words)) return FileFail();
  const size_t w = (n - 1) / 32;
  if (w >= words.size()) {
    KorvSetLastError(MLCF_E_NOT_IN_USE);
    return 0;
  }
  words[w] &= ~(1u << ((n - 1) % 32));
  unsigned char b[4];
  StoreWord(b, words[w]);
  if (!PwriteAll(fd.get(), b, 4, static_cast<off_t>(w * 4))) return FileFail();
  // Cuts zero words off the end. If 33 is now the highest number, (32 / 32 + 1) * 4 keeps 8 bytes;
  // if none is left, the file becomes empty.
  const uint32_t max = MaxOf(words);
  const off_t len = max == 0 ? 0 : static_cast<off_t>(((max - 1) / 32 + 1) * 4);
  if (::ftruncate(fd.get(), len) != 0 || !SyncFd(fd.get())) return FileFail();
  if (newMax) *newMax = max;
  return 1;
}

int MlCfIdx::IsUsed(uint32_t n) {
  std::string p = IndexFilePath();
  if (p.empty() || n == 0) {
    KorvSetLastError(n == 0 ? MLCF_E_NOT_IN_USE : ENOENT);
    return 0;
  }
  Fd fd(OpenRw(p));
  if (!fd.ok()) return FileFail();
  unsigned char b[4];
  size_t got = 0;
  if (!PreadAll(fd.get(), b, 4, static_cast<off_t>((n - 1) / 32 * 4), &got)) return FileFail();
  // A read of fewer than 4 bytes means that the index ends before this word, so the number was
  // never given out. Number 40 is bit 7 of the word at byte 4.
  if (got < 4 || !(LoadWord(b) & (1u << ((n - 1) % 32)))) {
    KorvSetLastError(MLCF_E_NOT_IN_USE);
    return 0;
  }
  return 1;
}

// The signed 64-bit result has room for every number and for -1 as "failed", apart from 0 for
// "none in use".
int64_t MlCfIdx::GetMaxID() {
  std::string p = IndexFilePath();
  if (p.empty()) {
    KorvSetLastError(ENOENT);
    return -1;
  }
  Fd fd(OpenRw(p));
  if (!fd.ok()) {
    FileFail();
    return -1;
  }
  std::vector<uint32_t> words;
  if (!ReadIndex(fd.get(), words)) {
    FileFail();
    return -1;
  }
  return MaxOf(words);
}

bool MlCfIdx::AnyInUse() {
  const std::string p = IndexFilePath();
  if (p.empty()) return false;
  // Opened without creating it, unlike in the other index methods, so that a mere question leaves
  // no file behind.
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<uint32_t> words;
  return fd.ok() && ReadIndex(fd.get(), words) && MaxOf(words) > 0;
}

int MlCfIdx::Remove() {
  std::string p = IndexFilePath();
  if (p.empty()) {
    KorvSetLastError(ENOENT);
    return 0;
  }
  // A file that is already missing counts as removed. Allocate later starts again at 1.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return FileFail();
  return 1;
}

// ---- record file ----------------------------------------------------------------

MlCfFil::~MlCfFil() {
  while (lockCount_ > 0) Leave();
}

// Calls may nest, and each successful one needs its own Leave; the destructor makes up for those
// still open.
int MlCfFil::Enter() {
  if (!mutex_) {
    mutex_ = NamedMutex::Create(kFileMutex, false);
    if (!mutex_) {
      uint32_t e = errno ? static_cast<uint32_t>(errno) : EIO;
      Dbg().Printf("MlCfFil::Enter() failed to create the mutex.(LE:%u)", e);
      KorvSetLastError(e);
      return 0;
    }
  }
  WaitResult r = mutex_->Lock(kInfinite);
  // Abandoned means that the previous owner ended while holding the mutex; it is ours all the
  // same.
  if (r != WaitResult::Signaled && r != WaitResult::Abandoned) {
    uint32_t e = errno ? static_cast<uint32_t>(errno) : EIO;
    // Dropped only when no outer level of this object still holds it.
    if (lockCount_ == 0) mutex_.reset();
    KorvSetLastError(e);
    return 0;
  }
  ++lockCount_;
  Dbg().Printf("MlCfFil::Enter(). LockCnt=%d", lockCount_);
  return 1;
}

int MlCfFil::Leave() {
  if (lockCount_ > 0 && mutex_) {
    // Unlocking and logging may change the last error, and callers rely on finding the code of the
    // failed step after Leave.
    uint32_t saved = KorvGetLastError();
    mutex_->Unlock();
    --lockCount_;
    Dbg().Printf("MlCfFil::Leave(). LockCnt=%d", lockCount_);
    // The outermost Leave drops the mutex object, and the next Enter creates it anew. A Leave with
    // nothing held does nothing.
    if (lockCount_ == 0) mutex_.reset();
    KorvSetLastError(saved);
  }
  return 1;
}

// ID 0 makes a new record and puts its number into rec->ID; any other ID rewrites an existing
// record and leaves its key and Message-IDs alone.
int MlCfFil::Set(MailStatusRec* rec) {
  Dbg().Printf("MlCfFil::Set() start. ID=%u", rec ? rec->ID : 0u);
  if (!rec) {
    KorvSetLastError(KORV_ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string rp = RecordFilePath();
  if (rp.empty()) {
    KorvSetLastError(ENOENT);
    return 0;
  }
  if (!Enter()) return 0;
  int result = 0;
  bool fresh = false;
  uint32_t n = rec->ID & MLCF_ID_MASK;
  if (rec->ID == 0) {
    n = idx_.Allocate();
    if (n == 0) {
      Leave();
      Dbg().Printf("MlCfFil::Set() ended abnormal.(%u)", KorvGetLastError());
      return 0;
    }
    rec->ID = n;
    fresh = true;
  } else if (!idx_.IsUsed(n)) {
    // A record deleted in the meantime is not a failure: the result is 1 with MLCF_E_NOT_IN_USE as
    // last error, and the zeroed rec shows the caller that it is gone.
    const uint32_t e = KorvGetLastError();
    std::memset(rec, 0, sizeof *rec);
    Leave();
    KorvSetLastError(e);
    result = e == MLCF_E_NOT_IN_USE ? 1 : 0;
    Dbg().Printf("MlCfFil::Set() ended.(%d) number not in use.", result);
    return result;
  }
  do {
    if (fresh) {
      // The key first: a record that exists always has its key.
      uint8_t key[MLCF_KEY_SIZE];
      size_t got = 0;
      while (got < sizeof key) {
        // May deliver fewer bytes than asked for or be interrupted, hence the loop.
        ssize_t r = ::getrandom(key + got, sizeof key - got, 0);
        if (r < 0) {
          if (errno == EINTR) continue;
          break;
        }
        got += static_cast<size_t>(r);
      }
      if (got < sizeof key) {
        FileFail();
        break;
      }
      Fd kfd(OpenRw(KeyFilePath()));
      // Synced before the record is written, so that the order also holds on disk.
      bool ok = kfd.ok() && PwriteAll(kfd.get(), key, sizeof key, KeyOffset(n)) && SyncFd(kfd.get());
      explicit_bzero(key, sizeof key);
      if (!ok) {
        FileFail();
        break;
      }
    }
    Fd fd(OpenRw(rp));
    if (!fd.ok() || !PwriteAll(fd.get(), rec, MLCF_REC_SIZE, RecOffset(n)) || !SyncFd(fd.get())) {
      FileFail();
      break;
    }
    result = 1;
  } while (false);
  if (!result && fresh) {
    // Give the number back: nothing of the record was stored.
    uint32_t e = KorvGetLastError();
    idx_.Free(n, nullptr);
    // Back to 0, so that a second try with the same rec makes a new record and does not address
    // the freed number.
    rec->ID = 0;
    KorvSetLastError(e);
  }
  Leave();
  if (result) {
    // Tells a stored record from the "not in use" case above, which returns 1 as well.
    KorvSetLastError(0);
    Dbg().Printf("MlCfFil::Set() ended.(%d)", result);
  } else {
    Dbg().Printf("MlCfFil::Set() ended abnormal.(%u)", KorvGetLastError());
  }
  return result;
}

// Does not ask the index: a free slot or one past the end gives 1 with an all-zero rec, so callers
// have to check rec->ID.
int MlCfFil::Get(MailStatusRec* rec) {
  Dbg().Printf("MlCfFil::Get() start. ID=%u", rec ? rec->ID : 0u);
  if (!rec) {
    KorvSetLastError(KORV_ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string rp = RecordFilePath();
  if (rp.empty()) {
    KorvSetLastError(ENOENT);
    return 0;
  }
  if (!Enter()) return 0;
  int result = 0;
  // Taken now, because the read below overwrites rec->ID.
  const uint32_t n = rec->ID & MLCF_ID_MASK;
  if (n == 0) {
    Leave();
    KorvSetLastError(MLCF_E_ZERO_ID);
    Dbg().Printf("MlCfFil::Get() ended abnormal.(%u)", MLCF_E_ZERO_ID);
    return 0;
  }
  Fd fd(OpenRw(rp));
  size_t got = 0;
  if (fd.ok() && PreadAll(fd.get(), rec, MLCF_REC_SIZE, RecOffset(n), &got)) {
    // A partly read record is dropped whole, so the caller never sees half of one.
    if (got < MLCF_REC_SIZE) std::memset(rec, 0, sizeof *rec);
    result = 1;
  } else {
    FileFail();
  }
  Leave();
  if (result) KorvSetLastError(0);
  Dbg().Printf("MlCfFil::Get() ended.(%d)", result);
  return result;
}

int MlCfFil::GetKey(uint32_t n, uint8_t key[MLCF_KEY_SIZE]) {
  std::memset(key, 0, MLCF_KEY_SIZE);
  if (n == 0) {
    KorvSetLastError(MLCF_E_ZERO_ID);
    return 0;
  }
  size_t got = 0;
  const int result = ReadSlot(n, KeyFilePath(), KeyOffset(n), key, MLCF_KEY_SIZE, &got);
  // A cut-off key counts as none.
  if (got < MLCF_KEY_SIZE) std::memset(key, 0, MLCF_KEY_SIZE);
  return result;
}

int MlCfFil::GetMsgIds(uint32_t n, std::string* ids) {
  ids->clear();
  if (n == 0) {
    KorvSetLastError(MLCF_E_ZERO_ID);
    return 0;
  }
  char buf[MLCF_MSGID_SIZE];
  size_t got = 0;
  const int result = ReadSlot(n, MsgIdFilePath(), MsgIdOffset(n), buf, sizeof buf, &got);
  // Stops at the first zero byte, or at the end of what was read if there is none.
  ids->assign(buf, ::strnlen(buf, got));
  return result;
}

// Gives 1 with *got at 0 when the side file or the slot does not exist, and 0 when the number is
// not in use or a file step fails. IsUsed has set the last error in the former case.
int MlCfFil::ReadSlot(uint32_t n, const std::string& path, off_t offset, void* buf, size_t size, size_t* got) {
  *got = 0;
  if (!Enter()) return 0;
  int result = 0;
  if (idx_.IsUsed(n)) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
      if (errno == ENOENT) result = 1;  // no side file: nothing kept
      else FileFail();
    } else if (PreadAll(fd.get(), buf, size, offset, got)) {
      result = 1;
    } else {
      *got = 0;
      FileFail();
    }
  }
  Leave();
  return result;
}

int MlCfFil::SetMsgIds(uint32_t n, const std::string& ids) {
  if (n == 0) {
    KorvSetLastError(MLCF_E_ZERO_ID);
    return 0;
  }
  // Leaves room for at least one zero byte in the slot.
  if (ids.size() >= MLCF_MSGID_SIZE) {
    KorvSetLastError(KORV_ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!Enter()) return 0;
  int result = 0;
  if (idx_.IsUsed(n)) {
    // The whole slot is written, so nothing of a longer earlier list stays behind the new one.
    char buf[MLCF_MSGID_SIZE] = {};
    std::memcpy(buf, ids.data(), ids.size());
    Fd fd(OpenRw(MsgIdFilePath()));
    if (fd.ok() && PwriteAll(fd.get(), buf, sizeof buf, MsgIdOffset(n)) && SyncFd(fd.get())) result = 1;
    else FileFail();
  }
  Leave();
  return result;
}

int MlCfFil::Delete(uint32_t id) {
  Dbg().Printf("MlCfFil::Delete() start. ID=%u", id);
  const uint32_t n = id & MLCF_ID_MASK;
  if (n == 0) {
    KorvSetLastError(MLCF_E_ZERO_ID);
    return 0;
  }
  std::string rp = RecordFilePath();
  if (rp.empty()) {
    KorvSetLastError(ENOENT);
    return 0;
  }
  if (!Enter()) return 0;
  uint32_t newMax = 0;
  if (!idx_.Free(n, &newMax)) {
    const uint32_t e = KorvGetLastError();
    Leave();
    KorvSetLastError(e);
    Dbg().Printf("MlCfFil::Delete() ended.(%d) free failed.(%u)", e == MLCF_E_NOT_IN_USE ? 1 : 0, e);
    // Deleting a record that is already gone succeeds; only the last error tells the difference.
    return e == MLCF_E_NOT_IN_USE ? 1 : 0;
  }
  int result = 1;
  // Record and key: zero a slot below the highest number, cut the files
  // after the highest number otherwise.
  auto clearSlot = [&](const std::string& file, off_t off, size_t size, off_t cutAt) {
    Fd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.ok()) return errno == ENOENT;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    // The file ends before this slot, so there is nothing to wipe.
    if (st.st_size <= off) return true;
    bool ok;
    // With n = 5 and newMax = 9, slot 5 is zeroed in place. With n = 9 and newMax = 5, the file is
    // cut after slot 5, which also drops the free slots 6 to 8. As n is above newMax then, cutAt
    // is never past off and the file cannot grow.
    if (n < newMax) {
      std::vector<char> zeros(size, 0);
      ok = PwriteAll(fd.get(), zeros.data(), size, off);
    } else {
      ok = ::ftruncate(fd.get(), cutAt) == 0;
    }
    return ok && SyncFd(fd.get());
  };
  // A failure does not stop the later steps: every file is tried, and result stays 0 once one has
  // failed.
  if (!clearSlot(rp, RecOffset(n), MLCF_REC_SIZE, static_cast<off_t>(newMax) * MLCF_REC_SIZE)) result = FileFail();
  if (!clearSlot(KeyFilePath(), KeyOffset(n), MLCF_KEY_SIZE, static_cast<off_t>(newMax) * MLCF_KEY_SIZE))
    result = FileFail();
  if (!clearSlot(MsgIdFilePath(), MsgIdOffset(n), MLCF_MSGID_SIZE, static_cast<off_t>(newMax) * MLCF_MSGID_SIZE))
    result = FileFail();
  std::string memo = MemoFilePath(n);
  if (::unlink(memo.c_str()) != 0 && errno != ENOENT) result = FileFail();
  Leave();
  if (result) KorvSetLastError(0);
  Dbg().Printf("MlCfFil::Delete() ended.(%d)", result);
  return result;
}

// The result says whether a memo file was found, not whether it could be removed.
bool DeleteAllMemoFiles() {
  std::string dir = McofFolder();
  if (dir.empty()) return false;
  dir = path::Join(dir, "MEMO");
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool any = false;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // "MVM_" and ".txt" make up 8 characters, so a longer name has something between them.
    if (name.size() > 8 && name.compare(0, 4, "MVM_") == 0 && name.compare(name.size() - 4, 4, ".txt") == 0) {
      any = true;
      ::unlink(path::Join(dir, name).c_str());
    }
  }
  ::closedir(d);
  return any;
}

int MlCfFil::DeleteAll() {
  Dbg().Put("MlCfFil::DeleteAll() start.");
  std::string rp = RecordFilePath();
  if (rp.empty()) {
    KorvSetLastError(ENOENT);
    return 0;
  }
  if (!Enter()) return 0;
  int result = 1;
  // The index goes first; if it cannot be removed, the records and side files are left untouched.
  if (!idx_.Remove()) {
    result = 0;
  } else {
    if (::unlink(rp.c_str()) != 0 && errno != ENOENT) result = FileFail();
    if (::unlink(KeyFilePath().c_str()) != 0 && errno != ENOENT) result = FileFail();
    if (::unlink(MsgIdFilePath().c_str()) != 0 && errno != ENOENT) result = FileFail();
    DeleteAllMemoFiles();
  }
  Leave();
  Dbg().Printf("MlCfFil::DeleteAll() ended.(%d)", result);
  return result;
}

int MlCfFil::Truncate() {
  std::string rp = RecordFilePath();
  if (rp.empty()) {
    KorvSetLastError(ENOENT);
    return 0;
  }
  if (!Enter()) return 0;
  int result = 1;
  int64_t n = idx_.GetMaxID();
  if (n < 0) {
    result = 0;
  } else if (n == 0) {
    Dbg().Put("MlCfFil::Truncate() ended.(Idx.GetMaxID is 0)");
  } else {
    Fd fd(OpenRw(rp));
    // Sets the exact length, so a record file that is too short is also extended with zeros. The
    // key file below is only ever shortened, and trouble with it does not change the result.
    if (!fd.ok() || ::ftruncate(fd.get(), static_cast<off_t>(n) * MLCF_REC_SIZE) != 0) result = FileFail();
    Fd kfd(::open(KeyFilePath().c_str(), O_RDWR | O_CLOEXEC));
    struct stat st {};
    if (kfd.ok() && ::fstat(kfd.get(), &st) == 0 && st.st_size > static_cast<off_t>(n) * MLCF_KEY_SIZE)
      ::ftruncate(kfd.get(), static_cast<off_t>(n) * MLCF_KEY_SIZE);
    Dbg().Printf("MlCfFil::Truncate() ended.(%d)", result);
  }
  Leave();
  return result;
}

int MlCfFil::SetMemo(uint32_t id) {
  const uint32_t n = id & MLCF_ID_MASK;
  if (n == 0) {
    KorvSetLastError(MLCF_E_ZERO_ID);
    return 0;
  }
  std::string rp = RecordFilePath();
  if (rp.empty()) {
    KorvSetLastError(ENOENT);
    return 0;
  }
  if (!Enter()) return 0;
  int result = 0;
  if (!idx_.IsUsed(n)) {
    // A number not in use gives 1 without writing, as in Set and Delete.
    result = KorvGetLastError() == MLCF_E_NOT_IN_USE ? 1 : 0;
  } else {
    unsigned char b[4];
    // Writes just the first four bytes, the ID: record 5 becomes 0x40000005 and the rest of it
    // stays as it is.
    StoreWord(b, n | MLCF_MEMO_FLAG);
    Fd fd(OpenRw(rp));
    if (fd.ok() && PwriteAll(fd.get(), b, 4, RecOffset(n)) && SyncFd(fd.get())) result = 1;
    else FileFail();
  }
  Leave();
  Dbg().Printf("MlCfFil::SetMemo() ended.(%d)", result);
  return result;
}

int MlCfFil::IsV1Format(bool* v1) {
  *v1 = false;
  std::string rp = RecordFilePath();
  if (rp.empty()) {
    KorvSetLastError(ENOENT);
    return 0;
  }
  if (!Enter()) return 0;
  int result = 1;
  int64_t n = idx_.GetMaxID();
  if (n < 0) {
    result = 0;
  } else if (n > 0) {
    Fd fd(OpenRw(rp));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) {
      // Three records need 3 x 2716 = 8148 bytes in the current layout but take 4308 in the old
      // one, so a file too short for its highest number holds old records.
      result = FileFail();
    } else if (st.st_size < static_cast<off_t>(n) * MLCF_REC_SIZE) {
      *v1 = true;
    } else {
      unsigned char b[MLCF_REC_SIZE];
      size_t got = 0;
      if (!PreadAll(fd.get(), b, sizeof b, RecOffset(static_cast<uint32_t>(n)), &got)) result = FileFail();
      else if (got < sizeof b || (LoadWord(b) & MLCF_ID_MASK) != n) *v1 = true;
    }
  }
  Leave();
  if (result) Dbg().Printf("MlCfFil::IsV1Format() ended.(v1Format:%s)", *v1 ? "true" : "false");
  return result;
}

// Writes the converted records to a new file and renames that over the old one, so the record file
// is either wholly old or wholly new. Returns 1 at once when there is nothing to convert, so it
// can be called again.
int MlCfFil::ConvertV1toV2() {
  bool v1 = false;
  if (!IsV1Format(&v1)) return 0;
  if (!v1) return 1;
  if (!Enter()) return 0;
  int result = 0;
  std::string tmp;
  do {
    auto inst = mail::InstallFolder();
    if (!inst) {
      KorvSetLastError(ENOENT);
      Dbg().Printf("failed to the get install pathname.(LE:%d)", ENOENT);
      break;
    }
    std::string tdir = path::Join(*inst, "temp");
    tmp = path::Join(tdir, "mctXXXXXX");
    // Replaces the X's in tmp itself, which then holds the real name for the rename and the
    // clean-up.
    int tfd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (tfd < 0) {
      Dbg().Printf("failed to the make temp filename.(LE:%d, path:%s)", errno, tdir.c_str());
      FileFail();
      // No file was made, so the clean-up at the end must not try to remove one.
      tmp.clear();
      break;
    }
    Fd out(tfd);
    std::string rp = RecordFilePath();
    Fd in(::open(rp.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) {
      Dbg().Printf("failed to access the mailconfirm rec file.(LE:%d, file:%s)", errno, rp.c_str());
      FileFail();
      break;
    }
    bool ok = true;
    off_t inOff = 0, outOff = 0;
    for (;;) {
      unsigned char old[MLCF_REC_V1_SIZE];
      size_t got = 0;
      if (!PreadAll(in.get(), old, sizeof old, inOff, &got)) {
        ok = false;
        break;
      }
      if (got < sizeof old) break;
      inOff += static_cast<off_t>(got);
      MailStatusRec rec;
      std::memset(&rec, 0, sizeof rec);
      // A free slot is still written out as a zero record; leaving it out would move later records
      // away from the place their number gives.
      if ((LoadWord(old) & MLCF_ID_MASK) != 0) {
        std::memcpy(&rec, old, 26);  // ID .. SubjectKind: same in both layouts
        auto copyText = [&](char* dst, size_t dstSize, size_t off, size_t width) {
          // An old text may fill its field without a zero byte, so the search stops at the field's
          // width. The copy leaves at least the last byte of dst at the zero set above.
          size_t len = strnlen(reinterpret_cast<const char*>(old + off), width);
          if (len >= dstSize) len = dstSize - 1;
          std::memcpy(dst, old + off, len);
        };
        // The old fields follow each other without gaps: 26 + 21 = 47, 47 + 257 = 304, 304 + 772 =
        // 1076, 1076 + 257 = 1333, and 1333 + 103 = 1436 is the old record size.
        copyText(rec.UserName, sizeof rec.UserName, 26, 21);
        copyText(rec.ReplyAddr, sizeof rec.ReplyAddr, 47, 257);
        copyText(rec.ToAddr, sizeof rec.ToAddr, 304, 772);
        copyText(rec.ConfirmAddr, sizeof rec.ConfirmAddr, 1076, 257);
        copyText(rec.Subject, sizeof rec.Subject, 1333, 103);
      }
      if (!PwriteAll(out.get(), &rec, sizeof rec, outOff)) {
        ok = false;
        break;
      }
      outOff += static_cast<off_t>(sizeof rec);
    }
    // The data has to be on disk before the rename, or a crash could leave the record file's name
    // on incomplete contents.
    if (!ok || ::fsync(out.get()) != 0) {
      Dbg().Printf("failed to access the mailconfirm rec file.(LE:%d, file:%s)", errno, rp.c_str());
      FileFail();
      break;
    }
    ::fchmod(out.get(), 0660);
    // rename works within one file system only, so temp and MCONF must share one.
    if (::rename(tmp.c_str(), rp.c_str()) != 0) {
      Dbg().Printf("failed to rename file.(LE:%d, file:%s,%s)", errno, tmp.c_str(), rp.c_str());
      FileFail();
      break;
    }
    // The temporary name no longer exists, so the clean-up below has nothing to remove.
    tmp.clear();
    // Syncing the folder makes the rename itself last through a crash; if that fails, the
    // conversion still counts as done.
    int dfd = ::open(McofFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    result = 1;
  } while (false);
  if (!tmp.empty()) {
    uint32_t e = KorvGetLastError();
    ::unlink(tmp.c_str());
    KorvSetLastError(e);
  }
  Leave();
  Dbg().Printf("MlCfFil::ConvertV1toV2() ended(%s).", result ? "normal" : "abnormal");
  return result;
}

}  // namespace korv::mlcf
