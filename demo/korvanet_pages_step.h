// The demo's Korvanet pages: renders the first carrier client's own login page in its three presentation
// modes, and its terms page, to PNG files.
#pragma once

#include <string>

namespace demo {

// Renders into `directory` (which exists) and prints each file with its count of missing glyphs; the
// number of pages that failed to render or missed a glyph.
int runKorvanetPagesStep(const std::string& directory);

}  // namespace demo
