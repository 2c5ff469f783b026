/*
 * Finds the text of a result code by a linear search of a fixed table and passes that text to the
 * host's localisation.
 */
#include "korvanet_client/service/KQFSDKErrorDescription.h"

#include <array>
#include <utility>

#include "platform/foundation/strings.h"

namespace korvanet {
namespace {

// The size must match the rows: more than 20 will not compile, and fewer would leave empty pairs
// that an empty code matches.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTexts{{
    {"103000", "成功"},
    {"200021", "数据解析异常"},
    {"200022", "无网络"},
    {"200023", "请求超时"},
    {"200025", "未知错误"},
    {"200027", "蜂窝未开启或不稳定"},
    {"200028", "网络请求出错"},
    {"200038", "非Korvanet网关重定向失败"},
    {"200048", "无SIM卡"},
    {"200050", "Socket创建或发送接收数据失败"},
    {"200060", "用户点击了“账号切换”按钮"},
    {"200061", "授权页面受到异常拦截"},
    {"200062", "连续授权超过限制"},
    {"200064", "服务器返回的数据异常"},
    {"200072", "CA根证书校验失败"},
    {"200080", "本机号码校验仅支持Korvanet手机号"},
    {"200082", "服务器繁忙"},
    {"200086", "ppLocation为空"},
    {"200087", "授权界面成功弹起"},
    {"200096", "当前网络不支持取号"},
}};

}  // namespace

std::string KQFSDKErrorDescription(std::string_view code) {
  for (const auto& [c, text] : kTexts) {
    if (c == code) return platform::localizedString(text);
  }
  // This fallback is not localised.
  return "SDK不存在该返回码<" + std::string(code) + ">";
}

}  // namespace korvanet
