#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korvrecords/textfield.h"

#include "dialcmdline.h"

namespace dialcmd {

const std::array<OptDef, kOptCount>& OptionTable() {
  static const std::array<OptDef, kOptCount> table = {{
      {"+nolimitation", false, O_nolimitation}, {"-nosch", false, O_nosch},
      {"-en1", true, O_pn}, {"-en2", true, O_pn}, {"-en3", true, O_pn},
      {"+evf", true, O_evf}, {"-fav", true, O_fav}, {"-fim", true, O_fim},
      {"-fr1", true, O_fr1}, {"-fr2", true, O_fr2}, {"-fr3", true, O_fr3},
      {"-fr4", true, O_fr4}, {"-fr5", true, O_fr5}, {"-fr6", true, O_fr6},
      {"-fr7", true, O_fr7}, {"-fr8", true, O_fr8}, {"-fdp", true, O_fdp},
      {"-fdm", true, O_fdm}, {"-fdw", true, O_fdw}, {"-fdt", true, O_fdt},
      {"-fdc", true, O_fdc}, {"-fs1", true, O_fs1}, {"-fs2", true, O_fs2},
      {"-mde", true, O_mde}, {"-mdn", true, O_mdn}, {"-mdw", false, O_mdw},
      {"-nfd", false, O_nfd}, {"-nif", true, O_nif}, {"-nik", true, O_nik},
      {"-noi", false, O_noi}, {"-pil", true, O_pil}, {"-pn1", true, O_pn},
      {"-pn2", true, O_pn}, {"-pn3", true, O_pn}, {"-pn4", true, O_pn},
      {"-pri", true, O_pri}, {"-ap", true, O_ap}, {"-bc", true, O_bc},
      {"-bn", true, O_pn}, {"-cn", true, O_pn}, {"-dt", true, O_pn},
      {"-en", true, O_pn}, {"-ev", false, O_ev}, {"-fa", true, O_fa},
      {"-fb", true, O_fb}, {"-fc", true, O_fc}, {"-ff", true, O_ff},
      {"-fi", true, O_fi}, {"-fm", true, O_fm}, {"-fn", true, O_pn},
      {"-fv", true, O_fv}, {"-fw", true, O_fw}, {"-id", true, O_id},
      {"-ih", true, O_ih}, {"-im", true, O_im}, {"-ip", true, O_ih},
      {"-mc", true, O_mc}, {"-mm", false, O_mm}, {"-nf", true, O_nf},
      {"-ni", true, O_ni}, {"-np", true, O_np}, {"-nt", true, O_nt},
      {"-pi", true, O_p}, {"-pn", true, O_pn}, {"-rd", false, O_rd},
      {"-s1", true, O_s1}, {"-s2", true, O_s2}, {"-to", true, O_to},
      {"-uf", true, O_uf}, {"-uz", false, O_u}, {"-b", true, O_b},
      {"-c", true, O_c}, {"-d", false, O_d}, {"-e", true, O_e},
      {"-f", true, O_f}, {"-h", true, O_h}, {"-i", true, O_i},
      {"-k", false, O_k}, {"-m", true, O_m}, {"-p", true, O_p},
      {"-u", true, O_u}, {"-v", true, O_v}, {"-w", false, O_w},
      {"-sl", true, O_sl},
  }};
  return table;
}

namespace {

// One line of the usage per option: its words and what it does.
struct OptionHelp {
  const char* words;
  const char* text;
};

constexpr OptionHelp kDestinations[] = {
    {"-ni [<group>/]<net>", "a net; several joined by \"+\"; a last word that is no option is taken as -ni"},
    {"-nif <file>", "the nets and media of a notify-information file"},
    {"-nik <key>[+<key>]...", "with -nif: only the lines whose key matches (a key may end in \"*\")"},
    {"-nfd", "with -nif: delete the file once the request is taken"},
    {"-ih <host>", "a monitored host by its name (with -ni: the net's request for it)"},
    {"-ip <address>", "a monitored host by its address"},
    {"-nf <text>", "with -ih or -ip: the extra text of the host's request"},
    {"-b <number>", "a pager"},
    {"-bc <company>", "with -b: the pager's company"},
    {"-p <number>", "a telephone"},
    {"-pi <number>", "an IP telephone"},
    {"-pil <list>", "an IP telephone list"},
    {"-c <address>|NET:<name>", "a desktop agent by its line number, or NET: and its network name"},
    {"-e <address>", "a mail address"},
    {"-f <number>", "a fax number"},
    {"-pn <user>", "every telephone number of a user (-pn1 to -pn4: that number only)"},
    {"-bn <user>", "the pager of a user"},
    {"-en <user>", "every mail address of a user (-en1 to -en3: that address only)"},
    {"-fn <user>", "the fax of a user"},
    {"-cn <user>", "the desktop agent of a user"},
    {"-dt <user>", "the desktop of a user"},
};
constexpr OptionHelp kMessages[] = {
    {"-m <text>", "the pager's text (type 2, or 1 with -w)"},
    {"-w", "with -m: message type 1"},
    {"-fb <file>", "the pager's text from a file"},
    {"-v <text>", "the spoken text"},
    {"-fv <file>", "the spoken text from a file (a .tp file is kept with SaveTextTP)"},
    {"-fm <file>", "the mail's text (its Subject: line the subject)"},
    {"-fc <file>", "the desktop agent's message"},
    {"-fa <file>", "a file attached to the mail"},
    {"-ff <file>", "the fax document"},
    {"-fw <file>", "the web notification's page"},
    {"-i <text>", "the web image information (-fi <file>: from a file)"},
    {"-s1 <text>", "display board message 1, at most 400 bytes (-fs1 <file>: from a file)"},
    {"-s2 <text>", "display board message 2, at most 400 bytes (-fs2 <file>: from a file)"},
    {"-u <text>", "the user information, at most 520 bytes (~UserInformation~ of the texts)"},
    {"-uf <file>", "the user information from a file"},
    {"-uz", "the rest of the line, its words joined by one blank, is the user information"},
    {"-im <text>", "the instant message, at most 520 bytes (-fim <file>: from a file)"},
    {"-fav <file>", "a file of variables for the texts"},
    {"-fdm <file>", "the desktop's messenger file"},
    {"-fdw <file>", "the desktop's sound (WAV) file"},
    {"-fdt <file>", "the desktop's talk message file"},
    {"-fdc <file>", "the desktop's capture file (deleted after use)"},
    {"-fdp <file>", "the desktop's patrol lamp message file"},
    {"-fr1 <file>", "desktop frame file 1 (-fr2 to -fr8: frames 2 to 8)"},
};
constexpr OptionHelp kControls[] = {
    {"-id <nnnn>", "the notification ID, four digits (also for the dial restriction)"},
    {"-ap <1-5>", "the notification priority (default 3)"},
    {"-h <node>", "the node name (~node~ of the texts)"},
    {"-k", "send only"},
    {"-d", "delete the named files once they are used"},
    {"-np <1|2>", "with -ni: notify the net's items in parallel (2: wait for the result)"},
    {"-rd", "with -np: in random order"},
    {"-mc <n>", "with -np 2: at most n telephone notifications"},
    {"-mdn on|off", "mail read confirmation on or off"},
    {"-mdw", "mail read confirmation through the web page"},
    {"-mde <address>", "the address read confirmations go to"},
    {"-pri <1-5>", "the mail's priority"},
    {"-mm", "no To: line in the mail's header"},
    {"-nosch", "notify whatever the calendars and schedules say"},
    {"-nt <time>", "notify at yyyy/mm/dd/hh/mm, or after<n>min|hour|day (at most 7 days)"},
    {"-sl <language>", "the spoken language"},
    {"-ev", "attach this command's environment variables (for the texts)"},
    {"+evf <file>", "attach this environment file instead"},
    {"-to <installation>", "relay the request to that installation (product models 2, 12; model 3 relays every request; refused on model 1, the default)"},
    {"-noi", "carried into a relayed request"},
    {"+nolimitation", "skip the dial restriction check"},
};

// The options of one kind, each with its words and, from column 26, what it
// does, wrapped at 79 columns.
void AddHelp(std::string& text, const char* title, const OptionHelp* first, const OptionHelp* last) {
  constexpr size_t kColumn = 26, kWidth = 79;
  text += title;
  text += ":\n";
  for (const OptionHelp* h = first; h != last; ++h) {
    std::string line = "  " + std::string(h->words);
    line += line.size() < kColumn ? std::string(kColumn - line.size(), ' ') : "\n" + std::string(kColumn, ' ');
    size_t width = line.size() - line.rfind('\n') - 1;
    std::string_view rest = h->text;
    bool firstWord = true;
    while (!rest.empty()) {
      const size_t space = rest.find(' ');
      const std::string_view word = rest.substr(0, space);
      if (!firstWord && width + 1 + word.size() > kWidth) {
        line += "\n" + std::string(kColumn, ' ');
        width = kColumn;
      } else if (!firstWord) {
        line += ' ';
        ++width;
      }
      line += word;
      width += word.size();
      firstWord = false;
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    text += line + "\n";
  }
}

}  // namespace

std::string UsageText() {
  std::string text =
      "usage: dialcmd [option]... <destination>\n"
      "Raises one notification; exit code 0 once the service has it stored.\n"
      "\n"
      "Forms (exactly one destination):\n"
      "  dialcmd [option]... -ni [<group>/]<net>[+[<group>/]<net>]...\n"
      "  dialcmd [option]... [<group>/]<net>\n"
      "  dialcmd [option]... -ih <host> [-ni [<group>/]<net>] [-nf <text>]\n"
      "  dialcmd [option]... -ip <address> [-ni [<group>/]<net>] [-nf <text>]\n"
      "  dialcmd [option]... -nif <file> [-nik <key>[+<key>]...] [-nfd]\n"
      "  dialcmd [option]... -b <number> [-bc <company>] -m <text>|-fb <file>\n"
      "  dialcmd [option]... -p <number>\n"
      "  dialcmd [option]... -pi <number>\n"
      "  dialcmd [option]... -pil <list>\n"
      "  dialcmd [option]... -c <address>|NET:<name> -fc <file>\n"
      "  dialcmd [option]... -e <address> -fm <file>\n"
      "  dialcmd [option]... -f <number> -ff <file>\n"
      "  dialcmd [option]... -pn|-pn1|-pn2|-pn3|-pn4|-bn|-fn|-cn|-dt <user>\n"
      "  dialcmd [option]... -en|-en1|-en2|-en3 <user> -fm <file>\n"
      "<group>: 001 to 998 (the current group when left out); <net>: 0001 to 9998,\n"
      "or digits and one \"*\" (00* is every net whose ID begins with 00). Files lie\n"
      "in the installation's temp or service/temp folder; \"+\" joins several.\n"
      "\n";
  AddHelp(text, "Destinations", std::begin(kDestinations), std::end(kDestinations));
  AddHelp(text, "Texts and files", std::begin(kMessages), std::end(kMessages));
  AddHelp(text, "Control", std::begin(kControls), std::end(kControls));
  text +=
      "Exit codes:\n"
      "  0  the service has the request stored\n"
      "  1  refused: a wrong option or value, a file it cannot take, a dial\n"
      "     restriction, the service not running (the reason on standard error)\n"
      "  2  sent, but the service's receipt never came (it may hold the request)\n"
      "  3  -np 2: the request was cancelled before enough were notified\n"
      "  4  -np 2: the answer pipe failed; or the system root holds no installation\n"
      "  5  -np 2: too few were notified\n"
      "  6  stored, but the running service does not hold the net (it takes it at its\n"
      "     next start)\n";
  return text;
}

const std::string& RequestOptions::Val(Opt o) const { return value[OptionTable()[o].slot]; }
std::string& RequestOptions::Val(Opt o) { return value[OptionTable()[o].slot]; }

int ScanCommandLine(const std::vector<std::string>& args, const std::string& programPath,
                    RequestOptions& o, std::string* error) {
  const auto& table = OptionTable();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (!w.empty() && (w[0] == '-' || w[0] == '+')) {
      int match = -1;
      for (int k = 0; k < kOptCount; ++k) {
        std::string_view name = table[k].name;
        if (w.compare(0, name.size(), name) == 0) {
          match = k;
          break;
        }
      }
      if (match < 0) {
        if (w[0] == '-') {
          if (error) *error = programPath + ": illegal option -- " + w.substr(1);
          return kResultBadOption;
        }
        continue;  // words for other readers
      }
      const OptDef& def = table[match];
      if (def.hasArg) {
        if (i + 1 >= args.size()) {
          if (error) *error = programPath + ": option requires an argument -- " + w.substr(1);
          return kResultBadOption;
        }
        o.value[def.slot] = args[++i];
      }
      o.given[match] = 1;
      if (w == "-uz") {
        o.restArgIndex = static_cast<int>(i);
        break;
      }
      continue;
    }
    if (i + 1 == args.size() && !o.Has(O_ni)) {
      o.given[O_ni] = 1;
      o.value[O_ni] = w;
    }
  }
  return kResultOk;
}

static bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool IsGroupId(std::string_view s) {
  if (s.size() != 3 || !AllDigits(s)) return false;
  int v = std::atoi(std::string(s).c_str());
  return v >= 1 && v <= 998;
}

bool IsNetPattern(std::string_view s) {
  if (s.size() == 4 && AllDigits(s)) {
    int v = std::atoi(std::string(s).c_str());
    return v >= 1 && v <= 9998;
  }
  if (s.empty() || s.size() > 4 || s.back() != '*') return false;
  std::string_view front = s.substr(0, s.size() - 1);
  return front.empty() || AllDigits(front);
}

bool MatchNetPattern(std::string_view netId, std::string_view pattern) {
  if (pattern == "*") return true;
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return netId == pattern;
  return netId.substr(0, star) == pattern.substr(0, star);
}

bool SplitNetItem(std::string_view item, std::string& group, std::string& net, bool& hasGroup) {
  size_t slash = item.find('/');
  hasGroup = slash != std::string_view::npos;
  group.clear();
  if (hasGroup) {
    group = item.substr(0, slash);
    if (!IsGroupId(group)) return false;
    item = item.substr(slash + 1);
  }
  net = item;
  return IsNetPattern(net);
}

int SplitNetSpec(RequestOptions& o) {
  if (!o.Has(O_ni)) return kResultOk;
  std::string& v = o.value[O_ni];
  if (v.find('+') != std::string::npos) return kResultOk;
  std::string group, net;
  bool hasGroup = false;
  if (!SplitNetItem(v, group, net, hasGroup)) return kResultBadNet;
  v = net;
  o.groupGiven = hasGroup ? 1 : 0;
  o.groupId = group;
  return kResultOk;
}

std::vector<std::string> SplitKeys(std::string_view nik) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start <= nik.size()) {
    size_t end = nik.find('+', start);
    if (end == std::string_view::npos) end = nik.size();
    if (end == start) break;  // an empty piece ends the list
    keys.emplace_back(nik.substr(start, end - start));
    start = end + 1;
  }
  return keys;
}

