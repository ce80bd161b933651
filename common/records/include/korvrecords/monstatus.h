/* The stored status values of the monitors' status files: one table for
 * the monitors that write them and the viewers that read them (the status
 * viewer, the operation console).
 *
 * Power monitor: <install>/statusview/PowerMon<group>.dat, one 32-byte
 * record per target, the state in byte 4.
 * Network monitor: netwatch.dat in the log folder, section "netwatch", one
 * line per host "<name>,<code>,<date>,<time>,<group>": the code is the
 * zone of the host's state (0 danger ... 4 normal, 5 other), or the code of
 * a host whose name does not resolve.
 */
#ifndef KORVRECORDS_MONSTATUS_H
#define KORVRECORDS_MONSTATUS_H

#include <stdint.h>

#define KORV_POWERSTATE_STOPPED 0
#define KORV_POWERSTATE_RUNNING 1
#define KORV_POWERSTATE_UNRESOLVED 2 /* the target's name does not resolve */
#define KORV_POWERSTATE_UNKNOWN 0xFF

#define KORV_NETWATCH_UNRESOLVED 6 /* the host's name does not resolve */

/* What every reader shows for a host whose name does not resolve. */
#define KORV_UNRESOLVED_TEXT "名前解決できません"

#endif
