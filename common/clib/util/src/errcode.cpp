/*
 * Turns numeric error codes into constant names. Both entry points search the shared table first
 * and then one table of their own, so one number can have two spellings: 1004 is "E_BAD_FORMAT"
 * from KorvGetErrorName and "E_BADFORMAT" from QU_GetErrorName. A code found in neither gives
 * "UNKNOWN_ERROR", so the result is never null, and it points to a literal that must not be freed.
 */
#include "clibutil/errcode.h"

#include <cstddef>

namespace {

struct CodeName {
  int code;
  const char* name;
};

// Names both spellings share.
constexpr CodeName kCommon[] = {
    {0, "E_OK"},
    {1, "E_EOF"},
    {2, "E_TRUNCATED"},
    {3, "E_DATABROKEN"},
    {1001, "E_NOMEMORY"},
    {1002, "E_BUF_NOT_ENOUGH"},
    {1003, "E_NOT_FOUND"},
    {1005, "E_FILE_NOT_FOUND"},
    {1006, "E_TIMEOUT"},
    {1007, "E_BAD_ENV"},
    {1009, "E_IOERROR"},
    {1010, "E_PATH_TOO_LONG"},
    {1011, "E_ACCESS_DENIED"},
    {1012, "E_ADDRESS_IN_USE"},
    {1013, "E_HOST_NOT_REACHABLE"},
    {1014, "E_CONN_REFUSED"},
    {1015, "E_OUT_OF_RANGE"},
    {1016, "E_TERMINATED"},
    {1017, "E_BAD_DATA"},
    {1018, "E_BAD_ARGS"},
    {1019, "E_NO_DATA"},
    {1200, "E_COMM_ERROR"},
    {1201, "E_NAME_RESOLVE_ERROR"},
    {1202, "E_BIND_ERROR"},
    {1203, "E_CONN_TIMEOUT"},
    {1204, "E_LOGIN_REFUSED"},
    {1205, "E_DISCONNECTED"},
    {9000, "E_INTERNAL_ERROR"},
    {9001, "E_NULL_ARGS"},
    {9002, "E_INVALID_ARGS"},
    {9003, "E_INVALID_OPERATION"},
    {9004, "E_INVALID_ADDRESS"},
};

constexpr CodeName kLibrary[] = {
    {1000, "E_UNEXPECTED"},
    {1004, "E_BAD_FORMAT"},
    {1008, "E_NOT_SUPPORTED"},
    {1020, "E_CERT_INVALID"},
};

// 1100, 1101 and 1103 are known only here, so KorvGetErrorName answers "UNKNOWN_ERROR" for them. A
// code also put in kCommon would hide its entry here.
constexpr CodeName kUtility[] = {
    {1000, "E_UNEXPECTED_ERROR"},
    {1004, "E_BADFORMAT"},
    {1008, "E_NOTSUPPORTED"},
    {1100, "E_NOT_SUPPORTED_STATUSCODE"},
    {1101, "E_NOT_SUPPORTED_AUTH"},
    {1103, "E_NOT_SUPPORTED_REQUESTTYPE"},
};

// N comes from the array itself, so a table can grow without a count to update.
template <size_t N>
const char* Find(const CodeName (&table)[N], int code) {
  for (const auto& e : table)
    if (e.code == code) return e.name;
  return nullptr;
}

}  // namespace

extern "C" const char* KorvGetErrorName(int code) {
  if (const char* n = Find(kCommon, code)) return n;
  if (const char* n = Find(kLibrary, code)) return n;
  return "UNKNOWN_ERROR";
}

extern "C" const char* QU_GetErrorName(int code) {
  if (const char* n = Find(kCommon, code)) return n;
  if (const char* n = Find(kUtility, code)) return n;
  return "UNKNOWN_ERROR";
}
