// Debian ships no libarchive for mingw, so the Windows build looks inside no archive: every
// source is searched as the file it is.
#include "archive/archive.h"

namespace romcarve {

struct Archive::Reader {};

Archive::~Archive() = default;

std::string Archive::Unavailable() { return "this build has no libarchive"; }

std::unique_ptr<Archive> Archive::Open(SourceFile&) { return nullptr; }

bool Archive::Next(Member&) { return false; }

Extracted Archive::Extract(Os&, std::int64_t) { return {}; }

}  // namespace romcarve
