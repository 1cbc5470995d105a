// The module the program loads when it first looks inside an archive: libarchive's readers,
// linked in from its static library. Linked in, they bring only the compression libraries; the
// shared libarchive would bring libxml2 and ICU as well, for formats updaters never come in,
// and loading those takes longer than a whole extraction.
#include "archive/archive_library.h"

extern "C" __attribute__((visibility("default"))) const romcarve::ArchiveLibrary*
romcarve_archive_library() {
  return &romcarve::LinkedArchiveLibrary();
}
