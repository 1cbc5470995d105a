/*
 * Leaves both the thread's locale and the names as they are.
 */
#include "archive/archive_names.h"

namespace romcarve {

Utf8Locale::Utf8Locale() = default;

Utf8Locale::~Utf8Locale() = default;

std::string ZipName(std::string name) { return name; }

}  // namespace romcarve
