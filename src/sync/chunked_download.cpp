#include "sync/chunked_download.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "manifest/sha1.h"
#include "sync/chunks_at_hand.h"
#include "sync/range_answer.h"
#include "sync/range_plan.h"
#include "sync/wrong_data.h"

namespace {

// At most this much is asked for and not yet written, in at most this many requests: enough to keep a line
// of 100 Mbit/s at 40 ms busy, little enough for a few MiB of memory and a handful of connections.
constexpr std::uint64_t BYTES_IN_FLIGHT = std::uint64_t{8} * 1024 * 1024;
constexpr std::size_t RANGES_IN_FLIGHT = 8;
// At most this much of the new file waits for its digest.
constexpr std::size_t DIGEST_BACKLOG = std::size_t{4} * 1024 * 1024;

class ChunkAssembly {
public:
    ChunkAssembly(Run& sync_run, const EntryFile& entry_file)
        : run(sync_run), file(entry_file), list(*entry_file.entry.chunks), digest(DIGEST_BACKLOG),
          at_hand(list) {}

    std::optional<std::string> build() {
        const auto append_at_hand = [this](std::size_t index, std::span<const char> data) {
            append(index, data, 0);
        };
        const auto between_reads = [this] { run.stop_if_requested(); };
        keep_what_the_temporary_holds(between_reads);
        if (frontier < list.chunks.size() && open_the_file_in_place())
            at_hand.take_file_in_place(*old, between_reads, append_at_hand);
        plan = at_hand.plan();
        if (at_hand.nothing_worth_keeping(plan))
            return std::nullopt; // the whole file, in one request
        fetched.assign(list.chunks.size(), false);
        for (const PlannedRange& range : plan)
            std::fill(fetched.begin() + static_cast<std::ptrdiff_t>(range.first),
                      fetched.begin() + static_cast<std::ptrdiff_t>(range.last) + 1, true);
        for (std::size_t i = frontier; i < list.chunks.size(); ++i)
            if (!fetched[i])
                kept_ahead += list.chunks[i].length;
        while (frontier < list.chunks.size()) {
            if (fetched[frontier])
                fetch_range_at(frontier);
            else
                copy_from_the_file_in_place(frontier);
        }
        finish_temporary(*out, executable);
        return digest.hex_digest();
    }

private:
    // A planned range, once asked for.
    struct Range {
        PlannedRange chunks;
        std::shared_ptr<HttpClient::Fetch> fetch;
    };

    const std::vector<std::uint64_t>& offsets() const { return at_hand.offsets(); }

    // Appends chunk `index` (its bytes in `data`, checked) to the new file.
    void append(std::size_t index, std::span<const char> data, std::uint64_t received) {
        out->write_all(data);
        out->start_flush();
        count_written(index, data, received);
    }

    // The chunks a temporary holds from its start on, as an earlier attempt or a closed run left them. What
    // is no temporary of ours to write on (a link, a file with another name elsewhere, a read-only file,
    // anything but a file) is removed, never followed or written through.
    void keep_what_the_temporary_holds(const std::function<void()>& between_reads) {
        if (run.folder.own_file_status(file.part).kind != PlaceStatus::Kind::file) {
            run.folder.remove_file(file.part);
            out.emplace(run.folder.create_new(file.part));
            return;
        }
        out.emplace(run.folder.open_for_update(file.part));
        at_hand.take_temporary(*out, between_reads, [this](std::size_t index, std::span<const char> data) {
            count_written(index, data, 0);
        });
        out->truncate_to(offsets()[frontier]);
    }

    // Counts chunk `index`, now in the new file, into its digest and the progress.
    void count_written(std::size_t index, std::span<const char> data, std::uint64_t received) {
        if (index == 0)
            executable = looks_executable(data);
        digest.update(data);
        frontier = index + 1;
        run.network_downloaded += static_cast<std::int64_t>(received);
        run.report_piece(static_cast<std::int64_t>(offsets()[frontier]),
                         static_cast<std::int64_t>(kept_ahead));
    }

