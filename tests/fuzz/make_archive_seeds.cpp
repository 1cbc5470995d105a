// Writes the archive fuzzer's seed corpus: make_archive_seeds DIRECTORY
// The archives the tests use, small: every format libarchive writes that updaters come in,
// nesting past the deepest level, a self-extracting updater, hostile names and links, an
// encrypted member, a truncated archive. Written by libarchive, from the synthetic samples.
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "samples/sample_builder.h"

namespace {

namespace s = romcarve::samples;
using s::Bytes;

struct Entry {
  std::string name;
  Bytes bytes;
  std::string symlink;
};

struct Form {
  int format;           // ARCHIVE_FORMAT_*
  int filter;           // ARCHIVE_FILTER_*
  std::string options;  // libarchive's, for the writer
};

la_ssize_t Append(struct archive*, void* data, const void* buffer, std::size_t size) {
  auto& bytes = *static_cast<Bytes*>(data);
  const auto* begin = static_cast<const std::uint8_t*>(buffer);
  bytes.insert(bytes.end(), begin, begin + size);
  return static_cast<la_ssize_t>(size);
}

Bytes Write(const Form& form, const std::vector<Entry>& entries) {
  Bytes bytes;
  struct archive* writer = archive_write_new();
  archive_write_set_format(writer, form.format);
  if (form.filter != ARCHIVE_FILTER_NONE) archive_write_add_filter(writer, form.filter);
  if (!form.options.empty()) archive_write_set_options(writer, form.options.c_str());
  archive_write_set_passphrase(writer, "secret");
  archive_write_set_bytes_in_last_block(writer, 1);
  archive_write_open(writer, &bytes, nullptr, &Append, nullptr);
  for (const Entry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
    } else {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, e.symlink.c_str());
    }
    if (archive_write_header(writer, entry) != ARCHIVE_OK) {
      std::cerr << "make_archive_seeds: " << archive_error_string(writer) << "\n";
      std::exit(1);
    }
    if (!e.bytes.empty()) archive_write_data(writer, e.bytes.data(), e.bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return bytes;
}

Bytes Generic() {
  return s::Concat({s::Filler(3000, 1), s::GenericImage(65536, 1), s::Filler(100, 2)});
}

Bytes Piece() {
  Bytes trailer = s::Filler(3000, 5);
  s::Put(trailer, 10, s::Identification(2));
  return s::Concat({s::Filler(2000, 3), s::SpecificPiece(2, 65536), trailer});
}

Bytes Chain() {
  Bytes all = s::Filler(1000, 6);
  for (std::uint32_t group = 0; group < 2; ++group) {
    all = s::Concat({all, s::BenqGroup(false, s::Filler(32768, group))});
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_archive_seeds DIRECTORY\n";
    return 2;
  }
  const Form zip{ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, ""};
  const Form stored{ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, "zip:compression=store"};
  const Form encrypted{ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, "zip:encryption=zipcrypt"};
  const Form seven{ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, ""};
  const Form tar_xz{ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_XZ, ""};
  const Form tar_gz{ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP, ""};
  const Form tar{ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE, ""};
  const std::vector<Entry> updaters = {
      {"d/generic.exe", Generic(), ""}, {"piece.exe", Piece(), ""}, {"chain.exe", Chain(), ""}};

  std::vector<std::pair<std::string, Bytes>> seeds = {
      {"zip", Write(zip, updaters)},
      {"stored.zip", Write(stored, updaters)},
      {"7z", Write(seven, updaters)},
      {"tar.xz", Write(tar_xz, updaters)},
      {"tar.gz", Write(tar_gz, updaters)},
      {"tar", Write(tar, updaters)},
      {"encrypted.zip", Write(encrypted, updaters)},
      {"hostile.zip", Write(zip, {{"../../x", Generic(), ""},
                                  {"/etc/x", Piece(), ""},
                                  {"C:\\x", Chain(), ""},
                                  {"FIRMWARE.BIN", Generic(), ""},
                                  {"dup", Piece(), ""},
                                  {"DUP", Piece(), ""},
                                  {"link", {}, "/etc"}})},
  };
  // A zip behind a program, as self-extracting updaters are.
  seeds.emplace_back("sfx.exe", s::Concat({s::ProgramStub(), Write(zip, updaters)}));
  // Four levels of zips, one more than are opened.
  Bytes nested = Write(stored, {{"generic.exe", Generic(), ""}});
  for (int level = 0; level < 4; ++level) nested = Write(stored, {{"inner.zip", nested, ""}});
  seeds.emplace_back("nested.zip", nested);
  Bytes truncated = Write(zip, updaters);
  truncated.resize(truncated.size() / 2);
  seeds.emplace_back("truncated.zip", truncated);

  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::perror(name.c_str());
      return 1;
    }
  }
  return 0;
}
