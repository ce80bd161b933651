// The media types of the request blocks and their workers. One line per
// type; a type without a worker here is answered -1/218 by the main loop.
#include "linedaemon/agent.h"
#include "linedaemon/board.h"
#include "linedaemon/command.h"
#include "linedaemon/desktop.h"
#include "linedaemon/lamp.h"
#include "linedaemon/mail.h"
#include "linedaemon/msgharbor.h"
#include "linedaemon/newdesktop.h"
#include "linedaemon/nifty.h"
#include "linedaemon/web.h"
#include "linedaemon/workers.h"

namespace korv::linedaemon {

bool mdmn_media_dispatch(int type) {
  switch (type) {
    case KORV_MRB_MAIL:
      mdmn_email();
      return true;
    case KORV_MRB_LAMP:
      mdmn_sysranp();
      return true;
    case KORV_MRB_MSGCATCHER:
      mdmn_catch();
      return true;
    case KORV_MRB_BOARD:
      mdmn_sysboard();
      return true;

    case KORV_MRB_DESKTOP:
      mdmn_sysdesktop();
      return true;

    case KORV_MRB_NEWDESKTOP:
      mdmn_newdesktop();
      return true;

    case KORV_MRB_MAILCONFIRM:
      mdmn_sysmailconf();
      return true;

    case KORV_MRB_MAILGROUP:
      mdmn_sysmailgrp();
      return true;

    case KORV_MRB_AGENT:
      mdmn_SendAgent();
      return true;

    case KORV_MRB_WEB:
      mdmn_sysweb();
      return true;

    case KORV_MRB_FAX:
      mdmn_nifty();
      return true;

    case KORV_MRB_COMMAND:
      mdmn_syscomd();
      return true;

    default:
      return false;
  }
}

}  // namespace korv::linedaemon
