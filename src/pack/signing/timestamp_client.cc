/*
 * Asks a timestamp server over HTTP for a token that covers a signature value. requestTimestamp
 * hashes the value, builds a query with a random nonce, posts it through libcurl and parses the
 * reply with libcrypto. The same request object is kept until the end, because the reply is
 * compared with it before the token is taken out. Each failure returns at once as a sentence, and
 * the smart pointers release what was made so far.
 */
#include "pack/signing/timestamp_client.h"

#include <curl/curl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <memory>

#include "pack/macho/digest.h"
#include "pack/system/interruption.h"

namespace harrowmint::pack {

namespace {
// 1 << 20 is 1048576 bytes; the message for tooLong names this limit as 1 MiB, so the two must
// change together.
constexpr size_t kMostReplyBytes = 1 << 20;
constexpr int kNonceBytes = 8;

struct Received {
  std::string bytes;
  bool tooLong = false;
};

// Returning fewer bytes than were offered makes libcurl end the transfer with a write error;
// tooLong tells the caller the real reason. The size is tested before appending, so a reply of
// exactly the limit is still kept.
size_t keepReceived(char* data, size_t size, size_t count, void* place) {
  auto* received = static_cast<Received*>(place);
  size_t bytes = size * count;
  if (received->bytes.size() + bytes > kMostReplyBytes) {
    received->tooLong = true;
    return 0;
  }
  received->bytes.append(data, bytes);
  return bytes;
}

// A signal noted while the server is asked ends the request at once, not
// after the time limit.
int stopOnInterruption(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return pendingInterruption() != 0 ? 1 : 0;
}

using Request = std::unique_ptr<TS_REQ, decltype(&TS_REQ_free)>;
using Reply = std::unique_ptr<TS_RESP, decltype(&TS_RESP_free)>;
using Number = std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)>;

// The query for imprint, with nonce; null when libcrypto fails.
Request queryFor(const std::string& imprint, const ASN1_INTEGER* nonce) {
  Request request(TS_REQ_new(), TS_REQ_free);
  Request none(nullptr, TS_REQ_free);
  std::unique_ptr<TS_MSG_IMPRINT, decltype(&TS_MSG_IMPRINT_free)> message(TS_MSG_IMPRINT_new(), TS_MSG_IMPRINT_free);
  std::unique_ptr<X509_ALGOR, decltype(&X509_ALGOR_free)> algorithm(X509_ALGOR_new(), X509_ALGOR_free);
  if (!request || !message || !algorithm) return none;
  X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
  // The setters store copies of the algorithm, imprint and nonce, so the smart pointers here and
  // in the caller still free their own objects.
  if (TS_REQ_set_version(request.get(), 1) != 1 || TS_MSG_IMPRINT_set_algo(message.get(), algorithm.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(message.get(), reinterpret_cast<unsigned char*>(const_cast<char*>(imprint.data())),
                             static_cast<int>(imprint.size())) != 1 ||
      TS_REQ_set_msg_imprint(request.get(), message.get()) != 1 || TS_REQ_set_nonce(request.get(), nonce) != 1 ||
      TS_REQ_set_cert_req(request.get(), 1) != 1)
    return none;
  return request;
}

std::string derOf(TS_REQ* request) {
  unsigned char* der = nullptr;
  // With a null pointer passed in, i2d_TS_REQ allocates the buffer itself, so it must be released
  // with OPENSSL_free once copied.
  int length = i2d_TS_REQ(request, &der);
  if (length <= 0) return {};
  std::string query(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return query;
}
}  // namespace

std::variant<TimestampToken, std::string> requestTimestamp(const std::string& url, std::string_view signatureValue) {
  std::string server = "the timestamp server " + url;
  std::string imprint = digestOf(DigestKind::Sha256, signatureValue);
  unsigned char nonceBytes[kNonceBytes];
  if (RAND_bytes(nonceBytes, sizeof nonceBytes) != 1) return std::string("no nonce can be made for the timestamp");
  // Clears the top bit, so a first byte of 0xff becomes 0x7f. The DER integer then needs no extra
  // zero byte in front to stay positive and fits in 8 bytes.
  nonceBytes[0] &= 0x7f;
  std::unique_ptr<BIGNUM, decltype(&BN_free)> nonceNumber(BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr), BN_free);
  Number nonce(BN_to_ASN1_INTEGER(nonceNumber.get(), nullptr), ASN1_INTEGER_free);
  Request request = nonce ? queryFor(imprint, nonce.get()) : Request(nullptr, TS_REQ_free);
  std::string query = request ? derOf(request.get()) : std::string();
  // Empties the thread's libcrypto error queue, so that a failure here is not mistaken for one of
  // a later call. The same is done after parsing and matching the reply.
  ERR_clear_error();
  if (query.empty()) return std::string("the timestamp query cannot be made");

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return server + " cannot be asked (libcurl does not start)";
  Received received;
  char problem[CURL_ERROR_SIZE] = "";
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/timestamp-query"), curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which could disturb the signal handling of
  // the program.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  // libcurl keeps this pointer without copying, so query must stay unchanged until the transfer
  // ends. The size is given because DER can contain zero bytes, which would otherwise cut the body
  // short.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, query.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(query.size()));
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kTimestampTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kTimestampTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keepReceived);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, problem);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, stopOnInterruption);
  // The progress callback is off by default; without this line stopOnInterruption would not be
  // called.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  CURLcode code = curl_easy_perform(curl.get());
  // Tested before code, since an overlong reply also shows up as a general write error there.
  if (received.tooLong) return server + " answered with more than 1 MiB";
  if (code == CURLE_ABORTED_BY_CALLBACK) return server + " was asked, but a signal ended the wait";
  if (code != CURLE_OK)
    return server + " cannot be reached (" + (problem[0] != '\0' ? problem : curl_easy_strerror(code)) + ")";
  // libcurl reports success for a completed exchange whatever its HTTP status, so an error page
  // with status 500 has to be caught here.
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return server + " answered with HTTP status " + std::to_string(status);

  // d2i_TS_RESP moves the pointer it is given, so it gets this local one.
  const auto* bytes = reinterpret_cast<const unsigned char*>(received.bytes.data());
  Reply reply(d2i_TS_RESP(nullptr, &bytes, static_cast<long>(received.bytes.size())), TS_RESP_free);
  ERR_clear_error();
  if (!reply) return server + " answered with no timestamp reply";
  // Status 0 is granted and 1 granted with modifications; another value, such as 2 for a
  // rejection, goes into the message as a number.
  long granted = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(reply.get())));
  if (granted != TS_STATUS_GRANTED && granted != TS_STATUS_GRANTED_WITH_MODS)
    return server + " refused the request (status " + std::to_string(granted) + ")";
  // The reply must be for this query: its imprint and nonce. Its signer's
  // chain is judged where the whole signature is checked.
  std::unique_ptr<TS_VERIFY_CTX, decltype(&TS_VERIFY_CTX_free)> check(TS_REQ_to_TS_VERIFY_CTX(request.get(), nullptr),
                                                                      TS_VERIFY_CTX_free);
  bool matches = check && TS_RESP_verify_response(check.get(), reply.get()) == 1;
  ERR_clear_error();
  if (!matches) return server + " answered with a timestamp for other data";
  // The token still belongs to reply and must not be freed here. A reply without one gives length
  // 0 and the message below.
  PKCS7* token = TS_RESP_get_token(reply.get());
  unsigned char* der = nullptr;
  int length = token != nullptr ? i2d_PKCS7(token, &der) : 0;
  if (length <= 0) return server + " answered with no timestamp token";
  TimestampToken made{std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length))};
  OPENSSL_free(der);
  return made;
}

}  // namespace harrowmint::pack
