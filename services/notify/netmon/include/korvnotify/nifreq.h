// Notification-by-file requests: a request file (CP932 text) with one
// destination per line. Each accepted line becomes a request of its own
// that shares the contents, times and options of the file's request and
// goes through beldrecb, or, for the immediate lamp and agent words, is
// carried out at once.
//
// Line grammar, fields separated by ",": <word>,<destination>[,...]; empty
// lines and lines beginning with ";" are skipped. Words: tel tel1-tel4,
// IPphone IPphone1-IPphone4, sms, mail mail1-mail3, agent, fax, net, lamp,
// lampD, agentD; a line whose first field is no word is looked up again by
// its second field.
//
// Runs on the main loop thread.
#pragma once
#include <string>
#include <vector>

#include "korvnotify/state.h"
#include "korvrecords/nrb.h"

namespace korv::notify::netmon {

// Processes the request file of the current request record dm_nrb (type 5,
// the file's path in nrb_dest). The file is deleted in every case. 0, or -1
// when the file cannot be opened or is not in a temporary folder.
int drecb_nifspecy_report(DmState& st);
// The same with the file's path (UTF-8) already taken from the record and
// checked (beldrecb's request-file hook).
int drecb_nifspecy_report(DmState& st, const std::string& path);

// One handler per media word: the saved request of the file, the line (as
// read, CP932) and its fields (the word first).
using NifFields = std::vector<std::string>;
void drecb_nif_telnoitfy(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f);
void drecb_nif_iptelnoitfy(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f);
void drecb_nif_smsnootify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f);
void drecb_nif_mailnoitfy(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f);
void drecb_nif_agentnootify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f);
void drecb_nif_faxnootify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f);
void drecb_nif_netnootify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f);
void drecb_nif_plampnotify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f);
void drecb_nif_plampDnotify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f);
void drecb_nif_agentDnotify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f);
void drecb_nif_other(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f);

}  // namespace korv::notify::netmon
