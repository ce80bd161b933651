/* aivoicedrv: the AI voice speech device over a COM port or TCP.
 * AIVoiceMain runs one command line (argv[0] the program name): speak a
 * text or a text file ("play", "playforce"), stop the device ("stop") or
 * just check it ("keepalive"). 0 on success, 1 on failure with the reason
 * in the thread's last error (kobjlib KorvGetLastError): 0x20000001 bad
 * argument, 0x20000101 NAK, 0x20000102 bad reply, 0x20000103 send time-out,
 * 0x20000104 receive time-out, 0x20000105 stopped by a forced run,
 * 0x20000111-0x20000113 framing, 0x21000000 + socket error, 0x22000000 +
 * system error, 0x24000000 + C run-time error.
 *
 * The device is locked for the run ("netlampdrv_IP<address>.lock" or
 * "lampmanlib_<port>.lock", shared with the lamp drivers and the board);
 * a forced run signals the holder's event "koraivo_forcestop_IP<address>_
 * event" / "koraivo_forcestop_<port>_event" until the holder lets go. */
#ifndef KORV_AIVOICEDRV_H
#define KORV_AIVOICEDRV_H

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

int AIVoiceMain(int argc, char** argv);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
