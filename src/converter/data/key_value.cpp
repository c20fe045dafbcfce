#include "converter/data/data.h"

#include "text/white_space.h"

#include <unordered_map>
#include <vector>

namespace converter {

namespace {

std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return s;
}

}  // namespace

Value parseKeyValue(Document& doc, std::string_view text, std::string_view ext) {
  std::vector<Member> members;
  std::unordered_map<std::string_view, size_t> index;
  const bool properties = ext == "properties";
  const bool env = ext == "env";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text::trimSpace(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    char separator = '=';
    if (properties && line.find(':') != std::string_view::npos && line.find('=') == std::string_view::npos) separator = ':';
    size_t at = line.find(separator);
    if (at == std::string_view::npos) continue;
    std::string_view key = text::trimSpace(line.substr(0, at));
    std::string_view value = text::trimSpace(line.substr(at + 1));
    if (env) value = trimQuotes(value);
    Value v = doc.string(value);
    auto [it, inserted] = index.emplace(key, members.size());
    if (inserted) {
      members.push_back({doc.arena.copy(key), v});
      it->second = members.size() - 1;
    } else {
      members[it->second].value = v;
    }
  }
  Member* p = doc.arena.allocateArray<Member>(members.size());
  std::copy(members.begin(), members.end(), p);
  return Value::objectRef({p, members.size()});
}

}  // namespace converter
