// alertcore: the notification service process.
#include "alertcore/service.h"

int main(int argc, char** argv) {
  static korv::notify::DmState state;
  korv::notify::dmain_main(state, argc, argv);
}
