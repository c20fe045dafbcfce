#include "workbook/xml_pieces.h"

#include "base/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace workbook {

namespace {

constexpr size_t npos = std::string_view::npos;

// The most bytes read without a cut (no row start yet, or one huge row)
// before giving up on pieces.
constexpr size_t kMaxUncut = size_t{32} << 20;

bool endsName(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

// Where a search for a start tag got to: the tag's offset (npos when not
// found yet), and the offset to search again from once more bytes arrive.
struct Found {
  size_t at;
  size_t resume;
};

// The first start tag from `from` of an element whose local name is
// `local`; sets `qname` to its name as written.
Found findFirstTag(std::string_view s, size_t from, std::string_view local, std::string& qname) {
  for (size_t i = s.find('<', from); i != npos; i = s.find('<', i + 1)) {
    size_t j = i + 1;
    while (j < s.size() && j - i < 256 && !endsName(s[j]) && s[j] != '<') ++j;
    if (j == s.size()) return {npos, i};
    const std::string_view name = s.substr(i + 1, j - i - 1);
    const size_t colon = name.find(':');
    if (endsName(s[j]) && (colon == npos ? name : name.substr(colon + 1)) == local) {
      qname = std::string(name);
      return {i, i};
    }
  }
  return {npos, s.size()};
}

// The first `token` ("<" and a name) from `from` that ends its name.
Found findTag(std::string_view s, size_t from, std::string_view token) {
  for (size_t i = s.find(token, from); i != npos; i = s.find(token, i + 1)) {
    const size_t j = i + token.size();
    if (j == s.size()) return {npos, i};
    if (endsName(s[j])) return {i, i};
  }
  return {npos, std::max(from, s.size() + 1 - std::min(s.size() + 1, token.size()))};
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// True when the pieces may be parsed as UTF-8 without the head: no document
// type declaration (its entities and attribute defaults would be missing),
// no NUL byte (UTF-16), and no declared encoding but UTF-8.
bool trustedHead(std::string_view head) {
  if (head.find("<!DOCTYPE") != npos || head.find('\0') != npos) return false;
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  if (!head.starts_with("<?xml")) return !head.empty() && head[0] == '<';
  const size_t close = head.find("?>");
  if (close == npos) return false;
  const std::string_view decl = head.substr(0, close);
  const size_t enc = decl.find("encoding");
  if (enc == npos) return true;
  const size_t quote = decl.find_first_of("\"'", enc);
  if (quote == npos) return false;
  const size_t end = decl.find(decl[quote], quote + 1);
  if (end == npos) return false;
  return equalsIgnoringCase(decl.substr(quote + 1, end - quote - 1), "UTF-8");
}

// Parses the head of the document for `inner`, keeping the names of the
// elements open at its end as written.
class HeadTracker : public xml::Handler {
 public:
  explicit HeadTracker(xml::Handler& inner) : inner_(inner) {}
  void start(std::string_view name, const char** attributes) override {
    open.emplace_back(name);
    inner_.start(xml::localName(open.back().c_str()), attributes);
    pass();
  }
  void end(std::string_view name) override {
    inner_.end(xml::localName(std::string(name).c_str()));
    if (!open.empty()) open.pop_back();
    pass();
  }
  void text(std::string_view s) override {
    inner_.text(s);
    pass();
  }
  std::vector<std::string> open;

 private:
  void pass() {
    if (inner_.failure && !failure) failure = inner_.failure;
  }
  xml::Handler& inner_;
};

// Pieces parsed on worker threads and taken in order by whichever thread
// finds the next one ready.
class Pipeline {
 public:
  Pipeline(const PieceHandlerFn& make, const TakePieceFn& take, std::string prefix, std::string suffix, unsigned workers)
      : make_(make), take_(take), prefix_(std::move(prefix)), suffix_(std::move(suffix)), maxInFlight_(workers + 2) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Pipeline() { finish(); }

  // Hands over the head, parsed by the caller: piece 0.
  void deliverHead(std::unique_ptr<xml::Handler> head) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++submitted_;
    }
    deliver(0, {Status(), std::move(head)});
  }

  // Queues the next piece; waits while too many are in flight. False once
  // the pipeline gave up.
  bool submit(std::string bytes, bool last) {
    std::unique_lock<std::mutex> guard(lock_);
    room_.wait(guard, [&] { return failed_ || submitted_ - taken_ < maxInFlight_; });
    if (failed_) return false;
    jobs_.push_back({submitted_++, std::move(bytes), last});
    work_.notify_one();
    return true;
  }

  void giveUp() {
    std::lock_guard<std::mutex> guard(lock_);
    failed_ = true;
    work_.notify_all();
    room_.notify_all();
  }

  bool failed() {
    std::lock_guard<std::mutex> guard(lock_);
    return failed_;
  }

  // Waits for every piece; true when each was parsed and taken.
  bool finish() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      closed_ = true;
      work_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> guard(lock_);
    return !failed_ && taken_ == submitted_;
  }

 private:
  struct Job {
    size_t index;
    std::string bytes;
    bool last;
  };
  struct Parsed {
    Status status;
    std::unique_ptr<xml::Handler> handler;
  };

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> guard(lock_);
        work_.wait(guard, [&] { return failed_ || closed_ || !jobs_.empty(); });
        if (failed_ || jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Memory running out on a worker fails the piece (one parse on the
      // caller's thread then gives the answer); nothing is thrown past here.
      Parsed parsed;
      try {
        parsed.handler = make_();
        parsed.status = parse(job, *parsed.handler);
      } catch (const std::bad_alloc&) {
        parsed.status = outOfMemory();
      }
      job.bytes = std::string();
      deliver(job.index, std::move(parsed));
    }
  }

