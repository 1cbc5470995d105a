// The real host with one failure injected: the N-th call, of all calls or of one operation, fails
// with a chosen errno. Every call is recorded, so that a fault-free run tells which calls a
// sweep has to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/forwarding_os.h"

namespace romcarve::test {

enum class OsCall {
  kOpen,
  kClose,
  kFstat,
  kStat,
  kLstat,
  kPread,
  kPwrite,
  kFsync,
  kFchmod,
  kFchown,
  kMakeTemporary,
  kRename,
  kUnlink,
  kMakeDirectory,
  kAccess,
  kReadLink,
  kListDirectory,
  kMapRead,
  kUnmap,
  kOpenDirectory,
  kOpenDirectoryBeneath,
  kCloseDirectory,
  kOpenAt,
  kStatAt,
  kAccessAt,
  kMakeDirectoryAt,
  kRenameAt,
  kUnlinkAt,
  kSyncDirectory,
};

[[nodiscard]] std::string_view NameOf(OsCall call);

struct Fault {
  std::optional<OsCall> only;  // count calls of this operation only; all calls when empty
  int nth = 0;                 // 1-based; 0 fails nothing
  int error = 0;
  bool maps = true;  // false: a file system that maps nothing, whose files are only read
};

struct CallRecord {
  OsCall call;
  // The call works on a descriptor open for writing (a target), not on the read-only source.
  bool on_writable = false;
  bool operator==(const CallRecord&) const = default;
};

class FaultyOs final : public ForwardingOs {
 public:
  FaultyOs() = default;
  explicit FaultyOs(Fault fault) : fault_(fault) {}

  [[nodiscard]] const std::vector<CallRecord>& calls() const noexcept { return calls_; }
  [[nodiscard]] bool fired() const noexcept { return fired_; }
  // Descriptors and directories opened through this object and not yet closed.
  [[nodiscard]] std::size_t open_descriptors() const noexcept {
    return writable_.size() + directories_.size();
  }

  int Open(const std::string& path, int flags, mode_t mode) override;
  int Close(int fd) override;
  int Fstat(int fd, struct stat& info) override;
  int Stat(const std::string& path, struct stat& info) override;
  int Lstat(const std::string& path, struct stat& info) override;
  std::int64_t Pread(int fd, void* data, std::size_t size, std::int64_t offset) override;
  std::int64_t Pwrite(int fd, const void* data, std::size_t size, std::int64_t offset) override;
  int Fsync(int fd) override;
  int Fchmod(int fd, mode_t mode) override;
  int Fchown(int fd, uid_t owner, gid_t group) override;
  int MakeTemporary(std::string& path_template) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int MakeDirectory(const std::string& path, mode_t mode) override;
  int Access(const std::string& path, int mode) override;
  std::optional<std::string> ReadLink(const std::string& path) override;
  std::optional<std::vector<std::string>> ListDirectory(const std::string& path) override;
  const void* MapRead(int fd, std::int64_t offset, std::size_t size) override;
  int Unmap(const void* address, std::size_t size) override;
  int OpenDirectory(const std::string& path) override;
  int OpenDirectoryBeneath(int directory, const std::string& relative) override;
  int CloseDirectory(int directory) override;
  int OpenAt(int directory, const std::string& name, int flags, mode_t mode) override;
  int StatAt(int directory, const std::string& name, struct stat& info) override;
  int AccessAt(int directory, const std::string& name, int mode) override;
  int MakeDirectoryAt(int directory, const std::string& name, mode_t mode) override;
  int RenameAt(int directory, const std::string& from, const std::string& to) override;
  int UnlinkAt(int directory, const std::string& name) override;
  int SyncDirectory(int directory) override;

 private:
  // Records the call; true when it is the one to fail, with errno set.
  bool Fails(OsCall call, bool on_writable = false);
  bool Writable(int fd) const;
  void Opened(int fd, bool writable);

  Fault fault_;
  std::vector<CallRecord> calls_;
  std::map<OsCall, int> counts_;
  std::map<int, bool> writable_;  // open descriptors
  std::set<int> directories_;     // open directories
  bool fired_ = false;
};

}  // namespace romcarve::test
