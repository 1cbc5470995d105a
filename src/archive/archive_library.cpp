#include "archive/archive_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <string_view>

namespace romcarve {

namespace {

constexpr std::string_view kModule = "romcarve-archive.so";
using Entry = const ArchiveLibrary* (*)();

struct Loaded {
  const ArchiveLibrary* functions = nullptr;
  std::string why;
};

// The program's own directory: the module is looked for beside it (a build tree, a copy of
// both), then where installing puts it. Never on the library path, nor anywhere the
// environment names, so no other module can stand in for it.
std::string ProgramDirectory() {
  std::array<char, 4096> path{};
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return {};
  const std::string_view program(path.data(), static_cast<std::size_t>(length));
  return std::string(program.substr(0, program.rfind('/') + 1));
}

Loaded Load() {
  Loaded loaded;
  const std::string directory = ProgramDirectory();
  if (directory.empty()) {
    loaded.why = "the program's own directory cannot be told";
    return loaded;
  }
  void* handle = nullptr;
  for (const std::string_view place : {std::string_view(), std::string_view(ROMCARVE_MODULE_DIR)}) {
    const std::string path = directory + std::string(place) + std::string(kModule);
    // Kept loaded to the end of the process: its functions serve every thread until then.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) break;
    const char* error = dlerror();
    loaded.why = error != nullptr ? error : path;
  }
  if (handle == nullptr) return loaded;
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, "romcarve_archive_library"));
  if (entry == nullptr) {
    loaded.why = std::string(kModule) + " is not this program's";
    return loaded;
  }
  loaded.functions = entry();
  loaded.why.clear();
  return loaded;
}

}  // namespace

const ArchiveLibrary* LoadArchiveLibrary(std::string& why) {
  static const Loaded loaded = Load();
  if (loaded.functions == nullptr) why = loaded.why;
  return loaded.functions;
}

}  // namespace romcarve
