/*
 * Locates the page's installed files next to the running program, reads them once into memory and
 * serves them by URL path. Gzipped files stay compressed in the table, but loadAssets() inflates
 * each one through gunzip() to prove it whole; acceptsGzip() then lets the server choose between
 * sending them as they are or inflated. gunzip() parses the header itself and hands only the
 * deflate data to Boost's inflater, checking the trailer's length and CRC-32 afterwards.
 * pageWithNonce() fills the page's nonce marks per response.
 */
#include "web/WebAssets.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/beast/zlib/inflate_stream.hpp>
#include <boost/crc.hpp>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sessions/OpenPlan.h"

namespace kor {
namespace web {

namespace {

struct AssetFile {
  const char* path;  // as the page asks for it
  const char* file;  // in the directory
  const char* contentType;
  bool gzipped;
};

// Only these paths are served; each maps to one file in the asset directory and says whether that
// file is stored gzipped.
const AssetFile kAssetFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8", false},
    {"/app.js", "app.js", "text/javascript; charset=utf-8", false},
    {"/app.css", "app.css", "text/css; charset=utf-8", false},
    {"/xterm.js", "xterm.js.gz", "text/javascript; charset=utf-8", true},
    {"/xterm.css", "xterm.css.gz", "text/css; charset=utf-8", true},
};

bool readFile(const std::string& path, std::string& body) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  body = text.str();
  return true;
}

std::string lowercaseTrimmed(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  // Only spaces and tabs are trimmed; a value of blanks alone gives "".
  std::string word = text.substr(start, text.find_last_not_of(" \t") - start + 1);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

uint32_t littleEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // Reads four bytes starting at at, least significant first: 10 00 00 00 gives 16.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Where a gzip member's deflate data begins, past its header's optional fields and with room
// for its 8-byte trailer; 0 when it is not a gzip header.
size_t gzipDataStart(const std::string& bytes) {
  enum { kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16 };
  // 18 bytes is the smallest member: a 10-byte header, no data, an 8-byte trailer.
  if (bytes.size() < 18 || bytes.compare(0, 3, "\x1f\x8b\x08") != 0) return 0;
  const uint8_t flags = static_cast<uint8_t>(bytes[3]);
  size_t at = 10;
  // The extra field's two-byte little-endian length is skipped along with the field itself.
  if (flags & kExtra) at += 2 + (static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
  for (int text : {kName, kComment}) {
    if (!(flags & text)) continue;
    // The name and comment are NUL-terminated; a missing terminator means the header runs off the
    // end.
    const size_t end = at < bytes.size() ? bytes.find('\0', at) : std::string::npos;
    if (end == std::string::npos) return 0;
    at = end + 1;
  }
  if (flags & kHeaderCrc) at += 2;
  // The data must leave at least the 8-byte trailer after it.
  return at + 8 <= bytes.size() ? at : 0;
}

bool hasPage(const std::string& directory) { return access((directory + "/index.html").c_str(), R_OK) == 0; }

}  // namespace

std::string programPath(const std::string& argv0) {
  const std::string directory = programDirectoryFor(argv0, std::getenv("PATH"));
  if (directory.empty()) return "";
  const size_t slash = argv0.rfind('/');
  const std::string program = directory + (slash == std::string::npos ? argv0 : argv0.substr(slash + 1));
  char real[PATH_MAX];
  // A path that realpath cannot resolve is returned unresolved rather than as "".
  return realpath(program.c_str(), real) ? std::string(real) : program;
}

std::string assetDirectory(const std::string& argv0) {
  std::string home = programPath(argv0);
  if (home.empty()) return "";
  // Keeps the trailing slash: "/usr/bin/korctl" becomes "/usr/bin/", giving "/usr/bin/web" and
  // then "/usr/bin/../share/korctl/web".
  home.erase(home.rfind('/') + 1);
  for (const std::string& candidate : {home + "web", home + "../share/korctl/web"})
    if (hasPage(candidate)) return candidate;
  return "";
}

bool loadAssets(const std::string& directory, Assets& assets, std::string& why) {
  for (const AssetFile& file : kAssetFiles) {
    Asset asset{file.contentType, "", file.gzipped};
    const std::string path = directory + "/" + file.file;
    if (!readFile(path, asset.body)) {
      why = "cannot read " + path;
      return false;
    }
    std::string contents;
    // The inflated contents are only a check and are discarded; the body stays gzipped. Entries
    // added before a failure remain in assets.
    if (file.gzipped && !gunzip(asset.body, contents)) {
      why = path + " is not a whole gzip file";
      return false;
    }
    assets[file.path] = std::move(asset);
  }
  return true;
}

bool acceptsGzip(const std::string& acceptEncoding) {
  size_t start = 0;
  while (start <= acceptEncoding.size()) {
    size_t end = acceptEncoding.find(',', start);
    if (end == std::string::npos) end = acceptEncoding.size();
    const std::string item = acceptEncoding.substr(start, end - start);
    start = end + 1;
    const size_t semicolon = item.find(';');
    const std::string coding = lowercaseTrimmed(item.substr(0, semicolon));
    // The first item naming gzip, x-gzip or "*" decides the result; later items are not read.
    if (coding != "gzip" && coding != "x-gzip" && coding != "*") continue;
    if (semicolon == std::string::npos) return true;
    const std::string parameter = lowercaseTrimmed(item.substr(semicolon + 1));
    if (parameter.rfind("q=", 0) != 0) return true;
    // q=0, q=0.0, q=0.000: refused; any other weight admits it.
    return parameter.find_first_not_of("0.", 2) != std::string::npos;
  }
  return false;
}

bool gunzip(const std::string& gzipped, std::string& contents) {
  const size_t start = gzipDataStart(gzipped);
  if (start == 0) return false;
  const uint32_t size = littleEndian32(gzipped, gzipped.size() - 4);
  const uint32_t crc = littleEndian32(gzipped, gzipped.size() - 8);
  namespace zlib = boost::beast::zlib;
  zlib::inflate_stream inflater;
  zlib::z_params stream;
  stream.next_in = gzipped.data() + start;
  stream.avail_in = gzipped.size() - 8 - start;
  // Starts at the size the trailer claims; if the data inflates larger, the buffer grows 64 KiB at
  // a time.
  std::string out(size, '\0');  // the trailer's length (mod 2^32) as the first guess
  boost::system::error_code error;
  for (;;) {
    if (stream.total_out == out.size()) out.resize(out.size() + 65536);
    stream.next_out = &out[stream.total_out];
    stream.avail_out = out.size() - stream.total_out;
    inflater.write(stream, zlib::Flush::none, error);
    if (error == zlib::error::end_of_stream) break;
    if (error && error != zlib::error::need_buffers) return false;
    // The inflater wants more input while output room remains, which means the deflate data
    // stopped before its end.
    if (error == zlib::error::need_buffers && stream.avail_out != 0) return false;  // input ended early
  }
  out.resize(stream.total_out);
  boost::crc_32_type check;
  check.process_bytes(out.data(), out.size());
  // Leftover input (a second member or trailing bytes), a length or a CRC-32 differing from the
  // trailer all reject the file.
  if (stream.avail_in != 0 || static_cast<uint32_t>(out.size()) != size || check.checksum() != crc) return false;
  contents = std::move(out);
  return true;
}

std::string pageWithNonce(const std::string& page, const std::string& nonce) {
  static const std::string kMark = "@NONCE@";
  std::string text = page;
  // The search resumes after the inserted nonce, so a nonce that itself contains the mark is not
  // replaced again.
  for (size_t at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at + nonce.size()))
    text.replace(at, kMark.size(), nonce);
  return text;
}

}  // namespace web
}  // namespace kor
