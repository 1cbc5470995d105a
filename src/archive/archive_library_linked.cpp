// Hosts that have libarchive linked into the program (Windows, the page): nothing to load.
#include "archive/archive_library.h"

namespace romcarve {

const ArchiveLibrary* LoadArchiveLibrary(std::string& /*why*/) { return &LinkedArchiveLibrary(); }

}  // namespace romcarve
