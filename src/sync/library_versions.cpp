#include "sync/library_versions.h"

#include <curl/curl.h>

#include "signature/verify.h"

#ifndef _WIN32
#include <openssl/crypto.h>
#endif

std::vector<std::string> library_versions() {
    // The versions of the libraries loaded, not of the headers built against: a system update of
    // libcurl or OpenSSL changes what the player runs without a new launcher.
    std::vector<std::string> versions{std::string("libcurl ") + curl_version_info(CURLVERSION_NOW)->version};
#ifdef _WIN32
    // The Windows build has no OpenSSL: libcurl speaks TLS through Schannel and SHA-1 comes from CNG,
    // both parts of the system.
    versions.emplace_back("Schannel a CNG (součásti Windows)");
#else
    versions.push_back(std::string("OpenSSL ") + OpenSSL_version(OPENSSL_VERSION_STRING));
#endif
    versions.push_back(signature_library_version());
    return versions;
}
