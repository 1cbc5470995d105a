#include "archive/archive_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <string>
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

// The directory of the shared library this code is in, when it is in one (libromcarve, loaded
// by another program): the module is looked for beside it first.
std::string LibraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ProgramDirectory), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  const std::string_view object(info.dli_fname);
  if (!object.starts_with('/') || object.find(".so") == std::string_view::npos) return {};
  return std::string(object.substr(0, object.rfind('/') + 1));
}

Loaded Load() {
  Loaded loaded;
  const std::string directory = ProgramDirectory();
  if (directory.empty()) {
    loaded.why = "the program's own directory cannot be told";
    return loaded;
  }
  const std::string library = LibraryDirectory();
  void* handle = nullptr;
  for (const std::string& path :
       {library.empty() ? std::string() : library + std::string(kModule),
        // Installed, the module's directory lies beside the library's.
        library.empty() ? std::string() : library + "romcarve/" + std::string(kModule),
        directory + std::string(kModule),
        directory + std::string(ROMCARVE_MODULE_DIR) + std::string(kModule)}) {
    if (path.empty()) continue;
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
