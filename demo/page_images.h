// Where the demo's page images go, and the render of one sample page.
#pragma once

#include <string>
#include <system_error>

#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace demo {

// `directory`, else $TESSEL_DEMO_PAGES_DIR, else /tmp/tessel-demo-pages; made when missing (`error`, when
// given, says why it could not be).
std::string pageImageDirectory(const std::string& directory, std::error_code* error = nullptr);

// Renders `window`, where `host` presents a sample page, to `directory`/`file`, prints the file with its count
// of missing glyphs, and dismisses the page. False when it did not render or a glyph was missing.
bool renderSamplePage(platform::ui::Window& window, platform::ui::ViewController& host, const std::string& directory,
                      const char* file);

}  // namespace demo
