// The text of an RTF document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace converter {

// The document's text as UTF-8: the text of every group except destinations
// (font, colour and style tables, document information, pictures, objects,
// headers and footers, "\*" groups and the like); \par, \line, \sect, \page
// and \row give line feeds, \tab and \cell tabs; \'hh is read in the
// document's code page (\ansicpg, Windows-1252 by default); \uN gives its
// character and skips the \ucN fallback characters; "\~" gives a no-break
// space, "\-" nothing, "\{", "\}" and "\\" themselves. Raw line breaks are not
// text. Trimmed. Unbalanced braces and any depth of nesting are accepted in
// memory bounded by the input's size.
std::string stripRTF(std::string_view rtf);

// What a walk over an RTF document tells a reader that builds more than text.
class RtfListener {
 public:
  virtual ~RtfListener() = default;
  // Document text as UTF-8, as stripRTF reads it, in pieces.
  virtual void text(std::string_view utf8) = 0;
  // A control word outside skipped groups; true when the listener has
  // handled it (stripRTF's own meaning of it then does not apply).
  virtual bool word(std::string_view word, bool hasParam, int64_t param) = 0;
  // A destination group opens ("fldinst", "stylesheet", or any word after
  // "\\*"): true to read its content, false to skip it.
  virtual bool takes(std::string_view destination) = 0;
  // A group opens or closes (unbalanced closing braces are not reported).
  virtual void open() = 0;
  virtual void close() = 0;
};

// Walks the document as stripRTF does, telling `listener`.
void walkRTF(std::string_view rtf, RtfListener& listener);

// What a destination group is to pictures: one picture ("pict"), the group
// Word wraps one in ("shppict", read; its "nonshppict" copy is the same
// picture, skipped), or neither.
enum class RtfPictureGroup { kNone, kWrapper, kPicture };
RtfPictureGroup rtfPictureGroup(std::string_view destination);

// How many pictures the document holds (what stripRTF leaves out).
size_t countRTFPictures(std::string_view rtf);

}  // namespace converter
