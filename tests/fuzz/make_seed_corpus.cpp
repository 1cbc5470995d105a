// Writes the fuzzer's seed corpus: make_seed_corpus DIRECTORY
// One synthetic updater per way an extraction can go: each image type, chains, and the boundaries
// of windows, sizes and names; and one command line per way a run can take: options, credits,
// help, the list, and names the tool refuses. They are kept small, since the fuzzer's speed goes
// with input size. Each seed is its command line (see the fuzzer), a NUL, then the updater.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "samples/sample_builder.h"

namespace {

namespace s = romcarve::samples;
using s::Bytes;
using Arguments = std::vector<std::string>;

// The default command line: Seed takes it as its initial value, so a seed that lists only a name
// and bytes varies the updater and leaves the arguments alone.
const Arguments kExtract = {"FW.EXE", "FIRM.BIN"};
// A target with two numbered names: the last one, and the too-many line behind it.
const Arguments kLastNames = {"FW.EXE", "FIRM.BI8"};

// One corpus file. The name becomes the file name in the output directory, so it must be unique
// over all groups and hold no slash; a second seed of the same name would overwrite the first.
struct Seed {
  std::string name;
  Bytes bytes;
  // Must stay the last member: seeds are built by position, and those with two values rely on this
  // default.
  Arguments arguments = kExtract;
};

Bytes F(std::size_t size, std::uint32_t seed = 1) { return s::Filler(size, seed); }

// Copies the characters without a terminating NUL, so "OTIS" adds exactly four bytes to a source.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// One group around 32768 filler bytes. The head is laid over the start of that content before it
// is wrapped, so it stands at the very beginning of the group's first block, where a stop word
// counts.
Bytes Group(bool api, std::uint32_t seed, std::string_view head = {}) {
  Bytes content = F(32768, seed);
  if (!head.empty()) s::Put(content, 0, head);
  return s::BenqGroup(api, content);
}

// Groups one behind the other, `gap` filler bytes between them.
Bytes Chain(const std::vector<Bytes>& groups, std::size_t gap = 0) {
  // Filler goes first, so that the first group starts at offset 4000 and not at the first byte.
  Bytes all = F(4000, 4);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // The gap goes only in front of the second and later groups. Its filler number depends on the
    // index, 51 before the second group and 52 before the third.
    if (i > 0) all = s::Concat({all, F(gap, 50 + static_cast<std::uint32_t>(i))});
    all = s::Concat({all, groups[i]});
  }
  return all;
}

std::vector<Seed> Generic() {
  std::vector<Seed> seeds;
  // The image's signature is its own last 8 bytes here, so the image ends at 3000 + 65536 = 68536
  // and the 2000 bytes behind it are plain filler.
  seeds.push_back(
      {"generic-liteonit-64k", s::Concat({F(3000, 1), s::GenericImage(65536, 1), F(2000, 2)})});
  seeds.push_back(
      {"generic-poration-128k", s::Concat({F(2000, 3), s::GenericImage(131072, 2), F(2500, 4)})});
  // In the third form the signature stands behind the image and is no part of it, which is why it
  // is added as a separate piece.
  seeds.push_back({"generic-otis-256k", s::Concat({F(10000, 5), s::GenericImage(262144, 3),
                                                   s::OtisSignature(), F(3000, 6)})});
  // Nothing follows this image: its last byte is also the last byte of the source.
  seeds.push_back({"generic-512k", s::Concat({F(4000, 7), s::GenericImage(524288, 1)})});
  // The four zero bytes behind the OTIS text come from behind the end of the source.
  seeds.push_back({"generic-otis-at-the-end",
                   s::Concat({F(3000, 8), s::GenericImage(65536, 3), Text("OTIS")})});
  seeds.push_back({"generic-from-the-first-byte", s::Concat({s::GenericImage(65536, 1), F(4000)})});
  // The image ends at 2500 + 65536 = 68036 each time and only the distance to the end of the
  // source changes. A signature text has 8 bytes, so 7 and 8 lie around its length, and 19992 is
  // 20000 less one signature.
  for (const std::size_t tail : {0u, 7u, 8u, 19992u, 20000u, 20001u}) {
    seeds.push_back({"generic-tail-" + std::to_string(tail),
                     s::Concat({F(2500, 9), s::GenericImage(65536, 1), F(tail, 10)})});
  }
  Bytes unheaded = s::GenericImage(65536, 1);
  // The bank headers the search fuzzer knows all begin with 0x02, so 0x90 spoils the one at the
  // image's start while the signature at its end stays intact.
  unheaded[0] = 0x90;
  seeds.push_back(
      {"generic-one-signature-without-header", s::Concat({F(3000, 11), unheaded, F(2000, 12)})});
  // Signatures in mere filler. An image of 65536 bytes ending with the second text would start at
  // 70008 - 65536 = 4472, where no header was put; for the first text the start would be negative.
  Bytes two = F(100000, 13);
  s::Put(two, 30000, "LITEONIT");
  s::Put(two, 70000, "PORATION");
  seeds.push_back({"generic-two-signatures-without-header", two});
  // 0x02 is also the first byte of a bank header, so what follows the signature looks like the
  // beginning of another bank.
  seeds.push_back({"generic-signature-followed-by-02",
                   s::Concat({F(3000, 14), s::GenericImage(65536, 1), Bytes{0x02}, F(2000)})});
  // The text ends at offset 1008, so even the smallest image, 65536 bytes, would have to begin
  // 64528 bytes before the file.
  Bytes early = F(21000, 15);
  s::Put(early, 1000, "LITEONIT");
  seeds.push_back({"generic-image-would-start-before-the-file", early});
  return seeds;
}

