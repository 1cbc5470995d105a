#pragma once

#include <span>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/options.h"
#include "files/names.h"
#include "files/os.h"

namespace romcarve {

// `--list [--json] <exefile> [<epromfile>]`: the same search as an extraction, but instead of
// writing, one row per image it would write (kind, place, size, name, SHA-256) and what the run
// would end with. Creates nothing; returns the exit status the extraction would have.
[[nodiscard]] int RunList(const Options& options, Console& console, Os& os);

// The lines `--help` adds about the list mode.
void PrintListUsage(Console& console);

// After a single run that found nothing: on standard error, when libarchive recognises the source
// as an archive, that it is one and how to look inside. Nothing when it is not, or cannot tell.
void PrintArchiveHint(Console& console, Os& os, const FileName& source);

// The words of that hint, without the program's name, with `also` named beside the batch as what
// searches the archive (none when empty); empty when there is no hint.
[[nodiscard]] std::string ArchiveHintText(Os& os, const std::string& source, std::string_view also);

// The format of the archive `source` is, when libarchive can read its members; empty when it is
// none, or cannot tell.
[[nodiscard]] std::string ReadableArchiveFormat(Os& os, const std::string& source);

}  // namespace romcarve
