// Writes the archive fuzzers' seed corpus: make_archive_seeds DIRECTORY
// The archives the tests use, small: every format libarchive writes that updaters come in, under
// every compression filter it reads, nesting past the deepest level, a self-extracting updater,
// hostile names and links, an encrypted member, a truncated archive, sparse members that end in
// a hole. Written by libarchive, from the synthetic samples; the formats libarchive reads but
// cannot write (cab, rar, GNU's old sparse tar) are laid out byte by byte here.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Ends the process with status 1 as soon as an archive can't be written. main builds every seed
// before it creates the directory, so a failure here leaves nothing half written on disk.
Bytes Write(const ArchiveForm& form, const std::vector<Entry>& entries) {
  std::string error;
  Bytes bytes = romcarve::test::WriteArchive(form, entries, error);
  if (!error.empty()) {
    std::cerr << "make_archive_seeds: " << error << "\n";
    std::exit(1);
  }
  return bytes;
}

// The image starts 3000 bytes into the member, on no block boundary, and filler follows it, so a
// search has to find both of its ends.
Bytes Generic() {
  return s::Concat({s::Filler(3000, 1), s::GenericImage(65536, 1), s::Filler(100, 2)});
}

// The identification goes into the filler behind the piece, 10 bytes past the piece's end, and not
// into the piece itself.
Bytes Piece() {
  Bytes trailer = s::Filler(3000, 5);
  s::Put(trailer, 10, s::Identification(2));
  return s::Concat({s::Filler(2000, 3), s::SpecificPiece(2, 65536), trailer});
}

