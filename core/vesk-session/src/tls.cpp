/*
 * Builds the TLS 1.3 configurations of both ends and decides, inside the handshake, whether the
 * peer's certificate is accepted. client_config and server_config share one path: start_config
 * loads the identity into a new SSL_CTX, install_verifier hangs a VerifyPeer function on it, and
 * share wraps it for Asio. During a handshake OpenSSL calls verify_peer, which runs that function
 * and attaches any refusal text to the connection, where handshake_failure_text later reads it. On
 * the agent's end remember_peer_address has to run before the handshake, because the verifier
 * reads the address from the connection.
 */
#include "vesk/session/tls.hpp"

#include <climits>
#include <functional>
#include <memory>
#include <new>

#include <openssl/err.h>
#include <boost/asio/ssl/context.hpp>

#include "openssl_util.hpp"
#include "paired_or_pairing_clients.hpp"
#include "peer_address.hpp"
#include "pin.hpp"
#include "pinned_agent.hpp"

namespace vesk::session {
namespace {

constexpr std::string_view kServerName = "agent.vesk.invalid";

using VerifyPeer =
    std::function<vesk::expected<void, std::string>(const X509* end_entity, const SSL* connection)>;

// OpenSSL may also run this for a context that never got a verifier; ptr is then null and the
// delete does nothing.
void free_verifier(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<VerifyPeer*>(ptr);
}

void free_text(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<std::string*>(ptr);
}

// The verifier lives in its SSL_CTX, so it lasts exactly as long as the last connection that
// uses the configuration, however long the TlsConfig handle itself is kept.
int verifier_index() {
    // Registered once, on first use, as each registration would give a different slot. A failed
    // registration leaves -1 for the rest of the process, which install_verifier turns into an
    // error.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_verifier);
    return index;
}

// The refusal text of one connection, kept until that connection is freed.
int refusal_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_text);
    return index;
}

// The peer's address on the agent's end of one connection, kept likewise.
int address_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_text);
    return index;
}

// Out of memory, the text is simply not attached.
void attach_text(SSL* connection, int index, std::string text) noexcept {
    if (connection == nullptr || index < 0) {
        return;
    }
    try {
        auto* earlier = static_cast<std::string*>(SSL_get_ex_data(connection, index));
        auto attached = std::make_unique<std::string>(std::move(text));
        // The earlier text goes only once the new one is in place. If the call fails, the
        // unique_ptr frees the new text and the earlier one stays attached.
        if (SSL_set_ex_data(connection, index, attached.get()) == 1) {
            attached.release();
            delete earlier;
        }
    } catch (const std::bad_alloc&) {
    }
}

const std::string* attached_text(const SSL* connection, int index) {
    if (connection == nullptr || index < 0) {
        return nullptr;
    }
    return static_cast<const std::string*>(SSL_get_ex_data(connection, index));
}

// Replaces OpenSSL's whole chain verification: no authority, name, date or purpose is checked,
// only the pin of the peer's own certificate. Called by OpenSSL, so nothing may escape it.
int verify_peer(X509_STORE_CTX* store, void* arg) {
    auto* connection =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    try {
        const auto& verify = *static_cast<const VerifyPeer*>(arg);
        const auto verdict = verify(X509_STORE_CTX_get0_cert(store), connection);
        if (verdict) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        // The handshake fails all the same when the text cannot be kept; only why is lost.
        attach_text(connection, refusal_index(), verdict.error());
    } catch (...) {
        // Out of memory while judging: the peer is refused without a text.
    }
    // OpenSSL copies this code into the connection's verify result; the returned 0 is what makes
    // the handshake fail.
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

vesk::expected<SslCtxPtr, SessionError> start_config(const SSL_METHOD* method,
                                                     const Identity& identity) {
    // The d2i functions take the length as a long. Where long has 32 bits, a size of 2147483648
    // would become negative in the casts below.
    if (identity.cert_der.size() > static_cast<std::size_t>(LONG_MAX) ||
        identity.key_pkcs8.size() > static_cast<std::size_t>(LONG_MAX)) {
        return vesk::unexpected(SessionError::tls("identity too large"));
    }
    // Leftovers of earlier calls on this thread would otherwise be reported as the cause of a
    // failure here, since take_openssl_error picks the oldest entry.
    ERR_clear_error();
    const unsigned char* cursor = identity.cert_der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(identity.cert_der.size())));
    if (!certificate) {
        return vesk::unexpected(SessionError::tls(take_openssl_error("unusable certificate")));
    }
    // d2i_X509 moved the cursor past the certificate, so it has to be pointed at the key.
    cursor = identity.key_pkcs8.data();
    Pkcs8Ptr info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(identity.key_pkcs8.size())));
    PkeyPtr key(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
    if (!key) {
        return vesk::unexpected(SessionError::tls(take_openssl_error("unusable private key")));
    }

    SslCtxPtr context(SSL_CTX_new(method));
    if (!context) {
        return vesk::unexpected(
            SessionError::tls(take_openssl_error("cannot create a TLS configuration")));
    }
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1) {
        return vesk::unexpected(SessionError::tls(take_openssl_error("TLS 1.3 unavailable")));
    }
    // The context takes its own references, so the local certificate and key can be released on
    // return. The last call catches a key that belongs to another certificate.
    if (SSL_CTX_use_certificate(context.get(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
        return vesk::unexpected(SessionError::tls(take_openssl_error("key refused")));
    }
    return context;
}

vesk::expected<void, SessionError> install_verifier(SSL_CTX* context, int mode, VerifyPeer verify) {
    // All three slots are claimed before a handshake can need them, so a failure shows up here
    // rather than inside a callback.
    if (verifier_index() < 0 || refusal_index() < 0 || address_index() < 0) {
        return vesk::unexpected(SessionError::tls("cannot attach a verifier"));
    }
    auto* owned = new VerifyPeer(std::move(verify));
    // Once this succeeds the context owns the verifier and free_verifier deletes it; until then it
    // must be deleted by hand.
    if (SSL_CTX_set_ex_data(context, verifier_index(), owned) != 1) {
        delete owned;
        return vesk::unexpected(SessionError::tls(take_openssl_error("cannot attach a verifier")));
    }
    SSL_CTX_set_verify(context, mode, nullptr);
    SSL_CTX_set_cert_verify_callback(context, verify_peer, owned);
    return {};
}

TlsConfig share(SslCtxPtr context) {
    return std::make_shared<boost::asio::ssl::context>(context.release());
}

}  // namespace

