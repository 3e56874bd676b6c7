// How a front end's run ends, as a value it passes up to the one place
// where it ends the run (runend::EndRun).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runend/runend.h"
#include "stamp/pass_end.h"

namespace app {

struct Ending {
  Ending() = default;
  explicit Ending(std::int16_t end_status,
                  std::optional<runend::FailureSite> report_site = std::nullopt,
                  std::string end_note = {})
      : status(end_status), site(report_site), note(std::move(end_note)) {}

  std::int16_t status = 0;
  // The failure report's site; none for an end that has no report.
  std::optional<runend::FailureSite> site;
  std::string note;  // one line for standard error, or nothing
  // What a failed pass still holds open, let go only by the process's end.
  stamp::PassEnd pass;
  std::shared_ptr<void> held;  // anything else a failed step holds open
};

}  // namespace app
