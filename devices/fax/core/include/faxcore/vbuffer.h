// The growable byte buffer of the fax libraries: one address range is
// reserved (mmap, no access) and committed page by page (mprotect), so the
// data never moves while the buffer grows. Used as KSFaxData by the page
// library and as CFaxBuffer by the fax library; they differ only in the
// error base class and in the codes of two failures.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "faxcore/syserr.h"

namespace korv::fax {

// ErrBase offers SetLastError() (the thread's errno) and
// SetLastError(code, detail). kCommitErr: the code of a failed commitment
// (0: the system error); kReserveErr: the code of a reserve change while
// data are held.
template <class ErrBase, uint32_t kCommitErr, uint32_t kReserveErr>
class BasicFaxData : public ErrBase {
 public:
  static constexpr uint32_t kDefaultReserve = 1024 * 1024;

  explicit BasicFaxData(uint32_t size = 0, uint32_t headerSize = 0) : header_(headerSize) {
    const long ps = ::sysconf(_SC_PAGESIZE);
    page_ = ps > 0 ? static_cast<uint32_t>(ps) : 4096;
    reserve_ = RoundUp(kDefaultReserve);
    if (static_cast<uint64_t>(header_) + size > reserve_) SetMaxAllocSize(size);
    ErrBase::SetLastError(0, nullptr);
  }
  BasicFaxData(const BasicFaxData& o) : BasicFaxData(0, 0) { *this = o; }
  virtual ~BasicFaxData() { Unmap(); }

  // Data size and access count 0; decommits what was committed (or reserves
  // the range), then commits header + size, and copies source when given.
  int Create(uint32_t size, const void* source = nullptr) {
    dataSize_ = 0;
    access_ = 0;
    if (static_cast<uint64_t>(header_) + size > reserve_ && !SetMaxAllocSize(size)) return 0;
    if (base_) {
      if (!Decommit()) return 0;
    } else if (!Reserve()) {
      return 0;
    }
    uint64_t want = RoundUp(static_cast<uint64_t>(header_) + size);
    if (want == 0) want = page_;
    if (!Commit(want)) {
      dataSize_ = 0;
      committed_ = 0;
      return 0;
    }
    dataSize_ = size;
    if (source && size) std::memcpy(Data(), source, size);
    return Ok();
  }

  void Release() {
    if (base_) Decommit();
    dataSize_ = 0;
    committed_ = 0;
    access_ = 0;
  }

  int SetData(const void* source, uint32_t count, uint32_t offset) {
    if (count && !source) return Fail(kErrInvalidParam);
    const uint64_t end = static_cast<uint64_t>(offset) + count;
    if (end > UINT32_MAX) return Fail(kErrOutOfRange);
    if (!base_ && !Create(static_cast<uint32_t>(end))) return 0;
    if (header_ + end > reserve_ && !SetMaxAllocSize(static_cast<uint32_t>(end))) return 0;
    if (header_ + end > committed_) {
      if (!Commit(RoundUp(header_ + end))) return 0;
      dataSize_ = static_cast<uint32_t>(end);
    } else if (end > dataSize_) {
      dataSize_ = static_cast<uint32_t>(end);
    }
    if (count) std::memcpy(Data() + offset, source, count);
    return Ok();
  }

  int AddData(const void* source, uint32_t count) { return SetData(source, count, dataSize_); }

  int GetData(void* dest, uint32_t count, uint32_t offset) {
    if (static_cast<uint64_t>(offset) + count > dataSize_) return Fail(kErrOutOfRange);
    if (count && !dest) return Fail(kErrInvalidParam);
    if (count) std::memcpy(dest, Data() + offset, count);
    return Ok();
  }

  int SetSize(uint32_t size) {
    const uint64_t need = static_cast<uint64_t>(header_) + size;
    if (committed_ && need <= committed_) {
      dataSize_ = size;
      return Ok();
    }
    if (!base_) {
      Fail(kErrOutOfRange);
      return Create(size);
    }
    if (need > reserve_ && !SetMaxAllocSize(size)) return 0;
    if (!Commit(RoundUp(need))) return 0;
    dataSize_ = size;
    return Ok();
  }

  int SetMaxAllocSize(uint32_t size) {
    if (dataSize_ != 0) return Fail(kReserveErr ? kReserveErr : kErrOutOfRange);
    const uint64_t want = RoundUp(static_cast<uint64_t>(size) + header_);
    if (reserve_ < static_cast<uint64_t>(size) + header_ && base_) Unmap();
    reserve_ = want;
    return Ok();
  }

