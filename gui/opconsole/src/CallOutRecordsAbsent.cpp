// Built only while the tree has no notifyinfolib: the list stays empty.
#include "korv/opconsole/HostEdit.h"

std::vector<korv::opconsole::CallOutRow> TcHostEdit::LoadCallOuts(int) { return {}; }
void TcHostEdit::ReleaseCallOuts() {}
