/*
 * Reads RTF in a single forward pass and yields UTF-8 text, or reports text and structure to a
 * listener. Reader::run calls step until the input ends; step handles braces and plain characters
 * and leaves backslashes to controlSequence, which passes symbols and words on. Text gathers in
 * out_, while undecoded code-page bytes and a high surrogate wait in fields of their own and are
 * flushed into it later. Groups can change the skip flag and the fallback count, and closing a
 * group restores them. The public functions all run this same Reader.
 */
#include "converter/document/rtf.h"

#include "converter/document/cp1252.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace converter {

namespace {

// Groups whose content is not document text.
constexpr std::string_view kDestinations[] = {
    "fonttbl",   "colortbl",  "stylesheet", "info",      "pict",       "object",     "header",
    "headerl",   "headerr",   "headerf",    "footer",    "footerl",    "footerr",    "footerf",
    "listtable", "listoverridetable", "themedata", "datastore", "colorschememapping", "latentstyles",
    "rsidtbl",   "generator", "xmlnstbl",   "filetbl",   "revtbl",     "fldinst",    "objdata",
    "private",   "pgdsctbl",  "mmathPr",   "userprops",  "template",   "docvar",
    "xe",        "tc",        "bkmkstart",  "bkmkend",   "nonshppict", "shpinst",    "protusertbl",
};

bool isDestination(std::string_view word) {
  for (std::string_view d : kDestinations) {
    if (word == d) return true;
  }
  return false;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns -1 for a character that is not a hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes of the document's code page turned into UTF-8, a run at a time so
// that double-byte code pages work too.
class CodePage {
 public:
  // The value -1 is what iconv_open returns on failure and here also means that no converter is
  // open. The object owns the handle and closes it once, so it must not be copied.
  ~CodePage() {
    if (iconv_ != reinterpret_cast<iconv_t>(-1)) iconv_close(iconv_);
  }
  void select(long number) {
    if (number == number_) return;
    number_ = number;
    if (iconv_ != reinterpret_cast<iconv_t>(-1)) iconv_close(iconv_);
    iconv_ = reinterpret_cast<iconv_t>(-1);
    // 1252 is converted by the table in append. A number out of range, or a page iconv does not
    // know, leaves no converter open and so falls back to the same table. 1251 is opened as
    // "CP1251".
    if (number != 1252 && number > 0 && number < 100000) {
      const std::string name = "CP" + std::to_string(number);
      iconv_ = iconv_open("UTF-8", name.c_str());
    }
  }
  void append(std::string_view bytes, std::string& out) {
    if (iconv_ == reinterpret_cast<iconv_t>(-1)) {
      for (char b : bytes) {
        const char32_t c = cp1252ToUnicode(static_cast<uint8_t>(b));
        // A byte for which the table gives 0 adds nothing.
        if (c != 0) text::appendUtf8(out, c);
      }
      return;
    }
    // Resets the converter so that no shift state of an earlier run carries over.
    iconv(iconv_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[256];
    while (inLeft > 0) {
      char* dst = buffer;
      size_t dstLeft = sizeof buffer;
      const size_t r = iconv(iconv_, &in, &inLeft, &dst, &dstLeft);
      out.append(buffer, static_cast<size_t>(dst - buffer));
      // E2BIG only means that the 256-byte buffer is full, and the loop goes on with the rest. Any
      // other error costs one input byte, so the loop still reaches its end.
      if (r == static_cast<size_t>(-1) && errno != E2BIG) {
        out += "\xEF\xBF\xBD";  // a byte the code page does not define, or a cut sequence
        ++in;
        --inLeft;
        iconv(iconv_, nullptr, nullptr, nullptr, nullptr);
      }
    }
  }

 private:
  long number_ = 1252;
  iconv_t iconv_ = reinterpret_cast<iconv_t>(-1);
};

class Reader {
 public:
  // With a listener, text and structure go to it instead of to the text.
  explicit Reader(std::string_view rtf, RtfListener* listener = nullptr) : in_(rtf), listener_(listener) {
    // With a listener the text is handed over in small pieces, so a large buffer would be wasted.
    if (!listener_) out_.reserve(rtf.size() / 2);
  }

  // Whatever is still pending is flushed at the end, a lone high surrogate as U+FFFD. With a
  // listener the returned string is empty, as handOver has cleared the text.
  std::string run() {
    while (pos_ < in_.size()) step();
    flushBytes();
    flushSurrogate();
    handOver();
    return std::string(text::trimSpace(out_));
  }

 private:
  // What a group may change; restored when the group closes.
  struct State {
    bool skip = false;  // inside a destination
    int uc = 1;         // fallback characters after \uN
  };
  // Only a group that changes the state has an entry, tagged with the depth at which it was saved.
  struct Saved {
    int64_t depth;
    State state;
  };

  // Every call moves pos_ forward by at least one, which is what ends the loop in run.
  void step() {
    const char c = in_[pos_];
    if (c == '{') {
      ++pos_;
      // Text read before the brace goes out first, so the listener sees events in input order.
      // Skipped groups are reported too, which keeps its opens and closes balanced.
      if (listener_) {
        handOver();
        listener_->open();
      }
      ++depth_;
      fresh_ = true;
      fallback_ = 0;
      return;
    }
    if (c == '}') {
      ++pos_;
      if (depth_ == 0) return;  // an unbalanced brace closes nothing
      if (listener_) {
        handOver();
        listener_->close();
      }
      if (!saved_.empty() && saved_.back().depth == depth_) {
        state_ = saved_.back().state;
        saved_.pop_back();
      }
      --depth_;
      fresh_ = false;
      fallback_ = 0;
      return;
    }
    // Raw line breaks only lay out the source. They leave fresh_ alone, so a destination word may
    // follow the opening brace on the next line.
    if (c == '\r' || c == '\n') {
      ++pos_;
      return;
    }
    if (c == '\\') {
      controlSequence();
      return;
    }
    ++pos_;
    fresh_ = false;
    if (fallback_ > 0) {
      --fallback_;
      return;
    }
    if (state_.skip) return;
    if (static_cast<unsigned char>(c) >= 0x80) {
      bytes_ += c;  // raw bytes are in the code page too
      return;
    }
    text(std::string_view(&c, 1));
  }

  // Splits off one control symbol, or a word of at most 32 letters with an optional number. A
  // backslash at the very end of the input is ignored.
  void controlSequence() {
    ++pos_;
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (!isLetter(c)) {
      ++pos_;
      controlSymbol(c);
      return;
    }
    const size_t wordStart = pos_;
    while (pos_ < in_.size() && isLetter(in_[pos_]) && pos_ - wordStart < 32) ++pos_;
    const std::string_view word = in_.substr(wordStart, pos_ - wordStart);
    bool hasParam = false;
    bool negative = false;
    int64_t param = 0;
    // A hyphen is a sign only if a digit follows; otherwise it stays in the input as text.
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && in_[pos_ + 1] >= '0' && in_[pos_ + 1] <= '9') {
      negative = true;
      ++pos_;
    }
    // Only the first ten digits count, which keeps the value within 64 bits; the others are read
    // and dropped.
    for (int digits = 0; pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; ++pos_) {
      if (digits++ < 10) param = param * 10 + (in_[pos_] - '0');
      hasParam = true;
    }
    if (negative) param = -param;
    // One space ends the word and belongs to it; a second one is text.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    controlWord(word, hasParam, param);
  }

  void controlSymbol(char c) {
    const bool wasFresh = fresh_;
    fresh_ = false;
    if (c == '*') {
      // A listener may take the destination the next word names.
      if (wasFresh && listener_ && !state_.skip) {
        // Stays fresh so that the next word is still taken as the group's first. Without a
        // listener the whole group is skipped at once.
        starred_ = true;
        fresh_ = true;
        return;
      }
      if (wasFresh) setSkip();
      return;
    }
    // "\'e9" gives 14 * 16 + 9 = 233. If two hex digits do not follow, nothing is written and
    // reading goes on right after the quote.
    if (c == '\'') {
      int value = -1;
      if (pos_ + 1 < in_.size()) {
        const int hi = hexValue(in_[pos_]);
        const int lo = hexValue(in_[pos_ + 1]);
        if (hi >= 0 && lo >= 0) value = hi * 16 + lo;
      }
      if (value < 0) return;
      pos_ += 2;
      // The whole escape counts as one fallback character.
      if (fallback_ > 0) {
        --fallback_;
        return;
      }
      if (!state_.skip) {
        // A surrogate left without its pair comes earlier in the text, so its replacement is
        // written before these bytes.
        flushSurrogate();
        bytes_ += static_cast<char>(value);
      }
      return;
    }
    if (fallback_ > 0) {
      --fallback_;
      return;
    }
    switch (c) {
      case '\\': text("\\"); break;
      case '{': text("{"); break;
      case '}': text("}"); break;
      case '~': text("\xC2\xA0"); break;
      case '_': text("\xE2\x80\x91"); break;  // non-breaking hyphen
      case '\r':
      case '\n': text("\n"); break;          // a backslash before a line break is \par
      case '\t': text("\t"); break;
      default: break;                        // "\-" (optional hyphen), "\|", "\:" and the like
    }
  }

  void controlWord(std::string_view word, bool hasParam, int64_t param) {
    const bool wasFresh = fresh_;
    const bool starred = starred_;
    fresh_ = false;
    starred_ = false;
    // Binary data has to be jumped over even in a skipped group, as its raw bytes may contain
    // braces that would upset the depth.
    if (state_.skip) {
      if (word == "bin" && hasParam && param > 0) skipBinary(param);
      return;
    }
    if (listener_) {
      handOver();
      // A destination is offered through takes and never through word; if the listener declines,
      // the group is skipped.
      if (wasFresh && (starred || isDestination(word))) {
        if (!listener_->takes(word)) setSkip();
        return;
      }
      // A listener that returns false leaves the word to the handling below. "u" and "bin" are
      // kept from it because the reader must track the characters or bytes that follow them.
      if (fallback_ == 0 && word != "u" && word != "bin" && listener_->word(word, hasParam, param)) return;
    }
    if (wasFresh && isDestination(word)) {
      setSkip();
      return;
    }
    if (word == "bin") {
      if (hasParam && param > 0) skipBinary(param);
      return;
    }
    // Negative numbers stand for the upper half of the 16-bit range: -10179 becomes 55357, or
    // 0xD83D, a high surrogate.
    if (word == "u" && hasParam) {
      if (fallback_ > 0) {
        --fallback_;
        return;
      }
      // A signed 16-bit value; anything else names no character.
      unicode(param < -32768 || param > 65535 ? 0xFFFD : static_cast<char32_t>(param < 0 ? param + 65536 : param));
      fallback_ = state_.uc;
      return;
    }
    if (fallback_ > 0) {
      --fallback_;
      return;
    }
    if (word == "uc") {
      // A missing or negative count means 1, and larger ones are capped at 16.
      setUc(hasParam && param >= 0 ? static_cast<int>(std::min<int64_t>(param, 16)) : 1);
    } else if (word == "ansicpg" && hasParam) {
      // Bytes already waiting belong to the old code page and must be converted before the switch.
      flushBytes();
      codePage_.select(static_cast<long>(param));
    } else if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
      text("\n");
    } else if (word == "tab" || word == "cell") {
      // With "row" as a line break, a table becomes lines of cells, each cell followed by a tab.
      text("\t");
    } else if (word == "emdash") {
      text("\xE2\x80\x94");
    } else if (word == "endash") {
      text("\xE2\x80\x93");
    } else if (word == "lquote") {
      text("\xE2\x80\x98");
    } else if (word == "rquote") {
      text("\xE2\x80\x99");
    } else if (word == "ldblquote") {
      text("\xE2\x80\x9C");
    } else if (word == "rdblquote") {
      text("\xE2\x80\x9D");
    } else if (word == "bullet") {
      text("\xE2\x80\xA2");
    } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
      text(" ");
    }
  }

