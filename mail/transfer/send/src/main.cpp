// mailxfer: the relay sender of the mail transfer.
#include "mailxfer/sender.h"

int main(int argc, char** argv) { return korv::mxfer::send::MailXferMain(argc, argv); }
