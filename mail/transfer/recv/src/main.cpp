// smtprecv: the SMTP receiver of the mail transfer.
#include "smtprecv/receiver.h"

int main(int argc, char** argv) { return korv::mxfer::recv::SmtpRecvMain(argc, argv); }
