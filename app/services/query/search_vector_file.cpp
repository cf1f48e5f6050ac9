// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/search_vector_file.h"

#include "app/services/query/embedding_buffer.h"
#include "app/utils/checked_file_writer.h"
#include "app/utils/content_digest.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace zentu {
namespace {

// The checksum is taken over blocks of this size on a few threads at once: on one thread it
// would add a fifth to a load that is otherwise a plain read. A load reads each block on the
// thread that then takes its digest, while its bytes are still in the processor's cache.
constexpr std::size_t kDigestBlock = std::size_t{4} << 20;
// An upper bound: foldedDigests uses fewer threads for a small file, and the calling thread counts
// as one of them.
constexpr std::size_t kDigestThreads = 4;

// A block of the checksum: its bytes, and where they are in the file.
template <typename Byte>
struct Block {
  // A view into a buffer owned elsewhere, which must neither move nor go while the block is in
  // use.
  std::span<Byte> bytes;
  // Counted from the start of the file, so that a block can be read without any other having been
  // read before it.
  off_t at = 0;
};

// The blocks of the checksum, in its order: the header whole, then every section (laid one
// after another behind the header) cut into kDigestBlock pieces.
template <typename Byte>
std::vector<Block<Byte>> checksumBlocks(std::span<Byte> header,
                                        std::type_identity_t<std::span<const std::span<Byte>>> sections) {
  // The header is always block 0, which the reader relies on to skip reading it a second time.
  std::vector<Block<Byte>> blocks{{header, 0}};
  auto at = static_cast<off_t>(kSearchVectorHeaderBytes);
  for (const std::span<Byte> section : sections) {
    // A section of 10 MiB gives blocks of 4, 4 and 2 MiB; an empty one gives none. No block spans
    // two sections, so the cut depends on the section sizes alone and comes out the same for the
    // writer and the reader.
    for (std::size_t offset = 0; offset < section.size(); offset += kDigestBlock) {
      const std::size_t size = std::min(kDigestBlock, section.size() - offset);
      blocks.push_back({section.subspan(offset, size), at + static_cast<off_t>(offset)});
    }
    // Moves on by the section's whole size, without padding: this has to agree with the way
    // writeSearchVectorFile lays the parts one behind another.
    at += static_cast<off_t>(section.size());
  }
  return blocks;
}

// `digestOf(i)` of every block on a few threads at once, folded in the blocks' order.
template <typename DigestOf>
std::uint64_t foldedDigests(std::size_t blocks, DigestOf digestOf) {
  // One slot for each block, written by the one thread that takes that block, so the threads need
  // no lock. It is declared ahead of the workers and so outlives them.
  std::vector<std::uint64_t> digests(blocks);
  // Blocks are dealt out by stride: with three threads, the second takes 1, 4, 7 and so on.
  // Together the strides cover each block once.
  const auto digestEvery = [&](std::size_t first, std::size_t step) {
    for (std::size_t i = first; i < blocks; i += step) digests[i] = digestOf(i);
  };
  // Below 32 blocks all is done on the calling thread; 32 blocks give two threads, 48 three, and
  // 64 or more (about 256 MiB) four.
  const std::size_t threads = std::clamp<std::size_t>(blocks / 16, 1, kDigestThreads);
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        workers.emplace_back(digestEvery, t, threads);
      } catch (const std::system_error&) {
        // When the system gives no further thread, the calling thread does that share itself, so
        // that no slot is left at zero and the checksum stays the same.
        digestEvery(t, threads);
      }
    }
    digestEvery(0, threads);
  }  // joined here
  std::uint64_t folded = 0;
  // Folded only after the join and by block index, so the result does not depend on the number of
  // threads or on which finished first.
  for (const std::uint64_t digest : digests) folded = foldDigest(folded, digest);
  return folded;
}

// The header's bytes as the checksum covers them: with the checksum field zero.
std::array<std::byte, kSearchVectorHeaderBytes> headerForChecksum(SearchVectorHeader header) {
  // The header was passed by value, so the caller's keeps its checksum.
  header.checksum = 0;
  return encodeSearchVectorHeader(header);
}

