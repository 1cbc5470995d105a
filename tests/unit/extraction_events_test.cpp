// An extraction tells its facts in the order they happen, beside what its image sink sees: the
// target takes an image before it is told as decided, and its bytes are in before it is told as
// committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/os.h"
#include "report/events.h"
#include "run/run.h"
#include "samples/sample_builder.h"
#include "support/expected.h"
#include "support/harness.h"

namespace romcarve {
namespace {

using samples::Bytes;

// The switch has no default, so a compiler can warn when a kind is added without a word here. The
// return behind it covers a value that is none of the enumerators. The expected lines below hold
// these words literally.
std::string KindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::kGeneric:
      return "generic";
    case ImageKind::kSpecific:
      return "specific";
    case ImageKind::kBenqChain:
      return "chain";
  }
  return {};
}

// Form 1 starting at 168929 under the name FW.BIN gives "generic 1 at 168929 FW.BIN". Decided and
// committed lines share this text, so a fact that changed between the two events would show.
std::string Describe(const ImageInfo& info) {
  return KindName(info.kind) + " " + std::to_string(info.form_or_row) + " at " +
         std::to_string(info.start) + " " + info.name.shown;
}

// The events and the sink's calls, as one log.
class Log final : public EventSink, public ImageSink {
 public:
  void SourceBegun(const std::string& shown) override { Add("begun " + shown); }
  void GenericImageFound(std::int64_t size) override { Add("found " + std::to_string(size)); }
  void SpecificSearchBegun(const std::string& shown) override { Add("specific " + shown); }
  void ImageDecided(const ImageInfo& info) override { Add("decided " + Describe(info)); }
  void ImageCommitted(const CommittedImage& image) override {
    std::string line = "committed " + Describe(image.info) + " " + std::to_string(image.size);
    // Only a chain has its group count and credibility written out, as in "committed chain 0 at
    // 40031 FW.BIN 32768 groups 2 credible".
    if (image.info.kind == ImageKind::kBenqChain) {
      line += " groups " + std::to_string(image.chain.groups) +
              (image.chain.credible ? " credible" : " not credible");
    }
    Add(line);
  }
  void ImageRefused(ImageKind kind) override { Add("refused " + KindName(kind)); }
  void SearchEnded(const Outcome& outcome) override {
    // The end is logged as the enumerator's number. A run that saved two pieces and one that found
    // nothing both end in 1 below; the piece count tells them apart.
    Add("ended " + std::to_string(static_cast<int>(outcome.end)) + " pieces " +
        std::to_string(outcome.pieces_saved) + " hits " + std::to_string(outcome.signature_hits));
  }
  void SignatureSeen(int form, std::int64_t position) override {
    Add("signature " + std::to_string(form) + " at " + std::to_string(position));
  }
  void StartPatternSeen(int row, std::int64_t position) override {
    Add("pattern " + std::to_string(row) + " at " + std::to_string(position));
  }

  // Logged before the output is handed over, so the "create" line stands where the extraction
  // asked for the image. The output keeps a reference to this log, which must therefore outlive
  // it.
  std::unique_ptr<ImageOutput> Create(const SourceFile&, const ImageInfo& info) override {
    Add("create " + info.name.shown);
    return std::make_unique<Output>(*this);
  }

  std::vector<std::string> lines;

 private:
  class Output final : public ImageOutput {
   public:
    explicit Output(Log& log) : log_(log) {}
    // Writes are only added up, not logged, so the expected lines do not depend on how the image
    // is cut into buffers. The total appears once, in the "commit" line; an output dropped without
    // Commit leaves its "create" line alone.
    void WriteNext(std::span<const std::uint8_t> buffer) override {
      bytes_ += static_cast<std::int64_t>(buffer.size());
    }
    void Commit() override { log_.Add("commit " + std::to_string(bytes_)); }

   private:
    Log& log_;
    std::int64_t bytes_ = 0;
  };

  // Both interfaces and the outputs add to this one vector, which is what makes the order between
  // events and sink calls comparable.
  void Add(std::string line) { lines.push_back(std::move(line)); }
};

