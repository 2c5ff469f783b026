/*
 * Chooses and creates the directory for page images, and renders a presented page into it before
 * dismissing the page.
 */
#include "demo/page_images.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/render.h"

namespace demo {

std::string pageImageDirectory(const std::string& directory, std::error_code* error) {
  std::string dir = directory;
  if (dir.empty()) {
    const char* env = std::getenv("TESSEL_DEMO_PAGES_DIR");
    // A variable that is set but empty counts as not set.
    dir = env && *env ? env : "/tmp/tessel-demo-pages";
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Copied on success too, which clears an older error in the caller's variable.
  if (error) *error = ec;
  return dir;
}

bool renderSamplePage(platform::ui::Window& window, platform::ui::ViewController& host, const std::string& directory,
                      const char* file) {
  const std::string path = directory + "/" + file;
  const platform::ui::RenderResult r = platform::ui::render(window, path);
  std::printf("  %-18s %s, %d x %d pixels, missing glyphs %d\n", file, r.ok ? "ok" : r.error.c_str(), r.width,
              r.height, r.unknownGlyphs);
  bool closed = false;
  // The dismissal reports through a callback, so the loop runs until it arrives, for at most two
  // seconds; the next sample needs a free host.
  host.dismissViewController(false, [&closed] { closed = true; });
  platform::dispatch::runUntil([&] { return closed; }, platform::dispatch::seconds(2));
  return r.ok && r.unknownGlyphs == 0;
}

}  // namespace demo
