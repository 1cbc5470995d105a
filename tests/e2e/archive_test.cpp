// The batch and the list mode look inside archives: every member's images are those a single run
// finds in the unpacked file, and a hostile archive never writes outside OUTDIR, never grows the
// memory, and is reported for what it is. The archives are made here, from the synthetic samples,
// by Debian's archivers and by libarchive's writer.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>
#ifndef ROMCARVE_WINDOWS_BINARY
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "samples/sample_builder.h"
#include "support/archive_writer.h"
#include "support/expected.h"
#include "support/harness.h"
#include "support/oracle.h"

namespace romcarve::test {
namespace {

namespace fs = std::filesystem;
namespace s = samples;

Bytes Generic(std::uint32_t seed) {
  return s::Concat({s::Filler(50000, seed), s::GenericImage(262144, 2, seed), s::Filler(9, 2)});
}

// What an updater archive holds: a directory, every kind of image, and a file with none.
const std::map<std::string, Bytes>& Members() {
  static const std::map<std::string, Bytes> members = {
      {"d/generic.exe", Generic(7)},
      {"pieces.exe", Pieces(3)},
      {"chain.exe", Chain(4)},
      {"readme.txt", s::Filler(5000, 4)},
  };
  return members;
}

void WriteMembers(const TempDir& dir) {
  for (const auto& [name, bytes] : Members()) dir.Write("members/" + name, bytes);
}

void Shell(const fs::path& dir, const std::string& script) {
  const RunResult run = RunProgram("/bin/sh", {"-c", script}, dir, {}, std::chrono::minutes(5));
  ASSERT_EQ(run.status, 0) << script << "\n" << run.err;
}

Bytes ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The files under `root` by their path relative to it, with the SHA-256 of their bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).generic_string()] = OracleSha256(ReadFile(entry));
    }
  }
  return files;
}

// The images a single run `romcarve x FIRMWARE.BIN` writes for `bytes`, under `directory/`.
void AddSingleRun(const Bytes& bytes, const std::string& directory,
                  std::map<std::string, std::string>& expected) {
  TempDir single;
  single.Write("x", bytes);
  (void)RunBinary({"x", "FIRMWARE.BIN"}, single.path());
  for (const auto& [file, sha] : Files(single.path())) {
    if (file != "x") expected[directory + "/" + file] = sha;
  }
}

using Entry = ArchiveEntry;

void WriteZip(const fs::path& file, const std::vector<Entry>& entries) {
  std::string error;
  const Bytes zip = WriteArchive({}, entries, error);
  ASSERT_EQ(error, "");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
}

// A zip whose first member is `size` bytes of zeros, compressed as it is written, and whose
// second is an updater: made block by block, so that no step holds the zeros. Written as a
// stream, with the sizes behind the data as libarchive writes them, by the host's Python: a test
// run under an emulator would spend minutes deflating the zeros inside it.
void WriteZerosZip(const fs::path& file, std::int64_t size) {
  const fs::path member = file.string() + ".member";
  {
    const Bytes updater = Generic(9);
    std::ofstream(member, std::ios::binary)
        .write(reinterpret_cast<const char*>(updater.data()),
               static_cast<std::streamsize>(updater.size()));
  }
  // A file object without seek and tell, so that zipfile writes a stream.
  const std::string script =
      "import sys, zipfile\n"
      "size, member, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]\n"
      "class Stream:\n"
      "    def __init__(self, f): self.write, self.flush = f.write, f.flush\n"
      "with open(path, \"wb\") as f, zipfile.ZipFile(Stream(f), \"w\", zipfile.ZIP_DEFLATED,\n"
      "                                             compresslevel=1) as z:\n"
      "    with z.open(\"zeros.bin\", \"w\", force_zip64=True) as out:\n"
      "        block = bytes(1 << 20)\n"
      "        for done in range(0, size, len(block)):\n"
      "            out.write(block[:size - done])\n"
      "    z.write(member, \"fw.exe\")\n";
  Shell(file.parent_path(), "python3 -c '" + script + "' " + std::to_string(size) + " '" +
                                member.string() + "' '" + file.string() + "'");
  fs::remove(member);
}

// The first error libarchive itself meets reading every member of `file` to its end.
std::string LibarchiveError(const fs::path& file) {
  struct archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  archive_read_support_format_tar(reader);
  archive_read_support_filter_xz(reader);
  std::string text;
  if (archive_read_open_filename(reader, file.c_str(), 65536) != ARCHIVE_OK) {
    text = archive_error_string(reader);
  } else {
    struct archive_entry* entry = nullptr;
    int result = ARCHIVE_OK;
    while (text.empty() && (result = archive_read_next_header(reader, &entry)) >= ARCHIVE_WARN) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      while ((result = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
      }
      if (result < ARCHIVE_WARN) text = archive_error_string(reader);
    }
    if (text.empty() && result < ARCHIVE_WARN) text = archive_error_string(reader);
  }
  archive_read_free(reader);
  return text;
}

// Where the program under test makes its scratch files, and which of them are left. On Linux a
// directory of the test's own, through TMPDIR. Wine takes neither TMPDIR nor TMP from the Linux
// side (it needs TMPDIR itself, and its TMP is its prefix's), so the Windows build's go to the
// prefix's temporary directory, which .ci/windows names in ROMCARVE_E2E_WINDOWS_TEMP.
class Scratch {
 public:
  explicit Scratch([[maybe_unused]] const TempDir& dir) {
#ifdef ROMCARVE_WINDOWS_BINARY
    const char* temporary = std::getenv("ROMCARVE_E2E_WINDOWS_TEMP");
    if (temporary == nullptr || !fs::is_directory(temporary)) {
      ADD_FAILURE() << "ROMCARVE_E2E_WINDOWS_TEMP names no directory";
      return;
    }
    place_ = temporary;
    prefix_ = "romcarve-";
#else
    place_ = dir.path() / "tmp";
    fs::create_directories(place_);
    env_ = {"TMPDIR=tmp"};
#endif
  }

  [[nodiscard]] const std::vector<std::string>& env() const { return env_; }

  [[nodiscard]] std::vector<std::string> Left() const {
    std::vector<std::string> left;
    if (place_.empty()) return left;
    for (const auto& entry : fs::directory_iterator(place_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix_)) left.push_back(name);
    }
    return left;
  }

 private:
  fs::path place_;
  std::string prefix_;
  std::vector<std::string> env_;
};

std::string LineOf(const RunResult& run, const std::string& path) {
  for (const std::string& line : SplitLines(run.out, "\n")) {
    if (line.starts_with(path + ": ")) return line.substr(path.size() + 2);
  }
  return "(no line for " + path + ")";
}

// "a gzip file", as the batch names a compressed file by its suffix.
std::string ArchiveTextOf(const std::string& suffix) {
  static const std::map<std::string, std::string> texts = {
      {"gz", "a gzip file"},    {"bz2", "a bzip2 file"}, {"xz", "an xz file"},
      {"lzma", "an lzma file"}, {"zst", "a zstd file"},  {"lz4", "an lz4 file"},
      {"Z", "a compress file"}};
  return texts.at(suffix);
}

struct Fixture {
  std::string label;
  std::string file;    // the archive, in the test's directory
  std::string script;  // makes it from members/ (and stub.bin)
  std::string inside;  // the archives between it and the members
  std::string first_line;
};

// Every kind of archive a Debian tool makes: their members' images are those of single runs on
// the unpacked files, and a self-extracting updater whose program holds an image of its own is
// searched as itself first.
TEST(Archives, MembersHoldWhatSingleRunsOnTheUnpackedFilesFind) {
  const std::string sfx_line =
      "generic image -> out/setup.exe/FIRMWARE.BIN; a self-extracting zip archive of 4 members";
  const std::vector<Fixture> fixtures = {
      {"zip", "fw.zip", "cd members && zip -q -r ../fw.zip .", "",
       "nothing found; a zip archive of 4 members"},
      {"7z", "fw.7z", "cd members && 7z a -bso0 -bsp0 ../fw.7z d pieces.exe chain.exe readme.txt",
       "", "nothing found; a 7z archive of 4 members"},
      {"tar.xz", "fw.tar.xz", "tar -C members -cJf fw.tar.xz d pieces.exe chain.exe readme.txt", "",
       "nothing found; a tar.xz archive of 4 members"},
      {"cab", "fw.cab",
       "cd members && gcab -c -z ../fw.cab d/generic.exe pieces.exe chain.exe readme.txt", "",
       "nothing found; a cab archive of 4 members"},
      {"zip in zip", "outer.zip",
       "cd members && zip -q -r ../inner.zip . && cd .. && zip -q outer.zip inner.zip",
       "inner.zip/", "nothing found; a zip archive of 1 member"},
      {"self-extracting", "setup.exe",
       "cd members && zip -q -r ../payload.zip . && cd .. && cat stub.bin payload.zip > setup.exe "
       "&& zip -q -A setup.exe",
       "", sfx_line},
  };
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.label);
    TempDir dir;
    WriteMembers(dir);
    dir.Write("stub.bin", s::Concat({s::ProgramStub(), Generic(5)}));
    Shell(dir.path(), fixture.script);
    const RunResult run = RunBinary({"--batch", "out", fixture.file}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(SplitLines(run.out, "\n").front(), fixture.file + ": " + fixture.first_line);

    std::map<std::string, std::string> expected;
    AddSingleRun(dir.Read(fixture.file), fixture.file, expected);
    for (const auto& [name, bytes] : Members()) {
      AddSingleRun(bytes, fixture.file + "/" + fixture.inside + name, expected);
      EXPECT_FALSE(LineOf(run, fixture.file + "/" + fixture.inside + name).starts_with("(no line"));
    }
    EXPECT_EQ(Files(dir.path() / "out"), expected);
  }
}

