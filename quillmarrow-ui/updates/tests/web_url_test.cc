#include "updates/web_url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace quill::ui_lib::updates {
namespace {

// Node 20's URL over the addresses, one line each (updates/tests/url_oracle.mjs).
std::vector<std::string> ask_node(const std::vector<std::string>& addresses) {
  const char* source = std::getenv("QUILL_SOURCE_DIR");
  if (source == nullptr) {
    ADD_FAILURE() << "QUILL_SOURCE_DIR is not set; run the test through ctest";
    return {};
  }
  std::string command = "/usr/bin/node '" + std::string(source) + "/quillmarrow-ui/updates/tests/url_oracle.mjs'";
  for (const std::string& address : addresses) {
    std::string hex;
    for (unsigned char c : address) hex += fmt::format("{:02x}", c);
    command += " " + hex;
  }
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run node";
    return {};
  }
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(lines.size(), addresses.size());
  return lines;
}

std::string ours(const std::string& address) {
  const std::optional<WebUrl> url = parse_absolute_url(address);
  if (!url) return "invalid";
  return url->host + " " + (url->port ? std::to_string(*url->port) : "-") + " " + url->pathname();
}

TEST(WebUrl, AgreesWithNodeOnHostileAddresses) {
  const std::vector<std::string> corpus = {
      "https://downloads.quillmarrow.test/Quillmarrow-1.2.3-x64.exe",
      "HTTPS://DOWNLOADS.QuillMarrow.TEST/Quillmarrow-1.2.3-x64.exe",
      "https://downloads.quillmarrow.test:443/a.exe",
      "https://downloads.quillmarrow.test:0443/a.exe",
      "https://downloads.quillmarrow.test:8443/a.exe",
      "https://downloads.quillmarrow.test:/a.exe",
      "https://downloads.quillmarrow.test:99999/a.exe",
      "https://downloads.quillmarrow.test:44a/a.exe",
      "https://evil.downloads.quillmarrow.test/a.exe",
      "https://downloads.quillmarrow.test.evil.example/a.exe",
      "https://downloads.quillmarrow.test@evil.example/a.exe",
      "https://user:pass@downloads.quillmarrow.test/a.exe",
      "https://@downloads.quillmarrow.test/a.exe",
      "https://a@b@downloads.quillmarrow.test/a.exe",
      "https:\\\\downloads.quillmarrow.test\\dir\\a.exe",
      "https:downloads.quillmarrow.test/a.exe",
      "https:///downloads.quillmarrow.test/a.exe",
      "https://downloads.quillmarrow.test/x/../a.exe",
      "https://downloads.quillmarrow.test/x/%2e%2e/a.exe",
      "https://downloads.quillmarrow.test/x/.%2E/a.exe",
      "https://downloads.quillmarrow.test/x/%2e/a.exe",
      "https://downloads.quillmarrow.test/../../a.exe",
      "https://downloads.quillmarrow.test/x/..",
      "https://downloads.quillmarrow.test/x/.",
      "https://downloads.quillmarrow.test/a%2fb.exe",
      "https://downloads.quillmarrow.test/a b.exe",
      "https://downloads.quillmarrow.test/\xC3\xA9t\xC3\xA9.exe",
      "https://downloads.quillmarrow.test/a\"<>`{}.exe",
      "https://down\tloads.quillmarrow.test/a\n.exe",
      "  https://downloads.quillmarrow.test/a.exe \x01",
      "https://d\xC3\xB6wnloads.quillmarrow.test/a.exe",
      "https://xn--dwnloads-n4a.quillmarrow.test/a.exe",
      "https://xn--zz.quillmarrow.test/a.exe",
      "https://DOWNLOADS\xEF\xBC\x8EQUILLMARROW\xEF\xBC\x8ETEST/a.exe",
      "https://downloads%2Equillmarrow%2Etest/a.exe",
      "https://downloads.quillmarrow.test./a.exe",
      "https://down_loads.quillmarrow.test/a.exe",
      "https://downloads.quillmarrow.test%00/a.exe",
      "https://down loads.quillmarrow.test/a.exe",
      "https://downloads.quillmarrow.test/a.exe?",
      "https://downloads.quillmarrow.test/a.exe#",
      "https://downloads.quillmarrow.test",
      "https://",
      "https://:443/a.exe",
      "//downloads.quillmarrow.test/a.exe",
      "downloads.quillmarrow.test/a.exe",
      "http://downloads.quillmarrow.test:80/a.exe",
      "ftp://downloads.quillmarrow.test/a.exe",
      "javascript:alert(1)",
      "https://127.0.0.1/a.exe",
      "https://0x7f.1/a.exe",
      "https://2130706433/a.exe",
      "https://256.0.0.1/a.exe",
      "https://1.2.3.4.5/a.exe",
      "https://www.quillmarrow.test/notes/1.2.3?lang=de#top",
      "https://www.quillmarrow.test/notes/%2E%2E/%2e%2E/x",
      "https://[::1]/a.exe",
  };
  const std::vector<std::string> node = ask_node(corpus);
  ASSERT_EQ(node.size(), corpus.size());
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    EXPECT_EQ(ours(corpus[i]), node[i]) << corpus[i];
  }
}

TEST(WebUrl, KeepsQueryFragmentAndUserInformation) {
  const std::optional<WebUrl> url = parse_absolute_url("HTTPS://me:pw@Example.TEST:444/a/b?#");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "me");
  EXPECT_EQ(url->password, "pw");
  EXPECT_EQ(url->host, "example.test");
  EXPECT_EQ(url->port, 444);
  EXPECT_EQ(url->query, "");
  EXPECT_EQ(url->fragment, "");
  const std::optional<WebUrl> opaque = parse_absolute_url("mailto:someone@example.test");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->opaquePath);
  EXPECT_FALSE(parse_absolute_url("/relative/path"));
  EXPECT_FALSE(parse_absolute_url(""));
}

}  // namespace
}  // namespace quill::ui_lib::updates
