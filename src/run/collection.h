#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "files/os.h"
#include "report/entry.h"

namespace romcarve {

// How a walk of a collection looks: within the batch's limits, and inside archives or not.
struct CollectionOptions {
  std::int64_t max_member = 0;  // the batch's --max-member
  bool archives = true;         // false: each file searched as the single run searches it
};

// The bytes of the images of one entry, while it is handed over.
class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  // The whole of image `index` (counted from 0) of the entry.
  [[nodiscard]] virtual std::vector<std::uint8_t> Read(std::size_t index) const = 0;
};

// What a walk of a collection hands over, in the batch's walk order.
class CollectionVisitor {
 public:
  CollectionVisitor() = default;
  CollectionVisitor(const CollectionVisitor&) = delete;
  CollectionVisitor& operator=(const CollectionVisitor&) = delete;
  virtual ~CollectionVisitor() = default;
  // A file or member searched, skipped or damaged, as the batch's entry for it; `images` reads
  // its images' bytes, a member's too, until this call returns. `entry.images` is the directory
  // its images get under OUTDIR.
  virtual void Source(const SourceEntry& entry, const ImageBytes& images) = 0;
  // Asked between sources and members: true ends the walk there.
  [[nodiscard]] virtual bool Cancelled() { return false; }
};

// Walks `paths` as the batch walks them (the same sources, order, places and skips) and
// searches each as the batch does, writing nothing; hands every entry to `visitor`. Ends after
// an entry whose failure would stop a batch (the temporary directory's), as the batch ends.
void WalkCollection(Os& os, std::span<const std::string> paths, const CollectionOptions& options,
                    CollectionVisitor& visitor);

}  // namespace romcarve
