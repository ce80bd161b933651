/* deskcmdqueue: hands a command to the desktop of the logged-on user.
 *
 * The desktop agent of the user's session serves the message pipe
 * "korvane_deskcmdqueue" with the records of cmdqueue (cmdqueue.h): an
 * argument vector, never a joined command line. While no desktop listens the
 * command is refused (0, errno ENOENT) and the caller queues it elsewhere.
 *
 * Entry 3: tag, argument vector (null-terminated, argv[0] the program), flag.
 * Nonzero when the desktop took the command; never waits for it to run. */
#ifndef KORV_DESKCMDQUEUE_H
#define KORV_DESKCMDQUEUE_H

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_DESKCMDQUEUE_PIPE "korvane_deskcmdqueue"

int DeskCmd_MakeCommandExecuteFile(const char* tag, const char* const* argv, int flag);

#ifdef __cplusplus
}
#endif
#endif
