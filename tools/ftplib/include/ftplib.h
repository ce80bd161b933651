/* ftplib: blocking FTP operations for the desktop agent.
 *
 * Each call opens its own control connection, logs in, does one piece of
 * work and closes the connection; the result is 1 on success, 0 on failure.
 * What happened is written to the debug log "ftpdbg.log" (kind "System");
 * passwords never reach it.
 *
 * Data connections are passive: PASV for IPv4 peers, EPSV for IPv6. The data
 * connection always goes to the address of the control peer (the address in
 * a PASV reply is not followed). Replies are bounded in length and count;
 * every connect and read is bounded in time, and a time-out gives 0.
 * A port of 0 means the standard FTP port 21.
 *
 * Firewall logins (bUseFireWall not 0; the firewall is logged into with
 * szFWUserID/szFWPassword first, then the FTP server with szUserID and
 * szPassword; "host" below is szHost, followed by ":port" when iPort is not
 * 21):
 *   user (iFireWallType other than 1 and 2):
 *         USER fwuser, PASS fwpass, USER user@host, PASS password
 *   open (1):  USER fwuser, PASS fwpass, OPEN host, USER user, PASS password
 *   site (2):  USER fwuser, PASS fwpass, SITE host, USER user, PASS password
 * A PASS is sent only when the server asks for one (reply 331/332).
 */
#ifndef KORV_FTPLIB_H
#define KORV_FTPLIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FtpParam {
  char szHost[260];
  int32_t iPort;
  char szUserID[128];
  char szPassword[128];
  int32_t bUseFireWall;
  char szFirewall[260];
  int32_t iFirewallPort; /* 0: iPort */
  char szFWUserID[128];
  char szFWPassword[128];
  int32_t iFireWallType; /* 1 open, 2 site, other user */
} FtpParam;

typedef struct FtpUdParam {
  char szLocalDir[521];
  char szLocalFile[521];
  char szRemoteDir[521];
  char szRemoteFile[521];
  int32_t iTransMode;    /* 0 ASCII, 1 image, other byte (TYPE L 8) */
  int32_t bFailIfExists; /* not 0: refuse when the target exists */
} FtpUdParam;

#define FTPLIB_API __attribute__((visibility("default")))

FTPLIB_API int32_t FtplibDownLoad(const FtpParam* param, const FtpUdParam* ud);
FTPLIB_API int32_t FtplibUpLoad(const FtpParam* param, const FtpUdParam* ud);
FTPLIB_API int32_t FtplibRemoveFile(const FtpParam* param, const char* remoteDir, const char* name);
FTPLIB_API int32_t FtplibMakeDir(const FtpParam* param, const char* remoteDir, const char* name);
FTPLIB_API int32_t FtplibRemoveDir(const FtpParam* param, const char* remoteDir, const char* name);
/* Why the calling thread's last call gave 0, for the caller's public log:
 * the server's reply that refused it ("530 Login incorrect."), or what the
 * client met (a host that does not resolve, a connection refused, no
 * answer, a local file); "" after a success. Never a password. */
FTPLIB_API const char* FtplibLastFailure(void);

#ifdef __cplusplus
}
static_assert(sizeof(FtpParam) == 1048 && offsetof(FtpParam, iPort) == 260 &&
              offsetof(FtpParam, bUseFireWall) == 520 && offsetof(FtpParam, iFirewallPort) == 784 &&
              offsetof(FtpParam, iFireWallType) == 1044, "FtpParam layout");
static_assert(sizeof(FtpUdParam) == 2092 && offsetof(FtpUdParam, szRemoteFile) == 1563 &&
              offsetof(FtpUdParam, iTransMode) == 2084 && offsetof(FtpUdParam, bFailIfExists) == 2088,
              "FtpUdParam layout");
#endif
#endif
