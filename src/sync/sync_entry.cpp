#include "sync/sync_entry.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "manifest/entry_mapping.h"
#include "platform/ascii.h"
#include "platform/file_error.h"
#include "sync/chunked_download.h"
#include "sync/current_check.h"
#include "sync/entry_file.h"
#include "sync/whole_download.h"
#include "sync/wrong_data.h"

namespace fs = std::filesystem;

namespace {

EntryFile entry_file(Run& run, std::size_t index) {
    ManifestEntry entry = run.manifest.entry(index);
    std::string url = remote_url(run.addresses().for_attempt(1), entry.path);
    fs::path place = relative_place(entry.path);
    fs::path part = fs::path(place).concat(PART_SUFFIX);
    return {std::move(entry), std::move(url), false, std::move(place), std::move(part)};
}

// A 404 names its address already; with mirrors, every other failure of an attempt names the one it met.
std::string failure_text(const std::exception& error, const std::string& url, bool several_addresses) {
    const auto* status = dynamic_cast<const HttpStatusError*>(&error);
    if (!several_addresses || (status && status->status() == 404))
        return error.what();
    return std::string(error.what()) + " (" + without_user_info(url) + ")";
}

class EntrySync {
public:
    EntrySync(Run& sync_run, std::size_t entry_index)
        : run(sync_run), index(entry_index), file(entry_file(run, index)),
          by_chunks(file.entry.chunks.has_value()) {}

    void sync() {
        // A file listed again is checked once the earlier entry's file is in place.
        if (run.renames.waits_for(file.place))
            run.finish_renames();
        run.folder.create_folders(file.place.parent_path());
        const std::optional<bool> checked_ahead = run.ahead.current(index);
        if (checked_ahead ? *checked_ahead : is_current(run.folder, file.place, file.entry, [this] {
                run.stop_if_requested();
            })) {
            run.finish_entry(file.entry.size, "Přeskakuji " + file.entry.path + " (už aktuální)");
            return;
        }
        // No download can ever be renamed onto a folder: say so before fetching anything.
        if (run.folder.status(file.place).kind == PlaceStatus::Kind::folder)
            throw errno_error(EISDIR, run.folder.shown(file.place));
        if (file.entry.size > 0)
            check_room();
        // The files verified before a big one go into place while it arrives, not after it.
        if (file.entry.size >= static_cast<std::int64_t>(BATCH_BYTES))
            run.hand_over_renames();
        // A fetch started ahead is no attempt of its own: it only spares the first attempt its wait.
        LookAhead::Fetched fetched = run.ahead.take_fetch(index);
        for (int attempt = 1;; ++attempt) {
            try {
                attempt_download(attempt, std::exchange(fetched, {}));
                break;
            } catch (const Stopped&) {
                // What the temporary holds is the next run's to go on from, where it can check it: chunks
                // against their list, the start of a file against the file's digest.
                if (!by_chunks && !file.entry.sha1)
                    remove_temporary();
                run.kept_on_stop = std::min<std::int64_t>(static_cast<std::int64_t>(bytes_in_temporary()),
                                                          std::max<std::int64_t>(file.entry.size, 0));
                throw;
            } catch (const std::exception& error) {
                const std::string failure = failure_text(error, file.url, run.addresses().several());
                after_failure(error);
                // A full disk, a missing right, a folder in the way: no pause heals those.
                if (const auto* trouble = dynamic_cast<const FileError*>(&error);
                    trouble && is_lasting(trouble->problem))
                    throw std::runtime_error(error.what());
                if (attempt >= MAX_RETRIES_PER_FILE)
                    throw Run::failed_for_good(file.entry.path, failure, attempt);
                run.report_retry(file.entry.path, failure, attempt);
                run.settings.sleep(run.settings.retry_delay);
                run.stop_if_requested();
            }
        }
        // Verified: its rename waits for its batch. A batch before it that failed ends the run here, with
        // that file's own error.
        run.put_in_place(index, file.part, file.place, bytes_in_temporary());
        run.finish_entry(file.entry.size, "Hotovo " + file.entry.path);
    }

private:
    // What the next attempt keeps of this one's temporary. After a cut, all of it where it can be checked:
    // the chunks, or the start of a file with a digest. After wrong bytes, the checked chunks, asked for once
    // more past every cache; after wrong bytes past the caches, or a failure of the disk, nothing, and the
    // file is fetched whole from its first byte.
    void after_failure(const std::exception& error) {
        const bool wrong_bytes = dynamic_cast<const WrongData*>(&error) != nullptr;
        const bool wrong_data = wrong_bytes || dynamic_cast<const FileError*>(&error);
        const bool chunks_again = by_chunks && wrong_bytes && !file.past_caches;
        // Wrong bytes may be an old file a cache keeps: from now on the file is asked for past every cache,
        // and an address that sent them, or would not connect, is passed over when there are others.
        if (wrong_bytes)
            file.past_caches = true;
        if (wrong_bytes || dynamic_cast<const ConnectionFailed*>(&error))
            run.addresses().pass_over(address);
        if (chunks_again)
            return;
        if (wrong_data)
            by_chunks = false;
        if (wrong_data || (!by_chunks && (!partial || !file.entry.sha1))) {
            partial.reset();
            remove_temporary();
        }
    }

