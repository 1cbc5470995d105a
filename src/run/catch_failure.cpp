#include "run/catch_failure.h"

#include <exception>
#include <new>

#include "files/error.h"
#include "files/interrupt.h"

namespace romcarve {

std::optional<Failure> CatchFailure(const std::function<void()>& body) {
  try {
    body();
    return std::nullopt;
  } catch (const SharedError& error) {
    return Failure{error, {}, true};
  } catch (const RunError& error) {
    return Failure{error, {}};
  } catch (const std::bad_alloc&) {
    return Failure{RunError(ErrorNumber::kOutOfMemory, "", "a working buffer cannot be allocated"),
                   {}};
  } catch (const InternalError&) {
    return Failure{};
  } catch (const Interrupted&) {
    throw;  // for the batch, which stops between its sources
  } catch (const std::exception& error) {
    // A guard of our own that should never fire: say so rather than abort with a target open.
    return Failure{std::nullopt, std::string("romcarve: internal error: ") + error.what()};
  }
}

}  // namespace romcarve
