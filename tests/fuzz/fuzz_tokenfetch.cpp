// fuzz-libs: tokenfetchlib,OpenSSL::SSL
// The OAuth token reply from an arbitrary server. First byte even: the
// token endpoint itself over TLS (certificate made here and trusted through
// SSL_CERT_FILE) sends the rest as its HTTP reply, headers and JSON body;
// odd: a proxy answers the CONNECT of each attempt with the next piece
// (pieces end with "\xffHTTP"), its 407 and Proxy-Authenticate lines.
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "tokenfetchlib.h"

namespace {

// A TLS endpoint on loopback with a self-signed certificate for 127.0.0.1.
class TlsServer {
 public:
  TlsServer() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    const std::string pem = (korv::fuzz::Scratch() / "token-ca.pem").string();
    FILE* f = std::fopen(pem.c_str(), "w");
    if (!f) std::abort();
    PEM_write_X509(f, cert);
    std::fclose(f);
    ::setenv("SSL_CERT_FILE", pem.c_str(), 1);
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate(ctx_, cert) != 1 || SSL_CTX_use_PrivateKey(ctx_, key) != 1) std::abort();
    X509_free(cert);
    EVP_PKEY_free(key);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
  }
  int Port() const { return port_; }
  // Answers one connection: the handshake, the request read, then reply.
  std::thread Serve(std::string reply) {
    return std::thread([this, reply = std::move(reply)] {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        std::string request;
        char buf[4096];
        // The request is whole once its header and the form it announces have come.
        for (;;) {
          const size_t end = request.find("\r\n\r\n");
          if (end != std::string::npos) {
            const size_t cl = request.find("Content-Length: ");
            const size_t want = cl == std::string::npos ? 0 : std::strtoul(request.c_str() + cl + 16, nullptr, 10);
            if (request.size() >= end + 4 + want) break;
          }
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<size_t>(n));
        }
        if (!reply.empty()) SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(c);
    });
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TlsServer* tls = new TlsServer();
  static korv::fuzz::LoopbackServer* proxy = new korv::fuzz::LoopbackServer();
  if (size == 0) return 0;
  const bool viaProxy = data[0] & 1;
  const std::string server = "127.0.0.1:" + std::to_string(tls->Port());
  const std::string proxyText = "http://127.0.0.1:" + std::to_string(proxy->Port());
  AccessTokenParam p{};
  p.Server = server.c_str();
  p.Path = "/tenant/oauth2/v2.0/token";
  p.Secure = 1;
  p.Tenant = "tenant";
  p.ClientId = "client";
  p.ClientSecret = "secret";
  p.ConnectTimeout = 2;
  p.ReceiveTimeout = 2;
  std::thread endpoint;
  if (viaProxy) {
    p.Proxy = proxyText.c_str();
    p.ProxyUser = "puser";
    p.ProxyPass = "ppass";
    proxy->Serve(korv::fuzz::Pieces(data + 1, size - 1, "\xffHTTP"));
  } else {
    endpoint = tls->Serve(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  QU_STR* token = nullptr;
  const int rc = GetAccessToken(&p, &token);
  KORV_FUZZ_CHECK((rc == TOKEN_OK) == (token != nullptr));
  if (token) FreeAccessToken(token);
  if (endpoint.joinable()) endpoint.join();
  proxy->Wait();
  return 0;
}
