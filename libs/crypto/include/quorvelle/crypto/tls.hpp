#pragma once
// TLS set-up for the streams that Asio and Beast carry: the client context that checks the peer
// against the system's trust store, the server context of a certificate chain and key, and the
// peer name a client stream expects. The streams themselves belong to Asio; every OpenSSL
// setting is made here.
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/ssl/context.hpp>

struct ssl_st;

namespace quorvelle::crypto {

// TLS 1.2 or later; the peer's chain must verify against the system trust store (OpenSSL's
// default paths, which SSL_CERT_FILE and SSL_CERT_DIR override). None when the store cannot be
// loaded.
std::optional<boost::asio::ssl::context> tls_client_context();

// TLS 1.2 or later with the PEM certificate chain and private key of these files; none when either
// cannot be read or they do not match.
std::optional<boost::asio::ssl::context> tls_server_context(const std::filesystem::path& certificate_chain,
                                                            const std::filesystem::path& private_key);

// On a client stream's connection before its handshake: the certificate must name `host` (an
// IP address literal is checked as an address and sent without SNI; a DNS name is sent as SNI
// and matched without partial wildcards). False when OpenSSL refuses the name.
bool tls_expect_peer(ssl_st* connection, const std::string& host);

}  // namespace quorvelle::crypto
