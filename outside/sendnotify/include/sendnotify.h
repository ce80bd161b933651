// sendnotify: hands a message file to message catchers over TCP.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Entry 1. Sends the file to the catcher at each address of the "+"-joined
// list (port text null or empty: 35000); with broadcast 0 the first catcher
// that takes it ends the run. 0 delivered (the file is then removed), 1 no
// catcher took it, -1 bad arguments or an unreadable file.
int KormSendn_To_MessCatch(const char* addr, const char* file, int broadcast, int flag, const char* port);

#ifdef __cplusplus
}
#endif
