// The client's radio-technology reading: the radio class of the current access technology and its
// network-kind text. Reads the device profile; any thread.
#pragma once

#include <string>
#include <string_view>

namespace razotel {

class VexorReachability {
 public:
  static constexpr int kNoTechnology = -1;    // no radio technology given
  static constexpr int kOtherTechnology = 2;  // a technology outside the 4G/3G/2G lists

  // 0 (4G), 1 (3G), 3 (2G), kNoTechnology, kOtherTechnology.
  static int currentWWANtype();
  // "4G", "3G", "2G", "unknown" for -1, "null" otherwise.
  static std::string WWANType();
  // The radio class of a radio-technology text (NR counts as 4G from system 14.1 on); kOtherTechnology
  // for any other text, so that an unlisted technology reads "null" rather than "unknown".
  static int accessTypeForString(std::string_view technology);
};

}  // namespace razotel
