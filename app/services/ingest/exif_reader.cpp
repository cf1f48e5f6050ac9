// SPDX-License-Identifier: GPL-3.0-or-later
// The EXIF reader over exiv2. exiv2 names tags "Exif.<group>.<tag>"; this adapter renames the
// groups to the directory names the metadata step looks up and turns each value into an
// integer or a ratio.

#include "app/services/ingest/exif_reader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "app/services/ingest/exiv2_setup.h"
#include "app/utils/native_path.h"

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu {
namespace {

template <typename RationalValue>
void appendRatios(const Exiv2::Value& value, std::vector<ExifValue>& out) {
  // Read the stored pairs directly: the generic toRational() squeezes unsigned values into
  // 32-bit signed ones.
  const auto* typed = dynamic_cast<const RationalValue*>(&value);
  if (typed == nullptr) return;
  for (const auto& pair : typed->value_) {
    out.emplace_back(ExifRatio{static_cast<qint64>(pair.first), static_cast<qint64>(pair.second)});
  }
}

std::vector<ExifValue> valuesOf(const Exiv2::Exifdatum& datum) {
  std::vector<ExifValue> values;
  const Exiv2::Value& value = datum.value();
  switch (value.typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
      for (long i = 0; i < value.count(); ++i) values.emplace_back(static_cast<qint64>(value.toLong(i)));
      break;
    case Exiv2::unsignedRational:
      appendRatios<Exiv2::URationalValue>(value, values);
      break;
    case Exiv2::signedRational:
      appendRatios<Exiv2::RationalValue>(value, values);
      break;
    default:
      break;
  }
  return values;
}

QString printableOf(const Exiv2::Exifdatum& datum) {
  // A comment's text without the "charset=Ascii " that exiv2 writes before it.
  const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&datum.value());
  QString text = QString::fromUtf8(comment != nullptr ? comment->comment() : datum.toString());
  // ASCII tags may carry their terminating NUL characters.
  while (text.endsWith(QChar(u'\0'))) text.chop(1);
  return text;
}

ExifTags tagsOf(const Exiv2::ExifData& data) {
  ExifTags tags;
  for (const Exiv2::Exifdatum& datum : data) {
    const QString name =
        exifTagName(QString::fromStdString(datum.groupName()), QString::fromStdString(datum.tagName()));
    if (tags.contains(name)) continue;  // the first directory that holds a tag wins
    tags.insert(name, ExifTag{printableOf(datum), valuesOf(datum)});
  }
  return tags;
}

// XMP properties, named "XMP <property>" ("XMP CreatorTool", "XMP UserComment") after the EXIF
// tags: a text's value, an array's first item, a language alternative's default.
void addXmpTags(const Exiv2::XmpData& data, ExifTags& tags) {
  for (const Exiv2::Xmpdatum& datum : data) {
    const QString name = QStringLiteral("XMP ") + QString::fromStdString(datum.tagName());
    if (tags.contains(name) || datum.count() == 0) continue;
    tags.insert(name, ExifTag{QString::fromUtf8(datum.toString(0)), {}});
  }
}

// A PNG's text "Software", which exiv2 does not read, named "PNG Software". Qt reads the text
// that comes before the pixels, where the programs that write it put it.
void addPngSoftware(QIODevice& device, ExifTags& tags) {
  QImageReader reader(&device, "png");
  const QString software = reader.text(QStringLiteral("Software"));
  if (!software.isEmpty()) tags.insert(QStringLiteral("PNG Software"), ExifTag{software, {}});
}

ExifTags tagsOf(Exiv2::Image& image) {
  image.readMetadata();
  ExifTags tags = tagsOf(image.exifData());
  addXmpTags(image.xmpData(), tags);
  return tags;
}

// ---- HEIC and HEIF
//
// exiv2 0.27 finds the EXIF item of these files but reads it from the wrong place when the
// item location carries a base offset, as libheif's encoder writes it. libheif locates the
// block reliably; exiv2 then parses the block itself.

bool isIsoMedia(const char* data, qsizetype size) { return size >= 12 && std::memcmp(data + 4, "ftyp", 4) == 0; }

struct HeifContextDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleDeleter {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

// The EXIF tags of the primary image of an opened HEIF file; empty without an EXIF block.
ExifTags heifTags(heif_context* context) {
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context, &rawHandle).code != heif_error_Ok) return {};
  const std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) return {};
  const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
  if (size < 4 || size > (1u << 26)) return {};
  std::vector<Exiv2::byte> block(size);
  if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok) return {};
  // The block starts with the big-endian distance from its fifth byte to the TIFF header.
  const quint64 skip = (quint64{block[0]} << 24) | (quint64{block[1]} << 16) | (quint64{block[2]} << 8) | block[3];
  if (skip > size - 4) return {};
  Exiv2::ExifData data;
  Exiv2::ExifParser::decode(data, block.data() + 4 + skip, static_cast<uint32_t>(size - 4 - skip));
  return tagsOf(data);
}

