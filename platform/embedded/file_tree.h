// FileTree: a read-only tree of files whose bytes are compiled into the
// program. The build turns a folder of the source tree into a generated
// source file of byte arrays (EmbedFiles.cmake), so the program needs no file
// at run time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/error.h"

namespace ferrow::embedded {

// One compiled-in file, as the generated source lists it.
struct FileEntry {
  const char* path;
  const unsigned char* data;
  size_t size;
};

// An open file of the tree: a read position over its bytes. Closing is
// releasing the object.
class File {
 public:
  File() = default;  // an empty file
  // Copies up to size bytes from the position on; 0 at the end of the file.
  size_t Read(char* buffer, size_t size);
  // The whole content, whatever the position.
  std::string_view Contents() const { return data_; }

 private:
  friend class FileTree;
  explicit File(std::string_view data) : data_(data) {}
  std::string_view data_;
  size_t offset_ = 0;
};

// Paths are relative, "/"-separated and clean ("a/b", never "/a", "a/", "./a"
// or "a/../b"); "." names the root. Folders exist only as the parents of
// files. Sub takes one folder as a tree of its own. Walk visits the whole tree
// depth first, each folder before its contents, the entries of a folder in
// ascending byte order of their names. A FileTree is a cheap value: copies
// and sub-trees share the compiled data, which lives as long as the program.
class FileTree {
 public:
  struct Node;
  // What Walk shows of one entry.
  struct Entry {
    std::string_view path;  // "." for the root
    std::string_view name;  // the last element of path
    bool is_dir;
  };

  // An empty tree: a root folder with nothing in it.
  FileTree();

  // Builds a tree from a list of files. Paths must be clean and unique; an
  // invalid list is a fault of the build and aborts.
  static FileTree FromFiles(std::span<const FileEntry> files);

  // The folder dir taken as a tree of its own. Errors: "sub DIR: invalid name",
  // "sub DIR: file does not exist", "sub DIR: not a directory".
  Result<FileTree> Sub(std::string_view dir) const;
  // Opens a file. Errors: "open PATH: invalid argument", "open PATH: file does
  // not exist", "open PATH: is a directory".
  Result<File> Open(std::string_view path) const;
  // The whole content of a file; errors as Open's, with "read" in place of "open".
  Result<std::string_view> ReadFile(std::string_view path) const;

  // Calls visit for every entry from the root; stops at and returns the first
  // error that visit returns.
  Error Walk(const std::function<Error(const Entry&)>& visit) const;

 private:
  FileTree(std::shared_ptr<const Node> owner, const Node* root) : owner_(std::move(owner)), root_(root) {}
  // The node at a valid path, or nullptr.
  const Node* Find(std::string_view path) const;

  std::shared_ptr<const Node> owner_;
  const Node* root_;
};

// Whether a path is valid in a FileTree: "." or clean, relative and
// "/"-separated with no empty, "." or ".." element.
bool ValidPath(std::string_view path);

}  // namespace ferrow::embedded
