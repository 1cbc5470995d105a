#include "archive/archive.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive_library.h"
#include "archive/archive_names.h"
#include "files/ascii_case.h"
#include "files/error.h"
#include "files/file_marks.h"
#include "files/file_type.h"
#include "files/interrupt.h"
#include "files/names.h"
#include "files/scratch.h"

namespace romcarve {

namespace {

// Only reached once Archive::Open found the library.
const ArchiveLibrary& Lib() {
  std::string why;
  return *LoadArchiveLibrary(why);
}

// libarchive asks for the source in reads of this size.
constexpr std::size_t kReadBlock = std::size_t{1} << 16;

// How often an archive is read again from its start to find the members behind a damaged one,
// and how many headers those readings may pass over again, all together.
constexpr int kMostResumes = 64;
constexpr std::int64_t kMostReplayedHeaders = std::int64_t{1} << 20;

// The formats of the archives updaters come in, with every compression libarchive has a library
// for, and a single file so compressed; none that would run an external program on what a source
// holds. With `file_only`, only the single compressed file.
void Support(struct archive* archive, bool file_only) {
  if (!file_only) {
    Lib().archive_read_support_format_zip(archive);
    Lib().archive_read_support_format_7zip(archive);
    Lib().archive_read_support_format_cab(archive);
    Lib().archive_read_support_format_rar(archive);
    Lib().archive_read_support_format_rar5(archive);
    Lib().archive_read_support_format_tar(archive);
  }
  // Bids only where no other format does.
  Lib().archive_read_support_format_raw(archive);
  Lib().archive_read_support_filter_compress(archive);
  if (Lib().archive_zlib_version() != nullptr) Lib().archive_read_support_filter_gzip(archive);
  if (Lib().archive_bzlib_version() != nullptr) Lib().archive_read_support_filter_bzip2(archive);
  if (Lib().archive_liblzma_version() != nullptr) {
    Lib().archive_read_support_filter_xz(archive);
    Lib().archive_read_support_filter_lzma(archive);
  }
  if (Lib().archive_libzstd_version() != nullptr) Lib().archive_read_support_filter_zstd(archive);
  if (Lib().archive_liblz4_version() != nullptr) Lib().archive_read_support_filter_lz4(archive);
}

struct Compression {
  int code;
  std::string_view suffix;  // of a file so compressed, and of a tar's format: "tar.gz"
  std::string_view name;    // a single compressed file's format
};

constexpr std::array kCompressions = {
    Compression{ARCHIVE_FILTER_GZIP, "gz", "gzip"},
    Compression{ARCHIVE_FILTER_BZIP2, "bz2", "bzip2"},
    Compression{ARCHIVE_FILTER_COMPRESS, "Z", "compress"},
    Compression{ARCHIVE_FILTER_LZMA, "lzma", "lzma"},
    Compression{ARCHIVE_FILTER_XZ, "xz", "xz"},
    Compression{ARCHIVE_FILTER_LZ4, "lz4", "lz4"},
    Compression{ARCHIVE_FILTER_ZSTD, "zst", "zstd"},
};

// The compression of filter `n`, 0 the one the format reads from; nullptr for none of ours.
const Compression* CompressionOf(struct archive* archive, int n) {
  const int code = Lib().archive_filter_code(archive, n);
  for (const Compression& compression : kCompressions) {
    if (compression.code == code) return &compression;
  }
  return nullptr;
}

// The compression the source's bytes are in, the first one undone.
const Compression* OutermostCompression(struct archive* archive) {
  return CompressionOf(archive, Lib().archive_filter_count(archive) - 2);
}

std::string FilterSuffix(struct archive* archive) {
  if (const Compression* compression = CompressionOf(archive, 0)) {
    return std::string(compression->suffix);
  }
  const char* name = Lib().archive_filter_name(archive, 0);
  return name != nullptr ? name : "compressed";
}

// A compressed file's one member is named as unpacking it names it: its own name without the
// suffix of each compression, outermost first ("fw.exe.gz" holds "fw.exe"), and as it is where
// the suffix is another.
std::string UnpackedName(struct archive* archive, std::string_view source_name) {
  std::string_view name = source_name.substr(source_name.find_last_of("/\\") + 1);
  for (int n = Lib().archive_filter_count(archive) - 2; n >= 0; --n) {
    const Compression* compression = CompressionOf(archive, n);
    if (compression == nullptr) break;
    const std::string suffix = "." + std::string(compression->suffix);
    if (name.size() <= suffix.size() ||
        !EqualIgnoringAsciiCase(name.substr(name.size() - suffix.size()), suffix)) {
      break;
    }
    name.remove_suffix(suffix.size());
  }
  return std::string(name);
}

std::string FormatName(struct archive* archive, bool behind_program) {
  std::string name;
  switch (Lib().archive_format(archive) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
      name = "zip";
      break;
    case ARCHIVE_FORMAT_7ZIP:
      name = "7z";
      break;
    case ARCHIVE_FORMAT_CAB:
      name = "cab";
      break;
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
      name = "rar";
      break;
    case ARCHIVE_FORMAT_TAR:
      name = "tar";
      break;
    case ARCHIVE_FORMAT_RAW:
      // Named by its outermost compression, as its name's last suffix names it; Begin takes
      // raw only behind one of ours.
      return std::string(OutermostCompression(archive)->name);
    default:
      // Not even the first header could be read.
      name = "unknown";
      break;
  }
  if (Lib().archive_filter_count(archive) > 1) name += "." + FilterSuffix(archive);
  return behind_program ? "self-extracting " + name : name;
}

// libarchive's message, without the line break some of them end in.
std::string TextOf(struct archive* archive) {
  const char* message = Lib().archive_error_string(archive);
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return !text.empty() ? text : "unreadable archive data";
}

// libarchive numbers the types as POSIX does, on every host.
FileType TypeOfMember(unsigned type) {
  switch (type) {
    case AE_IFREG:
      return FileType::kRegular;
    case AE_IFDIR:
      return FileType::kDirectory;
    case AE_IFLNK:
      return FileType::kLink;
    case AE_IFIFO:
      return FileType::kFifo;
    case AE_IFCHR:
    case AE_IFBLK:
      return FileType::kDevice;
    case AE_IFSOCK:
      return FileType::kSocket;
    default:
      return FileType::kOther;
  }
}

}  // namespace

// The source as libarchive's client: reads at positions, so that it may seek anywhere.
struct Archive::Reader {
  explicit Reader(SourceFile& file) : source(file), block(kReadBlock) {}

