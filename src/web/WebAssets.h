#pragma once
// The page's files: its own (index.html, app.js, app.css) and the terminal's (xterm.js and its
// style sheet), installed beside korctl and read once at start-up, never fetched from anywhere.
#include <map>
#include <string>

namespace kor {
namespace web {

struct Asset {
  std::string contentType;
  std::string body;
};

// URL path -> file; "/" is the page.
using Assets = std::map<std::string, Asset>;

// The korctl started as argv0, as a real path (through any link to it); "" when not found.
std::string programPath(const std::string& argv0);
// The directory that holds them for the korctl started as argv0: web/ beside it in a build
// tree, else share/korctl/web beside its bin/. "" when neither has the page.
std::string assetDirectory(const std::string& argv0);
// Reads every file of the page from directory; false (why) when one is missing.
bool loadAssets(const std::string& directory, Assets& assets, std::string& why);

// The page with the nonce its style elements must carry.
std::string pageWithNonce(const std::string& page, const std::string& nonce);

}  // namespace web
}  // namespace kor
