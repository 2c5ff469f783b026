// The demo's pages step: renders the aggregator's login pages of a sample page description, and Korvanet's
// own pages, to PNG files.
#pragma once

#include <string>

namespace demo {

// Renders the full-screen and pop-up pages of the default and of a customised page description into
// `directory` (created when missing; default: $TESSEL_DEMO_PAGES_DIR, else /tmp/tessel-demo-pages) and
// prints each file with its count of missing glyphs. 0 when every page rendered with every glyph.
int runPagesStep(const std::string& directory = {});

}  // namespace demo