  static la_ssize_t Read(struct archive* archive, void* data, const void** buffer) {
    auto& reader = *static_cast<Reader*>(data);
    std::exception_ptr failure;
    const std::int64_t got = reader.source.ReadUpTo(reader.offset, reader.block, failure);
    if (failure) {
      reader.failure = failure;
      Lib().archive_set_error(archive, EIO, "the source cannot be read");
      return -1;
    }
    reader.offset += got;
    *buffer = reader.block.data();
    return static_cast<la_ssize_t>(got);
  }

  static la_int64_t Seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto& reader = *static_cast<Reader*>(data);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = reader.offset;
    if (whence == SEEK_END) base = reader.source.FileLength();
    if (offset < -base) return ARCHIVE_FATAL;
    reader.offset = base + offset;
    return reader.offset;
  }

  static la_int64_t Skip(struct archive*, void* data, la_int64_t request) {
    auto& reader = *static_cast<Reader*>(data);
    const std::int64_t left = std::max<std::int64_t>(reader.source.FileLength() - reader.offset, 0);
    const std::int64_t skipped = std::clamp<std::int64_t>(request, 0, left);
    reader.offset += skipped;
    return skipped;
  }

  SourceFile& source;
  std::int64_t offset = 0;
  std::vector<std::uint8_t> block;
  std::exception_ptr failure;
};

