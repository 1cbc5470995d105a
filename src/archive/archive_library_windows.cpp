// Windows has libarchive linked into the program: nothing to load.
#include "archive/archive_library.h"

namespace romcarve {

const ArchiveLibrary* LoadArchiveLibrary(std::string& /*why*/) { return &LinkedArchiveLibrary(); }

}  // namespace romcarve
