#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/os.h"
#include "files/source_file.h"
#include "report/skip_reasons.h"

// libarchive's own, declared in <archive.h>.
struct archive;
struct archive_entry;

namespace romcarve {

// A member is skipped once its bytes pass this many times the archive bytes read for it: no
// updater compresses that well, a decompression bomb does.
inline constexpr std::int64_t kMostExpansion = 1000;

// The bytes the members of an archive, and those of the archives inside it, may expand to all
// together: kMostExpansion times the archive's size and 64 KiB, the ratio each member is held
// to, so that many members that each stay within it cannot add up to a bomb.
// Why a member was skipped ("past the archive's budget of N bytes expanded"), or why its archive
// was read no further ("its members expand past ...").
enum class BudgetWords { kMember, kArchive };

class ExpansionBudget {
 public:
  explicit ExpansionBudget(std::int64_t archive_size);
  [[nodiscard]] std::int64_t bytes() const noexcept { return bytes_; }
  [[nodiscard]] bool spent() const noexcept { return spent_; }
  // Takes `more` bytes expanded; false, and spent from then on, when they do not fit.
  bool Take(std::int64_t more);
  [[nodiscard]] std::string Text(BudgetWords words) const;

 private:
  std::int64_t bytes_;
  std::int64_t taken_ = 0;
  bool spent_ = false;
};

// Whether an archive's format() is that of a single compressed file: "gzip", "bzip2",
// "compress", "lzma", "xz", "lz4", "zstd".
[[nodiscard]] bool IsCompressedFile(std::string_view format);

// False when no format or compression libarchive reads can have made `source`, told from its
// first bytes, its last 64 KiB and, behind a program, its first MiB: then Archive::Open would
// find nothing, and the library need not be loaded to say so. True when a read fails.
[[nodiscard]] bool MayBeArchive(SourceFile& source);
// The same for the file at `path`; true when it cannot be opened, which its search then says.
[[nodiscard]] bool MayBeArchive(Os& os, const std::string& path);

// One entry of an archive, as its header describes it.
struct Member {
  enum class Kind { kFile, kDirectory, kLink, kOther };
  std::string name;  // the path the archive stores, UTF-8 where libarchive can tell
  Kind kind = Kind::kFile;
  std::string what;  // for kOther: "a device", "a FIFO", ...
  std::optional<std::int64_t> size;
  bool encrypted = false;
  std::string damaged;  // libarchive's text for a header that does not check, with no name
};

// What became of a member's bytes.
struct Extracted {
  int fd = -1;          // all of them in an unnamed temporary file, open for reading; the
                        // caller closes it
  std::string skipped;  // else why they were not taken
  std::string damaged;  // or libarchive's text for why they could not be read
};

// A source as libarchive reads it, member by member in the order the archive stores them. All
// reads go through the source; nothing is kept in memory beyond libarchive's own buffers.
class Archive {
 public:
  // Why no archive can be looked inside, such as libarchive that cannot be loaded; empty when
  // they can.
  [[nodiscard]] static std::string Unavailable();
  // Nullptr when libarchive recognises no archive in `source` (or cannot be had), which must
  // outlive the result, as must `budget`, which every byte its members expand to is taken from.
  // A single compressed file is an archive of one member, named after `source_name`, the
  // source's path, without the compression's suffix. Raises what reading the source raises.
  [[nodiscard]] static std::unique_ptr<Archive> Open(SourceFile& source, ExpansionBudget& budget,
                                                     std::string_view source_name = {});
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  // "zip", "7z", "cab", "rar", "tar", "tar.xz", ..., "self-extracting zip" for one behind a
  // program; for a single compressed file its compression: "gzip", "xz", ... (see
  // IsCompressedFile).
  [[nodiscard]] const std::string& format() const noexcept { return format_; }

  // Where, in the source, the bytes that encode the members begin: behind the stub of a
  // self-extracting one, and 0 for an archive compressed as a whole or a 7z, which is all
  // encoding. The source's length when no member can be read, or when where they begin cannot be
  // told (a 7z behind a program). What the archive stores is searched in its members; a search
  // of these bytes finds only what their encoding makes of it.
  [[nodiscard]] std::int64_t MembersBegin() const noexcept { return members_begin_; }

