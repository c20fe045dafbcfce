#include "xml/parser.h"

// The library is built with DTD support; its header declares the entity
// expansion bounds only when told so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <algorithm>
#include <cstring>

namespace xml {

namespace {

// Entity expansion may not grow the document more than this many times once
// it has produced this many bytes (expat's own defaults, made explicit).
constexpr float kMaxAmplification = 100.0f;
constexpr unsigned long long kAmplificationThreshold = 8ull << 20;

XML_Parser create(const Options& options) {
  XML_Parser p = options.names == Names::kExpanded ? XML_ParserCreateNS(options.encoding, kNamespaceSeparator)
                                                    : XML_ParserCreate(options.encoding);
  if (!p) return nullptr;
  // No external entity is ever read: no handler for them, no parameter entities.
  if (!XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER) ||
      !XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaxAmplification) ||
      !XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kAmplificationThreshold)) {
    XML_ParserFree(p);
    return nullptr;
  }
  return p;
}

}  // namespace

std::string_view localName(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

std::optional<std::string_view> attribute(const char** attributes, std::string_view name) {
  for (size_t i = 0; attributes[i]; i += 2) {
    const char* a = attributes[i];
    // Most attribute names are one or two letters; compare before measuring.
    if (a[0] != name[0] && !std::strchr(a, ':')) continue;
    if (localName(a) == name) return std::string_view(attributes[i + 1]);
  }
  return std::nullopt;
}

struct Parser::Callbacks {
  static std::string_view name(const Parser& p, const XML_Char* name) {
    return p.options_.names == Names::kLocal ? localName(name) : std::string_view(name);
  }

  // Stops the parse at the first error, of the handler or of the depth bound;
  // expat may still deliver an event or two before it stops, which go nowhere.
  static void stop(Parser& p, Error error) {
    p.error_ = std::move(error);
    XML_StopParser(static_cast<XML_Parser>(p.parser_), XML_FALSE);
  }
  static void afterEvent(Parser& p) {
    if (p.handler_.failure) stop(p, *p.handler_.failure);
  }

  static void XMLCALL start(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto& p = *static_cast<Parser*>(self);
    if (p.error_) return;
    if (++p.depth_ > p.options_.maxDepth) {
      stop(p, kindError(ErrorKind::kTooLarge, "XML nested deeper than {} levels", p.options_.maxDepth));
      return;
    }
    p.handler_.start(Callbacks::name(p, name), attributes);
    afterEvent(p);
  }
  static void XMLCALL end(void* self, const XML_Char* name) {
    auto& p = *static_cast<Parser*>(self);
    if (p.error_) return;
    --p.depth_;
    p.handler_.end(Callbacks::name(p, name));
    afterEvent(p);
  }
  static void XMLCALL text(void* self, const XML_Char* s, int len) {
    auto& p = *static_cast<Parser*>(self);
    if (p.error_) return;
    p.handler_.text(std::string_view(s, static_cast<size_t>(len)));
    afterEvent(p);
  }
};

Parser::Parser(Handler& handler, Options options)
    : handler_(handler), options_(options), parser_(create(options_)) {
  if (options_.pieceBytes == 0 || options_.pieceBytes > size_t{1} << 30) options_.pieceBytes = size_t{1} << 30;
  auto* p = static_cast<XML_Parser>(parser_);
  if (!p) {
    error_ = outOfMemory();
    return;
  }
  XML_SetUserData(p, this);
  XML_SetElementHandler(p, &Callbacks::start, &Callbacks::end);
  XML_SetCharacterDataHandler(p, &Callbacks::text);
}

Parser::~Parser() {
  if (parser_) XML_ParserFree(static_cast<XML_Parser>(parser_));
}

Status Parser::feed(std::string_view chunk, bool last) {
  if (error_) return *error_;
  auto* p = static_cast<XML_Parser>(parser_);
  do {
    const size_t n = std::min(chunk.size(), options_.pieceBytes);
    const bool isFinal = last && n == chunk.size();
    if (XML_Parse(p, chunk.data(), static_cast<int>(n), isFinal ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      if (!error_) {
        error_ = errorf("{} at line {}, column {}", XML_ErrorString(XML_GetErrorCode(p)), XML_GetCurrentLineNumber(p),
                        XML_GetCurrentColumnNumber(p) + 1);
      }
      return *error_;
    }
    chunk.remove_prefix(n);
  } while (!chunk.empty());
  return {};
}

Status parse(std::string_view content, Handler& handler, Options options) {
  Parser parser(handler, options);
  return parser.feed(content, true);
}

}  // namespace xml
