#include "scan/scan_window.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "scan/literal_set.h"
#include "scan/read_ahead.h"

namespace romcarve {

namespace {

constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
// Patterns that run across the ring's seam, or up to the last byte read, are matched in a copy
// of this many starts.
constexpr std::int64_t kSeam = 64;

// The windows of one pass that have been swept into but not yet decided on, in a ring of records
// of the first occurrence of each pattern as a source offset.
class PassState {
 public:
  PassState(WindowPass& pass, std::int64_t records)
      : pass_(pass),
        layout_(pass.layout()),
        patterns_(pass.patterns().size()),
        records_(std::bit_ceil(static_cast<std::size_t>(records))),
        first_(records_ * std::max<std::size_t>(patterns_, 1), kNone) {
    done_ = layout_.count <= 0;
    const auto& probes = pass.probes();
    if (probes.size() > patterns_ ||
        std::any_of(probes.begin(), probes.end(), [](const auto& p) { return p.size() > 32; })) {
      throw std::invalid_argument("bad word probes");
    }
    probing_of_.assign(patterns_, kNotProbed);
    for (std::size_t j = 0; j < probes.size(); ++j) {
      if (probes[j].empty()) continue;
      probing_of_[j] = probing_.size();
      probing_.push_back({j, probes[j], std::vector<Probed>(records_), 0, 0, {}});
    }
  }

  // Offsets of a window's first byte and of the byte behind it.
  [[nodiscard]] std::int64_t Base(std::int64_t index) const {
    return layout_.first - 1 + (index - 1) * layout_.step;
  }
  [[nodiscard]] std::int64_t End(std::int64_t index) const { return Base(index) + layout_.size; }
  [[nodiscard]] std::int64_t LastEnd() const { return layout_.count > 0 ? End(layout_.count) : 0; }

  // An occurrence of a pattern at offset `start`, for every window it lies wholly inside.
  // Returns the offset from which the pattern's occurrences matter again: one that begins
  // before it lies only in windows that hold this one, which comes first there.
  std::int64_t Record(std::int64_t start, std::size_t pattern, std::int64_t length) {
    if (done_) return kNone;
    if (start < layout_.first - 1) return layout_.first - 1;
    // The last window that begins at or before `start`. Occurrences come nearly in order, so
    // this moves a window or two at most, and no division is needed.
    while (cursor_ < layout_.count && cursor_base_ + layout_.step <= start) {
      ++cursor_;
      cursor_base_ += layout_.step;
    }
    while (cursor_ > 1 && cursor_base_ > start) {
      --cursor_;
      cursor_base_ -= layout_.step;
    }
    bool became_first = false;
    std::int64_t end = cursor_base_ + layout_.size;
    for (std::int64_t i = cursor_; i >= next_ && i >= 1; --i, end -= layout_.step) {
      if (start + length > end) break;  // and for every earlier window too
      std::int64_t& first = Slot(i)[pattern];
      became_first = became_first || start < first;
      first = std::min(first, start);
    }
    if (became_first && probing_of_[pattern] != kNotProbed) AddProbed(pattern, start);
    return cursor_base_ + layout_.step;
  }

  // Compares the probe words that lie in `bytes`, the source's bytes from offset `origin` on.
  void Probe(std::int64_t origin, std::span<const std::uint8_t> bytes) {
    const std::int64_t end = origin + static_cast<std::int64_t>(bytes.size());
    for (Probing& probing : probing_) {
      for (std::size_t k = 0; k < probing.probes.size(); ++k) {
        const WordProbe& probe = probing.probes[k];
        std::int64_t& cursor = probing.cursors[k];
        for (cursor = std::max(cursor, probing.begin); cursor < probing.end; ++cursor) {
          Probed& occurrence = probing.At(cursor);
          const std::int64_t at = occurrence.start + probe.distance;
          if (at + 4 > end) break;    // and so for every later occurrence
          if (at < origin) continue;  // passed by, or across an edge: never known
          std::uint32_t word = 0;
          std::memcpy(&word, bytes.data() + (at - origin), sizeof word);
          occurrence.known |= 1u << k;
          if (word == probe.word) occurrence.matched |= 1u << k;
        }
      }
    }
  }
  [[nodiscard]] bool probing() const noexcept { return !probing_.empty(); }

  // After a touch that met lost bytes, which read as zeros: what was compared then is not
  // known, and the decisions read for themselves, as the file's change says.
  void ForgetProbes() {
    for (Probing& probing : probing_) {
      for (std::int64_t n = probing.begin; n < probing.end; ++n) probing.At(n).known = 0;
    }
  }

  [[nodiscard]] bool done() const noexcept { return done_; }
  [[nodiscard]] std::int64_t next() const noexcept { return next_; }
  [[nodiscard]] std::int64_t look_ahead() const noexcept { return pass_.look_ahead(); }