bool IsCompressedFile(std::string_view format) {
  return std::any_of(kCompressions.begin(), kCompressions.end(),
                     [&](const Compression& compression) { return compression.name == format; });
}

ExpansionBudget::ExpansionBudget(std::int64_t archive_size)
    : bytes_(kMostExpansion *
             (std::max<std::int64_t>(archive_size, 0) + static_cast<std::int64_t>(kReadBlock))) {}

bool ExpansionBudget::Take(std::int64_t more) {
  if (spent_ || more > bytes_ - taken_) {
    spent_ = true;
    return false;
  }
  taken_ += more;
  return true;
}

std::string ExpansionBudget::Text(BudgetWords words) const {
  std::string budget = "the archive's budget of " + std::to_string(bytes_) + " bytes expanded";
  switch (words) {
    case BudgetWords::kMember:
      return "past " + budget;
    case BudgetWords::kArchive:
      return "its members expand past " + budget;
  }
  return budget;
}

Archive::Archive(SourceFile& source, ExpansionBudget& budget)
    : reader_(std::make_unique<Reader>(source)), budget_(budget) {}

Archive::~Archive() {
  if (archive_ != nullptr) Lib().archive_read_free(archive_);
}

std::string Archive::Unavailable() {
  std::string why;
  if (LoadArchiveLibrary(why) != nullptr) return {};
  return why;
}

std::unique_ptr<Archive> Archive::Open(SourceFile& source, ExpansionBudget& budget,
                                       std::string_view source_name) {
  if (!MayBeArchive(source) || !Unavailable().empty()) return nullptr;
  std::unique_ptr<Archive> archive(new Archive(source, budget));
  if (!archive->Begin(source_name)) return nullptr;
  return archive;
}

int Archive::OpenReading() {
  if (archive_ != nullptr) Lib().archive_read_free(archive_);
  entry_ = nullptr;
  reader_->offset = 0;
  archive_ = Lib().archive_read_new();
  if (archive_ == nullptr) throw std::bad_alloc();
  Support(archive_, single_file_);
  Lib().archive_read_set_read_callback(archive_, &Reader::Read);
  Lib().archive_read_set_seek_callback(archive_, &Reader::Seek);
  Lib().archive_read_set_skip_callback(archive_, &Reader::Skip);
  Lib().archive_read_set_callback_data(archive_, reader_.get());
  const int opened = Lib().archive_read_open1(archive_);
  if (reader_->failure) RaiseReadFailure();
  return opened;
}

int Archive::ReadHeader() {
  const int result = Lib().archive_read_next_header(archive_, &entry_);
  if (reader_->failure) RaiseReadFailure();
  return result;
}

