#pragma once
// What `korctl web` lets in: every request must come to a host name of this machine (no DNS
// rebinding), from the page's own origin when it comes from a browser (no cross-site request),
// and carry the server's secret token (in the query of the first visit, then in an HTTP-only
// cookie, or as a bearer token). Pure: the server asks, this decides.
#include <string>
#include <vector>

namespace kor {
namespace web {

// A fresh secret token: 32 random bytes as 64 lowercase hexadecimal digits.
std::string newToken();
// Whether given equals token, in a time that depends only on the token's length.
bool tokensEqual(const std::string& given, const std::string& token);

// The name of the cookie that keeps the token: one per port, so two servers on one machine do
// not overwrite each other's cookie (browsers do not keep cookies apart by port).
std::string cookieName(unsigned short port);
// The value of a cookie in a Cookie header, "" when it is not there.
std::string cookieValue(const std::string& header, const std::string& name);
// The value of a parameter in a request target's query ("/?token=X&y" -> X), "" when absent.
std::string queryValue(const std::string& target, const std::string& name);
// The target's path, without its query.
std::string targetPath(const std::string& target);
// The bearer token of an Authorization header, "" when it carries none.
std::string bearerToken(const std::string& header);

// The host names a request may be addressed to: loopback names and addresses always, the
// address the server listens on, and names the user allowed.
struct HostRule {
  std::string listenAddress;            // as given to --address
  std::vector<std::string> extraNames;  // --allow-host
};
// The host name of a Host header or of an origin's authority: without the port, an IPv6
// address without its brackets, lowercase. "" when it does not parse.
std::string hostNameOf(const std::string& authority);
bool hostAllowed(const std::string& hostHeader, const HostRule& rule);

// A request's headers as far as the rules look at them.
struct RequestFacts {
  std::string method;
  std::string target;
  std::string host;         // Host
  std::string origin;       // Origin ("" when absent)
  std::string fetchSite;    // Sec-Fetch-Site ("" when absent)
  std::string cookie;       // Cookie
  std::string authorization;
  bool upgrade = false;     // a WebSocket upgrade
};

enum class Verdict {
  kAllow,          // authenticated by the cookie or a bearer token
  kAllowAndSetCookie,  // the first visit with the token in the query: set the cookie
  kWrongHost,      // a host name that is not this machine's (400)
  kCrossSite,      // a foreign origin or a cross-site fetch (403)
  kNoToken,        // no token at all (403, after a pause)
  kWrongToken,     // a token that is not ours (403, after a pause)
};
Verdict judge(const RequestFacts& request, const HostRule& rule, const std::string& token, unsigned short port);

// The Content-Security-Policy of every response: scripts and styles from the server itself
// only, no inline script at all; the terminal's own style elements carry styleNonce.
std::string contentSecurityPolicy(const std::string& styleNonce);

}  // namespace web
}  // namespace kor