bool MatchNotifyInfoKey(std::string_view text, const std::vector<std::string>& keys) {
  std::string_view field = text.substr(0, text.find(','));
  if (field.empty() || keys.empty()) return false;
  for (const std::string& key : keys) {
    if (!key.empty() && key[0] == '*') return true;
    size_t star = key.rfind('*');
    if (star == std::string::npos) {
      if (field == key) return true;
    } else if (field.substr(0, star) == std::string_view(key).substr(0, star) && field.size() >= star) {
      return true;
    }
  }
  return false;
}

int32_t ReadNumber(std::string_view s) { return std::atoi(std::string(s).c_str()); }

std::string CutText(std::string_view text, size_t maxBytes) {
  return korv::codec::HeadForCp932(text, maxBytes);
}

std::string LogShown(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (char c : word) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += '?';
    else out += c;
  }
  return out;
}

int CheckConsistency(const RequestOptions& o, uint32_t productModel, std::string* why) {
  auto has = [&](Opt x) { return o.Has(x); };
  auto any = [&](std::initializer_list<Opt> xs) {
    return std::any_of(xs.begin(), xs.end(), [&](Opt x) { return o.Has(x); });
  };
  auto name = [](Opt x) { return std::string(OptionTable()[x].name); };
  // The first option given of xs, for the reason.
  auto first = [&](std::initializer_list<Opt> xs) {
    for (Opt x : xs)
      if (o.Has(x)) return name(x);
    return std::string();
  };
  auto fail = [&](int code, std::string reason) {
    if (why) *why = std::move(reason);
    return code;
  };
  // 1. one destination
  static constexpr Opt kDests[] = {O_b,   O_p,   O_pi,  O_c,   O_e,   O_f,  O_pn, O_pn1, O_pn2, O_pn3, O_pn4,
                                   O_bn,  O_en,  O_en1, O_en2, O_en3, O_cn, O_fn, O_nif, O_pil, O_dt};
  std::string named;
  int count = 0;
  for (Opt x : kDests)
    if (has(x)) {
      named += (count++ ? " " : "") + name(x);
    }
  if (!o.HasNet() && !has(O_ih) && !has(O_ip)) {
    if (count == 0)
      return fail(kResultBadOption, "宛先がありません: -ni、-ih、-ip、-b、-p、-pi、-c、-e、-f、-nif、-pil か名前の宛先のどれか一つを指定します");
    if (count > 1) return fail(kResultConflict, named + ": 宛先は一つだけ指定できます");
  } else if (count > 0 || (has(O_ih) && has(O_ip))) {
    return fail(kResultConflict,
                (o.HasNet() ? std::string("-ni ") : has(O_ih) ? std::string("-ih ") : std::string("-ip ")) + named +
                    ": -ni、-ih、-ip は ほかの宛先と同時に指定できません");
  }
  // 2, 3
  if (has(O_ih) && has(O_ip)) return fail(kResultConflict, "-ih と -ip は同時に指定できません");
  if (has(O_m) && has(O_fb)) return fail(kResultConflict, "-m と -fb は同時に指定できません");
  if (has(O_v) && has(O_fv)) return fail(kResultConflict, "-v と -fv は同時に指定できません");
  if ((has(O_u) ? 1 : 0) + (has(O_uf) ? 1 : 0) + (has(O_uz) ? 1 : 0) > 1)
    return fail(kResultConflict, "-u、-uf、-uz はどれか一つだけ指定できます");
  // 4
  if (any({O_b, O_bn}) && !has(O_m) && !has(O_fb))
    return fail(kResultBadOption, first({O_b, O_bn}) + ": ポケットベルには -m か -fb が要ります");
  if (any({O_c, O_cn}) && !has(O_fc)) return fail(kResultBadOption, first({O_c, O_cn}) + ": デスクトップには -fc が要ります");
  if (any({O_e, O_en, O_en1, O_en2, O_en3}) && !has(O_fm))
    return fail(kResultBadOption, first({O_e, O_en, O_en1, O_en2, O_en3}) + ": メールには -fm が要ります");
  if (any({O_f, O_fn}) && !has(O_ff)) return fail(kResultBadOption, first({O_f, O_fn}) + ": FAXには -ff が要ります");
  // 5
  if (has(O_i) && has(O_fi)) return fail(kResultConflict, "-i と -fi は同時に指定できません");
  if (has(O_s1) && has(O_fs1)) return fail(kResultConflict, "-s1 と -fs1 は同時に指定できません");
  if (has(O_s2) && has(O_fs2)) return fail(kResultConflict, "-s2 と -fs2 は同時に指定できません");
  if (has(O_im) && has(O_fim)) return fail(kResultConflict, "-im と -fim は同時に指定できません");
  // 6: counted as the request stores them
  if (has(O_im) && korv::records::FieldStoredSize(o.Val(O_im)) > 520)
    return fail(kResultBadOption, "-im: テキストは520バイトまでです");
  if (has(O_fim) && korv::records::FieldStoredSize(o.Val(O_fim)) > 520)
    return fail(kResultBadOption, "-fim: ファイル名は520バイトまでです");
  // 7
  if (has(O_id) && (o.Val(O_id).size() != 4 || !AllDigits(o.Val(O_id))))
    return fail(kResultBadOption, "-id " + o.Val(O_id) + ": 通知IDは4桁の数字です");
  // 8
  if (any({O_rd, O_mc}) && !has(O_np)) return fail(kResultBadOption, first({O_rd, O_mc}) + ": -np と一緒に指定します");
  if (has(O_np)) {
    if (!o.HasNet()) return fail(kResultBadOption, "-np: -ni と一緒に指定します");
    int np = ReadNumber(o.Val(O_np));
    if (np != 1 && np != 2) return fail(kResultBadOption, "-np " + o.Val(O_np) + ": 1か2です");
    if (np == 1 && has(O_mc)) return fail(kResultBadOption, "-mc: -np 1 とは指定できません");
  }
  // 9
  if (has(O_mdn)) {
    std::string v = o.Val(O_mdn);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    if (v != "on" && v != "off") return fail(kResultBadOption, "-mdn " + o.Val(O_mdn) + ": on か off です");
  }
  // 10
  if (has(O_pri)) {
    int v = ReadNumber(o.Val(O_pri));
    if (v < 1 || v > 5) return fail(kResultBadOption, "-pri " + o.Val(O_pri) + ": 1から5です");
  }
  // 11, 12, 13
  if (has(O_nf) && !has(O_ih) && !has(O_ip)) return fail(kResultBadOption, "-nf: -ih か -ip と一緒に指定します");
  if (any({O_nik, O_nfd}) && !has(O_nif)) return fail(kResultBadOption, first({O_nik, O_nfd}) + ": -nif と一緒に指定します");
  if (has(O_to) && !korv::dialcmdline::TargetOffered(static_cast<int>(productModel)))
    return fail(kResultBadOption, std::string("-to: ") + korv::dialcmdline::kTargetRefused + "(製品の種類 " +
                                      std::to_string(productModel) + ")");
  // 14, 15
  bool netLike = o.HasNet() || any({O_ih, O_ip, O_nif});
  if (has(O_fdp) && !netLike && !has(O_dt)) return fail(kResultBadOption, "-fdp: -ni、-ih、-ip、-nif か -dt と一緒に指定します");
  std::initializer_list<Opt> kNetOnly = {O_fdm, O_fdw, O_fdt, O_fdc, O_fr1, O_fr2, O_fr3, O_fr4,
                                         O_fr5, O_fr6, O_fr7, O_fr8, O_im,  O_fim};
  if (any(kNetOnly) && !netLike) return fail(kResultBadOption, first(kNetOnly) + ": -ni、-ih、-ip か -nif と一緒に指定します");
  // 16
  if (has(O_ap)) {
    int v = ReadNumber(o.Val(O_ap));
    if (v < 1 || v > 5) return fail(kResultBadOption, "-ap " + o.Val(O_ap) + ": 1から5です");
  }
  return kResultOk;
}

