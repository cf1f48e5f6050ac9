// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <stdexcept>

namespace zentu {

// Reads a text document installed with the program, by its path under the assets folder
// (for example "legal/terms-of-service.md"). Throws TextDocumentError when it cannot.
using TextDocumentLoader = std::function<QString(const QString& relativePath)>;

class TextDocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The default loader: UTF-8 files under the given assets folder; paths that leave it are refused.
TextDocumentLoader defaultTextDocumentLoader(const QString& assetsFolder);

}  // namespace zentu
