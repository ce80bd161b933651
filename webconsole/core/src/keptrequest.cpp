/*
 * Rewrites a request file with some of its lines masked: the bytes are decoded and cut into lines,
 * each line goes through the caller's function, and the file is replaced only if at least one line
 * came back different.
 */
#include "webcore/keptrequest.h"

#include <fstream>
#include <iterator>

#include "korv/codec.h"
#include "korvfilewrite.h"
#include "webcore/request.h"

namespace korv::webcore {

void MaskRequestLines(const TKorvWebContext& ctx, const std::function<std::string(const std::string& line)>& mask) {
  std::string bytes;
  {
    std::ifstream in(ctx.RequestPath, std::ios::binary);
    if (!in) return;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  size_t unread = 0;  // said once already, when the request was loaded
  const std::string text = korv::codec::ReadText(bytes, kRequestOrigin, ctx.RequestPath, &unread);
  std::string out;
  bool changed = false;
  for (const std::string& line : TKorvCGIRequest::SplitLines(text)) {
    const std::string masked = mask(line);
    // Compared with the line as read, so a mask that changes nothing leaves the file alone.
    changed = changed || masked != line;
    out += masked + "\r\n";
  }
  // Written back by the one writer, in the request's own form.
  if (changed)
    korv::files::ReplaceFileDurably(ctx.RequestPath, korv::codec::StoredText(out, korv::codec::KeepsUtf8(bytes)),
                                    korv::files::Kind::Secret);
}

std::string MaskKeyValue(const std::string& line, std::initializer_list<std::string_view> keys,
                         std::string_view maskText) {
  for (std::string_view key : keys) {
    // A line needs at least one character after "=" to count: with key "Pw", "Pw=x" is masked,
    // while "Pw=" and "Pwd=x" come back as they are.
    if (line.size() <= key.size() + 1 || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
    if (std::string_view(line).substr(key.size() + 1) == maskText) return line;
    return std::string(key) + "=" + std::string(maskText);
  }
  return line;
}

}  // namespace korv::webcore
