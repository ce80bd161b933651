/* osinfolib: which release family of the desktop system the machine runs.
 * Neither test holds on Linux: both answer 0. */
#ifndef KORV_OSINFOLIB_H
#define KORV_OSINFOLIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 on the release family of the sixth system generation, else 0. */
int IsWindowsVista(void);
/* 1 on a workstation edition of that family, else 0. */
int IsWindowsWorkStation(void);

#ifdef __cplusplus
}
#endif
#endif