// Members whose bytes are not all searched leave them to the archive's own search, as before the
// members were read: a stored zip cut short, or one whose member passes --max-member, still
// gives its image, the same bytes as the member's.
TEST(Archives, UnreadMembersLeaveTheirBytesToTheArchivesOwnSearch) {
  TempDir dir;
  // As make_sample's generic updater: room behind the image for the cut to fall in, and an image
  // that the zip's 64 bytes of headers in front leave where the search finds it.
  dir.Write("fw.exe",
            s::Concat({s::Filler(100000, 1), s::GenericImage(262144, 1), s::Filler(70000, 2)}));
  Shell(dir.path(),
        "zip -q0 fw.zip fw.exe && head -c $(( $(stat -c%s fw.zip) - 150 )) fw.zip > cut.zip");
  const RunResult whole = RunBinary({"--batch", "whole", "fw.zip"}, dir.path());
  ASSERT_EQ(LineOf(whole, "fw.zip/fw.exe"), "generic image -> whole/fw.zip/fw.exe/FIRMWARE.BIN");
  const Bytes image = dir.Read("whole/fw.zip/fw.exe/FIRMWARE.BIN");

  const RunResult cut = RunBinary({"--batch", "out", "cut.zip"}, dir.path());
  EXPECT_TRUE(LineOf(cut, "cut.zip").starts_with("generic image -> out/cut.zip/FIRMWARE.BIN; "))
      << cut.out;
  EXPECT_TRUE(SameBytes(dir.Read("out/cut.zip/FIRMWARE.BIN"), image));

  const RunResult large =
      RunBinary({"--batch", "--max-member", "100K", "big", "fw.zip"}, dir.path());
  EXPECT_EQ(LineOf(large, "fw.zip"),
            "generic image -> big/fw.zip/FIRMWARE.BIN; a zip archive of 1 member");
  EXPECT_TRUE(SameBytes(dir.Read("big/fw.zip/FIRMWARE.BIN"), image));
}

// A stored archive holds its members' bytes as they are, cut by its own headers: its own search
// leaves those bytes to the members', so that no image comes of the encoding, while a program in
// front of the archive is searched still. The list mode lists what the batch writes.
TEST(Archives, NoImageComesOfAnArchivesOwnEncoding) {
  const std::vector<Fixture> fixtures = {
      {"stored cab", "fw.cab", "gcab -c fw.cab UPD.EXE PIECES.EXE", "",
       "nothing found; a cab archive of 2 members"},
      {"stored zip", "fw.zip", "zip -q -0 fw.zip UPD.EXE PIECES.EXE", "",
       "nothing found; a zip archive of 2 members"},
      {"self-extracting cab", "setup.exe",
       "gcab -c fw.cab UPD.EXE PIECES.EXE && cat stub.bin fw.cab > setup.exe", "",
       "generic image -> out/setup.exe/FIRMWARE.BIN; a self-extracting cab archive of 2 members"},
  };
  const std::map<std::string, Bytes> members = {{"UPD.EXE", Chain(4)}, {"PIECES.EXE", Pieces(2)}};
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.label);
    TempDir dir;
    for (const auto& [name, bytes] : members) dir.Write(name, bytes);
    dir.Write("stub.bin", s::Concat({s::ProgramStub(), Generic(5)}));
    Shell(dir.path(), fixture.script);
    const RunResult run = RunBinary({"--batch", "out", fixture.file}, dir.path());
    EXPECT_EQ(SplitLines(run.out, "\n").front(), fixture.file + ": " + fixture.first_line);
    EXPECT_EQ(run.status, 0) << run.out;
    std::map<std::string, std::string> expected;
    if (fixture.file == "setup.exe") AddSingleRun(dir.Read("stub.bin"), "setup.exe", expected);
    for (const auto& [name, bytes] : members) {
      AddSingleRun(bytes, fixture.file + "/" + name, expected);
    }
    EXPECT_EQ(Files(dir.path() / "out"), expected);

    const RunResult list = RunBinary({"--list", "--json", fixture.file}, dir.path());
    EXPECT_EQ(nlohmann::json::parse(list.out)["images"].size(),
              fixture.file == "setup.exe" ? 1u : 0u);
  }
  // A compression's mark in front of what does not decompress encodes no member: the file is
  // searched whole.
  TempDir dir;
  dir.Write("fw.Z", s::Concat({{0x1F, 0x9D, 0x90}, Generic(6)}));
  const RunResult marked = RunBinary({"--batch", "out", "fw.Z"}, dir.path());
  EXPECT_TRUE(LineOf(marked, "fw.Z").starts_with("generic image -> out/fw.Z/FIRMWARE.BIN; "))
      << marked.out;
}

TEST(Archives, JsonLinesAndTheListModeNameEveryMember) {
  TempDir dir;
  WriteMembers(dir);
  Shell(dir.path(), "cd members && zip -q -r ../fw.zip .");
  std::map<std::string, std::string> images;  // member path -> SHA-256 of its first image
  for (const auto& [name, bytes] : Members()) {
    std::map<std::string, std::string> single;
    AddSingleRun(bytes, "x", single);
    if (!single.empty()) images["fw.zip/" + name] = single.at("x/FIRMWARE.BIN");
  }

  const RunResult batch = RunBinary({"--batch", "--json", "out", "fw.zip"}, dir.path());
  EXPECT_EQ(batch.status, 0);
  const std::vector<std::string> lines = SplitLines(batch.out, "\n");
  ASSERT_EQ(lines.size(), Members().size() + 2) << batch.out;
  const auto archive = nlohmann::json::parse(lines.front());
  EXPECT_EQ(archive["path"], "fw.zip");
  EXPECT_EQ(archive["archive"], nlohmann::json::parse(R"({"format": "zip", "members": 4})"));
  std::map<std::string, std::string> listed;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const auto object = nlohmann::json::parse(lines[i]);
    for (const auto& image : object["images"]) {
      EXPECT_EQ(image["sha256"], OracleSha256(dir.Read(image["file"].get<std::string>())));
      if (image["number"] == 1) listed[object["path"]] = image["sha256"];
    }
  }
  EXPECT_EQ(listed, images);
  EXPECT_EQ(nlohmann::json::parse(lines.back())["summary"]["sources"], 5);

  const RunResult list = RunBinary({"--list", "--json", "fw.zip"}, dir.path());
  EXPECT_EQ(list.status, 0);
  const auto document = nlohmann::json::parse(list.out);
  EXPECT_EQ(document["outcome"]["exit_status"], 1);  // the zip itself holds nothing
  EXPECT_EQ(document["exit_status"], 0);
  EXPECT_EQ(document["archive"]["members"], 4);
  std::map<std::string, std::string> members;
  for (const auto& member : document["members"]) {
    if (!member["images"].empty()) {
      members[member["path"].get<std::string>()] = member["images"][0]["sha256"];
    }
  }
  std::map<std::string, std::string> shown;  // the list mode shows the source in upper case
  for (const auto& [path, sha] : images) shown["FW.ZIP" + path.substr(6)] = sha;
  EXPECT_EQ(members, shown);

  const RunResult text = RunBinary({"--list", "fw.zip"}, dir.path());
  EXPECT_EQ(text.status, 0);
  const std::vector<std::string> rows = SplitLines(text.out, "\n");
  EXPECT_EQ(rows[2], "FW.ZIP is a zip archive of 4 members.");
  EXPECT_EQ(rows.back(), "All told: 5 sources, 5 images (exit status 0).");
  EXPECT_FALSE(fs::exists(dir.path() / "FIRMWARE.BIN"));
}

