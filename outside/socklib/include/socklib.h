/* socklib: one TCP client connection, plain or with TLS (OpenSSL).
 *
 * Results are codes of the shared table (0 OK): 1006 time-out, 1013 host
 * not reachable, 1014 connection refused, 1020 server certificate refused,
 * 1200 other communication error, 1205 the peer has disconnected (after
 * which every send and receive gives 1205 at once), 1008 not supported,
 * 9001 null argument, 9002 invalid argument, 9003 invalid operation.
 *
 * KS_SOCK_MODE_TLS_VERIFY verifies the server: its certificate chain against the CA file
 * set with KS_SOCK_OPT_CA_FILE (else the system's trust store) and its name
 * against KS_SOCK_OPT_SERVER_NAME (else the connected address). When
 * KS_SOCK_OPT_PINNED_CERT_FILE names a PEM file, the server must present
 * exactly one of the certificates in it instead (for devices with a
 * self-signed certificate). KS_SOCK_MODE_TLS is TLS without that judgement,
 * for callers whose "verify the server" setting is 0; KS_SOCK_OPT_NO_VERIFY
 * ("1" off, "0" on) changes it for one socket. Options set with a null socket are the process
 * defaults that sockets created afterwards start with.
 *
 * A connected stream socket sends each write at once (TCP_NODELAY).
 *
 * A socket may be used by two threads at once, one receiving and one
 * sending; its other calls belong to one thread at a time. */
#ifndef KORV_SOCKLIB_H
#define KORV_SOCKLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct addrinfo;
typedef struct KS_SOCK KS_SOCK;

/* A received message: the bytes of one receive, released with KS_SockMsg_Free. */
typedef struct KS_SOCKMSG {
  unsigned char* data;
  size_t length;
} KS_SOCKMSG;

/* Modes of KS_Sock_Create. */
enum {
  KS_SOCK_MODE_PLAIN = 0,
  KS_SOCK_MODE_TLS = 14,       /* TLS, the server's certificate and name not judged */
  KS_SOCK_MODE_TLS_VERIFY = 15 /* TLS, the server verified */
};

/* Time-out kinds; the values are milliseconds, -1 for no limit. */
enum { KS_SOCK_TIMEOUT_CONNECT = 0, KS_SOCK_TIMEOUT_SEND = 1, KS_SOCK_TIMEOUT_RECV = 2 };

/* Options of KS_Sock_SetOption (a null value clears one). */
enum {
  KS_SOCK_OPT_CA_FILE = 1,          /* PEM file of trusted CA certificates */
  KS_SOCK_OPT_PINNED_CERT_FILE = 2, /* PEM file of the accepted server certificate(s) */
  KS_SOCK_OPT_SERVER_NAME = 3,      /* name (or address text) the certificate must carry; SNI */
  /* "1": this socket's TLS does not judge the server's certificate or name,
   * "0": it does (a caller's setting); never a process default. */
  KS_SOCK_OPT_NO_VERIFY = 4
};

/* socklib's own messages, one line each. */
typedef void (*KS_SOCK_LOGMSG_CALLBACK)(KS_SOCK* sock, const char* message, void* context);
/* Called when an operation must wait: kind KS_SOCK_TIMEOUT_RECV to wait until
 * the socket is readable, KS_SOCK_TIMEOUT_SEND or _CONNECT until it is
 * writable. Gives 0 when it is, 1006 on time-out, or any other code to end
 * the operation with that code. The handler picks its own limit (for
 * example KS_Sock_GetTimeout of that kind). */
typedef int (*KS_SOCK_WAIT_HANDLER)(KS_SOCK* sock, int kind, void* context);

/* Null for an unknown mode or without memory. */
KS_SOCK* KS_Sock_Create(int mode);
/* Disconnects when needed and frees the socket. */
void KS_Sock_Free(KS_SOCK* sock);

int KS_Sock_SetLogMsgCallback(KS_SOCK* sock, KS_SOCK_LOGMSG_CALLBACK callback, void* context);
int KS_Sock_SetWaitHandler(KS_SOCK* sock, KS_SOCK_WAIT_HANDLER handler, void* context);
int KS_Sock_SetTimeout(KS_SOCK* sock, int kind, int milliseconds);
/* The time-out of that kind in milliseconds, -1 for no limit (or a bad argument). */
int KS_Sock_GetTimeout(KS_SOCK* sock, int kind);
int KS_Sock_SetOption(KS_SOCK* sock, int option, const char* value);
/* The socket's descriptor while connected or connecting, else -1. */
int KS_Sock_GetNativeHandle(KS_SOCK* sock);

/* Connects to one resolved address (family, type, protocol, address) within
 * the connect time-out. A failed attempt leaves the socket ready for the next. */
int KS_Sock_Connect(KS_SOCK* sock, const struct addrinfo* address);
/* Starts TLS on the connected socket and verifies the server (TLS modes only). */
int KS_Sock_BeginHandshake(KS_SOCK* sock);
/* Sends all bytes within the send time-out. */
int KS_Sock_Send(KS_SOCK* sock, const void* data, size_t length);
/* The same; *sent gets the bytes handed on, also when the time-out ended the
 * call (the caller may go on with the rest later). */
int KS_Sock_SendEx(KS_SOCK* sock, const void* data, size_t length, size_t* sent);
/* Waits up to the receive time-out for data and gives what arrived; null
 * with *code set on failure (1006 when nothing came, 1205 when the peer left). */
KS_SOCKMSG* KS_Sock_Recv(KS_SOCK* sock, int* code);
void KS_SockMsg_Free(KS_SOCKMSG* message);
/* Ends the connection (a TLS close notice first); the socket may connect again. */
int KS_Sock_Disconnect(KS_SOCK* sock);

#ifdef __cplusplus
}
#endif

#endif
