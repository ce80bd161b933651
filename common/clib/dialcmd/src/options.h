// The command line of the request command: option table, scan, net values,
// consistency rules and value shaping.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dialcmd {

// Options in the fixed order of the table (also the order of matching).
enum Opt : int {
  O_nolimitation, O_nosch, O_en1, O_en2, O_en3, O_evf, O_fav, O_fim, O_fr1, O_fr2, O_fr3, O_fr4,
  O_fr5, O_fr6, O_fr7, O_fr8, O_fdp, O_fdm, O_fdw, O_fdt, O_fdc, O_fs1, O_fs2, O_mde, O_mdn,
  O_mdw, O_nfd, O_nif, O_nik, O_noi, O_pil, O_pn1, O_pn2, O_pn3, O_pn4, O_pri, O_ap, O_bc, O_bn,
  O_cn, O_dt, O_en, O_ev, O_fa, O_fb, O_fc, O_ff, O_fi, O_fm, O_fn, O_fv, O_fw, O_id, O_ih, O_im,
  O_ip, O_mc, O_mm, O_nf, O_ni, O_np, O_nt, O_pi, O_pn, O_rd, O_s1, O_s2, O_to, O_uf, O_uz, O_b,
  O_c, O_d, O_e, O_f, O_h, O_i, O_k, O_m, O_p, O_u, O_v, O_w, O_sl,
  kOptCount
};

struct OptDef {
  const char* name;
  bool hasArg;
  Opt slot;  // the value field (shared by some options)
};
const std::array<OptDef, kOptCount>& OptionTable();

// Scan and check results (the command's result codes).
inline constexpr int kResultOk = 0;
inline constexpr int kResultSystem = 4;
inline constexpr int kResultBadNet = 6;
inline constexpr int kResultBadOption = 7;
inline constexpr int kResultConflict = 16;

struct RequestOptions {
  int32_t notifyNumber = 0;
  std::array<int32_t, kOptCount> given{};
  std::array<std::string, kOptCount> value;  // indexed by the slot of the option
  int32_t groupGiven = 0;
  std::string groupId;
  int restArgIndex = 0;
  std::string envFileName;  // at most 520 bytes

  bool Has(Opt o) const { return given[o] != 0; }
  const std::string& Val(Opt o) const;
  std::string& Val(Opt o);
  bool HasNet() const { return Has(O_ni); }
};

// Scans args (the words after the program name). programPath is the word in
// front of them (for the messages). Errors go to *error (without line end).
// Returns 0 or 7.
int ScanCommandLine(const std::vector<std::string>& args, const std::string& programPath,
                    RequestOptions& o, std::string* error);

// The usage text: the option words of the table, those taking a value marked.
std::string UsageText();

bool IsGroupId(std::string_view s);
bool IsNetPattern(std::string_view s);
bool MatchNetPattern(std::string_view netId, std::string_view pattern);
// Splits item "[ggg/]nnnn" into group and net; false when either is bad.
bool SplitNetItem(std::string_view item, std::string& group, std::string& net, bool& hasGroup);
// -ni value after the scan: 0 or 6.
int SplitNetSpec(RequestOptions& o);
// Keys of -nik: cut at "+", an empty piece ends the list.
std::vector<std::string> SplitKeys(std::string_view nik);
bool MatchNotifyInfoKey(std::string_view text, const std::vector<std::string>& keys);

// Consistency rules 1 to 16; 0, 7 or 16. why (may be null) gets the rule
// that failed, naming its options, for a person.
int CheckConsistency(const RequestOptions& o, uint32_t productModel, std::string* why = nullptr);

// An option whose text the shaping cut to its bytes (counted as the request
// stores it).
struct ShapedCut {
  std::string option;
  size_t limit = 0;
};
// Value shaping after the checks: +evf, -u/-uz, -s1, -s2 (args for -uz);
// cuts (may be null) gets each text cut.
void ShapeValues(RequestOptions& o, const std::vector<std::string>& args, std::vector<ShapedCut>* cuts = nullptr);

// Leading decimal digits as atoi reads them (blanks and a sign allowed).
int32_t ReadNumber(std::string_view s);

// Cuts UTF-8 text to at most maxBytes of its stored (CP932) form.
std::string CutText(std::string_view text, size_t maxBytes);

// A word of the command line as a log line shows it: a line break of a text
// written "\r" or "\n", any other control character "?", so that a text
// never begins a log line of its own.
std::string LogShown(std::string_view word);

}  // namespace dialcmd