    // The file in place, for the chunks it holds; false when there is none to read.
    bool open_the_file_in_place() {
        if (run.folder.status(file.place).kind != PlaceStatus::Kind::file)
            return false;
        try {
            old.emplace(run.folder.open_for_reading(file.place));
        } catch (const std::exception&) {
            return false; // what cannot be read is fetched
        }
        return true;
    }

    void copy_from_the_file_in_place(std::size_t index) {
        std::vector<char> data(list.chunks[index].length);
        if (old->read_at(*at_hand.kept_at(index), data) != data.size())
            throw WrongData("Soubor " + file.entry.path + " se během stahování změnil");
        kept_ahead -= data.size();
        append(index, data, 0);
    }

    // Asks for the planned ranges in order, as many as may be in flight.
    void start_ranges() {
        while (next_planned < plan.size() && in_flight.size() < RANGES_IN_FLIGHT &&
               (in_flight.empty() ||
                in_flight_bytes + at_hand.length_of(plan[next_planned]) <= BYTES_IN_FLIGHT)) {
            const PlannedRange& chunks = plan[next_planned++];
            const ByteRange bytes{offsets()[chunks.first], offsets()[chunks.last + 1] - 1, {}};
            in_flight.push_back(
                {chunks, run.http.fetch({file.url, at_hand.length_of(chunks), bytes, file.past_caches})});
            in_flight_bytes += at_hand.length_of(chunks);
        }
    }

    void fetch_range_at(std::size_t index) {
        start_ranges();
        Range range = std::move(in_flight.front());
        in_flight.pop_front();
        if (range.chunks.first != index)
            throw std::logic_error("chunked download: ranges out of order");
        run.http.wait_for(*range.fetch);
        in_flight_bytes -= at_hand.length_of(range.chunks);
        const HttpAnswer& answer = range.fetch->answer();
        if (answer.status == 200)
            throw NoRanges();
        const std::string& body = range.fetch->body(); // the network's failure, if any
        check_range_answer(answer, offsets()[range.chunks.first], offsets()[range.chunks.last + 1] - 1,
                           static_cast<std::uint64_t>(file.entry.size));
        if (body.size() != at_hand.length_of(range.chunks))
            throw WrongData("Server poslal jiný počet bajtů úseku, než ohlásil");
        std::size_t at = 0;
        for (std::size_t i = range.chunks.first; i <= range.chunks.last; ++i) {
            const std::span<const char> data(body.data() + at, list.chunks[i].length);
            const std::string actual = sha1_of_bytes(data);
            if (actual != list.chunks[i].digest())
                throw WrongData("Úsek č. " + std::to_string(i + 1) + " souboru " + file.entry.path +
                                " nesouhlasí se seznamem v manifestu (očekávaný " +
                                std::string(list.chunks[i].digest()) + ", skutečný " + actual + ")");
            append(i, data, data.size());
            at += data.size();
        }
        start_ranges();
    }

    Run& run;
    const EntryFile& file;
    const ChunkList& list;
    PipelinedSha1 digest;
    ChunksAtHand at_hand;
    std::optional<File> out;
    std::optional<File> old;
    std::size_t frontier = 0; // the chunks before it are written
    bool executable = false;
    std::vector<PlannedRange> plan; // the range requests, in file order
    std::vector<bool> fetched;      // chunks that come in a planned range
    std::uint64_t kept_ahead = 0;   // bytes of chunks after the frontier taken from the file in place
    std::size_t next_planned = 0;   // the first planned range not yet asked for
    std::deque<Range> in_flight;    // asked for and not yet written, in file order
    std::uint64_t in_flight_bytes = 0;
};

} // namespace

std::optional<std::string> build_from_chunks(Run& run, const EntryFile& file) {
    return ChunkAssembly(run, file).build();
}
