#include "web/WebAssets.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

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
};

const AssetFile kAssetFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/app.css", "app.css", "text/css; charset=utf-8"},
    {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
};

bool readFile(const std::string& path, std::string& body) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  body = text.str();
  return true;
}

bool hasPage(const std::string& directory) { return access((directory + "/index.html").c_str(), R_OK) == 0; }

}  // namespace

std::string programPath(const std::string& argv0) {
  const std::string directory = programDirectoryFor(argv0, std::getenv("PATH"));
  if (directory.empty()) return "";
  const size_t slash = argv0.rfind('/');
  const std::string program = directory + (slash == std::string::npos ? argv0 : argv0.substr(slash + 1));
  char real[PATH_MAX];
  return realpath(program.c_str(), real) ? std::string(real) : program;
}

std::string assetDirectory(const std::string& argv0) {
  std::string home = programPath(argv0);
  if (home.empty()) return "";
  home.erase(home.rfind('/') + 1);
  for (const std::string& candidate : {home + "web", home + "../share/korctl/web"})
    if (hasPage(candidate)) return candidate;
  return "";
}

bool loadAssets(const std::string& directory, Assets& assets, std::string& why) {
  for (const AssetFile& file : kAssetFiles) {
    Asset asset{file.contentType, ""};
    const std::string path = directory + "/" + file.file;
    if (!readFile(path, asset.body)) {
      why = "cannot read " + path;
      return false;
    }
    assets[file.path] = std::move(asset);
  }
  return true;
}

std::string pageWithNonce(const std::string& page, const std::string& nonce) {
  static const std::string kMark = "@NONCE@";
  std::string text = page;
  for (size_t at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at + nonce.size()))
    text.replace(at, kMark.size(), nonce);
  return text;
}

}  // namespace web
}  // namespace kor
