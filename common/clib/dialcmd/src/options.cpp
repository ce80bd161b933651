#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "korv/codec.h"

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

std::string UsageText() {
  std::vector<std::string> words;
  for (const OptDef& d : OptionTable()) words.push_back(std::string(d.name) + (d.hasArg ? " <v>" : ""));
  std::sort(words.begin(), words.end());
  std::string text =
      "usage: dialcmd [option]... -ni <group ID>:<net ID>\n"
      "Raises one notification of the net; exit code 0 when the service took it.\n"
      "options (<v>: followed by a value):";
  size_t column = 80;
  for (const std::string& w : words) {
    if (column + w.size() + 1 > 78) {
      text += "\n ";
      column = 1;
    }
    text += ' ' + w;
    column += w.size() + 1;
  }
  return text + "\n";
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
  return korv::codec::TruncateUtf8ForCp932(text, maxBytes);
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

int CheckConsistency(const RequestOptions& o, uint32_t productModel) {
  auto has = [&](Opt x) { return o.Has(x); };
  auto any = [&](std::initializer_list<Opt> xs) {
    return std::any_of(xs.begin(), xs.end(), [&](Opt x) { return o.Has(x); });
  };
  // 1. one destination
  int count = 0;
  for (Opt x : {O_b, O_p, O_pi, O_c, O_e, O_f, O_pn, O_pn1, O_pn2, O_pn3, O_pn4, O_bn, O_en, O_en1,
                O_en2, O_en3, O_cn, O_fn, O_nif, O_pil, O_dt})
    count += has(x) ? 1 : 0;
  if (!o.HasNet() && !has(O_ih) && !has(O_ip)) {
    if (count == 0) return kResultBadOption;
    if (count > 1) return kResultConflict;
  } else if (count > 0 || (has(O_ih) && has(O_ip))) {
    return kResultConflict;
  }
  // 2, 3
  if (has(O_ih) && has(O_ip)) return kResultConflict;
  if (has(O_m) && has(O_fb)) return kResultConflict;
  if (has(O_v) && has(O_fv)) return kResultConflict;
  if ((has(O_u) ? 1 : 0) + (has(O_uf) ? 1 : 0) + (has(O_uz) ? 1 : 0) > 1) return kResultConflict;
  // 4
  if (any({O_b, O_bn}) && !has(O_m) && !has(O_fb)) return kResultBadOption;
  if (any({O_c, O_cn}) && !has(O_fc)) return kResultBadOption;
  if (any({O_e, O_en, O_en1, O_en2, O_en3}) && !has(O_fm)) return kResultBadOption;
  if (any({O_f, O_fn}) && !has(O_ff)) return kResultBadOption;
  // 5
  if ((has(O_i) && has(O_fi)) || (has(O_s1) && has(O_fs1)) || (has(O_s2) && has(O_fs2)) ||
      (has(O_im) && has(O_fim)))
    return kResultConflict;
  // 6
  if (has(O_im) && korv::codec::Cp932Size(o.Val(O_im)) > 520) return kResultBadOption;
  if (has(O_fim) && korv::codec::Cp932Size(o.Val(O_fim)) > 520) return kResultBadOption;
  // 7
  if (has(O_id) && (o.Val(O_id).size() != 4 || !AllDigits(o.Val(O_id)))) return kResultBadOption;
  // 8
  if (any({O_rd, O_mc}) && !has(O_np)) return kResultBadOption;
  if (has(O_np)) {
    if (!o.HasNet()) return kResultBadOption;
    int np = ReadNumber(o.Val(O_np));
    if (np != 1 && np != 2) return kResultBadOption;
    if (np == 1 && has(O_mc)) return kResultBadOption;
  }
  // 9
  if (has(O_mdn)) {
    std::string v = o.Val(O_mdn);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    if (v != "on" && v != "off") return kResultBadOption;
  }
  // 10
  if (has(O_pri)) {
    int v = ReadNumber(o.Val(O_pri));
    if (v < 1 || v > 5) return kResultBadOption;
  }
  // 11, 12, 13
  if (has(O_nf) && !has(O_ih) && !has(O_ip)) return kResultBadOption;
  if (any({O_nik, O_nfd}) && !has(O_nif)) return kResultBadOption;
  if (has(O_to) && !korv::dialcmdline::TargetOffered(static_cast<int>(productModel))) return kResultBadOption;
  // 14, 15
  bool netLike = o.HasNet() || any({O_ih, O_ip, O_nif});
  if (has(O_fdp) && !netLike && !has(O_dt)) return kResultBadOption;
  if (any({O_fdm, O_fdw, O_fdt, O_fdc, O_fr1, O_fr2, O_fr3, O_fr4, O_fr5, O_fr6, O_fr7, O_fr8, O_im,
           O_fim}) &&
      !netLike)
    return kResultBadOption;
  // 16
  if (has(O_ap)) {
    int v = ReadNumber(o.Val(O_ap));
    if (v < 1 || v > 5) return kResultBadOption;
  }
  return kResultOk;
}

void ShapeValues(RequestOptions& o, const std::vector<std::string>& args) {
  if (o.Has(O_evf)) {
    o.envFileName = o.Val(O_evf);
    o.given[O_evf] = 0;
    o.given[O_ev] = 1;
  }
  if (o.Has(O_u)) o.Val(O_u) = CutText(o.Val(O_u), 520);
  if (o.Has(O_uz)) {
    // Whole words while they fit, then as many whole characters as fit.
    std::string joined;
    size_t room = 520;
    for (size_t i = static_cast<size_t>(o.restArgIndex) + 1; i < args.size(); ++i) {
      std::string word = (joined.empty() ? "" : " ") + args[i];
      size_t size = korv::codec::Cp932Size(word);
      if (size <= room) {
        joined += word;
        room -= size;
        continue;
      }
      joined += CutText(word, room);
      break;
    }
    o.value[O_u] = joined;
  }
  if (o.Has(O_s1)) o.Val(O_s1) = CutText(o.Val(O_s1), 400);
  if (o.Has(O_s2)) o.Val(O_s2) = CutText(o.Val(O_s2), 400);
}

}  // namespace dialcmd