  // Decides on the next window from what the sweep recorded; false when that stops every pass.
  bool DecideNext() {
    const std::int64_t* slot = Slot(next_);
    found_.assign(patterns_, 0);
    probed_.assign(patterns_, {});
    for (std::size_t j = 0; j < patterns_; ++j) {
      if (slot[j] != kNone) found_[j] = slot[j] - Base(next_) + 1;
    }
    for (Probing& probing : probing_) {
      const std::int64_t start = slot[probing.pattern];
      // Those before this window are gone: its first is the oldest held, unless it went
      // unprobed.
      std::int64_t low = probing.begin;
      std::int64_t high = probing.end;
      if (low < high && probing.At(low).start != start) {
        while (low < high) {
          const std::int64_t middle = low + (high - low) / 2;
          if (probing.At(middle).start < start) {
            low = middle + 1;
          } else {
            high = middle;
          }
        }
      }
      if (low < probing.end && probing.At(low).start == start) {
        probed_[probing.pattern] = {probing.At(low).known, probing.At(low).matched};
      }
    }
    return Decide(nullptr);
  }

  // For a window that needs bytes whose read failed.
  bool DecideNextFailed(const std::exception_ptr& failure) {
    found_.assign(patterns_, 0);
    probed_.assign(patterns_, {});
    return Decide(failure);
  }

