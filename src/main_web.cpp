// The entries of the page's worker (web/worker.js): a whole run on the File the worker holds, or
// a batch on the Files and folders it holds, their lines and written files handed to the worker
// as they come; or the list mode on the File, its output handed over as the bytes a redirected
// standard output would take.
#include <archive.h>
#include <archive_entry.h>
#include <emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/command_line.h"
#include "console/console.h"
#include "files/names.h"
#include "files/os_web.h"
#include "print/page_lines.h"
#include "report/events.h"
#include "report/signatures.h"
#include "run/list_mode.h"
#include "run/run.h"

// NOLINTBEGIN
EM_JS(int64_t, romcarve_host_source_size, (), { return BigInt(Module.romcarveHost.sourceSize()); });
EM_JS(void, romcarve_host_line, (int stream, int colour, const char* text, size_t size), {
  Module.romcarveHost.line(stream, colour, HEAPU8.slice(text >>> 0, (text >>> 0) + (size >>> 0)));
});
EM_JS(void, romcarve_host_offer,
      (int id, const char* name, size_t size, int64_t length, int64_t origin), {
        const start = name >>> 0;
        Module.romcarveHost.offer(id, HEAPU8.slice(start, start + (size >>> 0)), length, origin);
      });
EM_JS(void, romcarve_host_seen,
      (int what, int form_or_row, const char* name, size_t size, int64_t position), {
        const start = name >>> 0;
        Module.romcarveHost.seen(what, form_or_row, HEAPU8.slice(start, start + (size >>> 0)),
                                 position);
      });
EM_JS(void, romcarve_host_batch, (const char* outdir, size_t size),
      { Module.romcarveHost.batch(HEAPU8.slice(outdir >>> 0, (outdir >>> 0) + (size >>> 0))); });
EM_JS(void, romcarve_host_zip, (const void* data, size_t size),
      { Module.romcarveHost.zip(HEAPU8.slice(data >>> 0, (data >>> 0) + (size >>> 0))); });
EM_JS(void, romcarve_host_zipped, (int files, const char* error, size_t size), {
  Module.romcarveHost.zipped(files, HEAPU8.slice(error >>> 0, (error >>> 0) + (size >>> 0)));
});
EM_JS(void, romcarve_host_facts, (const char* json, size_t size),
      { Module.romcarveHost.facts(HEAPU8.slice(json >>> 0, (json >>> 0) + (size >>> 0))); });
EM_JS(void, romcarve_host_refusal, (int number, const char* reason, size_t size), {
  Module.romcarveHost.refusal(number, HEAPU8.slice(reason >>> 0, (reason >>> 0) + (size >>> 0)));
});
EM_JS(void, romcarve_host_shown, (const char* text, size_t size),
      { Module.romcarveHost.shown(HEAPU8.slice(text >>> 0, (text >>> 0) + (size >>> 0))); });
EM_JS(void, romcarve_host_output, (int stream, const char* data, size_t size), {
  Module.romcarveHost.output(stream, HEAPU8.slice(data >>> 0, (data >>> 0) + (size >>> 0)));
});
// NOLINTEND

namespace {

// Where the searches looked, for the page's picture of the source: 1 a signature, with its text's
// name, 2 a start pattern; and the images and the end, for the page's own words.
class PageFacts final : public romcarve::EventSink {
 public:
  void ImageCommitted(const romcarve::CommittedImage& image) override { rows.push_back(image); }
  void SearchEnded(const romcarve::Outcome& end) override { outcome = end; }
  void SignatureSeen(int form, std::int64_t position) override {
    const std::string_view name = romcarve::SignatureName(form);
    romcarve_host_seen(1, form, name.data(), name.size(), position);
  }
  void StartPatternSeen(int row, std::int64_t position) override {
    romcarve_host_seen(2, row, nullptr, 0, position);
  }

  std::vector<romcarve::CommittedImage> rows;
  romcarve::Outcome outcome;
};
using romcarve::WebOs;

romcarve::Console::Sink OutputSink(int stream) {
  return [stream](std::string_view text) {
    romcarve_host_output(stream, text.data(), text.size());
    return true;
  };
}

romcarve::Console Lines(std::string* out) {
  return romcarve::PageConsole([out](int stream, int colour, std::string_view text) {
    if (out != nullptr && stream == 1) {
      *out += text;
      *out += '\n';
    }
    romcarve_host_line(stream, colour, text.data(), text.size());
  });
}

// A name in the working directory that none of `taken` is, from `stem` on.
std::string FreeName(const std::vector<std::string>& taken, const std::string& stem,
                     const std::string& extension) {
  for (int k = 1;; ++k) {
    const std::string name = stem + (k == 1 ? "" : "-" + std::to_string(k)) + extension;
    bool free = true;
    for (const std::string& path : taken) {
      const auto parts = romcarve::PathComponents(path);
      if (!parts.empty() && parts.front() == name) free = false;
    }
    if (free) return name;
  }
}

// The zip of all: the batch's JSON Lines beside every file under OUTDIR by its path there, in
// pieces of the worker's Blob, so that the whole never lies in WebAssembly memory.
class ZipOfAll {
 public:
  ZipOfAll() : zip_(archive_write_new()) {}
  ZipOfAll(const ZipOfAll&) = delete;
  ZipOfAll& operator=(const ZipOfAll&) = delete;
  ~ZipOfAll() { archive_write_free(zip_); }

