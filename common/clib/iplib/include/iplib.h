/* iplib: the IPv4/IPv6 socket helpers every program of the system shares:
 * start-up and clean-up, name resolution into numeric address texts, a
 * connect with a time-out over all resolved addresses, sending one datagram
 * or block, listening and accepting on every address family, server lists
 * with ports, and the machine's own IP address kept in the registry.
 *
 * Sockets are descriptors (-1 = none), opened close-on-exec. An operation
 * that fails logs its steps to the caller's log target (or the library's own
 * debug log, see KorvIpLogTarget) and leaves a code in the thread's last
 * error (KorvGetLastError of kobjlib): one of the library codes below, a
 * socket error in the numbering of the original socket layer (10060 time-out,
 * 10061 refused, 10065 host unreachable, 11001 host not found, ...), or
 * another system error number.
 */
#ifndef KORV_IPLIB_H
#define KORV_IPLIB_H

#include <stdint.h>

#include "kobjlib.h"
#include "logcore.h"
#include "strlistlib.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* Room for one numeric address text (also an own address from the
 * registry), terminator included: every out buffer for an address. */
#define KORVIP_ADDR_MAX 65
/* Room for the port text of KorvIP_SplitAddrPort, terminator included. */
#define KORVIP_PORT_TEXT_MAX 32
#define KORVIP_SOCK_SLOTS 64

/* Library codes left in the last error. */
enum {
  KORVIP_E_VERSION = -1,       /* socket layer version is not the one asked for */
  KORVIP_E_CONNECT_ARGS = -2,  /* bad arguments to KorvIP_SOCK_Connect */
  KORVIP_E_RESOLVE_ARGS = -4,  /* bad arguments to name resolution */
  KORVIP_E_NOMEMORY = -5,      /* no memory for the address lists */
  KORVIP_E_NO_ADDRESS = -6,    /* the name gave no address */
  KORVIP_E_PROTOCOL = -10,     /* protocol type not 1 or 2 */
  KORVIP_E_NO_SERVER = -11,    /* no server address */
  KORVIP_E_NO_DATA = -13,      /* nothing to send */
  KORVIP_E_SVR_PROTOCOL = -20, /* protocol type not 1 or 2 for a server record */
  KORVIP_E_NO_RECORD = -30     /* no server record */
};

/* Socket error codes as the callers know them. */
enum {
  KORVIP_WSAETIMEDOUT = 10060,
  KORVIP_WSAECONNREFUSED = 10061,
  KORVIP_WSAEHOSTUNREACH = 10065,
  KORVIP_WSAHOST_NOT_FOUND = 11001,
  KORVIP_WSATRY_AGAIN = 11002,
  KORVIP_WSANO_RECOVERY = 11003
};

/* Protocol / socket types. */
enum { KORVIP_PROTO_TCP = 1, KORVIP_PROTO_UDP = 2 };

/* Where the operations log (may be null). With hLog every line goes to that
 * log. With logFile and mutexName the named mutex is waited for at most
 * 10 ms; when obtained, the file is opened through logcore (settings of the
 * kind "System"), the options are applied, the line is written and the file
 * closed; otherwise the line is dropped. A null target, or one with only the
 * force flag, logs to the library's own "iplibdbg.log" the same way (mutex
 * "KorvIP_Log_Mutex_IplibDbgLog"); any other target logs nothing. */
typedef struct KorvIpLogTarget {
  KorvLogHandle hLog;
  const char* logFile;
  const char* mutexName;
  int32_t outPID;  /* logcore entry 8 after each open */
  int32_t outTID;  /* logcore entry 9 */
  int32_t outMSec; /* logcore entry 12 */
  int32_t force;
} KorvIpLogTarget;

/* Sockets of a server (or of a client that sends datagrams). */
typedef struct KorvIpSvrParam {
  int sockets[KORVIP_SOCK_SLOTS]; /* -1 = unused */
  int count;                      /* sockets created */
  int protocol;                   /* KORVIP_PROTO_TCP or KORVIP_PROTO_UDP */
  int port;                       /* 0 = any free port */
  int waitMs;                     /* wait of KorvIP_SOCK_Accept_Socket */
  int backlog;                    /* listen backlog */
  char* bindAddr;                 /* own copy; null = every address of each family */
} KorvIpSvrParam;

/* version: 0 means 2.2, the only version there is. 1, or 0 with -1 in the
 * last error for another version. Also keeps a write to a closed peer from
 * ending the process (SIGPIPE is ignored unless the program handles it). */
/* The system's text of a code this library left in the last error (a
 * resolver code gives getaddrinfo's text, a socket code the system error's
 * text): what a line an operator reads names, never the number alone.
 * Valid until the thread's next call. */
const char* KorvIP_ErrorText(int32_t code);
int KorvIP_SOCK_Startup(uint16_t version, const KorvIpLogTarget* log);
/* One call per successful start-up; 0. */
int KorvIP_SOCK_Cleanup(void);

/* 1 when IPv6 addresses are to be used (the DWORD IPv6Enable of
 * <root>\ProductsInfo\ProductOption is non-zero), else 0; read once. */
int KorvIP_IsIPvSix(void);