std::unique_ptr<heif_context, HeifContextDeleter> newHeifContext() {
  return std::unique_ptr<heif_context, HeifContextDeleter>(heif_context_alloc());
}

bool fileIsIsoMedia(const QByteArray& nativeFile) {
  QFile file;
  const int fd = ::open(nativeFile.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  const QByteArray head = file.read(12);
  return isIsoMedia(head.constData(), head.size());
}

}  // namespace

// exiv2 0.27 hands its objects out through std::auto_ptr, whose every use is flagged as
// deprecated; the two readers below are the only places that touch it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

QString exifTagName(const QString& group, const QString& tag) {
  QString directory = group;
  if (group == QLatin1String("Photo")) {
    directory = QStringLiteral("EXIF");
  } else if (group == QLatin1String("GPSInfo")) {
    directory = QStringLiteral("GPS");
  } else if (group == QLatin1String("Iop")) {
    directory = QStringLiteral("Interoperability");
  }
  return directory + u' ' + tag;
}

ExifTags readExifFile(const QString& path) {
  prepareExiv2();
  try {
    // A file I/O object opened directly: exiv2's path-based factory would also accept URLs.
    // Only regular files: opening a FIFO would wait for a writer forever.
    const QByteArray absolute = nativePath(QFileInfo(path).absoluteFilePath());
    struct stat status = {};
    if (::stat(absolute.constData(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    if (fileIsIsoMedia(absolute)) {
      const auto context = newHeifContext();
      if (heif_context_read_from_file(context.get(), absolute.constData(), nullptr).code == heif_error_Ok) {
        ExifTags tags = heifTags(context.get());
        if (!tags.isEmpty()) return tags;
      }
    }
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(absolute.toStdString()));
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
    if (image.get() == nullptr) return {};
    ExifTags tags = tagsOf(*image);
    if (image->imageType() == Exiv2::ImageType::png) {
      QFile file(QFile::decodeName(absolute));
      if (file.open(QIODevice::ReadOnly)) addPngSoftware(file, tags);
    }
    return tags;
  } catch (...) {
    return {};
  }
}

ExifTags readExifBytes(const QByteArray& bytes) {
  prepareExiv2();
  if (bytes.isEmpty()) return {};
  try {
    if (isIsoMedia(bytes.constData(), bytes.size())) {
      const auto context = newHeifContext();
      if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), static_cast<size_t>(bytes.size()),
                                                     nullptr)
              .code == heif_error_Ok) {
        ExifTags tags = heifTags(context.get());
        if (!tags.isEmpty()) return tags;
      }
    }
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), static_cast<long>(bytes.size()));
    if (image.get() == nullptr) return {};
    ExifTags tags = tagsOf(*image);
    if (image->imageType() == Exiv2::ImageType::png) {
      QBuffer buffer;
      buffer.setData(bytes);
      if (buffer.open(QIODevice::ReadOnly)) addPngSoftware(buffer, tags);
    }
    return tags;
  } catch (...) {
    return {};
  }
}

#pragma GCC diagnostic pop

int exifMainOrientation(const QByteArray& bytes) {
  const ExifTags tags = readExifBytes(bytes);
  const auto it = tags.constFind(QStringLiteral("Image Orientation"));
  if (it == tags.constEnd() || it->values.empty()) return 1;
  qint64 value = 0;
  if (const auto* number = std::get_if<qint64>(&it->values.front())) {
    value = *number;
  } else {
    const ExifRatio ratio = std::get<ExifRatio>(it->values.front());
    if (ratio.denominator == 0) return 1;
    value = ratio.numerator / ratio.denominator;
  }
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

}  // namespace zentu
