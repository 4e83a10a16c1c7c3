/*
 * Copies strings into blocks that are never resized or freed while the document lives, so views
 * handed out earlier stay valid as more are stored.
 */
#include "platform/json/value.h"

#include <algorithm>
#include <cstring>

namespace platform::json {

namespace {
constexpr std::size_t kBlockSize = 4096;
}

Document::Document() { nodes_.reserve(64); }

std::string_view Document::store(std::string_view bytes) {
    if (bytes.size() > left_) {
        // A 5000-byte text gets a block of exactly 5000; whatever was left of the previous block
        // is abandoned.
        std::size_t size = std::max(kBlockSize, bytes.size());
        blocks_.push_back(std::make_unique<char[]>(size));
        free_ = blocks_.back().get();
        left_ = size;
    }
    if (!bytes.empty()) std::memcpy(free_, bytes.data(), bytes.size());
    std::string_view stored(free_, bytes.size());
    free_ += bytes.size();
    left_ -= bytes.size();
    return stored;
}

}  // namespace platform::json
