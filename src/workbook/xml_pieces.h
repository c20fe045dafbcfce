// Long XML parts of a workbook parsed on every processor. The document is cut
// before start tags of one repeated element (the rows of a sheet) into pieces
// of about a given size while it inflates; each piece is parsed on its own by
// a parser that is first given the elements open at the cut and closes them
// after it, and the handlers of the pieces are handed over in document order.
// Whenever a cut cannot be trusted (a document type declaration, an encoding
// other than UTF-8, a piece that does not parse, a cut inside a comment, a
// piece the caller refuses, damaged zip data) it gives up, and the caller
// reads the part in one parse instead; so what a part read in pieces gives is
// exactly what one parse of it gives.
#pragma once

#include "xml/parser.h"
#include "zip/archive.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace workbook {

struct PieceOptions {
  // A piece is cut at the first start tag past this many bytes.
  size_t pieceBytes = size_t{1} << 19;
  // Parts shorter than this are not cut.
  size_t minBytes = size_t{2} << 20;
  // Threads parsing pieces; 0 for the processors the process may use.
  unsigned workers = 0;
};

// A fresh handler for each piece, and what takes the parsed pieces in
// document order, one call at a time (false gives up).
using PieceHandlerFn = std::function<std::unique_ptr<xml::Handler>()>;
using TakePieceFn = std::function<bool(xml::Handler& piece)>;

struct PieceRead {
  enum Kind {
    kRead,    // every piece was parsed and taken
    kShort,   // the part is shorter than minBytes: `content` holds it whole
    kGaveUp,  // nothing can be trusted: read the part in one parse
  };
  Kind kind = kGaveUp;
  std::string content;
};

// Reads the part `part` cut before the start tags of elements whose local
// name is `element`, where only elements whose local names are in `openAtCut`
// are open (the handlers must be as fresh there as after their start tags).
// Element names reach the handlers by their local names (xml::Names::kLocal).
PieceRead parseInPieces(const zip::Archive& archive, const std::string& part, std::string_view element,
                        std::initializer_list<std::string_view> openAtCut, const PieceHandlerFn& makeHandler,
                        const TakePieceFn& take, const PieceOptions& options = {});

}  // namespace workbook
