// The C interface over engine.h: handles, and every C++ exception turned into an error.

#include "romcarve.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/engine.h"

// The handle owns the engine's Source through the unique_ptr, so deleting the handle releases
// both.
struct romcarve_source {
  std::unique_ptr<romcarve::lib::Source> source;
};

// Holds the engine's Result by value. The strings handed out below point into it, so they end with
// romcarve_result_free.
struct romcarve_result {
  romcarve::lib::Result result;
};

struct romcarve_walk {
  std::unique_ptr<romcarve::lib::Walk> walk;
};

struct romcarve_error {
  int number;
  std::string text;
  std::string file;
  int system_error = 0;
  std::vector<std::string> written;
};

namespace {

using romcarve::lib::Failure;
using romcarve::lib::kMisuse;

void Set(romcarve_error** error, int number, std::string text,
         const Failure* failure = nullptr) noexcept {
  if (error == nullptr) return;
  *error = new (std::nothrow) romcarve_error{number, {}, {}, 0, {}};
  if (*error == nullptr) return;
  try {
    (*error)->text = std::move(text);
    if (failure != nullptr) {
      (*error)->system_error = failure->system_error();
      (*error)->file = failure->file();
      (*error)->written = failure->written();
    }
  } catch (...) {
    // What it has so far, then.
  }
}

// Runs `body`, which must not be given a NULL it would use; `failed` is what a failure returns.
template <typename Body, typename Value>
auto Call(romcarve_error** error, Value failed, Body&& body) noexcept -> Value {
  if (error != nullptr) *error = nullptr;
  try {
    return body();
  } catch (const Failure& failure) {
    Set(error, failure.number(), failure.text(), &failure);
  } catch (const std::bad_alloc&) {
    Set(error, 14, "a working buffer cannot be allocated");
  } catch (const std::exception& other) {
    Set(error, 3, std::string("romcarve: internal error: ") + other.what());
  } catch (...) {
    Set(error, 3, "romcarve: internal error");
  }
  return failed;
}

// Throws, so it may be called only inside a body given to Call, which turns the Failure into an
// error number. Called directly from a C entry, the exception would leave through the C interface.
void NeedAll(std::initializer_list<const void*> arguments) {
  for (const void* argument : arguments) {
    if (argument == nullptr) throw Failure(kMisuse, "a required argument is NULL");
  }
}

std::span<std::uint8_t> Into(void* buffer, size_t capacity) {
  return {static_cast<std::uint8_t*>(buffer), capacity};
}

// If the allocation throws, the parameter still owns the engine source and releases it.
romcarve_source* Wrap(std::unique_ptr<romcarve::lib::Source> source) {
  return new romcarve_source{std::move(source)};
}

}  // namespace

