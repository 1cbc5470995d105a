#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "files/os.h"
#include "files/source_file.h"

namespace romcarve {

// Which existing files a target may replace.
enum class TargetPolicy {
  kKeepPrograms,  // any but an executable: an updater is never overwritten by its image
  kReplaceAny,    // --force
  kKeepAll,       // --no-clobber
};

// An image being written. It is built in a temporary file beside the target and renamed over the
// target name only by Commit(), so a failed run never leaves half an image under that name and
// keeps any older file of that name as it was. A target that exists and is no regular file (a
// device, a FIFO) is written in place.
class TargetFile {
 public:
  // Refuses the source file under any name (55), and an existing file the user may not write or
  // the policy keeps (75), and a name that fails CheckName for its origin.
  TargetFile(Os& os, const SourceFile& source, std::string typed_name, TargetPolicy policy,
             NameOrigin origin = NameOrigin::kTyped);
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  // Without Commit(), removes the temporary file.
  ~TargetFile();

  void WriteNext(std::span<const std::uint8_t> buffer);
  // Puts the complete image under the target name.
  void Commit();

 private:
  void Discard() noexcept;

  Os& os_;
  std::string typed_name_;
  std::string final_path_;
  std::string temporary_path_;  // empty when written in place
  int fd_ = -1;
  int interrupt_slot_ = -1;
  std::int64_t position_count_ = 0;
  bool committed_ = false;
};

// Raises what creating a target of this name would raise, without creating anything.
void CheckTarget(Os& os, const SourceFile& source, const std::string& typed_name,
                 TargetPolicy policy);

}  // namespace romcarve
