/* netmessenger: network messages, the short texts one machine shows on the
 * desktop of another (the messenger of the received-mail actions, the
 * command worker and the attachment failure notices).
 *
 * Contract (for every caller and for the receiving side, the desktop console):
 *  - Destination: "host", "host:port" or "[IPv6 address]:port"; without a
 *    port, the TCP service "korvanemsg" (system services database, then
 *    <system root>/services), else port 35001.
 *  - Wire: one TCP connection per message. The sender writes the message
 *    text (CP932 bytes as given, at most 1 MiB), then closes its sending
 *    side; the receiver reads to the end and closes the connection. The
 *    message counts as delivered only when the receiver closed normally
 *    after reading everything (a reset or a time-out is a failure). No
 *    other framing; a receiver shows the text as it is.
 *  - Bounds: 5 s to connect, 5 s for each further step.
 *
 * NetMsgSend (destination, kind, data): kind 0: data is the text; kind 1:
 * data is the path of a file whose content is the text. Non-zero when
 * delivered; 0 with errno set (EINVAL bad arguments or an empty
 * destination, EFBIG a text over 1 MiB, ECONNREFUSED/ETIMEDOUT/EHOSTUNREACH
 * from the network, the file's errno for kind 1). */
#ifndef KORV_NETMESSENGER_H
#define KORV_NETMESSENGER_H

#ifdef __cplusplus
extern "C" {
#endif

int NetMsgSend(const char* destination, int kind, const char* data);

#ifdef __cplusplus
}
#endif
#endif
