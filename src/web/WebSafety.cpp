#include "web/WebSafety.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kor {
namespace web {

namespace {

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

bool isLoopbackName(const std::string& name) {
  if (name == "localhost" || name == "::1") return true;
  if (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0) return true;
  // 127.0.0.0/8 as a dotted quad of digits
  if (name.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : name) {
    if (c == '.') ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return dots == 3;
}

}  // namespace

std::string newToken() {
  if (sodium_init() < 0) throw std::runtime_error("cannot initialise the random number generator");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token.push_back(digits[byte >> 4]);
    token.push_back(digits[byte & 15]);
  }
  return token;
}

bool tokensEqual(const std::string& given, const std::string& token) {
  // Every byte of the token is compared whatever given holds, so the time says nothing about
  // how much of it was right.
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < token.size(); ++i) {
    const unsigned char other = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned char>(other ^ static_cast<unsigned char>(token[i]));
  }
  return !token.empty() && difference == 0;
}

std::string cookieName(unsigned short port) { return "korctl_web_" + std::to_string(port); }

std::string cookieValue(const std::string& header, const std::string& name) {
  size_t start = 0;
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    const std::string pair = trim(header.substr(start, end - start));
    const size_t equals = pair.find('=');
    if (equals != std::string::npos && pair.compare(0, equals, name) == 0 && equals == name.size())
      return pair.substr(equals + 1);
    start = end + 1;
  }
  return "";
}

std::string targetPath(const std::string& target) { return target.substr(0, target.find('?')); }

std::string queryValue(const std::string& target, const std::string& name) {
  const size_t question = target.find('?');
  if (question == std::string::npos) return "";
  const std::string query = target.substr(question + 1, target.find('#') - question - 1);
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return "";
}

std::string bearerToken(const std::string& header) {
  const std::string text = trim(header);
  if (text.size() < 7 || lowercase(text.substr(0, 7)) != "bearer ") return "";
  return trim(text.substr(7));
}

std::string hostNameOf(const std::string& authority) {
  std::string text = lowercase(trim(authority));
  if (text.empty()) return "";
  if (text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return "";
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return "";
    return text.substr(1, close - 1);
  }
  const size_t colon = text.find(':');
  if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) return "";  // bare IPv6
  text = text.substr(0, colon);
  if (!text.empty() && text.back() == '.') text.pop_back();  // "localhost." is localhost
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return "";
  return text;
}

bool hostAllowed(const std::string& hostHeader, const HostRule& rule) {
  const std::string name = hostNameOf(hostHeader);
  if (name.empty()) return false;
  if (isLoopbackName(name)) return true;
  // A server listening on all addresses is reached by any of them, and only its user knows
  // which names lead to it: those are given with --allow-host.
  const std::string listen = hostNameOf(rule.listenAddress);
  if (!listen.empty() && listen != "0.0.0.0" && listen != "::" && name == listen) return true;
  for (const std::string& extra : rule.extraNames)
    if (name == hostNameOf(extra)) return true;
  return false;
}

Verdict judge(const RequestFacts& request, const HostRule& rule, const std::string& token, unsigned short port) {
  if (!hostAllowed(request.host, rule)) return Verdict::kWrongHost;
  // A browser says where a request comes from; one from another site is refused whatever it
  // carries. The page's own requests come from http://HOST (the Host it was loaded from).
  if (request.fetchSite == "cross-site" || request.fetchSite == "same-site") return Verdict::kCrossSite;
  if (!request.origin.empty() && lowercase(request.origin) != "http://" + lowercase(trim(request.host)))
    return Verdict::kCrossSite;
  // A WebSocket and anything that changes something comes from the page, which names its origin.
  if ((request.upgrade || (request.method != "GET" && request.method != "HEAD")) && request.origin.empty() &&
      bearerToken(request.authorization).empty())
    return Verdict::kCrossSite;

  const std::string bearer = bearerToken(request.authorization);
  if (!bearer.empty()) return tokensEqual(bearer, token) ? Verdict::kAllow : Verdict::kWrongToken;
  const std::string query = queryValue(request.target, "token");
  if (!query.empty()) return tokensEqual(query, token) ? Verdict::kAllowAndSetCookie : Verdict::kWrongToken;
  const std::string cookie = cookieValue(request.cookie, cookieName(port));
  if (!cookie.empty()) return tokensEqual(cookie, token) ? Verdict::kAllow : Verdict::kWrongToken;
  return Verdict::kNoToken;
}

std::string contentSecurityPolicy(const std::string& styleNonce) {
  // style-src-attr: the terminal colours single cells with style attributes (24-bit colours);
  // an attribute can load nothing that img-src and font-src do not allow.
  return "default-src 'none'; script-src 'self'; style-src 'self' 'nonce-" + styleNonce +
         "'; style-src-attr 'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src 'self'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace web
}  // namespace kor