std::string_view server_name() {
    return kServerName;
}

vesk::expected<TlsConfig, SessionError> client_config(const Identity& identity,
                                                      std::string_view agent_spki) {
    auto context = start_config(TLS_client_method(), identity);
    if (!context) {
        return vesk::unexpected(context.error());
    }
    // PinnedAgent keeps its own copy of the pin, so agent_spki need not outlive this call.
    auto installed =
        install_verifier(context->get(), SSL_VERIFY_PEER,
                         [verifier = PinnedAgent(agent_spki)](const X509* end_entity, const SSL*) {
                             return verifier.verify_server_cert(end_entity);
                         });
    if (!installed) {
        return vesk::unexpected(installed.error());
    }
    return share(std::move(*context));
}

vesk::expected<TlsConfig, SessionError> server_config(const Identity& identity,
                                                      std::shared_ptr<AgentTrust> trust) {
    auto context = start_config(TLS_server_method(), identity);
    if (!context) {
        return vesk::unexpected(context.error());
    }
    // A resumed session skips the certificate and so the live trust check: a revoked phone
    // could come back on an old ticket. Every handshake is therefore a full one.
    SSL_CTX_set_session_cache_mode(context->get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context->get(), SSL_OP_NO_TICKET);
    // In TLS 1.3 SSL_OP_NO_TICKET alone still lets stateful tickets go out after the handshake; a
    // count of zero stops them.
    if (SSL_CTX_set_num_tickets(context->get(), 0) != 1) {
        return vesk::unexpected(SessionError::tls(take_openssl_error("cannot turn tickets off")));
    }
    // The verifier holds a share of the trust store and asks it at each handshake, so pairing or
    // removing a phone takes effect without a new configuration.
    auto installed = install_verifier(
        context->get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
        [verifier = PairedOrPairingClients(std::move(trust))](const X509* end_entity,
                                                              const SSL* connection) {
            return verifier.verify_client_cert(end_entity, peer_address(connection));
        });
    if (!installed) {
        return vesk::unexpected(installed.error());
    }
    return share(std::move(*context));
}

std::optional<std::string> peer_spki(const ssl_st* connection) {
    if (connection == nullptr) {
        return std::nullopt;
    }
    const X509* certificate = SSL_get0_peer_certificate(connection);
    if (certificate == nullptr) {
        return std::nullopt;
    }
    auto pin = pin_of_parsed(certificate);
    if (!pin) {
        return std::nullopt;
    }
    return std::move(*pin);
}

std::string handshake_failure_text(const ssl_st* connection,
                                   const boost::system::error_code& error) {
    // After a refusal, error only says that verification failed, while the attached text says why.
    // A failure on other grounds has no text attached and keeps error's own message.
    if (const auto* refusal = attached_text(connection, refusal_index())) {
        return *refusal;
    }
    return error.message();
}

void remember_peer_address(ssl_st* connection, std::string address) noexcept {
    attach_text(connection, address_index(), std::move(address));
}

std::string peer_address(const ssl_st* connection) {
    const auto* address = attached_text(connection, address_index());
    // Empty without an attached address, and also when server_stream could not read the endpoint;
    // the two look alike to the verifier.
    return address != nullptr ? *address : std::string();
}

}  // namespace vesk::session
