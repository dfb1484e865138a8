/*
 * Loads libcurl on demand and drives one easy handle per session to send a request and stream back
 * its response. HttpSend points the session at the request only while curl_easy_perform runs.
 * During that time OnReceive, OnSend and OnProgress, given the session as user data, reach the
 * request's stop flag, body source and body sink. Whichever callback ends a transfer sets aborted,
 * and Classify then reports kAborted whatever code libcurl returned. Process-wide initialisation
 * runs once, before the first handle.
 */
#include "platform/http_client.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

// The table's entries are called by name; libcurl's type-checking macros of the same names would
// take their place.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/shared_library.h"

namespace {

// libcurl is loaded on the first request (linking it cost every start of the program and the tool
// tens of milliseconds); every call goes through Curl().
#define VELDMIX_CURL_FUNCTIONS(X) \
  X(curl_easy_cleanup)            \
  X(curl_easy_getinfo)            \
  X(curl_easy_init)               \
  X(curl_easy_perform)            \
  X(curl_easy_setopt)             \
  X(curl_easy_strerror)           \
  X(curl_free)                    \
  X(curl_global_init)             \
  X(curl_slist_append)            \
  X(curl_slist_free_all)          \
  X(curl_url)                     \
  X(curl_url_cleanup)             \
  X(curl_url_get)                 \
  X(curl_url_set)

VELDMIX_SHARED_LIBRARY(CurlLibrary, VELDMIX_CURL_SONAME, CURLE_FAILED_INIT, VELDMIX_CURL_FUNCTIONS)
const CurlLibrary& Curl() { return CurlLibraryLoaded().table; }

// The two bounds clamp the request's pieceBytes before it becomes CURLOPT_BUFFERSIZE.
constexpr long kMinPieceBytes = 1024;            // libcurl's smallest receive buffer
constexpr long kMaxPieceBytes = 512 * 1024;      // libcurl's largest receive buffer
constexpr double kMsPerMicrosecond = 1.0 / 1000.0;

// Runs curl_global_init at most once across threads. A failure is remembered, so every later
// HttpOpenSession returns null.
bool GlobalInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = Curl().curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

}  // namespace

// The callbacks dereference request, so they must run only inside HttpSend's perform. bodySent
// counts body bytes handed to libcurl, which OnSend subtracts from the declared length.
struct HttpSession {
  CURL* curl = nullptr;
  HttpSessionOptions options;
  const HttpRequest* request = nullptr;  // during HttpSend
  bool aborted = false;
  uint64_t bodySent = 0;
  ~HttpSession() {
    if (curl) Curl().curl_easy_cleanup(curl);
  }
};

void HttpSessionDeleter::operator()(HttpSession* session) const { delete session; }

namespace {

// Returning anything other than bytes makes libcurl end the transfer with CURLE_WRITE_ERROR. The
// status is read on every piece, so the sink sees it from the first piece.
size_t OnReceive(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<HttpSession*>(user);
  const size_t bytes = size * count;
  if (s->request->stop && s->request->stop->load()) {
    s->aborted = true;
    return 0;
  }
  if (s->request->onBody) {
    long status = 0;
    Curl().curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!s->request->onBody(status, reinterpret_cast<const uint8_t*>(data), bytes)) {
      s->aborted = true;
      return 0;
    }
  }
  return bytes;
}

// Each piece is capped at what remains of bodyBytes; for example, 100000 declared with 65536 sent
// leaves 34464. Returning 0 tells libcurl the body is done. Data with no source, or a source
// returning more than max, aborts rather than overrunning the buffer.
size_t OnSend(char* buffer, size_t size, size_t count, void* user) {
  auto* s = static_cast<HttpSession*>(user);
  if (s->request->stop && s->request->stop->load()) {
    s->aborted = true;
    return CURL_READFUNC_ABORT;
  }
  const uint64_t left = s->request->bodyBytes - s->bodySent;
  const size_t max = static_cast<size_t>(std::min<uint64_t>(size * count, left));
  if (max == 0) return 0;
  if (!s->request->bodySource) {
    s->aborted = true;
    return CURL_READFUNC_ABORT;
  }
  const size_t n = s->request->bodySource(reinterpret_cast<uint8_t*>(buffer), max);
  if (n == kHttpAbortBody || n > max) {
    s->aborted = true;
    return CURL_READFUNC_ABORT;
  }
  s->bodySent += n;
  return n;
}

// Called periodically even while no data flows, so the stop flag is noticed during a stall; a
// nonzero return gives CURLE_ABORTED_BY_CALLBACK.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* s = static_cast<HttpSession*>(user);
  if (s->request->stop && s->request->stop->load()) {
    s->aborted = true;
    return 1;
  }
  return 0;
}

HttpError Classify(CURLcode code, bool aborted) {
  if (code == CURLE_OK) return HttpError::kNone;
  // Checked before the switch, so a transfer ended by a callback is kAborted whatever code it
  // produced.
  if (aborted) return HttpError::kAborted;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpError::kCannotConnect;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      return HttpError::kAborted;
    default:
      return HttpError::kFailed;
  }
}

}  // namespace

