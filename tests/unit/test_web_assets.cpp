// The page's gzipped files: which clients take them as they are, and how they are inflated for
// a client that does not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "web/WebAssets.h"

using namespace kor::web;

namespace {

// text as the gzip program writes it (no name, no time).
std::string gzipped(const std::string& text) {
  char path[] = "/tmp/korctl_gzip_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* in = fdopen(fd, "w");
  fwrite(text.data(), 1, text.size(), in);
  fclose(in);
  FILE* pipe = popen(("gzip -9 -n -c < " + std::string(path)).c_str(), "r");
  std::string out;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  unlink(path);
  return out;
}

}  // namespace

TEST(WebAssets, WhoTakesGzip) {
  struct Case {
    const char* acceptEncoding;
    bool gzip;
  } cases[] = {
      {"gzip, deflate, br, zstd", true},  // what browsers send
      {"GZip", true},
      {"deflate, x-gzip", true},
      {"*", true},
      {"br;q=1.0, gzip;q=0.5", true},
      {"gzip ; q=0.001", true},
      {"", false},
      {"identity", false},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000, br", false},
      {"*;q=0", false},
      {"gzipx, xgzip", false},
  };
  for (const Case& c : cases) EXPECT_EQ(acceptsGzip(c.acceptEncoding), c.gzip) << c.acceptEncoding;
}

TEST(WebAssets, GzipFilesInflateWhole) {
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + "\n";
  const std::string file = gzipped(text);
  ASSERT_GT(file.size(), 18u);
  std::string contents;
  ASSERT_TRUE(gunzip(file, contents));
  EXPECT_EQ(contents, text);
  ASSERT_TRUE(gunzip(gzipped(""), contents));
  EXPECT_EQ(contents, "");

  // A header with every optional field (extra, name, comment, header CRC) before the same data.
  std::string fields = file.substr(0, 10) + std::string("\x02\x00" "ab" "name.txt\0" "hi\0" "\x12\x34", 18) + file.substr(10);
  fields[3] = 0x1e;
  ASSERT_TRUE(gunzip(fields, contents));
  EXPECT_EQ(contents, text);

  auto changed = [&](size_t at, char byte) {
    std::string copy = file;
    copy[at] = byte;
    return copy;
  };
  const std::string broken[] = {
      file.substr(0, file.size() - 1),                                  // trailer cut short
      file.substr(0, file.size() / 2) + file.substr(file.size() - 8),   // data cut short
      file + "x",                                                       // bytes after the member
      changed(file.size() - 8, file[file.size() - 8] ^ 1),              // CRC-32
      changed(file.size() - 4, file[file.size() - 4] ^ 1),              // length
      changed(file.size() / 2, file[file.size() / 2] ^ 0x55),           // data
      changed(0, 'x'),                                                  // not gzip
      changed(2, 7),                                                    // not deflate
      changed(3, 8),                                                    // a name that never ends
      "",
  };
  for (const std::string& bytes : broken) EXPECT_FALSE(gunzip(bytes, contents)) << bytes.size();
}