  // From a read of the window itself, as the plain search makes it: for windows behind the end
  // of a file that has become shorter since it was opened.
  bool DecideNextByReading(SourceFile& source) {
    window_.resize(static_cast<std::size_t>(layout_.size));
    found_.assign(patterns_, 0);
    probed_.assign(patterns_, {});
    std::exception_ptr failure;
    try {
      source.ReadAt(Base(next_) + 1, window_);
      for (std::size_t j = 0; j < patterns_; ++j) {
        found_[j] = FindFirst(window_, pass_.patterns()[j]);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    return Decide(failure);
  }

 private:
  bool Decide(const std::exception_ptr& failure) {
    const PassStep step = pass_.Decide({next_, Base(next_), found_, failure, probed_});
    ++next_;
    done_ = step != PassStep::kGoOn || next_ > layout_.count;
    // Occurrences before the next window are no window's first any more.
    for (Probing& probing : probing_) {
      while (probing.begin < probing.end && probing.At(probing.begin).start < Base(next_)) {
        ++probing.begin;
      }
    }
    return step != PassStep::kStopAll;
  }

  // An occurrence that is some window's first, in order of start. One out of order, or one more
  // than a window's first of every window in reach, goes unprobed: the decision reads for it.
  void AddProbed(std::size_t pattern, std::int64_t start) {
    Probing& probing = probing_[probing_of_[pattern]];
    const std::int64_t held = probing.end - probing.begin;
    if ((held == 0 || probing.At(probing.end - 1).start < start) &&
        held < static_cast<std::int64_t>(records_)) {
      probing.At(probing.end++) = {start, 0, 0};
    }
  }

  std::int64_t* Slot(std::int64_t index) {
    opened_ = std::max(opened_, next_ - 1);
    while (opened_ < index) {
      ++opened_;
      if (opened_ - next_ >= static_cast<std::int64_t>(records_)) {
        throw std::logic_error("window records overrun");
      }
      std::int64_t* slot =
          &first_[(static_cast<std::size_t>(opened_) & (records_ - 1)) * patterns_];
      std::fill(slot, slot + patterns_, kNone);
    }
    return &first_[(static_cast<std::size_t>(index) & (records_ - 1)) * patterns_];
  }

  WindowPass& pass_;
  WindowLayout layout_;
  std::size_t patterns_;
  std::size_t records_;  // a power of two
  std::vector<std::int64_t> first_;
  std::vector<std::int64_t> found_;
  std::vector<std::uint8_t> window_;
  struct Probed {
    std::int64_t start = 0;
    std::uint32_t known = 0;
    std::uint32_t matched = 0;
  };
  struct Probing {
    std::size_t pattern = 0;
    std::vector<WordProbe> probes;
    // Occurrences numbered from the first ever; those from begin to end - 1 are held, in a
    // ring of `records_` entries.
    std::vector<Probed> ring;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    Probed& At(std::int64_t number) {
      return ring[static_cast<std::size_t>(number) & (ring.size() - 1)];
    }
    // For each probe, the first occurrence (counted from the first ever) it is still due at.
    std::array<std::int64_t, 32> cursors;
  };
  std::vector<Probing> probing_;
  static constexpr std::size_t kNotProbed = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> probing_of_;  // by pattern: its index in probing_, or kNotProbed
  std::vector<ProbeFinds> probed_;
  std::int64_t next_ = 1;
  std::int64_t opened_ = 0;
  std::int64_t cursor_ = 0;
  std::int64_t cursor_base_ = Base(0);  // Base(cursor_)
  bool done_ = false;
};

struct Route {
  std::size_t pass = 0;
  std::size_t pattern = 0;
  std::int64_t length = 0;
};

// Hands each occurrence the sweep finds to the windows of every pass that looks for it, and
// tells the sweep to skip those that would be no window's first.
class Router final : public LiteralHits {
 public:
  Router(std::vector<PassState>& states, std::vector<std::vector<Route>> routes)
      : states_(states),
        routes_(std::move(routes)),
        floors_(routes_.size(), 0),
        scan_floors_(routes_.size(), 0) {}

  // Before a scan of the bytes from source offset `origin` on.
  void Begin(std::int64_t origin) {
    origin_ = origin;
    for (std::size_t i = 0; i < floors_.size(); ++i) scan_floors_[i] = ScanFloor(floors_[i]);
  }

  void Hit(std::size_t literal, std::size_t offset) override { Take(literal, offset); }

  void Hits(std::span<const LiteralHit> found) override {
    for (const LiteralHit& hit : found) Take(hit.literal, hit.offset);
  }

  [[nodiscard]] std::span<const std::size_t> Floors() const override { return scan_floors_; }

  std::int64_t known_end_ = 0;  // bytes from this offset on are not known yet

 private:
  void Take(std::size_t literal, std::size_t offset) {
    const std::int64_t start = origin_ + static_cast<std::int64_t>(offset);
    // Behind a floor raised since the scan read it.
    if (start < floors_[literal]) return;
    std::int64_t floor = kNone;
    for (const Route& route : routes_[literal]) {
      // Matched against the 0x00 put in for bytes not read yet: found again once they are in.
      if (start + route.length > known_end_) return;
      floor = std::min(floor, states_[route.pass].Record(start, route.pattern, route.length));
    }
    floors_[literal] = floor;
    scan_floors_[literal] = ScanFloor(floor);
  }

  [[nodiscard]] std::size_t ScanFloor(std::int64_t floor) const {
    if (floor == kNone) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(std::max<std::int64_t>(floor - origin_, 0));
  }

  std::vector<PassState>& states_;
  std::vector<std::vector<Route>> routes_;
  std::int64_t origin_ = 0;  // the source offset of the swept bytes' first
  // By literal, as source offsets and as offsets in the bytes being scanned.
  std::vector<std::int64_t> floors_;
  std::vector<std::size_t> scan_floors_;
};

class Sweep {
 public:
  Sweep(SourceFile& source, std::span<WindowPass* const> passes) : source_(source) {
    std::vector<std::string_view> literals;
    std::vector<std::vector<Route>> routes;
    std::int64_t keep = 0;
    for (std::size_t p = 0; p < passes.size(); ++p) {
      const WindowPass& pass = *passes[p];
      const WindowLayout& layout = pass.layout();
      if (layout.step < 1 || layout.size < 1 || layout.first < 1 || pass.look_ahead() < 0) {
        throw std::invalid_argument("bad window layout");
      }
      for (std::size_t j = 0; j < pass.patterns().size(); ++j) {
        const std::string_view pattern = pass.patterns()[j];
        auto at = std::find(literals.begin(), literals.end(), pattern);
        if (at == literals.end()) {
          literals.push_back(pattern);
          routes.emplace_back();
          at = literals.end() - 1;
        }
        routes[static_cast<std::size_t>(at - literals.begin())].push_back(
            {p, j, static_cast<std::int64_t>(pattern.size())});
      }
      keep = std::max(keep, layout.size + pass.look_ahead());
      // Undecided windows reach from the next one to the end of what was just taken.
      const std::int64_t reach =
          layout.size + pass.look_ahead() + static_cast<std::int64_t>(ReadAhead::kLargestStep);
      states_.emplace_back(*passes[p], reach / layout.step + 4);
      last_end_ = std::max(last_end_, states_.back().LastEnd());
    }
    if (!literals.empty()) {
      set_.emplace(literals);
      longest_ = static_cast<std::int64_t>(set_->MaxLength());
    }
    router_.emplace(states_, std::move(routes));
    probing_ = std::any_of(states_.begin(), states_.end(),
                           [](const PassState& state) { return state.probing(); });
    // The bytes of every undecided window and what its decision may read behind it.
    keep_ = static_cast<std::size_t>(keep + kSeam) + kLongestLiteral;
  }

  void Run() {
    if (AllDone()) return;
    ReadAhead ahead(source_, keep_);
    ahead_ = &ahead;
    for (;;) {
      const bool more = ahead.ReadNext();
      const std::int64_t end = ahead.End();
      // The whole file is in: behind its end lie the 0x00 bytes every window sees there.
      complete_ = ahead.Complete() && end >= source_.FileLength();
      over_ = complete_ || !more;
      router_->known_end_ = complete_ ? kNone : end;
      const std::int64_t target = complete_ ? last_end_ : std::min(last_end_, end);
      while (swept_ < target) {
        if (!SweepTo(std::min(target, swept_ + static_cast<std::int64_t>(ReadAhead::kBlock)))) {
          // The file lost bytes while they were mapped: the windows not swept yet fail.
          complete_ = false;
          over_ = true;
          break;
        }
        if (!DecideReady()) return;
      }
      // Nothing more is swept.
      finished_ = over_;
      if (!DecideReady() || AllDone()) return;
      if (over_) throw std::logic_error("windows left undecided");
      // Starts whose pattern may run on into the next block are swept again with it.
      swept_ = std::max<std::int64_t>(
          0, std::min(swept_, end - std::max<std::int64_t>(longest_ - 1, 0)));
    }
  }

 private:
  [[nodiscard]] bool AllDone() const {
    return std::all_of(states_.begin(), states_.end(),
                       [](const PassState& state) { return state.done(); });
  }

  // False when a pass has stopped them all.
  bool DecideReady() {
    for (PassState& state : states_) {
      while (!state.done()) {
        const std::int64_t window_end = state.End(state.next());
        bool go_on = true;
        // Once the sweep has passed what the decision may read too: those bytes are then in
        // the processor's cache, where a mapped file's bytes ahead of the sweep are not.
        const bool swept = window_end <= swept_;
        // Also at the end of the source: the probes behind the window are known once the sweep
        // has passed them, where the decision would read those words from a mapping again.
        if (swept && (finished_ || window_end + state.look_ahead() <= swept_)) {
          go_on = state.DecideNext();
        } else if (!swept && over_ && !complete_) {
          const std::exception_ptr& failure = ahead_->Failure();
          go_on = failure ? state.DecideNextFailed(failure) : state.DecideNextByReading(source_);
        } else {
          break;
        }
        if (!go_on) return false;
      }
    }
    return true;
  }

  // False when the file lost bytes while they were mapped.
  bool SweepTo(std::int64_t to) {
    if (!set_) {
      swept_ = to;
      return true;
    }
    const std::int64_t tail = longest_ - 1;
    while (swept_ < to) {
      const auto bytes = ahead_->BytesAt(swept_ + 1);
      const std::int64_t direct = static_cast<std::int64_t>(bytes.size()) - tail;
      router_->Begin(swept_);
      if (direct > 0) {
        const std::int64_t n = std::min(direct, to - swept_);
        auto scan = [&] {
          set_->Scan(bytes.data(), static_cast<std::size_t>(n), *router_);
          // The bytes just swept are in the cache still.
          if (probing_) {
            const auto swept = bytes.first(static_cast<std::size_t>(n + tail));
            for (PassState& state : states_) state.Probe(swept_, swept);
          }
        };
        if (!ahead_->Touch(bytes, scan)) {
          for (PassState& state : states_) state.ForgetProbes();
          return false;
        }
        swept_ += n;
        continue;
      }
      const std::int64_t n = std::min(to - swept_, kSeam);
      const auto need = static_cast<std::size_t>(n + tail);
      std::size_t copied = 0;
      while (copied < need) {
        const auto more = ahead_->BytesAt(swept_ + 1 + static_cast<std::int64_t>(copied));
        if (more.empty()) break;
        const std::size_t count = std::min(more.size(), need - copied);
        auto copy = [&] { std::memcpy(seam_ + copied, more.data(), count); };
        if (!ahead_->Touch(more, copy)) return false;
        copied += count;
      }
      std::fill(seam_ + copied, seam_ + need, std::uint8_t{0});
      set_->Scan(seam_, static_cast<std::size_t>(n), *router_);
      swept_ += n;
    }
    return true;
  }

  SourceFile& source_;
  ReadAhead* ahead_ = nullptr;  // while Run() reads
  std::vector<PassState> states_;
  std::optional<LiteralSet> set_;
  std::optional<Router> router_;
  std::int64_t longest_ = 0;
  std::int64_t last_end_ = 0;
  std::size_t keep_ = 0;
  std::int64_t swept_ = 0;  // every start before this offset has been swept
  bool complete_ = false;
  bool over_ = false;
  bool finished_ = false;
  bool probing_ = false;
  std::uint8_t seam_[kSeam + kLongestLiteral] = {};
};

}  // namespace

WindowPass::WindowPass(WindowLayout layout, std::vector<std::string_view> patterns,
                       std::int64_t look_ahead, std::vector<std::vector<WordProbe>> probes)
    : layout_(layout),
      patterns_(std::move(patterns)),
      look_ahead_(look_ahead),
      probes_(std::move(probes)) {}

void RunPasses(SourceFile& source, std::span<WindowPass* const> passes) {
  Sweep(source, passes).Run();
}

}  // namespace romcarve