struct EventCase {
  std::string name;
  // A function rather than the bytes themselves, so a source is built only when its case runs.
  std::function<Bytes()> source;
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by it instead of
// dumping the struct's bytes.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class ExtractionEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(ExtractionEvents, ComeInTheOrderTheRunWrites) {
  const EventCase& c = GetParam();
  test::TempDir dir;
  PosixOs os;
  // Declared after the directory and the host, so the source is destroyed before either of them.
  SourceFile source(os, dir.Write("s.exe", c.source()).string());
  Log log;
  (void)Extract(source, "S.EXE", {"FW.BIN", "fw.bin"}, log, log);
  // The whole log is compared, so a missing, extra or swapped line fails the case.
  EXPECT_EQ(log.lines, c.expected);
}

// Positions count from 1. In the first case the image covers 168929 to 300000, as 168929 + 131072
// = 300001, and its eight-letter text at 299993 makes up its last bytes; the third form's text
// starts at 300001, right behind the image. In TwoPieces the second start is 30001 + 131072 +
// 25000 = 186073, so 25000 bytes lie between the pieces. Three chain groups of 32768 bytes make
// 98304.
INSTANTIATE_TEST_SUITE_P(
    Samples, ExtractionEvents,
    ::testing::Values(
        EventCase{"GenericImage",
                  [] { return test::WithImage(500000, 300000, 131072, 1); },
                  {"begun S.EXE", "signature 1 at 299993", "found 131072", "create FW.BIN",
                   "decided generic 1 at 168929 FW.BIN", "commit 131072",
                   "committed generic 1 at 168929 FW.BIN 131072", "ended 0 pieces 0 hits 1"}},
        // The image ends in front of this form's text.
        EventCase{"GenericImageOfTheThirdForm",
                  [] { return test::WithImage(500000, 300000, 131072, 3); },
                  {"begun S.EXE", "signature 3 at 300001", "found 131072", "create FW.BIN",
                   "decided generic 3 at 168929 FW.BIN", "commit 131072",
                   "committed generic 3 at 168929 FW.BIN 131072", "ended 0 pieces 0 hits 1"}},
        EventCase{"TwoPieces",
                  [] { return test::Pieces(2); },
                  {"begun S.EXE", "pattern 1 at 30001", "pattern 2 at 186073", "specific S.EXE",
                   "create FW.BIN", "decided specific 1 at 30001 FW.BIN", "commit 131072",
                   "committed specific 1 at 30001 FW.BIN 131072", "create FW.BI1",
                   "decided specific 2 at 186073 FW.BI1", "commit 131072",
                   "committed specific 2 at 186073 FW.BI1 131072", "ended 1 pieces 2 hits 0"}},
        EventCase{
            "ChainOfThreeGroups",
            [] { return test::Chain(3); },
            {"begun S.EXE", "specific S.EXE", "create FW.BIN", "decided chain 0 at 40031 FW.BIN",
             "commit 98304", "committed chain 0 at 40031 FW.BIN 98304 groups 3 not credible",
             "ended 3 pieces 0 hits 0"}},
        EventCase{
            "ChainCutByAStopBlock",
            [] {
              Bytes stopped = samples::Filler(32768, 5);
              // The mark opens the second group's block. That group still counts, giving "groups
              // 2", but none of its block is written: the image stays at the first group's 32768
              // bytes.
              std::copy_n("*one", 4, stopped.begin());
              return samples::Concat(
                  {samples::Filler(40000, 2), samples::BenqGroup(false, samples::Filler(32768, 4)),
                   samples::BenqGroup(false, stopped), samples::Filler(20000, 3)});
            },
            {"begun S.EXE", "specific S.EXE", "create FW.BIN", "decided chain 0 at 40031 FW.BIN",
             "commit 32768", "committed chain 0 at 40031 FW.BIN 32768 groups 2 credible",
             "ended 3 pieces 0 hits 0"}},
        EventCase{"Nothing",
                  [] { return samples::Filler(70000); },
                  {"begun S.EXE", "specific S.EXE", "ended 1 pieces 0 hits 0"}},
        // A text followed by 0x02 is not taken; one without bank headers in front is, and
        // counts, though no image ends at it.
        EventCase{
            "SignaturesWithoutImage",
            [] {
              Bytes source = samples::Filler(100000);
              samples::Put(source, 50000, "PORATION\x02");
              // Put takes an offset from 0 while events count from 1, so this text is expected at
              // 90001. The one at offset 50000 must leave no line.
              samples::Put(source, 90000, "LITEONIT");
              return source;
            },
            {"begun S.EXE", "signature 1 at 90001", "specific S.EXE", "ended 1 pieces 0 hits 1"}}));

}  // namespace
}  // namespace romcarve
