/*
 * Lists box ids through the ctboxlib C calls; one source object serves the whole process, so
 * callers share its log handle.
 */
#include "ctboxsettings.h"

#include "clibutil/errcode.h"
#include "ctboxlib.h"

namespace korv::ctbox {

namespace {

class LibrarySource final : public TKorvCtBoxSource {
 public:
  void* log = nullptr;
  bool Available() override { return KorCsb_Init(log) == 0; }
  Listing List(std::vector<int32_t>& boxIds) override {
    boxIds.clear();
    QU_ARY* info = nullptr;
    const int rc = KorCsb_Load(0, &info);
    // E_NOT_FOUND, as when no board manager runs, counts as a successful listing with no boxes.
    const bool listed = rc == E_OK || rc == E_NOT_FOUND;
    if (listed) {
      for (size_t i = 0; i < QU_Ary_GetCount(info); ++i) {
        CTBOX_INFORMATION b{};
        QU_Ary_GetAt(info, i, &b);
        boxIds.push_back(b.boxId);
      }
    }
    // Runs before any return, so failed loads release their array too.
    KorCsb_Free_CTBOXInforamtion(info);
    if (listed) return Listing::Ok;
    return rc == E_NOMEMORY ? Listing::NoMemory : Listing::Failed;
  }
};

}  // namespace

TKorvCtBoxSource& SettingsSource(void* log) {
  static LibrarySource source;
  // A null log keeps the handle an earlier caller set.
  if (log) source.log = log;
  return source;
}

}  // namespace korv::ctbox
