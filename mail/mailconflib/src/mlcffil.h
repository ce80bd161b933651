// The record store behind the exports: the record file, its index bitmap
// and the key file, under the one cross-process mutex. Short-lived objects:
// each export makes one and destroys it, which leaves the lock as often as
// the object entered it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "korv/sync.h"
#include "korvmail/dbglog.h"
#include "mailconflib.h"

namespace korv {
class NamedMutex;
}

namespace korv::mlcf {

inline constexpr const char* kFileMutex = "KorvaneMailConfirmFileIdxMutex";

// The library's debug log (MlcfDbg.log).
const mail::DbgLog& Dbg();

// Paths below <installation>/MCONF; empty when the installation folder is unknown.
std::string McofFolder();
std::string RecordFilePath();
std::string IndexFilePath();
std::string KeyFilePath();
std::string MsgIdFilePath();
std::string MemoFilePath(uint32_t id);

class MlCfIdx {
 public:
  // Fail with 0 (last error set).
  uint32_t Allocate();
  // Clears n and trims the file; the new highest number in *newMax.
  int Free(uint32_t n, uint32_t* newMax);
  // 1 in use; 0 not (last error MLCF_E_NOT_IN_USE, or a file error).
  int IsUsed(uint32_t n);
  // Highest number in use (0 when none); -1 on a file error.
  int64_t GetMaxID();
  // Whether any number is in use, read without making the index.
  bool AnyInUse();
  int Remove();
};

class MlCfFil {
 public:
  MlCfFil() = default;
  ~MlCfFil();
  MlCfFil(const MlCfFil&) = delete;
  MlCfFil& operator=(const MlCfFil&) = delete;

  int Enter();
  int Leave();
  int Set(MailStatusRec* rec);
  int Get(MailStatusRec* rec);
  int Delete(uint32_t n);
  int DeleteAll();
  int Truncate();
  int SetMemo(uint32_t n);
  int IsV1Format(bool* v1);
  int ConvertV1toV2();
  // The key of a number in use (all zero when it has none).
  int GetKey(uint32_t n, uint8_t key[MLCF_KEY_SIZE]);
  // The Message-ID slot of a number in use, as stored (empty when none).
  int GetMsgIds(uint32_t n, std::string* ids);
  int SetMsgIds(uint32_t n, const std::string& ids);

 private:
  // Reads record n's slot of a side file into buf; a missing file reads as
  // nothing (got 0). 1 read, 0 failed (last error set).
  int ReadSlot(uint32_t n, const std::string& path, off_t offset, void* buf, size_t size, size_t* got);

  std::unique_ptr<NamedMutex> mutex_;
  int lockCount_ = 0;
  MlCfIdx idx_;
};

// Deletes every MVM_*.txt in MCONF/MEMO; false when none could be found.
bool DeleteAllMemoFiles();

}  // namespace korv::mlcf
