// The screen of the X display ($DISPLAY): its size and a copy of it.
#pragma once

#include "korvimage/codec.h"

namespace korv::image {

bool ScreenSize(int& width, int& height);
// The whole root window, top row first.
bool CaptureScreen(Picture& out);

}  // namespace korv::image
