// The cabinet module of the cabinet tool and the log collection console:
// fixed cabinet parameters, the temporary cabinet names, file information,
// progress, building one cabinet and unpacking one.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "cablib/gcab.h"

class CKorvLogFile;

namespace korv::cabinet {

inline constexpr uint64_t kMaxCabinetSize = 1000000000;
inline constexpr uint64_t kFolderThreshold = 900000;
inline constexpr uint16_t kSetId = 12345;
inline constexpr const char* kDiskName = "KORDSK";
inline constexpr uint32_t kAttrMask = 0x27;
inline constexpr uint32_t kAttrReadOnly = 0x01, kAttrArchive = 0x20;
inline constexpr const char* kTempMutex = "Korvane_logcollect_TempFile_Mutex";

// Compression error codes.
enum FciError { FCIERR_NONE = 0, FCIERR_OPEN_SRC, FCIERR_READ_SRC, FCIERR_ALLOC_FAIL, FCIERR_TEMP_FILE,
                FCIERR_BAD_COMPR_TYPE, FCIERR_CAB_FILE, FCIERR_USER_ABORT, FCIERR_MCI_FAIL };
// Extraction error codes.
enum FdiError { FDIERROR_NONE = 0, FDIERROR_CABINET_NOT_FOUND, FDIERROR_NOT_A_CABINET,
                FDIERROR_UNKNOWN_CABINET_VERSION, FDIERROR_CORRUPT_CABINET, FDIERROR_ALLOC_FAIL,
                FDIERROR_BAD_COMPR_TYPE, FDIERROR_MDI_FAIL, FDIERROR_TARGET_FILE,
                FDIERROR_RESERVE_MISMATCH, FDIERROR_WRONG_CABINET, FDIERROR_USER_ABORT };

const char* fci_error_name(int code);
const char* fdi_error_name(int code);

struct CabParameters {
  // folderThreshold is kept for the record: libgcab writes one folder.
  uint64_t maxSize = 0, folderThreshold = 0;
  int cabinetNumber = 0, diskNumber = 0;
  bool failOnIncompressible = false;
  uint16_t setId = 0;
  std::string diskName, cabName, cabPath;
};
void set_cab_parameters(CabParameters* params, const std::string& cabName, const std::string& cabPath);

// Which program asks for a temporary cabinet name.
enum class TempVariant { CabTool, LogCollect };

// A fresh name in <root>/temp/CABTEMP under the shared counter; false (with
// its log line) when there is none. size is the caller's buffer size.
bool get_temp_file(std::string* out, size_t size, TempVariant variant, CKorvLogFile* log);

struct OpenInfo {
  std::tm local{};      // last write time, local
  uint16_t dosDate = 0, dosTime = 0;
  uint32_t attributes = 0;
};
// The file's DOS time and attributes (masked 0x27) and a descriptor open for
// reading, or -1 with its log line.
int get_open_info(const std::string& path, OpenInfo* info, CKorvLogFile* log);

struct ProgressTotals {
  uint32_t compressed = 0, uncompressed = 0;
};
// Console progress: kind 0 a block, kind 1 a folder being copied. Always 0.
int fci_progress(unsigned kind, uint32_t value1, uint32_t value2, ProgressTotals* totals);

// One cabinet being built: created by FCICreate, files added, then flushed
// into a temporary file that is renamed onto <cabPath><cabName> only when
// complete.
class Compressor {
 public:
  Compressor(const CabParameters& params, TempVariant variant, CKorvLogFile* log, ProgressTotals* totals);
  // FCICreate: takes the temporary cabinet name (the counter file may be one
  // of the files added later, so it is written first). False with the code.
  bool Create();
  // FCIAddFile: the file at source under storedName. False with the error code.
  bool AddFile(const std::string& source, const std::string& storedName);
  // FCIFlushCabinet. False with the error code.
  bool Flush();
  int ErrorCode() const { return error_; }
  size_t FileCount() const { return writer_.Count(); }

 private:
  CabParameters params_;
  TempVariant variant_;
  CKorvLogFile* log_;
  ProgressTotals* totals_;
  korv::cab::Writer writer_;
  std::string temp_;
  int error_ = 0;
};

// The stored name is refused when it is absolute, has a drive prefix or a
// "." or ".." component ('\' and '/' both separate).
bool IsSafeStoredName(const std::string& name);

// Unpacks the cabinet below dest (created when missing) and writes the
// extraction list; 0 or -1. Console texts go to stdout.
int Decompress_CabFile(const std::string& cabinet, std::string dest, const std::string& listPath,
                       CKorvLogFile* log);

// Stored DOS date and time of local time fields.
uint16_t DosDate(const std::tm& t);
uint16_t DosTime(const std::tm& t);

}  // namespace korv::cabinet
