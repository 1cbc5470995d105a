#include "files/file_marks.h"

#include <array>
#include <cstring>

namespace romcarve {

namespace {

struct Mark {
  std::int64_t offset;
  std::string_view bytes;
  std::string_view kind;
};

using namespace std::string_view_literals;

// The marks of the programs and containers updaters come as or in. Each is long enough, or far
// enough in, that no image the searches carve begins with it by chance.
constexpr std::array<Mark, 19> kMarks = {{
    {0, kProgramMark, "a program"},
    {0,
     "\x7f"
     "ELF"sv,
     "a program"},
    {0, "\xfe\xed\xfa\xce"sv, "a program"},  // Mach-O, both byte orders, 32 and 64 bits
    {0, "\xce\xfa\xed\xfe"sv, "a program"},
    {0, "\xfe\xed\xfa\xcf"sv, "a program"},
    {0, "\xcf\xfa\xed\xfe"sv, "a program"},
    {0, "\xca\xfe\xba\xbe"sv, "a program"},  // universal Mach-O
    {0, "PK\x03\x04"sv, "a zip archive"},
    {0, "PK\x05\x06"sv, "a zip archive"},  // one with no members
    {0, "7z\xbc\xaf\x27\x1c"sv, "a 7z archive"},
    {0, "MSCF\0\0\0\0"sv, "a cab archive"},
    {0, "Rar!\x1a\x07"sv, "a rar archive"},
    {0, "\x1f\x8b\x08"sv, "a gzip file"},
    {0, "BZh"sv, "a bzip2 file"},
    {0,
     "\xfd"
     "7zXZ\0"sv,
     "an xz file"},
    {0, "\x28\xb5\x2f\xfd"sv, "a zstd file"},
    {0, "\x04\x22\x4d\x18"sv, "an lz4 file"},
    {257, "ustar"sv, "a tar archive"},
    {32769, "CD001"sv, "an ISO 9660 image"},  // behind 32 KiB of system area
}};

bool Holds(const ReadAt& read, const Mark& mark) {
  char got[8] = {};
  return read(got, mark.bytes.size(), mark.offset) ==
             static_cast<std::int64_t>(mark.bytes.size()) &&
         std::memcmp(got, mark.bytes.data(), mark.bytes.size()) == 0;
}

}  // namespace

std::optional<std::string_view> ProtectedKind(const ReadAt& read) {
  for (const Mark& mark : kMarks) {
    if (Holds(read, mark)) return mark.kind;
  }
  return std::nullopt;
}

}  // namespace romcarve