// Little-endian fields, as cab and rar lay them out.
void Le(Bytes& into, std::uint64_t value, int bytes) {
  // Lowest byte first: Le(into, 0x5A21, 2) appends 21 5A. Bits above the width are dropped without
  // notice, so the caller picks a width that holds the value; 8 is the most, as a 64-bit value
  // can't be shifted by 64.
  for (int i = 0; i < bytes; ++i) into.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The two arguments must be different objects, since growing the vector would invalidate the range
// being copied.
void Append(Bytes& into, const Bytes& more) { into.insert(into.end(), more.begin(), more.end()); }

// Takes the text's exact length and adds no terminator; a format that wants a zero behind a name
// has to push it itself, as Cab does.
void Append(Bytes& into, std::string_view text) {
  into.insert(into.end(), text.begin(), text.end());
}

// The usual reflected CRC-32, bit by bit without a table. 0u - (crc & 1) is all ones when the low
// bit is set and zero otherwise, so the polynomial is applied only for a set bit. Empty input
// gives 0.
std::uint32_t Crc32(const Bytes& bytes, std::size_t from = 0) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A cabinet of one folder, stored or MSZIP (each block deflated alone, which the format allows),
// with no checksums.
Bytes Cab(const std::vector<Entry>& entries, bool mszip) {
  // A folder is one run of data: the members are joined first and then cut into blocks, so a block
  // may hold the end of one member and the start of the next. Blocks and file entries are built
  // before the header, which needs their sizes and counts.
  Bytes all;
  for (const Entry& e : entries) Append(all, e.bytes);
  std::vector<Bytes> blocks;
  // MSZIP allows at most 32768 unpacked bytes in a block. Just the last block may be shorter, and
  // empty input makes no block.
  for (std::size_t at = 0; at < all.size(); at += 32768) {
    const Bytes plain(all.begin() + static_cast<long>(at),
                      all.begin() + static_cast<long>(std::min(all.size(), at + 32768)));
    Bytes data;
    Le(data, 0, 4);  // no checksum
    Bytes packed = plain;
    if (mszip) {
      z_stream z{};
      // Negative window bits give raw deflate with no zlib header or trailer, which is what MSZIP
      // holds. A fresh stream for each block means no block refers back to an earlier one.
      deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      // deflateBound covers the worst case, so the single deflate call with Z_FINISH below can
      // complete. The 2 extra bytes are for the "CK" signature in front of the data.
      packed.assign(deflateBound(&z, plain.size()) + 2, 0);
      packed[0] = 'C';
      packed[1] = 'K';
      z.next_in = const_cast<Bytef*>(plain.data());
      z.avail_in = static_cast<uInt>(plain.size());
      z.next_out = packed.data() + 2;
      z.avail_out = static_cast<uInt>(packed.size() - 2);
      deflate(&z, Z_FINISH);
      // total_out counts just what deflate wrote, so the signature's 2 bytes are added back.
      packed.resize(2 + z.total_out);
      deflateEnd(&z);
    }
    // The packed size includes the "CK" signature; for a stored block it equals the unpacked size
    // in the next field.
    Le(data, packed.size(), 2);
    Le(data, plain.size(), 2);
    Append(data, packed);
    blocks.push_back(data);
  }
  Bytes files;
  std::size_t offset = 0;
  for (const Entry& e : entries) {
    Le(files, e.bytes.size(), 4);
    // The offset counts unpacked bytes from the start of the folder, whatever the compression,
    // hence the running sum of member sizes.
    Le(files, offset, 4);
    Le(files, 0, 2);       // folder
    // A DOS date: (2025 - 1980) << 9 is 0x5A00, month 1 << 5 adds 0x20 and day 1 adds 1.
    Le(files, 0x5A21, 2);  // 2025-01-01
    Le(files, 0, 2);
    Le(files, 0x20, 2);  // archive attribute
    Append(files, e.name);
    files.push_back(0);
    offset += e.bytes.size();
  }
  // 36 bytes of header, 8 of folder record, then the file entries, each 16 bytes plus its name and
  // a zero. For the names d/generic.exe, piece.exe and chain.exe that is 30 + 26 + 26 = 82, so the
  // data starts at 126.
  const std::size_t data_at = 36 + 8 + files.size();
  std::size_t total = data_at;
  for (const Bytes& block : blocks) total += block.size();
  Bytes cab;
  Append(cab, "MSCF");
  Le(cab, 0, 4);
  Le(cab, total, 4);
  Le(cab, 0, 4);
  Le(cab, 36 + 8, 4);  // the first file
  Le(cab, 0, 4);
  cab.push_back(3);
  cab.push_back(1);
  Le(cab, 1, 2);  // folders
  Le(cab, entries.size(), 2);
  Le(cab, 0, 2);  // flags
  Le(cab, 0x1234, 2);
  Le(cab, 0, 2);
  Le(cab, data_at, 4);
  Le(cab, blocks.size(), 2);
  Le(cab, mszip ? 1 : 0, 2);
  Append(cab, files);
  for (const Bytes& block : blocks) Append(cab, block);
  return cab;
}

// A RAR 4 archive of stored members.
Bytes Rar(const std::vector<Entry>& entries) {
  // The checksum is the low half of the CRC-32 over the finished header, so every field must be in
  // `head` before this is called.
  const auto block = [](Bytes& into, const Bytes& head) {  // head: from HEAD_TYPE on
    Le(into, Crc32(head) & 0xFFFF, 2);
    Append(into, head);
  };
  Bytes rar;
  // The length is given because the signature ends in a zero byte, at which a view made from the
  // bare literal would stop.
  Append(rar, std::string_view("Rar!\x1A\x07\x00", 7));
  Bytes main;
  main.push_back(0x73);
  Le(main, 0, 2);
  // Header sizes count the 2 checksum bytes that `block` puts in front: 2 + 1 + 2 + 2 + 6 = 13.
  Le(main, 13, 2);
  Le(main, 0, 6);
  block(rar, main);
  for (const Entry& e : entries) {
    Bytes file;
    file.push_back(0x74);
    // This flag says that data follows the header, its length given by the packed size, so a
    // reader can step over the member.
    Le(file, 0x8000, 2);
    // 32 is the fixed part, checksum included; a 13-letter name makes the header 45 bytes.
    Le(file, 32 + e.name.size(), 2);
    Le(file, e.bytes.size(), 4);  // packed
    Le(file, e.bytes.size(), 4);  // unpacked
    file.push_back(2);            // Windows
    Le(file, Crc32(e.bytes), 4);
    Le(file, 0x5A210000, 4);  // 2025-01-01
    file.push_back(20);
    file.push_back(0x30);  // stored
    Le(file, e.name.size(), 2);
    Le(file, 0x20, 4);
    Append(file, e.name);
    block(rar, file);
    // The member's bytes lie outside the header's checksum and size; the CRC-32 field above covers
    // them.
    Append(rar, e.bytes);
  }
  Bytes end;
  end.push_back(0x7B);
  Le(end, 0x4000, 2);
  Le(end, 7, 2);
  block(rar, end);
  return rar;
}

// A member `size` bytes long holding `data` at each of its offsets, holes between and behind.
struct Sparse {
  std::string name;
  std::int64_t size = 0;
  // Each pair is an offset and the bytes there. Regions stand in ascending order without overlap
  // and must end within `size`: PaxSparse copies them into a buffer of just that length and
  // doesn't check.
  std::vector<std::pair<std::int64_t, Bytes>> data;
};

// Pax's sparse members, as libarchive writes them: the whole member goes in, the holes stay out.
Bytes PaxSparse(const std::vector<Sparse>& members) {
  Bytes bytes;
  struct archive* writer = archive_write_new();
  archive_write_set_format(writer, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED);
  // Keeps libarchive from padding the last output block, so the seed stays small.
  archive_write_set_bytes_in_last_block(writer, 1);
  // Captures nothing, so that it converts to the C callback libarchive wants; the output vector
  // comes in through the client pointer. Returning the full size reports that all was taken.
  const auto append = [](struct archive*, void* into, const void* buffer,
                         std::size_t size) -> la_ssize_t {
    const auto* begin = static_cast<const std::uint8_t*>(buffer);
    static_cast<Bytes*>(into)->insert(static_cast<Bytes*>(into)->end(), begin, begin + size);
    return static_cast<la_ssize_t>(size);
  };
  archive_write_open(writer, &bytes, nullptr, append, nullptr);
  for (const Sparse& m : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, m.size);
    Bytes whole(static_cast<std::size_t>(m.size), 0);
    for (const auto& [offset, data] : m.data) {
      // The map has to be complete before the header is written, because the header carries it.
      archive_entry_sparse_add_entry(entry, offset, static_cast<la_int64_t>(data.size()));
      std::copy(data.begin(), data.end(), whole.begin() + offset);
    }
    archive_write_header(writer, entry);
    archive_write_data(writer, whole.data(), whole.size());
    archive_entry_free(entry);
  }
  // Closing writes what is still buffered and the archive's end through the callback, so `bytes`
  // is complete only after this and must outlive it.
  archive_write_close(writer);
  archive_write_free(writer);
  return bytes;
}

