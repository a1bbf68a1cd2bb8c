// Which file of the page folder an address names, and the type it goes out as.
#include <gtest/gtest.h>

#include "lib/page_files.h"

namespace tidemark::testing {
namespace {

constexpr std::string_view ORIGIN = "tidemark://app/";

TEST(PageFiles, AddressesNameFilesInsideThePageFolder) {
  const struct {
    const char* address;
    const char* path;
  } cases[] = {
      {"tidemark://app/index.html", "index.html"},
      {"tidemark://app/", "index.html"},
      {"tidemark://app/./", "index.html"},
      {"tidemark://app/assets/fonts/inter.woff2?v=1#top", "assets/fonts/inter.woff2"},
      {"tidemark://app/assets//./app.css", "assets/app.css"},
      {"tidemark://app/assets\\app.js", "assets/app.js"},
      {"tidemark://app/a%20b.css", "a b.css"},
      {"tidemark://app/%E4%B8%AD%E6%96%87.js", "中文.js"},
      {"tidemark://app/console.js", "console.js"},
      {"tidemark://app/com10.js", "com10.js"},
  };
  for (const auto& c : cases) {
    auto path = page_file_path(c.address, ORIGIN);
    ASSERT_TRUE(path) << c.address << ": " << path.error();
    EXPECT_EQ(*path, c.path) << c.address;
  }
}

TEST(PageFiles, AnythingOutsideThePageFolderIsRefused) {
  for (const char* address : {
           "tidemark://app/../secret.txt",
           "tidemark://app/assets/%2E%2E/%2e%2e/secret.txt",
           "tidemark://app/..%5Csecret.txt",
           "tidemark://app/..%2Fsecret.txt",
           "tidemark://app/C:%5CWindows%5Cwin.ini",
           "tidemark://app/index.html%3A%3A$DATA",
           "tidemark://app/a%0Ab.js",
           "tidemark://app/CON",
           "tidemark://app/assets/nul.txt",
           "tidemark://app/Lpt1 .js",
           "tidemark://app/bad%zz",
           "tidemark://app/cut%4",
           "tidemark://app/%FF.js",
           "tidemark://other/index.html",
           "https://tidemark.invalid/index.html",
           "tidemark://app.example.com/index.html",
           "",
       }) {
    auto path = page_file_path(address, ORIGIN);
    EXPECT_FALSE(path) << address << " gave " << *path;
  }
}

TEST(PageFiles, TypesFollowTheExtensionInAnyCase) {
  const struct {
    const char* name;
    const char* type;
    bool text;
  } cases[] = {
      {"index.html", "text/html", true},
      {"assets/app.CSS", "text/css", true},
      {"app.js", "text/javascript", true},
      {"state.mjs", "text/javascript", true},
      {"pinyin.json", "application/json", false},
      {"inter.woff2", "font/woff2", false},
      {"icon.svg", "image/svg+xml", false},
      {"icon.png", "image/png", false},
      {"tidemark.ico", "image/x-icon", false},
      {"notes.txt", "application/octet-stream", false},
      {"assets.js/readme", "application/octet-stream", false},
      {"Makefile", "application/octet-stream", false},
  };
  for (const auto& c : cases) {
    const MimeType mime = mime_type_for(c.name);
    EXPECT_EQ(mime.type, c.type) << c.name;
    EXPECT_EQ(mime.text, c.text) << c.name;
  }
}

}  // namespace
}  // namespace tidemark::testing
