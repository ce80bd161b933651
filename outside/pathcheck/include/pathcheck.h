/* pathcheck: the check of a file name given to a command.
 * Entry 1, KorvPathCheck: 0 accepts, non-zero refuses (the reason code below).
 * Refused: a null or empty name, control characters, a ".." component, a
 * reserved device name as any component (CON, PRN, AUX, NUL, COM1-COM9,
 * LPT1-LPT9, with or without extension, any letter case), and a name that
 * exists but is not a plain file (symbolic link, device, folder, pipe, socket,
 * or below a symbolic link). A name that does not exist yet is accepted. */
#ifndef KORV_PATHCHECK_H
#define KORV_PATHCHECK_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PATHCHECK_OK = 0,
  PATHCHECK_EMPTY = 1,
  PATHCHECK_CONTROL_CHAR = 2,
  PATHCHECK_PARENT_DIR = 3,
  PATHCHECK_RESERVED_NAME = 4,
  PATHCHECK_SYMLINK = 5,
  PATHCHECK_NOT_REGULAR = 6,
};

int KorvPathCheck(const char* path);

#ifdef __cplusplus
}
#endif
#endif
