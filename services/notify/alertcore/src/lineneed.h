#pragma once

namespace korv::alertcore {

// True when a net of the installation holds an item that needs a line
// (telephone to a number that is not an IP telephone, dialled pager, fax,
// a catcher line, a remote lamp or board over a modem); also when the
// installation folder is unknown.
bool AnyNetItemNeedsLine();

}  // namespace korv::alertcore
