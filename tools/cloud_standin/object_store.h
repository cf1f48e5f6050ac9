// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The files the stand-in serves as the maker's object store and the model hub: the model files
// and the place table, at the paths the application fetches them from. Most are no real models:
// their bytes are generated from their paths (SHA-256 in counter mode, the same rule as
// object_store_files.py), so that the build knows their sizes and digests in advance. The query
// text encoder is a small real model the build makes at configure time (make_text_model.py), read
// from the build's folder, so that search runs against the stand-in. The files are small and
// made or read once at start.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zentu::standin {

class ObjectStore {
 public:
  struct File {
    std::string path;
    std::int64_t size;
    // The file the build made for the path, read at start; empty for bytes generated from the path.
    std::string made = {};
  };

  // The files of the build's table (object_store_files.txt). Throws std::runtime_error when a
  // made file cannot be read or no longer has the size the build recorded (the build's digest
  // would then refuse it anyway, with a less telling message).
  ObjectStore();
  explicit ObjectStore(const std::vector<File>& files);

  // The file's bytes, or null when the store has no file at the path.
  const std::string* find(const std::string& path) const;
  const std::map<std::string, std::string>& files() const { return _files; }

  // Block i is SHA-256 of the path, "\n" and i in decimal; the blocks joined and cut to size.
  static std::string generate(const std::string& path, std::int64_t size);

 private:
  std::map<std::string, std::string> _files;
};

}  // namespace zentu::standin
