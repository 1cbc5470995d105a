#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "files/error.h"
#include "report/entry.h"
#include "report/exit_status.h"

namespace romcarve {

// Runs `body`; whatever it raises that can stop a run comes back as a Failure.
[[nodiscard]] std::optional<Failure> CatchFailure(const std::function<void()>& body);

}  // namespace romcarve
