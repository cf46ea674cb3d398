/*
 * Decides from a request's header whether it may reach the routes. refusalOf runs the checks in a
 * fixed order, and the first that fails gives the status and message. admitHelperHeader reduces
 * that to yes or no, while requireHelperAuth writes the refusal or calls the next handler and then
 * adds the health proof. carriesHelperToken stands apart from these: it refuses nothing, but tells
 * whether a request bears the token or a claim not used before, and it keeps the claims it has
 * accepted.
 */
#include "cmd/tamsel/helper/http/gate.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "cmd/tamsel/helper/http/listener.h"
#include "cmd/tamsel/helper/http/reply_helpers.h"
#include "internal/base/hmac_sha256.h"
#include "internal/base/random.h"

namespace tamsel {

bool isHelperPublicPath(std::string_view path) { return path == "/health" || path == "/account/login/callback"; }

bool isHealthNonce(std::string_view nonce) {
  if (nonce.size() < 32 || nonce.size() > 128) return false;
  return nonce.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

base::Result<helperAuth> newHelperAuth(const std::string& requestedAddress, const std::string& actualAddress) {
  auto token = base::randomHex(32);
  if (!token.ok()) return base::Error::WithPrefix("create helper token: ", token.error());
  auto actual = splitHostPort(actualAddress);
  if (!actual.ok() || actual->port.empty()) {
    return base::Error::WithPrefix("read helper port: ",
                                   actual.ok() ? base::Error::New("missing port in address") : actual.error());
  }
  helperAuth auth;
  auth.token = std::move(*token);
  for (const char* host : {"127.0.0.1", "localhost"}) auth.hosts.insert(joinHostPort(host, actual->port));
  // Only the host of the requested address is used, in lower case, because Host values are lowered
  // before the lookup. Its port may be 0, so the listener's real port takes its place:
  // "LocalHost:0" on port 47831 gives "localhost:47831", which the set already holds.
  if (auto requested = splitHostPort(requestedAddress); requested.ok() && !requested->host.empty()) {
    auth.hosts.insert(joinHostPort(lowerASCII(requested->host), actual->port));
  }
  return auth;
}

bool validHelperToken(std::string_view presented, std::string_view token) {
  // An unset token must match nothing; without the first test an empty header would equal it.
  if (token.empty() || presented.size() != token.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    // Each differing bit stays set in difference, and the loop runs to the end even after a
    // mismatch, so its length depends on the token's size alone.
    difference |= static_cast<unsigned char>(presented[i] ^ token[i]);
  }
  return difference == 0;
}

namespace {

bool isTokenChar(char c) {
  // Where char is signed, bytes from 128 up are negative and fall to the first comparison; where
  // it is unsigned, the second one catches them.
  if (c <= ' ' || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool isJSONMediaType(std::string_view contentType) {
  size_t semicolon = contentType.find(';');
  std::string_view mediaType = trimSpace(contentType.substr(0, semicolon));
  size_t slash = mediaType.find('/');
  // Both sides of the slash need text, so "/json" and "application/" are refused. A second slash
  // fails in the loop below, as it is no token character.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == mediaType.size()) return false;
  for (size_t i = 0; i < mediaType.size(); ++i) {
    if (i != slash && !isTokenChar(mediaType[i])) return false;
  }
  // Parameters must be name=value pairs; a malformed one makes the whole header unusable.
  while (semicolon != std::string_view::npos) {
    std::string_view rest = contentType.substr(semicolon + 1);
    size_t next = rest.find(';');
    std::string_view parameter = trimSpace(rest.substr(0, next));
    // next counts from the character after the current semicolon, so it is turned back into an
    // index of contentType. In "a/b;x=1;y=2" the first semicolon is at 3 and next is 3, which
    // gives 3 + 1 + 3 = 7, the second semicolon.
    semicolon = next == std::string_view::npos ? std::string_view::npos : semicolon + 1 + next;
    if (parameter.empty()) continue;
    size_t eq = parameter.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == parameter.size()) return false;
  }
  return equalFoldASCII(mediaType, "application/json");
}

namespace {

struct GateRefusal {
  int status = 0;
  const char* message = nullptr;
};

// The gate's checks read only the header, so the server can apply them before it reads a body.
std::optional<GateRefusal> refusalOf(const helperAuth& auth, const HelperRequest& request) {
  // A missing Host becomes an empty text, which is never in the set because each accepted value
  // carries a port.
  std::string host = lowerASCII(request.header("Host").value_or(""));
  if (auth.hosts.count(host) == 0) return GateRefusal{403, "Pelmo helper only answers requests addressed to this computer."};
  // The presence of the header counts, not its value, so an empty Origin is refused too. This
  // stands before the token check, so a web page gets 403 whether or not it has a token.
  if (request.header("Origin") && request.path != "/account/login/callback") {
    return GateRefusal{403, "Pelmo helper does not accept requests from web pages."};
  }
  if (!isHelperPublicPath(request.path) &&
      !validHelperToken(request.header("X-Pelmo-Helper-Token").value_or(""), auth.token)) {
    return GateRefusal{401, "Pelmo helper request was not authorized."};
  }
  if (request.method == "POST" && !isJSONMediaType(request.header("Content-Type").value_or(""))) {
    return GateRefusal{415, "Pelmo helper requests must be JSON."};
  }
  return std::nullopt;
}

}  // namespace

std::function<bool(const HelperRequest&)> admitHelperHeader(helperAuth auth) {
  return [auth = std::move(auth)](const HelperRequest& request) { return !refusalOf(auth, request); };
}

bool validHealthClaim(const HelperRequest& request, std::string_view token) {
  if (request.path != "/health" || token.empty()) return false;
  const std::string nonce = request.header(kHealthNonceHeader).value_or("");
  if (!isHealthNonce(nonce)) return false;
  return base::equalConstantTime(request.header(kHealthClaimHeader).value_or(""),
                                 base::hmacSha256Hex(token, "claim:" + nonce));
}

namespace {

// The claims accepted this run, by their first 64 bits: a claim is an HMAC under the token, so
// nobody without the token can choose two that share them. The oldest is forgotten past a bound
// that the plug-in's checks (about one a second while a window is open) reach after 18 hours: a
// claim replayed after that counts once more, after every claim the plug-in made meanwhile.
class SpentClaims {
 public:
  // True the first time a claim is seen.
  bool spend(std::string_view claim) {
    // The claim must have passed validHealthClaim first. It then equals an HMAC-SHA256 in hex, so
    // its first 16 characters are hex digits that fill 64 bits exactly, and stoull cannot throw.
    const uint64_t key = std::stoull(std::string(claim.substr(0, 16)), nullptr, 16);
    std::lock_guard<std::mutex> lock(mu_);
    // A repeated claim returns before the push, so the set and the queue always hold the same keys
    // and each key is queued once.
    if (!spent_.insert(key).second) return false;
    order_.push_back(key);
    // The 65,537th claim pushes out the first one, which keeps both containers at 65,536 keys.
    if (order_.size() > kRemembered) {
      spent_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

 private:
  static constexpr size_t kRemembered = 1 << 16;  // about 3 MiB at most
  std::mutex mu_;
  std::unordered_set<uint64_t> spent_;
  std::deque<uint64_t> order_;
};

}  // namespace

std::function<bool(const HelperRequest&)> carriesHelperToken(helperAuth auth) {
  // std::function needs a copyable callable and a mutex cannot be copied, so the claims sit behind
  // a shared_ptr. Copies of the returned function share them, while another call of
  // carriesHelperToken starts with none.
  return [token = std::move(auth.token), spent = std::make_shared<SpentClaims>()](const HelperRequest& request) {
    if (validHelperToken(request.header("X-Pelmo-Helper-Token").value_or(""), token)) return true;
    // The claim is spent only after it proved valid, so invented claims take no room in the set,
    // and the header is known to be present when it is dereferenced.
    return validHealthClaim(request, token) && spent->spend(*request.header(kHealthClaimHeader));
  };
}

HelperHandler requireHelperAuth(helperAuth auth, HelperHandler next) {
  return [auth = std::move(auth), next = std::move(next)](HelperRequest& request, HelperReply& reply) {
    if (auto refusal = refusalOf(auth, request)) {
      writeHelperError(reply, refusal->status, refusal->message);
      return;
    }
    next(request, reply);
    // The proof is added after the route has run, because only a 200 may carry it: a POST to
    // /health that ends in 405 gets none.
    if (request.path == "/health" && reply.status() == 200) {
      const std::string nonce = request.header(kHealthNonceHeader).value_or("");
      if (isHealthNonce(nonce)) reply.setHeader(kHealthProofHeader, base::hmacSha256Hex(auth.token, nonce));
    }
  };
}

}  // namespace tamsel
