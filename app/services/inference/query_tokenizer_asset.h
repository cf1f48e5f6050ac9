// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Loads the query tokenizer from the description installed with the program. The composition
// root does this once at start-up and keeps the tokenizer for the life of the process; the
// search service's query encoder runs it before the text encoder.

#include "shared/siglip2_tokenizer.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace zentu {

// Why no tokenizer could be built: the file is missing or unreadable, or its contents are not
// a byte-pair description with byte fallback. what() names the file and the cause.
class QueryTokenizerAssetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the description lies under the installed assets folder (AppHost::assetsFolder()).
inline constexpr char kQueryTokenizerAssetPath[] = "models/tokenizer_v2.json";

// Reads and parses the description under the given assets folder. Throws
// QueryTokenizerAssetError; no tokenizer is built then.
std::shared_ptr<const SigLIP2Tokenizer> loadQueryTokenizer(const QString& assetsFolder);

}  // namespace zentu
