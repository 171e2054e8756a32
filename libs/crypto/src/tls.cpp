/*
 * Builds Boost.Asio TLS contexts for clients and servers and ties a client connection to the host
 * it means to reach. A client context checks the certificate chain; `tls_expect_peer` adds the
 * name check for each connection and has to run before the handshake. Setup steps that fail give
 * an empty optional or false.
 */
#include "quorvelle/crypto/tls.hpp"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace quorvelle::crypto {

namespace ssl = boost::asio::ssl;

namespace {

bool is_ip_literal(const std::string& host) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms.
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool at_least_tls12(ssl::context& context) {
  return SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) == 1;
}

}  // namespace

std::optional<ssl::context> tls_client_context() {
  ssl::context context(ssl::context::tls_client);
  if (!at_least_tls12(context)) return std::nullopt;
  boost::system::error_code ec;
  context.set_default_verify_paths(ec);
  if (ec) return std::nullopt;
  context.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return std::nullopt;
  return context;
}

std::optional<ssl::context> tls_server_context(const std::filesystem::path& certificate_chain,
                                               const std::filesystem::path& private_key) {
  ssl::context context(ssl::context::tls_server);
  if (!at_least_tls12(context)) return std::nullopt;
  boost::system::error_code ec;
  context.use_certificate_chain_file(certificate_chain.string(), ec);
  if (ec) return std::nullopt;
  context.use_private_key_file(private_key.string(), ssl::context::pem, ec);
  if (ec) return std::nullopt;
  // Confirms that the key belongs to the loaded certificate, so a mismatched pair shows up here
  // and not at the first handshake.
  if (SSL_CTX_check_private_key(context.native_handle()) != 1) return std::nullopt;
  return context;
}

bool tls_expect_peer(ssl_st* connection, const std::string& host) {
  if (connection == nullptr || host.empty()) return false;
  // The parameters still belong to the connection and must not be freed.
  X509_VERIFY_PARAM* param = SSL_get0_param(connection);
  // Addresses are matched against the certificate's IP entries, and no SNI is sent because it
  // carries host names only.
  if (is_ip_literal(host)) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  // Refuses wildcards such as "w*.example.com"; a whole-label "*.example.com" still matches.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) return false;
  return SSL_set_tlsext_host_name(connection, host.c_str()) == 1;
}

}  // namespace quorvelle::crypto