/* The numeric addresses of a host: global IPv6 first, then link-local IPv6
 * (fe80...), then IPv4, each group in the resolver's order. firstOnly
 * non-zero: out is a char buffer of KORVIP_ADDR_MAX bytes that gets the
 * first; otherwise out is a KORV_STRINGLIST* to which every address is
 * appended. 1, or 0 with the reason in the last error. */
int KorvIP_SOCK_GetIPAddrFromHost(const char* host, void* out, int firstOnly, const KorvIpLogTarget* log);

/* Connects a socket of the type (1 stream, 2 datagram) to the host and port,
 * trying each resolved address with the time-out. 1: connected, *sock holds
 * the (non-blocking) socket and outAddr (KORVIP_ADDR_MAX bytes, may be null)
 * its numeric address; 0: no address could be connected or the name did not
 * resolve; -1: a socket could not be made for the last address tried, or bad
 * arguments (-2). sock may point into a server record's slots. */
int KorvIP_SOCK_Connect(int* sock, int type, const char* host, int port, int timeoutMs, char* outAddr,
                        const KorvIpLogTarget* log);

/* Sends the whole block to the server: over the record's socket of the
 * address's family when a record is given, else over a socket opened for
 * each try (a stream socket is connected first). Addresses are tried in
 * turn until one send succeeds. outAddr (KORVIP_ADDR_MAX bytes) and outIsV4
 * get the last address tried (both may be null). 1 sent; 0 resolution or
 * every send failed; -1 bad arguments (-10, -11, -13). */
int KorvIP_SOCK_Sendto(KorvIpSvrParam* record, int protocol, const char* server, int port, char* outAddr, int* outIsV4,
                       const void* data, int length, const KorvIpLogTarget* log);

/* A server record with every slot unused. bindAddr "ADDR_ANY", empty or
 * null: every address of each family. Null with -20 for another protocol. */
KorvIpSvrParam* KorvIP_SOCK_AllocSvrParam(int protocol, int port, int waitMs, int backlog, const char* bindAddr,
                                          const KorvIpLogTarget* log);
/* Shuts down and closes every socket in use, frees the record (null: nothing). */
void KorvIP_SOCK_FreeSvrParam(KorvIpSvrParam* record);
/* One listening socket per resolved bind address (IPv4 and IPv6 for any):
 * the number made (also stored in the record), 0 on failure. With port 0
 * every socket gets the port the first one was given, where free. */
int KorvIP_SOCK_CreateListenSocket(KorvIpSvrParam* record, const KorvIpLogTarget* log);
/* The same, bound but not listening (for datagrams). The product's
 * datagram ports are bound by their door instead (netrecv/datagram.h),
 * which alone reads them; the record then takes its sockets. */
int KorvIP_SOCK_CreateNotListenSocket(KorvIpSvrParam* record, const KorvIpLogTarget* log);
/* Puts count sockets into a record with no socket yet (at most
 * KORVIP_SOCK_SLOTS; the rest are closed); the record owns them from then
 * on. The number taken; with none to take (the bind failed), 0 and the
 * last error is errno's socket code. */
int KorvIP_SOCK_AdoptSockets(KorvIpSvrParam* record, const int* fds, int count);
/* Waits the record's wait time for a connection on any of its sockets:
 * 0 accepted (*sock in blocking mode, outPeer of KORVIP_ADDR_MAX bytes gets
 * the peer's address, may be null); 1 nothing came in time; -1 failure.
 * The product's listening ports accept through their door instead
 * (netrecv/door.h), which bounds what one peer can hold. */
int KorvIP_SOCK_Accept_Socket(int* sock, KorvIpSvrParam* record, char* outPeer, const KorvIpLogTarget* log);

/* Splits a server list "host[:port]+[v6addr]:port+..." into hosts appended
 * to the list and the port of the last item (portText of
 * KORVIP_PORT_TEXT_MAX bytes, port); without one the default port is given
 * and *defaultUsed is 1. The number of hosts appended. */
int KorvIP_SplitAddrPort(const char* text, KORV_STRINGLIST* list, char* portText, int* port, int defaultPort,
                         int* defaultUsed);

/* The machine's own address: the registry value $OwnIPAddress of
 * <root>\Setting\Other when set, else the first address of the host name
 * that is not a loopback one, else the first interface address that is
 * not (KorvIP_GetInterfaceAddr), else the name's first; it is then stored
 * there. out: KORVIP_ADDR_MAX bytes, left unchanged when none is found.
 * 1 or 0. */
int KorvIP_GetOwnIPAddr(char* out);
/* 1 when the numeric address is a loopback one (127.0.0.0/8, ::1, or an
 * IPv4-mapped 127 address), else 0. */
int KorvIP_IsLoopbackAddr(const char* address);
/* The first address of the machine's interfaces that is neither loopback
 * nor IPv6 link-local, IPv4 before IPv6 (a host name often resolves to
 * loopback alone). out: KORVIP_ADDR_MAX bytes. 1, or 0 when there is none. */
int KorvIP_GetInterfaceAddr(char* out);
/* Stores the address (at most 64 bytes; may be empty) as $OwnIPAddress: 1 or 0. */
int KorvIP_SetOwnIPAddr(const char* address);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif /* KORV_IPLIB_H */
