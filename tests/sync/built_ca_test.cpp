// The CA certificates a build trusts: the text of QEL_CA_FILE as the programs carry it, every byte kept,
// whatever the file holds besides its certificates (a bundle's comments, quotes, backslashes, line ends).

#include <string>

#include <gtest/gtest.h>

#include "awkward_ca_bundle.h"
#include "sync/settings.h"

namespace {

TEST(BuiltCaCertificates, KeepEveryByteOfTheFile) {
    // tests/sync/awkward_ca_bundle.pem, made into a literal by the rule that makes QEL_CA_FILE's.
    const std::string expected =
        std::string("Orvandel \"soukromá\" CA \\ )\" ?\?/ \\x41 %s @QEL_CA_FILE@ ${x}\r\n"
                    "-----BEGIN CERTIFICATE-----\r\n"
                    "MIIBdzCCAR2gAwIBAgIBATAKBggqhkjOPQQDAjAWMRQwEgYDVQQDDAtRZUwgdGVzdCBD\r\n"
                    "-----END CERTIFICATE-----\n") +
        std::string("\x00\x01\x7f\x80\xff", 5) + "\tthe last line without its end";
    EXPECT_EQ(std::string(AWKWARD_CA_BUNDLE, sizeof AWKWARD_CA_BUNDLE - 1), expected);
}

TEST(BuiltCaCertificates, AreWhatARunTrustsUnlessAFileIsNamed) {
    const SyncSettings settings;
    EXPECT_EQ(settings.ca_certificates, built_ca_certificates());
    EXPECT_EQ(settings.ca_file, "");
}

} // namespace
