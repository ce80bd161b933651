// A line of a notify-information (-nif) request file as logs may show it:
// the password of a lampD target ("NET:host:password", "agent:host:password")
// replaced by a fixed mask. Delimiters are ASCII and never a trail byte of
// CP932, so the line may be CP932 or UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace korv::records {

inline constexpr std::string_view kNifPasswordMask = "****";

// One target text ("NET:host:password", "agent:host:password"): the part
// after the host replaced by the mask; any other text unchanged.
inline std::string MaskTargetPassword(std::string_view field) {
  const size_t prefix = field.starts_with("NET:") || field.starts_with("net:") ? 4
                        : field.starts_with("agent:")                         ? 6
                                                                              : 0;
  const size_t colon = prefix ? field.find(':', prefix) : std::string_view::npos;
  if (colon == std::string_view::npos) return std::string(field);
  return std::string(field.substr(0, colon + 1)) + std::string(kNifPasswordMask);
}

inline std::string MaskNifLinePassword(std::string_view line) {
  std::string out(line);
  bool afterLampD = false;
  size_t pos = 0;
  while (pos <= out.size()) {
    // One field: [start, end) of its text, quotes excluded.
    size_t start = pos, end = pos, next = pos;
    if (pos < out.size() && out[pos] == '"') {
      start = pos + 1;
      end = start;
      while (end < out.size() && !(out[end] == '"' && (end + 1 >= out.size() || out[end + 1] != '"')))
        end += (out[end] == '"') ? 2 : 1;
      next = out.find(',', end < out.size() ? end : out.size());
    } else {
      next = out.find(',', pos);
      end = next == std::string::npos ? out.size() : next;
    }
    if (end > out.size()) end = out.size();
    const std::string_view field(out.data() + start, end - start);
    if (afterLampD) {
      const size_t prefix = field.starts_with("NET:") ? 4 : field.starts_with("agent:") ? 6 : 0;
      const size_t colon = prefix ? field.find(':', prefix) : std::string_view::npos;
      if (colon != std::string_view::npos) {
        const size_t from = start + colon + 1;
        out.replace(from, end - from, kNifPasswordMask);
        next = out.find(',', from + kNifPasswordMask.size());
      }
    }
    afterLampD = field == "lampD";
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return out;
}

}  // namespace korv::records
