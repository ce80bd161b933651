/* cancelcmdlib: cancels the commands that wait in the queues.
 *
 * CanCmd_CancelDTPExeCmd empties the desktop agent's command queues: every
 * file (a link is removed, never followed; sub-folders are kept) of each
 * "ExeCmd/<FolderName>" folder below the agent's InstallPath, one per subkey
 * of the agent's Setting\ExeCmd. A file that cannot be removed goes to the
 * agent's trash list. The running command of a queue goes on.
 * CanCmd_CancelKorvExeCmd asks the notification service's command receiver
 * to drop every command it holds and has not started.
 * Both give nonzero when everything asked could be done. */
#ifndef KORV_CANCELCMDLIB_H
#define KORV_CANCELCMDLIB_H

#ifdef __cplusplus
extern "C" {
#endif

int CanCmd_CancelDTPExeCmd(void);
int CanCmd_CancelKorvExeCmd(void);

#ifdef __cplusplus
}
#endif
#endif
