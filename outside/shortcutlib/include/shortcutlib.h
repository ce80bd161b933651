/* shortcutlib: a shortcut is a symbolic link on this platform.
 * KorCreateShortCut (description, shortcut, arguments, target): makes the
 * new symbolic link `shortcut` pointing at `target`. An existing name is
 * never replaced (EEXIST), so a shortcut cannot overwrite a file. The
 * description and the arguments have no place in a link and must be empty
 * or null (EINVAL otherwise). Non-zero on success; 0 with errno set. */
#ifndef KORV_SHORTCUTLIB_H
#define KORV_SHORTCUTLIB_H

#ifdef __cplusplus
extern "C" {
#endif

int KorCreateShortCut(const char* description, const char* shortcut, const char* arguments, const char* target);

#ifdef __cplusplus
}
#endif
#endif
