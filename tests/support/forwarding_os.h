// The real host, call for call, for test doubles to derive from.
#pragma once

#include "files/forwarding_os.h"

namespace romcarve::test {

using romcarve::ForwardingOs;
using romcarve::ReadingOs;

}  // namespace romcarve::test
