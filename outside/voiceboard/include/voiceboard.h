/* voiceboard: the voice board driver of CT boxes and CT cards.
 *
 * Loaded by name as "voiceboard.dll" from <system root>/system (ctboxlib
 * takes its entries by name, pbdetect by ordinal through
 * voiceboard_ordinal). The devices are reached over TCP with the line
 * protocol below; which devices exist is what the board manager BDMGRSvc
 * last found (its state file, see bdmgr.h).
 *
 * Channels and device names. Channel numbers run across the devices: the
 * boxes in ascending box ID, each taking as many numbers as it has lines,
 * then the channels of each card. A device name is a prefix and the
 * channel number ("APC0001", "APC0%03d"); the digits at its end count.
 *
 * Line protocol (text lines ending in LF, UTF-8; one TCP connection per
 * open channel, short ones for queries):
 *   client: INFO              device: OK box type=<t> state=<s> online=<0|1> ip=<a.b.c.d> lines=<n>
 *                                     OK card channels=<n>
 *   client: OPEN <n>          (n: the channel of that device, from 1) OK | ERR <hex>
 *   then, on that connection:
 *   HOOK <1|2>                off-hook / on-hook; completion event FC5101
 *   CALL <number>             dial; completion FC7311
 *   ANSWER <action>           accept (1) or refuse an incoming call; completion FC7322
 *   PLAY <flags> <count> <endchars|-> <path>
 *                             play a WAV file; flags bit 0 stop on an end
 *                             character, bit 1 at a digit count; the reply
 *                             "OK <immediate> <digits|->" gives the immediate
 *                             result (0 playing; 1 played; 2, 3 stopped by
 *                             digits); completion FC5211
 *   REC <path>                record the call; completion FC5221
 *   DTMF <on|off>             push-button detection
 *   SEND <digits>             send push-button tones; completion FC7321
 *   CANCEL <kind>             cancel pending work (-1 all, 1 dial, 4 playback)
 *   STATUS                    OK <status>
 *   CHINFO                    OK online=<0|1> type=<line type>
 *   PARAM GET | PARAM SET reverse=<n> primaryring=<n> pbdialin=<n> ringcount=<n> pbdiwidth=<n>
 *                             OK <same keys>
 *   BUS <action> <type> <slot>  OK <slot>
 *   every command is answered by one line "OK ..." or "ERR <hex code>";
 *   events come at any time as lines
 *   EV COMPLETE fc=<hex> result=<n> error=<hex> reason=<n> digits=<d|->
 *   EV IDLE | EV CONNECTED | EV OFFLINE
 *   EV INCOMING calling=<number|-> called=<number|-> reason=<n|->
 *   EV DTMF digits=<d>
 *
 * Error codes (bd_getlasterror): the device's codes as it sends them, and
 * 0x10010002 when no such channel or device is known or it cannot be
 * reached, 0x10010004 when the channel is offline, 0x51010100 for a call
 * the channel's state does not allow, 0x51010301 after the connection to
 * the device was lost.
 */
#ifndef KORV_VOICEBOARD_H
#define KORV_VOICEBOARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* Records (little-endian; all other bytes zero). */
enum {
  BD_SERVICEINFO_SIZE = 512,  /* 0 card type, 4 state (4 ready), 8 online, 12 IPv4 */
  BD_CHINFO_SIZE = 48,        /* in: 0 handle or 4 device name; out: 12 line type, 22 status (0x04 online);
                                 with neither: 32 + 2 * i channels of card i (16-bit) */
  BD_HOOK_SIZE = 152,         /* 0 action: 1 off-hook, 2 on-hook */
  BD_ANSWER_SIZE = 152,       /* 0 action: 1 accept */
  BD_DIAL_SIZE = 296,         /* 0 length (byte), 12 number (48) */
  BD_PLAY_SIZE = 288,         /* 0 path (260), 260 zero */
  BD_PLAYCOND_SIZE = 160,     /* in: 0 flags, 8 count (16-bit), 10 end characters (16-bit), 16 end characters;
                                 out: 4 immediate result, 12 digits (16-bit), 32 digits */
  BD_SIGDETECT_SIZE = 16,     /* 0: 1 or 3 on, 0xFF off */
  BD_SENDSIGNAL_SIZE = 64,    /* 0: 2, 6 count (16-bit, at most 50), 8 digits */
  BD_EVENT_SIZE = 608,        /* see below */
  BD_STATUS_SIZE = 208,       /* 0 status */
  BD_PARAMETER_SIZE = 176,    /* 12 type 0x130001; 16 reverse (1 or 0xFF), 56 primary ring, 57 PB dial-in,
                                 58 ring count, 64 PB dial-in width (16-bit) */
  BD_BUSCONNECT_SIZE = 4,     /* 0 action (1 get slot, 2 connect), 1 type (1 line, 4 AUX), 2 slot (16-bit) */
};

/* Event record: 0 handle (in: 0 any device, or the device; 4 type filter
 * 0xF00001 any), 4 type; completion (0xE10001): 16 function code, 20 result
 * (1 success), 24 error, 36 end reason, 44 digits (16-bit), 64 digits;
 * push-button (0xE30001): 16 count, 32 digits; incoming (0xE20003): 88
 * calling length (signed byte), 92 calling number, 160 called length, 164
 * called number, 304 reason given (byte), 312 reason code. */
enum {
  BD_EV_COMPLETE = 0xE10001,
  BD_EV_IDLE = 0xE20001,
  BD_EV_CONNECTED = 0xE20002,
  BD_EV_INCOMING = 0xE20003,
  BD_EV_DTMF = 0xE30001,
  BD_EV_OFFLINE = 0xE4000B,
  BD_EV_ANY = 0xF00001,
};
/* Function codes of completions. */
enum {
  BD_FC_HOOK = 0xFC5101,
  BD_FC_PLAYWAV = 0xFC5211,
  BD_FC_RECWAV = 0xFC5221,
  BD_FC_CALL = 0xFC7311,
  BD_FC_SENDSIGNAL = 0xFC7321,
  BD_FC_ANSWER = 0xFC7322,
};
enum {
  BD_ERR_NODEVICE = 0x10010002,
  BD_ERR_OFFLINE = 0x10010004,
  BD_ERR_STATE = 0x51010100,
  BD_ERR_DISCONNECTED = 0x51010301,
};

int bd_open(const char* deviceName, int mode);
int bd_close(int handle);
int bd_cancel(int handle, int kind);
int bd_select(int count, const int* handles, int timeoutMs);
int bd_geteventinfo(void* event608);
int bd_getstatus(int handle, void* status208);
int bd_call(int handle, const void* dial296);
int bd_answer(int handle, const void* answer152);
int bd_hook(int handle, const void* hook152);
int bd_signaldetectctrl(int handle, const void* sig16);
int bd_sendsignal(int handle, const void* send64);
int bd_playwav(int handle, const void* play288, void* cond160);
int bd_recwav(int handle, const void* play288, const void* cond160);
uint32_t bd_getlasterror(int handle);
int bd_getchinfo(void* chinfo48);
int bd_getserviceinfo(int boxId, void* info512);
int bd_getparameter(int handle, void* param176);
int bd_setparameter(int handle, const void* param176);
int bd_busconnect(int handle, void* bus4);

/* The export table by ordinal (1 bd_open ... 19 bd_busconnect, in the
 * order above); null for another number. */
void* voiceboard_ordinal(int ordinal);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif
