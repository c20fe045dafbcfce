// The PNG decoder's two ways through a file give one result: arbitrary bytes
// decoded by decodePNGInto (whole-file path first) and by the streaming
// decoder alone give the same pixels, or the same error. With a row gate,
// the consumer sees the final shape when the gate starts and the same pixels.
#include "converter/image/image_codecs.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

struct Outcome {
  Status status;
  converter::Image image;
};

Outcome decode(const uint8_t* data, size_t size, bool streamed) {
  Outcome o;
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) std::abort();
  o.status = streamed ? converter::decodePNGStreamedInto(in, o.image, nullptr) : converter::decodePNGInto(in, o.image, nullptr);
  std::fclose(in);
  return o;
}

bool samePicture(const converter::Image& a, const converter::Image& b) {
  return a.model == b.model && a.depth == b.depth && a.width == b.width && a.height == b.height && a.pixels == b.pixels &&
         a.palette.size() == b.palette.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (converter::setImagePixelLimit(uint64_t{1} << 20), true);
  (void)once;
  Outcome whole = decode(data, size, false), streamed = decode(data, size, true);
  if (bool(whole.status) != bool(streamed.status)) std::abort();
  if (!whole.status) {
    if (whole.status.error().text() != streamed.status.error().text()) std::abort();
    return 0;
  }
  if (!samePicture(whole.image, streamed.image)) std::abort();

  converter::Image rows;
  converter::RowGate gate;
  converter::PixelModel model{};
  uint32_t width = 0, height = 0;
  bool complete = false;
  std::thread consumer([&] {
    if (!gate.waitFor(0)) return;
    model = rows.model;
    width = rows.width;
    height = rows.height;
    complete = gate.waitFor(rows.height);
  });
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) std::abort();
  Status gated = converter::decodePNGInto(in, rows, &gate);
  gate.finish(bool(gated));
  consumer.join();
  std::fclose(in);
  if (!gated || !complete || model != streamed.image.model || width != streamed.image.width ||
      height != streamed.image.height || !samePicture(rows, streamed.image)) {
    std::abort();
  }
  return 0;
}
