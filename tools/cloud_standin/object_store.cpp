#include "object_store.h"

#include "object_store_table.h"
#include "standin_crypto.h"

namespace zentu::standin {
namespace {

std::vector<ObjectStore::File> tableFiles() {
  std::vector<ObjectStore::File> files;
  for (const ObjectStoreEntry& entry : kObjectStoreEntries) files.push_back({entry.path, entry.size});
  return files;
}

}  // namespace

ObjectStore::ObjectStore() : ObjectStore(tableFiles()) {}

ObjectStore::ObjectStore(const std::vector<File>& files) {
  for (const File& file : files) _files[file.path] = generate(file.path, file.size);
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
