/*
 * Tells a single run as coloured lines of text while its events come in, and can also put the
 * run's end into one uncoloured line. The helpers at the top hold the wording that both share, so
 * a change there shows in the transcript and in ClosingText alike. SourceBegun must come before
 * SearchEnded, which needs the name it stores. Colours are console state: a line takes whatever
 * colour was set last, so the order of SetColor and Line matters.
 */
#include "print/classic_transcript.h"

namespace romcarve {

namespace {

// No blank is written before the number, because NumberText brings its own leading one; adding
// another would widen the gap.
std::string ChainLine(const ChainReport& chain) {
  return chain.credible
             ? "BENQ or Similar firmware is extracted. FileSize is" + NumberText(chain.size)
             : "WARNING! File size" + NumberText(chain.size) + " is not credible.";
}

constexpr std::string_view kTooManyPieces =
    "This file appears to contain too many pieces of firmware. Maximum number of possible saves "
    "is 10. Please consider getting a whole new and better firmware file!";
constexpr std::string_view kDoneOk = "Done OK.";
constexpr std::string_view kOnePiece = "Congratulations! The file is extracted.";

std::string PiecesLine(std::int64_t pieces) {
  return NumberText(pieces) + " binary files have been created.";
}

// Three wordings by the number of signature hits: none, exactly one, or several, where the count
// is given. All three mean that no image was found, so callers come here only once they know that
// no piece was saved.
std::string NothingFoundLine(const std::string& source, std::int64_t signature_hits) {
  std::string line = "The file " + source;
  if (signature_hits == 0) {
    line += " doesn't contain any Lite-ON Firmware. Sorry...";
  } else if (signature_hits == 1) {
    line +=
        " contains a typical string for firmware file, but it doesn't contain valid memory headers "
        "per 64 kB!";
  } else {
    line += " contains" + NumberText(signature_hits) +
            " typical strings, but none of them fits to valid memory headers!";
  }
  return line;
}

}  // namespace

std::string ClosingText(const Outcome& outcome, const std::string& shown_source) {
  switch (outcome.end) {
    case RunEnd::kGenericImage:
      return std::string(kDoneOk);
    case RunEnd::kBenqChain:
      // An outcome that carries no chain is worded from a default ChainReport instead of throwing.
      return ChainLine(outcome.chain.value_or(ChainReport{}));
    case RunEnd::kTooManyPieces:
      return std::string(kTooManyPieces);
    case RunEnd::kOutcomeReport:
      break;
  }
  if (outcome.pieces_saved == 1) return std::string(kOnePiece);
  if (outcome.pieces_saved > 1) {
    const std::string line = PiecesLine(outcome.pieces_saved);
    // The search cannot fail, since fixed words follow the number. For 6 pieces, the leading blank
    // goes and "6 binary files have been created." is left.
    return line.substr(line.find_first_not_of(' '));  // the number's column alone
  }
  // Only this line holds a name, so only this one needs Visible; the others are fixed words and
  // numbers.
  return Visible(NothingFoundLine(shown_source, outcome.signature_hits));
}

void ClassicTranscript::SourceBegun(const std::string& shown) {
  // Kept for the line on nothing found, which SearchEnded prints after the caller's string may be
  // gone.
  source_ = shown;
  Line("Reading " + shown);
}

void ClassicTranscript::GenericImageFound(std::int64_t size) {
  Line("A working sequence with size of" + NumberText(size) + " B has been found.");
}

void ClassicTranscript::SpecificSearchBegun(const std::string& shown) {
  Line("No generic firmware for new CD writer by Lite-ON found.");
  Line("Now trying to search for some specific supported types.");
  Line("Reading " + shown);
}

void ClassicTranscript::ImageDecided(const ImageInfo& info) {
  switch (info.kind) {
    case ImageKind::kGeneric:
      Line("Writing to " + info.name.shown);
      break;
    case ImageKind::kBenqChain:
      Line("BENQ or Similar Detected. Writing to " + info.name.shown);
      break;
    // Nothing is said yet: a specific piece gets its line in ImageCommitted, once it has been
    // saved.
    case ImageKind::kSpecific:
      break;
  }
}

void ClassicTranscript::ImageCommitted(const CommittedImage& image) {
  switch (image.info.kind) {
    case ImageKind::kGeneric:
      console_.SetColor(palette::kYellow);
      Line(kDoneOk);
      break;
    case ImageKind::kSpecific:
      console_.SetColor(palette::kLightGreen);
      Line("A piece of firmware has been saved to " + image.info.name.shown);
      // Returns past the reset below, so light green stays set after a specific piece. The other
      // two kinds go back to light grey.
      return;
    case ImageKind::kBenqChain:
      console_.SetColor(palette::kYellow);
      Line(ChainLine(image.chain));
      if (!image.chain.credible) {
        Line("I do not recommend flashing this file. The source EXE may be corrupted.");
        Line("You can e-mail me the exe file and I will probably include it's support.");
      }
      break;
  }
  console_.SetColor(palette::kLightGrey);
}

// A generic image is refused in the current colour; the other two kinds share the second message
// and leave light red set.
void ClassicTranscript::ImageRefused(ImageKind kind) {
  if (kind == ImageKind::kGeneric) {
    Line("Internal ERROR: memblock not dividable by 16384 !");
    return;
  }
  console_.SetColor(palette::kLightRed);
  Line("Internal ERROR 2: Image length not dividable by 16384");
}

void ClassicTranscript::SearchEnded(const Outcome& outcome) {
  switch (outcome.end) {
    case RunEnd::kGenericImage:
    case RunEnd::kBenqChain:
      // ImageCommitted has already printed "Done OK." or the chain's line, and printing here would
      // repeat it.
      return;  // told as the image was committed
    case RunEnd::kTooManyPieces:
      Line(kTooManyPieces);
      return;
    case RunEnd::kOutcomeReport:
      break;
  }
  // One piece gets the congratulation alone. With 3, say, the count and the advice come in yellow,
  // the disclaimer in red and the explanation in light grey. The reset at the end serves both
  // cases.
  if (outcome.pieces_saved > 0) {
    console_.SetColor(palette::kYellow);
    if (outcome.pieces_saved == 1) {
      Line(kOnePiece);
    } else {
      Line(PiecesLine(outcome.pieces_saved));
      Line("Usually, the last one is the newest. But be very careful!");
      console_.SetColor(palette::kRed);
      Line("I shall take no responsibility for any hardware damage!");
      console_.SetColor(palette::kLightGrey);
      Line("This happens when more CD-writers' revisions are supported");
      Line("by a single EXE file. A wrong choice shouldn't damage anything.");
    }
    console_.SetColor(palette::kLightGrey);
    return;
  }
  Line(NothingFoundLine(source_, outcome.signature_hits));
}

}  // namespace romcarve
