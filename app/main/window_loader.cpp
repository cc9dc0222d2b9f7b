#include "window_loader.h"

#include <dlfcn.h>

#include <string>

namespace quillmere {

Result<WindowEntry> load_window_module(const std::filesystem::path& file) {
  // Every symbol bound now, so a Qt runtime that is too old or half there is
  // found here rather than in the middle of the run. The module is never
  // closed: Qt does not support being unloaded.
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return failure(std::string("cannot load the window module: ") +
                   (why != nullptr ? why : file.string()));
  }
  ::dlerror();
  void* entry = ::dlsym(module, kWindowEntryName);
  if (entry == nullptr) {
    return failure(file.string() + " has no entry point " + kWindowEntryName +
                   " (a module from another build?)");
  }
  return reinterpret_cast<WindowEntry>(entry);
}

}  // namespace quillmere