// A single run writes and prints what it always did; standard error tells where to look.
TEST(Archives, ASingleRunSaysHowToLookInside) {
  TempDir dir;
  WriteMembers(dir);
  Shell(dir.path(), "cd members && zip -q -r '../fw 1.zip' . && cp '../fw 1.zip' ../fw.zip");
  TempDir plain;
  plain.Write("fw.zip", s::Filler(4000, 5));
  const RunResult not_archive = RunBinary({"fw.zip", "out.bin"}, plain.path());
  // A compression's mark in front of bytes that do not decompress: nothing to look inside.
  plain.Write("fw.Z", s::Concat({{0x1F, 0x9D, 0x90}, s::Filler(4000, 6)}));
  const RunResult marked = RunBinary({"fw.Z", "out.bin"}, plain.path());
  EXPECT_EQ(marked.status, 1);
  EXPECT_EQ(marked.err, "");
  const RunResult run = RunBinary({"fw.zip", "out.bin"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, not_archive.out);
  EXPECT_EQ(not_archive.err, "");
  EXPECT_EQ(
      run.err,
      "romcarve: fw.zip is a zip archive; romcarve --batch OUT fw.zip searches its members\n");
  EXPECT_FALSE(fs::exists(dir.path() / "out.bin"));
  // The name as a shell takes it back, and with a control character in it, escaped.
  const std::vector<std::vector<std::string>> names = {
      {"fw 1.zip", "fw 1.zip", "'fw 1.zip'"},
      {"it's.zip", "it's.zip", "'it'\\''s.zip'"},
      {"fw\xC2\x9B.zip", "fw\\xc2\\x9b.zip", "$'fw\\xc2\\x9b.zip'"},
      {"it's\xC2\x85.zip", "it's\\xc2\\x85.zip", "$'it\\'s\\xc2\\x85.zip'"},
  };
  for (const auto& name : names) {
    dir.Write(name[0], dir.Read("fw.zip"));
    EXPECT_EQ(RunBinary({name[0], "out.bin"}, dir.path()).err,
              "romcarve: " + name[1] + " is a zip archive; romcarve --batch OUT " + name[2] +
                  " searches its members\n");
  }
}

// A single compressed file is an archive of one member, named as unpacking the file names it,
// whose images are those of a single run on the unpacked file; its own bytes are encoding only.
TEST(CompressedFiles, TheOneFileInsideIsSearchedAsTheUnpackedFile) {
  struct Case {
    std::string file;
    std::string script;  // makes it from fw.exe; none for a .Z, written by libarchive
    std::string format;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"fw.exe.gz", "gzip -k fw.exe", "gzip", "a gzip file"},
      {"fw.exe.bz2", "bzip2 -k fw.exe", "bzip2", "a bzip2 file"},
      {"fw.exe.xz", "xz -k fw.exe", "xz", "an xz file"},
      {"fw.exe.lzma", "lzma -k fw.exe", "lzma", "an lzma file"},
      {"fw.exe.zst", "zstd -q fw.exe -o fw.exe.zst", "zstd", "a zstd file"},
      {"fw.exe.lz4", "lz4 -q fw.exe fw.exe.lz4", "lz4", "an lz4 file"},
      {"fw.exe.Z", "", "compress", "a compress file"},
  };
  const Bytes updater = Pieces(3);
  std::map<std::string, std::string> single;
  AddSingleRun(updater, "x", single);
  ASSERT_GT(single.size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    dir.Write("fw.exe", updater);
    if (c.script.empty()) {
      std::string error;
      dir.Write(c.file, WriteArchive({ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_COMPRESS, ""},
                                     {{"fw.exe", updater, ""}}, error));
      ASSERT_EQ(error, "");
    } else {
      Shell(dir.path(), c.script);
    }
    const RunResult run = RunBinary({"--batch", "out", c.file}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(SplitLines(run.out, "\n").front(),
              c.file + ": nothing found; " + c.text + " of 1 member");
    std::map<std::string, std::string> expected;
    for (const auto& [file, sha] : single) expected[c.file + "/fw.exe" + file.substr(1)] = sha;
    EXPECT_EQ(Files(dir.path() / "out"), expected);

    const RunResult list = RunBinary({"--list", "--json", c.file}, dir.path());
    EXPECT_EQ(list.status, 0);
    const auto document = nlohmann::json::parse(list.out);
    EXPECT_EQ(document["archive"], nlohmann::json({{"format", c.format}, {"members", 1}}));
    EXPECT_EQ(document["images"].size(), 0u);
    ASSERT_EQ(document["members"].size(), 1u);
    EXPECT_EQ(document["members"][0]["images"].size(), single.size());
  }

  // The member's name is the file's without the suffix of each compression, in any letter
  // case, and the file's own where it has no such suffix.
  TempDir dir;
  dir.Write("fw.exe", updater);
  Shell(dir.path(),
        "gzip -c fw.exe > FW.EXE.GZ && gzip -c fw.exe > fw.bin && gzip -c fw.exe > .gz && "
        "xz -c fw.exe | gzip -c > fw.exe.xz.gz && gzip -k fw.exe && zip -q fw.zip fw.exe.gz");
  const RunResult run = RunBinary(
      {"--batch", "out", "FW.EXE.GZ", "fw.bin", ".gz", "fw.exe.xz.gz", "fw.zip"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(LineOf(run, "fw.exe.xz.gz"), "nothing found; a gzip file of 1 member");
  for (const std::string member : {"FW.EXE.GZ/FW.EXE", "fw.bin/fw.bin", ".gz/.gz",
                                   "fw.exe.xz.gz/fw.exe", "fw.zip/fw.exe.gz/fw.exe"}) {
    EXPECT_NE(LineOf(run, member).find(" -> out/"), std::string::npos) << member;
  }
}

// Behind every compression, a file whose content begins with zeros is the file itself, however
// many zeros: an end block at once is no empty tar. A tar so compressed stays a tar.
TEST(CompressedFiles, ContentThatBeginsWithZerosIsTheFileItself) {
  struct Compressor {
    std::string suffix;
    std::string command;  // compresses `c` to standard output; none for compress
    int filter;
  };
  const std::vector<Compressor> compressors = {
      {"gz", "gzip -c", ARCHIVE_FILTER_GZIP},     {"bz2", "bzip2 -c", ARCHIVE_FILTER_BZIP2},
      {"xz", "xz -c", ARCHIVE_FILTER_XZ},         {"lzma", "lzma -c", ARCHIVE_FILTER_LZMA},
      {"zst", "zstd -q -c", ARCHIVE_FILTER_ZSTD}, {"lz4", "lz4 -q -c", ARCHIVE_FILTER_LZ4},
      {"Z", "", ARCHIVE_FILTER_COMPRESS},
  };
  const Bytes updater = Generic(9);
  for (const std::size_t zeros : {0u, 1u, 512u, 10240u, 1u << 20}) {
    const Bytes content = s::Concat({Bytes(zeros, 0), updater});
    std::map<std::string, std::string> single;
    AddSingleRun(content, "", single);
    ASSERT_FALSE(single.empty());
    for (const Compressor& c : compressors) {
      SCOPED_TRACE(c.suffix + " behind " + std::to_string(zeros) + " zeros");
      TempDir dir;
      const std::string file = "fw.exe." + c.suffix;
      const std::string tar = "fw.tar." + c.suffix;
      dir.Write("fw.exe", content);
      std::string error;
      if (c.command.empty()) {
        dir.Write(file, WriteArchive({ARCHIVE_FORMAT_RAW, c.filter, ""}, {{"fw.exe", content, ""}},
                                     error));
      } else {
        Shell(dir.path(), c.command + " fw.exe > " + file);
      }
      dir.Write(tar, WriteArchive({ARCHIVE_FORMAT_TAR_USTAR, c.filter, ""},
                                  {{"fw.exe", content, ""}}, error));
      ASSERT_EQ(error, "");
      const RunResult run = RunBinary({"--batch", "out", file, tar}, dir.path());
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(LineOf(run, file), "nothing found; " + ArchiveTextOf(c.suffix) + " of 1 member");
      EXPECT_EQ(LineOf(run, tar), "nothing found; a tar." + c.suffix + " archive of 1 member");
      std::map<std::string, std::string> expected;
      for (const auto& [name, sha] : single) {
        expected[file + "/fw.exe" + name] = sha;
        expected[tar + "/fw.exe" + name] = sha;
      }
      EXPECT_EQ(Files(dir.path() / "out"), expected);
    }
  }
}

// A compressed file is held to every limit an archive is: --max-member, the ratio of each
// member, however it compresses; a member so skipped is a warning. A bomb of zeros alone is
// no empty tar.
TEST(CompressedFiles, TheLimitsOfArchivesHold) {
  TempDir dir;
  dir.Write("fw.exe", Generic(9));
  Shell(dir.path(), "head -c 256M /dev/zero | zstd -q -c > zeros.bin.zst && gzip -k fw.exe");
  const Scratch scratch(dir);
  const RunResult bomb = RunBinary({"--batch", "out", "zeros.bin.zst"}, dir.path(), scratch.env());
  EXPECT_EQ(bomb.status, 2) << bomb.out;
  // Nothing lies behind the one member: the rest of it is not expanded to look.
  EXPECT_EQ(LineOf(bomb, "zeros.bin.zst"), "nothing found; a zstd file of 1 member");
  EXPECT_EQ(LineOf(bomb, "zeros.bin.zst/zeros.bin"),
            "skipped, expands past 1000 times its compressed size");
  const RunResult large =
      RunBinary({"--batch", "--max-member", "200K", "out", "fw.exe.gz"}, dir.path(), scratch.env());
  EXPECT_EQ(large.status, 2) << large.out;
  EXPECT_EQ(LineOf(large, "fw.exe.gz/fw.exe"), "skipped, larger than 204800 bytes (--max-member)");
  EXPECT_FALSE(fs::exists(dir.path() / "out/fw.exe.gz"));
  EXPECT_EQ(scratch.Left(), std::vector<std::string>{});
}

// A single run that finds nothing in a compressed file says how to look inside it, as for an
// archive; a compressed tar stays a tar.
TEST(CompressedFiles, ASingleRunSaysHowToLookInside) {
  TempDir dir;
  dir.Write("fw.exe", Generic(9));
  Shell(dir.path(), "xz -k fw.exe && tar -czf fw.tar.gz fw.exe");
  const std::vector<std::vector<std::string>> cases = {
      {"fw.exe.xz", "an xz file; romcarve --batch OUT fw.exe.xz searches inside it"},
      {"fw.tar.gz", "a tar.gz archive; romcarve --batch OUT fw.tar.gz searches its members"},
  };
  for (const auto& c : cases) {
    const RunResult run = RunBinary({c[0], "out.bin"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "romcarve: " + c[0] + " is " + c[1] + "\n");
    EXPECT_FALSE(fs::exists(dir.path() / "out.bin"));
  }
}

// A member that is no file, directory or link is skipped as what it is, in the words the walk of
// a directory uses for its entries.
TEST(HostileArchives, MembersOfOtherTypesAreSkippedAsWhatTheyAre) {
  TempDir dir;
  std::string error;
  const Bytes tar = WriteArchive({ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_NONE, ""},
                                 {{"fifo", {}, "", AE_IFIFO},
                                  {"chr", {}, "", AE_IFCHR},
                                  {"blk", {}, "", AE_IFBLK},
                                  {"dir", {}, "", AE_IFDIR},
                                  {"fw.exe", Generic(9), ""}},
                                 error);
  ASSERT_EQ(error, "");
  dir.Write("t.tar", tar);
  const RunResult run = RunBinary({"--batch", "out", "t.tar"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(LineOf(run, "t.tar/fifo"), "skipped, a FIFO");
  EXPECT_EQ(LineOf(run, "t.tar/chr"), "skipped, a device");
  EXPECT_EQ(LineOf(run, "t.tar/blk"), "skipped, a device");
  EXPECT_EQ(LineOf(run, "t.tar/dir").find("(no line"), 0u);
  EXPECT_EQ(LineOf(run, "t.tar/fw.exe"), "generic image -> out/t.tar/fw.exe/FIRMWARE.BIN");
}

// Member names only ever name directories inside OUTDIR: nothing leads out, no link is made, and
// no two members, however alike their names, meet on one.
TEST(HostileArchives, NamesStayInsideOutdirAndApart) {
  TempDir dir;
  const std::string longest(200, 'x');
  const std::vector<Entry> entries = {
      {"../../x", Generic(11), ""},
      {"/etc/x", Generic(12), ""},
      {"etc/x", Generic(13), ""},
      {"C:\\x", Generic(14), ""},
      {"FIRMWARE.BIN", Generic(15), ""},
      {"dup", Generic(16), ""},
      {"dup", Generic(17), ""},
      {"DUP", Generic(18), ""},
      {"wild*?\x01", Generic(19), ""},
      {"line\nfeed", Generic(20), ""},
      {longest + "yz", Generic(21), ""},
      {longest.substr(1) + "\xC3\xA4z", Generic(22), ""},  // cut before the two bytes of an "ä"
      {"link", {}, "/etc"},
      {"up", {}, "../../../.."},
  };
  WriteZip(dir.path() / "h.zip", entries);
  const Scratch scratch(dir);
  const auto before = CaptureTree(dir.path());
  const RunResult run = RunBinary({"--batch", "out", "h.zip"}, dir.path(), scratch.env());
  EXPECT_EQ(run.status, 0) << run.out;

  EXPECT_EQ(LineOf(run, "h.zip/link"), "skipped, a link, not followed");
  EXPECT_EQ(LineOf(run, "h.zip/up"), "skipped, a link, not followed");
  EXPECT_EQ(LineOf(run, "h.zip/wild*?\x01").find("(no line"), 0u);
  EXPECT_EQ(LineOf(run, "h.zip/wild*?\\x01"), "generic image -> out/h.zip/wild___/FIRMWARE.BIN");
  EXPECT_EQ(LineOf(run, "h.zip/line\\nfeed"), "generic image -> out/h.zip/line_feed/FIRMWARE.BIN");

  std::map<std::string, std::string> expected;
  const std::vector<std::string> places = {
      "h.zip/__/__/x",       "h.zip/etc/x",     "h.zip/etc/x~2",    "h.zip/C_/x",
      "h.zip/_FIRMWARE.BIN", "h.zip/dup",       "h.zip/dup~2",      "h.zip/DUP~3",
      "h.zip/wild___",       "h.zip/line_feed", "h.zip/" + longest, "h.zip/" + longest.substr(1)};
  for (std::size_t i = 0; i < places.size(); ++i) {
    AddSingleRun(entries[i].bytes, places[i], expected);
  }
  EXPECT_EQ(Files(dir.path() / "out"), expected);
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "out")) {
    EXPECT_FALSE(entry.is_symlink()) << entry.path();
  }
  auto after = CaptureTree(dir.path());
  std::erase_if(after, [](const auto& item) { return item.first.starts_with("out"); });
  EXPECT_EQ(after, before);
  EXPECT_EQ(scratch.Left(), std::vector<std::string>{});
}

// Ten gibibytes of zeros in a zip of some 45 MiB: skipped by what its header says, before any of
// it is expanded; the member behind it is searched all the same, and the memory stays that of a
// small archive.
TEST(HostileArchives, ABombIsSkippedBeforeItExpands) {
  TempDir dir;
  WriteZerosZip(dir.path() / "bomb.zip", std::int64_t{10} << 30);
  WriteZerosZip(dir.path() / "small.zip", std::int64_t{1} << 20);
  const Scratch scratch(dir);
  const RunResult small = RunBinary({"--batch", "small", "small.zip"}, dir.path());
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--batch", "out"}, std::vector<std::string>{"--list"}}) {
    std::vector<std::string> args = mode;
    args.push_back("bomb.zip");
    const RunResult run = RunBinary(args, dir.path(), scratch.env());
    // A member not searched is a warning.
    EXPECT_EQ(run.status, 2) << run.out;
    if (mode.front() == "--batch") {
      EXPECT_EQ(LineOf(run, "bomb.zip/zeros.bin"),
                "skipped, larger than 4294967296 bytes (--max-member)");
      EXPECT_EQ(LineOf(run, "bomb.zip/fw.exe"),
                "generic image -> out/bomb.zip/fw.exe/FIRMWARE.BIN");
    } else {
      EXPECT_NE(run.out.find("BOMB.ZIP/zeros.bin: skipped, larger than 4294967296 bytes"),
                std::string::npos)
          << run.out;
    }
    EXPECT_LT(run.peak_rss_kib, small.peak_rss_kib + 8192);
    EXPECT_EQ(scratch.Left(), std::vector<std::string>{});
  }
  std::map<std::string, std::string> expected;
  AddSingleRun(Generic(9), "bomb.zip/fw.exe", expected);
  EXPECT_EQ(Files(dir.path() / "out"), expected);
}

// A member whose header lets it through is stopped as it expands past 1000 times its size in
// the archive; a large member that compresses as updaters do is searched whole, in the memory of
// a small one.
TEST(HostileArchives, ExpansionIsWatchedAndMemoryStaysFlat) {
  TempDir dir;
  dir.Write("fw.exe", Generic(9));
  Shell(dir.path(),
        "head -c 128M /dev/zero > zeros.bin && zip -q -Z bzip2 ratio.zip zeros.bin fw.exe && "
        "rm zeros.bin");
  const Bytes large = s::Concat({Bytes(std::size_t{256} << 20), Generic(3)});
  dir.Write("large.bin", large);
  Shell(dir.path(), "zip -q -0 large.zip large.bin && rm large.bin");
  const Scratch scratch(dir);

  const RunResult ratio =
      RunBinary({"--batch", "--max-member=16G", "out", "ratio.zip"}, dir.path(), scratch.env());
  EXPECT_EQ(LineOf(ratio, "ratio.zip/zeros.bin"),
            "skipped, expands past 1000 times its compressed size");
  EXPECT_EQ(LineOf(ratio, "ratio.zip/fw.exe"),
            "generic image -> out/ratio.zip/fw.exe/FIRMWARE.BIN");
  EXPECT_EQ(ratio.status, 2);

  const RunResult small = RunBinary({"--batch", "out", "fw.exe"}, dir.path());
  const RunResult whole = RunBinary({"--batch", "big", "large.zip"}, dir.path(), scratch.env());
  EXPECT_EQ(LineOf(whole, "large.zip/large.bin"),
            "generic image -> big/large.zip/large.bin/FIRMWARE.BIN");
  // Stored as it is, the image lies in the zip's own bytes too, which are left to the member.
  std::map<std::string, std::string> expected;
  AddSingleRun(large, "large.zip/large.bin", expected);
  EXPECT_EQ(Files(dir.path() / "big"), expected);
  EXPECT_LT(whole.peak_rss_kib, small.peak_rss_kib + 8192);
  EXPECT_LT(ratio.peak_rss_kib, small.peak_rss_kib + 8192);
  EXPECT_EQ(scratch.Left(), std::vector<std::string>{});

  // Nor does a smaller limit let it through.
  const RunResult limited =
      RunBinary({"--batch", "--max-member", "200K", "lim", "ratio.zip"}, dir.path());
  EXPECT_EQ(LineOf(limited, "ratio.zip/fw.exe"),
            "skipped, larger than 204800 bytes (--max-member)");
}

// `count` members of `size` zeros each in a tar compressed with `filter`, written block by block.
void WriteZerosTar(const fs::path& file, int filter, int count, std::int64_t size) {
  struct archive* tar = archive_write_new();
  archive_write_set_format_pax_restricted(tar);
  ASSERT_EQ(archive_write_add_filter(tar, filter), ARCHIVE_OK) << archive_error_string(tar);
  ASSERT_EQ(archive_write_open_filename(tar, file.c_str()), ARCHIVE_OK);
  const Bytes zeros(std::size_t{1} << 20);
  for (int k = 0; k < count; ++k) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, ("z" + std::to_string(k)).c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, size);
    ASSERT_EQ(archive_write_header(tar, entry), ARCHIVE_OK) << archive_error_string(tar);
    for (std::int64_t done = 0; done < size; done += static_cast<std::int64_t>(zeros.size())) {
      archive_write_data(tar, zeros.data(), zeros.size());
    }
    archive_entry_free(entry);
  }
  ASSERT_EQ(archive_write_close(tar), ARCHIVE_OK);
  archive_write_free(tar);
}

// A hole of a sparse tar expands as bytes do: a gibibyte of hole in a 10 KiB tar is skipped
// before any of it reaches the temporary directory, and a member with holes within the ratio,
// one at its end among them, comes out byte for byte.
TEST(HostileArchives, HolesCountAsExpansion) {
  TempDir dir;
  dir.Write("head.bin", Generic(9));
  dir.Write("tail.bin", s::Filler(5000, 3));
  Shell(dir.path(),
        "truncate -s 1G hole.bin && tar --sparse -cf bomb.tar hole.bin && rm hole.bin && "
        "cp head.bin holes.bin && truncate -s +1M holes.bin && cat tail.bin >> holes.bin && "
        "truncate -s +2M holes.bin && tar --sparse -cf honest.tar holes.bin");
  ASSERT_LT(fs::file_size(dir.path() / "bomb.tar"), 20000u);
  const Scratch scratch(dir);
  const RunResult bomb = RunBinary({"--batch", "out", "bomb.tar"}, dir.path(), scratch.env(),
                                   std::chrono::seconds(10));
  EXPECT_EQ(LineOf(bomb, "bomb.tar/hole.bin"),
            "skipped, expands past 1000 times its compressed size");
  EXPECT_EQ(bomb.status, 2);
  EXPECT_EQ(scratch.Left(), std::vector<std::string>{});

  const RunResult honest = RunBinary({"--batch", "out", "honest.tar"}, dir.path(), scratch.env());
  EXPECT_EQ(LineOf(honest, "honest.tar/holes.bin"),
            "generic image -> out/honest.tar/holes.bin/FIRMWARE.BIN");
  std::map<std::string, std::string> expected;
  AddSingleRun(dir.Read("holes.bin"), "holes.bin", expected);
  EXPECT_EQ(Files(dir.path() / "out/honest.tar"), expected);
  const RunResult list = RunBinary({"--list", "--json", "honest.tar"}, dir.path(), scratch.env());
  const auto member = nlohmann::json::parse(list.out)["members"][0];
  EXPECT_EQ(member["size"], fs::file_size(dir.path() / "holes.bin"));
}

// Members that each stay under the ratio's floor cannot add up: one budget of 1000 times the
// archive's size and 64 KiB bounds what an archive and the archives inside it expand to. The
// member that would pass it is skipped, the reading of every archive it lies in ends there, and
// the batch goes on.
TEST(HostileArchives, OneBudgetBoundsAnArchiveAndTheArchivesInside) {
  TempDir dir;
  WriteZerosTar(dir.path() / "many.tar.zst", ARCHIVE_FILTER_ZSTD, 12, std::int64_t{16} << 20);
  Shell(dir.path(), "zip -q -0 outer.zip many.tar.zst");
  dir.Write("fw.exe", Generic(9));
  const auto budget = [&](const std::string& file) {
    return std::to_string(1000 *
                          (static_cast<std::int64_t>(fs::file_size(dir.path() / file)) + 65536)) +
           " bytes expanded";
  };
  const Scratch scratch(dir);
  const RunResult run = RunBinary({"--batch", "out", "many.tar.zst", "outer.zip", "fw.exe"},
                                  dir.path(), scratch.env());
  // Work bounded by the budget, whatever the machine's load.
  EXPECT_LT(run.cpu_seconds, 10.0);
  EXPECT_EQ(run.status, 2) << run.out;
  const std::string spent = "read no further: its members expand past the archive's budget of ";
  // 16 MiB a member: four fit into a budget of some 73 MB, the fifth does not.
  EXPECT_EQ(LineOf(run, "many.tar.zst"),
            "nothing found; a tar.zst archive of 5 members, " + spent + budget("many.tar.zst"));
  EXPECT_EQ(LineOf(run, "many.tar.zst/z3"), "nothing found");
  EXPECT_EQ(LineOf(run, "many.tar.zst/z4"),
            "skipped, past the archive's budget of " + budget("many.tar.zst"));
  EXPECT_TRUE(LineOf(run, "many.tar.zst/z5").starts_with("(no line")) << run.out;
  // Nested, the outer archive's budget is the one spent, and both archives say so.
  EXPECT_EQ(LineOf(run, "outer.zip"),
            "nothing found; a zip archive of 1 member, " + spent + budget("outer.zip"));
  EXPECT_TRUE(LineOf(run, "outer.zip/many.tar.zst").ends_with(spent + budget("outer.zip")));
  EXPECT_EQ(LineOf(run, "fw.exe"), "generic image -> out/fw.exe/FIRMWARE.BIN");
  EXPECT_EQ(scratch.Left(), std::vector<std::string>{});
}

// A member whose header tells less than it holds is stopped as soon as it passes --max-member.
TEST(HostileArchives, AMemberLargerThanItsHeaderSaysIsStoppedAtTheLimit) {
  TempDir dir;
  const Bytes updater = Generic(9);
  dir.Write("fw.exe", updater);
  Shell(dir.path(), "zip -q lie.zip fw.exe");
  // Every copy of the size, in the local header and in the central directory, says 100000.
  Bytes zip = dir.Read("lie.zip");
  const auto le32 = [](std::uint32_t value) {
    return Bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  };
  const Bytes real = le32(static_cast<std::uint32_t>(updater.size()));
  const Bytes told = le32(100000);
  int patched = 0;
  for (auto at = std::search(zip.begin(), zip.end(), real.begin(), real.end()); at != zip.end();
       at = std::search(at, zip.end(), real.begin(), real.end())) {
    at = std::copy(told.begin(), told.end(), at);
    ++patched;
  }
  ASSERT_EQ(patched, 2);
  dir.Write("lie.zip", zip);
  const RunResult run =
      RunBinary({"--batch", "--max-member", "200K", "out", "lie.zip"}, dir.path());
  EXPECT_EQ(LineOf(run, "lie.zip/fw.exe"), "skipped, larger than 204800 bytes (--max-member)");
}

// A zip member whose size follows its data, with a record in its data that looks like the one
// behind it: passing over the member (here, past --max-member) ends where reading it ends, at the
// record whose checksum holds, so no member is found inside another's bytes.
TEST(HostileArchives, AMemberPassedOverEndsWhereReadingItEnds) {
  const auto le = [](std::uint32_t value, int bytes) {
    Bytes out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
  };
  const auto crc32 = [](const Bytes& bytes) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const std::uint8_t byte : bytes) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return ~crc;
  };
  // A stored member's local header; with `descriptor`, its sizes and checksum follow its data.
  const auto header = [&](const std::string& name, const Bytes& data, bool descriptor) {
    const std::uint32_t size = descriptor ? 0 : static_cast<std::uint32_t>(data.size());
    return s::Concat({le(0x04034b50, 4), le(20, 2), le(descriptor ? 8 : 0, 2), le(0, 2), le(0, 4),
                      le(descriptor ? 0 : crc32(data), 4), le(size, 4), le(size, 4),
                      le(static_cast<std::uint32_t>(name.size()), 2), le(0, 2),
                      Bytes(name.begin(), name.end())});
  };
  const Bytes forged_data = s::Filler(100, 3);
  const Bytes data = s::Concat({s::Filler(400000, 2), le(0x08074b50, 4), Bytes(12, 0),
                                header("forged.exe", forged_data, false), forged_data});
  const Bytes updater = Generic(9);
  const Bytes zip = s::Concat({header("a.bin", data, true), data, le(0x08074b50, 4),
                               le(crc32(data), 4), le(static_cast<std::uint32_t>(data.size()), 4),
                               le(static_cast<std::uint32_t>(data.size()), 4),
                               header("fw.exe", updater, false), updater});
  TempDir dir;
  dir.Write("x.zip", zip);
  for (const std::vector<std::string>& limit :
       {std::vector<std::string>{}, std::vector<std::string>{"--max-member", "350K"}}) {
    std::vector<std::string> args = limit;
    args.insert(args.end(), {"--batch", "out", "x.zip"});
    fs::remove_all(dir.path() / "out");
    const RunResult run = RunBinary(args, dir.path());
    EXPECT_EQ(LineOf(run, "x.zip/fw.exe"), "generic image -> out/x.zip/fw.exe/FIRMWARE.BIN")
        << run.out;
    EXPECT_EQ(run.out.find("forged.exe"), std::string::npos) << run.out;
  }
}

