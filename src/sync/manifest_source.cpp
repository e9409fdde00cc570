#include "sync/manifest_source.h"

#include <exception>
#include <random>
#include <stdexcept>
#include <string>

#include "manifest/manifest_reader.h"
#include "sync/manifest_signature.h"
#include "sync/release_check.h"

namespace {

std::string fetch_manifest(HttpClient& http, const std::string& url, const std::string& cache_query) {
    try {
        return http.get({cache_query.empty() ? url : past_caches_url(url, cache_query), MAX_MANIFEST_SIZE,
                         std::nullopt, !cache_query.empty()});
    } catch (const BodyTooLong&) {
        throw std::runtime_error("Manifest je větší než " +
                                 std::to_string(MAX_MANIFEST_SIZE / (std::size_t{1024} * 1024)) +
                                 " MiB, takový spouštěč nepřijme");
    }
}

TakenManifest take_from(HttpClient& http, const std::string& url, const SyncSettings& settings,
                        const GameFolder* folder, const std::string& cache_query) {
    std::string body = fetch_manifest(http, url, cache_query);
    if (settings.public_keys.empty()) {
        Manifest manifest = parse_manifest(body);
        return {std::move(manifest), url, std::nullopt, std::move(body)};
    }
    check_manifest_signature(http, url, body, settings.public_keys, cache_query);
    Manifest manifest = parse_manifest(body);
    const std::optional<std::uint64_t> sequence = check_release(manifest, folder, settings.calendar_clock());
    return {std::move(manifest), url, sequence, std::move(body)};
}

// A query no cache holds: the time and a random number.
std::string fresh_query(const SyncSettings& settings) {
    std::random_device random;
    return "qel=" + std::to_string(settings.calendar_clock()) + "-" + std::to_string(random());
}

} // namespace

TakenManifest take_manifest(HttpClient& http, const SyncSettings& settings, const GameFolder* folder) {
    if (settings.manifest_urls.empty())
        throw std::runtime_error("Spouštěč nezná adresu manifestu");
    // A refusal at one address may be that address's alone (a captive portal that answers every request
    // with its own page, an edge that keeps an old release), so the next address is asked too, and checked
    // in full. When none gives a manifest, the first refusal is what the player is told; without one, the
    // last failure.
    std::exception_ptr refusal;
    std::exception_ptr failure;
    for (const std::string& url : settings.manifest_urls) {
        try {
            try {
                return take_from(http, url, settings, folder, "");
            } catch (const RefusedUpdate&) {
                return take_from(http, url, settings, folder, fresh_query(settings));
            }
        } catch (const RefusedUpdate&) {
            if (!refusal)
                refusal = std::current_exception();
        } catch (const Stopped&) {
            throw;
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
    }
    std::rethrow_exception(refusal ? refusal : failure);
}
