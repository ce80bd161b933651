/* localsock: local message sockets between the threads and processes of one
 * installation.
 *
 * A server listens on a name; clients connect to the name. Each connection
 * carries whole messages: one Korv_LSock_Send of n bytes arrives as one
 * message of n bytes at one Korv_LSock_Recv (Unix SOCK_SEQPACKET sockets
 * under <system root>/lsock; message boundaries are kept, nothing is merged
 * or split). A message may hold up to KORV_LSOCK_MAX_MESSAGE bytes; an empty
 * message cannot be sent (a zero-length read means the peer has gone).
 *
 * Peers are checked on both sides (SO_PEERCRED): root, the service account
 * or a member of the korvane group; a refused peer is disconnected (server)
 * or the connect fails with 1011 (client).
 *
 * Results are codes of the shared table:
 *   0     OK
 *   1001  no memory
 *   1002  the message is longer than the receive buffer (the rest is lost;
 *         the length out holds the bytes delivered) or longer than
 *         KORV_LSOCK_MAX_MESSAGE on send
 *   1003  connect: no server socket exists under the name
 *   1006  accept: no client within the time; send: the peer's queue stayed full
 *   1011  the peer's credentials were refused, or the socket folder is not ours
 *   1012  listen: a live server already owns the name
 *   2000  the peer has gone (peek, receive, send)
 *   2001  connect: the name exists but nobody listens (a stale server)
 *   9001  a null argument
 *   9002  a bad argument (type other than 1, empty name, closed socket)
 *   1000  any other system failure; the errno value is kept for the log
 *         (Korv_LSock_GetSysError)
 * A caller may log the code and the system error; messages are never logged here.
 *
 * Objects are not shared between threads without the caller's own lock,
 * except that one thread may send while another receives on the same socket.
 */
#ifndef KORV_LOCALSOCK_H
#define KORV_LOCALSOCK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_LSOCK_MAX_MESSAGE (128 * 1024)

enum {
  KORV_LSOCK_OK = 0,
  KORV_LSOCK_E_UNEXPECTED = 1000,
  KORV_LSOCK_E_NOMEMORY = 1001,
  KORV_LSOCK_E_BUF_NOT_ENOUGH = 1002,
  KORV_LSOCK_E_NOT_FOUND = 1003,
  KORV_LSOCK_E_TIMEOUT = 1006,
  KORV_LSOCK_E_ACCESS_DENIED = 1011,
  KORV_LSOCK_E_ADDRESS_IN_USE = 1012,
  KORV_LSOCK_E_PEER_GONE = 2000,
  KORV_LSOCK_E_REFUSED = 2001,
  KORV_LSOCK_E_NULL_ARGS = 9001,
  KORV_LSOCK_E_INVALID_ARGS = 9002
};

typedef struct KorvLSockSvr KorvLSockSvr;
typedef struct KorvLSock KorvLSock;

/* type must be 1 (message socket). Null with the code on failure. */
KorvLSockSvr* Korv_LSockSvr_Create(int type, int* code);
/* Binds the name (a stale socket file of a dead server is replaced) and
 * listens with the backlog (capped by the system). */
int Korv_LSockSvr_Listen(KorvLSockSvr* server, const char* name, int backlog);
/* Waits up to milliseconds (0xFFFFFFFF: no limit) for the next allowed
 * client: the connected socket, or null with the code (1006 time-out). */
KorvLSock* Korv_LSockSvr_Accept(KorvLSockSvr* server, uint32_t milliseconds, int* code);
/* Stops listening, removes the socket file and frees the server (null: nothing).
 * Accepted sockets stay open. */
void Korv_LSockSvr_Close(KorvLSockSvr* server);
/* Descriptor that is readable when a client waits to be accepted (-1 for none). */
int Korv_LSockSvr_GetFd(const KorvLSockSvr* server);

KorvLSock* Korv_LSock_Create(int type, int* code);
/* 0, 1003 (no such server), 2001 (nobody listens), 1011 (server refused), 1000. */
int Korv_LSock_Connect(KorvLSock* sock, const char* name);
/* Sends one whole message; waits while the peer's queue is full. */
int Korv_LSock_Send(KorvLSock* sock, const void* data, size_t length);
/* Length of the waiting message without taking it: *bytes 0 when none waits.
 * 2000 when the peer has gone. Never blocks. */
int Korv_LSock_Peek(KorvLSock* sock, uint32_t* bytes);
/* Takes the next message, waiting for it when none is there. */
int Korv_LSock_Recv(KorvLSock* sock, void* buffer, size_t size, uint32_t* length);
/* The same, waiting at most milliseconds: 1006 when nothing came. */
int Korv_LSock_RecvTimed(KorvLSock* sock, void* buffer, size_t size, uint32_t* length, uint32_t milliseconds);
/* Descriptor that is readable when a message waits or the peer has gone. */
int Korv_LSock_GetFd(const KorvLSock* sock);
/* errno of the last failed call on the object (0 after a success). */
int Korv_LSock_GetSysError(const KorvLSock* sock);
int Korv_LSockSvr_GetSysError(const KorvLSockSvr* server);
/* Closes and frees (null: nothing). */
void Korv_LSock_Close(KorvLSock* sock);

#ifdef __cplusplus
}
#endif
#endif