  uint32_t GetMaxAllocSize() const { return static_cast<uint32_t>(reserve_ - header_); }
  uint32_t GetAllocSize() const { return static_cast<uint32_t>(committed_); }
  void* GetAllocPtr() const { return committed_ ? base_ : nullptr; }
  uint32_t GetSize() const { return dataSize_; }
  uint32_t GetHeaderSize() const { return header_; }
  uint32_t GetPageSize() const { return page_; }
  uint32_t GetAccessCount() const { return access_; }

  void* Access() {
    if (!committed_) {
      Fail(kErrOutOfRange);
      return nullptr;
    }
    ++access_;
    Ok();
    return base_;
  }
  void UnAccess() {
    if (access_ > 0) --access_;
  }

  uint8_t& operator[](uint32_t index) { return Data()[index]; }
  uint8_t* Bytes() { return base_ ? Data() : nullptr; }
  const uint8_t* Bytes() const { return base_ ? static_cast<const uint8_t*>(base_) + header_ : nullptr; }
  operator uint8_t*() { return Bytes(); }
  operator void*() { return Bytes(); }
  operator char*() { return reinterpret_cast<char*>(Bytes()); }

  // Deep copy: 1 or 0.
  int operator=(const BasicFaxData& o) {
    if (this == &o) return 1;
    dataSize_ = 0;
    header_ = o.header_;
    if (!SetMaxAllocSize(static_cast<uint32_t>(o.reserve_ - o.header_))) return 0;
    if (!Create(o.dataSize_)) return 0;
    if (o.base_ && o.committed_)
      std::memcpy(base_, o.base_, static_cast<size_t>(o.header_) + o.dataSize_);
    return Ok();
  }

  // Move: the other buffer's range becomes ours; it is left empty.
  int operator<<(BasicFaxData& o) {
    if (this == &o) return 1;
    Unmap();
    reserve_ = o.reserve_;
    dataSize_ = o.dataSize_;
    base_ = o.base_;
    mapped_ = o.mapped_;
    committed_ = o.committed_;
    header_ = o.header_;
    o.dataSize_ = 0;
    o.base_ = nullptr;
    o.mapped_ = 0;
    o.access_ = 0;
    o.committed_ = 0;
    return Ok();
  }

 private:
  uint64_t RoundUp(uint64_t n) const { return ((page_ + n - 1) / page_) * page_; }
  uint8_t* Data() { return static_cast<uint8_t*>(base_) + header_; }

  int Ok() {
    ErrBase::SetLastError(0, nullptr);
    return 1;
  }
  int Fail(uint32_t code) {
    ErrBase::SetLastError(code, nullptr);
    return 0;
  }
  int FailSystem() {
    ErrBase::SetLastError();
    return 0;
  }

  bool Reserve() {
    void* p = ::mmap(nullptr, reserve_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return FailSystem();
    base_ = p;
    mapped_ = reserve_;
    committed_ = 0;
    return true;
  }

  // Grows the committed part to n bytes (a multiple of the page size).
  bool Commit(uint64_t n) {
    if (n > reserve_ || n > mapped_) {
      errno = ENOMEM;
      return kCommitErr ? Fail(kCommitErr) : FailSystem();
    }
    if (n <= committed_) return true;
    if (::mprotect(static_cast<uint8_t*>(base_) + committed_, n - committed_, PROT_READ | PROT_WRITE) != 0)
      return kCommitErr ? Fail(kCommitErr) : FailSystem();
    committed_ = n;
    return true;
  }

  // Gives the committed pages back; they read as zero when committed again.
  bool Decommit() {
    if (!committed_) return true;
    if (::madvise(base_, committed_, MADV_DONTNEED) != 0 || ::mprotect(base_, committed_, PROT_NONE) != 0)
      return FailSystem();
    committed_ = 0;
    return true;
  }

  void Unmap() {
    if (base_) ::munmap(base_, mapped_);
    base_ = nullptr;
    mapped_ = 0;
    committed_ = 0;
  }

  uint64_t reserve_ = 0;
  uint32_t page_ = 4096;
  uint32_t dataSize_ = 0;
  void* base_ = nullptr;
  uint64_t mapped_ = 0;  // length of the mapping (the reserve when it was made)
  uint32_t access_ = 0;
  uint64_t committed_ = 0;
  uint32_t header_ = 0;
};

}  // namespace korv::fax
