/*
 * Loads images from the resource bundle by name and makes a white icon from an image the caller
 * passes in. The named getters go through png, which supplies the file type, to imageForName,
 * which looks up bundle and file on each call, as nothing is kept here. A missing bundle or file
 * gives null, so callers must allow for that.
 */
#include "korvanet_client/ui/KQInternalBundleResource.h"

#include "platform/foundation/resources.h"
#include "platform/ui/screen.h"

namespace korvanet {

namespace ui = platform::ui;

ui::ImagePtr KQInternalBundleResource::imageForName(const std::string& name, const std::string& type) {
  auto bundle = platform::resources::bundlePath(kKQResourceBundle, "bundle");
  // An empty name is turned away here, so pathForResource never sees one.
  if (!bundle || name.empty()) return nullptr;
  auto path = platform::resources::pathForResource(*bundle, name, type);
  if (!path) return nullptr;
  return ui::Image::fromFile(*path);
}

namespace {
ui::ImagePtr png(const char* name) { return KQInternalBundleResource::imageForName(name, "png"); }
}  // namespace

ui::ImagePtr KQInternalImage::korv_windowCloseImage() { return png("windowclose"); }
ui::ImagePtr KQInternalImage::korv_closeImage() { return png("close@3x"); }
ui::ImagePtr KQInternalImage::korv_logoImage() { return png("logo@3x"); }
ui::ImagePtr KQInternalImage::korv_loginBtnNormalImage() { return png("loginBtn_Nor@3x"); }
ui::ImagePtr KQInternalImage::korv_loginBtnDisableImage() { return png("loginBtn_Dis@3x"); }
ui::ImagePtr KQInternalImage::korv_checkBoxCheckImage() { return png("checkBox_selected@3x"); }
ui::ImagePtr KQInternalImage::korv_checkBoxUnCheckImage() { return png("checkBox_unSelected@3x"); }
ui::ImagePtr KQInternalImage::korv_toastImage() { return png("toast@3x"); }
ui::ImagePtr KQInternalImage::korv_smsPhoneTextFieldImage() { return png("phoneTextfield@3x"); }
ui::ImagePtr KQInternalImage::korv_smsCodeButtonNormalImage() { return png("smsCodeBtn_Nor@3x"); }
ui::ImagePtr KQInternalImage::korv_smsCodeButtonDisbaleImage() { return png("smsCodeBtn_Dis@3x"); }

ui::ImagePtr KQInternalImage::korv_navigationIcon(const ui::ImagePtr& image) {
  if (!image || image->isEmpty()) return nullptr;
  const ui::Size source = image->size();
  // The height is fixed at 20 and the width follows the ratio: a 36 × 48 source gives 20 * 36 / 48
  // = 15, so 15 × 20.
  const ui::Size size{20 * source.width / source.height, 20};
  // Drawn into the rectangle, then used as a mask filled with white: the source's silhouette.
  return image->resized(size, ui::Screen::main().scale())->tinted(ui::Color::whiteColor());
}

}  // namespace korvanet
