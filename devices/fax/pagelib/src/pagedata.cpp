/*
 * Turns queued header and body lines into coded fax pages, one for each Create call. Create reads
 * the settings, derives the cell geometry and counts the wrapped lines still to come, which sets
 * the page height. It then draws the headers, a blank line and as much body as fits, and passes
 * the bitmap to KSFaxImg. A cut line waits in pending_ and untouched ones are counted by
 * notStarted_, where the next Create resumes. The flat functions at the end work on one static
 * instance, so their callers share one document.
 */
#include "faxpage/pagedata.h"

#include <cerrno>
#include <cstring>

#include "faxpage/imgcmp.h"
#include "glyphs.h"
#include "korv/codec.h"
#include "korv/registry.h"

namespace korv::fax {

constexpr const char* kDefaultFace = "ＭＳ 明朝";  // string resource 1
constexpr uint32_t kCodedReserve = 2 * 1024 * 1024;

static int MaxHeight(int pageWidth) {
  switch (pageWidth) {
    case 2048: return 2912;
    case 2432: return 3456;
    default: return 2432;
  }
}

// A line without its line end.
static std::string_view Bare(const std::string& line) {
  // The view points into the string and must not outlive it.
  std::string_view v(line);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

bool ComputeGeometry(int widthCode, uint32_t margin, uint32_t fontSize, PageGeometry& g) {
  g.pageWidth = widthCode == 1 ? 2048 : widthCode == 2 ? 2432 : 1728;
  // points * 196 / 72, rounded half away from zero.
  g.lineHeight = static_cast<int>((static_cast<uint64_t>(fontSize) * 196 + 36) / 72);
  g.charWidth = g.lineHeight / 2;
  const long textWidth = static_cast<long>(g.pageWidth) - 2L * margin;
  // On false the page width, line height and character width are already set, and Create relies on
  // that; charsPerLine is left as it was.
  if (g.charWidth <= 0 || textWidth < g.charWidth) return false;
  g.charsPerLine = static_cast<int>(textWidth / g.charWidth);
  return true;
}

std::string ExpandTabs(const std::string& line, uint32_t tabWidth) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '\t' && tabWidth > 0) {
      // Bytes equal cells here, as a double-byte character takes two of each. At tab width 4, two
      // bytes get 2 spaces and four bytes get 4. With width 0 the tab stays in and is drawn
      // without a cell.
      out.append(tabWidth - out.size() % tabWidth, ' ');
    } else if (korv::codec::IsCp932LeadByte(c) && i + 1 < line.size()) {
      out += line[i];
      // The second byte is copied unexamined because its value can look like a lead byte.
      out += line[++i];
    } else {
      out += line[i];
    }
  }
  return out;
}

std::vector<std::string> WrapLine(const std::string& line, int cpl) {
  const std::string_view v = Bare(line);
  std::vector<std::string> pieces;
  // An empty line still yields one empty piece, so it takes up a line on the page.
  if (cpl <= 0 || static_cast<int>(v.size()) <= cpl) {
    pieces.emplace_back(v);
    return pieces;
  }
  size_t pos = 0;
  while (pos < v.size()) {
    size_t n = std::min<size_t>(cpl, v.size() - pos);
    if (pos + n < v.size()) {
      // Would the piece end with the first byte of a double-byte character?
      size_t i = pos;
      // A byte alone does not show whether it is a first or second one, so the scan starts at the
      // piece's beginning. Three double-byte characters at 5 per line give pieces of 4 and 2
      // bytes.
      bool lastIsLead = false;
      while (i < pos + n) {
        const bool lead = korv::codec::IsCp932LeadByte(static_cast<unsigned char>(v[i]));
        if (lead && i == pos + n - 1) lastIsLead = true;
        i += lead ? 2 : 1;
      }
      // A piece of one byte is not shortened, or the loop would stop advancing.
      if (lastIsLead && n > 1) --n;
    }
    pieces.emplace_back(v.substr(pos, n));
    pos += n;
  }
  return pieces;
}

}  // namespace korv::fax

using korv::fax::PageGeometry;
using korv::fax::kDefaultFace;
using korv::fax::MaxHeight;
using korv::fax::kCodedReserve;

// The state of the page being drawn, alive for one Create call. linesDrawn includes the headers
// and the blank line, as does linesPerPage.
struct KSFaxPageData::Layout {
  PageGeometry g;
  std::vector<uint8_t>* bits = nullptr;
  int rowBytes = 0;
  int height = 0;
  int margin = 0;
  int textWidth = 0;
  int linesPerPage = 0;
  int linesDrawn = 0;
  int top = 0;
};

KSFaxPageData::KSFaxPageData() : coded_(0, 0) {}
KSFaxPageData::~KSFaxPageData() = default;

// Drops the document and its paging state but keeps the SetVR value and the opened font.
void KSFaxPageData::Initialize() {
  headers_.clear();
  body_.clear();
  carry_.clear();
  pending_.clear();
  coded_.Release();
  notStarted_ = 0;
  drawnSoFar_ = 0;
  totalWrapped_ = 0;
  finished_ = false;
  started_ = false;
  lastError_ = 0;
}

