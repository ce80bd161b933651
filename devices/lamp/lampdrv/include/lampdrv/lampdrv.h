/* The patrol-lamp drivers: netlampdrv reaches the relay device through a
 * network relay converter over TCP, lampmanlib through a COM port. One
 * call of a Main or Exec entry is one complete run (settings, options,
 * device lock, transport, selector, one action, console and log lines,
 * end-of-run actions) and gives the run's exit code:
 *
 *   code  netlampdrv                          lampmanlib
 *   0     success; keepalive: alive; reset-only selector run done
 *   1     any failure                         device answered another text
 *                                             or NAK in a list operation
 *   2     option error                        any other failure
 *   3     -                                   option error
 *   4     keepalive: not alive                keepalive: not alive
 *
 * A host name that does not resolve is said as such on the console
 * ("ホスト[<name>]の名前解決できません。"), never as a failed connection.
 *
 * Exec takes one text: a command line (the program path first, blanks
 * between words, double quotes around a word with blanks) or fields joined
 * by commas; both become the argument vector of Main.
 */
#ifndef KORV_LAMPDRV_H
#define KORV_LAMPDRV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

int Netlampdrv_Main(int argc, char** argv);
int Netlampdrv_Exec(const char* commandLine);
int Lampmanlib_Main(int argc, char** argv);
int Lampmanlib_Exec(const char* commandLine);

/* Registry readers below HKEY_LOCAL_MACHINE: 0, or the system-style error
 * (2 missing key or value, 13 wrong type). The string reader takes any
 * type (a DWORD as its decimal text) and cuts to size - 1 bytes. */
int ReadRegistryString(const char* keyPath, const char* valueName, char* buffer, uint32_t size);
int ReadRegistryDword(const char* keyPath, const char* valueName, uint32_t* value);

#ifdef __cplusplus
}  /* extern "C" */
#include <string>
/* The usage text of the command that runs the network (true) or the
 * serial driver. */
std::string Lampdrv_UsageText(bool net);
/* What the calling thread's last run of Main or Exec said last on the
 * console, without the program's name: the cause of a failed run in words
 * (empty when it said nothing). */
std::string Lampdrv_LastConsoleText();
#endif
#pragma GCC visibility pop
#endif