bool SplitHttpUrl(const std::string& url, std::string* scheme, std::string* host, int* port) {
  constexpr size_t kMaxHost = 256;
  CURLU* u = Curl().curl_url();
  if (!u) return false;
  bool ok = Curl().curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_DEFAULT_PORT) == CURLUE_OK;
  char* part = nullptr;
  if (ok && (ok = Curl().curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK)) {
    *scheme = part;
    Curl().curl_free(part);
    ok = *scheme == "http" || *scheme == "https";
  }
  if (ok && (ok = Curl().curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK)) {
    *host = part;
    Curl().curl_free(part);
    ok = !host->empty() && host->size() <= kMaxHost;
  }
  if (ok && (ok = Curl().curl_url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK)) {
    *port = std::atoi(part);
    Curl().curl_free(part);
    ok = *port > 0 && *port < 65536;
  }
  Curl().curl_url_cleanup(u);
  return ok;
}

// Null when global init or curl_easy_init fails; the partly built session is then freed through
// its deleter.
HttpSessionPtr HttpOpenSession(const HttpSessionOptions& options) {
  if (!GlobalInit()) return nullptr;
  HttpSessionPtr s(new HttpSession);
  s->options = options;
  s->curl = Curl().curl_easy_init();
  if (!s->curl) return nullptr;
  return s;
}

std::wstring HttpLibraryError() { return CurlLibraryLoaded().error; }

// Every option is set again on each call because the handle, and its earlier settings, are reused.
HttpResponse HttpSend(HttpSession& s, const HttpRequest& request) {
  HttpResponse response;
  const CurlLibrary& curl = Curl();
  CURL* c = s.curl;
  s.request = &request;
  s.aborted = false;
  s.bodySent = 0;

  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl.curl_slist_append(headers, h.c_str());
  if (request.bypassCache) {
    headers = curl.curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl.curl_slist_append(headers, "Pragma: no-cache");
  }

  curl.curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl.curl_easy_setopt(c, CURLOPT_USERAGENT, s.options.userAgent.c_str());
  // Stops libcurl from using signals for time-outs, which a multithreaded program needs.
  curl.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Resolving and connecting share one limit; the defaults give 5000 + 5000 = 10000 ms.
  curl.curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                        static_cast<long>(s.options.resolveTimeoutMs + s.options.connectTimeoutMs));
  // A stall means less than the low-speed limit (at least 1 byte/s) for stallMs rounded up to
  // whole seconds: 10000 ms gives 10 s, 1500 ms gives 2 s.
  const unsigned stallMs = std::max(s.options.sendTimeoutMs, s.options.receiveTimeoutMs);
  curl.curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max(1u, s.options.lowSpeedBytesPerSecond)));
  curl.curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((stallMs + 999) / 1000));
  curl.curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(s.options.totalTimeoutMs));
  if (s.options.noProxy) curl.curl_easy_setopt(c, CURLOPT_PROXY, "");
  // With 0, the redirect response itself comes back as the answer.
  curl.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, s.options.maxRedirects > 0 ? 1L : 0L);
  curl.curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, s.options.maxRedirects)));
  const char* schemes = s.options.httpsOnly ? "https" : "http,https";
  curl.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, schemes);
  curl.curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  curl.curl_easy_setopt(c, CURLOPT_BUFFERSIZE,
                        std::clamp(static_cast<long>(request.pieceBytes), kMinPieceBytes, kMaxPieceBytes));
  if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile)
    curl.curl_easy_setopt(c, CURLOPT_CAINFO, caFile);
  if (const char* caDir = std::getenv("SSL_CERT_DIR"); caDir && *caDir)
    curl.curl_easy_setopt(c, CURLOPT_CAPATH, caDir);
  curl.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnReceive);
  curl.curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
  curl.curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl.curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl.curl_easy_setopt(c, CURLOPT_XFERINFODATA, &s);
  if (request.post) {
    // Without "Expect:" libcurl waits for a 100 Continue that simple servers never send.
    headers = curl.curl_slist_append(headers, "Expect:");
    curl.curl_easy_setopt(c, CURLOPT_POST, 1L);
    // A null POSTFIELDS with a declared size makes libcurl pull the body through OnSend.
    curl.curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl.curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodyBytes));
    curl.curl_easy_setopt(c, CURLOPT_READFUNCTION, OnSend);
    curl.curl_easy_setopt(c, CURLOPT_READDATA, &s);
  } else {
    curl.curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl.curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl.curl_easy_perform(c);
  // The handle stops pointing at the list before the list is freed, so nothing dangles between
  // requests.
  curl.curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl.curl_slist_free_all(headers);
  s.request = nullptr;

  response.error = Classify(code, s.aborted);
  if (code != CURLE_OK) response.detail = curl.curl_easy_strerror(code);
  long status = 0;
  curl.curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  curl_off_t firstByteUs = 0;
  curl.curl_easy_getinfo(c, CURLINFO_STARTTRANSFER_TIME_T, &firstByteUs);
  // STARTTRANSFER_TIME_T is in microseconds; for example, 25300 becomes 25.3 ms.
  response.headersMs = static_cast<double>(firstByteUs) * kMsPerMicrosecond;
  return response;
}
