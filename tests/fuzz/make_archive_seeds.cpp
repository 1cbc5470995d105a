// Writes the archive fuzzer's seed corpus: make_archive_seeds DIRECTORY
// The archives the tests use, small: every format libarchive writes that updaters come in,
// nesting past the deepest level, a self-extracting updater, hostile names and links, an
// encrypted member, a truncated archive. Written by libarchive, from the synthetic samples.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "samples/sample_builder.h"
#include "support/archive_writer.h"

namespace {

namespace s = romcarve::samples;
using s::Bytes;

using romcarve::test::ArchiveForm;
using Entry = romcarve::test::ArchiveEntry;

Bytes Write(const ArchiveForm& form, const std::vector<Entry>& entries) {
  std::string error;
  Bytes bytes = romcarve::test::WriteArchive(form, entries, error);
  if (!error.empty()) {
    std::cerr << "make_archive_seeds: " << error << "\n";
    std::exit(1);
  }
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
  const ArchiveForm zip{ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, ""};
  const ArchiveForm stored{ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, "zip:compression=store"};
  const ArchiveForm encrypted{ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, "zip:encryption=zipcrypt"};
  const ArchiveForm seven{ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, ""};
  const ArchiveForm tar_xz{ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_XZ, ""};
  const ArchiveForm tar_gz{ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP, ""};
  const ArchiveForm tar{ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE, ""};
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
