// Run-time switches shared by the console's threads and other processes
// (agent root Setting\StopBit, read fresh each time), and the console-ending flag.
#pragma once

namespace korv::desktop {

void SetBeepStopped(bool stopped);
// A missing value counts as set.
bool IsBeepStopped();
// False when unreadable.
bool IsStopRecvMsg();
// Writes StopRecvMsg; when receiving goes on again also writes the InBox's
// "InboxDmy.ini", which wakes the InBox watch at once.
void StopStartRecvNotice(bool stop);
bool IsStopDispMsg();
void SetStopDispMsg(bool stop);
// The console is ending: loops over messages stop before the next one.
bool IsStopDeskconsole();
void SetStopDeskconsole(bool stop);

}  // namespace korv::desktop
