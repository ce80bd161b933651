// contactmonsvc: the contact-input monitor. Started by the notification
// service without arguments; runs until the product stop event is set.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "korvcontact/service.h"

int main() {
  // The console's Ctrl+C is not a stop: only the product stop event is.
  std::signal(SIGINT, SIG_IGN);
  const int code = korv::contact::ContactMonMain();
  std::fflush(nullptr);
  // Workers that did not end within the bound must not see the statics go.
  std::_Exit(code);
}
