#pragma once

// The files the stand-in serves as the maker's object store and the model hub: the model files
// and the place table, at the paths the application fetches them from. There are no real models
// here: each file's bytes are generated from its path (SHA-256 in counter mode, the same rule as
// object_store_files.py), so that the build knows their sizes and digests in advance. The files
// are small and made once at start.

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
  };

  // The files of the build's table (object_store_files.txt).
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
