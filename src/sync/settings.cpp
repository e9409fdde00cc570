/*
 * Turns the values set at build time into the forms the launcher uses: lists of keys and manifest
 * addresses, the certificates, and texts that identify the keys.
 */
#include "sync/settings.h"

#include <sstream>

#include "platform/branch.h"
#include "signature/public_key.h"
#include "sync/build_settings.h"

const char* const LAUNCHER_VERSION = BUILD_VERSION;
const char* const MANIFEST_URL = BUILD_MANIFEST_URL;
const char* const DOWNLOAD_URL = BUILD_DOWNLOAD_URL;

namespace {

// The words of a setting that holds several, separated by blanks.
std::vector<std::string> words_of(const char* setting) {
    std::vector<std::string> words;
    std::istringstream text(setting);
    // Extraction skips any run of blanks or line breaks, so no empty words arise and a setting of
    // blanks alone gives an empty list.
    for (std::string word; text >> word;)
        words.push_back(word);
    return words;
}

} // namespace

std::vector<std::string> pinned_public_keys() {
    return words_of(BUILD_MANIFEST_PUBLIC_KEYS);
}

std::vector<std::string> built_manifest_urls() {
    return words_of(MANIFEST_URL);
}

std::string built_ca_certificates() {
    // The length leaves out the closing zero. sizeof gives it only while the setting is an array
    // or a literal, not a pointer.
    return {BUILD_CA_CERTIFICATES, sizeof BUILD_CA_CERTIFICATES - 1};
}

std::string user_agent(const std::vector<std::string>& keys) {
    std::string ids;
    for (const std::string& key : keys) {
        try {
            // read_public_key throws before anything is appended, so a bad key leaves `ids` as it
            // was.
            ids += (ids.empty() ? "" : " ") + key_id_text(read_public_key(key).key_id);
        } catch (const std::exception&) {
            // A key that is no key signs nothing; the run says so when it checks a signature.
        }
    }
    return std::string("QeL-Launcher/") + LAUNCHER_VERSION + " (" +
           (HOST_BRANCH == Branch::windows ? "Windows" : "Linux") + "; " +
           (ids.empty() ? std::string("no keys") : "keys " + ids) + ")";
}

// Unlike user_agent, this lets the failure of an unreadable key out to the caller.
std::string public_keys_text(const std::vector<std::string>& keys) {
    if (keys.empty())
        return "Podpis aktualizací: nevyžaduje se, spouštěč přijme každý manifest ze serveru";
    std::string text;
    for (const std::string& key : keys)
        text += (text.empty() ? "" : "\n") + std::string("Klíč podpisu aktualizací ") +
                key_id_text(read_public_key(key).key_id) + ":\n" + key;
    return text;
}
