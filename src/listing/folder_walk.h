// The files of a folder that the program can convert, directly inside it or
// at every depth, as the command line and the screen both list them. Reads
// folder listings and file information only, and reports nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace listing {

// One convertible file found in a folder.
struct ListedFile {
  std::string path;  // the folder joined with the name
  std::string name;  // the last element, letter case kept
  // The folder of the file relative to the folder walked ("" directly inside it).
  std::string subfolder;
  int64_t size = 0;
};

// True when the catalogue knows the extension and offers a target for it.
bool converts(std::string_view ext);

// The convertible regular files directly inside `dir`, in byte order of
// their names; folders and names beginning with "." are skipped, links are
// followed to regular files only. Names `skip` answers true for are left out
// before anything else is looked up.
std::vector<ListedFile> filesIn(const std::string& dir, const std::function<bool(std::string_view name)>& skip = {});

// The convertible regular files inside `dir` at every depth, in byte order
// of their paths, each with its subfolder; names beginning with "." (files
// and folders) are skipped and links to folders are not entered, so loops
// are never entered.
std::vector<ListedFile> filesUnder(const std::string& dir);

}  // namespace listing