  // A count beyond the end of the input is cut to what is left.
  void skipBinary(int64_t count) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(in_.size() - pos_)));
    pos_ += n;
  }

  // Keeps the state of the enclosing group to restore when this one closes.
  void saveState() {
    // Saves once per group: a second change must not overwrite the outer state with one the group
    // has already altered.
    if (saved_.empty() || saved_.back().depth != depth_) saved_.push_back({depth_, state_});
  }
  void setSkip() {
    if (depth_ == 0 || state_.skip) return;  // nothing to skip to outside every group
    saveState();
    state_.skip = true;
  }
  void setUc(int uc) {
    if (uc == state_.uc) return;
    if (depth_ > 0) saveState();
    state_.uc = uc;
  }

  void unicode(char32_t c) {
    if (state_.skip) return;
    flushBytes();
    // Held back until the next unit shows whether it completes a pair; one already waiting is
    // replaced by U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF) {
      flushSurrogate();
      highSurrogate_ = c;
      return;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
      if (highSurrogate_) {
        // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        text::appendUtf8(out_, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (c - 0xDC00));
        highSurrogate_ = 0;
      } else {
        out_ += "\xEF\xBF\xBD";
      }
      return;
    }
    flushSurrogate();
    text::appendUtf8(out_, c == 0 ? 0xFFFD : c);
  }

  // Pending bytes and a lone surrogate precede this text in the input, so they are written out
  // first.
  void text(std::string_view t) {
    if (state_.skip) return;
    flushBytes();
    flushSurrogate();
    out_.append(t);
  }

  // Gives the listener the text read so far (a pending high surrogate waits for its pair).
  void handOver() {
    if (!listener_) return;
    flushBytes();
    if (out_.empty()) return;
    // The buffer is cleared right after the call, so a listener must copy what it wants to keep.
    listener_->text(out_);
    out_.clear();
  }

  void flushBytes() {
    if (bytes_.empty()) return;
    codePage_.append(bytes_, out_);
    bytes_.clear();
  }
  void flushSurrogate() {
    if (highSurrogate_) out_ += "\xEF\xBF\xBD";
    highSurrogate_ = 0;
  }

  // Only a view: the caller's RTF must stay alive while the reader runs.
  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  std::string bytes_;  // code-page bytes waiting to be converted together
  int64_t depth_ = 0;
  State state_;
  std::vector<Saved> saved_;
  RtfListener* listener_;
  bool fresh_ = false;    // nothing read yet in the group just opened
  bool starred_ = false;  // the group just opened began with "\\*"
  int fallback_ = 0;    // fallback characters of a \uN still to skip
  char32_t highSurrogate_ = 0;
  CodePage codePage_;
};

}  // namespace

