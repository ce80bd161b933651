// The line of the daemon: the serial line or TCP link, the AT command
// channel and its readers, dialing and hang-up, voice play, recording and
// DLE codes, ring set-up and answering, the modem set-up files, and the
// TP1000 text channel and device protocol.
//
// Every operation runs on the thread that owns the line (the main loop and
// the handler it runs). Results: 0 success, -1 failure unless stated; a
// failure leaves its reason in dm_mderr (line operations) or dm_mdcode
// (voice operations).
#pragma once
#include <sys/time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commiolib.h"

namespace korv::linedaemon {

// ---- serial line ---------------------------------------------------------------

int bel_modem_open(const std::string& comport, int speed, int connectType);
int bel_modem_close(int ch);
int bel_modem_powerchk(int ch);
int bel_modem_flow(int ch, int ixon, int ixoff, int ctsflow, int rtsflow, int command);
int bel_modem_init2(int ch);
int bel_modem_com_end(int ch);
int bel_modem_com_start(int ch, int backToData);
// Drops (on false) or raises DTR; purges the input and output of a serial line.
bool LineSetDtr(int ch, bool on);
void LinePurge(int ch);
// Sets the line speed (2400, 9600, 19200 or 38400; any other: fallback).
bool LineSetSpeed(int ch, int speed, int fallback);

// ---- AT command channel ----------------------------------------------------------

// One select of the line for at most ms milliseconds (negative: no limit):
// 1 ready, 0 time-out, -1 failure (logged as fn when log is set).
int SelectLine(int ch, long ms, const char* fn, bool log);
// A select whose set holds the line: a thread from which the termination
// has taken the line, or takes it meanwhile, stays off it until the end.
int SelectWithLine(KorSimFdSet* set, const timeval* timeout);
// The termination takes the line: it waits up to ms for the I/O in hand,
// then wakes and keeps off every other thread; false when the line stayed
// busy (it is then not touched again).
bool TakeLine(uint32_t ms);
// The event that wakes a select of the line when it is taken.
void LineWatchInit();
// Reads one byte of the line: 1, or what the read gave.
int ReadLineByte(int ch, unsigned char& b);

// The time-out in seconds of a wait kind.
int WaitSeconds(int kind);

int bel_modem_write(int ch, const std::string& command);
int bel_modem_write_sub(int ch, const std::string& text, int count);
int bel_modem_write_nolog(int ch, const std::string& command);
// Writes raw bytes (no line end, no pacing, no log); 0 or -1.
int bel_modem_write_raw(int ch, const std::string& bytes, const char* fn);
int bel_modem_rcode(const std::string& line);

int bel_modem_getrc(int ch, std::string& out, int kind);
int bel_modem_getrc_noring(int ch, std::string& out, int kind);
int bel_modem_getrc_novcon(int ch, std::string& out, int kind);
int bel_modem_getrc_allrtn(int ch, std::string& out, int kind);
int bel_modem_getrc_nolog(int ch, std::string& out, int kind);
int bel_modem_getrc_ata(int ch, std::string& out, int kind);
// 0 with a line, 1 on a line event (a 0x00 or 0xFF byte or a DLE code), -1.
int bel_modem_getrc_receiver(int ch, std::string& out, int kind);
int bel_modem_getmakerid(int ch, std::string& out, size_t size, int kind, bool quiet);
// The line stays in Dm().linebuf.
int bel_modem_getrc_pokemsg(int ch, int kind);

// Counts a RING read now (the readers and the line check do).
void CountRing();

// ---- dialing and hang-up ----------------------------------------------------------

int bel_modem_dialt(const std::string& number);
int bel_modem_dialt_sub();
int bel_modem_dialb(const std::string& number);
int bel_modem_dialb_sub();
int bel_modem_nifty(const std::string& number);
int bel_modem_dialback(const std::string& number);
int bel_modem_dialpc_sub();
int bel_modem_dialpc_end(int kind);
int bel_modem_dial_errp(int code);
int bel_modem_ath(int ch);
int bel_modem_ath2(int ch);
int bel_modem_ath3(int ch);
int bel_modem_ath4(int ch);
int bel_modem_dial_end();
int bel_modem_ath_retry(int ch, const std::string& command);
int bel_modem_put_escape(int ch);
int bel_modem_put_escape2(int ch);
int bel_modem_put_escape2_allrtn(int ch);
// ring2 while notifications are pending, else ring1.
int RingCount();

// ---- voice, recording and DLE codes --------------------------------------------------

// One entry of a voice file list: file names joined by "+".
struct VoiceEntry {
  std::string files;
  int kind = 0;
};
using VoiceList = std::vector<VoiceEntry>;

int bel_modem_put_voice(int ch, const VoiceList& list, int device);
int bel_modem_put_voice2(int ch, const std::string& file, int device);
int bel_modem_vwrite(const VoiceList& list, int ch);
int bel_modem_vwrite_sub(int ch, const uint8_t* data, size_t length, size_t chunk);
int bel_modem_repeat(int ch, const VoiceList& list, std::string& digit);
int bel_modem_output_end(int ch);
int bel_modem_beep(int ch, int count, const std::string& tone);
int bel_modem_input_start(int ch, int device, int mode, int object);
int bel_modem_input_end(int ch, int mode);
int bel_modem_input_voice(int ch, const std::string& file, int device);
int bel_modem_input_dial(int ch, std::string& digits, int wanted, int device);
int bel_modem_input_command(int ch, std::string& digits, int maxLength, int device);
int bel_modem_at(int ch, const std::string& command);
int bel_modem_dlechk(int list, int code);
int bel_modem_dlecntup(int code);
int bel_modem_dleget(int ch, int seconds);
int bel_modem_dleget_bell(int ch, int seconds);
int bel_modem_dleget_ring(int ch, int seconds);
int bel_modem_dleget_voice(int ch, int seconds);
int bel_modem_dleget_dial(int ch, int seconds);
// The beep count of CONFIG beep for an input (object 1 digits, 2 voice).
int BeepCount(int mode, int object);
// The voice mailbox recording file "voice/voicemail/mail_0.voi".
std::string MailboxRecordFile();

// ---- ring set-up and answering -----------------------------------------------------

int bel_modem_ring_set(int count);
int bel_modem_ring_set2(int ch, int count);
int bel_modem_ringchk();
int bel_modem_ata(int ch);

// ---- modem set-up ------------------------------------------------------------------

int bel_modem_init(const std::string& modemIni, int ch);
int bel_modem_setup(const std::string& file, const std::string& section, int ch);
int bel_modem_makerid(int ch, std::string& section);
int bel_modem_getsetupfile(const std::string& maker, const std::string& model, int entry,
                           const std::string& file, std::string& section);
int bel_modem_getrc_withlog(int ch, std::string& out, size_t size, int kind, int ordinal);

// ---- TP1000 text channel -------------------------------------------------------------

int bel_tp_write(int ch, const std::string& text, int lineEnd);
int bel_tp_write_nolog(int ch, const std::string& text, int lineEnd);
// Writes a text without logging it (passwords); paced as bel_tp_write.
int bel_nifty_write(int ch, const std::string& text);
int bel_tp_getrc(int ch, std::string& out, int kind);
int bel_tp_getrc_nolog(int ch, std::string& out, int kind);
int bel_tp_init_getrc(int ch, std::string& out, int kind, int noRecovery);
int bel_tp_getdata(int ch, std::string& out, int kind);
int bel_tp_init(int ch, int noRetry);
int bel_modem_dialtp(const std::string& number, const char* password);

// ---- TP1000 device protocol --------------------------------------------------------

int bel_tp_setup(const std::string& path);
int bel_tp_init2(int ch, int flag);
int bel_tp_recovery(int ch);
int bel_tp_dialb(const std::string& number);
int bel_tp_disconnect(int ch);
int bel_tp_input_text(const char* path, std::string& out, size_t size);
int bel_tp_input_dial(const char* path, std::string& digits, int max, char endch);
int bel_tp_output_text(const char* path);
int bel_tp_beep(const std::string& data);
int bel_tp_pbctrl(int on);
int bel_tp_getdtmf(int ch);
int isTPDisconnected(int ch);
// The command word of a TP1000 message number.
std::string TpCommand(int number);

}  // namespace korv::linedaemon