std::vector<Seed> Pieces() {
  std::vector<Seed> seeds;
  for (int row = 1; row <= 6; ++row) {
    seeds.push_back({"piece-row" + std::to_string(row) + "-64k",
                     s::Concat({F(3000, 20), s::SpecificPiece(row, 65536, 21), F(3000, 22)})});
  }
  // End markers at 128 KiB and 256 KiB: the identification behind the first decides.
  for (const bool identified : {true, false}) {
    // The piece carries its own end marker in its last four bytes, at 262140. The one added at
    // 131068 ends a piece of 131072 bytes from the same start, so both sizes are possible until
    // the identification is looked at.
    Bytes piece = s::SpecificPiece(2, 262144, 23);
    s::Put(piece, 131068, "\xFF\xFF\xFF\xFF");
    if (identified) s::Put(piece, 131072 + 100, s::Identification(2));
    seeds.push_back({std::string("piece-row2-") + (identified ? "identified-128k" : "256k"),
                     s::Concat({F(3000, 24), piece, F(3000, 25)})});
  }
  // Pieces of rows 1, 4 and 5 start at offsets 3000, 71036 and 139072. The same bytes are used
  // with two targets below, so that only the names available make the difference.
  const Bytes three = s::Concat({F(3000, 26), s::SpecificPiece(1, 65536, 1), F(2500, 27),
                                 s::SpecificPiece(4, 65536, 2), F(2500, 28),
                                 s::SpecificPiece(5, 65536, 3), F(2500, 29)});
  seeds.push_back({"pieces-three-names", three});
  seeds.push_back({"pieces-too-many-for-the-names", three, kLastNames});
  Bytes same = s::SpecificPiece(3, 65536, 30);
  // Row 6's pattern stands 674 bytes into its piece, not at the start. Put at 674 here, it leads
  // back to the same first byte as row 3's pattern, so two rows claim one piece.
  s::Put(same, 674, s::StartPattern(6));
  seeds.push_back({"piece-found-by-rows-3-and-6", s::Concat({F(3000, 31), same, F(3000, 32)})});
  Bytes before = F(21000, 33);
  // A row 6 piece begins 674 bytes before its pattern, which from offset 500 gives -174.
  s::Put(before, 500, s::StartPattern(6));
  seeds.push_back({"piece-row6-before-the-first-byte", before});
  seeds.push_back(
      {"piece-row6-from-the-first-byte", s::Concat({s::SpecificPiece(6, 65536, 34), F(3000, 35)})});
  // Row 1's start pattern is four bytes long: from 19998 it covers 19998 to 20001 and so straddles
  // offset 20000, while from 20009 it lies wholly behind it.
  for (const std::size_t at : {19998u, 20009u}) {
    seeds.push_back({"piece-at-" + std::to_string(at),
                     s::Concat({F(at, 36), s::SpecificPiece(1, 65536, 37), F(3000, 38)})});
  }
  // Dropping the last 20000 bytes keeps 45536 of 65536 and takes the end marker away with them, so
  // the start pattern is left without an end.
  const Bytes whole = s::SpecificPiece(1, 65536, 39);
  seeds.push_back({"piece-cut-by-the-end",
                   s::Concat({F(3000, 40), Bytes(whole.begin(), whole.end() - 20000)})});
  // Two overlapping pieces of different rows. Row 2 runs from 30000 to 95536, 65536 bytes; row 4
  // starts 1000 bytes later, inside it, and runs to 162072, 131072 bytes. Each marker is put at
  // the size less 4, since it is the last four bytes of the piece.
  Bytes window = F(170000, 41);
  s::Put(window, 30000, s::StartPattern(2));
  s::Put(window, 30000 + 65532, s::EndMarker(2));
  s::Put(window, 31000, s::StartPattern(4));
  s::Put(window, 31000 + 131068, s::EndMarker(4));
  seeds.push_back({"pieces-two-rows-in-one-window", window});
  return seeds;
}

