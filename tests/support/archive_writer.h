// Archives written by libarchive in memory, however hostile the names of their entries: the
// archive tests' fixtures and the archive fuzzer's seeds. Header only, for whatever links
// libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <vector>

#include "samples/sample_builder.h"

namespace romcarve::test {

struct ArchiveEntry {
  std::string name;
  samples::Bytes bytes;
  std::string symlink;       // the entry is a symbolic link to this, when set
  unsigned type = AE_IFREG;  // of an entry that is no link: AE_IFIFO, AE_IFCHR, ...
};

struct ArchiveForm {
  int format = ARCHIVE_FORMAT_ZIP;
  int filter = ARCHIVE_FILTER_NONE;
  std::string options;  // libarchive's, for the writer
};

// The archive's bytes; `error` gets libarchive's text when an entry could not be written.
inline samples::Bytes WriteArchive(const ArchiveForm& form,
                                   const std::vector<ArchiveEntry>& entries, std::string& error) {
  samples::Bytes bytes;
  struct archive* writer = archive_write_new();
  archive_write_set_format(writer, form.format);
  if (form.filter != ARCHIVE_FILTER_NONE) archive_write_add_filter(writer, form.filter);
  if (!form.options.empty()) archive_write_set_options(writer, form.options.c_str());
  archive_write_set_passphrase(writer, "secret");
  archive_write_set_bytes_in_last_block(writer, 1);
  const auto append = [](struct archive*, void* data, const void* buffer,
                         std::size_t size) -> la_ssize_t {
    auto& into = *static_cast<samples::Bytes*>(data);
    const auto* begin = static_cast<const std::uint8_t*>(buffer);
    into.insert(into.end(), begin, begin + size);
    return static_cast<la_ssize_t>(size);
  };
  archive_write_open(writer, &bytes, nullptr, append, nullptr);
  for (const ArchiveEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.symlink.empty()) {
      archive_entry_set_filetype(entry, e.type);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
    } else {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, e.symlink.c_str());
    }
    if (archive_write_header(writer, entry) != ARCHIVE_OK && error.empty()) {
      error = archive_error_string(writer);
    }
    if (!e.bytes.empty()) archive_write_data(writer, e.bytes.data(), e.bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return bytes;
}

}  // namespace romcarve::test
