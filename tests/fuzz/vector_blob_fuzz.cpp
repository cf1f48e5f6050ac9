// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as a stored float vector (an embedding or landmarks read back from the
// library). Every whole value is read bit for bit, trailing bytes are ignored, a caller's buffer
// is filled only when the blob holds enough values, and writing the values again gives the
// blob's bytes back.

#include "fuzz_entries.h"

#include "shared/vector_blob.h"

#include <cstring>
#include <stdexcept>

namespace zentu::fuzz {

int vectorBlob(const std::uint8_t* data, std::size_t size) {
  // Copied so that a read past the end meets the sanitizer rather than the caller's buffer.
  const std::vector<std::byte> blob(reinterpret_cast<const std::byte*>(data), reinterpret_cast<const std::byte*>(data) + size);
  const std::vector<float> values = decodeVectorBlob(blob);
  if (values.size() != size / kVectorBlobBytesPerValue) brokenPromise("a value count that is not the whole values");

  const std::vector<std::byte> written = encodeVectorBlob(values);
  if (written.size() != values.size() * kVectorBlobBytesPerValue ||
      (!written.empty() && std::memcmp(written.data(), blob.data(), written.size()) != 0)) {
    brokenPromise("values that are not written back to the blob's bytes");
  }

  std::vector<float> exact(values.size());
  decodeVectorBlobInto(blob, exact);
  if (!exact.empty() && std::memcmp(exact.data(), values.data(), exact.size() * sizeof(float)) != 0) {
    brokenPromise("a filled buffer that differs from the decoded values");
  }
  std::vector<float> tooLong(values.size() + 1);
  try {
    decodeVectorBlobInto(blob, tooLong);
    brokenPromise("a buffer filled past the blob's values");
  } catch (const std::invalid_argument&) {
  }
  std::vector<std::byte> wrongSize(written.size() + 1);
  try {
    encodeVectorBlobInto(values, wrongSize);
    brokenPromise("values written into a buffer of the wrong size");
  } catch (const std::invalid_argument&) {
  }
  return 0;
}

}  // namespace zentu::fuzz

#ifdef ZENTU_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentu::fuzz::vectorBlob(data, size);
}
#endif
