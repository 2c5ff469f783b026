// The encrypted local log of the client's own requests and its upload to the log collector. A failed
// request (every request at level "ALL") becomes an entry of a file of at most ten entries, and an upload
// of the file is attempted at once; the collector's {"code": 0} removes what was sent. All file access
// runs on one serial queue; any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace razotel {

class VexorLogEntity;

class VexorAPILog {
 public:
  static constexpr std::size_t kMaxEntries = 10;
  static constexpr std::uint64_t kMinFreeBytes = 5242880;  // 5 MiB
  static constexpr const char* kFileName = "VexorErrorFile.txt";
  static constexpr const char* kURLSessionRedirectTag = "VexorCellularDataPreLogin30002RedirectTag";
  static constexpr const char* kSocketRedirectTag = "VexorSocketPreLogin30002RedirectTag";
  static constexpr const char* kFirstRedirect = "The_First_Redirect";
  static constexpr const char* kSecondRedirect = "The_Second_Redirect";

  // --- the file -----------------------------------------------------------------------------------
  static std::string getDocumentsPath();  // the app's Caches directory
  static std::string errorFilePath();
  // Adds the entry for `record` (base fields under the record's keys) on the log queue.
  static void addOneLogToErrorFileByArray(const platform::Value& record);
  // The file's text ("" when missing). Log queue or tests.
  static std::string readContentsFromErrorFileByString();
  // Writes the empty text over the file.
  static void deleteErrorFile();
  // More than kMinFreeBytes free on the file system that holds the log file.
  static bool hasFreeSpece();
  static std::optional<std::uint64_t> getFreeDiskspace();
  // Schedules an upload (tryStartSDKLog on the upload operation queue).
  static void startOneSDKLog();
  // The upload: in the foreground, POSTs the file's entries to the collector through the installed
  // VexorLogUploadTransport; {"code": 0} removes exactly the entries it sent.
  static void tryStartSDKLog();

  // --- records ------------------------------------------------------------------------------------
  static platform::Value baseFields();
  static platform::Value logEntry(const platform::Value& record);
  // {"ri", "api", "tt", "t", "ep", "rt", "p", "msg", "rec", "ot"} of a request's record.
  static platform::Value requestRecord(const std::string& reqId, const VexorLogEntity& entity);
  // The gateway's operator type unless "0" or empty, else the SIM's carrier digit.
  static std::string operatorTypeForRecord();
  // The stored level allows filing a transport record: "OFF" none, "ALL" all, else failures only.
  static bool levelAllows(bool success);
  // Files a transport record (startUploadLog / startLog): held back for 30002 and -10020, for the first of
  // two redirects unless it succeeded; a redirect's record drops the held-back entry of its request id.
  static void fileTransportRecord(const std::string& reqId, const std::shared_ptr<VexorLogEntity>& entity,
                                  const std::string& redirectTag = {}, const std::string& redirectOrder = {});
  // A direct record: "ot" replaced, filed whatever the level, upload attempted.
  static void startReportLog(const platform::Value& record);
  // A time-out the host measured for `reqId` (cost in ms): rt 80301, "请求超时".
  static void startReportLog(const std::string& reqId, double costInterval);
  // A refused cellular-data permission: api "precelltest", rt 80012.
  static void startUpload80012LogWithReqID(const std::string& reqId);

  // --- tests --------------------------------------------------------------------------------------
  // Waits until queued file work and scheduled uploads have run (not for answers still on the wire).
  static void waitUntilIdle();
  // The entries the file holds now (decrypted), empty when none or unreadable.
  static std::vector<platform::Value> entries();
};

}  // namespace razotel