void KSFaxPageData::SetHeader(const char* text) { headers_.emplace_back(text ? text : ""); }

void KSFaxPageData::SetText(const char* text) {
  // Each call adds one entry to body_. A lead byte at the end is held back and put before the next
  // text, so a character split between two calls is drawn whole.
  std::string s = carry_ + (text ? text : "");
  carry_.clear();
  // Does the text end with the first byte of a double-byte character?
  bool endsWithLead = false;
  for (size_t i = 0; i < s.size();) {
    const bool lead = korv::codec::IsCp932LeadByte(static_cast<unsigned char>(s[i]));
    if (lead && i == s.size() - 1) endsWithLead = true;
    i += lead ? 2 : 1;
  }
  if (endsWithLead) {
    carry_ = s.substr(s.size() - 1);
    s.pop_back();
  }
  body_.push_back(std::move(s));
}

void KSFaxPageData::SetVR(int value) { vr_ = value; }

void KSFaxPageData::GetImagePointer(const uint8_t** data, uint32_t* size) const {
  // The pointer leads into coded_, so it must be used before the next Create or Initialize.
  if (data) *data = coded_.Bytes();
  if (size) *size = coded_.GetSize();
}

int KSFaxPageData::Fail(uint32_t code) {
  lastError_ = code;
  return 0;
}

bool KSFaxPageData::ReadSettings() {
  // Reset on each call, so a value removed from the settings falls back to its default.
  margin_ = 50;
  tab_ = 4;
  fontSize_ = 12;
  face_ = kDefaultFace;
  std::unique_ptr<korv::reg::Key> key;
  bool created = false;
  const std::string path = std::string(korv::reg::kProductRoot) + "\\Setting";
  if (korv::reg::Key::Create(path, key, &created) != korv::reg::Status::Ok) {
    lastError_ = EIO;
    return false;
  }
  // The key did not exist until now, so there is nothing to read.
  if (created) return true;
  auto number = [&](const char* name, uint32_t& v) {
    uint32_t d = 0;
    const auto st = key->GetDword(name, d);
    if (st == korv::reg::Status::Ok) v = d;
    // A missing value or one of another type keeps the default; other errors make the page fail.
    return st == korv::reg::Status::Ok || st == korv::reg::Status::NotFound || st == korv::reg::Status::WrongType;
  };
  std::string f;
  const auto st = key->GetString("FAX_font", f);
  if (st == korv::reg::Status::Ok && !f.empty()) face_ = f;
  if (!number("FAX_mergin", margin_) || !number("FAX_tab", tab_) || !number("FAX_fontsiz", fontSize_) ||
      st == korv::reg::Status::Io) {
    lastError_ = EIO;
    return false;
  }
  return true;
}

void KSFaxPageData::DrawPiece(Layout& l, const std::string& piece) {
  // The bottom clip is also held to the bitmap height, which keeps a line at the lower edge from
  // being written past the end.
  glyphs_->Draw(l.bits->data(), l.rowBytes, l.margin, l.top, l.margin + l.textWidth,
                std::min(l.top + l.g.lineHeight, l.height), l.margin, l.top, piece);
  l.top += l.g.lineHeight;
  ++l.linesDrawn;
}

bool KSFaxPageData::DrawWrapped(Layout& l, const std::string& line, bool body) {
  const auto pieces = korv::fax::WrapLine(line, l.g.charsPerLine);
  for (size_t i = 0; i < pieces.size(); ++i) {
    DrawPiece(l, pieces[i]);
    // Headers are not cut, only body lines. If the last piece just fills the page nothing is
    // pending, and Create's loop stops on its own count.
    if (body && l.linesDrawn >= l.linesPerPage && i + 1 < pieces.size()) {
      std::string rest;
      // The pieces are joined again because the next page wraps the rest anew with the settings it
      // reads.
      for (size_t j = i + 1; j < pieces.size(); ++j) rest += pieces[j];
      pending_ = rest;
      return false;
    }
  }
  return true;
}

