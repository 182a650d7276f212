// What korctl web lets in: host names, origins, tokens in the address, the cookie or a bearer
// header, and what it answers to each.
#include <gtest/gtest.h>

#include <string>

#include "web/WebSafety.h"

using namespace kor::web;

namespace {

// The one token every judged request is checked against. It has the same 64-character length as a
// token from newToken.
const std::string kToken(64, 'a');
// Matches the port in get's Host header and in withCookie's cookie name, so judge sees one
// consistent server.
const unsigned short kPort = 8420;

// A bare loopback GET with no token, cookie, origin or fetch-site. Each case below adds only the
// fields it tests, so a verdict traces back to that one change.
RequestFacts get(const std::string& target) {
  RequestFacts facts;
  facts.method = "GET";
  facts.target = target;
  facts.host = "127.0.0.1:8420";
  return facts;
}

// The cookie comes after an unrelated pair, so judge must find its own name in a list rather than
// take the first value. The name carries the port, and a cookie named for another port does not
// count.
RequestFacts withCookie(RequestFacts facts, const std::string& token = kToken) {
  facts.cookie = "other=1; korctl_web_8420=" + token;
  return facts;
}

}  // namespace

// Tokens match only at the same length with the same bytes. One character short, one extra, or a
// changed last byte each fail.
TEST(WebSafety, TokensAreCompared) {
  EXPECT_TRUE(tokensEqual(kToken, kToken));
  EXPECT_FALSE(tokensEqual(kToken.substr(1), kToken));
  EXPECT_FALSE(tokensEqual(kToken + "a", kToken));
  EXPECT_FALSE(tokensEqual(std::string(63, 'a') + "b", kToken));
  EXPECT_FALSE(tokensEqual("", ""));  // no token lets nobody in
  // A fresh token is 64 lowercase hex characters, and two calls give different tokens.
  const std::string fresh = newToken();
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(fresh, newToken());
}

// With a loopback rule, any 127.x address, localhost in any case, with a trailing dot or as a
// parent domain, and [::1] pass, with or without a port.
TEST(WebSafety, HostNamesOfThisMachineOnly) {
  const HostRule loopback{"127.0.0.1", {}};
  for (const char* host : {"127.0.0.1:8420", "localhost:8420", "LOCALHOST", "[::1]:8420", "127.1.2.3", "localhost.",
                           "app.localhost:1"})
    EXPECT_TRUE(hostAllowed(host, loopback)) << host;
  // Refused: a loopback address used as the start of another domain, an unclosed or unbracketed
  // IPv6 literal, a userinfo-style '@', a space before the port, an empty host, and an address
  // that is not the rule's.
  for (const char* host : {"evil.example:8420", "127.0.0.1.evil.example", "", "[::1", "::1", "10.0.0.5:8420",
                           "localhost@evil", "127.0.0.1 :8420"})
    EXPECT_FALSE(hostAllowed(host, loopback)) << host;
  // With a non-loopback listening address, only that address and the listed extra names pass, the
  // names in any case.
  const HostRule listening{"192.168.7.2", {"box.lan"}};
  EXPECT_TRUE(hostAllowed("192.168.7.2:8420", listening));
  EXPECT_TRUE(hostAllowed("Box.lan:8420", listening));
  EXPECT_FALSE(hostAllowed("other.lan", listening));
  EXPECT_FALSE(hostAllowed("0.0.0.0:8420", HostRule{"0.0.0.0", {}}));  // the wildcard is no name
}

