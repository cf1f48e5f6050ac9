// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The samples of a WAV file or stream as its bytes arrive, in pieces of any size, so that audio of
// any length can be read a window at a time. The header is read the way the speech worker has
// always read the extractor's files: the format tag at byte 20 and the bits per sample at byte 34
// decide the encoding (16-bit PCM, scaled by 1 / 32767, or 32-bit float), and the data chunk is
// looked for from byte 36 on, other chunks stepped over by their sizes. The data chunk is decoded
// up to its declared size or to the end of the bytes, whichever comes first; the declared size
// kWavUnknownSize means the end of the stream, as streams and files past 4 GiB write it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu {

inline constexpr std::uint32_t kWavUnknownSize = 0xFFFF'FFFFu;

class WavStreamDecoder {
 public:
  // Appends the samples that the bytes complete to `out`. Throws std::runtime_error
  // "unsupported WAV format: formatTag=<tag> bitsPerSample=<bits>" when a data chunk of any
  // length begins in another encoding (an empty one is never checked).
  void feed(std::string_view bytes, std::vector<float>& out);

  // The data chunk has begun: its samples are decoded from here on.
  bool dataStarted() const { return _stage == Stage::data; }
  // Nothing more will be decoded: the data chunk has ended at its declared size, or was empty.
  bool finished() const { return _stage == Stage::done; }
  // Once the data chunk has begun: where its samples start in the stream, their width in bytes,
  // and the bytes it declares (none: to the end of the stream).
  std::uint64_t dataOffset() const { return _dataOffset; }
  std::size_t bytesPerSample() const { return _bytesPerSample; }
  std::optional<std::uint64_t> declaredDataBytes() const { return _declared; }

 private:
  enum class Stage { head, chunkHeader, skip, data, done };

  void beginData(std::uint32_t size);

  Stage _stage = Stage::head;
  std::string _head;          // bytes 0 to 35
  std::string _chunkHeader;   // the 8 bytes of the chunk being looked at
  std::uint64_t _position = 0;  // bytes of the stream taken so far
  std::uint64_t _skip = 0;      // bytes of a chunk still to step over
  std::uint64_t _dataOffset = 0;
  std::optional<std::uint64_t> _declared;
  std::uint64_t _dataLeft = 0;  // of a declared size
  std::size_t _bytesPerSample = 0;
  std::string _partial;  // the bytes of a sample cut between two pieces
};

}  // namespace zentu
