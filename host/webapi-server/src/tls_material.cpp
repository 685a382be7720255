/*
 * Reads a PEM certificate chain and a PEM private key with GnuTLS and turns failures into
 * exceptions with a readable reason. The certificate is read first and then the key, each alone,
 * so that an error can be laid to one file. Only then are both loaded together, which finds a key
 * that belongs to another certificate. Nothing is kept: the GnuTLS objects made on the way go with
 * the scope, on a return and on a throw alike.
 */
#include "tls_material.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <memory>
#include <stdexcept>
#include <type_traits>

namespace orvanel::host {
namespace {

struct KeyFree {
    void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, KeyFree>;

struct CredentialsFree {
    void operator()(gnutls_certificate_credentials_t credentials) const {
        gnutls_certificate_free_credentials(credentials);
    }
};
using Credentials = std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, CredentialsFree>;

// The chain of a certificate file, as GnuTLS gives it: an array it allocated
// of certificates it made.
class Chain {
public:
    ~Chain() {
        for (unsigned i = 0; i < count_; ++i) {
            gnutls_x509_crt_deinit(certificates_[i]);
        }
        gnutls_free(certificates_);
    }
    // GnuTLS reports failure as a negative number, so callers test for less than zero and not for
    // nonzero.
    int Import(const gnutls_datum_t& pem) {
        return gnutls_x509_crt_list_import2(&certificates_, &count_, &pem, GNUTLS_X509_FMT_PEM, 0);
    }

private:
    gnutls_x509_crt_t* certificates_ = nullptr;
    unsigned count_ = 0;
};

// Borrows the string's bytes without copying them, so the string must outlive the datum and stay
// unchanged. The const_cast is there because gnutls_datum_t has no const form.
gnutls_datum_t Datum(const std::string& text) {
    return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                          static_cast<unsigned>(text.size())};
}

bool Holds(const std::string& pem, const char* text) { return pem.find(text) != std::string::npos; }

constexpr const char* kSwapped = " (are the certificate and the key given the wrong way round?)";

}  // namespace

void CheckTlsPair(const TlsMaterial& tls, const std::string& certPath, const std::string& keyPath) {
    const gnutls_datum_t certificate = Datum(tls.certificate);
    const gnutls_datum_t key = Datum(tls.key);
    Chain chain;
    if (const int error = chain.Import(certificate); error < 0) {
        // Looked at only after the import has failed, so a file that holds a certificate and a key
        // together is not refused here. The text is the tail that "BEGIN PRIVATE KEY-----" and
        // "BEGIN RSA PRIVATE KEY-----" share.
        if (Holds(tls.certificate, "PRIVATE KEY-----")) {
            throw std::runtime_error(certPath + " holds a private key, not a certificate" + kSwapped);
        }
        throw std::runtime_error(certPath + " holds no certificate that can be read: " + gnutls_strerror(error));
    }
    gnutls_x509_privkey_t made = nullptr;
    if (const int error = gnutls_x509_privkey_init(&made); error < 0) {
        throw std::runtime_error(std::string("cannot check the key: ") + gnutls_strerror(error));
    }
    // Owned before the import, so that each throw below frees the key.
    const Key owned(made);
    if (const int error = gnutls_x509_privkey_import2(owned.get(), &key, GNUTLS_X509_FMT_PEM, nullptr, 0); error < 0) {
        // The text is searched as well as the error code, since it stands in both PEM forms of an
        // encrypted key: "BEGIN ENCRYPTED PRIVATE KEY" and "Proc-Type: 4,ENCRYPTED".
        if (error == GNUTLS_E_DECRYPTION_FAILED || Holds(tls.key, "ENCRYPTED")) {
            throw std::runtime_error(keyPath +
                                     " holds an encrypted key, which the server has no password for: give it "
                                     "unencrypted (openssl pkey -in " +
                                     keyPath + " -out NEW.key, then chmod 600 NEW.key)");
        }
        // A file with both markers has a key that is damaged, not swapped, and gets the general
        // message below.
        if (!Holds(tls.key, "PRIVATE KEY-----") && Holds(tls.key, "CERTIFICATE-----")) {
            throw std::runtime_error(keyPath + " holds a certificate, not a private key" + kSwapped);
        }
        throw std::runtime_error(keyPath + " holds no private key that can be read: " + gnutls_strerror(error));
    }
    gnutls_certificate_credentials_t allocated = nullptr;
    if (const int error = gnutls_certificate_allocate_credentials(&allocated); error < 0) {
        throw std::runtime_error(std::string("cannot check the key: ") + gnutls_strerror(error));
    }
    const Credentials credentials(allocated);
    // As the library loads the pair, so that what passes here loads there.
    const int error =
        gnutls_certificate_set_x509_key_mem2(credentials.get(), &certificate, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
    if (error == GNUTLS_E_CERTIFICATE_KEY_MISMATCH) {
        throw std::runtime_error("the key in " + keyPath + " is not the key of the certificate in " + certPath);
    }
    if (error < 0) {
        throw std::runtime_error("the certificate in " + certPath + " and the key in " + keyPath +
                                 " cannot be used together: " + gnutls_strerror(error));
    }
}

}  // namespace orvanel::host