// A stored zip whose members give their sizes only behind their data, as a writer that cannot
// seek makes them, cut before its central directory: libarchive streams it and learns no
// member's size before its bytes.
Bytes UnsizedZip(const std::vector<Entry>& entries) {
  Bytes bytes;
  struct archive* writer = archive_write_new();
  archive_write_set_format(writer, ARCHIVE_FORMAT_ZIP);
  archive_write_set_options(writer, "zip:compression=store");
  archive_write_set_bytes_in_last_block(writer, 1);
  const auto append = [](struct archive*, void* into, const void* buffer,
                         std::size_t size) -> la_ssize_t {
    const auto* begin = static_cast<const std::uint8_t*>(buffer);
    static_cast<Bytes*>(into)->insert(static_cast<Bytes*>(into)->end(), begin, begin + size);
    return static_cast<la_ssize_t>(size);
  };
  archive_write_open(writer, &bytes, nullptr, append, nullptr);
  for (const Entry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // No size was set on the entry, unlike in PaxSparse; that is what makes the writer put the
    // sizes behind the data.
    archive_write_header(writer, entry);
    archive_write_data(writer, e.bytes.data(), e.bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  const std::string_view central("PK\x01\x02", 4);
  // Cuts at the first central directory signature, so the members' stored bytes must not contain
  // these four bytes. Without a match `at` is the end and nothing is erased.
  const auto at = std::search(bytes.begin(), bytes.end(), central.begin(), central.end());
  bytes.erase(at, bytes.end());
  return bytes;
}

// GNU's old sparse tar ('S'): the map in the header, the data regions behind it.
Bytes GnuSparse(const Sparse& member) {
  std::array<char, 512> header{};
  // Writes width - 1 zero-padded digits and a terminating zero: octal(100, 8, 0644) gives
  // "0000644" and fills the 8 bytes exactly.
  const auto octal = [&](std::size_t at, std::size_t width, std::int64_t value) {
    std::snprintf(header.data() + at, width, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
  };
  std::memcpy(header.data(), member.name.data(), std::min<std::size_t>(member.name.size(), 99));
  octal(100, 8, 0644);
  octal(108, 8, 0);
  octal(116, 8, 0);
  std::int64_t stored = 0;
  for (const auto& region : member.data) stored += static_cast<std::int64_t>(region.second.size());
  // The ordinary size field counts just the bytes stored in the archive; the full size with its
  // holes goes to offset 483.
  octal(124, 12, stored);
  octal(136, 12, 0);
  header[156] = 'S';
  std::memcpy(header.data() + 257, "ustar  ", 8);
  // The header has room for four map entries of 24 bytes, a 12-byte offset and a 12-byte length,
  // so the second starts at 410. A member given here may have no more regions than that.
  for (std::size_t i = 0; i < member.data.size() && i < 4; ++i) {
    octal(386 + 24 * i, 12, member.data[i].first);
    octal(398 + 24 * i, 12, static_cast<std::int64_t>(member.data[i].second.size()));
  }
  octal(483, 12, member.size);
  // The checksum is taken with its own field as spaces and over all other fields, so it comes
  // last. The result is six digits and a zero, which leaves the eighth byte a space.
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  std::snprintf(header.data() + 148, 8, "%06o", sum);
  Bytes tar(header.begin(), header.end());
  for (const auto& region : member.data) Append(tar, region.second);
  // Pads the data to whole 512-byte records and adds two zero records as the end mark: 71000 bytes
  // become 71168, then 72192.
  tar.resize((tar.size() + 511) / 512 * 512 + 1024, 0);
  return tar;
}

Bytes Chain() {
  Bytes all = s::Filler(1000, 6);
  // The group number also seeds the filler, so the two groups carry different payloads.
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
  const ArchiveForm tar_bz2{ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_BZIP2, ""};
  const ArchiveForm tar_lzma{ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_LZMA, ""};
  const ArchiveForm tar_lz4{ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_LZ4, ""};
  const ArchiveForm tar_zst{ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_ZSTD, ""};
  const ArchiveForm seven_bz2{ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, "7zip:compression=bzip2"};
  const ArchiveForm seven_ppmd{ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, "7zip:compression=ppmd"};
  const std::vector<Entry> updaters = {
      {"d/generic.exe", Generic(), ""}, {"piece.exe", Piece(), ""}, {"chain.exe", Chain(), ""}};

  std::vector<std::pair<std::string, Bytes>> seeds = {
      {"zip", Write(zip, updaters)},
      {"stored.zip", Write(stored, updaters)},
      {"7z", Write(seven, updaters)},
      {"tar.xz", Write(tar_xz, updaters)},
      {"tar.gz", Write(tar_gz, updaters)},
      {"tar", Write(tar, updaters)},
      {"tar.bz2", Write(tar_bz2, updaters)},
      {"tar.lzma", Write(tar_lzma, updaters)},
      {"tar.lz4", Write(tar_lz4, updaters)},
      {"tar.zst", Write(tar_zst, updaters)},
      {"bzip2.7z", Write(seven_bz2, updaters)},
      {"ppmd.7z", Write(seven_ppmd, updaters)},
      {"cab", Cab(updaters, false)},
      {"mszip.cab", Cab(updaters, true)},
      {"rar", Rar(updaters)},
      {"unsized.zip", UnsizedZip(updaters)},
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
  // Sparse members: an updater in the middle of holes, one ending in a hole, and a hole alone.
  const std::vector<Sparse> sparse = {
      {"middle.exe", 300000, {{0, s::Filler(512, 4)}, {131072, Generic()}}},
      {"tail.exe", 200000, {{4096, Piece()}}},
      {"hole.exe", 65536, {}},
  };
  seeds.emplace_back("sparse.tar", PaxSparse(sparse));
  seeds.emplace_back("gnu-sparse.tar", GnuSparse(sparse[1]));
  Bytes truncated = Write(zip, updaters);
  truncated.resize(truncated.size() / 2);
  seeds.emplace_back("truncated.zip", truncated);
  // A damaged first member before intact ones, which are read past it: its data in a zip, its
  // header in a tar (the next header that checks begins the next member).
  Bytes damaged = Write(zip, updaters);
  for (std::size_t at = 200; at < 208; ++at) damaged[at] ^= 0xFF;
  seeds.emplace_back("damaged.zip", damaged);
  Bytes unchecked = Write(tar, {{"readme.txt", s::Filler(600, 6), ""},
                                {"a.bin", Piece(), ""},
                                {"generic.exe", Generic(), ""}});
  for (std::size_t at = 1536 + 100; at < 1536 + 108; ++at) unchecked[at] ^= 0xFF;
  seeds.emplace_back("unchecked.tar", unchecked);
  // A compressed file whose content begins with zeros, which read as a tar's end.
  seeds.emplace_back("zeros.gz", Write({ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP, ""},
                                       {{"fw.exe", s::Concat({Bytes(10240, 0), Generic()}), ""}}));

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
