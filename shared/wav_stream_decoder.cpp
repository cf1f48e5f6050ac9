// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/wav_stream_decoder.h"

#include "shared/little_endian.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace zentu {
namespace {

// Decodes a WAV stream into float samples as a state machine, however the bytes are split between
// calls. After 36 head bytes, feed alternates between 8-byte chunk headers and skipped chunk
// bodies until a data chunk hands over to beginData, which picks the sample width from the head
// and moves on to data or done. Whatever a call cannot finish waits in the members, so the next
// call resumes in the middle of a field and bytes must come in stream order.
constexpr std::size_t kHeadBytes = 36;
constexpr std::size_t kChunkHeaderBytes = 8;

float decodeSample(std::string_view bytes, std::size_t at, std::size_t width) {
  // The cast to int16_t restores the sign: 0x8000 becomes -32768, which scales to slightly below
  // -1.
  if (width == 2) return static_cast<float>(static_cast<std::int16_t>(littleEndianU16(bytes, at)) / 32767.0);
  return std::bit_cast<float>(littleEndianU32(bytes, at));
}

}  // namespace

void WavStreamDecoder::beginData(std::uint32_t size) {
  if (size == 0) {
    _stage = Stage::done;
    return;
  }
  const std::uint16_t formatTag = littleEndianU16(_head, 20);
  const std::uint16_t bitsPerSample = littleEndianU16(_head, 34);
  if (formatTag == 1 && bitsPerSample == 16) {
    _bytesPerSample = 2;
  } else if (formatTag == 3 && bitsPerSample == 32) {
    _bytesPerSample = 4;
  } else {
    throw std::runtime_error("unsupported WAV format: formatTag=" + std::to_string(formatTag) +
                             " bitsPerSample=" + std::to_string(bitsPerSample));
  }
  // feed has already counted the 8 header bytes, so this is the offset of the first sample: 36 + 8
  // = 44 when data is the first chunk.
  _dataOffset = _position;
  // With an unknown size _declared stays empty, and feed then never leaves the data stage.
  if (size != kWavUnknownSize) {
    _declared = size;
    _dataLeft = size;
  }
  _stage = Stage::data;
}

void WavStreamDecoder::feed(std::string_view bytes, std::vector<float>& out) {
  while (!bytes.empty() && _stage != Stage::done) {
    switch (_stage) {
      case Stage::head: {
        const std::size_t take = std::min(bytes.size(), kHeadBytes - _head.size());
        _head.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        _position += take;
        if (_head.size() == kHeadBytes) _stage = Stage::chunkHeader;
        break;
      }
      case Stage::chunkHeader: {
        const std::size_t take = std::min(bytes.size(), kChunkHeaderBytes - _chunkHeader.size());
        _chunkHeader.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        _position += take;
        if (_chunkHeader.size() < kChunkHeaderBytes) break;
        const std::uint32_t size = littleEndianU32(_chunkHeader, 4);
        const bool isData = _chunkHeader.compare(0, 4, "data") == 0;
        _chunkHeader.clear();
        if (isData) {
          beginData(size);
        } else {
          // A size of 0 is fine: the skip stage takes nothing and goes straight back to
          // chunkHeader.
          _skip = size;
          _stage = Stage::skip;
        }
        break;
      }
      case Stage::skip: {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), _skip));
        bytes.remove_prefix(take);
        _position += take;
        _skip -= take;
        if (_skip == 0) _stage = Stage::chunkHeader;
        break;
      }
      case Stage::data: {
        std::size_t take = bytes.size();
        // Bytes past the declared size must not be decoded; they stay in `bytes` and are ignored
        // once the stage is done.
        if (_declared) take = static_cast<std::size_t>(std::min<std::uint64_t>(take, _dataLeft));
        std::string_view data = bytes.substr(0, take);
        bytes.remove_prefix(take);
        _position += take;
        if (_declared) _dataLeft -= take;
        // A sample cut between two pieces is completed first.
        if (!_partial.empty()) {
          // With 3 of 4 bytes held, one more is taken. If the piece is too short to complete the
          // sample, data is empty afterwards and the lines below add nothing.
          const std::size_t missing = std::min(data.size(), _bytesPerSample - _partial.size());
          _partial.append(data.substr(0, missing));
          data.remove_prefix(missing);
          if (_partial.size() == _bytesPerSample) {
            out.push_back(decodeSample(_partial, 0, _bytesPerSample));
            _partial.clear();
          }
        }
        const std::size_t whole = data.size() / _bytesPerSample;
        for (std::size_t i = 0; i < whole; ++i) out.push_back(decodeSample(data, i * _bytesPerSample, _bytesPerSample));
        // Fewer bytes than one sample remain here: 10 bytes at width 4 give two samples and leave
        // 2 for the next call.
        _partial.append(data.substr(whole * _bytesPerSample));
        if (_declared && _dataLeft == 0) _stage = Stage::done;
        break;
      }
      case Stage::done:
        break;
    }
  }
}

}  // namespace zentu
