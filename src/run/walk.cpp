#include "run/walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <tuple>
#include <utility>

#include "files/ascii_case.h"
#include "files/error.h"
#include "files/file_type.h"
#include "files/names.h"
#include "run/member_places.h"

namespace romcarve {

namespace {

std::string Reason(int error) { return ErrorFromErrno(error, "").reason(); }

}  // namespace

void Walk::Add(const std::string& path) {
  const std::string images = PathPlace(root_, path, dropped_);
  struct stat info {};
  const bool found = os_.Stat(path, info) == 0;
  if (!found && (errno == ENOENT || errno == ENOTDIR)) ++paths_missing_;
  const bool directory = found && S_ISDIR(info.st_mode);
  if (InsideOutdir(path, directory)) {
    ++paths_inside_;
    sources_.push_back({path, images, 0, "inside the output directory", std::nullopt});
    return;
  }
  if (directory) {
    if (!IsOutdir(path)) Directory(path, images);
    return;
  }
  // A file, something else, or nothing at all: its run tells which.
  Entry(path, images, false);
}

std::vector<WalkedSource> Walk::Sources() {
  // A file once where two PATHs reach one directory entry: the same file, by the same name, in
  // the same directory (hard links elsewhere stay sources apart). Only files that share an
  // identity and a name have their directories compared.
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::string>, std::vector<std::size_t>> seen;
  std::vector<WalkedSource> kept;
  for (WalkedSource& source : sources_) {
    if (source.identity && source.skipped.empty()) {
      auto& named = seen[{source.identity->volume, source.identity->file, BaseName(source.path)}];
      const auto same = std::find_if(named.begin(), named.end(), [&](std::size_t k) {
        const auto here = os_.IdentifyPath(ParentDirectory(source.path));
        return here && here == os_.IdentifyPath(ParentDirectory(kept[k].path));
      });
      if (same != named.end()) {
        WalkedSource& earlier = kept[*same];
        if (source.images < earlier.images) {
          earlier.path = std::move(source.path);
          earlier.images = std::move(source.images);
        }
        continue;
      }
      named.push_back(kept.size());
    }
    kept.push_back(std::move(source));
  }
  sources_.clear();
  // Places met by more than one file, as the image directories' names meet on any host.
  std::map<std::string, std::vector<std::size_t>> places;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].skipped.empty()) places[LoweredAscii(kept[i].images)].push_back(i);
  }
  for (auto& [place, holders] : places) {
    if (holders.size() < 2) continue;
    std::sort(holders.begin(), holders.end(),
              [&](std::size_t a, std::size_t b) { return kept[a].path < kept[b].path; });
    for (std::size_t k = 1; k < holders.size(); ++k) {
      kept[holders[k]].images += "~" + std::to_string(k + 1);
    }
  }
  return kept;
}

std::string Walk::NoSource(std::size_t paths) const {
  if (regular_files_ > 0) return {};
  if (paths_inside_ == paths) return "every PATH lies inside OUTDIR, which is never searched";
  if (paths_missing_ == paths) return "no PATH exists";
  return paths_inside_ > 0 ? "no regular file under the PATHs outside OUTDIR"
                           : "no regular file under the PATHs";
}

bool Walk::IsOutdir(const std::string& path) const {
  if (!outdir_) return false;
  const auto identity = os_.IdentifyPath(path);
  return identity && *identity == *outdir_;
}

// OUTDIR itself or anything below it, by the directories above it up to the root, whatever
// name or link leads there.
bool Walk::InsideOutdir(const std::string& path, bool directory) const {
  if (!outdir_) return false;
  std::string at = directory ? path : ParentDirectory(path);
  for (;;) {
    const auto identity = os_.IdentifyPath(at);
    if (!identity) return false;
    if (*identity == *outdir_) return true;
    const std::string up = Join(at, "..");
    const auto above = os_.IdentifyPath(up);
    if (!above || *above == *identity) return false;  // the root
    at = up;
  }
}

void Walk::Directory(const std::string& path, const std::string& images) {
  std::vector<Frame> stack;
  stack.push_back(Opened(path, images));
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = frame.names[frame.next++];
    const std::string child = Join(frame.path, name);
    const std::string child_images = Join(frame.images, Creatable(name, NameHosts::kThisHost));
    struct stat link {};
    const bool known = os_.Lstat(child, link) == 0;
    if (known && S_ISDIR(link.st_mode)) {
      if (!IsOutdir(child)) stack.push_back(Opened(child, child_images));
    } else {
      Entry(child, child_images, known && S_ISLNK(link.st_mode));
    }
  }
}

Walk::Frame Walk::Opened(const std::string& path, const std::string& images) {
  Frame frame{path, images, {}, 0};
  if (auto names = os_.ListDirectory(path)) {
    for (auto& name : *names) {
      if (name != "." && name != "..") frame.names.push_back(std::move(name));
    }
  } else {
    sources_.push_back(
        {path, images, 0, "the directory cannot be read: " + Reason(errno), std::nullopt});
  }
  std::sort(frame.names.begin(), frame.names.end());
  return frame;
}

// A link to a directory met in a walk is not followed, so that no link makes a loop.
void Walk::Entry(const std::string& path, const std::string& images, bool walked_link) {
  struct stat info {};
  if (os_.Stat(path, info) != 0) {
    sources_.push_back({path, images, 0, {}, std::nullopt});
  } else if (S_ISDIR(info.st_mode)) {
    if (walked_link) {
      sources_.push_back({path, images, 0, "a link to a directory, not followed", std::nullopt});
    }
  } else if (S_ISREG(info.st_mode)) {
    ++regular_files_;
    // By the host's own identity: not every host gives one in what stat fills.
    sources_.push_back(
        {path, images, static_cast<std::int64_t>(info.st_size), {}, os_.IdentifyPath(path)});
  } else {
    sources_.push_back({path, images, 0, KindOfFile(info), std::nullopt});
  }
}

}  // namespace romcarve
