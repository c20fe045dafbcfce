#include "dynlib/dynlib.h"

#include <dlfcn.h>

#include <map>

namespace dynlib {

namespace {

std::mutex replacementsMutex;
std::map<std::string, std::string, std::less<>> replacements;

}  // namespace

Error missing(const Spec& spec, std::string_view detail) {
  std::string text = fmt::format("{} needs {} (apt install {})", spec.feature, spec.package, spec.package);
  if (!detail.empty()) text += fmt::format(": {}", detail);
  return Error(ErrorKind::kMissingProgram, std::move(text));
}

std::string nameFor(const Spec& spec) {
  std::lock_guard lock(replacementsMutex);
  auto found = replacements.find(std::string_view(spec.soname));
  return found == replacements.end() ? spec.soname : found->second;
}

Expected<void*> open(const Spec& spec, const std::string& name) {
  // From the executable's code, so its RUNPATH (the portable archive's lib/) is searched.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) return handle;
  // A library that is there but does not load (a dependency missing) says why.
  const char* why = ::dlerror();
  std::string_view text = why ? why : "";
  if (text.empty() || text.find("No such file or directory") != std::string_view::npos) return missing(spec);
  return missing(spec, text);
}

void* find(void* handle, const char* symbol) { return ::dlsym(handle, symbol); }

void replaceForTests(std::string_view soname, std::string name) {
  std::lock_guard lock(replacementsMutex);
  if (name.empty()) replacements.erase(std::string(soname));
  else replacements[std::string(soname)] = std::move(name);
}

}  // namespace dynlib
