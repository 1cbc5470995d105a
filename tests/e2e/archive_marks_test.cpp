#include <archive.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "files/os.h"
#include "files/source_file.h"
#include "samples/sample_builder.h"
#include "support/archive_writer.h"
#include "support/harness.h"

namespace romcarve::test {
namespace {

namespace s = samples;

struct MarkCase {
  std::string label;
  s::Bytes bytes;
};

// Whether libarchive, with the formats and compressions the program reads, finds an archive in
// `path`: a format's first header, or a compression around the raw bytes.
bool LibarchiveOpens(const std::string& path) {
  struct archive* reader = archive_read_new();
  for (auto* support : {archive_read_support_format_zip, archive_read_support_format_7zip,
                        archive_read_support_format_cab, archive_read_support_format_rar,
                        archive_read_support_format_rar5, archive_read_support_format_tar,
                        archive_read_support_format_raw, archive_read_support_filter_compress,
                        archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
                        archive_read_support_filter_xz, archive_read_support_filter_lzma,
                        archive_read_support_filter_zstd, archive_read_support_filter_lz4}) {
    support(reader);
  }
  bool opens = false;
  struct archive_entry* entry = nullptr;
  if (archive_read_open_filename(reader, path.c_str(), 65536) == ARCHIVE_OK &&
      archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    opens = archive_format(reader) != ARCHIVE_FORMAT_RAW || archive_filter_count(reader) > 1;
  }
  archive_read_free(reader);
  return opens;
}

// What the marks say, and whether libarchive opens the file as an archive.
std::pair<bool, bool> MarksAndOpening(const TempDir& dir, const MarkCase& c) {
  const std::string path = dir.Write(c.label, c.bytes).string();
  PosixOs os;
  SourceFile source(os, path);
  return {MayBeArchive(source), LibarchiveOpens(path)};
}

s::Bytes Written(int format, int filter = ARCHIVE_FILTER_NONE, std::string options = {}) {
  std::string error;
  const s::Bytes bytes = WriteArchive({format, filter, std::move(options)},
                                      {{"fw.exe", s::Filler(30000, 3), ""}}, error);
  EXPECT_EQ(error, "");
  return bytes;
}

// A zip behind a program, found by the end record of its central directory, that a comment of
// `comment` bytes keeps from the end.
s::Bytes SelfExtracting(std::size_t comment) {
  s::Bytes zip = Written(ARCHIVE_FORMAT_ZIP);
  zip[zip.size() - 2] = static_cast<std::uint8_t>(comment & 0xFF);
  zip[zip.size() - 1] = static_cast<std::uint8_t>(comment >> 8);
  return s::Concat({s::ProgramStub(), s::Filler(200000, 4), zip, s::Bytes(comment, 'c')});
}

// A tar as written before POSIX: ustar's fields cleared, the header's checksum made again (by
// `skew` wrong).
s::Bytes OldTar(int skew = 0) {
  s::Bytes tar = Written(ARCHIVE_FORMAT_TAR_USTAR);
  std::fill(tar.begin() + 257, tar.begin() + 512, std::uint8_t{0});
  std::fill(tar.begin() + 148, tar.begin() + 156, std::uint8_t{' '});
  int sum = skew;
  for (std::size_t i = 0; i < 512; ++i) sum += tar[i];
  char octal[16] = {};  // six digits and a NUL: no header sums to more than 0377000
  std::snprintf(octal, sizeof octal, "%06o", sum);
  std::copy(octal, octal + 7, tar.begin() + 148);
  return tar;
}

s::Bytes Put(s::Bytes bytes, std::size_t at, std::string_view text) {
  s::Put(bytes, at, text);
  return bytes;
}

// Every file libarchive opens as an archive, the marks let through: otherwise its members would
// go unsearched. The loading of the library is spared only for files that it would not open.
TEST(ArchiveMarks, LetThroughEveryArchiveLibarchiveOpens) {
  TempDir dir;
  const std::vector<MarkCase> archives = {
      {"zip", Written(ARCHIVE_FORMAT_ZIP)},
      {"7z", Written(ARCHIVE_FORMAT_7ZIP)},
      {"ustar", Written(ARCHIVE_FORMAT_TAR_USTAR)},
      {"gnutar", Written(ARCHIVE_FORMAT_TAR_GNUTAR)},
      {"pax", Written(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED)},
      // The tar of before POSIX has no mark: only its header's checksum tells it.
      {"old tar", OldTar()},
      {"tar.gz", Written(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP)},
      {"gz", Written(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP)},
      {"bz2", Written(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2)},
      {"xz", Written(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_XZ)},
      {"lzma", Written(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_LZMA)},
      {"zst", Written(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_ZSTD)},
      {"lz4", Written(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_LZ4)},
      {"Z", Written(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_COMPRESS)},
      {"self-extracting zip", SelfExtracting(0)},
      // libarchive looks for the end record no further back.
      {"self-extracting zip with a long comment", SelfExtracting(16000)},
      {"self-extracting 7z",
       s::Concat({s::ProgramStub(), s::Filler(0x30000 - 4096, 5), Written(ARCHIVE_FORMAT_7ZIP)})},
  };
  for (const MarkCase& c : archives) {
    SCOPED_TRACE(c.label);
    const auto [marked, opened] = MarksAndOpening(dir, c);
    EXPECT_TRUE(opened) << "no archive to try the marks on";
    EXPECT_TRUE(marked);
  }
}

// And what is no archive, updaters first, they turn away before the library is loaded.
TEST(ArchiveMarks, TurnAwayWhatIsNoArchive) {
  TempDir dir;
  const s::Bytes far_end =
      Put(s::Filler(200000, 6), 200000 - 65557 - 1, std::string_view("PK\x05\x06", 4));
  const std::vector<MarkCase> others = {
      {"filler", s::Filler(300000, 7)},
      {"updater", s::Concat({s::ProgramStub(), s::Filler(100000, 8), s::GenericImage(65536, 1),
                             s::Filler(50000, 9)})},
      {"a zip's end record too far from the end", far_end},
      {"a 7z mark behind no program",
       Put(s::Filler(400000, 10), 0x30000, std::string_view("7z\xbc\xaf\x27\x1c", 6))},
      {"an old tar header whose checksum is wrong", OldTar(1)},
      {"empty", {}},
  };
  for (const MarkCase& c : others) {
    SCOPED_TRACE(c.label);
    const auto [marked, opened] = MarksAndOpening(dir, c);
    EXPECT_FALSE(marked);
    EXPECT_FALSE(opened);
  }
}

// The marks are looked for piece by piece: one across the seam of two pieces, wherever those lie,
// counts as one anywhere else, and one that runs out of its reach does not.
TEST(ArchiveMarks, AreFoundAcrossTheSeamsOfWhatIsRead) {
  TempDir dir;
  const std::string_view seven_zip("7z\xbc\xaf\x27\x1c", 6);
  const std::string_view zip_end("PK\x05\x06", 4);
  const std::size_t reach = std::size_t{1} << 20;
  auto marked = [&](const s::Bytes& bytes) {
    PosixOs os;
    SourceFile source(os, dir.Write("marked", bytes).string());
    return MayBeArchive(source);
  };
  const s::Bytes program = s::Concat({s::ProgramStub(), s::Filler(reach + 50000, 11)});
  const s::Bytes plain = s::Filler(300000, 12);
  const std::size_t tail = plain.size() - (65535 + 22);
  for (std::size_t power = std::size_t{1} << 12; power < reach; power <<= 1) {
    for (const std::size_t before : {std::size_t{1}, std::size_t{3}, std::size_t{5}}) {
      SCOPED_TRACE(testing::Message() << power << " - " << before);
      EXPECT_TRUE(marked(Put(program, power - before, seven_zip)));
      if (power - before < 65535 + 22) {
        EXPECT_TRUE(marked(Put(plain, tail + power - before, zip_end)));
      }
    }
  }
  EXPECT_TRUE(marked(Put(program, reach - seven_zip.size(), seven_zip)));
  EXPECT_FALSE(marked(Put(program, reach - seven_zip.size() + 1, seven_zip)));
  EXPECT_FALSE(marked(program));
  EXPECT_TRUE(marked(Put(plain, plain.size() - zip_end.size(), zip_end)));
  EXPECT_FALSE(marked(Put(plain, tail - 1, zip_end)));
  EXPECT_FALSE(marked(plain));
}

}  // namespace
}  // namespace romcarve::test