std::string stripRTF(std::string_view rtf) { return Reader(rtf).run(); }

RtfPictureGroup rtfPictureGroup(std::string_view destination) {
  return destination == "pict"      ? RtfPictureGroup::kPicture
         : destination == "shppict" ? RtfPictureGroup::kWrapper
                                    : RtfPictureGroup::kNone;
}

// A picture is counted and then declined, so its data is skipped. The wrapper is accepted so that
// the picture inside is reached. In "{\*\shppict{\pict ...}}{\nonshppict{\pict ...}}" the second
// group is declined as a whole, and the count is 1.
size_t countRTFPictures(std::string_view rtf) {
  struct Counter : RtfListener {
    size_t pictures = 0;
    void text(std::string_view) override {}
    bool word(std::string_view, bool, int64_t) override { return false; }
    bool takes(std::string_view destination) override {
      const RtfPictureGroup group = rtfPictureGroup(destination);
      pictures += group == RtfPictureGroup::kPicture;
      return group == RtfPictureGroup::kWrapper;
    }
    void open() override {}
    void close() override {}
  } counter;
  walkRTF(rtf, counter);
  return counter.pictures;
}

// The result of run is dropped, as it is empty when a listener is set.
void walkRTF(std::string_view rtf, RtfListener& listener) { Reader(rtf, &listener).run(); }

}  // namespace converter
