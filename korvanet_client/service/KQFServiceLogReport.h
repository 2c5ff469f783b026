// Sends one usage record per finished task or page event to the carrier's log collector. It runs only in
// the log chain, after the configuration service; the collector's answer is dropped, so the chain's
// completion runs only when the report was not sent (the remote switch closes log reports: "200082").
#pragma once

#include "korvanet_client/service/KQFService.h"

namespace korvanet {

class KQFServiceLogReport : public KQFService {
 public:
  void accessServiceWithData(Value data, Value results, Completion completion) override;
  bool shouldAccessServiceGateway() override;
  std::optional<platform::net::URLRequest> serviceRequest() override;
  std::string URL() const override;
  std::string URLWithDomainConfig(const Value& domainConfig) const override;
  Value necessaryRequestHeadKeys() const override;
  // The log record's key map {data key: wire key}, and the report header's fields.
  static Value necessaryLogReportKeys();
  static Value necessaryBodyHeadFieldKeys();
  // The log record of a chain's data, with its computed fields.
  static Value logRecordWithData(const Value& data);
};

}  // namespace korvanet
