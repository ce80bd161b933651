// The codec's replacing forms (the mark, ReplaceForCp932) and the reader
// of operator-supplied files (TextFileToUtf8) are declared with the rest of
// the codec's conversions by purpose.
#pragma once
#include "korv/codec.h"
