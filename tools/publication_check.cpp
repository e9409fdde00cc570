/*
 * Takes the manifest the way a run does, then tries each distinct listed path at each of the
 * manifest's addresses with small requests and gathers the findings in one report. Each pair of
 * file and address becomes a Probe, which carries its requests from one pass of Check::files to
 * the next: the answer for the first byte decides whether a chunk and the last byte are asked for.
 * Whole files are read only afterwards, and only on request. A refusal by plan_run ends the check,
 * while a failed probe is recorded and the others go on.
 */
#include "publication_check.h"

#include <algorithm>
#include <memory>
#include <set>

#include "manifest/entry_mapping.h"
#include "manifest/manifest.h"
#include "manifest/sha1.h"
#include "manifest/utc_time.h"
#include "platform/ascii.h"
#include "signature/minisig.h"
#include "signature/public_key.h"
#include "sync/manifest_signature.h"
#include "sync/manifest_source.h"
#include "sync/range_answer.h"
#include "sync/run_plan.h"

namespace {

// Files checked at once: their requests are in flight together.
constexpr std::size_t FILES_AT_ONCE = 16;

// A file at one address, and what its checks asked.
struct Probe {
    std::string url;
    ManifestEntry entry;
    std::shared_ptr<HttpClient::Fetch> first_byte; // or the whole of an empty file
    // Null unless the first byte was answered well and the listed size is at least 2.
    std::shared_ptr<HttpClient::Fetch> rest;       // the last byte, as a resumed download asks for it
    std::shared_ptr<HttpClient::Fetch> chunk;      // one listed chunk, as a patch asks for it
    // This and chunk_first are set by ask_chunk and mean something only when `chunk` is set.
    std::size_t chunk_index = 0;
    std::uint64_t chunk_first = 0; // where that chunk starts in the file
};

// No value for a size that is unlisted or negative; cast to unsigned, -1 would become an enormous
// length. An empty optional compares unequal to 0, so the callers treat a file of unknown size as
// one that has bytes.
std::optional<std::uint64_t> known_size(const ManifestEntry& entry) {
    return entry.size_listed && entry.size >= 0 ? std::optional(static_cast<std::uint64_t>(entry.size))
                                                : std::nullopt;
}

// What the answer to `fetch` shows wrong, or no value. `first`..`last`: the part asked for.
std::optional<std::string> wrong_part(const HttpClient::Fetch& fetch, std::uint64_t first, std::uint64_t last,
                                      std::optional<std::uint64_t> size) {
    // A whole file where a part was asked for is cut off at the part's length: the status tells it.
    if (fetch.answer().status == 200 && size != 0u)
        return std::string("na žádost o část souboru (Range) posílá celý soubor: spouštěč nenaváže přerušené "
                           "stahování ani nestáhne jen změněné úseky");
    // body() is called only for the exception it may throw, whose text becomes the finding. Should
    // it return, the range check below still runs.
    if (!fetch.succeeded()) {
        try {
            fetch.body();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    }
    try {
        check_range_answer(fetch.answer(), first, last, size);
    } catch (const std::exception& error) {
        // The total after the slash tells a wrong size from other range errors: with 1000 listed,
        // "bytes 0-0/900" is reported as a server file of 900 B. Otherwise the text of the
        // exception is used.
        const std::string sent = fetch.answer().content_range;
        const std::size_t slash = sent.rfind('/');
        if (size && slash != std::string::npos && sent.substr(slash + 1) != std::to_string(*size))
            return "má jinou velikost, než manifest uvádí (" + std::to_string(*size) + " B, server má " +
                   sent.substr(slash + 1) + " B)";
        return std::string(error.what());
    }
    return std::nullopt;
}

// Runs the probes and the whole-file digests and appends what is wrong to the report. It keeps
// references only, so the client and the report must outlive it.
class Check {
public:
    Check(HttpClient& client, PublicationReport& into) : http(client), report(into) {}

    // Takes the probes by value: the requests are stored in this copy, and the caller's list stays
    // as it was for digest().
    void files(std::vector<Probe> probes) {
        // Each batch is finished before the next starts. With 40 probes the batches are 0 to 15,
        // 16 to 31 and 32 to 39, the last one cut by min().
        for (std::size_t at = 0; at < probes.size(); at += FILES_AT_ONCE) {
            const auto first = probes.begin() + static_cast<std::ptrdiff_t>(at);
            const auto last =
                probes.begin() + static_cast<std::ptrdiff_t>(std::min(at + FILES_AT_ONCE, probes.size()));
            // The whole batch is asked before any answer is waited for; joining this loop with the
            // next would send the requests one by one.
            for (auto probe = first; probe != last; ++probe)
                ask_first_byte(*probe);
            // Reading the first answers also sends the follow-up requests, which the third loop
            // collects.
            for (auto probe = first; probe != last; ++probe)
                look_at_first_byte(*probe);
            for (auto probe = first; probe != last; ++probe) {
                if (probe->rest)
                    look_at_rest(*probe);
                if (probe->chunk)
                    look_at_chunk(*probe);
            }
        }
    }

    void digest(const Probe& probe) {
        if (!probe.entry.sha1)
            return;
        // The file is hashed piece by piece as it arrives, so it need not fit in memory.
        Sha1 digest;
        try {
            http.get(
                {probe.url}, CHUNK_SIZE, [](const HttpAnswer&) {},
                [&](std::span<const char> piece) { digest.update(piece); });
        } catch (const std::exception& error) {
            // A broken download is reported as such; the digest of the part received would only
            // add a misleading second problem.
            problem(probe.url, error.what());
            return;
        }
        const std::string actual = digest.hex_digest();
        // The manifest may write its hex digits in either case.
        if (!equal_ignoring_ascii_case(actual, *probe.entry.sha1))
            problem(probe.url, "má jiný obsah, než manifest uvádí (SHA-1 " + actual + ", manifest " +
                                   *probe.entry.sha1 + ")");
    }

private:
    void ask_first_byte(Probe& probe) {
        // An empty file has no byte 0 that a range could name, so it is asked for without one.
        if (known_size(probe.entry) == 0u)
            probe.first_byte = http.fetch({probe.url, 0});
        else
            probe.first_byte = http.fetch({probe.url, 1, ByteRange{0, 0, {}}});
    }

    void look_at_first_byte(Probe& probe) {
        http.wait_for(*probe.first_byte);
        const std::optional<std::uint64_t> size = known_size(probe.entry);
        // For an empty file the success of the plain request is the whole check; wrong_part only
        // supplies the text of the problem.
        if (size == 0u) {
            if (!probe.first_byte->succeeded())
                problem(probe.url, wrong_part(*probe.first_byte, 0, 0, size).value_or(""));
            return;
        }
        // After a wrong first answer nothing more is asked at this address: `rest` and `chunk`
        // stay null and files() skips them.
        if (std::optional<std::string> wrong = wrong_part(*probe.first_byte, 0, 0, size)) {
            problem(probe.url, *wrong);
            return;
        }
        if (probe.entry.chunks && !probe.entry.chunks->chunks.empty())
            ask_chunk(probe);
        // In a file of one byte the first byte is also the last, and without a listed size the
        // last position is unknown.
        if (!size || *size < 2)
            return;
        // The validator of the first answer guards the second request, as when a download is
        // resumed. For 1000 bytes the range starts at 999 and has no end; a server that sends the
        // whole file instead is caught by its status 200.
        const std::string validator = validator_of(probe.first_byte->answer());
        probe.rest = http.fetch({probe.url, 1, ByteRange{*size - 1, std::nullopt, validator}});
    }

    // The chunk in the middle of the list: the first and the last byte are asked for already.
    void ask_chunk(Probe& probe) {
        const std::vector<ListedChunk>& chunks = probe.entry.chunks->chunks;
        // The chunks lie end to end from the start of the file, so the lengths before the chosen
        // one add up to its offset. Lengths 100, 80 and 120 give index 1, offset 100 and the range
        // 100 to 179. The sum starts from the field's initial 0, so this may run only once for a
        // probe.
        probe.chunk_index = chunks.size() / 2;
        for (std::size_t i = 0; i < probe.chunk_index; ++i)
            probe.chunk_first += chunks[i].length;
        const std::uint32_t length = chunks[probe.chunk_index].length;
        probe.chunk =
            http.fetch({probe.url, length, ByteRange{probe.chunk_first, probe.chunk_first + length - 1, {}}});
    }

    void look_at_chunk(Probe& probe) {
        http.wait_for(*probe.chunk);
        const ListedChunk& chunk = probe.entry.chunks->chunks[probe.chunk_index];
        const std::uint64_t last = probe.chunk_first + chunk.length - 1;
        const std::string which = "úsek č. " + std::to_string(probe.chunk_index + 1) + " (bajty " +
                                  std::to_string(probe.chunk_first) + " až " + std::to_string(last) + ")";
        // The range must be right before the bytes are compared, or a wrong part would be reported
        // as a wrong digest.
        if (std::optional<std::string> wrong =
                wrong_part(*probe.chunk, probe.chunk_first, last, known_size(probe.entry))) {
            problem(probe.url, "na žádost o " + which + ": " + *wrong);
            return;
        }
        const std::string actual = sha1_of_bytes(probe.chunk->body());
        if (probe.chunk->body().size() != chunk.length || actual != chunk.digest())
            problem(probe.url, which + " nesouhlasí se seznamem kousků v manifestu (SHA-1 " + actual +
                                   ", manifest " + std::string(chunk.digest()) +
                                   "): spouštěč by záplatu nesložil a stáhl by soubor celý");
    }

    void look_at_rest(Probe& probe) {
        http.wait_for(*probe.rest);
        // `rest` is asked for only when the size is known and at least 2, so the optional holds a
        // value and size - 1 cannot wrap.
        const std::uint64_t size = *known_size(probe.entry);
        if (std::optional<std::string> wrong = wrong_part(*probe.rest, size - 1, size - 1, size))
            problem(probe.url, "na žádost o zbytek souboru s If-Range: " + *wrong);
    }

    void problem(const std::string& url, std::string what) {
        report.problems.push_back({url, std::move(what)});
    }

    HttpClient& http;
    PublicationReport& report;
};

// The address of the signature that a launcher pinning only `key` takes for the manifest at `manifest_url`:
// the one beside the manifest when that key made it, else the one its id names.
std::string signature_taken_by(HttpClient& http, const std::string& manifest_url, const std::string& key) {
    std::string beside = signature_url(manifest_url);
    try {
        const KeyId id = read_public_key(key).key_id;
        // Only the key id is compared, to choose which address to name in the problem; the
        // signature itself is not verified here.
        if (read_minisig(http.get({beside, MAX_MINISIG_SIZE})).key_id == id)
            return beside;
        return signature_url(manifest_url, key_id_text(id));
    } catch (const std::exception&) {
        return beside; // what the launcher met there is in its refusal
    }
}

// While the operator moves from one key to another, launchers pin the old key, the new one or both: the
// manifest at `manifest_url` as a launcher that pins each of the settings' keys alone takes it.
void check_each_key(HttpClient& http, const SyncSettings& settings, const std::string& manifest_url,
                    PublicationReport& report) {
    for (const std::string& key : settings.public_keys) {
        // The copy keeps the other settings but has one key and one address, so neither another
        // key nor another manifest address can hide a refusal. If the manifest is signed only by
        // key A, the pass for key B is refused and the problem names the signature address made
        // from B's id.
        SyncSettings alone = settings;
        alone.public_keys = {key};
        alone.manifest_urls = {manifest_url};
        try {
            take_manifest(http, alone, nullptr);
        } catch (const RefusedUpdate& refusal) {
            report.problems.push_back({signature_taken_by(http, manifest_url, key), refusal.what()});
        }
    }
}

std::optional<std::int64_t> expiry_of(const Manifest& manifest) {
    // An absent expiry, one that is not text and one that cannot be read all come out as no value.
    if (!manifest.expires.is_string())
        return std::nullopt;
    return read_rfc3339(manifest.expires.get<std::string>());
}

} // namespace

PublicationReport check_publication(HttpClient& http, const SyncSettings& settings, bool every_byte,
                                    const std::optional<std::string>& launcher_platform) {
    PublicationReport report;
    // The manifest as a run takes it, refused as a run refuses it.
    const RunPlan plan = plan_run(http, settings, nullptr);
    // Both names refer into `plan`, which has to live as long as they are used.
    const TakenManifest& taken = plan.taken;
    const Manifest& manifest = taken.manifest;
    report.manifest_url = taken.url;
    report.sequence = manifest.sequence.is_number_unsigned()
                          ? std::optional(manifest.sequence.get<std::uint64_t>())
                          : std::nullopt;
    report.expires = expiry_of(manifest);
    if (launcher_platform) {
        try {
            // The release is stored before it is checked, so the report still names it when the
            // check refuses it.
            report.launcher = read_launcher_release(manifest);
            check_launcher_release(manifest, *report.launcher, *launcher_platform, 0);
        } catch (const RefusedRelease& refusal) {
            report.problems.push_back({taken.url, std::string(refusal.what()) + ": spouštěče ho nevezmou"});
        }
    }
    // Counted in seconds: 604799 left gives a warning, exactly 604800 does not.
    if (report.expires && *report.expires - settings.calendar_clock() < EXPIRY_WARNING_DAYS * 24 * 3600)
        report.warnings.push_back("Manifest vyprší " + czech_utc_time(*report.expires) +
                                  ", za méně než týden: do té doby musí vyjít nový.");
    if (settings.public_keys.empty())
        report.warnings.push_back("Podpis se nekontroloval: kontrola nezná žádný klíč (--public-key).");
    // With a single key, plan_run above has already judged the manifest as that launcher would.
    if (settings.public_keys.size() > 1)
        check_each_key(http, settings, taken.url, report);

    const std::vector<std::string> addresses = manifest.addresses();
    report.addresses = addresses.size();
    std::vector<Probe> probes;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < manifest.size(); ++i) {
        const ManifestEntry entry = manifest.entry(i);
        // A path listed again is skipped: the first entry is the one checked and counted.
        if (!seen.insert(entry.path).second)
            continue;
        ++report.files;
        // A negative size adds nothing to the total.
        report.bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(entry.size, 0));
        // One probe for each address: 100 files at three addresses make 300.
        for (const std::string& address : addresses) {
            Probe probe;
            probe.url = remote_url(address, entry.path);
            probe.entry = entry;
            probes.push_back(std::move(probe));
        }
    }
    Check check(http, report);
    check.files(probes);
    // Files that already have a problem are read too, so one address can appear in the report more
    // than once.
    if (every_byte)
        for (const Probe& probe : probes)
            check.digest(probe);
    return report;
}
