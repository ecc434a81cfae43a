#pragma once

#include "launcher/base/run_report.h"

namespace harrowmint {

// The launcher's own report: each call writes its line, as RunReport words
// it, to standard error through StageLog.
class RunReportPrinter : public RunReport {
 public:
  void starting() override;
  void plistUnreadable(std::string_view plistPath, ErrorName error) override;
  void originalBundle(std::string_view bundleRoot) override;
  void payloadFound(std::string_view fileName) override;
  void tarPath(std::string_view path) override;
  void decompressed(Timestamp elapsed) override;
  void symlinkNotMade(std::string_view name, std::string_view target, ErrorName error) override;
  void untarred(Timestamp elapsed) override;
  void bundleFound(std::string_view fileName) override;
  void spawnFailed(ErrorName error) override;
};

}  // namespace harrowmint