void ShapeValues(RequestOptions& o, const std::vector<std::string>& args, std::vector<ShapedCut>* cuts) {
  if (o.Has(O_evf)) {
    o.envFileName = o.Val(O_evf);
    o.given[O_evf] = 0;
    o.given[O_ev] = 1;
  }
  // Counted as the request stores them; a cut is named in Message.log.
  auto cut = [&](Opt opt, const char* name, size_t limit) {
    std::string& v = o.Val(opt);
    if (korv::records::FieldStoredSize(v) <= limit) return;
    v = korv::records::FieldHead(v, limit);
    if (cuts) cuts->push_back({name, limit});
  };
  if (o.Has(O_u)) cut(O_u, "-u", 520);
  if (o.Has(O_uz)) {
    // Whole words while they fit, then as many whole characters as fit.
    std::string joined;
    bool all = true;
    for (size_t i = static_cast<size_t>(o.restArgIndex) + 1; i < args.size(); ++i) {
      std::string next = joined + (joined.empty() ? "" : " ") + args[i];
      if (korv::records::FieldStoredSize(next) <= 520) {
        joined = std::move(next);
        continue;
      }
      joined = korv::records::FieldHead(next, 520);
      all = false;
      break;
    }
    o.value[O_u] = joined;
    if (!all && cuts) cuts->push_back({"-uz", 520});
  }
  if (o.Has(O_s1)) cut(O_s1, "-s1", 400);
  if (o.Has(O_s2)) cut(O_s2, "-s2", 400);
}

}  // namespace dialcmd
