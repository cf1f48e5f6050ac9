// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Channel values as Qt values and back, for the application's code that speaks QVariant:
//   null ↔ an invalid QVariant, bool ↔ bool, int32 ↔ int, int64 ↔ qlonglong, double ↔ double,
//   text ↔ QString, bytes ↔ QByteArray, list ↔ QVariantList, text-keyed map ↔ QVariantMap.
// Going out, QStringList goes as a list, QVariantHash as a map, unsigned numbers as int64 where
// they fit and float as double.

#include "engine/channels/encodable_value.h"

#include <QVariant>

#include <stdexcept>

namespace zentu::engine {

// A value with no counterpart on the other side: a QVariant of another type, an unsigned number
// past int64, a map with a key that is not text, nesting past the codec's limit.
class ValueConversionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

EncodableValue toEncodable(const QVariant& value);
QVariant toVariant(const EncodableValue& value);

}  // namespace zentu::engine