  // The next member; false after the last one, or once the archive cannot be read further or
  // its budget is spent (Stopped() then says why). Whatever of the member before was not taken is
  // passed over. A member whose data met a fatal error is read past by reading the archive again
  // from its start up to the member behind it, where the format's own tables lead there; the
  // bytes between a header that does not check and the next one that does are one member with
  // no name, `damaged`.
  bool Next(Member& member);
  // Why reading ended before the end of the archive, in libarchive's words where it has them;
  // empty while it has not.
  [[nodiscard]] const std::string& Stopped() const noexcept { return stopped_; }
  // Whether it stopped at a damaged member, behind which no member could be found.
  [[nodiscard]] bool StoppedAtDamage() const noexcept { return after_damage_; }

  // Streams the member Next() returned into a new temporary file of the system's temporary
  // directory that no name leads to. A member that would grow past `max_size` bytes or past
  // kMostExpansion times what it takes in the archive, or past what is left of the budget, or
  // that is encrypted, is skipped; nothing of it is left, and a budget spent ends the reading.
  // Holes count as expanded bytes. Raises a SharedError that names the temporary directory when
  // the temporary file cannot be made or written, and Interrupted between blocks.
  [[nodiscard]] Extracted Extract(Os& os, std::int64_t max_size);

 private:
  struct Reader;
  Archive(SourceFile& source, ExpansionBudget& budget);
  [[nodiscard]] bool Begin(std::string_view source_name);
  // Reads the source from its start again, with a reader of its own; libarchive's result.
  int OpenReading();
  [[nodiscard]] int ReadHeader();
  // A fatal error in the current member's data: reading starts again behind it at Next().
  void Broken();
  // False, with the reading stopped, when the members after the damaged one cannot be reached.
  bool Resume();
  // Whether the member has expanded past kMostExpansion times the bytes read for it at `end`.
  [[nodiscard]] bool PastRatio(std::int64_t end) const;
  void Stop();
  // The archive bytes its member may expand from: those read since its header, and one read's
  // worth that libarchive may already hold.
  [[nodiscard]] std::int64_t ExpansionLimit() const;
  // Takes the member's bytes up to `end` from the budget; false, and the reading stopped, when
  // they do not fit.
  bool Expand(std::int64_t end);
  // Reads past what is left of the current member, as long as it expands no more than a member
  // may.
  void PassOver();
  struct DataBlock {
    int result = 0;  // libarchive's
    const void* data = nullptr;
    std::size_t size = 0;
    std::int64_t offset = 0;  // within the member
  };
  // The current member's next block of data; raises Interrupted first when the run is told to
  // stop, and the failure of reading the source when that is what libarchive met.
  [[nodiscard]] DataBlock NextBlock();
  [[noreturn]] void RaiseReadFailure();

  std::unique_ptr<Reader> reader_;
  ExpansionBudget& budget_;
  std::int64_t expanded_ = 0;  // of the current member, taken from the budget
  ::archive* archive_ = nullptr;
  ::archive_entry* entry_ = nullptr;
  std::string format_;
  bool single_file_ = false;   // a single compressed file, of one member
  std::string unpacked_name_;  // that member's name
  std::string stopped_;
  int pending_header_ = 0;  // what reading a header returned, before Next() hands it out
  bool pending_ = false;
  std::int64_t headers_ = 0;  // handed out, directories and damaged headers too
  std::string broken_;        // libarchive's text for the fatal error that must be read past
  std::string resumed_from_;  // that text, until a header behind the damaged member is read
  bool replaying_ = false;    // passing over the members before it again
  int resumes_ = 0;
  std::int64_t replayed_ = 0;     // headers passed over again, all resumes together
  bool after_damage_ = false;     // the reading stopped at a damaged member
  std::string nameless_damaged_;  // the current member is one whose header does not check
  bool data_left_ = false;        // the current member's data has not been read to its end
  bool seeks_past_ = false;       // libarchive passes over unread data of known size by seeking
  std::int64_t read_at_header_ = 0;
  std::int64_t members_begin_ = 0;
};

}  // namespace romcarve