bool Archive::Begin(std::string_view source_name) {
  [[maybe_unused]] const Utf8Locale utf8;
  // Until a member can be read, none of the source is taken for their encoding.
  members_begin_ = reader_->source.FileLength();
  int opened = OpenReading();

  std::array<std::uint8_t, kProgramMark.size()> head{};
  std::exception_ptr failure;
  const bool behind_program =
      reader_->source.ReadUpTo(0, head, failure) == static_cast<std::int64_t>(head.size()) &&
      std::equal(head.begin(), head.end(), kProgramMark.begin(), kProgramMark.end());
  if (failure) std::rethrow_exception(failure);

  if (opened < ARCHIVE_WARN) {
    // libarchive's code for "Unrecognized archive format".
    if (Lib().archive_errno(archive_) == EILSEQ) return false;
    // A compression it knows, around nothing it can read.
    format_ = FormatName(archive_, behind_program);
    Stop();
    return true;
  }
  // The format shows in the first header.
  pending_header_ = ReadHeader();
  int base = Lib().archive_format(archive_) & ARCHIVE_FORMAT_BASE_MASK;
  const bool compressed =
      Lib().archive_filter_count(archive_) >= 2 && OutermostCompression(archive_) != nullptr;
  // Behind a compression, a container that shows no member (an end block at once, as zeros
  // read, or a first header that does not check) is no container: the file itself is the one
  // member, or an updater that begins with zeros would be lost.
  if (compressed && base != ARCHIVE_FORMAT_RAW &&
      (pending_header_ == ARCHIVE_EOF || pending_header_ < ARCHIVE_WARN ||
       pending_header_ == ARCHIVE_RETRY)) {
    single_file_ = true;
    opened = OpenReading();
    if (opened < ARCHIVE_WARN) {
      format_ = FormatName(archive_, behind_program);
      Stop();
      return true;
    }
    pending_header_ = ReadHeader();
    base = Lib().archive_format(archive_) & ARCHIVE_FORMAT_BASE_MASK;
  }
  pending_ = true;
  // Raw is what no format recognised: a file only when one of our compressions holds it, never
  // any file as it is.
  if (base == ARCHIVE_FORMAT_RAW) {
    if (!compressed) return false;
    single_file_ = true;
    unpacked_name_ = UnpackedName(archive_, source_name);
  }
  format_ = FormatName(archive_, behind_program);
  // A file that begins with zeros reads as an empty tar: that is no archive anyone made.
  if (base == ARCHIVE_FORMAT_TAR && pending_header_ == ARCHIVE_EOF) return false;
  if (pending_header_ >= ARCHIVE_WARN) {
    // A 7z reads its index at its end first, so what was read tells nothing; the others read
    // their first member's header just before its data.
    const bool whole = Lib().archive_filter_count(archive_) > 1 ||
                       (base == ARCHIVE_FORMAT_7ZIP && !behind_program);
    if (whole) {
      members_begin_ = 0;
    } else if (base != ARCHIVE_FORMAT_7ZIP) {
      members_begin_ = std::min(members_begin_, Lib().archive_filter_bytes(archive_, -1));
    }
  }
  // These pass over a member's data by seeking; the others decompress it to pass it over.
  seeks_past_ = Lib().archive_filter_count(archive_) == 1 &&
                (base == ARCHIVE_FORMAT_ZIP || base == ARCHIVE_FORMAT_TAR);
  return true;
}

void Archive::Stop() {
  if (stopped_.empty()) stopped_ = TextOf(archive_);
}

void Archive::RaiseReadFailure() {
  const std::exception_ptr failure = reader_->failure;
  reader_->failure = nullptr;
  std::rethrow_exception(failure);
}

std::int64_t Archive::ExpansionLimit() const {
  const std::int64_t read = Lib().archive_filter_bytes(archive_, -1) - read_at_header_;
  return kMostExpansion * (std::max<std::int64_t>(read, 0) + static_cast<std::int64_t>(kReadBlock));
}

bool Archive::Expand(std::int64_t end) {
  if (end <= expanded_) return true;
  // Passed over again to reach the members after a damaged one: taken the first time.
  if (!replaying_ && !budget_.Take(end - expanded_)) {
    stopped_ = budget_.Text(BudgetWords::kArchive);
    return false;
  }
  expanded_ = end;
  return true;
}

bool Archive::PastRatio(std::int64_t end) const { return end > ExpansionLimit(); }

void Archive::Broken() {
  data_left_ = false;
  broken_ = TextOf(archive_);
}