extern "C" {

const char* romcarve_version(void) { return ROMCARVE_VERSION; }

int romcarve_version_number(void) {
  return ROMCARVE_VERSION_MAJOR * 10000 + ROMCARVE_VERSION_MINOR * 100 + ROMCARVE_VERSION_PATCH;
}

romcarve_source* romcarve_open_path(const char* path, romcarve_error** error) {
  return Call(error, static_cast<romcarve_source*>(nullptr), [&] {
    NeedAll({path});
    return Wrap(romcarve::lib::OpenPath(path));
  });
}

romcarve_source* romcarve_open_fd(int fd, romcarve_error** error) {
  return Call(error, static_cast<romcarve_source*>(nullptr),
              [&] { return Wrap(romcarve::lib::OpenDescriptor(fd)); });
}

romcarve_source* romcarve_open_memory(const void* data, size_t size, romcarve_error** error) {
  return Call(error, static_cast<romcarve_source*>(nullptr), [&] {
    // NULL with size 0 passes as empty input; NULL with a size above 0 is misuse.
    if (size > 0) NeedAll({data});
    return Wrap(romcarve::lib::OpenMemory({static_cast<const std::uint8_t*>(data), size}));
  });
}

// NULL is allowed, as delete ignores it; the other two free functions rely on the same.
void romcarve_close(romcarve_source* source) { delete source; }

void romcarve_stop(romcarve_source* source) {
  if (source != nullptr) romcarve::lib::Stop(*source->source);
}

int romcarve_set_progress(romcarve_source* source, romcarve_progress progress, void* context) {
  return Call(nullptr, int{ROMCARVE_MISUSE}, [&] {
    NeedAll({source});
    romcarve::lib::Progress told;
    if (progress != nullptr) {
      told = [progress, context](std::int64_t done, std::int64_t total) {
        return progress(context, done, total) == 0;
      };
    }
    romcarve::lib::SetProgress(*source->source, std::move(told));
    return 0;
  });
}

romcarve_result* romcarve_search(romcarve_source* source, romcarve_error** error) {
  return Call(error, static_cast<romcarve_result*>(nullptr), [&] {
    // Must come before source->source is followed; a NULL handle becomes a kMisuse error.
    NeedAll({source});
    return new romcarve_result{romcarve::lib::Search(*source->source)};
  });
}

romcarve_result* romcarve_extract(romcarve_source* source, const char* target, int flags,
                                  romcarve_error** error) {
  return Call(error, static_cast<romcarve_result*>(nullptr), [&] {
    NeedAll({source, target});
    // The mask refuses unknown bits. The two known flags together lie within the mask, so they
    // need the second test.
    if ((flags & ~(ROMCARVE_FORCE | ROMCARVE_NO_CLOBBER)) != 0 ||
        flags == (ROMCARVE_FORCE | ROMCARVE_NO_CLOBBER)) {
      throw Failure(kMisuse, "flags are ROMCARVE_FORCE or ROMCARVE_NO_CLOBBER, not both");
    }
    // At most one flag is set by now, so the order of the tests does not matter; flags 0 falls
    // through to kAllButPrograms.
    const auto replace = (flags & ROMCARVE_FORCE) != 0 ? romcarve::lib::Replace::kAny
                         : (flags & ROMCARVE_NO_CLOBBER) != 0
                             ? romcarve::lib::Replace::kNone
                             : romcarve::lib::Replace::kAllButPrograms;
    return new romcarve_result{romcarve::lib::Extract(*source->source, target, replace)};
  });
}

void romcarve_result_free(romcarve_result* result) { delete result; }

// NULL counts as no images, so a loop up to the count does nothing after a failed call.
size_t romcarve_result_count(const romcarve_result* result) {
  return result == nullptr ? 0 : result->result.images.size();
}

int romcarve_result_image(const romcarve_result* result, size_t index, romcarve_image* image) {
  // Valid indexes run from 0 to count - 1. A refusal leaves *image untouched and comes back as the
  // return value, as there is no error object here.
  if (result == nullptr || image == nullptr || index >= result->result.images.size()) {
    return kMisuse;
  }
  const romcarve::lib::Image& from = result->result.images[index];
  // Also supplies the NUL after sha256, which the copy below does not write; that is why the copy
  // stops one byte short of the array.
  std::memset(image, 0, sizeof *image);
  image->kind = static_cast<int>(from.kind);
  image->form = from.form;
  image->row = from.row;
  image->groups = from.groups;
  image->credible = from.credible ? 1 : 0;
  image->start = from.start;
  // start counts from 1 and offset from 0: an image at start 1 has offset 0.
  image->offset = from.start - 1;
  image->size = from.size;
  from.sha256.copy(image->sha256, sizeof image->sha256 - 1);
  // Borrowed from the result, so the caller must not free it or use it after the result is freed.
  image->file = from.file.c_str();
  return 0;
}

int romcarve_result_exit_status(const romcarve_result* result) {
  return result == nullptr ? kMisuse : result->result.exit_status;
}

const char* romcarve_result_text(const romcarve_result* result) {
  return result == nullptr ? "" : result->result.text.c_str();
}

const char* romcarve_result_summary(const romcarve_result* result) {
  return result == nullptr ? "" : result->result.summary.c_str();
}

const char* romcarve_result_end(const romcarve_result* result) {
  return result == nullptr ? "" : result->result.end.c_str();
}

romcarve_int64 romcarve_result_signature_hits(const romcarve_result* result) {
  return result == nullptr ? 0 : result->result.signature_hits;
}

romcarve_int64 romcarve_read_image(romcarve_source* source, size_t index, void* buffer,
                                   size_t capacity, romcarve_error** error) {
  return Call(error, romcarve_int64{-1}, [&]() -> romcarve_int64 {
    NeedAll({source});
    if (capacity > 0) NeedAll({buffer});
    const romcarve::lib::Result searched = romcarve::lib::Search(*source->source);
    return romcarve::lib::ReadImage(searched, index, source->source.get(), Into(buffer, capacity));
  });
}

romcarve_int64 romcarve_result_read(const romcarve_result* result, size_t index,
                                    const romcarve_source* source, void* buffer, size_t capacity,
                                    romcarve_error** error) {
  return Call(error, romcarve_int64{-1}, [&]() -> romcarve_int64 {
    NeedAll({result});
    if (capacity > 0) NeedAll({buffer});
    return romcarve::lib::ReadImage(result->result, index,
                                    source == nullptr ? nullptr : source->source.get(),
                                    Into(buffer, capacity));
  });
}

// 0 stands for no error object, which is also what remains when Set could not allocate one. Judge
// success by the call's return value, not by this number.
int romcarve_error_number(const romcarve_error* error) {
  return error == nullptr ? 0 : error->number;
}

const char* romcarve_error_text(const romcarve_error* error) {
  return error == nullptr ? "" : error->text.c_str();
}

int romcarve_error_errno(const romcarve_error* error) {
  return error == nullptr ? 0 : error->system_error;
}

const char* romcarve_error_file(const romcarve_error* error) {
  return error == nullptr || error->file.empty() ? nullptr : error->file.c_str();
}

size_t romcarve_error_written_count(const romcarve_error* error) {
  return error == nullptr ? 0 : error->written.size();
}

const char* romcarve_error_written(const romcarve_error* error, size_t index) {
  return error == nullptr || index >= error->written.size() ? nullptr
                                                            : error->written[index].c_str();
}

void romcarve_error_free(romcarve_error* error) { delete error; }

romcarve_walk* romcarve_walk_open(const char* path, int flags, romcarve_int64 max_member,
                                  romcarve_error** error) {
  return Call(error, static_cast<romcarve_walk*>(nullptr), [&] {
    NeedAll({path});
    if ((flags & ~ROMCARVE_NO_ARCHIVES) != 0 || max_member < 0) {
      throw Failure(kMisuse, "flags are 0 or ROMCARVE_NO_ARCHIVES, max_member 0 or more");
    }
    return new romcarve_walk{
        romcarve::lib::OpenWalk(path, (flags & ROMCARVE_NO_ARCHIVES) == 0, max_member)};
  });
}

const romcarve_entry* romcarve_walk_next(romcarve_walk* walk, romcarve_error** error) {
  return Call(error, static_cast<const romcarve_entry*>(nullptr), [&] {
    NeedAll({walk});
    // An entry is the engine's own, behind a handle of no layout.
    return reinterpret_cast<const romcarve_entry*>(walk->walk->Next());
  });
}

void romcarve_walk_stop(romcarve_walk* walk) {
  if (walk != nullptr) walk->walk->Stop();
}

int romcarve_walk_set_progress(romcarve_walk* walk, romcarve_progress progress, void* context) {
  return Call(nullptr, int{ROMCARVE_MISUSE}, [&] {
    NeedAll({walk});
    romcarve::lib::Progress told;
    if (progress != nullptr) {
      told = [progress, context](std::int64_t done, std::int64_t total) {
        return progress(context, done, total) == 0;
      };
    }
    walk->walk->SetProgress(std::move(told));
    return 0;
  });
}

void romcarve_walk_close(romcarve_walk* walk) { delete walk; }

// C++ helpers, inside the C interface's block.
extern "C++" {
namespace {

const romcarve::lib::WalkEntry& Of(const romcarve_entry* entry) {
  return *reinterpret_cast<const romcarve::lib::WalkEntry*>(entry);
}

const char* OrNull(const romcarve_entry* entry, std::string romcarve::lib::WalkEntry::*text) {
  if (entry == nullptr || (Of(entry).*text).empty()) return nullptr;
  return (Of(entry).*text).c_str();
}

}  // namespace
}  // extern "C++"

const char* romcarve_entry_path(const romcarve_entry* entry) {
  return entry == nullptr ? "" : Of(entry).path.c_str();
}

const char* romcarve_entry_member(const romcarve_entry* entry) {
  return OrNull(entry, &romcarve::lib::WalkEntry::member);
}

const char* romcarve_entry_skipped(const romcarve_entry* entry) {
  return OrNull(entry, &romcarve::lib::WalkEntry::skipped);
}

const char* romcarve_entry_damaged(const romcarve_entry* entry) {
  return OrNull(entry, &romcarve::lib::WalkEntry::damaged);
}

romcarve_result* romcarve_entry_result(const romcarve_entry* entry, romcarve_error** error) {
  return Call(error, static_cast<romcarve_result*>(nullptr), [&]() -> romcarve_result* {
    NeedAll({entry});
    if (!Of(entry).searched) return nullptr;
    return new romcarve_result{Of(entry).result};
  });
}

}  // extern "C"