    // The room the entry's temporary needs; the files waiting for their renames give back the room of the
    // files they replace once they are in place.
    void check_room() {
        const auto size = static_cast<std::uint64_t>(file.entry.size);
        try {
            run.room.check_entry(index, size, bytes_in_temporary());
        } catch (const NoRoom&) {
            if (!run.renames.waiting())
                throw;
            run.finish_renames();
            run.room.check_entry(index, size, bytes_in_temporary());
        }
    }

    // Bytes the entry's temporary holds, when it is one of ours.
    std::uint64_t bytes_in_temporary() const {
        const PlaceStatus part = run.folder.own_file_status(file.part);
        return part.kind == PlaceStatus::Kind::file ? part.size : 0;
    }

    // The address of attempt `attempt`: the next of the run's addresses, or `fetched_from`, that of the fetch
    // ahead the attempt takes; made a new object for every cache once a cache may have sent wrong bytes.
    void choose_address(int attempt, const std::string* fetched_from) {
        address = fetched_from ? *fetched_from : run.addresses().for_attempt(attempt);
        file.url = remote_url(address, file.entry.path);
        if (file.past_caches)
            file.url = past_caches_url(
                file.url, file.entry.sha1 ? "sha1=" + encode_path(*file.entry.sha1)
                                          : "qel=" + std::to_string(run.settings.calendar_clock()));
    }

    void attempt_download(int attempt, LookAhead::Fetched fetched) {
        // A fetch ahead from an address passed over meanwhile is dropped without an attempt of its own; one
        // that is taken answers for the address its bytes came from.
        if (fetched.fetch && run.addresses().passed_over_now(fetched.address))
            fetched = {};
        choose_address(attempt, fetched.fetch ? &fetched.address : nullptr);
        if (!run.download_start_time)
            run.download_start_time = run.settings.clock();
        run.report_attempt(file.entry.path, attempt);
        check_digest(bring_bytes(fetched.fetch));
        partial.reset();
    }

    // The new file in the temporary, by whichever way suits it; returns its digest.
    std::string bring_bytes(const std::shared_ptr<HttpClient::Fetch>& fetched) {
        if (fetched) {
            // A fetch that failed leaves no trace: the attempt then sends its own request, as it would have
            // without the look-ahead.
            run.http.wait_for(*fetched);
            if (fetched->succeeded())
                return write_fetched(run, file, fetched->body());
        }
        run.ahead.own_request(index);
        if (by_chunks) {
            try {
                if (std::optional<std::string> digest = build_from_chunks(run, file))
                    return *digest;
            } catch (const NoRanges&) {
                by_chunks = false; // the server sends whole files only: this attempt fetches the whole
            }
        }
        return download_whole(run, file, partial);
    }

    void check_digest(const std::string& actual) const {
        if (file.entry.sha1 && !equal_ignoring_ascii_case(actual, *file.entry.sha1))
            throw WrongData("Hash nesouhlasí (očekávaný " + *file.entry.sha1 + ", skutečný " + actual + ")");
    }

    void remove_temporary() noexcept {
        try {
            run.folder.remove_file(file.part);
        } catch (const std::exception&) {
            // A temporary that cannot be removed is left; the next attempt replaces it.
        }
    }

    Run& run;
    const std::size_t index;
    EntryFile file;
    std::string address;                // of the current attempt
    bool by_chunks;                     // the entry lists chunks, and they are still worth using
    std::optional<PartialFile> partial; // of the whole file's download
};

} // namespace

void sync_entry(Run& run, std::size_t index) {
    EntrySync(run, index).sync();
}
