// Windows has libarchive linked into the program: nothing to load.
#include "archive/archive_library.h"

namespace romcarve {

const ArchiveLibrary* LoadArchiveLibrary(std::string& /*why*/) {
#define ROMCARVE_ARCHIVE_ADDRESS(name) &::name,
  static const ArchiveLibrary library{ROMCARVE_ARCHIVE_FUNCTIONS(ROMCARVE_ARCHIVE_ADDRESS)};
#undef ROMCARVE_ARCHIVE_ADDRESS
  return &library;
}

}  // namespace romcarve
