// The spool gives back every entry as it was appended, in order, whether it was written out to
// its file or still held, and when one spool is appended to another.
#include "run/entry_spool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/os.h"
#include "print/json_fields.h"
#include "run/deep_search.h"

namespace romcarve {
namespace {

// Builds the same entry for the same k, so the test can make its expected text by calling it again
// instead of keeping the entries. The different divisors switch optional parts on and off in many
// combinations, and the path length varies, so records differ in size.
SourceEntry Sample(int k) {
  SourceEntry entry;
  entry.path =
      "fw.zip/" + std::string(static_cast<std::size_t>(100 + k % 50), 'p') + std::to_string(k);
  entry.shown = entry.path;
  entry.images = "out/" + std::to_string(k);
  entry.level = 1 + k % 3;
  entry.size = k * 1000LL;
  if (k % 7 == 0) entry.skipped = "a link, not followed";
  entry.unsearched = k % 14 == 0;
  // The line break shows that a record's end is not taken from its text.
  if (k % 11 == 0) entry.damaged = "bad \n data";
  entry.interrupted = k % 13 == 0;
  entry.outcome.end = static_cast<RunEnd>(k % 4);
  entry.outcome.signature_hits = k;
  entry.outcome.pieces_saved = k % 10;
  if (k % 3 == 0) entry.outcome.chain = ChainReport{k, k * 2LL, k % 2 == 0};
  entry.outcome.names_ran_out_at = k % 5 == 0 ? "FIRMWARE.BI9" : "";
  // Covers a failure with and without an error inside: k = 4 has only the diagnostic, k = 8 also
  // an error, and k = 16 is shared as well.
  if (k % 4 == 0) {
    entry.failure = Failure{};
    if (k % 8 == 0) entry.failure->error = RunError(ErrorNumber::kDiskFull, "tmp", "full");
    entry.failure->diagnostic = "d" + std::to_string(k);
    entry.failure->shared = k % 16 == 0;
  }
  // Gives 0, 1 or 2 rows, so lists that are empty and lists of different lengths follow one
  // another.
  for (int r = 0; r < k % 3; ++r) {
    CommittedImage row;
    row.info.kind = static_cast<ImageKind>(r);
    row.info.form_or_row = r + 1;
    row.info.start = k + r;
    row.info.name = {"shown" + std::to_string(r), "typed" + std::to_string(r)};
    row.size = 16384LL * (r + 1);
    row.sha256 = std::string(64, static_cast<char>('a' + r));
    if (row.info.kind == ImageKind::kBenqChain) row.chain = ChainReport{k, k * 3LL, k % 2 == 1};
    entry.rows.push_back(row);
  }
  // These values are positional and several neighbours are bools, so two swapped by mistake would
  // still compile.
  if (k % 6 == 0)
    entry.archive = ArchiveNote{"tar.xz",   k,          k % 12 == 0 ? "stopped" : "",
                                k % 5 == 0, k % 4 == 0, k % 7 == 0,
                                k / 6,      k % 18 == 0};
  return entry;
}

// Every field, as text.
std::string Facts(const SourceEntry& e) {
  std::string facts = EntryJson(e).dump() + "|" + e.path + "|" + e.images + "|" +
                      std::to_string(e.level) + "|" + std::to_string(e.size) + "|" +
                      std::to_string(static_cast<int>(e.outcome.end)) + "|" +
                      std::to_string(e.outcome.pieces_saved) + "|" + e.outcome.names_ran_out_at;
  // Optional parts add text only when present, so one that is lost, or appears from nowhere,
  // changes the string.
  if (e.outcome.chain) {
    facts += "|chain " + std::to_string(e.outcome.chain->groups) + " " +
             std::to_string(e.outcome.chain->size) + " " +
             std::to_string(static_cast<int>(e.outcome.chain->credible));
  }
  if (e.failure) {
    facts += "|failure " + e.failure->diagnostic + " " + std::to_string(e.failure->shared);
    if (e.failure->error) facts += " " + e.failure->error->subject();
  }
  for (const CommittedImage& row : e.rows) {
    facts += "|row " + std::to_string(static_cast<int>(row.info.kind)) + " " +
             std::to_string(row.info.form_or_row) + " " + row.info.name.shown;
  }
  if (e.archive) facts += "|archive " + std::to_string(e.archive->not_opened);
  return facts;
}

std::vector<std::string> ReadBack(const EntrySpool& spool) {
  std::vector<std::string> facts;
  // One object serves all reads on purpose: anything Read failed to reset, such as the archive of
  // the entry before, would show up in the next facts.
  SourceEntry entry;
  for (std::int64_t at = 0; at < spool.end();) {
    // Read returns the position where the next entry starts, and the loop is done when that
    // reaches end(). An empty spool gives an empty list.
    at = spool.Read(at, entry);
    facts.push_back(Facts(entry));
  }
  return facts;
}

TEST(EntrySpool, GivesBackEveryEntryInOrderFromItsFileAndFromMemory) {
  PosixOs os;
  EntrySpool many(os);  // past the MiB it holds, so mostly in its file
  EntrySpool few(os);   // all in memory
  std::vector<std::string> expected;
  few.Append(Sample(1));
  few.Append(Sample(2));
  expected.push_back(Facts(Sample(1)));
  expected.push_back(Facts(Sample(2)));
  for (int k = 0; k < 10000; ++k) {
    many.Append(Sample(k));
    expected.push_back(Facts(Sample(k)));
  }
  // Makes sure the spool has grown past 3 MiB, well over what it holds in memory; otherwise the
  // file would go untested.
  ASSERT_GT(many.end(), std::int64_t{3} << 20);
  // Appends a spool that is mostly in its file to one still in memory. The single entry after it
  // shows that positions stay right for later appends.
  few.Append(many);
  few.Append(Sample(3));
  expected.push_back(Facts(Sample(3)));
  EXPECT_FALSE(few.failure().has_value());
  EXPECT_EQ(ReadBack(few), expected);
  // Dropping the first two and the last leaves the 10000 entries of `many`, which must still be
  // readable after being appended elsewhere.
  expected.erase(expected.begin(), expected.begin() + 2);
  expected.pop_back();
  EXPECT_EQ(ReadBack(many), expected);
}

}  // namespace
}  // namespace romcarve
