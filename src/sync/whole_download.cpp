#include "sync/whole_download.h"

#include <algorithm>
#include <span>
#include <vector>

#include "sync/range_answer.h"
#include "sync/wrong_data.h"

namespace {

// At most this much of a streamed body waits for its digest.
constexpr std::size_t DIGEST_BACKLOG = 4 * CHUNK_SIZE;

// A temporary that an earlier run left (stopped, closed or killed) taken up as the start of the file: its
// bytes and their digest, read with the stop looked at between reads. None when there is none, when it is
// empty or longer than the file, or when it is no file of ours; the download then starts from nothing.
std::optional<PartialFile> take_up_temporary(Run& run, const EntryFile& file) {
    if (!resumable_temporary(run.folder, file.part, file.entry))
        return std::nullopt;
    PartialFile partial;
    partial.digest = std::make_unique<PipelinedSha1>(DIGEST_BACKLOG);
    File in = run.folder.open_for_reading(file.part);
    std::vector<char> buffer(CHUNK_SIZE);
    for (;;) {
        run.stop_if_requested();
        const std::size_t count = in.read_some(buffer);
        if (count == 0)
            break;
        const std::span<const char> piece(buffer.data(), count);
        if (partial.bytes == 0)
            partial.executable = looks_executable(piece);
        partial.digest->update(piece);
        partial.bytes += count;
    }
    return partial;
}

std::string too_long_text(const ManifestEntry& entry) {
    return "Server poslal víc dat, než manifest uvádí (" + std::to_string(entry.size) + " B)";
}

// A listed size bounds the body: an endless or oversized answer must not fill the disk. A signed manifest
// lists every size, 0 for an empty file, so that nothing is taken without a bound.
std::uint64_t max_body(const ManifestEntry& entry, const SyncSettings& settings) {
    if (entry.size > 0)
        return static_cast<std::uint64_t>(entry.size);
    if (entry.size_listed && !settings.public_keys.empty())
        return 0;
    return HttpClient::NO_LIMIT;
}

// One request for the file, or for its rest when `partial` holds its start.
std::string fetch_whole(Run& run, const EntryFile& file, std::optional<PartialFile>& partial) {
    const ManifestEntry& entry = file.entry;
    const bool resuming = partial && partial->bytes > 0;
    const ByteRange rest{resuming ? partial->bytes : 0, std::nullopt, resuming ? partial->validator : ""};
    std::optional<File> out;
    const auto begin = [&](const HttpAnswer& answer) {
        if (resuming && answer.status == 206) {
            check_range_answer(answer, partial->bytes, std::nullopt,
                               entry.size > 0 ? std::optional(static_cast<std::uint64_t>(entry.size))
                                              : std::nullopt);
            out = run.folder.open_for_update(file.part);
            out->truncate_to(partial->bytes);
            return;
        }
        // The whole file: asked for, or the server's answer to a request for the rest of a file that has
        // changed since, or to one that it does not serve in parts.
        partial.emplace();
        partial->validator = validator_of(answer);
        partial->digest = std::make_unique<PipelinedSha1>(DIGEST_BACKLOG);
        run.folder.remove_file(file.part); // whatever stands there (a stale download, a link, a pipe) goes
        out = run.folder.create_new(file.part);
    };
    const auto write_piece = [&](std::span<const char> piece) {
        if (entry.size > 0 && partial->bytes + piece.size() > static_cast<std::uint64_t>(entry.size))
            throw WrongData(too_long_text(entry));
        if (partial->bytes == 0)
            partial->executable = looks_executable(piece);
        if (entry.sha1)
            partial->digest->update(piece);
        out->write_all(piece);
        out->start_flush();
        partial->bytes += piece.size();
        run.network_downloaded += static_cast<std::int64_t>(piece.size());
        run.report_piece(static_cast<std::int64_t>(partial->bytes));
    };
    try {
        run.http.get({file.url, max_body(entry, run.settings), resuming ? std::optional(rest) : std::nullopt,
                      file.past_caches},
                     CHUNK_SIZE, begin, write_piece);
    } catch (const BodyTooLong&) {
        throw WrongData(too_long_text(entry));
    }
    if (!out) // the client begins every answer it hands on, an empty one too
        throw std::logic_error("download_whole: the answer never began");
    finish_temporary(*out, partial->executable);
    return partial->digest->hex_digest();
}

} // namespace

std::optional<std::uint64_t> resumable_temporary(const GameFolder& folder, const std::filesystem::path& part,
                                                 const ManifestEntry& entry) {
    const PlaceStatus status = folder.own_file_status(part);
    if (!entry.sha1 || status.kind != PlaceStatus::Kind::file || status.size == 0 ||
        (entry.size > 0 && status.size > static_cast<std::uint64_t>(entry.size)))
        return std::nullopt;
    return status.size;
}

std::string download_whole(Run& run, const EntryFile& file, std::optional<PartialFile>& partial) {
    // A download goes on from what a temporary holds only where the digest checks the join: without one,
    // the start of one version and the rest of another would pass for the file.
    if (!file.entry.sha1)
        partial.reset();
    else if (!partial)
        partial = take_up_temporary(run, file);
    // A cut after the last byte: the temporary is the whole file already, and a request for its rest could
    // only be refused (416).
    if (partial && file.entry.size > 0 && partial->bytes == static_cast<std::uint64_t>(file.entry.size)) {
        File out = run.folder.open_for_update(file.part);
        finish_temporary(out, partial->executable);
        return partial->digest->hex_digest();
    }
    try {
        return fetch_whole(run, file, partial);
    } catch (const HttpStatusError& error) {
        // The temporary holds more than the server's file: that file is another one, fetched whole.
        if (error.status() != 416 || !partial || partial->bytes == 0)
            throw;
        partial.reset();
        return fetch_whole(run, file, partial);
    }
}

std::string write_fetched(Run& run, const EntryFile& file, std::string_view body) {
    run.folder.remove_file(file.part);
    File out = run.folder.create_new(file.part);
    PipelinedSha1 digest(DIGEST_BACKLOG);
    std::int64_t done = 0;
    for (std::size_t at = 0; at < body.size(); at += CHUNK_SIZE) {
        const std::string_view piece = body.substr(at, std::min(CHUNK_SIZE, body.size() - at));
        if (file.entry.sha1)
            digest.update(piece);
        out.write_all(piece);
        done += static_cast<std::int64_t>(piece.size());
        run.network_downloaded += static_cast<std::int64_t>(piece.size());
        run.report_piece(done);
    }
    finish_temporary(out, looks_executable(body));
    return digest.hex_digest();
}
