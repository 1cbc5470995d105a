// What the tests expect to see: the tool's fixed texts, sources that hold images, and a byte
// comparison that says where two images part.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/harness.h"

namespace romcarve::test {

// The three usage lines and the credits hint, redirected.
std::string UsageText();

// The error line, an empty line and the usage text, redirected.
std::string ErrorReport(int number);
// The same as the list mode and the batch print it, their lines ended by LF alone.
std::string ErrorReportInLf(int number);

// Filler of `length` bytes with a generic image of `size` bytes ending just before 0-based
// offset `end`. A form 3 image gets its "OTIS" text behind it, as far as the source reaches.
Bytes WithImage(std::size_t length, std::size_t end, std::int64_t size, int form);

// `count` pieces of the specific types in turn, each with the trailer that ends its window.
Bytes Pieces(int count);

// A BENQ-style chain of `groups` groups between filler.
Bytes Chain(int groups);

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t size);

// Megabyte buffers are not worth printing; where they part is.
::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected);

}  // namespace romcarve::test