#ifndef ROMCARVE_WINDOWS_BINARY
// A file system of its own at `place`, for as long as the object lives; mounted() is false where
// this process may not mount one.
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& place, unsigned long flags) : place_(place) {
    fs::create_directories(place_);
    mounted_ = ::mount("tmpfs", place_.c_str(), "tmpfs", flags, "size=64k") == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(place_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  fs::path place_;
  bool mounted_ = false;
};

// A temporary directory that is missing, read-only or full fails every member alike: it is one
// error, which names the directory, and the batch stops there.
TEST(HostileArchives, ATemporaryDirectoryThatCannotServeStopsTheBatch) {
  struct Case {
    std::string label;
    int status;
    std::string reason;
    unsigned long mount_flags;  // for a tmpfs of 64 KiB; none for "missing"
  };
  const std::vector<Case> cases = {
      {"missing", 76, "No such file or directory", 0},
      {"read-only", 70, "Read-only file system", MS_RDONLY},
      {"full", 61, "No space left on device", MS_NOSUID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write("fw.exe", Generic(9));
    dir.Write("later.exe", Generic(10));
    Shell(dir.path(), "zip -q -0 fw.zip fw.exe");
    std::optional<SmallTmpfs> tmpfs;
    if (c.mount_flags != 0) {
      tmpfs.emplace(dir.path() / "tmp", c.mount_flags);
      if (!tmpfs->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    const RunResult run =
        RunBinary({"--batch", "-j", "1", "out", "fw.zip", "later.exe"}, dir.path(), {"TMPDIR=tmp"});
    EXPECT_EQ(run.status, c.status) << run.out;
    const std::string error = "error " + std::to_string(c.status) + ": ";
    EXPECT_EQ(run.err,
              "romcarve: " + error + "tmp: the temporary directory (TMPDIR): " + c.reason + "\n");
    EXPECT_EQ(LineOf(run, "fw.zip/fw.exe"),
              error + "the temporary directory (TMPDIR): " + c.reason);
    EXPECT_TRUE(LineOf(run, "later.exe").starts_with("(no line")) << run.out;
    EXPECT_FALSE(fs::exists(dir.path() / "out/later.exe"));
  }
}

// The members' lines wait in the temporary directory too: when it fills up under them, that is
// the archive's error, the lines it still holds are printed, and the batch stops there.
TEST(HostileArchives, ATemporaryDirectoryThatFillsUnderTheMembersLinesStopsTheBatch) {
  TempDir dir;
  std::vector<Entry> entries;
  for (int k = 0; k < 10000; ++k) entries.push_back({"m" + std::to_string(k), {0x55}, ""});
  WriteZip(dir.path() / "m.zip", entries);
  dir.Write("later.exe", Generic(10));
  const SmallTmpfs tmpfs(dir.path() / "tmp", MS_NOSUID);
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const RunResult run =
      RunBinary({"--batch", "-j", "1", "out", "m.zip", "later.exe"}, dir.path(), {"TMPDIR=tmp"});
  EXPECT_EQ(run.status, 61);
  const std::string full = "the temporary directory (TMPDIR): No space left on device";
  EXPECT_EQ(run.err, "romcarve: error 61: tmp: " + full + "\n");
  const std::vector<std::string> lines = SplitLines(run.out, "\n");
  ASSERT_GT(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("m.zip: error 61: " + full + "; a zip archive, ")) << lines[0];
  EXPECT_EQ(lines[1], "m.zip/m0: nothing found");
  EXPECT_TRUE(LineOf(run, "later.exe").starts_with("(no line")) << run.out;
}
#endif

// No record of a member is held to the end: a zip of 20,000 one-byte members takes little more
// memory than one of 1,000, in the batch and in the list mode's JSON alike (what grows is
// libarchive's own list of a zip's members), and every member is there, in its order.
TEST(HostileArchives, ManyMembersKeepTheMemoryFlat) {
#ifdef ROMCARVE_WINDOWS_BINARY
  // Under wine, twenty thousand temporary files and wine's own resident set would measure wine;
  // the Linux build holds the same code to this.
  GTEST_SKIP() << "measures wine rather than the program";
#endif
  // AddressSanitizer holds freed memory back for a while: its resident set measures the sanitizer.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory";
#endif
#endif
  TempDir dir;
  for (const int count : {1000, 20000}) {
    std::vector<Entry> entries;
    for (int k = 0; k < count; ++k) entries.push_back({"m" + std::to_string(k), {0x55}, ""});
    WriteZip(dir.path() / ("m" + std::to_string(count) + ".zip"), entries);
  }
  const Scratch scratch(dir);
  const auto run = [&](std::vector<std::string> args) {
    return RunBinary(args, dir.path(), scratch.env(), std::chrono::seconds(60));
  };
  const RunResult few = run({"--batch", "few", "m1000.zip"});
  const RunResult many = run({"--batch", "many", "m20000.zip"});
  EXPECT_EQ(many.status, 1);
  const std::vector<std::string> lines = SplitLines(many.out, "\n");
  ASSERT_EQ(lines.size(), 20002u);
  EXPECT_EQ(lines.front(), "m20000.zip: nothing found; a zip archive of 20000 members");
  EXPECT_EQ(lines[1], "m20000.zip/m0: nothing found");
  EXPECT_EQ(lines[20000], "m20000.zip/m19999: nothing found");
  EXPECT_LT(many.peak_rss_kib, few.peak_rss_kib + 8192);

  const RunResult few_json = run({"--list", "--json", "m1000.zip"});
  const RunResult many_json = run({"--list", "--json", "m20000.zip"});
  const auto document = nlohmann::json::parse(many_json.out);
  ASSERT_EQ(document["members"].size(), 20000u);
  EXPECT_EQ(document["members"][19999]["path"], "M20000.ZIP/m19999");
  EXPECT_EQ(document["archive"]["members"], 20000);
  EXPECT_LT(many_json.peak_rss_kib, few_json.peak_rss_kib + 8192);
  EXPECT_EQ(scratch.Left(), std::vector<std::string>{});
}

#ifndef ROMCARVE_WINDOWS_BINARY
// A member's name arrives in UTF-8 from every format, as it is stored and whatever the locale:
// a zip's with the UTF-8 flag, in code page 437 without it, or in UTF-8 unflagged as Info-ZIP
// stores it; a 7z's in UTF-16; a cab's.
TEST(Archives, MemberNamesArriveInTheirOwnCharacters) {
  TempDir dir;
  const std::string name = "\xC3\xA4-upd.exe";  // "ä-upd.exe"
  dir.Write("members/" + name, Generic(7));
  Shell(
      dir.path(),
      "cd members && zip -q ../plain.zip * && 7z a -bso0 -bsp0 ../fw.7z * && gcab -c ../fw.cab *");
  // libarchive's writer takes the name in the locale's characters.
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  ASSERT_NE(utf8, nullptr);
  const locale_t before = uselocale(utf8);
  for (const std::string charset : {"UTF-8", "CP437"}) {
    std::string error;
    dir.Write(charset + ".zip",
              WriteArchive({ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, "hdrcharset=" + charset},
                           {{name, Generic(7), ""}}, error));
    EXPECT_EQ(error, "");
  }
  uselocale(before);
  freelocale(utf8);
  const auto holds = [&](const std::string& file, std::string_view bytes) {
    const Bytes zip = dir.Read(file);
    return std::string(zip.begin(), zip.end()).find(bytes) != std::string::npos;
  };
  ASSERT_TRUE(holds("CP437.zip", "\x84-upd.exe"));
  ASSERT_EQ(dir.Read("UTF-8.zip")[7] & 0x08, 0x08);  // the flag, bit 11 of the local header's
  ASSERT_EQ(dir.Read("plain.zip")[7] & 0x08, 0x00);
  ASSERT_TRUE(holds("plain.zip", name));

  for (const std::string locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
    for (const std::string file : {"UTF-8.zip", "CP437.zip", "plain.zip", "fw.7z", "fw.cab"}) {
      SCOPED_TRACE(locale + " " + file);
      const RunResult run = RunBinary({"--batch", "out", file}, dir.path(), {locale});
      EXPECT_EQ(LineOf(run, file + "/" + name),
                "generic image -> out/" + file + "/" + name + "/FIRMWARE.BIN");
      EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / file / name / "FIRMWARE.BIN"));
      fs::remove_all(dir.path() / "out");
    }
  }
}
#endif

// libarchive's texts end their line: none brings a line feed of its own into a line of text or a
// JSON field.
TEST(HostileArchives, LibarchiveTextsHaveNoLineBreak) {
  TempDir dir;
  const Bytes updater = Generic(9);
  dir.Write("fw.exe", updater);
  Shell(dir.path(), "zip -q size.zip fw.exe");
  // 16 bytes less in the local header's uncompressed size, which libarchive says in a text that
  // ends in a line feed.
  Bytes zip = dir.Read("size.zip");
  ASSERT_EQ(zip[0], 'P');
  const auto size = static_cast<std::uint32_t>(updater.size() - 16);
  for (std::size_t i = 0; i < 4; ++i) zip[22 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  dir.Write("size.zip", zip);
  const std::string text = "ZIP uncompressed data is wrong size (read " +
                           std::to_string(updater.size()) + ", expected " + std::to_string(size) +
                           ")";

  const RunResult run = RunBinary({"--batch", "out", "size.zip"}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(LineOf(run, "size.zip/fw.exe"), "damaged: " + text);
  EXPECT_EQ(run.out.find("\n\n"), std::string::npos) << run.out;
  const RunResult json = RunBinary({"--batch", "--json", "json", "size.zip"}, dir.path());
  const std::vector<std::string> lines = SplitLines(json.out, "\n");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["damaged"], text);
  const RunResult list = RunBinary({"--list", "--json", "size.zip"}, dir.path());
  EXPECT_EQ(nlohmann::json::parse(list.out)["members"][0]["damaged"], text);
}

// A damaged archive is that source's error in libarchive's words, an encrypted member is named
// so, archives nested deeper than three levels are named and not opened, and the batch goes on.
#ifndef ROMCARVE_WINDOWS_BINARY
// The SHA-256 of the file `parts` lead to below `root`, opened one name at a time, as no path
// that long can be opened at once; empty when it cannot be read.
std::string DeepFileSha(const fs::path& root, const std::vector<std::string>& parts) {
  int at = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (std::size_t k = 0; at >= 0 && k < parts.size(); ++k) {
    const int next =
        openat(at, parts[k].c_str(), k + 1 < parts.size() ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    close(at);
    at = next;
  }
  if (at < 0) return {};
  Bytes bytes;
  std::uint8_t block[65536];
  for (ssize_t got; (got = read(at, block, sizeof block)) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  close(at);
  return OracleSha256(bytes);
}

// A member's images are written wherever its path leads under OUTDIR, however long: past what
// the host takes as one path, each directory is made and opened from the one above. A name
// longer than a file system takes is cut, as every long part is.
TEST(HostileArchives, MemberPathsOfAnyLengthUnderOutdir) {
  const std::string part(199, 'p');
  std::vector<Entry> entries;
  std::vector<std::vector<std::string>> places;
  // The lengths under OUTDIR of the image's path: out/d.zip/k/ppp.../FIRMWARE.BIN.
  for (const std::size_t length : {4000u, 4096u, 8192u, 40000u}) {
    const std::string first = std::to_string(length);
    const std::size_t fixed =
        std::string("out/d.zip/").size() + first.size() + 1 + std::string("/FIRMWARE.BIN").size();
    std::vector<std::string> parts = {first};
    std::size_t left = length - fixed;
    while (left > 0) {
      const std::size_t take = left > part.size() + 1 ? part.size() : left;
      parts.push_back(part.substr(0, left > part.size() + 1 ? take : left - 1));
      left -= parts.back().size() + 1;
      if (parts.back().empty()) parts.back() = "q", left = 0;
    }
    std::string name;
    for (const std::string& p : parts) name += (name.empty() ? "" : "/") + p;
    entries.push_back({name, Generic(static_cast<std::uint32_t>(length)), ""});
    parts.insert(parts.begin(), "d.zip");
    parts.push_back("FIRMWARE.BIN");
    places.push_back(parts);
  }
  entries.push_back({std::string(300, 'n'), Generic(300), ""});
  places.push_back({"d.zip", std::string(200, 'n'), "FIRMWARE.BIN"});
  TempDir dir;
  WriteZip(dir.path() / "d.zip", entries);
  const RunResult run = RunBinary({"--batch", "out", "d.zip"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.out.substr(0, 2000);
  EXPECT_EQ(run.out.find(": error "), std::string::npos) << run.out.substr(0, 4000);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    SCOPED_TRACE(k);
    std::map<std::string, std::string> single;
    AddSingleRun(entries[k].bytes, "", single);
    EXPECT_EQ(DeepFileSha(dir.path() / "out", places[k]), single.at("/FIRMWARE.BIN"));
    std::string shown = "out";
    for (const std::string& p : places[k]) shown += "/" + p;
    EXPECT_NE(run.out.find("generic image -> " + shown + "\n"), std::string::npos);
  }
}
#endif

// The limits hold to the byte: --max-member SIZE takes a member of SIZE bytes and skips one of
// SIZE + 1, told by its header (a zip) or found while it streams (a gzip file, whose size is
// told by nothing); each member's ratio counts from its own header, not the first one's; and a
// member passed over without being extracted is held to the ratio too.
TEST(HostileArchives, TheLimitsHoldToTheByte) {
  TempDir dir;
  const Bytes updater = Generic(9);
  dir.Write("fw.exe", updater);
  dir.Write("rnd.bin", s::Filler(2 << 20, 8));
  Shell(dir.path(),
        "zip -q fw.zip fw.exe && gzip -k fw.exe && head -c 128M /dev/zero > zeros.bin && "
        "zip -q -Z bzip2 late.zip rnd.bin zeros.bin && tar -cJf passed.tar.xz zeros.bin fw.exe && "
        "rm zeros.bin");
  const std::string size = std::to_string(updater.size());
  const std::string less = std::to_string(updater.size() - 1);
  for (const std::string member : {"fw.zip/fw.exe", "fw.exe.gz/fw.exe"}) {
    SCOPED_TRACE(member);
    const std::string archive = member.substr(0, member.find('/'));
    const RunResult fits = RunBinary({"--batch", "--max-member", size, "out", archive}, dir.path());
    EXPECT_EQ(LineOf(fits, member), "generic image -> out/" + member + "/FIRMWARE.BIN");
    const RunResult over = RunBinary({"--batch", "--max-member", less, "big", archive}, dir.path());
    EXPECT_EQ(LineOf(over, member), "skipped, larger than " + less + " bytes (--max-member)");
  }

  const RunResult late =
      RunBinary({"--batch", "--max-member", "1G", "late", "late.zip"}, dir.path());
  EXPECT_EQ(LineOf(late, "late.zip/zeros.bin"),
            "skipped, expands past 1000 times its compressed size");

  const RunResult passed =
      RunBinary({"--batch", "--max-member", "1M", "passed", "passed.tar.xz"}, dir.path());
  EXPECT_EQ(LineOf(passed, "passed.tar.xz"),
            "nothing found; a tar.xz archive of 1 member, read no further: a member expands past "
            "1000 times its compressed size, and the rest lies behind it");
  EXPECT_EQ(LineOf(passed, "passed.tar.xz/zeros.bin"),
            "skipped, larger than 1048576 bytes (--max-member)");
}

// A member whose bytes were not searched, for whatever reason, is counted and is a warning, in
// the batch and the list mode alike, beside an image that would end them with 0.
TEST(HostileArchives, WhatWasNotSearchedWarns) {
  struct Case {
    std::string label;
    std::string file;
    std::vector<std::string> options;
    std::string summary;  // the batch's counts
  };
  TempDir dir;
  dir.Write("fw.exe", Generic(9));
  dir.Write("img.exe", Generic(10));
  Shell(dir.path(),
        "cp fw.exe l5.exe && zip -q l5.zip l5.exe && zip -q l4.zip l5.zip && zip -q l3.zip l4.zip "
        "&& zip -q l2.zip l3.zip && zip -q l1.zip l2.zip && zip -q -P secret enc.zip fw.exe && "
        "zip -q fw.zip fw.exe && head -c 64M /dev/zero > zeros.bin && zip -q -Z bzip2 zeros.zip "
        "zeros.bin "
        "&& rm zeros.bin && zip -q bad.zip fw.exe");
  Bytes zip = dir.Read("bad.zip");
  for (std::size_t at = 1000; at < 1008; ++at) zip[at] ^= 0xFF;
  dir.Write("bad.zip", zip);
  const std::vector<Case> cases = {
      {"depth", "l1.zip", {}, "0 with an error, 1 skipped (1 deeper than 3 archive levels).\n"},
      {"encryption", "enc.zip", {}, "0 with an error, 1 skipped (1 encrypted).\n"},
      {"size",
       "fw.zip",
       {"--max-member", "100K"},
       "0 with an error, 1 skipped (1 larger than 102400 bytes (--max-member)).\n"},
      {"ratio",
       "zeros.zip",
       {},
       "0 with an error, 1 skipped (1 expands past 1000 times its compressed size).\n"},
      {"damage",
       "bad.zip",
       {},
       "1 with an error, 0 skipped, 1 damaged (1 " + LibarchiveError(dir.path() / "bad.zip") +
           ").\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"--batch"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"out", c.file, "img.exe"});
    const RunResult batch = RunBinary(args, dir.path());
    EXPECT_EQ(batch.status, 2) << batch.out;
    EXPECT_TRUE(batch.out.ends_with(c.summary)) << batch.out;
    args = {"--list"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.file);
    EXPECT_EQ(RunBinary(args, dir.path()).status, 2);
    fs::remove_all(dir.path() / "out");
  }
}

// The summaries over a tree give each reason for a member skipped or damaged once, with how
// many it was given for: the batch's and the list mode's, as text and as JSON Lines.
TEST(HostileArchives, SummariesGiveEachReasonOnce) {
  TempDir dir;
  dir.Write("fw.exe", Generic(9));
  Shell(dir.path(),
        "mkdir t && zip -q -P secret t/enc.zip fw.exe && zip -q t/fw.zip fw.exe && "
        "cp fw.exe again.exe && zip -q t/two.zip fw.exe again.exe && seq 1 10000 > d.txt && "
        "zip -q t/bad.zip d.txt");
  Bytes zip = dir.Read("t/bad.zip");
  for (std::size_t at = 1000; at < 1008; ++at) zip[at] ^= 0xFF;
  dir.Write("t/bad.zip", zip);
  const std::string damage = LibarchiveError(dir.path() / "t/bad.zip");
  ASSERT_FALSE(damage.empty());
  const std::string counts =
      "5 sources, 0 images written, 0 distinct, 4 with nothing, 1 with an "
      "error, 4 skipped (1 encrypted, 3 larger than 102400 bytes "
      "(--max-member)), 1 damaged (1 " +
      damage + ")";
  const std::string json =
      R"j({"summary":{"damaged":1,"damaged_for":[{"count":1,"reason":")j" + damage +
      R"j("}],"distinct_images":0,"errors":1,"exit_status":2,"images":0,"interrupted":false,)j"
      R"j("nothing":4,"skipped":4,"skipped_for":[{"count":1,"reason":"encrypted"},{"count":3,)j"
      R"j("reason":"larger than 102400 bytes (--max-member)"}],"sources":5}})j";
  struct Case {
    std::vector<std::string> args;
    std::string last;
  };
  // The list mode says "images" where the batch says "images written".
  std::string listed = counts;
  for (std::size_t at; (at = listed.find(" written")) != std::string::npos;) listed.erase(at, 8);
  const std::vector<Case> cases = {
      {{"--batch", "out"}, "Batch: " + counts + "."},
      {{"--batch", "--json", "out"}, json},
      {{"--list"}, "All told: " + listed + " (exit status 2)."},
      {{"--list", "--json"}, json},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"--max-member", "100K"});
    args.push_back("t");
    SCOPED_TRACE(args[0] + " " + args[3]);
    const RunResult run = RunBinary(args, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.ends_with("\n" + c.last + "\n")) << run.out;
    fs::remove_all(dir.path() / "out");
  }
}

// A damaged member damages itself alone where the archive's own tables lead past it (a zip's
// central directory, a 7z's index, a tar's next valid header), and the archive's line counts it;
// in a stream nothing behind it can be found, and the line says so.
TEST(HostileArchives, ADamagedMemberHidesNoMemberBehindIt) {
  struct Case {
    std::string file;
    std::string script;      // makes it from a.bin, readme.txt and fw.exe
    std::int64_t damage_at;  // or, below 0, at that many hundredths of the archive
    std::string line;
    std::string damaged;  // the damaged member's line
    bool after;           // the image behind it is found
  };
  const std::string tables = " archive of 2 members, 1 damaged";
  const std::vector<Case> cases = {
      {"d.zip", "zip -q d.zip a.bin fw.exe", 1000, "nothing found; a zip" + tables,
       "d.zip/a.bin: damaged: ", true},
      {"d.7z", "7z a -bso0 -bsp0 -ms=off d.7z a.bin fw.exe", 1000, "nothing found; a 7z" + tables,
       "d.7z/a.bin: damaged: ", true},
      // Solid, one stream: what lies behind the damage cannot be expanded.
      {"s.7z", "7z a -bso0 -bsp0 s.7z a.bin fw.exe", 1000,
       "nothing found; a 7z archive of 2 members, 2 damaged, not searched past the damaged "
       "member: ",
       "s.7z/a.bin: damaged: ", false},
      // The second header, readme.txt's, does not check: the bytes up to fw.exe's are one member.
      {"d.tar", "tar -cf d.tar a.bin readme.txt fw.exe", 300 * 1024 + 512 + 100,
       "generic image -> out/d.tar/FIRMWARE.BIN; a tar archive of 3 members, 1 damaged",
       "d.tar/(a member whose header does not check): damaged: Damaged tar archive", true},
      {"d.tar.xz", "tar -cJf d.tar.xz a.bin fw.exe", -30,
       "nothing found; a tar.xz archive of 1 member, 1 damaged, not searched past the damaged "
       "member: ",
       "d.tar.xz/a.bin: damaged: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    dir.Write("a.bin", s::Filler(300 * 1024, 5));
    dir.Write("readme.txt", s::Filler(600, 6));
    dir.Write("fw.exe", Generic(9));
    Shell(dir.path(), c.script);
    Bytes bytes = dir.Read(c.file);
    const std::int64_t from = c.damage_at >= 0
                                  ? c.damage_at
                                  : static_cast<std::int64_t>(bytes.size()) * -c.damage_at / 100;
    ASSERT_GT(bytes.size(), static_cast<std::size_t>(from + 8));
    for (std::int64_t at = from; at < from + 8; ++at) {
      bytes[static_cast<std::size_t>(at)] ^= 0xFF;
    }
    dir.Write(c.file, bytes);
    const RunResult run = RunBinary({"--batch", "out", c.file}, dir.path());
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_TRUE(LineOf(run, c.file).starts_with(c.line)) << run.out;
    EXPECT_NE(run.out.find("\n" + c.damaged), std::string::npos) << run.out;
    const std::string after = LineOf(run, c.file + "/fw.exe");
    if (c.after) {
      EXPECT_EQ(after, "generic image -> out/" + c.file + "/fw.exe/FIRMWARE.BIN");
    } else {
      EXPECT_TRUE(after.starts_with("(no line") || after.starts_with("damaged: ")) << after;
    }
  }
}

TEST(HostileArchives, DamageEncryptionAndDepthAreReported) {
  TempDir dir;
  dir.Write("fw.exe", Generic(9));
  dir.Write("other.exe", Generic(10));
  Shell(dir.path(),
        "zip -q whole.zip fw.exe other.exe && head -c 200000 whole.zip > trunc.zip && "
        "tar -cJf whole.tar.xz fw.exe other.exe && head -c 300000 whole.tar.xz > trunc.tar.xz && "
        "zip -q -P secret enc.zip fw.exe && "
        "cp fw.exe l5.exe && zip -q l5.zip l5.exe && zip -q l4.zip l5.zip && zip -q l3.zip l4.zip "
        "&& zip -q l2.zip l3.zip && zip -q l1.zip l2.zip");
  const RunResult run = RunBinary(
      {"--batch", "out", "trunc.zip", "trunc.tar.xz", "enc.zip", "l1.zip", "fw.exe"}, dir.path());
  EXPECT_EQ(run.status, 2);
  for (const std::string file : {"trunc.zip", "trunc.tar.xz"}) {
    const std::string text = LibarchiveError(dir.path() / file);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(
        LineOf(run, file).ends_with(", 1 damaged, not searched past the damaged member: " + text))
        << LineOf(run, file);
  }
  EXPECT_TRUE(LineOf(run, "enc.zip/fw.exe").starts_with("skipped, encrypted: "))
      << LineOf(run, "enc.zip/fw.exe");
  EXPECT_EQ(LineOf(run, "l1.zip/l2.zip/l3.zip"), "nothing found; a zip archive of 1 member");
  EXPECT_EQ(LineOf(run, "l1.zip/l2.zip/l3.zip/l4.zip"),
            "nothing found; a zip archive, not opened: deeper than 3 archive levels");
  EXPECT_EQ(LineOf(run, "fw.exe"), "generic image -> out/fw.exe/FIRMWARE.BIN");
  // Each damaged archive is two errors: its own line and the member it could not read, damaged.
  // The encrypted member and the archive not opened are skipped.
  EXPECT_TRUE(
      run.out.ends_with("4 with an error, 2 skipped (1 encrypted, 1 deeper than 3 archive "
                        "levels), 2 damaged (1 " +
                        LibarchiveError(dir.path() / "trunc.zip") + ", 1 " +
                        LibarchiveError(dir.path() / "trunc.tar.xz") + ").\n"))
      << run.out;
}

}  // namespace
}  // namespace romcarve::test
