// The one XML parser of the program, over expat, with the same safety settings
// for every caller: parameter entities are never parsed and external entities
// never loaded, entity expansion is bounded (expat's amplification limits),
// elements may nest only so deep, and a chunk of any size may be fed (expat
// itself takes lengths as int).
#pragma once

#include "base/error.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace xml {

// How deep elements may nest unless a use says otherwise.
inline constexpr int kDefaultMaxDepth = 1000;

// Between a namespace and a local name in Names::kExpanded; no URI holds a space.
inline constexpr char kNamespaceSeparator = ' ';

// How element names reach the handler.
enum class Names {
  kAsWritten,  // "w:t" stays "w:t" (no namespace processing)
  kLocal,      // the prefix cut off: "w:t" and "t" both arrive as "t"
  kExpanded,   // namespace processing on: "URI local" (kNamespaceSeparator
               // between), or "local" for a name in no namespace
};

struct Options {
  Names names = Names::kAsWritten;
  // Elements nested deeper than this are refused.
  int maxDepth = kDefaultMaxDepth;
  // Overrides the encoding the document declares; nullptr keeps the declared one.
  const char* encoding = nullptr;
  // Chunks longer than this go to expat in pieces of this size.
  size_t pieceBytes = size_t{1} << 30;
};

// What a parse reports to. Attributes are name, value pairs in one array that
// ends with a null name; element names arrive as Options::names says,
// attribute names always as written.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void start(std::string_view name, const char** attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}
  // Set by a handler to stop the parse; feed then returns it unchanged and no
  // further event arrives.
  std::optional<Error> failure;
};

// `name` with its prefix ("w:" in "w:t") cut off.
std::string_view localName(const char* name);

// The value of the first attribute whose local name is `name` (REQUIRES: not
// empty), or none.
std::optional<std::string_view> attribute(const char** attributes, std::string_view name);

// One document, parsed as it is fed.
class Parser {
 public:
  explicit Parser(Handler& handler, Options options = {});
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses the next chunk of the document (`last` for its end; the last
  // chunk may be empty). Errors: the handler's failure, unchanged; "XML nested
  // deeper than N levels"; "WHAT at line L, column C" for anything expat
  // refuses (malformed input, an amplification past the limits); "out of
  // memory". After an error the parser takes nothing more.
  Status feed(std::string_view chunk, bool last);

 private:
  struct Callbacks;

  Handler& handler_;
  Options options_;
  void* parser_;  // XML_Parser
  int depth_ = 0;
  std::optional<Error> error_;
};

// Parses the whole document `content` with `handler`.
Status parse(std::string_view content, Handler& handler, Options options = {});

}  // namespace xml
