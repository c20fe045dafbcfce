// Shared libraries opened on first use. The heavy libraries that only some
// formats need are not linked: a run that never converts such a format never
// maps them, and a system without one still converts everything else. Each
// library has one small loader of its own (converter/image/heif_library.h
// ...) that looks its functions up once, through load below; a missing
// library or function gives every caller the same error, "HEIC support needs
// libheif1 (apt install libheif1)", of kind kMissingProgram. Thread-safe.
#pragma once

#include "base/error.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dynlib {

// One library: its soname, the feature that needs it and its Debian package.
struct Spec {
  const char* soname;   // "libheif.so.1"
  const char* feature;  // "HEIC support"
  const char* package;  // "libheif1"
};

// "FEATURE needs PACKAGE (apt install PACKAGE)" (kMissingProgram), with `detail` after ": " when given.
Error missing(const Spec& spec, std::string_view detail = {});

// The name the library is opened by: its soname, or the name a test put in its place.
std::string nameFor(const Spec& spec);

// dlopens `name` (RTLD_NOW | RTLD_LOCAL, never closed); errors are missing(spec).
Expected<void*> open(const Spec& spec, const std::string& name);

// The address of `symbol` in `handle`, or nullptr.
void* find(void* handle, const char* symbol);

// Test seam: from now on the library `soname` is opened by `name` instead
// (a name that does not exist hides it, even after it was opened); an empty
// name restores the soname.
void replaceForTests(std::string_view soname, std::string name);

// The loaded `Api` (a struct of function pointers that `fill` sets from the
// handle, answering an error for a missing one), opened on the first call
// and kept; opened again only when a test has replaced the name since.
template <class Api, class Fill>
Expected<const Api*> load(const Spec& spec, Fill fill) {
  static std::mutex mutex;
  static std::optional<std::string> name;
  static std::optional<Expected<const Api*>> answer;
  // Every table filled stays (a test may open the library again under
  // another name; the earlier one is still held, not lost).
  static std::vector<std::unique_ptr<Api>> kept;
  std::string wanted = nameFor(spec);
  std::lock_guard lock(mutex);
  if (!answer || *name != wanted) {
    name = wanted;
    Expected<void*> handle = open(spec, wanted);
    if (!handle) {
      answer.emplace(std::move(handle).error());
    } else {
      auto api = std::make_unique<Api>();  // kept for the process's life, as the handle is
      Status filled = fill(*handle, *api);
      if (filled) {
        answer.emplace(api.get());
        kept.push_back(std::move(api));
      } else {
        answer.emplace(std::move(filled).error());
      }
    }
  }
  return *answer;
}

// Sets `slot` to the function `symbol` of `handle`, else answers missing(spec) naming it.
template <class F>
Status bind(void* handle, const Spec& spec, const char* symbol, F& slot) {
  slot = reinterpret_cast<F>(find(handle, symbol));
  if (!slot) return missing(spec, fmt::format("{} has no {}", spec.soname, symbol));
  return {};
}

}  // namespace dynlib