// Reads exactly `bytes` bytes from offset `at`, or returns false on an error or when the file ends
// first. pread leaves the descriptor's own position alone, which lets several threads read through
// one descriptor.
bool readFully(int fd, std::byte* into, std::size_t bytes, off_t at) {
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, into, bytes, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    bytes -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

// Owns the descriptor and closes it on every return path; copying is barred because two owners
// would close it twice. A negative value, from a failed open, is held but not closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : _fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }

 private:
  int _fd;
};

// The writable view, for reading a file straight into the vector. It is void once the vector
// reallocates.
template <typename Vector>
std::span<std::byte> bytesOf(Vector& values) {
  return std::as_writable_bytes(std::span(values.data(), values.size()));
}

template <typename Vector>
std::span<const std::byte> bytesOf(const Vector& values) {
  return std::as_bytes(std::span(values.data(), values.size()));
}

}  // namespace

QString searchVectorFilePath(const QString& libraryPath) { return libraryPath + QStringLiteral(".search-vectors"); }

// Gives words only for a file that is there but unusable. A missing file or one of another version
// is an ordinary case and gives none.
std::optional<QString> searchVectorFileDamage(SearchVectorFileState state) {
  switch (state) {
    case SearchVectorFileState::read:
    case SearchVectorFileState::missing:
    case SearchVectorFileState::otherVersion:
    case SearchVectorFileState::laterVersion: return std::nullopt;
    case SearchVectorFileState::notOurs: return QStringLiteral("not a file of vectors");
    case SearchVectorFileState::damaged: return QStringLiteral("damaged in its header");
    case SearchVectorFileState::cutShort: return QStringLiteral("cut short");
    case SearchVectorFileState::corrupt: return QStringLiteral("corrupt");
  }
  return std::nullopt;
}

