#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "embedded_testdata.h"
#include "platform/embedded/file_tree.h"

namespace ferrow::embedded {
namespace {

std::vector<std::string> WalkOrder(const FileTree& tree) {
  std::vector<std::string> seen;
  Error e = tree.Walk([&](const FileTree::Entry& entry) {
    seen.push_back(std::string(entry.path) + (entry.is_dir ? "/" : ""));
    return Error();
  });
  EXPECT_TRUE(e.ok()) << e.text();
  return seen;
}

std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(FERROW_SOURCE_DIR) + "/tests/platform/embedded/" + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FileTreeTest, WalkIsDepthFirstInByteOrderFolderFirst) {
  static const unsigned char x[] = {'x'};
  const FileEntry files[] = {
      {"b/c", x, 1}, {"a-b/x", x, 1}, {"a/x", x, 1}, {"B", x, 1}, {"a/a/z", x, 1},
  };
  FileTree tree = FileTree::FromFiles(files);
  // "a" comes before "a-b" although "a-b/x" sorts before "a/x" as a whole path.
  EXPECT_EQ(WalkOrder(tree),
            (std::vector<std::string>{"./", "B", "a/", "a/a/", "a/a/z", "a/x", "a-b/", "a-b/x", "b/", "b/c"}));
}

TEST(FileTreeTest, WalkStopsAtTheVisitorsError) {
  static const unsigned char x[] = {'x'};
  const FileEntry files[] = {{"a", x, 1}, {"b", x, 1}};
  FileTree tree = FileTree::FromFiles(files);
  int visits = 0;
  Error e = tree.Walk([&](const FileTree::Entry& entry) {
    ++visits;
    return entry.path == "a" ? Error::Of("stop") : Error();
  });
  EXPECT_EQ(e.text(), "stop");
  EXPECT_EQ(visits, 2);
}

TEST(FileTreeTest, SubOpenAndErrors) {
  static const unsigned char hello[] = {'h', 'e', 'l', 'l', 'o'};
  const FileEntry files[] = {{"d/e/f.txt", hello, 5}, {"d/g", hello, 0}};
  FileTree tree = FileTree::FromFiles(files);

  Result<FileTree> sub = tree.Sub("d/e");
  ASSERT_TRUE(sub.ok()) << sub.error().text();
  EXPECT_EQ(WalkOrder(sub.value()), (std::vector<std::string>{"./", "f.txt"}));
  Result<File> file = sub.value().Open("f.txt");
  ASSERT_TRUE(file.ok());
  char buf[3];
  EXPECT_EQ(file.value().Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "hel");
  EXPECT_EQ(file.value().Read(buf, 3), 2u);
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_EQ(file.value().Read(buf, 3), 0u);
  EXPECT_EQ(tree.ReadFile("d/g").value(), "");

  EXPECT_EQ(tree.Sub("x").error().text(), "sub x: file does not exist");
  EXPECT_EQ(tree.Sub("d/g").error().text(), "sub d/g: not a directory");
  EXPECT_EQ(tree.Sub("/d").error().text(), "sub /d: invalid name");
  EXPECT_TRUE(tree.Sub(".").ok());
  for (const char* bad : {"", "/d/g", "d/g/", "./d/g", "d/../d/g", "d//g"}) {
    EXPECT_EQ(tree.Open(bad).error().text(), std::string("open ") + bad + ": invalid argument");
  }
  EXPECT_EQ(tree.Open("d/h").error().text(), "open d/h: file does not exist");
  EXPECT_EQ(tree.Open("d/g/h").error().text(), "open d/g/h: file does not exist");
  EXPECT_EQ(tree.Open("d").error().text(), "open d: is a directory");
  EXPECT_EQ(tree.ReadFile("d").error().text(), "read d: is a directory");
}

TEST(FileTreeDeathTest, InvalidListAborts) {
  static const unsigned char x[] = {'x'};
  const FileEntry twice[] = {{"a", x, 1}, {"a", x, 1}};
  EXPECT_DEATH(FileTree::FromFiles(twice), "listed twice");
  const FileEntry file_as_folder[] = {{"a", x, 1}, {"a/b", x, 1}};
  EXPECT_DEATH(FileTree::FromFiles(file_as_folder), "file used as a folder");
  const FileEntry unclean[] = {{"a/./b", x, 1}};
  EXPECT_DEATH(FileTree::FromFiles(unclean), "invalid path");
}

// The testdata folder is compiled in by the build (see CMakeLists.txt).
TEST(CompiledFilesTest, BuildEmbedsTheFolderByteForByte) {
  Result<FileTree> testdata = TestdataFiles().Sub("testdata");
  ASSERT_TRUE(testdata.ok()) << testdata.error().text();
  EXPECT_EQ(WalkOrder(testdata.value()),
            (std::vector<std::string>{"./", "Z", "a/", "a/bytes.bin", "a/x", "a-b/", "a-b/deep/",
                                      "a-b/deep/y.txt", "a-b/empty"}));
  for (const char* path : {"Z", "a/bytes.bin", "a/x", "a-b/deep/y.txt", "a-b/empty"}) {
    Result<std::string_view> got = testdata.value().ReadFile(path);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value(), SourceFile(std::string("testdata/") + path)) << path;
  }
  EXPECT_EQ(testdata.value().ReadFile("a/bytes.bin").value().size(), 256u);
}

}  // namespace
}  // namespace ferrow::embedded
