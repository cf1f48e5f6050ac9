// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/app_side/variant_values.h"

#include "engine/channels/standard_codec.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <limits>

namespace zentu::engine {
namespace {

// Converts recursively between QVariant and channel values, one function for each direction, both
// guarded by this depth check. The public functions start at depth 1 and each list or map hands
// depth + 1 to its elements, so a list inside a list is checked with 1 and then 2. Only containers
// are checked, so plain values may sit inside the deepest one allowed. A failure anywhere throws
// out of the whole conversion, and no partial result is returned.
void enter(int depth) {
  if (depth > StandardCodec::kMaxDepth) {
    throw ValueConversionError("containers nested deeper than " + std::to_string(StandardCodec::kMaxDepth));
  }
}

EncodableValue toEncodable(const QVariant& value, int depth) {
  // Only the invalid variant is null: a null QString is still (empty) text.
  if (!value.isValid()) return EncodableValue();
  switch (value.typeId()) {
    case QMetaType::Bool:
      return EncodableValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      // All the types grouped here fit in 32 bits, so the cast loses nothing.
      return EncodableValue(static_cast<std::int32_t>(value.toInt()));
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
      // An unsigned int can exceed int32: 3000000000 would turn negative there but fits in int64.
      // The width of long depends on the platform, and int64 holds either size.
      return EncodableValue(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      const qulonglong number = value.toULongLong();
      // 9223372036854775807 still passes; one more throws, where the cast below would have made it
      // negative.
      if (number > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())) {
        throw ValueConversionError("an unsigned number past the int64 range");
      }
      return EncodableValue(static_cast<std::int64_t>(number));
    }
    case QMetaType::Double:
    case QMetaType::Float:
      return EncodableValue(value.toDouble());
    case QMetaType::QString:
      return EncodableValue(value.toString().toStdString());
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      return EncodableValue(Bytes(bytes.begin(), bytes.end()));
    }
    case QMetaType::QStringList: {
      enter(depth);
      EncodableList list;
      // Elements are plain text, so they need no recursion and no further depth check.
      for (const QString& text : value.toStringList()) list.emplace_back(text.toStdString());
      return EncodableValue(std::move(list));
    }
    case QMetaType::QVariantList: {
      enter(depth);
      EncodableList list;
      for (const QVariant& element : value.toList()) list.push_back(toEncodable(element, depth + 1));
      return EncodableValue(std::move(list));
    }
    case QMetaType::QVariantMap: {
      enter(depth);
      EncodableMap map;
      // Held in a local because toMap returns a fresh map by value: begin and end must come from
      // the same object, which has to outlive the loop.
      const QVariantMap source = value.toMap();
      for (auto it = source.begin(); it != source.end(); ++it) {
        map.emplace(EncodableValue(it.key().toStdString()), toEncodable(it.value(), depth + 1));
      }
      return EncodableValue(std::move(map));
    }
    case QMetaType::QVariantHash: {
      enter(depth);
      EncodableMap map;
      const QVariantHash source = value.toHash();
      for (auto it = source.begin(); it != source.end(); ++it) {
        map.emplace(EncodableValue(it.key().toStdString()), toEncodable(it.value(), depth + 1));
      }
      return EncodableValue(std::move(map));
    }
    // A variant holding nullptr counts as valid, so it gets past the check at the top and is
    // turned into null here.
    case QMetaType::Nullptr:
      return EncodableValue();
    default:
      throw ValueConversionError(std::string("a value of type ") + value.typeName() + " cannot go on a channel");
  }
}

QVariant toVariant(const EncodableValue& value, int depth) {
  if (value.isNull()) return QVariant();
  if (const auto* b = value.getIf<bool>()) return QVariant(*b);
  // The integer width survives the trip: 5 sent as int32 comes back as int, and 5 sent as int64 as
  // qlonglong.
  if (const auto* i = value.getIf<std::int32_t>()) return QVariant(static_cast<int>(*i));
  if (const auto* l = value.getIf<std::int64_t>()) return QVariant(static_cast<qlonglong>(*l));
  if (const auto* d = value.getIf<double>()) return QVariant(*d);
  if (const auto* s = value.getIf<std::string>()) return QVariant(QString::fromStdString(*s));
  if (const auto* bytes = value.getIf<Bytes>()) {
    return QVariant(QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
  }
  // Every plain kind has returned by now, so only a list or a map is measured against the limit.
  enter(depth);
  if (const auto* list = value.getIf<EncodableList>()) {
    QVariantList out;
    out.reserve(static_cast<qsizetype>(list->size()));
    for (const EncodableValue& element : *list) out.push_back(toVariant(element, depth + 1));
    return QVariant(out);
  }
  QVariantMap out;
  for (const auto& [key, element] : std::get<EncodableMap>(value)) {
    const auto* text = key.asString();
    // Checked key by key, so a single key that is not text rejects the whole map rather than
    // losing one entry.
    if (text == nullptr) throw ValueConversionError("a map with a key that is not text has no QVariant form");
    out.insert(QString::fromStdString(*text), toVariant(element, depth + 1));
  }
  return QVariant(out);
}

}  // namespace

EncodableValue toEncodable(const QVariant& value) { return toEncodable(value, 1); }
QVariant toVariant(const EncodableValue& value) { return toVariant(value, 1); }

}  // namespace zentu::engine
