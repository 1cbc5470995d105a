#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/error.h"
#include "files/names.h"
#include "report/entry.h"
#include "report/events.h"
#include "report/tally.h"

namespace romcarve {

// The list mode's own source, once searched.
struct ListedSource {
  std::optional<FileName> name;  // none when the command line named no source
  std::int64_t size = -1;        // -1 when it could not be opened
  Outcome outcome;
  std::vector<CommittedImage> rows;
  std::optional<Failure> failure;
  int status = 0;  // a single run's
  // When it is an archive and was searched to its end: what it held, and what the batch over it
  // and its members would end with. Its members follow.
  const ArchiveNote* archive = nullptr;
  int archive_status = 0;
};

// How a batch ended, once every entry is printed.
struct BatchEnd {
  Tally tally;
  std::int64_t distinct_images = 0;
  int interrupt = 0;  // the signal that interrupted it; 0 for none
  // The error that stopped it, and the source or member it happened in.
  std::optional<RunError> fatal;
  std::string fatal_at;
  int status = 0;
};

// Turns the facts of a search into words: every line the tool prints about one is a printer's.
// A driver chooses one by the format asked for; each shows what its format holds and lets the
// other facts pass.
class Printer : public EventSink {
 public:
  // The list mode: its source, then, when it is an archive, each member and the end with the
  // batch's tally and exit status over them.
  virtual void Listed(const ListedSource&) {}
  virtual void ListedMember(const SourceEntry&) {}
  virtual void ListingEnded(const Tally&, int) {}

  // The batch: an entry in walk order, with the first file of the batch holding each of its
  // images where an earlier one does (else empty), then the end.
  virtual void BatchEntry(const SourceEntry&, const std::vector<std::string>&) {}
  virtual void BatchEnded(const BatchEnd&) {}
};

}  // namespace romcarve
