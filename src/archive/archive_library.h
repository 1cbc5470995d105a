#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace romcarve {

// Every libarchive function the archive reader calls.
#define ROMCARVE_ARCHIVE_FUNCTIONS(X)     \
  X(archive_read_new)                     \
  X(archive_read_free)                    \
  X(archive_read_support_format_zip)      \
  X(archive_read_support_format_7zip)     \
  X(archive_read_support_format_cab)      \
  X(archive_read_support_format_rar)      \
  X(archive_read_support_format_rar5)     \
  X(archive_read_support_format_tar)      \
  X(archive_read_support_format_raw)      \
  X(archive_read_support_filter_compress) \
  X(archive_read_support_filter_gzip)     \
  X(archive_read_support_filter_bzip2)    \
  X(archive_read_support_filter_xz)       \
  X(archive_read_support_filter_lzma)     \
  X(archive_read_support_filter_zstd)     \
  X(archive_read_support_filter_lz4)      \
  X(archive_zlib_version)                 \
  X(archive_bzlib_version)                \
  X(archive_liblzma_version)              \
  X(archive_libzstd_version)              \
  X(archive_liblz4_version)               \
  X(archive_read_set_read_callback)       \
  X(archive_read_set_seek_callback)       \
  X(archive_read_set_skip_callback)       \
  X(archive_read_set_callback_data)       \
  X(archive_read_open1)                   \
  X(archive_read_next_header)             \
  X(archive_read_data_block)              \
  X(archive_filter_code)                  \
  X(archive_filter_name)                  \
  X(archive_filter_count)                 \
  X(archive_filter_bytes)                 \
  X(archive_format)                       \
  X(archive_errno)                        \
  X(archive_error_string)                 \
  X(archive_set_error)                    \
  X(archive_entry_pathname)               \
  X(archive_entry_pathname_utf8)          \
  X(archive_entry_filetype)               \
  X(archive_entry_hardlink)               \
  X(archive_entry_size_is_set)            \
  X(archive_entry_size)                   \
  X(archive_entry_is_encrypted)

// libarchive's functions. On Linux from the program's archive module (archive_module.cpp),
// loaded when they are first needed: an extraction never looks inside an archive, and loading
// them would cost it more than its search. On Windows and in the page linked into the program
// (archive_library_linked.cpp).
struct ArchiveLibrary {
// A member's name cannot stand in parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define ROMCARVE_ARCHIVE_SLOT(name) decltype(&::name) name = nullptr;
  ROMCARVE_ARCHIVE_FUNCTIONS(ROMCARVE_ARCHIVE_SLOT)
#undef ROMCARVE_ARCHIVE_SLOT
};

// The functions as linked into the binary that calls this: the archive module, the Windows
// program or the page's core. Only those link libarchive.
inline const ArchiveLibrary& LinkedArchiveLibrary() {
#define ROMCARVE_ARCHIVE_ADDRESS(name) &::name,
  static const ArchiveLibrary library{ROMCARVE_ARCHIVE_FUNCTIONS(ROMCARVE_ARCHIVE_ADDRESS)};
#undef ROMCARVE_ARCHIVE_ADDRESS
  return library;
}

// The functions, loaded once for the whole process; nullptr when they cannot be, and then
// `why` says why. Safe to call from several threads.
[[nodiscard]] const ArchiveLibrary* LoadArchiveLibrary(std::string& why);

}  // namespace romcarve
