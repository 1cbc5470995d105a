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

Bytes WithImage(std::size_t length, std::size_t end, std::int64_t size, int form) {
  Bytes bytes = samples::Filler(length, 3);
  const Bytes image = samples::GenericImage(size, form);
  std::copy(image.begin(), image.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(end - image.size()));
  if (form == 3) {
    const Bytes otis = samples::OtisSignature();
    std::copy_n(otis.begin(), std::min(otis.size(), length - end),
                bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return bytes;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t size) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}

::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto differs =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first;
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected, first "
         << "difference at offset " << (differs - actual.begin());
}

}  // namespace romcarve::test
