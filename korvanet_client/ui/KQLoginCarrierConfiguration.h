// One login page's configuration: the carrier's texts and terms, the masked number, and the three
// appearance records converted from the caller's KQFCustomModel (login page, presentation, terms page).
// The pages read only these records, never the model.
#pragma once

#include <memory>
#include <string>

#include "korvanet_client/ui/KQAppearance.h"
#include "korvanet_client/ui/KQFCustomModel.h"
#include "korvanet_client/ui/KQWindowConfiguration.h"
#include "platform/ui/attributed_string.h"

namespace korvanet {

// The setting holding the carrier's terms host ("https://host[:port]").
inline constexpr const char* kKQTermsHostSetting = "korvanet_terms_host";

class KQLoginCarrierConfiguration {
 public:
  // carrier: operator type, 1 Korvanet, 2 Pelunet, 3 Razotel (anything else counts as Korvanet);
  // language as KQFCustomModel::appLanguageType.
  KQLoginCarrierConfiguration(long carrier, unsigned long languageType);

  const std::string& securityPhone() const { return securityPhone_; }
  void setSecurityPhone(std::string phone) { securityPhone_ = std::move(phone); }
  const std::string& sloganText() const { return sloganText_; }
  // The carrier's terms name; its only attribute is the link to the terms page address (as text).
  const platform::ui::AttributedString& privacy() const { return privacy_; }

  const KQAppearanceAuthPtr& appearanceAuth() const { return appearanceAuth_; }
  const KQAppearanceWebPtr& appearanceWeb() const { return appearanceWeb_; }
  const std::shared_ptr<KQWindowConfiguration>& windowConfiguration() const { return windowConfiguration_; }

  // Converts `model` into the three records, in this order: auth, window, web.
  void setConvertedModel(const KQFCustomModel& model);
  void serializedAuthAppearanceWithModel(const KQFCustomModel& model);
  void serializeWindowAppearanceWithModel(const KQFCustomModel& model);
  void serializeWebAppearanceWithModel(const KQFCustomModel& model);

  // Asks the device for the window configuration's orientation (0: the status bar's current one) through
  // its "setOrientation:" selector, when the device answers it.
  void forceDeviceOrientation() const;
  // The value the switch-account event carries.
  bool isSmsAuthOn() const { return false; }

  static std::string sloganTextForCarrier(long carrier);
  static platform::ui::AttributedString privacyForCarrier(long carrier, unsigned long languageType);
  // The carrier's terms page address: the terms host with the carrier's path.
  static std::string privacyURLForCarrier(long carrier);

 private:
  std::string securityPhone_;
  std::string sloganText_;
  platform::ui::AttributedString privacy_;
  KQAppearanceAuthPtr appearanceAuth_;
  KQAppearanceWebPtr appearanceWeb_;
  std::shared_ptr<KQWindowConfiguration> windowConfiguration_;
};
using KQLoginCarrierConfigurationPtr = std::shared_ptr<KQLoginCarrierConfiguration>;

// Asks the device to take `orientation` through "setOrientation:" by name; nothing when it does not answer.
void KQSetDeviceOrientation(int orientation);

}  // namespace korvanet
