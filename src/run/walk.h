#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/os.h"

namespace romcarve {

// One file the walk found, or why something it met is no source.
struct WalkedSource {
  std::string path;    // as it is opened and shown
  std::string images;  // the directory its images go to, under OUTDIR
  std::int64_t size = 0;
  std::string skipped;  // why it is no source; empty for a source
  std::optional<FileIdentity> identity;
};

// Every source under the PATHs, in the order of the walk: the PATHs as given, the entries of a
// directory in byte order of their names, depth first. Each source's images go into a directory
// of their own, made of its PATH as given (its "/", "." and ".." parts left out) and its path
// below it, so that the place of a source depends on nothing else on the command line.
class Walk {
 public:
  // `images_root` is OUTDIR, or empty for names relative to it; `outdir` is never walked.
  Walk(Os& os, std::string images_root, std::optional<FileIdentity> outdir)
      : os_(os), root_(std::move(images_root)), outdir_(outdir) {}

  void Add(const std::string& path);

  // The sources, once every PATH is added: one file reached by two PATHs under one name comes
  // once, in the place that sorts first; distinct files meeting on one place get "~2", "~3"... in
  // byte order of their paths, whatever the order of the PATHs.
  [[nodiscard]] std::vector<WalkedSource> Sources();

  // True when some PATH lost a "/" or ".." part on its way under OUTDIR.
  [[nodiscard]] bool dropped_parts() const noexcept { return dropped_; }
  // The PATHs that name no file.
  [[nodiscard]] std::size_t paths_missing() const noexcept { return paths_missing_; }

  // Why the walk found no regular file to search, for `paths` PATHs; empty when it found one.
  [[nodiscard]] std::string NoSource(std::size_t paths) const;

 private:
  struct Frame {
    std::string path;
    std::string images;
    std::vector<std::string> names;
    std::size_t next = 0;
  };

  [[nodiscard]] bool IsOutdir(const std::string& path) const;
  [[nodiscard]] bool InsideOutdir(const std::string& path, bool directory) const;
  void Directory(const std::string& path, const std::string& images);
  Frame Opened(const std::string& path, const std::string& images);
  void Entry(const std::string& path, const std::string& images, bool walked_link);

  Os& os_;
  std::string root_;
  std::optional<FileIdentity> outdir_;
  std::vector<WalkedSource> sources_;
  bool dropped_ = false;
  std::size_t regular_files_ = 0;
  std::size_t paths_inside_ = 0;   // OUTDIR or below it
  std::size_t paths_missing_ = 0;  // no such file
};

}  // namespace romcarve
