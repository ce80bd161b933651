// Fax pages from plain text: KSFaxPageData lays header lines and body text
// out page by page in a fixed-pitch Japanese font on a one-bit bitmap of fax
// width (always drawn with the fine geometry) and codes each page in MH.
//
// Texts are CP932 bytes. A single-byte character takes one character cell,
// a double-byte character two. Settings are read from <product root>\Setting
// at every page: FAX_mergin (50), FAX_tab (4), FAX_fontsiz (12 points) and
// FAX_font ("ＭＳ 明朝"); the face is looked up through fontconfig and, when
// the system has no font of that name, IPA Mincho is used.
//
// Caller's order: Initialize, SetText for every piece of the body, then per
// page SetHeader for each header line, Create and GetProcess, until
// GetProcess is non-zero. Failures return 0 and leave the system error code
// (87 when the margin leaves no room for one character).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faxpage/faxerr.h"

namespace korv::fax {
class GlyphRenderer;
}

class FAXPAGE_API KSFaxPageData {
 public:
  KSFaxPageData();
  ~KSFaxPageData();
  KSFaxPageData(const KSFaxPageData&) = delete;
  KSFaxPageData& operator=(const KSFaxPageData&) = delete;

  void Initialize();
  void SetHeader(const char* text);
  void SetText(const char* text);
  void SetVR(int value);
  int Create(int widthCode);
  void GetImagePointer(const uint8_t** data, uint32_t* size) const;
  int GetProcess() const { return finished_ ? 1 : 0; }
  uint32_t GetLastError() const { return lastError_; }

  // The last drawn page as a bitmap (1 = black, rows of width / 8 bytes),
  // its width and height; for checks of the coded page.
  const std::vector<uint8_t>& LastBitmap() const { return bitmap_; }
  int LastWidth() const { return lastWidth_; }
  int LastHeight() const { return lastHeight_; }

 private:
  struct Layout;
  bool ReadSettings();
  int Fail(uint32_t code);
  // Draws one line (wrapped) and counts its pieces; false when the page
  // filled up (the rest is then pending).
  bool DrawWrapped(Layout& l, const std::string& line, bool body);
  void DrawPiece(Layout& l, const std::string& piece);

  std::vector<std::string> headers_;
  std::vector<std::string> body_;
  std::string carry_;
  uint32_t margin_ = 50, tab_ = 4, fontSize_ = 12;
  std::string face_;
  int vr_ = 196;
  // Paging state.
  size_t notStarted_ = 0;   // body lines not yet started, counted from the end
  long drawnSoFar_ = 0;     // wrapped body lines drawn so far
  long totalWrapped_ = 0;   // wrapped body lines of the document
  std::string pending_;     // rest of a line cut by the previous page end
  bool finished_ = false;
  bool started_ = false;
  KSFaxData coded_;
  uint32_t lastError_ = 0;
  std::vector<uint8_t> bitmap_;
  int lastWidth_ = 0, lastHeight_ = 0;
  std::unique_ptr<korv::fax::GlyphRenderer> glyphs_;
};

extern "C" {
// The flat functions on the library's one instance (ordinals 1 to 7).
FAXPAGE_API void KSFaxPageDataInitialize(void);
FAXPAGE_API void KSFaxPageDataSetHeader(const char* text);
FAXPAGE_API void KSFaxPageDataSetText(const char* text);
FAXPAGE_API void KSFaxPageDataSetVR(int value);
FAXPAGE_API int KSFaxPageDataCreate(const uint8_t** data, uint32_t* size, int widthCode);
FAXPAGE_API uint32_t KSFaxPageDataGetLastError(void);
FAXPAGE_API int KSFaxPageDataGetProcess(void);
}

namespace korv::fax {

// Page geometry of the settings, as Create computes it.
struct PageGeometry {
  int pageWidth = 1728;
  int lineHeight = 33;
  int charWidth = 16;
  int charsPerLine = 101;
};
// Widths: code 0 A4 1728, 1 B4 2048, 2 A3 2432 (others A4); font height =
// points * 196 / 72 rounded, width = height / 2. False when the margin
// leaves no room for one character.
FAXPAGE_API bool ComputeGeometry(int widthCode, uint32_t margin, uint32_t fontSize, PageGeometry& g);
// Tabs of a CP932 line expanded to the tab width.
FAXPAGE_API std::string ExpandTabs(const std::string& line, uint32_t tabWidth);
// Pieces of a line wrapped at charsPerLine bytes, one byte fewer where the
// piece would end with a lead byte. A line end is not counted.
FAXPAGE_API std::vector<std::string> WrapLine(const std::string& line, int charsPerLine);

}  // namespace korv::fax
