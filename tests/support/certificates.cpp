/*
 * Makes a self-signed CA and a server certificate signed with the CA's key, then writes both and
 * the server's key as PEM files. The CA comes first because the server certificate takes its
 * issuer name and key identifier from it, and each signature comes last because it covers all
 * fields set before. The CA's own key is not written, so nothing more can be signed with it after
 * the call.
 */
#include "support/certificates.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key");
    return key;
}

// `value` is in OpenSSL's configuration syntax. The context lets "hash" find the subject's public
// key and "keyid" the issuer's key identifier; for the CA, issuer and certificate are the same
// object.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, value);
    // X509_add_ext stores a copy, so the extension is still ours to free; -1 appends it.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

constexpr long DAY = 24 * 3600;

Certificate new_certificate(long serial, const char* common_name, EVP_PKEY* key,
                            CertificateValidity validity = CertificateValidity::valid) {
    Certificate certificate(X509_new(), X509_free);
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    const bool expired = validity == CertificateValidity::expired;
    // The start lies in the past in both cases, so only the end decides: 30 days ahead, or one day
    // ago.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), expired ? -30 * DAY : -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), expired ? -DAY : 30 * DAY);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return certificate;
}

void write_pem(const std::filesystem::path& path, auto write) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "open");
    const bool ok = write(file) == 1;
    // fclose stands first so that the file is closed even after a failed write. It also flushes
    // the buffer, so an error that shows up only then is caught too.
    check(std::fclose(file) == 0 && ok, "write");
}

} // namespace

TestCertificates make_test_certificates(const std::filesystem::path& folder, CertificateValidity validity) {
    Key ca_key = new_key();
    Certificate ca = new_certificate(1, "QeL test CA", ca_key.get());
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Needed before the server certificate is built, whose authority key identifier is copied from
    // this one.
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // X509_sign returns the size of the signature, and 0 on failure.
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

    Key server_key = new_key();
    // Only the server certificate can be expired; the CA stays valid.
    Certificate server = new_certificate(2, "127.0.0.1", server_key.get(), validity);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // A client that connects by address looks for an IP entry, so a DNS entry alone would not do
    // for 127.0.0.1.
    add_extension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");

    TestCertificates files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    write_pem(files.ca_file, [&](std::FILE* f) { return PEM_write_X509(f, ca.get()); });
    write_pem(files.certificate_file, [&](std::FILE* f) { return PEM_write_X509(f, server.get()); });
    write_pem(files.key_file, [&](std::FILE* f) {
        // Without a cipher the key is written unencrypted, so a server can load it without a
        // password.
        return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return files;
}
