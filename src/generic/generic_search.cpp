#include "generic/generic_search.h"

#include <array>
#include <string_view>
#include <vector>

#include "report/events.h"
#include "report/signatures.h"
#include "scan/literal.h"

namespace romcarve {

namespace {

constexpr std::int64_t kSmallestImage = 65536;

struct SignatureForm {
  std::string_view text;
  std::int64_t shift;  // from the text's position to the signature position
};

// Tried in this order; only the first form present in a window is looked at.
constexpr std::array<SignatureForm, 3> kForms = {{
    {kSignatureForms[0], 0},
    {kSignatureForms[1], 0},
    {kSignatureForms[2], -8},
}};

// The second pattern leaves its fourth byte free.
constexpr std::array<std::string_view, 6> kBankHeaders = {
    AsPattern("\x02\x00\x2E\x02"), AsPattern("\x02\xEF\x97"),     AsPattern("\x02\x06\x7B\x02"),
    AsPattern("\x02\x06\x1C\x02"), AsPattern("\x02\x60\x00\x02"), AsPattern("\x02\x05\x3E\x02"),
};

bool HeaderAt(SourceFile& source, std::int64_t position) {
  std::uint8_t header[4] = {};
  source.ReadAt(position, header);
  return IsBankHeader(header);
}

// The image ending in front of `end`, sized by doubling while the candidate starts hold headers.
std::optional<GenericImage> ImageEndingAt(SourceFile& source, std::int64_t end, int form) {
  // An image must fit inside the source; one that cannot is no reason to stop searching.
  if (end - kSmallestImage < 1 || !HeaderAt(source, end - kSmallestImage)) return std::nullopt;
  GenericImage sequence{end - kSmallestImage, kSmallestImage, form};
  for (std::int64_t size = 2 * kSmallestImage; end - size >= 1; size *= 2) {
    if (!HeaderAt(source, end - size)) break;
    sequence.start = end - size;
    sequence.size = size;
  }
  return sequence;
}

std::vector<std::string_view> FormTexts() {
  std::vector<std::string_view> texts;
  texts.reserve(kForms.size());
  for (const auto& form : kForms) texts.push_back(form.text);
  return texts;
}

}  // namespace

bool IsBankHeader(const std::uint8_t (&header)[4]) {
  for (const auto pattern : kBankHeaders) {
    bool match = true;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      match = match && header[i] == static_cast<std::uint8_t>(pattern[i]);
    }
    if (match) return true;
  }
  return false;
}

GenericPass::GenericPass(SourceFile& source, std::int64_t window_count, std::int64_t remainder,
                         EventSink* events)
    : WindowPass({remainder + 1, kGenericWindowStep, kGenericWindowSize, window_count}, FormTexts(),
                 0),
      source_(source),
      events_(events) {}

PassStep GenericPass::Decide(const WindowFinds& finds) {
  if (finds.failure) std::rethrow_exception(finds.failure);
  std::int64_t signature = -8;
  std::int64_t text = 0;
  int form = 0;
  for (std::size_t f = 0; f < kForms.size(); ++f) {
    if (finds.first[f] > 0) {
      text = finds.first[f];
      signature = text + kForms[f].shift;
      form = static_cast<int>(f) + 1;
      break;
    }
  }
  if (signature <= 0) return PassStep::kGoOn;
  if (signature + 8 <= kGenericWindowSize) {
    std::uint8_t follow[1] = {};
    source_.Peek(finds.base + signature + 8, follow);
    // A signature followed by 0x02 is code that merely mentions the text.
    if (follow[0] == 0x02) return PassStep::kGoOn;
  }
  ++result_.signature_hits;
  if (events_ != nullptr) events_->SignatureSeen(form, finds.base + text);
  result_.found = ImageEndingAt(source_, finds.base + signature + 8, form);
  return result_.found ? PassStep::kStopAll : PassStep::kGoOn;
}

GenericSearchResult FindGenericImage(SourceFile& source, std::int64_t window_count,
                                     std::int64_t remainder) {
  GenericPass generic(source, window_count, remainder);
  WindowPass* const passes[] = {&generic};
  RunPasses(source, passes);
  return generic.result();
}

}  // namespace romcarve