int KSFaxPageData::Create(int widthCode) {
  lastError_ = 0;
  if (!ReadSettings()) return 0;
  PageGeometry g;
  const bool fits = korv::fax::ComputeGeometry(widthCode, margin_, fontSize_, g);
  if (g.lineHeight <= 0) return Fail(korv::fax::kErrInvalidParam);
  // The renderer and its glyph cache are kept while face and cell size stay the same.
  if (!glyphs_ || !glyphs_->Matches(face_, g.lineHeight, g.charWidth)) {
    uint32_t err = 0;
    glyphs_ = korv::fax::GlyphRenderer::Open(face_, g.lineHeight, std::max(g.charWidth, 1), &err);
    if (!glyphs_) return Fail(err ? err : EIO);
  }
  // Tested after the font is opened, so a font error is reported before a margin error.
  if (!fits) return Fail(korv::fax::kErrInvalidParam);
  const int cpl = g.charsPerLine;
  auto wrapped = [cpl](const std::string& s) { return static_cast<long>(korv::fax::WrapLine(s, cpl).size()); };

  // Without a header the page still begins with one empty header line.
  if (headers_.empty()) headers_.emplace_back();
  long headerLines = 0;
  for (auto& h : headers_) {
    h = korv::fax::ExpandTabs(h, tab_);
    headerLines += wrapped(h);
  }

  long bodyCount = 0;
  // Only the first page expands the tabs and fixes the total. Later pages count what is left: with
  // 10 entries and 3 not started, from index 7.
  if (!started_) {
    totalWrapped_ = 0;
    for (auto& b : body_) {
      b = korv::fax::ExpandTabs(b, tab_);
      totalWrapped_ += wrapped(b);
    }
    bodyCount = totalWrapped_;
    notStarted_ = body_.size();
    drawnSoFar_ = 0;
    pending_.clear();
    started_ = true;
  } else {
    for (size_t i = body_.size() - notStarted_; i < body_.size(); ++i) bodyCount += wrapped(body_[i]);
    if (!pending_.empty()) bodyCount += wrapped(pending_);
  }

  Layout l;
  l.g = g;
  l.margin = static_cast<int>(margin_);
  l.textWidth = g.pageWidth - 2 * l.margin;
  // One header and 10 body lines at 12 points need 12 * 33 + 100 = 496 rows, so a short page gets
  // a short bitmap. At the 2432 limit 70 lines fit, 68 of them body.
  const long want = (bodyCount + headerLines + 1) * g.lineHeight + 2L * margin_;
  l.height = static_cast<int>(std::min<long>(want, MaxHeight(g.pageWidth)));
  l.linesPerPage = (l.height - 2 * l.margin) / g.lineHeight;
  l.rowBytes = g.pageWidth / 8;
  bitmap_.assign(static_cast<size_t>(l.rowBytes) * l.height, 0);
  l.bits = &bitmap_;
  l.top = l.margin;

  for (const auto& h : headers_) DrawWrapped(l, h, false);
  headers_.clear();
  DrawPiece(l, std::string());
  bool room = true;
  if (!pending_.empty()) {
    // Moved out first because DrawWrapped may fill pending_ again if the rest is longer than this
    // page too.
    const std::string rest = std::move(pending_);
    pending_.clear();
    room = DrawWrapped(l, rest, true);
  }
  while (room && notStarted_ > 0 && l.linesDrawn < l.linesPerPage) {
    const std::string& line = body_[body_.size() - notStarted_];
    // Counted as started before drawing; if the page cuts the line, its rest lives in pending_
    // alone.
    --notStarted_;
    room = DrawWrapped(l, line, true);
  }

  // Takes off the headers and the blank line, leaving the body lines of this page.
  drawnSoFar_ += l.linesDrawn - headerLines - 1;
  if (drawnSoFar_ >= totalWrapped_ && pending_.empty() && notStarted_ == 0) {
    finished_ = true;
    // The body is kept, so a further Create would begin again at its first line; a new document
    // needs Initialize.
    started_ = false;
    notStarted_ = 0;
    drawnSoFar_ = 0;
    pending_.clear();
  } else {
    finished_ = false;
  }
  lastWidth_ = g.pageWidth;
  lastHeight_ = l.height;

  // Code the page (MH); at normal resolution the coder merges line pairs.
  KSFaxData src(static_cast<uint32_t>(bitmap_.size()), 0);
  if (!src.SetMaxAllocSize(static_cast<uint32_t>(bitmap_.size())) ||
      !src.Create(static_cast<uint32_t>(bitmap_.size()), bitmap_.data()))
    return Fail(src.GetLastError());
  KSFaxData dest(0, 0);
  if (!dest.SetMaxAllocSize(kCodedReserve)) return Fail(dest.GetLastError());
  KSFaxImg img;
  // 1 selects MH, and a vr_ other than 98 counts as fine.
  if (!img.Stuff(static_cast<uint16_t>(g.pageWidth), 1, vr_ != 98, src, dest)) return Fail(img.GetLastError());
  // Reached only on success, so a failed page leaves the earlier coded data in place.
  coded_ << dest;
  return 1;
}

namespace {
KSFaxPageData& Instance() {
  // Built at the first call. The flat functions take no lock, so callers on several threads must
  // take turns.
  static KSFaxPageData page;
  return page;
}
}  // namespace

extern "C" {
void KSFaxPageDataInitialize(void) { Instance().Initialize(); }
void KSFaxPageDataSetHeader(const char* text) { Instance().SetHeader(text); }
void KSFaxPageDataSetText(const char* text) { Instance().SetText(text); }
void KSFaxPageDataSetVR(int value) { Instance().SetVR(value); }
// The outputs are set only on success, and either pointer may be null.
int KSFaxPageDataCreate(const uint8_t** data, uint32_t* size, int widthCode) {
  if (!Instance().Create(widthCode)) return 0;
  Instance().GetImagePointer(data, size);
  return 1;
}
uint32_t KSFaxPageDataGetLastError(void) { return Instance().GetLastError(); }
int KSFaxPageDataGetProcess(void) { return Instance().GetProcess(); }
}
