// The embedded frontend: every file decodes to its recorded size, and the
// resolver's table (fallbacks, content types, bad escapes, a corrupt
// stream counting as missing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/embedded_files.h"
#include "app/tests/brotli_file_set.h"

namespace quill::ui_lib {
namespace {

// A small file set of its own: index, a script, a style sheet, a font, a
// page with a name that needs escapes, and one corrupt stream.
class ResolverTable : public ::testing::Test {
 protected:
  ResolverTable() { set_.corrupt(4); }  // /broken.html
  std::optional<ServedFile> get(std::string_view path) { return resolve_frontend_request(set_.files(), path); }

  BrotliFileSet set_{{
      {"/about/index.html", "<p>about</p>"},
      {"/assets/index-abc.css", "body{}"},
      {"/assets/inter-latin-wght-normal-1.woff2", std::string("wOF2") + std::string(20, '\0')},
      {"/assets/ui-12345678.js", "export default {}"},
      {"/broken.html", "<p>intact</p>"},
      {"/index.html", "<!doctype html><html><head></head><body>root</body></html>"},
      {"/stats page.html", "<p>spaced</p>"},
  }};
};

TEST_F(ResolverTable, PathsFindTheirFilesOrFallBackToTheDocument) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/stats", "/index.html"},
      {"/about", "/about/index.html"},
      {"/about/", "/about/index.html"},
      {"/stats%20page", "/stats page.html"},
      {"/stats%2", "/index.html"},
      {"/%zz", "/index.html"},
      {"/%C3%28", "/index.html"},
      {"/broken.html", "/index.html"},
      {"/broken", "/index.html"},
      {"/assets/ui-12345678.js", "/assets/ui-12345678.js"},
  };
  for (const auto& [path, key] : cases) {
    const std::optional<ServedFile> served = get(path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->key, key) << path;
  }
}

TEST_F(ResolverTable, ContentTypesFollowTheFilesKind) {
  EXPECT_EQ(get("/")->contentType, "text/html");
  EXPECT_EQ(get("/assets/ui-12345678.js")->contentType, "text/javascript");
  EXPECT_EQ(get("/assets/index-abc.css")->contentType, "text/css");
  EXPECT_EQ(get("/assets/inter-latin-wght-normal-1.woff2")->contentType, "application/font-woff");
}

TEST(PercentDecoding, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("%4"), "\xEF\xBF\xBD" "4");
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("%E2%82%AC"), "\xE2\x82\xAC");
}

TEST(EmbeddedSet, EveryFileDecodesToItsRecordedSizeAndTheDocumentIsThere) {
  bool hasIndex = false;
  for (const EmbeddedFile& file : embedded_files()) {
    const std::optional<std::string> content = decode_embedded_file(file);
    ASSERT_TRUE(content) << file.key;
    EXPECT_EQ(content->size(), file.size) << file.key;
    hasIndex = hasIndex || std::string(file.key) == "/index.html";
  }
  EXPECT_TRUE(hasIndex);
  const std::string policy = content_security_policy(embedded_script_hashes());
  EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
}

}  // namespace
}  // namespace quill::ui_lib
