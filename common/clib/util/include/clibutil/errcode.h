/* Result codes shared by the C libraries and services, and their names as
 * log lines print them. Two spellings are in use: the libraries and the
 * socket layer say "E_UNEXPECTED", "E_BAD_FORMAT", "E_NOT_SUPPORTED" and know
 * "E_CERT_INVALID"; the string utility code says "E_UNEXPECTED_ERROR",
 * "E_BADFORMAT", "E_NOTSUPPORTED" and knows the 1100-1103 codes instead. */
#ifndef CLIBUTIL_ERRCODE_H
#define CLIBUTIL_ERRCODE_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
  E_OK = 0,
  E_EOF = 1,
  E_TRUNCATED = 2,
  E_DATABROKEN = 3,
  E_UNEXPECTED = 1000,
  E_UNEXPECTED_ERROR = 1000,
  E_NOMEMORY = 1001,
  E_BUF_NOT_ENOUGH = 1002,
  E_NOT_FOUND = 1003,
  E_BAD_FORMAT = 1004,
  E_BADFORMAT = 1004,
  E_FILE_NOT_FOUND = 1005,
  E_TIMEOUT = 1006,
  E_BAD_ENV = 1007,
  E_NOT_SUPPORTED = 1008,
  E_NOTSUPPORTED = 1008,
  E_IOERROR = 1009,
  E_PATH_TOO_LONG = 1010,
  E_ACCESS_DENIED = 1011,
  E_ADDRESS_IN_USE = 1012,
  E_HOST_NOT_REACHABLE = 1013,
  E_CONN_REFUSED = 1014,
  E_OUT_OF_RANGE = 1015,
  E_TERMINATED = 1016,
  E_BAD_DATA = 1017,
  E_BAD_ARGS = 1018,
  E_NO_DATA = 1019,
  E_CERT_INVALID = 1020,
  E_NOT_SUPPORTED_STATUSCODE = 1100,
  E_NOT_SUPPORTED_AUTH = 1101,
  E_NOT_SUPPORTED_REQUESTTYPE = 1103,
  E_COMM_ERROR = 1200,
  E_NAME_RESOLVE_ERROR = 1201,
  E_BIND_ERROR = 1202,
  E_CONN_TIMEOUT = 1203,
  E_LOGIN_REFUSED = 1204,
  E_DISCONNECTED = 1205,
  E_INTERNAL_ERROR = 9000,
  E_NULL_ARGS = 9001,
  E_INVALID_ARGS = 9002,
  E_INVALID_OPERATION = 9003,
  E_INVALID_ADDRESS = 9004
};

/* Library / socket spelling ("E_UNEXPECTED" ...); "UNKNOWN_ERROR" otherwise. */
const char* KorvGetErrorName(int code);
/* Utility-code spelling ("E_UNEXPECTED_ERROR" ...); "UNKNOWN_ERROR" otherwise. */
const char* QU_GetErrorName(int code);

#ifdef __cplusplus
}
#endif

#endif
