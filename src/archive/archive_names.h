#pragma once

#include <string>

namespace romcarve {

// libarchive converts names between an archive's character set and the locale's, and the console
// keeps the "C" locale, in which nothing beyond ASCII converts: while this lives, the calling
// thread alone is in a UTF-8 locale, so that names arrive in UTF-8 whatever the user's locale.
// Windows needs none: there libarchive converts names through UTF-16.
class Utf8Locale {
 public:
  Utf8Locale();
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;
  ~Utf8Locale();

 private:
  void* previous_ = nullptr;  // the thread's locale before, where one was replaced
};

// A zip's name without its UTF-8 flag is in code page 437 by the zip convention, and libarchive
// passes its bytes on; but many programs store UTF-8 unflagged, so a name that is UTF-8 stays.
// On Windows libarchive converts from the OEM code page itself.
[[nodiscard]] std::string ZipName(std::string name);

}  // namespace romcarve
