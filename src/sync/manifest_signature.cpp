#include "sync/manifest_signature.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "signature/minisig.h"
#include "signature/public_key.h"
#include "signature/signature_error.h"
#include "signature/verify.h"
#include "sync/settings.h"

namespace {

constexpr long NOT_FOUND = 404;

HttpRequest signature_request(const std::string& url, const std::string& cache_query) {
    return {cache_query.empty() ? url : past_caches_url(url, cache_query), MAX_MINISIG_SIZE, std::nullopt,
            !cache_query.empty()};
}

// The text of the signature at `url`; no value when the server has none there (404).
std::optional<std::string> fetch_signature(HttpClient& http, const std::string& url,
                                           const std::string& cache_query) {
    try {
        return http.get(signature_request(url, cache_query));
    } catch (const HttpStatusError& error) {
        if (error.status() == NOT_FOUND)
            return std::nullopt;
        throw std::runtime_error("Podpis manifestu nelze stáhnout: " + std::string(error.what()));
    } catch (const BodyTooLong&) {
        throw RefusedUpdate(untrusted_update_text("soubor podpisu " + without_user_info(url) +
                                                  " je delší než " + std::to_string(MAX_MINISIG_SIZE) +
                                                  " bajtů"));
    } catch (const Stopped&) {
        throw;
    } catch (const std::exception& error) {
        throw std::runtime_error("Podpis manifestu nelze stáhnout: " + std::string(error.what()));
    }
}

Minisig read_signature(const std::string& text) {
    try {
        return read_minisig(text);
    } catch (const SignatureError& error) {
        throw RefusedUpdate(untrusted_update_text(error.what()));
    }
}

// Compares key ids alone. A match says which key the signature claims, not that it holds; that is
// left to verify_signature.
bool made_by_one_of(const Minisig& signature, const std::vector<PublicKey>& keys) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const PublicKey& key) { return key.key_id == signature.key_id; });
}

// Checks `signature`; `refusal_text` words its failure for the player.
void verify(std::string_view body, const Minisig& signature, const std::vector<PublicKey>& trusted,
            std::string (*refusal_text)(const std::string&) = untrusted_update_text) {
    try {
        verify_signature(body, signature, trusted);
    } catch (const SignatureError& error) {
        throw RefusedUpdate(refusal_text(error.what()));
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

std::string too_old_launcher_text(const std::string& detail) {
    return "Tento spouštěč je zastaralý: nezná klíč, kterým provozovatel hry nyní podepisuje aktualizace, a "
           "proto aktualizaci odmítl. Ve složce hry se nic nezměnilo. Aktuální spouštěč najdeš na " +
           std::string(DOWNLOAD_URL) + ". (" + detail + ")";
}

std::string signature_url(const std::string& manifest_url, const std::string& key_id) {
    return manifest_url + (key_id.empty() ? "" : "." + key_id) + ".minisig";
}

void check_manifest_signature(HttpClient& http, const std::string& manifest_url, std::string_view body,
                              const std::vector<std::string>& keys, const std::string& cache_query) {
    std::vector<PublicKey> trusted;
    try {
        for (const std::string& key : keys)
            trusted.push_back(read_public_key(key));
    } catch (const SignatureError& error) {
        throw RefusedUpdate(untrusted_update_text(error.what()));
    }
    const std::string url = signature_url(manifest_url);
    const std::optional<std::string> beside = fetch_signature(http, url, cache_query);
    if (!beside)
        throw RefusedUpdate(untrusted_update_text("manifest není podepsaný, na serveru chybí " +
                                                  without_user_info(url) + " (HTTP 404)"));
    const Minisig signature = read_signature(*beside);
    // Made by another key: the operator may be moving to a key this launcher knows, or away from one it
    // knows, and then publishes the signature of every key under the key's id. A file of one pinned key that
    // a missed copy left stale, or that is damaged, must not hide a good one of the next.
    if (!made_by_one_of(signature, trusted)) {
        std::exception_ptr first_failure;
        for (const PublicKey& key : trusted) {
            try {
                if (const std::optional<std::string> own = fetch_signature(
                        http, signature_url(manifest_url, key_id_text(key.key_id)), cache_query)) {
                    verify(body, read_signature(*own), trusted);
                    return;
                }
            } catch (const Stopped&) {
                throw;
            } catch (const std::exception&) {
                if (!first_failure)
                    first_failure = std::current_exception();
            }
        }
        if (first_failure)
            std::rethrow_exception(first_failure);
        // No pinned key has signed this manifest: the operator signs with a key that came after this
        // launcher. (A forger's key looks the same from here, and a current launcher refuses that one too.)
        verify(body, signature, trusted, too_old_launcher_text);
    }
    verify(body, signature, trusted);
}
