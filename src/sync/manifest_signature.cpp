#include "sync/manifest_signature.h"

#include "signature/minisig.h"
#include "signature/public_key.h"
#include "signature/signature_error.h"
#include "signature/verify.h"

namespace {

constexpr long NOT_FOUND = 404;

std::string fetch_signature(HttpClient& http, const std::string& url) {
    try {
        return http.get(url, MAX_MINISIG_SIZE);
    } catch (const HttpStatusError& error) {
        if (error.status() == NOT_FOUND)
            throw std::runtime_error(untrusted_update_text("manifest není podepsaný, na serveru chybí " +
                                                           url + ": " + error.what()));
        throw std::runtime_error("Podpis manifestu nelze stáhnout: " + std::string(error.what()));
    } catch (const BodyTooLong&) {
        throw std::runtime_error(untrusted_update_text("soubor podpisu " + url + " je delší než " +
                                                       std::to_string(MAX_MINISIG_SIZE) + " bajtů"));
    } catch (const std::exception& error) {
        throw std::runtime_error("Podpis manifestu nelze stáhnout: " + std::string(error.what()));
    }
}

} // namespace

std::string refused_update_text(const std::string& what, const std::string& detail) {
    return what +
           ", spouštěč ji proto odmítl. Ve složce hry se nic nezměnilo. Zkus to prosím později "
           "znovu; pokud potíž přetrvá, napiš provozovateli hry. (" +
           detail + ")";
}

std::string untrusted_update_text(const std::string& detail) {
    return refused_update_text("Aktualizace nepochází od provozovatele hry", detail);
}

std::string signature_url(const std::string& manifest_url) {
    return manifest_url + ".minisig";
}

void check_manifest_signature(HttpClient& http, const std::string& manifest_url, std::string_view body,
                              const std::vector<std::string>& keys) {
    const std::string url = signature_url(manifest_url);
    const std::string text = fetch_signature(http, url);
    try {
        std::vector<PublicKey> trusted;
        trusted.reserve(keys.size());
        for (const std::string& key : keys)
            trusted.push_back(read_public_key(key));
        verify_signature(body, read_minisig(text), trusted);
    } catch (const SignatureError& error) {
        throw std::runtime_error(untrusted_update_text(error.what()));
    }
}
