#include "support/expected.h"

#include <algorithm>

#include "samples/sample_builder.h"

namespace romcarve::test {

std::string UsageText() {
  return Crlf({"Parameters: ROMCARVE <exefile> <epromfile>",
               "The operation is done immediately and any existing file is overwritten.",
               "No file is overwritten, if the source file didn't contain a valid firmware.",
               "Use the /thanx parameter to display credits!"});
}

std::string ErrorReport(int number) {
  return Crlf({"Error " + std::to_string(number) + " has occured. ", ""}) + UsageText();
}

std::string ErrorReportInLf(int number) {
  std::string report = ErrorReport(number);
  for (std::size_t at = 0; (at = report.find("\r\n", at)) != std::string::npos;)
    report.erase(at, 1);
  return report;
}

Bytes WithImage(std::size_t length, std::size_t end, std::int64_t size, int form) {
  Bytes bytes = samples::Filler(length, 3);
  const Bytes image = samples::GenericImage(size, form);
  // The image is laid over the filler so that its last byte is at end - 1, which needs
  // image.size() <= end <= length. With end 5000 and an image of 4096 bytes it starts at 904.
  std::copy(image.begin(), image.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(end - image.size()));
  if (form == 3) {
    const Bytes otis = samples::OtisSignature();
    std::copy_n(otis.begin(), std::min(otis.size(), length - end),
                bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return bytes;
}

Bytes Pieces(int count) {
  namespace s = samples;
  Bytes all = s::Filler(30000, 1);
  for (int i = 0; i < count; ++i) {
    Bytes trailer = s::Filler(25000, static_cast<std::uint32_t>(40 + i));
    // The trailer identifies the same type as its piece. Types run from 1 to 6 and start over, so
    // a count of 7 ends with type 1 again.
    s::Put(trailer, 10, s::Identification(1 + i % 6));
    all = s::Concat(
        {all, s::SpecificPiece(1 + i % 6, 131072, static_cast<std::uint32_t>(i)), trailer});
  }
  return all;
}

Bytes Chain(int groups) {
  namespace s = samples;
  Bytes all = s::Filler(40000, 2);
  for (int g = 0; g < groups; ++g) {
    all = s::Concat({all, s::BenqGroup(false, s::Filler(32768, static_cast<std::uint32_t>(g)))});
  }
  return s::Concat({all, s::Filler(20000, 3)});
}

// Returns a copy. Nothing is clamped, so from + size must not exceed bytes.size().
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t size) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}

::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // With both ends given, the comparison stops at the shorter buffer. Three bytes that match the
  // start of five report offset 3, the length of the shorter one.
  const auto differs =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first;
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected, first "
         << "difference at offset " << (differs - actual.begin());
}

}  // namespace romcarve::test
