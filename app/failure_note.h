// The plain sentence that names a failed step for a person: the file, the
// operation, the system's reason, and where the file's old records are.
#pragma once

#include <optional>

#include <string>
#include <string_view>

#include "stamp/pass.h"

namespace app {

// "restamp --recover BASE", as a shell reads it, with "--" before a base
// named like an option.
std::string RecoverCommand(std::string_view base);

// "restamp: another run holds the base BASE; nothing was changed".
std::string HeldBaseNote(std::string_view base);

// One line without its line end, such as "restamp: /fb/HDR/A.HDR: write
// failed: No space left on device; their records are intact in A.TMP;
// restamp --recover /fb puts them back". `recover_base` is the base as the
// recover command takes it; `directory`, when given, the failure's directory
// as the line names it.
std::string FailureNote(const stamp::PassFailure& failure,
                        std::string_view recover_base,
                        std::optional<std::string> directory = std::nullopt);

}  // namespace app
