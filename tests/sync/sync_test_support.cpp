/*
 * Builds expected manifest entries and turns queued progress messages into short text lines that
 * tests can compare. An entry carries the path, the byte count and the SHA-1 of the content.
 * Messages are first moved out of the queue, then described one at a time, with the two number
 * formatters supplying the figures of progress lines.
 */
#include "sync_test_support.h"

#include <openssl/evp.h>

std::string sha1_of(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble goes first and zeros are kept, so byte 0x0a gives "0a" and SHA-1's 20
        // bytes give 40 digits.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

nlohmann::json entry_for(const std::string& path, const std::string& content) {
    return {{"path", path}, {"size", content.size()}, {"sha1", sha1_of(content)}};
}

std::vector<ProgressMessage> drain(ProgressQueue& queue) {
    std::vector<ProgressMessage> messages;
    while (auto message = queue.take())
        messages.push_back(std::move(*message));
    return messages;
}

namespace {

std::string number(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "-";
}

std::string number(const std::optional<double>& value) {
    if (!value)
        return "-";
    char text[64];
    // %g drops trailing zeros, so 2.0 prints as "2" and 0.5 as "0.5".
    std::snprintf(text, sizeof text, "%g", *value);
    return text;
}

} // namespace

std::string describe(const ProgressMessage& message) {
    const std::string kind = kind_name(message.kind);
    switch (message.kind) {
    case MessageKind::progress: {
        std::string text = kind + ": " + number(message.downloaded) + "/" + number(message.total);
        // One known value is enough to show both fields; the missing one becomes "-", as in
        // "speed=2 eta=-".
        if (message.speed || message.eta)
            text += " speed=" + number(message.speed) + " eta=" + number(message.eta);
        return text;
    }
    case MessageKind::done:
        return kind + (message.success ? ": true" : ": false");
    case MessageKind::status:
    case MessageKind::error:
        break;
    }
    return kind + ": " + message.text;
}

std::vector<std::string> describe(const std::vector<ProgressMessage>& messages) {
    std::vector<std::string> lines;
    for (const ProgressMessage& message : messages)
        lines.push_back(describe(message));
    return lines;
}
