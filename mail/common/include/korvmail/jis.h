// Mail's names for the codec's ISO-2022-JP conversion, encoded words and
// Base64 (korv/jis.h).
#pragma once
#include "korv/jis.h"

namespace korv::mail {

using korv::codec::IsSjisLead;
using korv::codec::IsSjisTrail;
using korv::codec::IsHalfKana;
using korv::codec::SjisPairToJis;
using korv::codec::JisPairToSjis;
using korv::codec::HalfKanaToFull;
using korv::codec::BadCharHook;
using korv::codec::SjisToJis;
using korv::codec::JisToSjis;
using korv::codec::Base64Encode;
using korv::codec::Base64Decode;

}  // namespace korv::mail
