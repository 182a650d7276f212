#pragma once
// The page's files: its own (index.html, app.js, app.css) and the terminal's (xterm.js and its
// style sheet), installed beside korctl and read once at start-up, never fetched from anywhere.
// The terminal's are installed gzipped (xterm.js: 489 KB, 120 KB gzipped) and sent as they are
// to the browsers, which all accept gzip; a client that does not gets them inflated.
#include <map>
#include <string>

namespace kor {
namespace web {

struct Asset {
  std::string contentType;
  std::string body;
  bool gzipped = false;  // body is the file gzipped
};

// URL path -> file; "/" is the page.
using Assets = std::map<std::string, Asset>;

// The korctl started as argv0, as a real path (through any link to it); "" when not found.
std::string programPath(const std::string& argv0);
// The directory that holds them for the korctl started as argv0: web/ beside it in a build
// tree, else share/korctl/web beside its bin/. "" when neither has the page.
std::string assetDirectory(const std::string& argv0);
// Reads every file of the page from directory; false (why) when one is missing or, gzipped,
// does not inflate.
bool loadAssets(const std::string& directory, Assets& assets, std::string& why);

// Whether an Accept-Encoding header's value admits gzip (by name or "*", at a quality above 0).
bool acceptsGzip(const std::string& acceptEncoding);
// The contents of a gzip file (RFC 1952, one member); false when it is not one or its length
// or CRC-32 does not match.
bool gunzip(const std::string& gzipped, std::string& contents);

// The page with the nonce its style elements must carry.
std::string pageWithNonce(const std::string& page, const std::string& nonce);

}  // namespace web
}  // namespace kor