  // The piece between the open elements of the cut before it and their end
  // tags (the last piece ends the document itself).
  Status parse(const Job& job, xml::Handler& handler) const {
    xml::Parser parser(handler, {.names = xml::Names::kLocal, .encoding = "UTF-8"});
    QV_TRY(parser.feed(prefix_, false));
    QV_TRY(parser.feed(job.bytes, job.last));
    if (!job.last) QV_TRY(parser.feed(suffix_, true));
    return {};
  }

  void deliver(size_t index, Parsed parsed) {
    std::unique_lock<std::mutex> guard(lock_);
    done_.emplace(index, std::move(parsed));
    while (!taking_ && !failed_) {
      auto next = done_.find(taken_);
      if (next == done_.end()) break;
      Parsed piece = std::move(next->second);
      done_.erase(next);
      taking_ = true;
      guard.unlock();
      bool ok = false;
      try {
        ok = piece.status && take_(*piece.handler);
      } catch (const std::bad_alloc&) {
        ok = false;
      }
      piece.handler.reset();
      guard.lock();
      taking_ = false;
      if (ok) {
        ++taken_;
      } else {
        failed_ = true;
        work_.notify_all();
      }
      room_.notify_all();
    }
  }

  const PieceHandlerFn& make_;
  const TakePieceFn& take_;
  const std::string prefix_, suffix_;
  const size_t maxInFlight_;
  std::mutex lock_;
  std::condition_variable work_, room_;
  std::deque<Job> jobs_;
  std::map<size_t, Parsed> done_;
  size_t submitted_ = 0, taken_ = 0;
  bool closed_ = false, failed_ = false, taking_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

PieceRead parseInPieces(const zip::Archive& archive, const std::string& part, std::string_view element,
                        std::initializer_list<std::string_view> openAtCut, const PieceHandlerFn& makeHandler,
                        const TakePieceFn& take, const PieceOptions& options) {
  const unsigned workers = std::max(1u, options.workers ? options.workers : parallel::availableWorkers());
  const size_t pieceBytes = std::max<size_t>(options.pieceBytes, 1);
  std::string pending;  // inflated bytes from the last cut on (from `start`)
  size_t start = 0, searchFrom = 0;
  std::string token;  // "<" and the element's name as written
  std::unique_ptr<Pipeline> pipeline;

  // Cuts what can be cut; false to give up.
  auto cut = [&]() -> bool {
    if (!pipeline) {
      if (pending.size() < options.minBytes) return true;
      std::string qname;
      const Found first = findFirstTag(pending, searchFrom, element, qname);
      if (first.at == npos) {
        searchFrom = first.resume;
        return pending.size() <= kMaxUncut;
      }
      const std::string_view head(pending.data(), first.at);
      if (!trustedHead(head)) return false;
      // The head is parsed here, up to the first cut, to learn which elements
      // are open there; their end tags must then close it.
      std::unique_ptr<xml::Handler> handler = makeHandler();
      std::string prefix, suffix;
      {
        HeadTracker tracker(*handler);
        xml::Parser parser(tracker, {.names = xml::Names::kAsWritten});
        if (!parser.feed(head, false) || tracker.open.empty()) return false;
        for (const std::string& name : tracker.open) {
          if (std::find(openAtCut.begin(), openAtCut.end(), xml::localName(name.c_str())) == openAtCut.end()) return false;
        }
        for (const std::string& name : tracker.open) prefix += "<" + name + ">";
        for (auto name = tracker.open.rbegin(); name != tracker.open.rend(); ++name) suffix += "</" + *name + ">";
        if (!parser.feed(suffix, true)) return false;
      }
      token = "<" + qname;
      pipeline = std::make_unique<Pipeline>(makeHandler, take, std::move(prefix), std::move(suffix), workers);
      pipeline->deliverHead(std::move(handler));
      start = searchFrom = first.at;
    }
    for (;;) {
      const size_t from = std::max(searchFrom, start + pieceBytes);
      if (from >= pending.size()) break;
      const Found next = findTag(pending, from, token);
      if (next.at == npos) {
        searchFrom = next.resume;
        if (pending.size() - start > pieceBytes + kMaxUncut) return false;
        break;
      }
      if (start == 0 && pending.size() - next.at <= next.at) {
        // The usual cut, near the end of the bytes: the piece keeps the
        // buffer, the few bytes after the cut move to a new one.
        std::string rest;
        rest.reserve(pieceBytes + (size_t{1} << 17));
        rest.append(pending, next.at);
        pending.resize(next.at);
        if (!pipeline->submit(std::move(pending), false)) return false;
        pending = std::move(rest);
        searchFrom = 0;
        continue;
      }
      if (!pipeline->submit(pending.substr(start, next.at - start), false)) return false;
      start = searchFrom = next.at;
    }
    if (start >= (size_t{1} << 20) && start >= pending.size() / 2) {
      pending.erase(0, start);
      searchFrom -= start;
      start = 0;
    }
    return true;
  };

  bool gaveUp = false;
  Status streamed = archive.stream(part, [&](std::string_view chunk) -> Status {
    if (!gaveUp && pipeline && pipeline->failed()) gaveUp = true;
    if (!gaveUp) {
      pending.append(chunk);
      gaveUp = !cut();
    }
    if (gaveUp) return Error("gave up");
    return {};
  });
  PieceRead out;
  if (!streamed || gaveUp) {
    if (pipeline) pipeline->giveUp();
    return out;
  }
  if (!pipeline) {
    out.kind = PieceRead::kShort;
    out.content = std::move(pending);
    return out;
  }
  if (!pipeline->submit(pending.substr(start), true)) return out;
  pending = std::string();
  if (pipeline->finish()) out.kind = PieceRead::kRead;
  return out;
}

}  // namespace workbook
