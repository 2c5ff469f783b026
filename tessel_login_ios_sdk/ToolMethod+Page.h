// The page utilities of ToolMethod (blank-text test, terms names and addresses, brand line, ...). They
// belong to the aggregator's pages and are filled in with them (ToolMethod+Page.cpp beside this file).
// ToolMethod derives from ToolMethodPage, so every class operation is reached as ToolMethod::name.
#pragma once

namespace tessel {

class ToolMethodPage {
 public:
  // Page utilities are declared here as static members.
};

}  // namespace tessel