std::vector<Seed> Chains() {
  std::vector<Seed> seeds;
  // Puts filler behind the chain, so that the last group does not end with the source. Seeds about
  // the end of the source leave it out.
  const auto tail = [](Bytes bytes) { return s::Concat({bytes, F(3000, 5)}); };
  seeds.push_back({"chain-two-groups", tail(Chain({Group(false, 60), Group(false, 61)}))});
  seeds.push_back({"chain-four-alternating", tail(Chain({Group(false, 62), Group(true, 63),
                                                         Group(false, 64), Group(true, 65)}))});
  // Three groups of 32768 bytes make 98304, which is no power of two; the single group below makes
  // 32768, less than 65536. A credible chain needs a power of two from 65536 up, so these two
  // seeds fail on different grounds.
  seeds.push_back(
      {"chain-three-groups", tail(Chain({Group(false, 66), Group(false, 67), Group(false, 68)}))});
  seeds.push_back({"chain-one-group", tail(Chain({Group(false, 69)}))});
  seeds.push_back({"chain-api-only", tail(Chain({Group(true, 70), Group(true, 71)}))});
  // A group's content begins 30 bytes in, so with this gap the next content starts 200 bytes
  // behind the group before, and with the gap of 171 it starts at 201.
  seeds.push_back({"chain-gap-170", tail(Chain({Group(false, 72), Group(false, 73)}, 170))});
  seeds.push_back({"chain-gap-171", tail(Chain({Group(false, 74), Group(false, 75)}, 171))});
  Bytes second_stop = Group(false, 76);
  // 30 skips what stands before the content and 16384 is half of the content, so the word opens
  // the second block. A stop word counts only at the very start of a block.
  s::Put(second_stop, 30 + 16384, " two");
  seeds.push_back({"chain-stop-block-2", tail(Chain({second_stop, Group(false, 77)}))});
  // The stop word opens the middle group, so whole groups stand on both sides of the stopped
  // block.
  seeds.push_back({"chain-stop-block-1",
                   tail(Chain({Group(false, 78), Group(false, 79, "*one"), Group(false, 80)}))});
  // The words that do stop are "*one" and "efou"; these near misses lack the leading character.
  seeds.push_back({"chain-one-and-four-are-no-stop-words",
                   tail(Chain({Group(false, 81, "one "), Group(false, 82, "four")}))});
  const Bytes cut = Chain({Group(false, 83), Group(false, 84)});
  // 20000 is less than one group's content, so the cut falls inside the last group and its header
  // stays. No tail is added, since the source must end there.
  seeds.push_back({"chain-past-the-end", Bytes(cut.begin(), cut.end() - 20000)});
  seeds.push_back(
      {"chain-header-at-the-end", s::Concat({F(40000, 85), Text(s::GroupHeader(false))})});
  Bytes both = F(4000, 86);
  // A bare header of the other kind, with no group of its own, 3000 bytes ahead of the chain's
  // first group at offset 4000.
  s::Put(both, 1000, s::GroupHeader(true));
  seeds.push_back({"chain-window-with-both-headers",
                   tail(s::Concat({both, Group(false, 87), Group(false, 88)}))});
  // Stands between the two groups: the api header comes first, 10 bytes behind the first group,
  // and the other kind's header only after 100 bytes. Which is taken cannot be settled by distance
  // alone.
  Bytes look_ahead = F(100, 89);
  s::Put(look_ahead, 10, s::GroupHeader(true));
  seeds.push_back({"chain-look-ahead-prefers-benq",
                   tail(Chain({Group(false, 90), s::Concat({look_ahead, Group(false, 91)})}))});
  const Bytes after_piece = tail(s::Concat(
      {F(3000, 92), s::SpecificPiece(1, 65536, 93), Chain({Group(false, 94), Group(false, 95)})}));
  // The same source under two targets: the piece uses up a name before the chain gets one, which
  // matters when the target is near the end of its numbers.
  seeds.push_back({"chain-after-a-piece", after_piece});
  seeds.push_back({"chain-after-a-piece-last-name", after_piece, kLastNames});
  return seeds;
}

