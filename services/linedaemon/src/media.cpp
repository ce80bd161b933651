// The media types of the request blocks and their workers. One line per
// type; a type without a worker here is answered -1/218 by the main loop.
#include "linedaemon/workers.h"

namespace korv::linedaemon {

bool mdmn_media_dispatch(int type) {
  switch (type) {
    default:
      return false;
  }
}

}  // namespace korv::linedaemon
