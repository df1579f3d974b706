#include "platform/embedded/file_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ferrow::embedded {

struct FileTree::Node {
  std::string name;
  bool is_dir = true;
  std::string_view data;
  std::vector<Node> children;  // ascending byte order of name
};

namespace {

// Splits off the first element of a path.
std::string_view FirstElement(std::string_view path, std::string_view* rest) {
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) {
    *rest = {};
    return path;
  }
  *rest = path.substr(slash + 1);
  return path.substr(0, slash);
}

[[noreturn]] void BadList(std::string_view why, std::string_view path) {
  std::fprintf(stderr, "embedded file list: %.*s: %.*s\n", static_cast<int>(why.size()), why.data(),
               static_cast<int>(path.size()), path.data());
  std::abort();
}

void Sort(FileTree::Node& node) {
  std::sort(node.children.begin(), node.children.end(),
            [](const FileTree::Node& a, const FileTree::Node& b) { return a.name < b.name; });
  for (FileTree::Node& child : node.children) Sort(child);
}

Error Visit(const FileTree::Node& node, const std::string& path, std::string_view name,
            const std::function<Error(const FileTree::Entry&)>& visit) {
  if (Error e = visit(FileTree::Entry{path, name, node.is_dir}); !e.ok()) return e;
  for (const FileTree::Node& child : node.children) {
    std::string child_path = path == "." ? child.name : path + "/" + child.name;
    if (Error e = Visit(child, child_path, child.name, visit); !e.ok()) return e;
  }
  return Error();
}

}  // namespace

bool ValidPath(std::string_view path) {
  if (path == ".") return true;
  if (path.empty()) return false;
  while (true) {
    std::string_view rest;
    std::string_view element = FirstElement(path, &rest);
    if (element.empty() || element == "." || element == "..") return false;
    if (element.size() == path.size()) return true;
    path = rest;
  }
}

size_t File::Read(char* buffer, size_t size) {
  size_t n = std::min(size, data_.size() - offset_);
  if (n > 0) std::memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  return n;
}

FileTree::FileTree() : owner_(std::make_shared<Node>()), root_(owner_.get()) {}

FileTree FileTree::FromFiles(std::span<const FileEntry> files) {
  auto root = std::make_shared<Node>();
  for (const FileEntry& file : files) {
    std::string_view path = file.path;
    if (path == "." || !ValidPath(path)) BadList("invalid path", path);
    Node* node = root.get();
    std::string_view rest = path;
    while (!rest.empty()) {
      std::string_view element = FirstElement(rest, &rest);
      if (!node->is_dir) BadList("file used as a folder", path);
      auto it = std::find_if(node->children.begin(), node->children.end(),
                             [&](const Node& n) { return n.name == element; });
      if (it == node->children.end()) {
        node->children.push_back(Node{std::string(element), true, {}, {}});
        it = node->children.end() - 1;
      } else if (rest.empty()) {
        BadList("listed twice or also a folder", path);
      }
      node = &*it;
    }
    node->is_dir = false;
    node->data = std::string_view(reinterpret_cast<const char*>(file.data), file.size);
  }
  Sort(*root);
  const Node* raw = root.get();
  return FileTree(std::move(root), raw);
}

const FileTree::Node* FileTree::Find(std::string_view path) const {
  const Node* node = root_;
  if (path == ".") return node;
  std::string_view rest = path;
  while (!rest.empty()) {
    std::string_view element = FirstElement(rest, &rest);
    auto it = std::lower_bound(node->children.begin(), node->children.end(), element,
                               [](const Node& n, std::string_view name) { return n.name < name; });
    if (it == node->children.end() || it->name != element) return nullptr;
    node = &*it;
  }
  return node;
}

Result<FileTree> FileTree::Sub(std::string_view dir) const {
  if (!ValidPath(dir)) return Error::Of("sub " + std::string(dir) + ": invalid name");
  const Node* node = Find(dir);
  if (node == nullptr) return Error::Of("sub " + std::string(dir) + ": file does not exist");
  if (!node->is_dir) return Error::Of("sub " + std::string(dir) + ": not a directory");
  return FileTree(owner_, node);
}

Result<File> FileTree::Open(std::string_view path) const {
  if (!ValidPath(path)) return Error::Of("open " + std::string(path) + ": invalid argument");
  const Node* node = Find(path);
  if (node == nullptr) return Error::Of("open " + std::string(path) + ": file does not exist");
  if (node->is_dir) return Error::Of("open " + std::string(path) + ": is a directory");
  return File(node->data);
}

Result<std::string_view> FileTree::ReadFile(std::string_view path) const {
  if (!ValidPath(path)) return Error::Of("read " + std::string(path) + ": invalid argument");
  const Node* node = Find(path);
  if (node == nullptr) return Error::Of("read " + std::string(path) + ": file does not exist");
  if (node->is_dir) return Error::Of("read " + std::string(path) + ": is a directory");
  return node->data;
}

Error FileTree::Walk(const std::function<Error(const Entry&)>& visit) const {
  return Visit(*root_, ".", ".", visit);
}

}  // namespace ferrow::embedded