// Sources with no image put in, around multiples of 20000: one byte short, exact, and twice that
// plus 7. The empty one still makes a file, holding its command line and the NUL.
std::vector<Seed> Sizes() {
  return {{"size-0", {}},
          {"size-1", F(1)},
          {"size-19999", F(19999, 96)},
          {"size-20000", F(20000, 97)},
          {"size-40007", F(40007, 98)}};
}

// Command lines, most on a small updater with a generic image: option words wherever they stand,
// the list, split and cut names, and names the tool refuses, in the tree the fuzzer sets up.
std::vector<Seed> CommandLines() {
  const Bytes generic = s::Concat({F(3000, 1), s::GenericImage(65536, 1), F(2000, 2)});
  // An argument with a NUL inside needs its length spelled out, as in the 7 for "X.BIN\0Y"; built
  // from the literal alone, the string would end after "X.BIN".
  const std::vector<std::pair<std::string, Arguments>> lines = {
      {"list", {"--list", "FW.EXE", "FIRM.BIN"}},
      {"list-assumed-target", {"--list", "--json", "FW.EXE"}},
      {"list-words-behind", {"FW.EXE", "--json", "--list", "-n", "OLD.BIN"}},
      {"list-nothing", {"--list"}},
      {"list-json-nothing", {"--list", "--json"}},
      {"batch-file", {"--batch", "-j", "1", "OUT", "FW.EXE"}},
      {"batch-tree", {"--batch", "OUT", "/"}},
      {"batch-json-two", {"--batch", "--json", "OUT", "FW.EXE", "DIR"}},
      {"batch-outdir-inside", {"--batch", "DIR/OUT", "DIR"}},
      {"batch-too-few", {"--batch", "OUT"}},
      {"batch-jobs-bad", {"--batch", "-j0", "OUT", "FW.EXE"}},
      {"list-non-utf8-name", {"--list", "--json", "FW.EXE", "\xFF.BIN"}},
      {"force-over-a-program", {"--force", "FW.EXE", "PROG.EXE"}},
      {"a-program-kept", {"FW.EXE", "PROG.EXE"}},
      {"no-clobber-keeps", {"-n", "FW.EXE", "OLD.BIN"}},
      {"an-image-replaced", {"FW.EXE", "OLD.BIN"}},
      {"no-program-mark", {"FW.EXE", "M.BIN"}},
      {"no-clobber-new", {"--no-clobber", "FW.EXE", "NEW.BIN"}},
      {"one-argument-split", {"FW.EXE FIRM.BIN"}},
      {"blanks-around", {" FW.EXE ", " FIRM.BIN "}},
      {"first-argument-whole", {"FW.EXE X.BIN", "Y.BIN"}},
      {"source-other-case", {"FW.EXE", "fw.exe"}},
      {"source-through-a-link", {"FW.EXE", "LINK.EXE"}},
      {"source-dot-slash", {"FW.EXE", "./FW.EXE"}},
      {"source-dot-dot", {"FW.EXE", "DIR/../fw.exe"}},
      {"source-trailing-slash", {"FW.EXE", "FW.EXE/"}},
      {"wildcard-star", {"FW.EXE", "*.BIN"}},
      {"wildcard-question", {"FW.EXE", "A?B"}},
      {"control-character", {"FW.EXE", "A\tB"}},
      {"target-like-an-option", {"FW.EXE", "-FIRM.BIN"}},
      {"target-after-dashes", {"--", "FW.EXE", "-FIRM.BIN"}},
      {"target-dash", {"FW.EXE", "-"}},
      {"target-directory", {"FW.EXE", "DIR"}},
      {"target-no-directory", {"FW.EXE", "NODIR/X.BIN"}},
      {"target-dangling-link", {"FW.EXE", "DANGLE"}},
      {"target-link-loop", {"FW.EXE", "LOOP"}},
      {"target-through-a-loop", {"FW.EXE", "LOOP/X.BIN"}},
      {"target-under-a-file", {"FW.EXE", "OLD.BIN/X.BIN"}},
      {"target-last-name", {"FW.EXE", "FIRM.BI9"}},
      {"target-long", {"FW.EXE", std::string(300, 'A')}},
      {"target-utf8", {"FW.EXE", "\xC3\x89.BIN"}},
      {"target-cut-at-cr", {"FW.EXE", "X.BIN\rY"}},
      {"target-cut-at-nul", {"FW.EXE", std::string("X.BIN\0Y", 7)}},
      {"source-cut-at-cr", {"FW.EXE\rY", "X.BIN"}},
      {"source-lower-case", {"fw.exe", "X.BIN"}},
      {"source-link", {"link.exe", "X.BIN"}},
      {"source-ambiguous-case", {"Twin.BIN", "X.BIN"}},
      {"source-missing", {"NONE.EXE", "X.BIN"}},
      {"source-no-directory", {"NODIR/FW.EXE", "X.BIN"}},
      {"source-directory", {"DIR", "X.BIN"}},
      {"source-program", {"PROG.EXE", "X.BIN"}},
      {"no-target", {"FW.EXE"}},
      {"no-arguments", {}},
      {"empty-first", {"", "FW.EXE", "X.BIN"}},
      {"empty-target", {"FW.EXE", ""}},
  };
  // These go with an empty updater, so the whole seed is the command line and its NUL: "--help"
  // takes 7 bytes.
  const std::vector<std::pair<std::string, Arguments>> bare = {
      {"help", {"--help"}},
      {"help-short", {"-h"}},
      {"help-dos", {"/?"}},
      {"help-dos-after-dashes", {"--", "/?"}},
      {"help-wins", {"--version", "--help", "--list"}},
      {"version", {"--version"}},
      {"credits", {"/thanx"}},
      {"credits-upper", {"/THANX"}},
      {"credits-mixed", {"/ThAnX"}},
      {"credits-behind-blank", {"", "/thanx"}},
      {"no-credits-with-blank", {"/thanx", ""}},
      {"list-of-credits", {"--list", "/thanx"}},
      {"dashes-then-option-word", {"--", "--list", "X.BIN"}},
      {"unknown-short", {"-o", "FW.EXE", "X.BIN"}},
      {"unknown-long", {"--helpx"}},
      {"unknown-case", {"--LIST"}},
      {"unknown-behind", {"FW.EXE", "X.BIN", "-V"}},
      {"force-and-no-clobber", {"--force", "-n", "FW.EXE", "X.BIN"}},
      {"json-without-list", {"--json", "FW.EXE", "X.BIN"}},
      {"lone-dash", {"-"}},
  };
  // Three pieces, the second of which would go to DIR/IN.BI1, a program.
  const Bytes pieces = s::Concat({F(3000, 26), s::SpecificPiece(1, 65536, 1), F(2500, 27),
                                  s::SpecificPiece(4, 65536, 2), F(2500, 28),
                                  s::SpecificPiece(5, 65536, 3), F(2500, 29)});
  // The target stays the same and only the options change, so the seeds differ in how the program
  // in the way is treated.
  const std::vector<std::pair<std::string, Arguments>> numbered = {
      {"pieces-into-a-program", {"FW.EXE", "DIR/IN.BIN"}},
      {"pieces-forced", {"--force", "FW.EXE", "DIR/IN.BIN"}},
      {"pieces-no-clobber", {"-n", "FW.EXE", "DIR/IN.BIN"}},
      {"pieces-listed", {"--list", "FW.EXE", "DIR/IN.BIN"}},
      {"pieces-listed-json", {"--list", "--json", "FW.EXE", "DIR/IN.BIN"}},
  };
  std::vector<Seed> seeds;
  for (const auto& [name, arguments] : lines) seeds.push_back({"args-" + name, generic, arguments});
  // The empty braces are the updater bytes and cannot be dropped, as the arguments are the third
  // member.
  for (const auto& [name, arguments] : bare) seeds.push_back({"args-" + name, {}, arguments});
  for (const auto& [name, arguments] : numbered) {
    seeds.push_back({"args-" + name, pieces, arguments});
  }
  // Every way a list can end, and each kind of image in it.
  const Arguments list = {"--list", "FW.EXE", "X.BIN"};
  const Arguments json = {"--list", "--json", "FW.EXE", "X.BIN"};
  // Three pieces need three names; a target ending in 8 has too few numbers left for them, one
  // ending in N has enough.
  const std::vector<std::pair<std::string, Arguments>> listed_pieces = {
      {"list-pieces", list},
      {"list-too-many-pieces", {"--list", "FW.EXE", "X.BI8"}},
      {"list-too-many-pieces-json", {"--list", "--json", "FW.EXE", "X.BI8"}},
  };
  for (const auto& [name, arguments] : listed_pieces) {
    seeds.push_back({"args-" + name, pieces, arguments});
  }
  // The sources from here on repeat ones built in the functions above, byte for byte, and only the
  // command line differs. A change to one copy has to be made in the other to keep the pair.
  seeds.push_back({"args-list-poration",
                   s::Concat({F(2000, 3), s::GenericImage(131072, 2), F(2500, 4)}), json});
  seeds.push_back(
      {"args-list-otis", s::Concat({F(3000, 8), s::GenericImage(65536, 3), Text("OTIS")}), list});
  seeds.push_back({"args-list-no-directory", generic, {"--list", "FW.EXE", "NODIR/X.BIN"}});
  seeds.push_back({"args-list-chain",
                   s::Concat({Chain({Group(false, 60), Group(false, 61)}), F(3000, 5)}), json});
  seeds.push_back(
      {"args-list-chain-not-credible",
       s::Concat({Chain({Group(false, 66), Group(false, 67), Group(false, 68)}), F(3000, 5)}),
       list});
  Bytes two = F(100000, 13);
  s::Put(two, 30000, "LITEONIT");
  s::Put(two, 70000, "PORATION");
  seeds.push_back({"args-list-signatures-without-header", two, json});
  return seeds;
}

