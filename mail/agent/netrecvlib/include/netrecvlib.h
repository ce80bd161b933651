/* netrecvlib: the receive thread of the message agent. It listens on the
 * agent port and stores every message another agent sends (sendnotify's
 * wire: the message bytes, then the sender closes its sending side) as a
 * ".txt" file in the TempAgent mail box, where the agent service picks it up.
 *
 * Authentication: a message is taken only when it carries the agent
 * password (network.dat of the service copy, Common/Password, deciphered; as
 * stored or in CP932) as a whole line where senders put it: right after the
 * header's empty line, as the message's first line, or as its last line.
 * That line is removed before the file is stored. While no password is set
 * every message is refused. A refused message is answered by a reset (the
 * sender sees it as not delivered) and logged with the peer's address, never
 * with the password.
 *
 * A standby installation's alive check (a message whose first line begins
 * with "X-Korvane-Alive-Check:") is answered as delivered, needs no
 * password, and leaves nothing behind: it is neither stored nor acted on.
 *
 * The one other exception: a desktop console's cancel of the notification it was
 * sent (netrecv/cancelreq.h), taken without the password line only in
 * exactly that form and with that notification's own cancel key (compared in
 * constant time with the digest kept for its number, dialcancel). It is not
 * stored: cancelcmd -u <user> -p - -seq <number> is started from an argument
 * vector with the key on its standard input, and the sender is answered as
 * delivered only when cancelcmd ended with 0 within four seconds.
 *
 * Storing: "<prefix><unique>.tmp" written and synced, then renamed to
 * ".txt" and the folder synced; the sender's connection is closed normally
 * only after that, so "delivered" means stored.
 *
 * Bounds: 16 MiB per message; 5 s for a connection's first bytes and 30 s for
 * its whole message; 32 connections at once, 8 from one address. When the
 * port or an address is full, the oldest connection that has sent nothing yet
 * is dropped to let the newcomer in; only when every one in the way is
 * sending is the newcomer refused.
 * Log: logcore "System", file "netrecv.log". */
#ifndef KORV_NETRECVLIB_H
#define KORV_NETRECVLIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* The parameter record of the thread entry. */
typedef struct NETRECV_PARAM {
  int portSet;   /* 1: port is the port to listen on; 0: the agent port of network.dat */
  int port;
  char* text;    /* at least NETRECV_TEXT_SIZE bytes: the thread's last state, for the caller's log */
  int listening; /* set to 1 (atomically) by the thread once it listens; the caller clears it */
  int error;     /* the errno of a port it could not listen on, 0 else */
} NETRECV_PARAM;
#define NETRECV_TEXT_SIZE 260

/* The event that ends the thread (manual reset; set by the agent). */
#define NETRECV_STOP_EVENT "Korvane-NET-Agent-Start-Event"

/* The thread entry (pthread form): listens until the stop event is set.
 * Returns (void*)0 after a requested stop, (void*)1 when it could not
 * listen or its stop event could not be opened. */
void* NetRecv_Thread(void* param);

#ifdef __cplusplus
}
#endif
#endif
