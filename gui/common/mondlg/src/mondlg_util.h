// Small helpers of the dialogs' implementation.
#pragma once

#include "korv/mondlg/qtext.h"