// The command line as the fuzzer reads it: arguments apart by \x01, a NUL in one as \x02, and a
// NUL behind the last.
Bytes Encoded(const Seed& seed) {
  Bytes bytes;
  for (std::size_t i = 0; i < seed.arguments.size(); ++i) {
    // Written before each argument but the first, so empty arguments survive: {"FW.EXE", ""} ends
    // in 01 00, and {"", "/thanx"} begins with 01.
    if (i > 0) bytes.push_back(0x01);
    for (const char c : seed.arguments[i]) {
      // A raw NUL here would end the command line early and turn the rest of the argument into
      // updater bytes.
      bytes.push_back(c == '\0' ? 0x02 : static_cast<std::uint8_t>(c));
    }
  }
  bytes.push_back(0x00);
  // The updater goes in unescaped; it may hold NULs, because only the first one in the file
  // separates.
  bytes.insert(bytes.end(), seed.bytes.begin(), seed.bytes.end());
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seed_corpus DIRECTORY\n";
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  // An existing directory is accepted and not emptied, so files of seeds since renamed or removed
  // stay in the corpus.
  std::filesystem::create_directories(directory);
  // All five groups are built in memory before the first file is written.
  for (const auto& group : {Generic(), Pieces(), Chains(), Sizes(), CommandLines()}) {
    for (const Seed& seed : group) {
      const Bytes bytes = Encoded(seed);
      std::ofstream out(directory / seed.name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      // Closing flushes what is still buffered, so a full disk may show only now; testing the
      // stream before this would miss it.
      out.close();
      if (!out) {
        std::perror(seed.name.c_str());
        // Stops at the first failure; the seeds already written remain.
        return 1;
      }
    }
  }
  return 0;
}