// Checks from cheap to dear: the header, then the exact length, then the checksum over everything.
// The basis and the rows are filled in only when all have passed; otherwise the state alone tells
// why.
SearchVectorFileRead readSearchVectorFile(const QString& path) {
  SearchVectorFileRead result;
  const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
  struct stat status = {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0) return result;

  std::array<std::byte, kSearchVectorHeaderBytes> headerBytes{};
  if (static_cast<std::size_t>(status.st_size) < headerBytes.size() ||
      !readFully(fd.get(), headerBytes.data(), headerBytes.size(), 0)) {
    result.state = SearchVectorFileState::cutShort;
    return result;
  }
  SearchVectorHeaderFault fault = SearchVectorHeaderFault::none;
  const std::optional<SearchVectorHeader> header = decodeSearchVectorHeader(headerBytes, fault);
  if (!header) {
    result.state = fault == SearchVectorHeaderFault::notOurs        ? SearchVectorFileState::notOurs
                   : fault == SearchVectorHeaderFault::otherVersion ? SearchVectorFileState::otherVersion
                   : fault == SearchVectorHeaderFault::laterVersion ? SearchVectorFileState::laterVersion
                                                                    : SearchVectorFileState::damaged;
    return result;
  }
  // The length must match to the byte, and a file that is too long counts as cut short too. The
  // check comes before the buffers are allocated, since their sizes are taken from the header.
  const std::array<std::size_t, 4> sizes = searchVectorSectionBytes(header->rows, header->dim);
  std::size_t expected = headerBytes.size();
  for (const std::size_t size : sizes) expected += size;
  if (static_cast<std::size_t>(status.st_size) != expected) {
    result.state = SearchVectorFileState::cutShort;
    return result;
  }

  const auto rows = static_cast<std::size_t>(header->rows);
  const std::size_t capacity = rowsWithRoom(rows);
  CodeBuffer codes = allocatePreparedCodeBuffer(capacity * header->dim);
  UninitialisedVector<float> scales;
  std::vector<std::int64_t> mediaIds;
  std::vector<std::int64_t> timestampsMs;
  // The order matters: reserve fixes the address, prepareMemory works on that storage, and the
  // resize stays within the capacity, so the prepared pages are the ones filled. The spans below
  // are taken last for the same reason.
  scales.reserve(capacity);
  mediaIds.reserve(capacity);
  timestampsMs.reserve(capacity);
  // The small sections' pages are obtained up front too, as the codes' are.
  prepareMemory(scales.data(), rows * sizeof(float));
  prepareMemory(mediaIds.data(), rows * sizeof(std::int64_t));
  prepareMemory(timestampsMs.data(), rows * sizeof(std::int64_t));
  scales.resize(rows);
  mediaIds.resize(rows);
  timestampsMs.resize(rows);
  const std::array<std::span<std::byte>, 4> sections{
      std::as_writable_bytes(std::span(codes.get(), rows * header->dim)), bytesOf(scales), bytesOf(mediaIds),
      bytesOf(timestampsMs)};

  std::array<std::byte, kSearchVectorHeaderBytes> checkedHeader = headerForChecksum(*header);
  // Block 0 is the decoded header encoded anew with a zero checksum, as the writer had it, not the
  // bytes read from the file.
  const std::vector<Block<std::byte>> blocks = checksumBlocks(std::span<std::byte>(checkedHeader), std::span(sections));
  // Set to false by whichever thread fails to read; the others carry on, and it is looked at once
  // they are joined.
  std::atomic<bool> whole = true;
  const std::uint64_t checksum = foldedDigests(blocks.size(), [&](std::size_t i) -> std::uint64_t {
    const Block<std::byte>& block = blocks[i];
    // The header was read and checked first.
    if (i > 0 && !readFully(fd.get(), block.bytes.data(), block.bytes.size(), block.at)) {
      whole = false;
      return 0;
    }
    // The block's index goes into its digest, here and in the writer alike.
    return digestBytes(block.bytes, i);
  });
  // Asked before the checksum is compared, as a failed read leaves a digest of 0 that would
  // otherwise show up as corruption. It also catches a file that shrank after its length was
  // taken.
  if (!whole) {
    result.state = SearchVectorFileState::cutShort;
    return result;
  }
  if (checksum != header->checksum) {
    result.state = SearchVectorFileState::corrupt;
    return result;
  }
  result.state = SearchVectorFileState::read;
  result.basis = header->basis;
  result.rows = CompactEmbeddings::fromCodes(header->dim, std::move(codes), capacity, std::move(scales),
                                             std::move(mediaIds), std::move(timestampsMs), &allocatePreparedCodeBuffer);
  return result;
}

// Returns the reason when the file could not be written, and none on success.
std::optional<QString> writeSearchVectorFile(const QString& path, const SearchVectorBasis& basis,
                                             const CompactEmbeddings& rows) {
  if (basis.modelId.size() > kSearchVectorModelIdMax) return QStringLiteral("the model id is too long to keep");
  SearchVectorHeader header;
  header.basis = basis;
  header.dim = static_cast<std::uint32_t>(rows.dim());
  header.rows = rows.rows();
  // The same order of sections as in the reader: both the offsets and the block indices in the
  // digests rest on it.
  const std::array<std::span<const std::byte>, 4> sections{bytesOf(rows.codes()), bytesOf(rows.scales()),
                                                           bytesOf(rows.mediaIds()), bytesOf(rows.timestampsMs())};
  const std::array<std::byte, kSearchVectorHeaderBytes> checkedHeader = headerForChecksum(header);
  const std::vector<Block<const std::byte>> blocks =
      checksumBlocks(std::span<const std::byte>(checkedHeader), std::span(sections));
  // The checksum is taken first and the header encoded a second time with it, since the field
  // cannot cover itself.
  header.checksum = foldedDigests(blocks.size(), [&](std::size_t i) { return digestBytes(blocks[i].bytes, i); });
  const std::array<std::byte, kSearchVectorHeaderBytes> headerBytes = encodeSearchVectorHeader(header);
  const std::array<std::span<const std::byte>, 5> parts{std::span<const std::byte>(headerBytes), sections[0],
                                                        sections[1], sections[2], sections[3]};
  return writeFileWhole(path, parts);
}

}  // namespace zentu
