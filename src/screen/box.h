// Framed boxes with an optional title, fill and drop shadow.
#pragma once

#include <string>

namespace lotmara {

void BoxIt(int top, int left, int bottom, int right, int style, int frameFg, int frameBg,
           int fillFg, int fillBg, int fillChar, int shadowBg, const std::string& title,
           int titleFg, int titleBg);

}  // namespace lotmara