bool Archive::Resume() {
  const std::string why = std::exchange(broken_, {});
  const std::int64_t before = headers_;
  // Each start again reads the headers before it once more: an archive of many damaged members
  // is read past only so often, so that its reading stays bounded.
  replayed_ += before;
  if (++resumes_ > kMostResumes || replayed_ > kMostReplayedHeaders ||
      OpenReading() < ARCHIVE_WARN) {
    after_damage_ = true;
    stopped_ = why;
    return false;
  }
  // The members before the damaged one are passed over as they were the first time, and the
  // damaged one as libarchive passes over what is not read.
  replaying_ = true;
  for (headers_ = 0; headers_ < before; ++headers_) {
    if (data_left_) PassOver();
    if (!stopped_.empty()) break;
    if (const int result = ReadHeader(); result < ARCHIVE_WARN || result == ARCHIVE_RETRY) break;
    data_left_ = headers_ + 1 < before;
    read_at_header_ = Lib().archive_filter_bytes(archive_, -1);
    expanded_ = 0;
  }
  replaying_ = false;
  broken_.clear();
  if (headers_ < before || !stopped_.empty()) {
    stopped_ = why;
    after_damage_ = true;
    return false;
  }
  resumed_from_ = why;
  return true;
}

bool Archive::Next(Member& member) {
  if (!stopped_.empty()) return false;
  // A compressed file's one member ends it: what was not taken of it need not be expanded.
  if (single_file_ && !pending_ && headers_ > 0) return false;
  [[maybe_unused]] const Utf8Locale utf8;
  if (data_left_) PassOver();
  // A fatal error in a member's data ends libarchive's reading: it starts again, past it.
  if (!broken_.empty() && !Resume()) return false;
  if (!stopped_.empty()) return false;
  // Spent by an archive inside this one.
  if (budget_.spent()) {
    stopped_ = budget_.Text(BudgetWords::kArchive);
    return false;
  }
  int result = pending_header_;
  if (pending_) {
    pending_ = false;
  } else {
    result = ReadHeader();
  }
  if (result == ARCHIVE_EOF) return false;
  if (result == ARCHIVE_RETRY) {
    // A header that does not check, which the next valid one follows: the bytes in between are
    // one damaged member.
    member = Member{};
    member.damaged = TextOf(archive_);
    nameless_damaged_ = member.damaged;
    std::int64_t at = Lib().archive_filter_bytes(archive_, -1);
    for (;;) {
      pending_header_ = ReadHeader();
      const std::int64_t now = Lib().archive_filter_bytes(archive_, -1);
      if (pending_header_ != ARCHIVE_RETRY || now <= at) break;
      at = now;
    }
    pending_ = pending_header_ != ARCHIVE_RETRY;
    if (!pending_) {
      stopped_ = member.damaged;
      after_damage_ = true;
    }
    ++headers_;
    return true;
  }
  if (result < ARCHIVE_WARN) {
    // Passing over the damaged member met its damage again: nothing behind it can be found.
    if (!resumed_from_.empty()) {
      stopped_ = resumed_from_;
      after_damage_ = true;
    }
    Stop();
    return false;
  }
  resumed_from_.clear();
  nameless_damaged_.clear();
  ++headers_;
  data_left_ = true;
  read_at_header_ = Lib().archive_filter_bytes(archive_, -1);
  expanded_ = 0;

  member = Member{};
  const char* name = Lib().archive_entry_pathname_utf8(entry_);
  if (name == nullptr) name = Lib().archive_entry_pathname(entry_);
  member.name = name != nullptr ? name : "";
  if (single_file_ && !unpacked_name_.empty()) member.name = unpacked_name_;
  if ((Lib().archive_format(archive_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
    member.name = ZipName(std::move(member.name));
  }
  const FileType type = Lib().archive_entry_hardlink(entry_) != nullptr
                            ? FileType::kLink
                            : TypeOfMember(Lib().archive_entry_filetype(entry_));
  if (type == FileType::kLink) {
    member.kind = Member::Kind::kLink;
  } else if (type == FileType::kRegular) {
    member.kind = Member::Kind::kFile;
  } else if (type == FileType::kDirectory) {
    member.kind = Member::Kind::kDirectory;
  } else {
    member.kind = Member::Kind::kOther;
    member.what = TypeWord(type);
  }
  if (Lib().archive_entry_size_is_set(entry_) != 0) member.size = Lib().archive_entry_size(entry_);
  member.encrypted = Lib().archive_entry_is_encrypted(entry_) != 0;
  return true;
}

void Archive::PassOver() {
  data_left_ = false;
  // The next header seeks past a member of known size. One whose size follows its data would be
  // passed over by a scan for the record behind it, which can end elsewhere in damaged data than
  // reading it does: so it is read, and the members after it are the same however it was taken.
  if (seeks_past_ && Lib().archive_entry_size_is_set(entry_) != 0) return;
  for (;;) {
    const DataBlock block = NextBlock();
    if (block.result == ARCHIVE_EOF) return;
    if (block.result == ARCHIVE_FATAL) {
      Broken();
      return;
    }
    // libarchive passes over the rest of a member it failed.
    if (block.result < ARCHIVE_OK) return;
    const std::int64_t end = block.offset + static_cast<std::int64_t>(block.size);
    if (PastRatio(end)) {
      stopped_ = "a member expands past " + std::to_string(kMostExpansion) +
                 " times its compressed size, and the rest lies behind it";
      return;
    }
    if (!Expand(end)) return;
  }
}

Archive::DataBlock Archive::NextBlock() {
  StopIfInterrupted();
  DataBlock block;
  la_int64_t offset = 0;
  block.result = Lib().archive_read_data_block(archive_, &block.data, &block.size, &offset);
  if (reader_->failure) RaiseReadFailure();
  block.offset = offset;
  return block;
}

Extracted Archive::Extract(Os& os, std::int64_t max_size) {
  [[maybe_unused]] const Utf8Locale utf8;
  Extracted extracted;
  // No header to read its data by.
  if (!nameless_damaged_.empty()) {
    extracted.damaged = nameless_damaged_;
    return extracted;
  }
  // -1 when the header tells no size.
  const std::int64_t size =
      Lib().archive_entry_size_is_set(entry_) != 0 ? Lib().archive_entry_size(entry_) : -1;
  const std::string past_limit =
      "larger than " + std::to_string(max_size) + " bytes (--max-member)";
  const std::string past_ratio =
      "expands past " + std::to_string(kMostExpansion) + " times its compressed size";
  if (Lib().archive_entry_is_encrypted(entry_) != 0) {
    extracted.skipped = kSkippedEncrypted;
    return extracted;
  }
  if (size > max_size) {
    extracted.skipped = past_limit;
    return extracted;
  }
  ScratchFile file(os);
  std::int64_t length = 0;
  for (;;) {
    const DataBlock block = NextBlock();
    if (block.result == ARCHIVE_EOF) break;
    if (block.result < ARCHIVE_OK) {
      data_left_ = false;
      extracted.damaged = TextOf(archive_);
      if (block.result == ARCHIVE_FATAL) Broken();
      return extracted;
    }
    const std::int64_t end = block.offset + static_cast<std::int64_t>(block.size);
    if (end > max_size) {
      extracted.skipped = past_limit;
      return extracted;
    }
    if (PastRatio(end)) {
      extracted.skipped = past_ratio;
      return extracted;
    }
    if (!Expand(end)) {
      extracted.skipped = budget_.Text(BudgetWords::kMember);
      return extracted;
    }
    if (block.offset > length) file.WriteZeros(length, block.offset);
    file.Write({static_cast<const std::uint8_t*>(block.data), block.size}, block.offset);
    length = std::max(length, end);
  }
  data_left_ = false;
  // A sparse member may end in a hole, which expands as much as any bytes would.
  if (length < size) {
    if (PastRatio(size)) {
      extracted.skipped = past_ratio;
      return extracted;
    }
    if (!Expand(size)) {
      extracted.skipped = budget_.Text(BudgetWords::kMember);
      return extracted;
    }
    file.WriteZeros(length, size);
  }
  extracted.fd = file.Release();
  return extracted;
}

}  // namespace romcarve