  // `files`, found below `root`, under their paths from the working directory, and `manifest`
  // beside them under a name none of them takes, when there is one.
  void Write(WebOs& os, const std::string& root, const std::vector<WebOs::Written>& files,
             const std::string& manifest) {
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const WebOs::Written& file : files) names.push_back(romcarve::Join(root, file.name));
    const bool opened = archive_write_set_format_zip(zip_) == ARCHIVE_OK &&
                        // Images are mostly packed already: deflate where it is there, else stored.
                        (archive_write_zip_set_compression_deflate(zip_) == ARCHIVE_OK ||
                         archive_write_zip_set_compression_store(zip_) == ARCHIVE_OK) &&
                        archive_write_set_bytes_in_last_block(zip_, 1) == ARCHIVE_OK &&
                        archive_write_open(zip_, nullptr, nullptr, Piece, nullptr) == ARCHIVE_OK;
    int count = 0;
    if (opened &&
        (manifest.empty() || Member(FreeName(names, "romcarve-batch", ".jsonl"), manifest))) {
      for (std::size_t k = 0; k < files.size(); ++k) {
        if (!Member(os, names[k], files[k])) break;
        ++count;
      }
    }
    if (error_.empty() && archive_write_close(zip_) != ARCHIVE_OK) Failed();
    romcarve_host_zipped(count, error_.data(), error_.size());
  }

 private:
  static la_ssize_t Piece(struct archive* /*zip*/, void* /*data*/, const void* bytes, size_t size) {
    romcarve_host_zip(bytes, size);
    return static_cast<la_ssize_t>(size);
  }

  bool Header(const std::string& name, std::int64_t size) {
    struct archive_entry* entry = archive_entry_new();
    // The name's bytes as they are: given as UTF-8, a name the locale cannot convert is refused.
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, S_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, size);
    archive_entry_set_mtime(entry, std::time(nullptr), 0);
    const bool written = archive_write_header(zip_, entry) == ARCHIVE_OK;
    archive_entry_free(entry);
    return written || Failed();
  }

  bool Member(const std::string& name, const std::string& bytes) {
    if (!Header(name, static_cast<std::int64_t>(bytes.size()))) return false;
    return archive_write_data(zip_, bytes.data(), bytes.size()) >= 0 || Failed();
  }

  bool Member(WebOs& os, const std::string& path, const WebOs::Written& file) {
    if (!Header(path, file.size)) return false;
    const int fd = os.Open(path, O_RDONLY, 0);
    if (fd < 0) return Failed(path + " could not be read");
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    bool ok = true;
    for (std::int64_t at = 0; ok && at < file.size;) {
      const std::int64_t got = os.Pread(fd, buffer.data(), buffer.size(), at);
      ok = got > 0 && archive_write_data(zip_, buffer.data(), static_cast<size_t>(got)) == got;
      at += got;
    }
    os.Close(fd);
    return ok || Failed();
  }

  bool Failed(const std::string& why = {}) {
    if (error_.empty()) {
      const char* said = archive_error_string(zip_);
      error_ = !why.empty() ? why : said != nullptr ? said : "the zip could not be written";
    }
    return false;
  }

  struct archive* zip_;
  std::string error_;
};

// Offers each of `files`, found below `root`, under its path from the working directory.
void Offer(const std::string& root, const std::vector<WebOs::Written>& files) {
  for (const WebOs::Written& file : files) {
    const std::string name = romcarve::Join(root, file.name);
    romcarve_host_offer(file.id, name.data(), name.size(), file.size, file.origin);
  }
}

// `romcarve --batch --json OUTDIR PATH...` in the working directory, OUTDIR a name none of the
// PATHs takes; then each image, and the zip of all, where the JSON Lines' paths lead to the images
// in it. Returns the exit status.
int RunBatch(WebOs& os, const std::vector<std::string>& paths) {
  const std::string outdir = FreeName(paths, "romcarve-images", "");
  romcarve_host_batch(outdir.data(), outdir.size());
  std::vector<std::string> arguments{"--batch", "--json", "--", outdir};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  std::string manifest;
  romcarve::Console console = Lines(&manifest);
  const int status = romcarve::Run(arguments, console, os);
  const std::vector<WebOs::Written> files = os.FilesBelow(outdir);
  Offer(outdir, files);
  if (!files.empty()) ZipOfAll().Write(os, outdir, files, manifest);
  return status;
}

