/*
 * Finds, reads and checks the user's TOML settings file and answers which settings hold for a
 * given target. settingsFilePath gives a path or an empty string, and readSettingsFile takes an
 * empty or missing path as empty settings, so the two can be chained without a check between them.
 * The parsed root is walked once: plain values go through readSetting into `overall`, the targets
 * table into `defaultTargets`, other tables through readSetting into `byTarget`. The first error
 * ends the reading and no partly filled result is returned.
 */
#include "cmd/settings_file.h"

#include "base/files.h"
#include "base/paths.h"
#include "catalogue/catalogue.h"
#include "converter/conversion/setting_words.h"
#include "converter/value/toml_reader.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

namespace cmd {

namespace {

// The keys the file takes: the settings the command line has flags for.
bool isFileSetting(std::string_view key) {
  return key == "quality" || key == "lossless" || key == "strip" || key == "keep-dates" || key == "resize" ||
         key == "sheet" || key == "pages" || key == "dpi" || key == "page-size";
}

// One key = value of a settings table into `s`.
Status readSetting(converter::Settings& s, std::string_view key, const converter::Value& value) {
  using Kind = converter::Value::Kind;
  // Refusing other keys first lets the last branch below assume one of the three on/off settings.
  if (!isFileSetting(key)) return errorf("unknown key");
  if (key == "quality") {
    if (value.kind() != Kind::Integer) return errorf("expected a whole number from 1 to 100");
    Status applied = converter::applySetting(s, key, std::to_string(value.asInt()));
    // applySetting names the flag in its message, while the caller puts the file's path and key in
    // front. Cutting the prefix turns "--quality: expected ..., got 0" into "expected ..., got 0".
    if (!applied) return Error(applied.error().text().substr(std::string_view("--quality: ").size()));
    return {};
  }
  if (key == "dpi") {
    if (value.kind() != Kind::Integer) return errorf("expected a whole number from 1 to 2400");
    Status applied = converter::applySetting(s, key, std::to_string(value.asInt()));
    if (!applied) return Error(applied.error().text().substr(std::string_view("--dpi: ").size()));
    return {};
  }
  if (key == "resize" || key == "pages" || key == "page-size") {
    if (value.kind() != Kind::String) {
      return errorf("expected {} as a string", key == "resize"  ? "W, xH, WxH, WxH! or N%"
                                               : key == "pages" ? "all, N, A-B or a list of them"
                                                                : "a4 or letter");
    }
    Status applied = converter::applySetting(s, key, std::string(value.asString()));
    // The 4 counts the two dashes before the key and the colon and space after it: "--resize: " is
    // 6 + 4 = 10 characters.
    if (!applied) return Error(applied.error().text().substr(key.size() + 4));
    return {};
  }
  if (key == "sheet") {
    // Zero and negative numbers fail this test, match no later branch and end at the error below,
    // as does an empty string.
    if (value.kind() == Kind::Integer && value.asInt() >= 1) return converter::applySetting(s, key, std::to_string(value.asInt()));
    if (value.kind() == Kind::String && !value.asString().empty())
      return converter::applySetting(s, key, std::string(value.asString()));
    return errorf("expected a sheet name, a number from 1 or \"all\"");
  }
  if (value.kind() != Kind::Boolean) return errorf("expected true or false");
  const bool on = value.asBool();
  if (key == "lossless") s.lossless = on;
  if (key == "strip") s.strip = on;
  if (key == "keep-dates") s.keepDates = on;
  return {};
}

}  // namespace

// With quality = 60 at the top and 20 under [webp], webp gets 20 and jpg gets 60. A target without
// a section gets the overall settings unchanged.
converter::Settings SettingsFile::forTarget(const std::string& target) const {
  auto it = byTarget.find(target);
  return it == byTarget.end() ? overall : converter::overlay(overall, it->second);
}

std::string settingsFilePath() {
  // A variable that is set but empty counts as unset, so an empty XDG_CONFIG_HOME falls through to
  // HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return paths::joinPath(xdg, "quarvel/config.toml");
  if (const char* home = std::getenv("HOME"); home && *home) return paths::joinPath(home, ".config/quarvel/config.toml");
  return "";
}

Expected<SettingsFile> readSettingsFile(const std::string& path) {
  SettingsFile file;
  if (path.empty() || !files::exists(path)) return file;
  Expected<std::string> text = files::readWholeFile(path);
  if (!text) return wrapError(path, std::move(text).error());
  converter::Document doc;
  Expected<converter::Value> root = converter::parseTOML(doc, *text);
  if (!root) return wrapError(path, std::move(root).error().orKind(ErrorKind::kBadInput));
  using Kind = converter::Value::Kind;
  auto fail = [&](std::string where, const Error& e) {
    return Error(ErrorKind::kBadInput, fmt::format("{}: {}: {}", path, where, e.text()));
  };
  for (const converter::Member& m : root->members()) {
    // At the top level a value that is not a table is an overall setting; a table is a section.
    if (m.value.kind() != Kind::Object) {
      if (Status read = readSetting(file.overall, m.key, m.value); !read) return fail(std::string(m.key), read.error());
      continue;
    }
    // This name is taken before the general case, so it cannot be the section of a target.
    if (m.key == "targets") {
      for (const converter::Member& t : m.value.members()) {
        const std::string where = fmt::format("[targets] {}", t.key);
        if (!catalogue::IsSupported(t.key)) return fail(where, Error("unknown extension"));
        if (t.value.kind() != Kind::String) return fail(where, Error("expected a target in quotes"));
        const std::string target(t.value.asString());
        bool offered = false;
        // The target must be one the catalogue offers for that extension: png = "mp3" is refused
        // here, when the file is read, and not at the first png.
        for (const std::string& f : catalogue::GetAvailableFormats(t.key)) offered = offered || f == target;
        if (!offered) return fail(where, errorf("{} is not a target of {}", target, t.key));
        file.defaultTargets[std::string(t.key)] = target;
      }
      continue;
    }
    // The reference creates the entry on first use, so an empty section leaves default settings
    // that are laid over the overall ones.
    converter::Settings& target = file.byTarget[std::string(m.key)];
    for (const converter::Member& t : m.value.members()) {
      if (Status read = readSetting(target, t.key, t.value); !read)
        return fail(fmt::format("[{}] {}", m.key, t.key), read.error());
    }
  }
  return file;
}

}  // namespace cmd
