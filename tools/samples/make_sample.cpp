// romcarve-sample KIND OUTPUT writes a synthetic updater, a DOS program's front and then its
// images, for trying romcarve without vendor firmware; --help lists the kinds.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "samples/sample_builder.h"

namespace {

using romcarve::samples::Bytes;
namespace s = romcarve::samples;

Bytes Generic() {
  return s::Concat({s::Filler(100000, 1), s::GenericImage(262144, 1), s::Filler(70000, 2)});
}

Bytes Specific() {
  Bytes all = s::Filler(30000, 3);
  for (int row = 1; row <= 6; ++row) {
    all = s::Concat({all, s::SpecificPiece(row, 131072, static_cast<std::uint32_t>(row))});
    Bytes trailer = s::Filler(30000, static_cast<std::uint32_t>(10 + row));
    s::Put(trailer, 100, s::Identification(row));
    all = s::Concat({all, trailer});
  }
  return all;
}

Bytes Piece() {
  return s::Concat({s::Filler(5000, 6), s::SpecificPiece(1, 65536, 1), s::Filler(5000, 7)});
}

// One piece per window, the end markers alternating so that none sizes another.
Bytes Many() {
  Bytes all = s::Filler(3000, 8);
  for (std::uint32_t i = 0; i < 11; ++i) {
    all = s::Concat(
        {all, s::SpecificPiece(i % 2 == 0 ? 1 : 5, 65536, 30 + i), s::Filler(9000, 50 + i)});
  }
  return all;
}

constexpr std::string_view kUsage = "usage: romcarve-sample KIND OUTPUT";

// The kinds as --help lists them, each with what its sample holds.
constexpr std::string_view kKinds =
    "  generic          a 256 KiB generic image with the LITEONIT signature\n"
    "  piece            one 64 KiB piece of specific type 1\n"
    "  specific         one 128 KiB piece of each of the six specific types\n"
    "  many             eleven pieces, one more than the numbered names allow\n"
    "  benq             a chain of four BENQ-style groups (a credible size)\n"
    "  benq-incredible  a chain of three\n"
    "  nothing          filler without any image\n"
    "  stub             the 4 KiB front of a program, for an archive to be appended to\n";

Bytes Benq(std::uint32_t groups) {
  Bytes all = s::Filler(50000, 4);
  for (std::uint32_t group = 0; group < groups; ++group) {
    all = s::Concat({all, s::BenqGroup(group % 2 == 1, s::Filler(32768, 20 + group))});
  }
  return s::Concat({all, s::Filler(30000, 5)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage
              << "\nWrites a synthetic CD writer updater to OUTPUT, to try romcarve "
                 "on. KIND is one of:\n"
              << kKinds;
    return 0;
  }
  if (argc != 3) {
    std::cerr << kUsage << "\nromcarve-sample --help lists the kinds\n";
    return 2;
  }
  const std::string kind = argv[1];
  Bytes bytes;
  if (kind == "generic") {
    bytes = Generic();
  } else if (kind == "piece") {
    bytes = Piece();
  } else if (kind == "specific") {
    bytes = Specific();
  } else if (kind == "many") {
    bytes = Many();
  } else if (kind == "benq") {
    bytes = Benq(4);
  } else if (kind == "benq-incredible") {
    bytes = Benq(3);
  } else if (kind == "nothing") {
    bytes = s::Filler(300000, 9);
  } else if (kind == "stub") {
    bytes = s::ProgramStub();
  } else {
    std::cerr << "romcarve-sample: unknown kind " << kind << "; KIND is one of:\n" << kKinds;
    return 2;
  }
  // Every sample begins as the updaters it stands for do, so that it meets the rules they meet.
  s::MakeProgram(bytes);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
