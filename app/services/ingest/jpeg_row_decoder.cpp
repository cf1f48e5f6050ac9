// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/jpeg_row_decoder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace zentu {
namespace {

// libjpeg reports errors through a callback that must not return: it jumps back to the call
// that started the failing step. Only plain data lives between that call and the library.
struct ErrorManager {
  // Must stay the first member: the callbacks get a pointer to this part and cast it back to the
  // whole ErrorManager.
  jpeg_error_mgr library;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int warnings;
};

void onError(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void onMessage(j_common_ptr info, int level) {
  // Level -1 is a warning about the data (corrupt or missing bytes); higher levels are traces.
  if (level >= 0) return;
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  // Only the first warning's text is kept, while the count goes on, since readRows judges the data
  // by it. A later fatal error overwrites the text.
  if (errors->warnings++ == 0) (*info->err->format_message)(info, errors->message);
}

}  // namespace

// Lives on the heap and must not be copied or moved: info.err points into errors, and libjpeg
// keeps pointers to info.
struct JpegRowDecoder::State {
  jpeg_decompress_struct info;
  ErrorManager errors;
  QByteArray bytes;  // libjpeg reads from this copy's data for the decoder's lifetime
  // Set once libjpeg has set up info; before that there is nothing to destroy.
  bool created = false;
  // The header was accepted and no setScale call has failed since; the size getters give 0 without
  // it.
  bool open = false;
  // Set by the first readRows, after which neither the scale nor the rows can be asked for again.
  bool read = false;

  ~State() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

JpegRowDecoder::JpegRowDecoder(const QByteArray& jpeg) : _state(std::make_unique<State>()) {
  State& s = *_state;
  s.bytes = jpeg;
  s.errors = {};
  s.info = {};
  // jpeg_std_error fills in every callback, so the two replacements below have to come after it.
  s.info.err = jpeg_std_error(&s.errors.library);
  s.errors.library.error_exit = onError;
  s.errors.library.emit_message = onMessage;
  if (!looksLikeJpeg(jpeg)) {
    std::snprintf(s.errors.message, sizeof s.errors.message, "not a JPEG file");
    return;
  }
  // A jump target is valid only while the function that set it is running, so each method that
  // calls a failing library step sets its own. A jump here returns with open still false and the
  // reason in message.
  if (setjmp(s.errors.jump)) return;
  jpeg_create_decompress(&s.info);
  s.created = true;
  jpeg_mem_src(&s.info, reinterpret_cast<const unsigned char*>(s.bytes.constData()),
               static_cast<unsigned long>(s.bytes.size()));
  jpeg_read_header(&s.info, TRUE);
  switch (s.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      break;
    default:
      std::snprintf(s.errors.message, sizeof s.errors.message, "colour model %d is not read row by row",
                    static_cast<int>(s.info.jpeg_color_space));
      return;
  }
  if (s.info.image_width == 0 || s.info.image_height == 0) {
    std::snprintf(s.errors.message, sizeof s.errors.message, "the picture has a side of 0");
    return;
  }
  s.open = true;
}

JpegRowDecoder::~JpegRowDecoder() = default;

bool JpegRowDecoder::looksLikeJpeg(const QByteArray& bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

bool JpegRowDecoder::isOpen() const { return _state->open; }
int JpegRowDecoder::width() const { return _state->open ? static_cast<int>(_state->info.image_width) : 0; }
int JpegRowDecoder::height() const { return _state->open ? static_cast<int>(_state->info.image_height) : 0; }
void JpegRowDecoder::setScale(int denominator) {
  State& s = *_state;
  if (!s.open || s.read) return;
  // A failed scale closes the decoder, so a later readRows returns false at once.
  if (setjmp(s.errors.jump)) {
    s.open = false;
    return;
  }
  s.info.scale_num = 1;
  s.info.scale_denom = static_cast<unsigned int>(denominator);
  s.info.out_color_space = JCS_EXT_RGBA;
  // Works out output_width and output_height without starting the decode, so rowWidth and rowCount
  // can answer before readRows.
  jpeg_calc_output_dimensions(&s.info);
}

int JpegRowDecoder::rowWidth() const {
  if (!_state->open) return 0;
  return _state->info.scale_denom > 1 ? static_cast<int>(_state->info.output_width) : width();
}

int JpegRowDecoder::rowCount() const {
  if (!_state->open) return 0;
  return _state->info.scale_denom > 1 ? static_cast<int>(_state->info.output_height) : height();
}

QString JpegRowDecoder::error() const { return QString::fromLocal8Bit(_state->errors.message); }

bool JpegRowDecoder::readRows(const std::function<void(int y, const std::uint8_t* rgba)>& onRow) {
  State& s = *_state;
  if (!s.open || s.read) return false;
  // Set before the first library call, so a failed attempt counts as the one allowed read too.
  s.read = true;
  if (setjmp(s.errors.jump)) return false;
  s.info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&s.info);
  const JDIMENSION rowBytes = s.info.output_width * 4;
  const int band = s.info.rec_outbuf_height > 0 ? s.info.rec_outbuf_height : 1;
  // Freed with the decompressor, also when a later step jumps out.
  JSAMPARRAY rows = (*s.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.info), JPOOL_IMAGE, rowBytes,
                                                static_cast<JDIMENSION>(band));
  while (s.info.output_scanline < s.info.output_height) {
    const int first = static_cast<int>(s.info.output_scanline);
    // The library may deliver fewer rows than the band holds, so only the first `got` are passed
    // on. With first = 16 and got = 2, onRow gets rows 16 and 17.
    const JDIMENSION got = jpeg_read_scanlines(&s.info, rows, static_cast<JDIMENSION>(band));
    for (JDIMENSION k = 0; k < got; ++k) onRow(first + static_cast<int>(k), rows[k]);
  }
  jpeg_finish_decompress(&s.info);
  // Warnings counted while the header was read make this false too, even though onRow has by then
  // received every row.
  return s.errors.warnings == 0;
}

}  // namespace zentu