std::vector<std::string> Split(const char* text, size_t size) {
  std::vector<std::string> parts;
  const std::string_view all(text, size);
  for (std::size_t begin = 0; begin < all.size();) {
    std::size_t end = all.find('\0', begin);
    if (end == std::string_view::npos) end = all.size();
    parts.emplace_back(all.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

}  // namespace

// Runs `romcarve -- SOURCE TARGET` in a directory that holds only the source, and returns the
// exit status; the files left at the end are offered to the worker, in the order they got their
// names. An archive, which a single run cannot look into, goes to the batch instead.
extern "C" EMSCRIPTEN_KEEPALIVE int romcarve_web_run(const char* source, const char* target) {
  WebOs os(source, romcarve_host_source_size());
  if (!romcarve::ReadableArchiveFormat(os, source).empty()) return RunBatch(os, {source});
  romcarve::Console console = Lines(nullptr);
  romcarve::Options options;
  options.operands = {source, target};
  PageFacts facts;
  romcarve::ExtractionRun run = romcarve::RunExtraction(options, console, os, &facts);
  console.Restore();
  const std::vector<WebOs::Written> files = os.Files();
  Offer("", files);
  // The end in the batch's terms, for the page's words.
  romcarve::SourceEntry entry;
  entry.shown = source;
  entry.outcome = facts.outcome;
  entry.failure = std::move(run.failure);
  entry.rows = std::move(facts.rows);
  const std::string text = romcarve::PageEntryJson(entry);
  romcarve_host_facts(text.data(), text.size());
  // Several pieces are several files: one zip takes them all at once.
  if (files.size() > 1) ZipOfAll().Write(os, "", files, "");
  return run.status;
}

// Whether a run would refuse `target` before it writes anything, and why, for the page to say
// so as the name is typed: the command line's own split and rule for a typed name, then what the
// run's working directory, which holds only the source, makes of the name. Returns the error
// number the run would end with (its reason to the host), or 0. The list mode takes no target
// name too, and writes none.
extern "C" EMSCRIPTEN_KEEPALIVE int romcarve_web_target_refusal(const char* target, int list) {
  const std::vector<std::string> arguments{"SOURCE", target};
  const romcarve::SplitNames names =
      romcarve::SplitCommandLine(romcarve::MakeCommandLine(arguments));
  const std::string& name = names.target.typed;
  std::optional<romcarve::RunError> refused;
  if (!(list != 0 && name.empty())) refused = romcarve::NameRefusal(name);
  WebOs os;
  struct stat info {};
  if (!refused && !name.empty()) {
    if (os.Stat(name, info) == 0) {
      if (S_ISDIR(info.st_mode)) refused = romcarve::ErrorFromErrno(EISDIR, name);
    } else if (errno != ENOENT) {
      refused = romcarve::ErrorFromErrno(errno, name);
    } else if (os.Stat(romcarve::ParentDirectory(name), info) != 0 || !S_ISDIR(info.st_mode)) {
      // As the target's own check words a directory missing on the way.
      refused = romcarve::RunError(romcarve::ErrorNumber::kPathNotFound, name,
                                   romcarve::ErrorFromErrno(ENOENT, name).reason());
    }
  }
  if (!refused) return 0;
  const std::string& reason = refused->reason();
  romcarve_host_refusal(static_cast<int>(refused->number()), reason.data(), reason.size());
  return static_cast<int>(refused->number());
}

// `text`, a name or a line of the page, to the host as the command line's text output shows it,
// so that a name reads on the page as in a terminal.
extern "C" EMSCRIPTEN_KEEPALIVE void romcarve_web_visible(const char* text, size_t size) {
  const std::string shown = romcarve::Visible(std::string_view(text, size));
  romcarve_host_shown(shown.data(), shown.size());
}

// The batch on the worker's Files: `tree` holds, each ended by a NUL, "F<size> <path>" for each
// File in the worker's order and "D <path>" for each folder; `paths` the PATHs, ended the same
// way. A path that cannot be made ends the batch with error 64, as an argument would.
extern "C" EMSCRIPTEN_KEEPALIVE int romcarve_web_batch(const char* tree, size_t tree_size,
                                                       const char* paths, size_t paths_size) {
  WebOs os;
  int index = 0;
  for (const std::string& entry : Split(tree, tree_size)) {
    const std::size_t space = entry.find(' ');
    if (space == std::string::npos) continue;
    const std::string path = entry.substr(space + 1);
    const bool added = entry.front() == 'F'
                           ? os.AddSource(path, index++, std::stoll(entry.substr(1, space - 1)))
                           : os.AddDirectory(path);
    if (!added) {
      const std::string why = "romcarve: error 64: " + path + ": the page cannot hold this path";
      romcarve_host_line(2, -1, why.data(), why.size());
      return 64;
    }
  }
  return RunBatch(os, Split(paths, paths_size));
}

// Runs `romcarve --list --json -- SOURCE [TARGET]` (no target when `target` is empty) in a
// directory that holds only the source; returns the exit status.
extern "C" EMSCRIPTEN_KEEPALIVE int romcarve_web_list(const char* source, const char* target) {
  romcarve::Console console(OutputSink(1), OutputSink(2), romcarve::ConsoleStyle{});
  romcarve::WebOs os(source, romcarve_host_source_size());
  std::vector<std::string> arguments{"--list", "--json", "--", source};
  if (*target != '\0') arguments.emplace_back(target);
  return romcarve::Run(arguments, console, os);
}
