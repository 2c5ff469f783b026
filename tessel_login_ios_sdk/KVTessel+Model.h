// The first carrier's page description: the host's ClickLogConfig turned into a new KQFCustomModel for one
// of three layouts (full screen, centred window, bottom sheet), with the custom-area builder that adds the
// aggregator's own elements (back or close button, navigation bar, logo, brand line, other-login button and
// the host's own views) to the client's page. The client draws the number, button, checkbox and privacy
// text from the model. Main thread only (it reads the screen and the status bar).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvanet_client/ui/KQFCustomModel.h"
#include "tessel_login_ios_sdk/ClickLogConfig.h"
#include "tessel_login_ios_sdk/TesselTypes.h"

namespace tessel {

// The placeholder of the privacy template where the client puts the carrier's own terms name.
inline constexpr const char* kKVPrivacyPlaceholder = "&&默认&&";

// The privacy template of `config` ("登录即同意", "&&默认&&", the host's terms, "等条款" by the position rule),
// unstyled. Host terms without a title or an address are left out.
std::string kvPrivacyTemplate(const ClickLogConfig& config);

// A new model for `config` (null counts as empty) presented on `host`. `operatorCode` is the carrier
// detected on the device (it picks the brand line); `dismiss` and `other` are the actions of the custom
// area's back or close button and other-login button.
std::shared_ptr<korvanet::KQFCustomModel> kvCustomModel(const ClickLogConfigPtr& config, const ViewControllerPtr& host,
                                                        const std::string& operatorCode, std::function<void()> dismiss,
                                                        std::function<void()> other);

}  // namespace tessel
