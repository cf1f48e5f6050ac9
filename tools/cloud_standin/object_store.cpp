// SPDX-License-Identifier: GPL-3.0-or-later
#include "object_store.h"

#include "object_store_table.h"
#include "standin_crypto.h"

#include <fstream>
#include <stdexcept>

namespace zentu::standin {
namespace {

std::vector<ObjectStore::File> tableFiles() {
  std::vector<ObjectStore::File> files;
  for (const ObjectStoreEntry& entry : kObjectStoreEntries)
    files.push_back({entry.path, entry.size, entry.made ? entry.made : ""});
  return files;
}

std::string readMade(const ObjectStore::File& file) {
  // One read of the whole file: the stand-in starts for many tests, and the place table alone is
  // tens of megabytes, which a character-by-character read took seconds of each start to copy
  // in an unoptimised build.
  std::ifstream in(file.made, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + file.made + " (served at " + file.path + ")");
  const std::streamoff length = in.tellg();
  std::string bytes(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    throw std::runtime_error("cannot read " + file.made + " (served at " + file.path + ")");
  }
  if (static_cast<std::int64_t>(bytes.size()) != file.size) {
    throw std::runtime_error(file.made + " has " + std::to_string(bytes.size()) + " bytes, the build recorded " +
                             std::to_string(file.size) + "; configure the build again");
  }
  return bytes;
}

}  // namespace

ObjectStore::ObjectStore() : ObjectStore(tableFiles()) {}

ObjectStore::ObjectStore(const std::vector<File>& files) {
  for (const File& file : files) _files[file.path] = file.made.empty() ? generate(file.path, file.size) : readMade(file);
}

const std::string* ObjectStore::find(const std::string& path) const {
  const auto found = _files.find(path);
  return found == _files.end() ? nullptr : &found->second;
}

std::string ObjectStore::generate(const std::string& path, std::int64_t size) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size) + 32);
  for (std::int64_t block = 0; static_cast<std::int64_t>(bytes.size()) < size; ++block) {
    bytes += sha256(path + "\n" + std::to_string(block));
  }
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}

}  // namespace zentu::standin
