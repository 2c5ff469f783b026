// The built-in images of Korvanet's pages, read from the resource bundle "QNTAResource".
#pragma once

#include <string>

#include "platform/ui/image.h"

namespace korvanet {

inline constexpr const char* kKQResourceBundle = "QNTAResource";

class KQInternalBundleResource {
 public:
  // The image of resource `name` (with ".<type>" appended when `type` is not empty) in the bundle; null
  // when the bundle or the file is missing.
  static platform::ui::ImagePtr imageForName(const std::string& name, const std::string& type = {});
};

// The images the pages use (all of type "png").
class KQInternalImage {
 public:
  static platform::ui::ImagePtr korv_windowCloseImage();
  static platform::ui::ImagePtr korv_closeImage();
  static platform::ui::ImagePtr korv_logoImage();
  static platform::ui::ImagePtr korv_loginBtnNormalImage();
  static platform::ui::ImagePtr korv_loginBtnDisableImage();
  static platform::ui::ImagePtr korv_checkBoxCheckImage();
  static platform::ui::ImagePtr korv_checkBoxUnCheckImage();
  static platform::ui::ImagePtr korv_toastImage();
  static platform::ui::ImagePtr korv_smsPhoneTextFieldImage();
  static platform::ui::ImagePtr korv_smsCodeButtonNormalImage();
  static platform::ui::ImagePtr korv_smsCodeButtonDisbaleImage();
  // The white silhouette of `image`, 20 points high and as wide as its aspect asks, at the screen's scale
  // (the back button of the terms page). Null for a null or empty image.
  static platform::ui::ImagePtr korv_navigationIcon(const platform::ui::ImagePtr& image);
};

}  // namespace korvanet
