/*
 * Brings member names to UTF-8: Utf8Locale swaps the calling thread's locale for as long as it
 * lives, and ZipName converts a name from code page 437 only when it is not UTF-8 already, handing
 * it back unchanged when iconv fails.
 */
#include "archive/archive_names.h"

#include <iconv.h>
#include <locale.h>

#include "files/names.h"

namespace romcarve {

namespace {

// Made once, and kept for the life of the process.
locale_t Utf8() {
  static const locale_t utf8 = [] {
    locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return made != nullptr ? made : ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", nullptr);
  }();
  return utf8;
}

}  // namespace

// A null previous_ means no locale was replaced, and the destructor then restores nothing;
// otherwise it must run on the thread that constructed this.
Utf8Locale::Utf8Locale() : previous_(Utf8() != nullptr ? ::uselocale(Utf8()) : nullptr) {}

Utf8Locale::~Utf8Locale() {
  if (previous_ != nullptr) ::uselocale(static_cast<locale_t>(previous_));
}

std::string ZipName(std::string name) {
  if (IsUtf8(name)) return name;
  const iconv_t cp437 = ::iconv_open("UTF-8", "CP437");
  // iconv_open's failure is (iconv_t)-1.
  if (cp437 == reinterpret_cast<iconv_t>(-1)) return name;  // NOLINT(performance-no-int-to-ptr)
  std::string converted(name.size() * 3, '\0');             // no character of it takes more
  char* in = name.data();
  std::size_t in_left = name.size();
  char* out = converted.data();
  std::size_t out_left = converted.size();
  const std::size_t done = ::iconv(cp437, &in, &in_left, &out, &out_left);
  ::iconv_close(cp437);
  if (done == static_cast<std::size_t>(-1)) return name;
  // The bytes 'a' and 0x81 get room for 6 and take 3 in UTF-8, so out_left is 3 and 3 stay.
  converted.resize(converted.size() - out_left);
  return converted;
}

}  // namespace romcarve
