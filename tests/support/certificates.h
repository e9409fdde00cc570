#pragma once

#include <filesystem>

// Whether the server's certificate is still valid or has expired (yesterday).
enum class CertificateValidity { valid, expired };

// A CA and a server certificate for 127.0.0.1 and localhost signed by it, made afresh as PEM files in
// `folder`. Only clients given `ca_file` trust the server.
struct TestCertificates {
    std::filesystem::path ca_file;
    std::filesystem::path certificate_file;
    std::filesystem::path key_file;
};

TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                        CertificateValidity validity = CertificateValidity::valid);
