// The host list of the network monitor settings.
//
// GetHostList(owner, source, outFile, mode) writes outFile as a host list:
// one host a line (CR LF), eight comma-separated fields: host name, IP
// address, three fields of further host data, the segment key, two more
// fields. With mode 1, source names a hosts-form file ("address name
// [aliases] [# comment]") or a text file of host names (one a line, an
// address alone also taken); each host gives name and address, the other
// fields empty. With mode 0 and no source, the hosts of the network node
// manager: every object of the plugin OVW.DLL in the folder of the registry
// value Setting\NetMon\NetMonOVW_DLLpath that has an "IP Address" (name
// from "IP Hostname", else the address). True when outFile now holds the
// list (an empty one when the node manager knows no host); false when the
// source cannot be read or names no host, when no plugin is configured or
// it cannot be used, or for another mode (then outFile is left as it was).
// owner is accepted for the callers' sake.
#pragma once

bool GetHostList(void* owner, const char* source, const char* outFile, int mode);
