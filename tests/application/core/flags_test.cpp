#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "application/core/flags.h"
#include "application/core/legal_notices.h"
#include "tests/support/capture.h"
#include "tests/support/temp_files.h"
#include "compiled_files.h"

namespace ferrow::core {
namespace {

embedded::FileTree LegalNotices() {
  Result<embedded::FileTree> tree = CompiledFiles().Sub("legal-notices");
  EXPECT_TRUE(tree.ok()) << tree.error().text();
  return tree.value();
}

struct FlagsTool {
  options::FlagSet set{"ferrow"};
  ferrow::testing::MemoryFile out;
  std::optional<int> exit_status;
  Flags flags;
  std::string cal;

  explicit FlagsTool(bool full = true) {
    set.SetOutput(out.file());
    set.SetExitFunction([this](int status) { exit_status = status; });
    set.StringVar(&cal, "cal", "", "Name of CalDAV calendar to overwrite. (required)");
    if (full) {
      flags.version = "1.2.4";
      flags.legal_notices = LegalNotices();
    }
    EXPECT_TRUE(flags.Set(set).ok());
  }
  std::string Usage() {
    ferrow::testing::MemoryFile usage;
    set.SetOutput(usage.file());
    set.Usage();
    set.SetOutput(out.file());
    return usage.text();
  }
};

std::string WriteConfigFile(const std::string& name, const std::string& content) {
  return testing::ProcessScratch().Write("flags_test_" + name, content);
}

TEST(FlagsTest, SetRegistersTheStandardOptions) {
  FlagsTool t;
  EXPECT_EQ(t.Usage(),
            "Usage of ferrow:\n"
            "  -cal string\n"
            "    \tName of CalDAV calendar to overwrite. (required)\n"
            "  -config string\n"
            "    \tFile path to configuration.\n"
            "  -h\tShow this help message and exit. (shorthand)\n"
            "  -help\n"
            "    \tShow this help message and exit.\n"
            "  -legal\n"
            "    \tShow legal notices and exit.\n"
            "  -v\tShow version details and exit. (shorthand)\n"
            "  -version\n"
            "    \tShow version details and exit.\n");
}

TEST(FlagsTest, VersionAndLegalOnlyWhenGiven) {
  FlagsTool t(false);
  EXPECT_EQ(t.set.Lookup("version"), nullptr);
  EXPECT_EQ(t.set.Lookup("v"), nullptr);
  EXPECT_EQ(t.set.Lookup("legal"), nullptr);
  EXPECT_NE(t.set.Lookup("help"), nullptr);
  EXPECT_NE(t.set.Lookup("h"), nullptr);
  EXPECT_NE(t.set.Lookup("config"), nullptr);
}

TEST(FlagsTest, DefaultConfigurationPath) {
  options::FlagSet set("ferrow");
  Flags flags;
  flags.default_configuration_path = ::testing::TempDir() + "/flags_test_absent.conf";
  ASSERT_TRUE(flags.Set(set).ok());
  EXPECT_EQ(set.Lookup("config")->default_value, flags.default_configuration_path);
  ASSERT_TRUE(set.Parse({}).ok());
  EXPECT_TRUE(flags.Handle(set).ok());  // missing at the default path: no error
}

TEST(FlagsTest, HandleServesOneRequestInOrderOfPrecedence) {
  const std::string listing_start = "# LICENSE.txt\n\n";
  struct Case {
    std::vector<std::string> args;
    std::string config;  // file content when not empty
    std::string want;    // "usage", "version" or "legal"
  } cases[] = {
      {{"-help"}, "", "usage"},
      {{"-h"}, "", "usage"},
      {{"--help", "-version", "-legal"}, "", "usage"},
      {{"-v", "-legal"}, "", "version"},
      {{"-version"}, "", "version"},
      {{"-legal"}, "", "legal"},
      {{"-legal=false", "-v=true"}, "", "version"},
      {{}, "help = true\n", "usage"},
      {{}, "# ask for the version\nversion = True\n", "version"},
      {{"-legal"}, "h = 1\n", "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + c.config);
    FlagsTool t;
    std::vector<std::string> args = c.args;
    if (!c.config.empty()) {
      args.push_back("-config");
      args.push_back(WriteConfigFile("handle.conf", c.config));
    }
    ASSERT_TRUE(t.set.Parse(args).ok());
    std::string usage = t.Usage();
    EXPECT_TRUE(t.flags.Handle(t.set).ok());
    EXPECT_EQ(t.exit_status, 0);
    std::string out = t.out.text();
    if (c.want == "usage") {
      EXPECT_EQ(out, usage);
    } else if (c.want == "version") {
      EXPECT_EQ(out, "1.2.4\n");
    } else {
      EXPECT_EQ(out.substr(0, listing_start.size()), listing_start);
    }
  }
}

TEST(FlagsTest, HelpPrintsExtraUsageText) {
  FlagsTool t;
  t.flags.usage = "Example: ferrow -cal Work";
  ASSERT_TRUE(t.set.Parse({"-h"}).ok());
  std::string usage = t.Usage();
  EXPECT_TRUE(t.flags.Handle(t.set).ok());
  EXPECT_EQ(t.out.text(), usage + "Example: ferrow -cal Work\n");
}

TEST(FlagsTest, HandleReturnsWithoutRequest) {
  FlagsTool t;
  std::string path = WriteConfigFile("cal.conf", "cal = Work\n");
  ASSERT_TRUE(t.set.Parse({"-config=" + path}).ok());
  EXPECT_TRUE(t.flags.Handle(t.set).ok());
  EXPECT_FALSE(t.exit_status.has_value());
  EXPECT_EQ(t.cal, "Work");
  EXPECT_EQ(t.out.text(), "");
}

TEST(FlagsTest, ConfigurationErrorComesFirstAndPrintsNothing) {
  FlagsTool t;
  std::string path = WriteConfigFile("bad.conf", "caldav\n");
  ASSERT_TRUE(t.set.Parse({"-help", "-config", path}).ok());
  EXPECT_EQ(t.flags.Handle(t.set).text(), "missing equals: caldav");
  EXPECT_FALSE(t.exit_status.has_value());
  EXPECT_EQ(t.out.text(), "");

  FlagsTool missing;
  ASSERT_TRUE(missing.set.Parse({"-config", "/nonexistent/ferrow.conf"}).ok());
  EXPECT_EQ(missing.flags.Handle(missing.set).text(), "open /nonexistent/ferrow.conf: No such file or directory");
}

std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(FERROW_SOURCE_DIR) + "/legal-notices/" + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LegalNoticesTest, TreeHoldsEightFilesAndFifteenFolders) {
  std::vector<std::string> files;
  int folders = 0;
  ASSERT_TRUE(LegalNotices()
                  .Walk([&](const embedded::FileTree::Entry& e) {
                    if (e.is_dir) {
                      ++folders;
                    } else {
                      files.emplace_back(e.path);
                    }
                    return Error();
                  })
                  .ok());
  EXPECT_EQ(folders, 16);
  EXPECT_EQ(files, (std::vector<std::string>{
                       "LICENSE.txt",
                       "gcc.gnu.org/libstdc++/LICENSE",
                       "third-party/github.com/curl/curl/LICENSE",
                       "third-party/github.com/google/cctz/LICENSE",
                       "third-party/github.com/google/re2/LICENSE",
                       "third-party/github.com/libexpat/libexpat/LICENSE",
                       "third-party/github.com/libical/libical/LICENSE",
                       "third-party/github.com/nlohmann/json/LICENSE",
                   }));
}

TEST(LegalNoticesTest, ListingShowsEveryFileUnchanged) {
  embedded::FileTree tree = LegalNotices();
  std::string want;
  ASSERT_TRUE(tree.Walk([&](const embedded::FileTree::Entry& e) {
                    if (!e.is_dir) want += "# " + std::string(e.path) + "\n\n" + SourceFile(std::string(e.path)) + "\n";
                    return Error();
                  })
                  .ok());
  ferrow::testing::MemoryFile out;
  EXPECT_TRUE(ListLegalNotices(tree, out.file()).ok());
  EXPECT_EQ(out.text(), want);
  EXPECT_EQ(want.rfind("# LICENSE.txt\n\n", 0), 0u);
  EXPECT_NE(want.find("Apache License"), std::string::npos);
}

TEST(LegalNoticesTest, ListingOfASmallTree) {
  static const unsigned char a[] = {'A'};
  const embedded::FileEntry files[] = {{"x/b", a, 1}, {"C", a, 0}};
  ferrow::testing::MemoryFile out;
  EXPECT_TRUE(ListLegalNotices(embedded::FileTree::FromFiles(files), out.file()).ok());
  EXPECT_EQ(out.text(), "# C\n\n\n# x/b\n\nA\n");
}

}  // namespace
}  // namespace ferrow::core
