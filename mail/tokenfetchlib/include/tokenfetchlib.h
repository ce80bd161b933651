/* tokenfetchlib: an OAuth 2.0 access token by the client-credentials grant
 * (one HTTPS POST to the token endpoint, optionally through a proxy).
 *
 * Transport: TLS 1.2 or later only, the server's certificate and name are
 * always verified (trust store: the system's, or the PEM file named by the
 * standard SSL_CERT_FILE environment value). A plain-HTTP request (Secure 0)
 * is refused before anything is sent (1008): the client secret never
 * travels unencrypted. Proxy credentials are given only after the proxy asked
 * for them (407), in one retry. The client secret, the proxy password and the
 * token never appear in the log (tokenfetchlibdbg.log); a mask stands there.
 *
 * Texts of the parameter block are CP932 (they are sent as UTF-8). */
#ifndef KORV_TOKENFETCHLIB_H
#define KORV_TOKENFETCHLIB_H

#include <stdint.h>

#include "clibutil/qu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AccessTokenParam {
  const char* Server;
  const char* Path;
  uint32_t Secure;
  const char* Tenant;
  const char* ClientId;
  const char* ClientSecret;
  int32_t ResolveTimeout;
  int32_t ConnectTimeout;
  int32_t SendTimeout;
  int32_t ReceiveTimeout;
  const char* Proxy;
  const char* ProxyUser;
  const char* ProxyPass;
} AccessTokenParam;

enum {
  TOKEN_OK = 0,
  TOKEN_E_HTTP = 1000,
  TOKEN_E_NOMEMORY = 1001,
  TOKEN_E_NOTOKEN = 1003,
  TOKEN_E_NOTJSON = 1004,
  TOKEN_E_TIMEOUT = 1006,
  TOKEN_E_NOTSUPPORTED = 1008,
  TOKEN_E_AUTH = 1011,
  TOKEN_E_BADDATA = 1017,
  TOKEN_E_HTTPSTATUS = 1206,
  TOKEN_E_NULLARGS = 9001
};

/* The result code above; *token (a string object) only on 0. */
int GetAccessToken(const AccessTokenParam* param, QU_STR** token);
void FreeAccessToken(QU_STR* token);

#ifdef __cplusplus
}
#endif
#endif