TEST(WebSafety, RequestsAreJudged) {
  const HostRule rule{"127.0.0.1", {}};
  struct Case {
    const char* what;
    RequestFacts facts;
    Verdict verdict;
  };
  // These cases carry a valid cookie yet expect a refusal, so a good token does not get past a
  // wrong Host, a foreign Origin or a cross-site fetch.
  RequestFacts rebinding = withCookie(get("/"));
  rebinding.host = "evil.example:8420";
  RequestFacts foreignOrigin = withCookie(get("/api/sessions"));
  foreignOrigin.origin = "http://evil.example";
  RequestFacts ownOrigin = withCookie(get("/api/sessions"));
  ownOrigin.origin = "http://127.0.0.1:8420";
  RequestFacts otherPort = withCookie(get("/api/sessions"));
  otherPort.origin = "http://127.0.0.1:3000";  // another local site
  RequestFacts crossSite = withCookie(get("/"));
  crossSite.fetchSite = "cross-site";
  // A WebSocket upgrade or a POST with a valid cookie but no Origin is judged cross-site, while a
  // plain GET without an origin is allowed.
  RequestFacts socketWithoutOrigin = withCookie(get("/ws?session=s"));
  socketWithoutOrigin.upgrade = true;
  RequestFacts socket = socketWithoutOrigin;
  socket.origin = "http://127.0.0.1:8420";
  RequestFacts postWithoutOrigin = withCookie(get("/mcp"));
  postWithoutOrigin.method = "POST";
  // No cookie is set here, so the Authorization header alone carries the token.
  RequestFacts bearer = get("/mcp");
  bearer.method = "POST";
  bearer.authorization = "Bearer " + kToken;
  RequestFacts wrongBearer = bearer;
  wrongBearer.authorization = "Bearer " + std::string(64, 'b');
  // Only a token in the address earns kAllowAndSetCookie, while a valid cookie or bearer gets
  // plain kAllow. A wrong token is kWrongToken; no token, or only another port's cookie, is
  // kNoToken.
  const Case cases[] = {
      {"the token in the address", get("/?token=" + kToken), Verdict::kAllowAndSetCookie},
      {"a wrong token in the address", get("/?token=abc"), Verdict::kWrongToken},
      {"the cookie", withCookie(get("/app.js")), Verdict::kAllow},
      {"a wrong cookie", withCookie(get("/"), std::string(64, 'b')), Verdict::kWrongToken},
      {"nothing", get("/"), Verdict::kNoToken},
      {"another port's cookie", [] { RequestFacts f = get("/"); f.cookie = "korctl_web_9000=" + kToken; return f; }(),
       Verdict::kNoToken},
      {"another host name", rebinding, Verdict::kWrongHost},
      {"a foreign origin", foreignOrigin, Verdict::kCrossSite},
      {"the page's own origin", ownOrigin, Verdict::kAllow},
      {"another local site", otherPort, Verdict::kCrossSite},
      {"a cross-site fetch", crossSite, Verdict::kCrossSite},
      {"a WebSocket without an origin", socketWithoutOrigin, Verdict::kCrossSite},
      {"a WebSocket from the page", socket, Verdict::kAllow},
      {"a POST without an origin", postWithoutOrigin, Verdict::kCrossSite},
      {"an agent's bearer token", bearer, Verdict::kAllow},
      {"a wrong bearer token", wrongBearer, Verdict::kWrongToken},
  };
  for (const Case& c : cases) EXPECT_EQ(judge(c.facts, rule, kToken, kPort), c.verdict) << c.what;
}

// Names match whole: korctl_web_10 does not answer for korctl_web_1, nor xtoken for token, and a
// missing name gives "". The bearer scheme is read in any case, with spaces around the token
// trimmed. hostNameOf drops the port and brackets and lowercases the name.
TEST(WebSafety, HeadersAndAddressesAreTakenApart) {
  EXPECT_EQ(cookieValue("a=1; korctl_web_1=xyz; b=2", "korctl_web_1"), "xyz");
  EXPECT_EQ(cookieValue("korctl_web_10=xyz", "korctl_web_1"), "");
  EXPECT_EQ(queryValue("/?a=1&token=t0k&b", "token"), "t0k");
  EXPECT_EQ(queryValue("/?xtoken=1", "token"), "");
  EXPECT_EQ(queryValue("/ws?session=dev", "session"), "dev");
  EXPECT_EQ(targetPath("/ws?session=dev"), "/ws");
  EXPECT_EQ(bearerToken("bearer  abc "), "abc");
  EXPECT_EQ(bearerToken("Basic abc"), "");
  EXPECT_EQ(hostNameOf("[::1]:80"), "::1");
  EXPECT_EQ(hostNameOf("Example.ORG:80"), "example.org");
}

// Everything is denied by default. Scripts come only from the page's own origin, with no nonce,
// and inline styles only through the given nonce.
TEST(WebSafety, ThePolicyLetsInNoInlineScript) {
  const std::string policy = contentSecurityPolicy("n0nce");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("style-src 'self' 'nonce-n0nce'"), std::string::npos);
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}
