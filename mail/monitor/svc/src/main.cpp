#include "mailmonsvc/service.h"

int main() { return korv::mailmon::svc::MailMonSvcMain(); }
