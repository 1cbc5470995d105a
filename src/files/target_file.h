#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "files/error.h"
#include "files/interrupt.h"
#include "files/os.h"
#include "files/source_file.h"

namespace romcarve {

// Which existing files a target may replace.
enum class TargetPolicy {
  kKeepPrograms,  // any but an executable: an updater is never overwritten by its image
  kReplaceAny,    // --force
  kKeepAll,       // --no-clobber
};

// Where a target goes inside a directory held open (Os::OpenDirectory): `name` there, no link
// followed. `shown` names the directory in messages (and is its path where the host holds no
// directory open).
struct TargetPlace {
  int directory = -1;
  std::string shown;
  std::string name;
  // Whether Commit() flushes the directory; else its owner does, once for all its images.
  bool sync_directory = true;
};

// An image being written. It is built in a temporary file beside the target and renamed over the
// target name only by Commit(), so a failed run never leaves half an image under that name and
// keeps any older file of that name as it was. A target that exists and is no regular file is
// written as it stands: a device of blocks in place, a pipe, FIFO, socket or device of characters
// in order, which a failed run leaves holding what was written.
class TargetFile {
 public:
  // Refuses the source file under any name (55), and an existing file the user may not write or
  // the policy keeps (75), and a name that fails CheckName for its origin.
  TargetFile(Os& os, const SourceFile& source, std::string typed_name, TargetPolicy policy,
             NameOrigin origin = NameOrigin::kTyped);
  // Inside a directory held open, where a link or a file that is no regular file at the name is
  // refused (75) rather than written through, and any failure of the directory itself names it.
  // Its name mirrors what the batch's walk found.
  TargetFile(Os& os, const SourceFile& source, std::string typed_name, TargetPolicy policy,
             TargetPlace place);
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  // Without Commit(), removes the temporary file.
  ~TargetFile();

  void WriteNext(std::span<const std::uint8_t> buffer);
  // Puts the complete image under the target name.
  void Commit();

 private:
  void Discard() noexcept;
  // The target's directory flushed, so that its new name outlives a power cut.
  void SyncDirectory();
  void CreateTemporary(bool exists, const struct stat& info);
  [[nodiscard]] RunError Failed(int error) const;

  Os& os_;
  std::string typed_name_;
  TargetPlace place_;           // its directory negative for a target by path
  std::string final_path_;      // a name in place_ when it has a directory, else a path
  std::string temporary_path_;  // the same; empty when written in place
  std::string registered_path_;
  TemporaryFile registered_;
  int fd_ = -1;
  int interrupt_slot_ = -1;
  std::int64_t bytes_written_ = 0;
  bool committed_ = false;
  bool stream_ = false;  // written in order, never at a position
};

// A link met under the output directory, which is never followed (75).
[[nodiscard]] RunError LinkNotFollowed(const std::string& name);

// A directory that cannot be used, by its own name: the reason starts with it, so that the line
// of the source it failed names it too. ENOENT is a directory on the path missing (76).
[[nodiscard]] RunError DirectoryError(int error, const std::string& directory);
[[nodiscard]] bool IsDirectoryError(const RunError& error);
// The errno values of a directory gone or refusing what is made in it.
[[nodiscard]] bool RefusedByDirectory(int error);

// The process's umask: as the kernel tells it at each call, without changing it, where it does
// (Linux); else read once, first asked before any thread starts, so that no other thread ever
// creates a file while the umask is changed to read it.
[[nodiscard]] mode_t CreationMask();

// Raises what creating a target of this name would raise, without creating anything.
void CheckTarget(Os& os, const SourceFile& source, const std::string& typed_name,
                 TargetPolicy policy);

}  // namespace romcarve
