/* motionlog: the log of the image programs. LogOpen (log name, file name)
 * returns a handle (0 when the log cannot be opened), LogPut (handle, line)
 * writes one line, LogClose (handle) closes it; the entries are logcore's. */
#ifndef KORV_MOTIONLOG_H
#define KORV_MOTIONLOG_H
#include "logcore.h"
#endif
